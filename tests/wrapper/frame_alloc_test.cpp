// The calls of one frame make no heap allocation, whatever acquisition and
// presentation answer. Every allocation of this process is counted (see
// heap_count.h); the entries do nothing, so what is counted is the wrapper's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "frame_calls.h"
#include "heap_count.h"
#include "vulkan/commands.h"

using namespace varn;

namespace {

// Without a working counter every other test here would pass vacuously: it
// sees each call of the malloc family and each form of operator new once. The
// calls go through volatile pointers, which the compiler cannot pair up and
// drop.
TEST(HeapCounter, SeesTheMallocFamilyAndEveryFormOfNew) {
  using std::align_val_t;
  using std::nothrow_t;
  void* (*volatile allocate)(size_t) = std::malloc;
  void* (*volatile zeroed)(size_t, size_t) = std::calloc;
  void* (*volatile resize)(void*, size_t) = std::realloc;
  void* (*volatile alignedAlloc)(size_t, size_t) = std::aligned_alloc;
  int (*volatile alignedPosix)(void**, size_t, size_t) = posix_memalign;
  void* (*volatile plain)(size_t) = ::operator new;
  void* (*volatile array)(size_t) = ::operator new[];
  void* (*volatile aligned)(size_t, align_val_t) = ::operator new;
  void* (*volatile alignedArray)(size_t, align_val_t) = ::operator new[];
  void* (*volatile nothrow)(size_t, const nothrow_t&) noexcept = ::operator new;
  void* (*volatile nothrowArray)(size_t, const nothrow_t&) noexcept = ::operator new[];
  void* (*volatile alignedNothrow)(size_t, align_val_t, const nothrow_t&) noexcept = ::operator new;
  void* (*volatile alignedNothrowArray)(size_t, align_val_t, const nothrow_t&) noexcept =
      ::operator new[];
  const align_val_t wide{64};

  uint64_t before = heap::Allocations();
  void* a = allocate(24);
  void* b = zeroed(3, 8);
  void* c = resize(nullptr, 24);
  void* d = alignedAlloc(64, 64);
  void* e = nullptr;
  const int posixResult = alignedPosix(&e, 64, 24);
  uint64_t after = heap::Allocations();
  EXPECT_EQ(posixResult, 0);
  for (void* p : {a, b, c, d, e}) std::free(p);
  EXPECT_EQ(after - before, 5u) << "the malloc family";

  before = heap::Allocations();
  ::operator delete(plain(8));
  ::operator delete[](array(8));
  void* p = aligned(8, wide);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
  ::operator delete(p, wide);
  ::operator delete[](alignedArray(8, wide), wide);
  ::operator delete(nothrow(8, std::nothrow), std::nothrow);
  ::operator delete[](nothrowArray(8, std::nothrow));
  ::operator delete(alignedNothrow(8, wide, std::nothrow), wide, std::nothrow);
  ::operator delete[](alignedNothrowArray(8, wide, std::nothrow), wide);
  after = heap::Allocations();
  EXPECT_EQ(after - before, 8u) << "the forms of operator new";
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
