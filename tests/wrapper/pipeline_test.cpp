// The colour-and-depth render pass and its framebuffers.
#include "fake_vulkan.h"
#include "vk/vk.h"

using namespace varn;

namespace {

using fake::Calls;
using fake::isSet;

using RenderPassRecords = FakeVulkan;

// Runs the whole check for two format pairs, so it shows that only the attachment formats change
// with the arguments. Load and store operations, layouts and the dependency stay the same, with or
// without a stencil aspect.
TEST_F(RenderPassRecords, DescribeOneClearedColourAndDepthSubpass) {
  const std::pair<vk::Format, vk::Format> cases[] = {
      {vk::FormatB8G8R8A8Srgb, vk::FormatD32Sfloat},
      // A depth format with a stencil aspect: the stencil is neither loaded nor stored.
      {vk::FormatB8G8R8A8Unorm, vk::FormatD24UnormS8Uint},
  };
  for (auto [color, depth] : cases) {
    // Names the pair in any failure message, since the cases have no name of their own.
    SCOPED_TRACE(testing::Message() << "formats " << color << ", " << depth);
    fake::Install();
    auto [pass, err] = vk::Device{fake::kDevice}.CreateColorDepthRenderPass(color, depth);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(pass, vk::RenderPass{fake::kRenderPass});

    // The counts are read from this record, but the arrays are read from the separate lists in
    // fake::seen. The pointers in the record belong to a call that has returned, and what they
    // pointed to need not exist any more.
    const VkRenderPassCreateInfo& info = fake::seen.renderPassInfo;
    fake::ExpectFields("VkRenderPassCreateInfo",
                       {
                           {"sType", info.sType, VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO},
                           {"pNext", isSet(info.pNext), 0},
                           {"flags", info.flags, 0},
                           {"attachmentCount", info.attachmentCount, 2},
                           {"subpassCount", info.subpassCount, 1},
                           {"dependencyCount", info.dependencyCount, 1},
                       });
    // Both cleared on load; colour kept for presentation, depth and stencil dropped.
    const struct {
      // The order of these entries is the attachment numbering: colour is 0 and depth is 1. The
      // references checked further down, and the view order of a framebuffer, rely on the same
      // numbers.
      const char* name;
      vk::Format format;
      // The colour image ends in the layout that presentation needs, so no separate barrier is
      // needed after the pass. Depth stays in its attachment layout and its contents may be
      // discarded.
      uint32_t storeOp, finalLayout;
    } expected[] = {
        {"colour attachment", color, VK_ATTACHMENT_STORE_OP_STORE, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR},
        {"depth attachment", depth, VK_ATTACHMENT_STORE_OP_DONT_CARE,
         VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL},
    };
    // The loop below indexes both attachments, so a wrong size has to end the test here and not
    // read past the end.
    ASSERT_EQ(fake::seen.attachments.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      // An initial layout of UNDEFINED lets the driver discard the old contents, which fits the
      // clear on load. It also means that the same pass works for an image that has not been used
      // before.
      const VkAttachmentDescription& a = fake::seen.attachments[i];
      fake::ExpectFields(expected[i].name,
                         {
                             {"flags", a.flags, 0},
                             {"format", a.format, expected[i].format},
                             {"samples", a.samples, VK_SAMPLE_COUNT_1_BIT},
                             {"loadOp", a.loadOp, VK_ATTACHMENT_LOAD_OP_CLEAR},
                             {"storeOp", a.storeOp, expected[i].storeOp},
                             {"stencilLoadOp", a.stencilLoadOp, VK_ATTACHMENT_LOAD_OP_DONT_CARE},
                             {"stencilStoreOp", a.stencilStoreOp, VK_ATTACHMENT_STORE_OP_DONT_CARE},
                             {"initialLayout", a.initialLayout, VK_IMAGE_LAYOUT_UNDEFINED},
                             {"finalLayout", a.finalLayout, expected[i].finalLayout},
                         });
    }

    ASSERT_EQ(fake::seen.subpasses.size(), 1u);
    const VkSubpassDescription& s = fake::seen.subpasses[0];
    // Besides the one colour attachment and the depth reference, the subpass uses nothing: no
    // inputs, no resolve targets and nothing to preserve.
    fake::ExpectFields(
        "subpass", {
                       {"flags", s.flags, 0},
                       {"pipelineBindPoint", s.pipelineBindPoint, VK_PIPELINE_BIND_POINT_GRAPHICS},
                       {"inputAttachmentCount", s.inputAttachmentCount, 0},
                       {"pInputAttachments", isSet(s.pInputAttachments), 0},
                       {"colorAttachmentCount", s.colorAttachmentCount, 1},
                       {"pResolveAttachments", isSet(s.pResolveAttachments), 0},
                       {"preserveAttachmentCount", s.preserveAttachmentCount, 0},
                       {"pPreserveAttachments", isSet(s.pPreserveAttachments), 0},
                   });
    ASSERT_EQ(fake::seen.colorRefs.size(), 1u);
    // Stops the test before depthRef is dereferenced. An empty one means that the subpass had no
    // depth attachment.
    ASSERT_TRUE(fake::seen.depthRef);
    // Each reference pairs an attachment number with the layout it has during the subpass. For
    // colour that differs from the final layout, so the move to the presentation layout happens
    // when the pass ends.
    fake::ExpectFields("references",
                       {
                           {"colour attachment", fake::seen.colorRefs[0].attachment, 0},
                           {"colour layout", fake::seen.colorRefs[0].layout,
                            VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL},
                           {"depth attachment", fake::seen.depthRef->attachment, 1},
                           {"depth layout", fake::seen.depthRef->layout,
                            VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL},
                       });

    ASSERT_EQ(fake::seen.dependencies.size(), 1u);
    const VkSubpassDependency& dep = fake::seen.dependencies[0];
    // The external dependency holds back the subpass, and the layout transitions before it, until
    // earlier work has passed the early depth test and colour output stages. A source access mask
    // of 0 orders execution only and makes no earlier write available. The destination mask covers
    // the colour and depth writes that follow.
    fake::ExpectFields("dependency", {
                                         {"srcSubpass", dep.srcSubpass, VK_SUBPASS_EXTERNAL},
                                         {"dstSubpass", dep.dstSubpass, 0},
                                         {"srcStageMask", dep.srcStageMask,
                                          VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                                              VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT},
                                         {"dstStageMask", dep.dstStageMask,
                                          VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                                              VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT},
                                         {"srcAccessMask", dep.srcAccessMask, 0},
                                         {"dstAccessMask", dep.dstAccessMask,
                                          VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                                              VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT},
                                         {"dependencyFlags", dep.dependencyFlags, 0},
                                     });
  }
}

using Framebuffers = FakeVulkan;

TEST_F(Framebuffers, BindTheViewsInListOrder) {
  // Two different handles, so a swapped or repeated view would be noticed.
  const vk::ImageView views[] = {vk::ImageView{0x31}, vk::ImageView{0x32}};
  auto [framebuffer, err] = vk::Device{fake::kDevice}.CreateFramebuffer(
      vk::RenderPass{fake::kRenderPass}, views, vk::Extent2D{800, 600});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(framebuffer, vk::Framebuffer{fake::kFramebuffer});
  const VkFramebufferCreateInfo& info = fake::seen.framebufferInfo;
  // The attachment count comes from the length of the view list, here 2. Width and height come
  // from the extent, and the two differ so that a mix-up would show.
  fake::ExpectFields("VkFramebufferCreateInfo",
                     {
                         {"sType", info.sType, VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO},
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

// An empty list is turned down before Vulkan is reached: the handle is null, the error text is the
// wrapper's own and carries no VkResult.
TEST_F(Framebuffers, AnEmptyViewListIsRefusedWithoutACall) {
  auto [framebuffer, err] = vk::Device{fake::kDevice}.CreateFramebuffer(
      vk::RenderPass{fake::kRenderPass}, {}, vk::Extent2D{800, 600});
  EXPECT_EQ(framebuffer, vk::Framebuffer{});
  EXPECT_EQ(err.Text(), "vk: vkCreateFramebuffer: no attachments");
  // The refusal must come before the command, so the record of calls has to be empty.
  EXPECT_EQ(fake::seen.calls, Calls{});
}

}  // namespace
