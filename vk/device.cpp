/*
 * Turns a physical device into a logical device with one graphics queue, and destroys it again.
 * CreateDevice works in a fixed order: create the device, load its device-level entries, check
 * that they are bound, then fetch the queue. An error at any step leaves no device behind for the
 * caller to destroy.
 */
#include "vk/internal.h"
#include "vulkan/loader.h"

namespace varn::vk {

DeviceAndQueue PhysicalDevice::CreateDevice(const DeviceConfig& config) const {
  const float priority = 1.0f;
  const VkDeviceQueueCreateInfo queueInfo = {
      .sType = VkStructureType(stDeviceQueueCreateInfo),
      .pNext = nullptr,
      .flags = 0,
      .queueFamilyIndex = config.GraphicsFamily,
      .queueCount = 1,
      .pQueuePriorities = &priority,
  };
  // These pointers borrow the strings in config.Extensions, which must stay unchanged until
  // VkCreateDevice returns.
  const std::vector<const char*> extensions = cstrArray(config.Extensions);
  const VkDeviceCreateInfo info = {
      .sType = VkStructureType(stDeviceCreateInfo),
      .pNext = nullptr,
      .flags = 0,
      .queueCreateInfoCount = 1,
      .pQueueCreateInfos = &queueInfo,
      .enabledLayerCount = 0,
      .ppEnabledLayerNames = nullptr,
      .enabledExtensionCount = uint32_t(extensions.size()),
      .ppEnabledExtensionNames = dataOrNull(extensions),
      .pEnabledFeatures = nullptr,  // no optional feature
  };
  VkDevice device = nullptr;
  if (Error err = check<vulkan::VkCreateDevice>(*this, &info, nullptr, &device)) {
    return {{}, {}, err};
  }
  // The queue lookup is a device-level command, bound only now.
  vulkan::LoadDevice(value(device));
  if (Error err = unbound(Step::Device, config.Extensions)) {
    release<vulkan::VkDestroyDevice>(device, nullptr);
    return {{}, {}, err};
  }
  VkQueue queue = nullptr;
  // Index 0 is the only valid one, as queueInfo asks for a single queue of this family.
  call<vulkan::VkGetDeviceQueue>(device, config.GraphicsFamily, 0, &queue);
  return {Device{value(device)}, Queue{value(queue)}, {}};
}

void Device::Destroy() const {
  if (handle) release<vulkan::VkDestroyDevice>(*this, nullptr);
}

}  // namespace varn::vk
