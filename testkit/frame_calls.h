// One frame of the player's wrapper calls against command entries that do
// nothing, shared by the allocation test and the frame benchmark.
#pragma once

#include "vk/vk.h"

namespace frame {

// The objects one frame uses.
struct Objects {
  varn::vk::Device device;
  varn::vk::Queue queue;
  varn::vk::SwapchainKHR swapchain;
  varn::vk::Semaphore imageAvailable, renderFinished;
  varn::vk::Fence inFlight;
  varn::vk::CommandBuffer cmd;
  varn::vk::RenderPass pass;
  varn::vk::Framebuffer framebuffer;
  varn::vk::Extent2D extent;
};

// Made-up, non-null handles: the no-op entries never look at them.
Objects MadeUp();

// Points the entries that one frame calls at no-ops that succeed; the
// acquisition gives image 0.
void InstallNoOpEntries();

// Acquires an image, waits for and resets the fence, records a render pass
// that clears colour and depth, submits it and presents. True when every
// call succeeded.
bool Run(const Objects& objects);

}  // namespace frame
