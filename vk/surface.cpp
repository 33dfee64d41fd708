#include "vk/internal.h"

namespace vk {

bool PhysicalDevice::SurfaceSupport(uint32_t family, SurfaceKHR surface) const {
  VkBool32 supported = VK_FALSE;
  // The result is not examined: a failing query leaves the flag false.
  vulkan::VkGetPhysicalDeviceSurfaceSupportKHR(raw(*this), family, raw(surface), &supported);
  return supported != VK_FALSE;
}

Ret<vk::SurfaceCapabilities> PhysicalDevice::SurfaceCapabilities(SurfaceKHR surface) const {
  vk::SurfaceCapabilities capabilities;
  VkResult r = vulkan::VkGetPhysicalDeviceSurfaceCapabilitiesKHR(
      raw(*this), raw(surface), reinterpret_cast<VkSurfaceCapabilitiesKHR*>(&capabilities));
  return {capabilities, asError(r, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR")};
}

Ret<std::vector<SurfaceFormat>> PhysicalDevice::SurfaceFormats(SurfaceKHR surface) const {
  return listQuery<SurfaceFormat>("vkGetPhysicalDeviceSurfaceFormatsKHR", {.keepIncomplete = true},
                                  [&](uint32_t* count, SurfaceFormat* list) {
                                    return vulkan::VkGetPhysicalDeviceSurfaceFormatsKHR(
                                        raw(*this), raw(surface), count,
                                        reinterpret_cast<VkSurfaceFormatKHR*>(list));
                                  });
}

Ret<std::vector<PresentMode>> PhysicalDevice::SurfacePresentModes(SurfaceKHR surface) const {
  return listQuery<PresentMode>("vkGetPhysicalDeviceSurfacePresentModesKHR", {.keepIncomplete = true},
                                [&](uint32_t* count, PresentMode* list) {
                                  return vulkan::VkGetPhysicalDeviceSurfacePresentModesKHR(
                                      raw(*this), raw(surface), count,
                                      reinterpret_cast<VkPresentModeKHR*>(list));
                                });
}

void Instance::DestroySurface(SurfaceKHR surface) const {
  if (surface) vulkan::VkDestroySurfaceKHR(raw(*this), raw(surface), nullptr);
}

}  // namespace vk
