// The cost of one frame's wrapper calls against entries that do nothing, and
// the heap allocations they make. Alternates runs of the wrapper's frame with
// runs of the same ten entries called directly on records built once, and
// prints medians: absolute times on a shared machine vary between runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "frame_calls.h"
#include "heap_count.h"
#include "vulkan/commands.h"

namespace {

// Times two closures over the same set of handles: one runs the wrapper's frame, the other calls
// the bound entries itself with prepared records. The entries are installed first, then the
// handles are made, then the records that point at them, and only then does anything run. Each
// timed run yields a mean time, an allocation count and a success flag. The runs are paired so
// that each ratio compares neighbours in time, and any failure suppresses the figures.
constexpr int kFrames = 10000;
constexpr int kRuns = 21;

// The ten entries with records made once: what a frame costs with no wrapper.
struct Bare {
  // The records built here hold pointers to this object's own members (cmd, clears, stage, index
  // and the semaphores). A copied or moved Bare would still point into the old one, so main keeps
  // a single object and captures it by reference.
  explicit Bare(const frame::Objects& o)
      : device(reinterpret_cast<VkDevice>(o.device.handle)),
        queue(reinterpret_cast<VkQueue>(o.queue.handle)),
        cmd(reinterpret_cast<VkCommandBuffer>(o.cmd.handle)),
        swapchain(reinterpret_cast<VkSwapchainKHR>(o.swapchain.handle)),
        imageAvailable(reinterpret_cast<VkSemaphore>(o.imageAvailable.handle)),
        renderFinished(reinterpret_cast<VkSemaphore>(o.renderFinished.handle)),
        fence(reinterpret_cast<VkFence>(o.inFlight.handle)) {
    // Clear values are matched to attachments by index: colour is 0, depth is 1.
    clears[0].color = {{0, 0.4f, 0.7f, 1}};
    clears[1].depthStencil = {1, 0};
    begin = {.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
             .pNext = nullptr,
             .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT,
             .pInheritanceInfo = nullptr};
    pass = {.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO,
            .pNext = nullptr,
            .renderPass = reinterpret_cast<VkRenderPass>(o.pass.handle),
            .framebuffer = reinterpret_cast<VkFramebuffer>(o.framebuffer.handle),
            .renderArea = {{0, 0}, {o.extent.Width, o.extent.Height}},
            .clearValueCount = 2,
            .pClearValues = clears};
    submit = {.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
              .pNext = nullptr,
              .waitSemaphoreCount = 1,
              .pWaitSemaphores = &imageAvailable,
              .pWaitDstStageMask = &stage,
              .commandBufferCount = 1,
              .pCommandBuffers = &cmd,
              .signalSemaphoreCount = 1,
              .pSignalSemaphores = &renderFinished};
    // pImageIndices points at the member that each acquire writes, so the record follows the image
    // without being rebuilt.
    present = {.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR,
               .pNext = nullptr,
               .waitSemaphoreCount = 1,
               .pWaitSemaphores = &renderFinished,
               .swapchainCount = 1,
               .pSwapchains = &swapchain,
               .pImageIndices = &index,
               .pResults = nullptr};
  }

  // The &= does not short-circuit, so a failure still lets the calls up to the submit run; only
  // the present is skipped. Anything but VK_SUCCESS counts as failure, VK_SUBOPTIMAL_KHR included.
  bool Run() {
    using namespace varn::vulkan;
    bool ok = VkAcquireNextImageKHR(device, swapchain, UINT64_MAX, imageAvailable, VK_NULL_HANDLE,
                                    &index) == VK_SUCCESS;
    ok &= VkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX) == VK_SUCCESS;
    ok &= VkResetFences(device, 1, &fence) == VK_SUCCESS;
    ok &= VkResetCommandBuffer(cmd, 0) == VK_SUCCESS;
    ok &= VkBeginCommandBuffer(cmd, &begin) == VK_SUCCESS;
    VkCmdBeginRenderPass(cmd, &pass, VK_SUBPASS_CONTENTS_INLINE);
    VkCmdEndRenderPass(cmd);
    ok &= VkEndCommandBuffer(cmd) == VK_SUCCESS;
    ok &= VkQueueSubmit(queue, 1, &submit, fence) == VK_SUCCESS;
    return ok && VkQueuePresentKHR(queue, &present) == VK_SUCCESS;
  }

  VkDevice device;
  VkQueue queue;
  VkCommandBuffer cmd;
  VkSwapchainKHR swapchain;
  VkSemaphore imageAvailable, renderFinished;
  VkFence fence;
  uint32_t index = 0;
  VkPipelineStageFlags stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkClearValue clears[2] = {};
  VkCommandBufferBeginInfo begin;
  VkRenderPassBeginInfo pass;
  VkSubmitInfo submit;
  VkPresentInfoKHR present;
};

struct Measured {
  double nsPerFrame;
  // Total for the whole run of kFrames, unlike the time, which is per frame.
  uint64_t allocations;
  bool ok;
};

// The allocation counter is read outside the two clock readings, so reading it is not timed.
template <class Frame>
Measured measure(Frame frame) {
  bool ok = true;
  const uint64_t allocations = heap::Allocations();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFrames; ++i) ok &= frame();
  const auto end = std::chrono::steady_clock::now();
  const uint64_t made = heap::Allocations() - allocations;
  return {std::chrono::duration<double, std::nano>(end - start).count() / kFrames, made, ok};
}

// Takes a copy, so the caller's order survives the sort. With 21 values it returns index 10, the
// true middle; an even count would give the upper of the two. The list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  frame::InstallNoOpEntries();
  const frame::Objects objects = frame::MadeUp();
  Bare bare(objects);
  auto wrapped = [&] { return frame::Run(objects); };
  auto direct = [&] { return bare.Run(); };
  measure(wrapped);  // warm up caches and branch predictors
  measure(direct);

  std::vector<double> wrappedNs, directNs, ratios;
  uint64_t allocations = 0, maxAllocations = 0;
  bool ok = true;
  for (int run = 0; run < kRuns; ++run) {
    const Measured a = measure(wrapped);
    const Measured b = measure(direct);
    ok &= a.ok && b.ok;
    wrappedNs.push_back(a.nsPerFrame);
    directNs.push_back(b.nsPerFrame);
    ratios.push_back(a.nsPerFrame / b.nsPerFrame);
    // Only the wrapper's allocations are reported; those of the direct run are dropped.
    allocations += a.allocations;
    maxAllocations = std::max(maxAllocations, a.allocations);
  }
  if (!ok) {
    std::fprintf(stderr, "bench-frame: a no-op entry reported a failure\n");
    return 1;
  }
  std::printf("frame of wrapper calls, no-op entries, %d runs of %d frames\n", kRuns, kFrames);
  std::printf("  wrapper frame:      %8.1f ns (median)\n", median(wrappedNs));
  std::printf("  bare entry calls:   %8.1f ns (median)\n", median(directNs));
  std::printf("  wrapper / bare:     %8.2f (median of per-pair ratios)\n", median(ratios));
  // The worst run is printed as a whole number because the average hides rare allocations: one in
  // 210,000 frames prints as 0.0000.
  std::printf("  heap allocations:   %llu in the worst run of %d frames, %.4f per frame overall\n",
              static_cast<unsigned long long>(maxAllocations), kFrames,
              double(allocations) / (double(kRuns) * kFrames));
  return 0;
}
