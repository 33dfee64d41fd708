// The calls of one frame make no heap allocation, whatever acquisition and
// presentation answer. Every allocation of this process is counted (see
// heap_count.h); the entries do nothing, so what is counted is the wrapper's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "frame_calls.h"
#include "heap_count.h"
#include "vulkan/commands.h"

namespace {

// Without a working counter every other test here would pass vacuously.
TEST(HeapCounter, SeesMallocAndOperatorNew) {
  void* (*volatile allocate)(size_t) = std::malloc;
  const uint64_t before = heap::Allocations();
  void* a = allocate(24);
  void* b = ::operator new(24);
  const uint64_t after = heap::Allocations();
  ::operator delete(b);
  std::free(a);
  EXPECT_EQ(after - before, 2u);
}

TEST(FrameAllocations, TheFirstFrameAllocatesNothing) {
  frame::InstallNoOpEntries();
  const frame::Objects objects = frame::MadeUp();
  const uint64_t before = heap::Allocations();
  const bool ok = frame::Run(objects);
  const uint64_t after = heap::Allocations();
  EXPECT_TRUE(ok);
  EXPECT_EQ(after - before, 0u);
}

// The statuses that make the player rebuild its swapchain come back as raw
// results, not as errors with a text.
VkResult answer = VK_SUCCESS;
VkResult acquire(VkDevice, VkSwapchainKHR, uint64_t, VkSemaphore, VkFence, uint32_t*) {
  return answer;
}
VkResult present(VkQueue, const VkPresentInfoKHR*) { return answer; }

TEST(FrameAllocations, RebuildStatusesAllocateNothing) {
  frame::InstallNoOpEntries();
  vulkan::VkAcquireNextImageKHR = acquire;
  vulkan::VkQueuePresentKHR = present;
  const frame::Objects o = frame::MadeUp();
  for (VkResult result : {VK_SUBOPTIMAL_KHR, VK_ERROR_OUT_OF_DATE_KHR}) {
    answer = result;
    const uint64_t before = heap::Allocations();
    const vk::Acquired acquired = o.device.AcquireNextImage(o.swapchain, o.imageAvailable, 0);
    const vk::Result presented = o.queue.Present(o.swapchain, 0, o.renderFinished);
    const uint64_t after = heap::Allocations();
    EXPECT_EQ(acquired.result, vk::Result(result));
    EXPECT_EQ(presented, vk::Result(result));
    EXPECT_EQ(after - before, 0u) << "result " << result;
  }
}

}  // namespace
