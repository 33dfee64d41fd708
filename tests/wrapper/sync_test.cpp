// Semaphores, fences and submission.
#include "fake_vulkan.h"
#include "vk/vk.h"

using namespace varn;

namespace {

using fake::isSet;

using Submit = FakeVulkan;

// Every case goes through Queue::Submit on the fake driver, and the recorded call is compared with
// values worked out from that case's own config, so a new row needs no expectations of its own.
// For "only the command" both semaphores are null, so waits and signals are false, and their
// counts must be 0 and their pointers unset.
TEST_F(Submit, LeavesOutTheNullSemaphoresAndHandsOnTheFence) {
  const vk::Semaphore wait{fake::kSemaphore}, signal{fake::kSemaphore + 1};
  const vk::CommandBuffer cmd{fake::kCommandBuffer};
  const vk::Fence fence{fake::kFence};
  const uint32_t stage = vk::StageColorAttachmentOutput;
  struct Case {
    const char* name;
    vk::SubmitConfig config;
  };
  const Case cases[] = {
      {"everything set", {wait, stage, cmd, signal, fence}},
      {"only the command", {{}, 0, cmd, {}, {}}},
      // The stage goes with the wait: without one it is ignored.
      {"a stage but no wait", {{}, stage, cmd, signal, fence}},
      {"a wait but no signal nor fence", {wait, stage, cmd, {}, {}}},
      {"a signal only", {{}, 0, cmd, signal, {}}},
      // The command buffer is not tested: a null one reaches Vulkan.
      {"a null command", {wait, stage, {}, signal, fence}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Install();
    // An Error tests true on failure, so this demands success. ASSERT leaves the whole test, not
    // just this case, since the checks below need a recorded submission.
    ASSERT_FALSE(vk::Queue{fake::kQueue}.Submit(c.config));
    const vk::SubmitConfig& config = c.config;
    // As numbers these become the expected counts, 1 or 0, and they also say whether the matching
    // pointers are set.
    const bool waits = bool(config.Wait), signals = bool(config.Signal);
    EXPECT_EQ(fake::seen.submitQueue, fake::kQueue);
    EXPECT_EQ(fake::seen.submitCount, 1u);
    EXPECT_EQ(fake::seen.submitFence, config.Fence.handle);
    // Pointers in this struct are only tested for being set, because what they pointed at may be
    // gone once Submit has returned. The values behind them are compared further down, from the
    // lists the fake keeps.
    const VkSubmitInfo& info = fake::seen.submitInfo;
    fake::ExpectFields("VkSubmitInfo",
                       {
                           {"sType", info.sType, VK_STRUCTURE_TYPE_SUBMIT_INFO},
                           {"pNext", isSet(info.pNext), 0},
                           {"waitSemaphoreCount", info.waitSemaphoreCount, waits},
                           {"pWaitSemaphores", isSet(info.pWaitSemaphores), waits},
                           {"pWaitDstStageMask", isSet(info.pWaitDstStageMask), waits},
                           {"commandBufferCount", info.commandBufferCount, 1},
                           {"pCommandBuffers", isSet(info.pCommandBuffers), 1},
                           {"signalSemaphoreCount", info.signalSemaphoreCount, signals},
                           {"pSignalSemaphores", isSet(info.pSignalSemaphores), signals},
                       });
    using Handles = std::vector<uint64_t>;
    EXPECT_EQ(fake::seen.submitWaits, waits ? Handles{wait.handle} : Handles{});
    // For "a stage but no wait" the expected list is empty although the config holds a stage.
    EXPECT_EQ(fake::seen.submitStages, waits ? std::vector<VkPipelineStageFlags>{stage}
                                             : std::vector<VkPipelineStageFlags>{});
    // The null command still expects a list of one entry, the null handle.
    EXPECT_EQ(fake::seen.submitCommands, std::vector<uintptr_t>{config.Command.handle});
    EXPECT_EQ(fake::seen.submitSignals, signals ? Handles{signal.handle} : Handles{});
  }
}

using Fences = FakeVulkan;

// Both values are tried, so a CreateFence that ignored its argument would fail one of the two
// rounds.
TEST_F(Fences, StartSignalledOnlyWhenAskedFor) {
  for (bool signalled : {true, false}) {
    SCOPED_TRACE(signalled ? "signalled" : "unsignalled");
    fake::Install();
    auto [fence, err] = vk::Device{fake::kDevice}.CreateFence(signalled);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(fence, vk::Fence{fake::kFence});
    const VkFenceCreateInfo& info = fake::seen.fenceInfo;
    fake::ExpectFields("VkFenceCreateInfo",
                       {
                           {"sType", info.sType, VK_STRUCTURE_TYPE_FENCE_CREATE_INFO},
                           {"pNext", isSet(info.pNext), 0},
                           {"flags", info.flags,
                            signalled ? VK_FENCE_CREATE_SIGNALED_BIT : VkFenceCreateFlagBits(0)},
                       });
  }
}

// The timeout is an arbitrary number that shows WaitFence handing it on unchanged.
TEST_F(Fences, WaitAndResetTakeExactlyTheOneFence) {
  const vk::Device device{fake::kDevice};
  const vk::Fence fence{fake::kFence};
  ASSERT_FALSE(device.WaitFence(fence, 12345));
  EXPECT_EQ(fake::seen.waitedFences, std::vector<uint64_t>{fake::kFence});
  EXPECT_EQ(fake::seen.waitAll, VK_TRUE);
  EXPECT_EQ(fake::seen.waitTimeout, 12345u);
  ASSERT_FALSE(device.ResetFence(fence));
  EXPECT_EQ(fake::seen.resetFences, std::vector<uint64_t>{fake::kFence});
}

using Semaphores = FakeVulkan;

// Vulkan makes a timeline semaphore only when a type struct is chained to pNext, so a null pNext
// is what keeps this one binary.
TEST_F(Semaphores, AreBinaryWithNothingChained) {
  auto [semaphore, err] = vk::Device{fake::kDevice}.CreateSemaphore();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(semaphore, vk::Semaphore{fake::kSemaphore});
  const VkSemaphoreCreateInfo& info = fake::seen.semaphoreInfo;
  fake::ExpectFields("VkSemaphoreCreateInfo",
                     {
                         {"sType", info.sType, VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO},
                         {"pNext", isSet(info.pNext), 0},
                         {"flags", info.flags, 0},
                     });
}

}  // namespace
