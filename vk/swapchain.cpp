/*
 * Creates a swapchain, lists its images and runs the two steps around drawing a frame: acquire an
 * image index, then present that same index. Both steps return Vulkan's raw result instead of an
 * Error, so the caller can tell a suboptimal or out-of-date swapchain from other failures. The
 * drawing submission belongs between them, waiting on the acquisition's semaphore and signalling
 * the one given to Present.
 */
#include "vk/internal.h"

namespace varn::vk {

Ret<SwapchainKHR> Device::CreateSwapchain(const SwapchainConfig& config) const {
  // A non-null config.Old is retired by Vulkan even if this creation fails, and it still has to be
  // destroyed by the caller.
  const VkSwapchainCreateInfoKHR info = {
      .sType = VkStructureType(stSwapchainCreateInfoKHR),
      .pNext = nullptr,
      .flags = 0,
      .surface = raw(config.Surface),
      .minImageCount = config.MinImageCount,  // passed on unchanged: limits are Vulkan's
      .imageFormat = VkFormat(config.Format),
      .imageColorSpace = VkColorSpaceKHR(config.ColorSpace),
      .imageExtent = {config.Extent.Width, config.Extent.Height},
      .imageArrayLayers = 1,
      .imageUsage = ImageUsageColorAttachment,
      .imageSharingMode = VkSharingMode(SharingModeExclusive),
      .queueFamilyIndexCount = 0,
      .pQueueFamilyIndices = nullptr,
      .preTransform = VkSurfaceTransformFlagBitsKHR(config.PreTransform),
      .compositeAlpha = VkCompositeAlphaFlagBitsKHR(CompositeAlphaOpaque),
      .presentMode = VkPresentModeKHR(config.PresentMode),
      .clipped = VK_TRUE,
      .oldSwapchain = raw(config.Old),
  };
  VkSwapchainKHR swapchain = 0;
  if (Error err = check<vulkan::VkCreateSwapchainKHR>(*this, &info, nullptr, &swapchain)) {
    return {{}, err};
  }
  return {SwapchainKHR{value(swapchain)}, {}};
}

Ret<std::vector<Image>> Device::SwapchainImages(SwapchainKHR swapchain) const {
  // A swapchain always has images; a count of 0 would leave nothing to draw.
  return listQuery<Image, vulkan::VkGetSwapchainImagesKHR>(
      {.emptyIsError = true, .keepIncomplete = true}, *this, swapchain);
}

void Device::DestroySwapchain(SwapchainKHR swapchain) const {
  // Its images go with it.
  if (swapchain) release<vulkan::VkDestroySwapchainKHR>(*this, swapchain, nullptr);
}

Acquired Device::AcquireNextImage(SwapchainKHR swapchain, Semaphore signal,
                                  uint64_t timeout) const {
  uint32_t index = 0;
  VkResult r = call<vulkan::VkAcquireNextImageKHR>(*this, swapchain, timeout, signal,
                                                   VK_NULL_HANDLE, &index);
  // The index stays 0 when no image was acquired, so read it only after Success or SuboptimalKHR.
  return {index, Result(r)};
}

Result Queue::Present(SwapchainKHR swapchain, uint32_t index, Semaphore wait) const {
  // These arrays are locals, which is enough because Vulkan reads them during the call. A null
  // semaphore turns into a count of 0.
  const VkSemaphore waits[1] = {raw(wait)};
  const VkSwapchainKHR swapchains[1] = {raw(swapchain)};
  const uint32_t indices[1] = {index};
  const VkPresentInfoKHR info = {
      .sType = VkStructureType(stPresentInfoKHR),
      .pNext = nullptr,
      .waitSemaphoreCount = wait ? 1u : 0u,
      .pWaitSemaphores = wait ? waits : nullptr,
      .swapchainCount = 1,
      .pSwapchains = swapchains,
      .pImageIndices = indices,
      .pResults = nullptr,
  };
  return Result(call<vulkan::VkQueuePresentKHR>(*this, &info));
}

}  // namespace varn::vk
