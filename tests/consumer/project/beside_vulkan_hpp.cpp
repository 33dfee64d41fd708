// Vulkan-Hpp's vk and the wrapper's varn::vk in one unit: the wrapper's
// handles and values are Vulkan's own.
#include <varn/vk/vk.h>

#include <vulkan/vulkan.hpp>

static_assert(sizeof(varn::vk::PhysicalDevice) == sizeof(vk::PhysicalDevice));
static_assert(varn::vk::DeviceTypeCPU == uint32_t(vk::PhysicalDeviceType::eCpu));

bool IsCpu(varn::vk::PhysicalDeviceType type) {
  return vk::PhysicalDeviceType(type) == vk::PhysicalDeviceType::eCpu;
}
