// Command pools and buffers, recording a render pass, and clear values.
#include <array>
#include <cstring>

#include "fake_vulkan.h"
#include "vk/vk.h"

using namespace varn;

namespace {

using fake::Call;
using fake::Calls;
using fake::isSet;

using CommandPools = FakeVulkan;

// The pool must carry the per-buffer reset flag: without it Vulkan allows only the whole pool to
// be reset, and CommandBuffer's Reset would be invalid on its buffers.
TEST_F(CommandPools, LetEachBufferBeResetOnItsOwn) {
  // The argument is the queue family index. A non-zero 4 tells a value handed on from a field left
  // at zero.
  auto [pool, err] = vk::Device{fake::kDevice}.CreateCommandPool(4);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(pool, vk::CommandPool{fake::kPool});
  const VkCommandPoolCreateInfo& info = fake::seen.poolInfo;
  // Pointers go through isSet, so the table can compare them as numbers: 0 stands for null.
  fake::ExpectFields("VkCommandPoolCreateInfo",
                     {
                         {"sType", info.sType, VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO},
                         {"pNext", isSet(info.pNext), 0},
                         {"flags", info.flags, VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT},
                         {"queueFamilyIndex", info.queueFamilyIndex, 4},
                     });
}

// Covers a full success, a driver failure and a count refused by the wrapper itself, with one
// table for the returned list, the error text and the number of Vulkan calls.
TEST_F(CommandPools, AllocateCountPrimaryBuffers) {
  using Buffers = std::vector<vk::CommandBuffer>;
  struct Case {
    const char* name;
    uint32_t count;
    VkResult result;
    // Compared whole, so length and order count too: {{}} is a list of one null handle, while {}
    // is an empty list.
    Buffers buffers;
    std::string_view error;
    // How many Vulkan calls the fake must have recorded; 0 means that the wrapper gave its error
    // without reaching the driver.
    size_t calls;
  };
  const Case cases[] = {
      {"three",
       3,
       VK_SUCCESS,
       {{fake::kCommandBuffer}, {fake::kCommandBuffer + 1}, {fake::kCommandBuffer + 2}},
       "",
       1},
      // The list comes back even with the error, holding null handles only.
      {"one that fails",
       1,
       VK_ERROR_OUT_OF_DEVICE_MEMORY,
       {{}},
       "vkAllocateCommandBuffers: VK_ERROR_OUT_OF_DEVICE_MEMORY",
       1},
      // Vulkan requires at least one: refused before any call.
      {"none", 0, VK_SUCCESS, {}, "vk: vkAllocateCommandBuffers: count 0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Installing again gives each case its own record. Otherwise the second case, which expects 1
    // call, would also count the call of the first. The scripted result is set after this, so that
    // it belongs to the new case.
    fake::Install();
    fake::script.results["vkAllocateCommandBuffers"] = c.result;
    auto [buffers, err] =
        vk::Device{fake::kDevice}.AllocateCommandBuffers(vk::CommandPool{fake::kPool}, c.count);
    EXPECT_EQ(buffers, c.buffers);
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_EQ(fake::seen.calls.size(), c.calls);
    // With count 0 no allocate info reached the fake, so there is nothing of this case to compare
    // below.
    if (c.calls == 0) continue;
    const VkCommandBufferAllocateInfo& info = fake::seen.commandAllocateInfo;
    fake::ExpectFields("VkCommandBufferAllocateInfo",
                       {
                           {"sType", info.sType, VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO},
                           {"pNext", isSet(info.pNext), 0},
                           {"commandPool", info.commandPool, fake::kPool},
                           {"level", info.level, VK_COMMAND_BUFFER_LEVEL_PRIMARY},
                           {"commandBufferCount", info.commandBufferCount, c.count},
                       });
  }
}

using Recording = FakeVulkan;

// Begin takes the caller's flags as they are, while Reset has no flags parameter and must hand
// Vulkan 0.
TEST_F(Recording, BeginPassesTheFlagsUnchangedAndResetPassesNone) {
  const vk::CommandBuffer cmd{fake::kCommandBuffer};
  // 5 sets two bits at once (4 and 1), so a wrapper that kept just one of them, or turned the
  // flags into a yes or no, would fail here.
  for (uint32_t flags : {0u, 1u, 5u}) {
    SCOPED_TRACE(testing::Message() << "flags " << flags);
    fake::Install();
    // The returned error is true on failure, which ends the test before the recorded begin info is
    // read.
    ASSERT_FALSE(cmd.Begin(flags));
    EXPECT_EQ(fake::seen.commandBuffer, fake::kCommandBuffer);
    const VkCommandBufferBeginInfo& info = fake::seen.beginInfo;
    fake::ExpectFields("VkCommandBufferBeginInfo",
                       {
                           {"sType", info.sType, VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO},
                           {"pNext", isSet(info.pNext), 0},
                           {"flags", info.flags, flags},
                           {"pInheritanceInfo", isSet(info.pInheritanceInfo), 0},
                       });
  }
  // A fresh record, so the command buffer seen below was passed by Reset and is not left over from
  // the last Begin.
  fake::Install();
  ASSERT_FALSE(cmd.Reset());
  EXPECT_EQ(fake::seen.resetFlags, 0u);
  EXPECT_EQ(fake::seen.commandBuffer, fake::kCommandBuffer);
}

// Runs the same pass with no clear values, with an empty view into an array and with two values,
// and checks both the pointer Vulkan gets and the values behind it.
TEST_F(Recording, BeginRenderPassHandsOnTheCallersClearValues) {
  const std::array<vk::ClearValue, 2> two = {vk::ClearColor(0, 0.4f, 0.7f, 1),
                                             vk::ClearDepthStencil(1, 0)};
  // An empty view of real storage still passes null.
  const std::span<const vk::ClearValue> cases[] = {{}, std::span(two).first(0), two};
  const vk::CommandBuffer cmd{fake::kCommandBuffer};
  for (std::span<const vk::ClearValue> clears : cases) {
    SCOPED_TRACE(testing::Message() << clears.size() << " clear values");
    fake::Install();
    // Four different numbers, one of them negative, show up swapped fields and an offset that lost
    // its sign on the way.
    cmd.BeginRenderPass(vk::RenderPass{fake::kRenderPass}, vk::Framebuffer{fake::kFramebuffer},
                        vk::Rect2D{{-3, 5}, {640, 480}}, clears);
    cmd.EndRenderPass();
    // The whole list is compared, so the two commands must come in this order, once each, with no
    // other Vulkan call around them.
    EXPECT_EQ(fake::seen.calls, (Calls{{"vkCmdBeginRenderPass"}, {"vkCmdEndRenderPass"}}));
    EXPECT_EQ(fake::seen.commandBuffer, fake::kCommandBuffer);
    EXPECT_EQ(fake::seen.contents, VK_SUBPASS_CONTENTS_INLINE);
    const VkRenderPassBeginInfo& info = fake::seen.renderPassBegin;
    fake::ExpectFields("VkRenderPassBeginInfo",
                       {
                           {"sType", info.sType, VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO},
                           {"pNext", isSet(info.pNext), 0},
                           {"renderPass", info.renderPass, fake::kRenderPass},
                           {"framebuffer", info.framebuffer, fake::kFramebuffer},
                           {"renderArea.offset.x", info.renderArea.offset.x, -3},
                           {"renderArea.offset.y", info.renderArea.offset.y, 5},
                           {"renderArea.extent.width", info.renderArea.extent.width, 640},
                           {"renderArea.extent.height", info.renderArea.extent.height, 480},
                           {"clearValueCount", info.clearValueCount, clears.size()},
                       });
    // The caller's own values, null when there are none.
    EXPECT_EQ(static_cast<const void*>(info.pClearValues),
              clears.empty() ? nullptr : static_cast<const void*>(clears.data()));
    // Ends the test on a wrong count, before the indexing below could run past the recorded
    // values.
    ASSERT_EQ(fake::seen.clears.size(), clears.size());
    if (!clears.empty()) {
      // Colour first, then depth.
      EXPECT_FLOAT_EQ(fake::seen.clears[0].color.float32[2], 0.7f);
      // Index 1 exists here because the only case that is not empty holds two values.
      EXPECT_FLOAT_EQ(fake::seen.clears[1].depthStencil.depth, 1.0f);
    }
  }
}

// Vulkan reads a clear value as a 16-byte union: four floats for a colour, or a float depth
// followed by a 32-bit stencil. The expected bytes are in little-endian order: 0.4f is 0x3ecccccd,
// so it is listed as cd cc cc 3e at offset 4, the second channel.
TEST(ClearValues, HoldTheirFieldsInVulkansByteLayout) {
  using Bytes = std::array<uint8_t, 16>;
  struct Case {
    const char* name;
    vk::ClearValue value;
    Bytes bytes;
  };
  // A stencil of 0x1ff needs more than one byte (ff 01), so a value cut to 8 bits would fail. In
  // the depth cases the last eight bytes must be zero, not leftovers.
  const Case cases[] = {
      {"the player's blue",
       vk::ClearColor(0, 0.4f, 0.7f, 1),
       {0, 0, 0, 0, 0xcd, 0xcc, 0xcc, 0x3e, 0x33, 0x33, 0x33, 0x3f, 0, 0, 0x80, 0x3f}},
      {"negative and large colour",
       vk::ClearColor(-2, 65536, 0.5f, 0),
       {0, 0, 0, 0xc0, 0, 0, 0x80, 0x47, 0, 0, 0, 0x3f, 0, 0, 0, 0}},
      {"depth 1, stencil 0",
       vk::ClearDepthStencil(1, 0),
       {0, 0, 0x80, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"depth 0.5, stencil 0x1ff",
       vk::ClearDepthStencil(0.5f, 0x1ff),
       {0, 0, 0, 0x3f, 0xff, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Bytes got;
    // Copies the raw storage, which fills all of got, so the comparison covers the bytes that a
    // depth value leaves unused as well.
    std::memcpy(got.data(), c.value.Bytes, got.size());
    EXPECT_EQ(got, c.bytes) << c.name;
  }
}

}  // namespace
