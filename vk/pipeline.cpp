#include "vk/internal.h"

namespace varn::vk {

Ret<RenderPass> Device::CreateColorDepthRenderPass(Format color, Format depth) const {
  // Attachment 0 is the colour target, attachment 1 the depth target: every
  // framebuffer and clear list follows this order. Both are cleared on load,
  // so nothing of an earlier frame is read; stencil is never kept.
  const VkAttachmentDescription attachments[2] = {
      {
          .flags = 0,
          .format = VkFormat(color),
          .samples = VkSampleCountFlagBits(SampleCount1),
          .loadOp = VkAttachmentLoadOp(AttachmentLoadOpClear),
          .storeOp = VkAttachmentStoreOp(AttachmentStoreOpStore),
          .stencilLoadOp = VkAttachmentLoadOp(AttachmentLoadOpDontCare),
          .stencilStoreOp = VkAttachmentStoreOp(AttachmentStoreOpDontCare),
          .initialLayout = VkImageLayout(LayoutUndefined),
          .finalLayout = VkImageLayout(LayoutPresentSrcKHR),
      },
      {
          .flags = 0,
          .format = VkFormat(depth),
          .samples = VkSampleCountFlagBits(SampleCount1),
          .loadOp = VkAttachmentLoadOp(AttachmentLoadOpClear),
          .storeOp = VkAttachmentStoreOp(AttachmentStoreOpDontCare),
          .stencilLoadOp = VkAttachmentLoadOp(AttachmentLoadOpDontCare),
          .stencilStoreOp = VkAttachmentStoreOp(AttachmentStoreOpDontCare),
          .initialLayout = VkImageLayout(LayoutUndefined),
          .finalLayout = VkImageLayout(LayoutDepthStencilAttachmentOptimal),
      },
  };
  const VkAttachmentReference colorRef = {
      .attachment = 0,
      .layout = VkImageLayout(LayoutColorAttachmentOptimal),
  };
  const VkAttachmentReference depthRef = {
      .attachment = 1,
      .layout = VkImageLayout(LayoutDepthStencilAttachmentOptimal),
  };
  const VkSubpassDescription subpass = {
      .flags = 0,
      .pipelineBindPoint = VkPipelineBindPoint(BindPointGraphics),
      .inputAttachmentCount = 0,
      .pInputAttachments = nullptr,
      .colorAttachmentCount = 1,
      .pColorAttachments = &colorRef,
      .pResolveAttachments = nullptr,
      .pDepthStencilAttachment = &depthRef,
      .preserveAttachmentCount = 0,
      .pPreserveAttachments = nullptr,
  };
  // Orders the clears and the colour image's layout change after the
  // acquisition's semaphore wait, which comes at colour-attachment output.
  // It does not order them after an earlier pass's writes of the same depth
  // image (late fragment tests are not among its source stages, and it makes
  // no write available): that holds only while one frame is in flight, the
  // caller waiting for the previous submission's fence before it submits
  // the next pass, as cmd/main.cpp does.
  const VkSubpassDependency dependency = {
      .srcSubpass = SubpassExternal,
      .dstSubpass = 0,
      .srcStageMask = StageColorAttachmentOutput | StageEarlyFragmentTests,
      .dstStageMask = StageColorAttachmentOutput | StageEarlyFragmentTests,
      .srcAccessMask = 0,
      .dstAccessMask = AccessColorAttachmentWrite | AccessDepthStencilAttachmentWrite,
      .dependencyFlags = 0,
  };
  const VkRenderPassCreateInfo info = {
      .sType = VkStructureType(stRenderPassCreateInfo),
      .pNext = nullptr,
      .flags = 0,
      .attachmentCount = 2,
      .pAttachments = attachments,
      .subpassCount = 1,
      .pSubpasses = &subpass,
      .dependencyCount = 1,
      .pDependencies = &dependency,
  };
  VkRenderPass pass = 0;
  if (Error err = check<vulkan::VkCreateRenderPass>(*this, &info, nullptr, &pass)) {
    return {{}, err};
  }
  return {RenderPass{value(pass)}, {}};
}

void Device::DestroyRenderPass(RenderPass pass) const {
  if (pass) release<vulkan::VkDestroyRenderPass>(*this, pass, nullptr);
}

Ret<Framebuffer> Device::CreateFramebuffer(RenderPass pass, std::span<const ImageView> attachments,
                                           Extent2D extent) const {
  constexpr auto& command = vulkan::VkCreateFramebuffer;
  // Vulkan requires at least one attachment here; refuse rather than call.
  if (attachments.empty()) return {{}, refuse<command>("no attachments")};
  const VkFramebufferCreateInfo info = {
      .sType = VkStructureType(stFramebufferCreateInfo),
      .pNext = nullptr,
      .flags = 0,
      .renderPass = raw(pass),
      .attachmentCount = uint32_t(attachments.size()),
      .pAttachments = reinterpret_cast<const VkImageView*>(attachments.data()),
      .width = extent.Width,
      .height = extent.Height,
      .layers = 1,
  };
  VkFramebuffer framebuffer = 0;
  if (Error err = check<command>(*this, &info, nullptr, &framebuffer)) {
    return {{}, err};
  }
  return {Framebuffer{value(framebuffer)}, {}};
}

void Device::DestroyFramebuffer(Framebuffer framebuffer) const {
  if (framebuffer) release<vulkan::VkDestroyFramebuffer>(*this, framebuffer, nullptr);
}

}  // namespace varn::vk
