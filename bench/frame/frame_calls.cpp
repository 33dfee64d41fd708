/*
 * Runs one clear-only frame through the vk wrappers with every Vulkan command it needs replaced by
 * a stub, so the calls go through without a driver or a GPU. InstallNoOpEntries must come before
 * Run is given MadeUp's objects, because their handles are invented numbers that a real driver
 * must not receive.
 */
#include "frame_calls.h"

#include <cstdint>

#include "vulkan/commands.h"

namespace frame {
namespace {

// Run passes the index on to Present, so the stub has to write one: image 0 each time.
VkResult acquireNextImage(VkDevice, VkSwapchainKHR, uint64_t, VkSemaphore, VkFence,
                          uint32_t* index) {
  *index = 0;
  return VK_SUCCESS;
}
VkResult waitForFences(VkDevice, uint32_t, const VkFence*, VkBool32, uint64_t) {
  return VK_SUCCESS;
}
VkResult resetFences(VkDevice, uint32_t, const VkFence*) { return VK_SUCCESS; }
VkResult resetCommandBuffer(VkCommandBuffer, VkCommandBufferResetFlags) { return VK_SUCCESS; }
VkResult beginCommandBuffer(VkCommandBuffer, const VkCommandBufferBeginInfo*) { return VK_SUCCESS; }
void cmdBeginRenderPass(VkCommandBuffer, const VkRenderPassBeginInfo*, VkSubpassContents) {}
void cmdEndRenderPass(VkCommandBuffer) {}
VkResult endCommandBuffer(VkCommandBuffer) { return VK_SUCCESS; }
VkResult queueSubmit(VkQueue, uint32_t, const VkSubmitInfo*, VkFence) { return VK_SUCCESS; }
VkResult queuePresent(VkQueue, const VkPresentInfoKHR*) { return VK_SUCCESS; }

}  // namespace

// No stub looks at a handle, so the values only have to be non-null.
Objects MadeUp() {
  return {
      .device = {0x10},
      .queue = {0x20},
      .swapchain = vk::SwapchainKHR{0x30},
      .imageAvailable = vk::Semaphore{0x40},
      .renderFinished = vk::Semaphore{0x41},
      .inFlight = vk::Fence{0x50},
      .cmd = {0x60},
      .pass = vk::RenderPass{0x70},
      .framebuffer = vk::Framebuffer{0x80},
      .extent = {1280, 720},
  };
}

// Overwrites the shared entry points without saving the old ones: later calls through them in this
// process reach the stubs too.
void InstallNoOpEntries() {
  vulkan::VkAcquireNextImageKHR = acquireNextImage;
  vulkan::VkWaitForFences = waitForFences;
  vulkan::VkResetFences = resetFences;
  vulkan::VkResetCommandBuffer = resetCommandBuffer;
  vulkan::VkBeginCommandBuffer = beginCommandBuffer;
  vulkan::VkCmdBeginRenderPass = cmdBeginRenderPass;
  vulkan::VkCmdEndRenderPass = cmdEndRenderPass;
  vulkan::VkEndCommandBuffer = endCommandBuffer;
  vulkan::VkQueueSubmit = queueSubmit;
  vulkan::VkQueuePresentKHR = queuePresent;
}

// Stops at the first step that fails; with the stubs installed each one succeeds.
bool Run(const Objects& o) {
  const vk::Acquired acquired =
      o.device.AcquireNextImage(o.swapchain, o.imageAvailable, UINT64_MAX);
  if (!vk::Ok(acquired.result)) return false;
  // A returned error tests true, the reverse of vk::Ok, hence no negation here.
  if (o.device.WaitFence(o.inFlight, UINT64_MAX)) return false;
  if (o.device.ResetFence(o.inFlight)) return false;
  if (o.cmd.Reset()) return false;
  if (o.cmd.Begin(vk::CommandBufferOneTimeSubmit)) return false;
  // Vulkan matches clear values to attachments by position: colour is 0, depth is 1.
  const vk::ClearValue clears[2] = {vk::ClearColor(0, 0.4f, 0.7f, 1), vk::ClearDepthStencil(1, 0)};
  o.cmd.BeginRenderPass(o.pass, o.framebuffer, {{0, 0}, o.extent}, clears);
  o.cmd.EndRenderPass();
  if (o.cmd.End()) return false;
  if (o.queue.Submit({
          .Wait = o.imageAvailable,
          .WaitStage = vk::StageColorAttachmentOutput,
          .Command = o.cmd,
          .Signal = o.renderFinished,
          .Fence = o.inFlight,
      })) {
    return false;
  }
  // Presents the acquired image, waiting on the semaphore that the submission signals.
  return vk::Ok(o.queue.Present(o.swapchain, acquired.index, o.renderFinished));
}

}  // namespace frame
