/*
 * Asks a physical device what it can do with a surface, so that a swapchain can be configured
 * within those limits, and destroys the surface through its instance.
 */
#include "vk/internal.h"

namespace varn::vk {

bool PhysicalDevice::SurfaceSupport(uint32_t family, SurfaceKHR surface) const {
  VkBool32 supported = VK_FALSE;
  // The result is not examined: a failing query leaves the flag false.
  call<vulkan::VkGetPhysicalDeviceSurfaceSupportKHR>(*this, family, surface, &supported);
  return supported != VK_FALSE;
}

Ret<vk::SurfaceCapabilities> PhysicalDevice::SurfaceCapabilities(SurfaceKHR surface) const {
  // The vk:: qualifier is needed: inside this class the method of the same name hides the record
  // type.
  vk::SurfaceCapabilities capabilities;
  // Vulkan fills the wrapper's record in place; the layout assertions in vk/vk.cpp are what make
  // this cast valid.
  const Error err = check<vulkan::VkGetPhysicalDeviceSurfaceCapabilitiesKHR>(
      *this, surface, reinterpret_cast<VkSurfaceCapabilitiesKHR*>(&capabilities));
  return {capabilities, err};
}

Ret<std::vector<SurfaceFormat>> PhysicalDevice::SurfaceFormats(SurfaceKHR surface) const {
  return listQuery<SurfaceFormat, vulkan::VkGetPhysicalDeviceSurfaceFormatsKHR>(
      {.keepIncomplete = true}, *this, surface);
}

Ret<std::vector<PresentMode>> PhysicalDevice::SurfacePresentModes(SurfaceKHR surface) const {
  return listQuery<PresentMode, vulkan::VkGetPhysicalDeviceSurfacePresentModesKHR>(
      {.keepIncomplete = true}, *this, surface);
}

void Instance::DestroySurface(SurfaceKHR surface) const {
  if (surface) release<vulkan::VkDestroySurfaceKHR>(*this, surface, nullptr);
}

}  // namespace varn::vk
