/*
 * Drives one frame through the wrapper with made-up handles, so its calls run without a GPU or
 * driver. InstallNoOpEntries must come before Run, since it fills the shared command pointers that
 * the wrapper calls go through. Run then takes the handles from MadeUp and stops at the first
 * failure.
 */
#include "frame_calls.h"

#include <cstdint>
#include <type_traits>

#include "vulkan/commands.h"

using namespace varn;

namespace frame {
namespace {

// An entry of any command's type that does nothing and succeeds.
template <class Command>
struct NoOp;
template <class R, class... Args>
struct NoOp<R (*)(Args...)> {
  static R Call(Args...) {
    if constexpr (!std::is_void_v<R>) return VK_SUCCESS;
  }
};

// Writes the index because Run passes it on to Present; a plain NoOp would report success and
// leave it unset.
VkResult acquireNextImage(VkDevice, VkSwapchainKHR, uint64_t, VkSemaphore, VkFence,
                          uint32_t* index) {
  *index = 0;
  return VK_SUCCESS;
}

}  // namespace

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

void InstallNoOpEntries() {
#define VARN_FRAME(name) vulkan::Vk##name = NoOp<PFN_vk##name>::Call;
#include "vulkan/wrapper_commands.def"
  // The acquisition hands out image 0.
  vulkan::VkAcquireNextImageKHR = acquireNextImage;
}

bool Run(const Objects& o) {
  const vk::Acquired acquired =
      o.device.AcquireNextImage(o.swapchain, o.imageAvailable, UINT64_MAX);
  if (!vk::Ok(acquired.result)) return false;
  if (o.device.WaitFence(o.inFlight, UINT64_MAX)) return false;
  // Reset only after the wait: Vulkan forbids resetting a fence still in use by a queue, and
  // Submit needs it unsignalled.
  if (o.device.ResetFence(o.inFlight)) return false;
  if (o.cmd.Reset()) return false;
  if (o.cmd.Begin(vk::CommandBufferOneTimeSubmit)) return false;
  // Vulkan matches clear values to attachments by position: colour is attachment 0, depth
  // attachment 1.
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
  return vk::Ok(o.queue.Present(o.swapchain, acquired.index, o.renderFinished));
}

}  // namespace frame
