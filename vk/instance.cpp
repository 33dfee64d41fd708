/*
 * Creates the Vulkan instance and answers questions about the physical devices it exposes.
 * CreateInstance also binds the instance-level entries, which the queries below go through, so it
 * has to succeed before they are used. The property queries return no error: they start from
 * zeroed records and copy the fields the wrapper exposes into its own types.
 */
#include "vk/internal.h"
#include "vulkan/loader.h"

namespace varn::vk {

Ret<Instance> CreateInstance(const InstanceConfig& config) {
  // An APIVersion of 0 in the config selects APIVersion13; any other value is passed on as given.
  const VkApplicationInfo app = {
      .sType = VkStructureType(stApplicationInfo),
      .pNext = nullptr,
      .pApplicationName = cstr(config.ApplicationName),
      .applicationVersion = 0,
      .pEngineName = cstr(config.EngineName),
      .engineVersion = 0,
      .apiVersion = config.APIVersion ? config.APIVersion : APIVersion13,
  };
  // Both arrays hold pointers into config's strings, so they and config must outlive the
  // VkCreateInstance call.
  const std::vector<const char*> layers = cstrArray(config.Layers);
  const std::vector<const char*> extensions = cstrArray(config.Extensions);
  const VkInstanceCreateInfo info = {
      .sType = VkStructureType(stInstanceCreateInfo),
      .pNext = nullptr,
      .flags = 0,
      .pApplicationInfo = &app,
      .enabledLayerCount = uint32_t(layers.size()),
      .ppEnabledLayerNames = dataOrNull(layers),
      .enabledExtensionCount = uint32_t(extensions.size()),
      .ppEnabledExtensionNames = dataOrNull(extensions),
  };
  VkInstance instance = nullptr;
  if (Error err = check<vulkan::VkCreateInstance>(&info, nullptr, &instance)) {
    return {{}, err};
  }
  // Loading comes first because unbound inspects the entries that LoadInstance fills. A false
  // result is reported as vkGetDeviceProcAddr not being bound, without which no device could load
  // its commands later.
  Error err = vulkan::LoadInstance(value(instance))
                  ? unbound(Step::Instance, config.Extensions)
                  : Error::Wrap("vk: vkGetDeviceProcAddr: ", ErrNotBound);
  // The instance already exists here, so it is destroyed before the error goes back; the caller
  // receives no handle to do it with.
  if (err) {
    release<vulkan::VkDestroyInstance>(instance, nullptr);
    return {{}, err};
  }
  return {Instance{value(instance)}, {}};
}

void Instance::Destroy() const {
  if (handle) release<vulkan::VkDestroyInstance>(*this, nullptr);
}

// With the default rules, a system without devices gives an empty list and no error, while
// VK_INCOMPLETE gives an empty list with one.
Ret<std::vector<PhysicalDevice>> Instance::EnumeratePhysicalDevices() const {
  return listQuery<PhysicalDevice, vulkan::VkEnumeratePhysicalDevices>({}, *this);
}

std::string_view String(PhysicalDeviceType type) {
  switch (type) {
    case DeviceTypeIntegratedGPU:
      return "Integrated GPU";
    case DeviceTypeDiscreteGPU:
      return "Discrete GPU";
    case DeviceTypeVirtualGPU:
      return "Virtual GPU";
    case DeviceTypeCPU:
      return "CPU";
    default:
      return "Other";
  }
}

// If the entry is unbound, call skips it and the zeroed record yields an empty name and zero
// numbers.
DeviceInfo PhysicalDevice::Info() const {
  VkPhysicalDeviceProperties properties = {};
  call<vulkan::VkGetPhysicalDeviceProperties>(*this, &properties);
  return {
      .Name = goStr(properties.deviceName),
      .Type = PhysicalDeviceType(properties.deviceType),
      .APIVersion = properties.apiVersion,
      .DriverVersion = properties.driverVersion,
      .VendorID = properties.vendorID,
      .DeviceID = properties.deviceID,
  };
}

DeviceLimits PhysicalDevice::Limits() const {
  VkPhysicalDeviceProperties properties = {};
  call<vulkan::VkGetPhysicalDeviceProperties>(*this, &properties);
  return {
      .MaxImageDimension2D = properties.limits.maxImageDimension2D,
      .MaxFramebufferWidth = properties.limits.maxFramebufferWidth,
      .MaxFramebufferHeight = properties.limits.maxFramebufferHeight,
  };
}

std::vector<QueueFamilyProperties> PhysicalDevice::QueueFamilies() const {
  // The query cannot fail; a count past any real driver's reads as no family.
  return listQuery<QueueFamilyProperties, vulkan::VkGetPhysicalDeviceQueueFamilyProperties>({},
                                                                                            *this)
      .value;
}

// Returns the lowest index whose flags include graphics: if family 0 lacks the bit and families 1
// and 2 have it, the result is 1. The position in the list is Vulkan's family index, so the list
// must not be reordered or filtered first. The 0 returned on failure is also a valid index, so
// check the error before the value.
Ret<uint32_t> PhysicalDevice::GraphicsFamily() const {
  const std::vector<QueueFamilyProperties> families = QueueFamilies();
  for (uint32_t i = 0; i < families.size(); ++i) {
    if (families[i].QueueFlags & QueueGraphicsBit) return {i, {}};
  }
  return {0, Error::New("vk: no graphics queue family")};
}

}  // namespace varn::vk
