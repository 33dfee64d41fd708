// The colour-and-depth render pass and its framebuffers.
#include "fake_vulkan.h"
#include "vk/vk.h"

namespace {

using fake::Calls;
using fake::isSet;

using RenderPassRecords = FakeVulkan;

TEST_F(RenderPassRecords, DescribeOneClearedColourAndDepthSubpass) {
  const std::pair<vk::Format, vk::Format> cases[] = {
      {vk::FormatB8G8R8A8Srgb, vk::FormatD32Sfloat},
      // A depth format with a stencil aspect: the stencil is neither loaded nor stored.
      {vk::FormatB8G8R8A8Unorm, vk::FormatD24UnormS8Uint},
  };
  for (auto [color, depth] : cases) {
    SCOPED_TRACE(testing::Message() << "formats " << color << ", " << depth);
    fake::Install();
    auto [pass, err] = vk::Device{fake::kDevice}.CreateColorDepthRenderPass(color, depth);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(pass, vk::RenderPass{fake::kRenderPass});

    const VkRenderPassCreateInfo& info = fake::seen.renderPassInfo;
    fake::ExpectFields("VkRenderPassCreateInfo", {
                                                     {"sType", info.sType, 38},
                                                     {"pNext", isSet(info.pNext), 0},
                                                     {"flags", info.flags, 0},
                                                     {"attachmentCount", info.attachmentCount, 2},
                                                     {"subpassCount", info.subpassCount, 1},
                                                     {"dependencyCount", info.dependencyCount, 1},
                                                 });
    // Both cleared on load; colour kept for presentation, depth and stencil dropped.
    const struct {
      const char* name;
      vk::Format format;
      uint32_t storeOp, finalLayout;
    } expected[] = {{"colour attachment", color, 0, 1000001002}, {"depth attachment", depth, 1, 3}};
    ASSERT_EQ(fake::seen.attachments.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      const VkAttachmentDescription& a = fake::seen.attachments[i];
      fake::ExpectFields(expected[i].name,
                         {
                             {"flags", a.flags, 0},
                             {"format", a.format, expected[i].format},
                             {"samples", a.samples, 1},
                             {"loadOp", a.loadOp, 1},
                             {"storeOp", a.storeOp, expected[i].storeOp},
                             {"stencilLoadOp", a.stencilLoadOp, 2},
                             {"stencilStoreOp", a.stencilStoreOp, 1},
                             {"initialLayout", a.initialLayout, 0},
                             {"finalLayout", a.finalLayout, expected[i].finalLayout},
                         });
    }

    ASSERT_EQ(fake::seen.subpasses.size(), 1u);
    const VkSubpassDescription& s = fake::seen.subpasses[0];
    fake::ExpectFields("subpass", {
                                      {"flags", s.flags, 0},
                                      {"pipelineBindPoint", s.pipelineBindPoint, 0},
                                      {"inputAttachmentCount", s.inputAttachmentCount, 0},
                                      {"pInputAttachments", isSet(s.pInputAttachments), 0},
                                      {"colorAttachmentCount", s.colorAttachmentCount, 1},
                                      {"pResolveAttachments", isSet(s.pResolveAttachments), 0},
                                      {"preserveAttachmentCount", s.preserveAttachmentCount, 0},
                                      {"pPreserveAttachments", isSet(s.pPreserveAttachments), 0},
                                  });
    ASSERT_EQ(fake::seen.colorRefs.size(), 1u);
    ASSERT_TRUE(fake::seen.depthRef);
    fake::ExpectFields("references",
                       {
                           {"colour attachment", fake::seen.colorRefs[0].attachment, 0},
                           {"colour layout", fake::seen.colorRefs[0].layout, 2},
                           {"depth attachment", fake::seen.depthRef->attachment, 1},
                           {"depth layout", fake::seen.depthRef->layout, 3},
                       });

    ASSERT_EQ(fake::seen.dependencies.size(), 1u);
    const VkSubpassDependency& dep = fake::seen.dependencies[0];
    fake::ExpectFields("dependency", {
                                         {"srcSubpass", dep.srcSubpass, 0xFFFFFFFFu},
                                         {"dstSubpass", dep.dstSubpass, 0},
                                         {"srcStageMask", dep.srcStageMask, 0x500},
                                         {"dstStageMask", dep.dstStageMask, 0x500},
                                         {"srcAccessMask", dep.srcAccessMask, 0},
                                         {"dstAccessMask", dep.dstAccessMask, 0x500},
                                         {"dependencyFlags", dep.dependencyFlags, 0},
                                     });
  }
}

using Framebuffers = FakeVulkan;

TEST_F(Framebuffers, BindTheViewsInListOrder) {
  const vk::ImageView views[] = {vk::ImageView{0x31}, vk::ImageView{0x32}};
  auto [framebuffer, err] = vk::Device{fake::kDevice}.CreateFramebuffer(
      vk::RenderPass{fake::kRenderPass}, views, vk::Extent2D{800, 600});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(framebuffer, vk::Framebuffer{fake::kFramebuffer});
  const VkFramebufferCreateInfo& info = fake::seen.framebufferInfo;
  fake::ExpectFields("VkFramebufferCreateInfo",
                     {
                         {"sType", info.sType, 37},
                         {"pNext", isSet(info.pNext), 0},
                         {"flags", info.flags, 0},
                         {"renderPass", info.renderPass, fake::kRenderPass},
                         {"attachmentCount", info.attachmentCount, 2},
                         {"width", info.width, 800},
                         {"height", info.height, 600},
                         {"layers", info.layers, 1},
                     });
  // Colour view first, as the render pass's attachment 0.
  EXPECT_EQ(fake::seen.framebufferViews, (std::vector<uint64_t>{0x31, 0x32}));
}

TEST_F(Framebuffers, AnEmptyViewListIsRefusedWithoutACall) {
  auto [framebuffer, err] = vk::Device{fake::kDevice}.CreateFramebuffer(
      vk::RenderPass{fake::kRenderPass}, {}, vk::Extent2D{800, 600});
  EXPECT_EQ(framebuffer, vk::Framebuffer{});
  EXPECT_EQ(err.Text(), "vk: vkCreateFramebuffer: no attachments");
  EXPECT_EQ(fake::seen.calls, Calls{});
}

}  // namespace
