/*
 * Asks the Vulkan loader directly for its physical devices and renders each as a line of text.
 * GpuLines opens the library at run time, takes vkGetInstanceProcAddr from it and finds the other
 * commands through that, first without an instance and then with one. When the library cannot be
 * opened or no instance can be made, a message in parentheses is returned in place of the lines.
 */
#include "tests/desktop/gpu_lines.h"

#include <dlfcn.h>

#include <vector>

#include <vulkan/vulkan.h>

namespace desktop {
namespace {

std::string typeText(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return "Integrated GPU";
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return "Discrete GPU";
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return "Virtual GPU";
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return "CPU";
    default:
      return "Other";
  }
}

}  // namespace

std::string GpuLines() {
  void* lib = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return std::string("(cannot open libvulkan.so.1: ") + dlerror() + ")";
  auto getProcAddr =
      reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(lib, "vkGetInstanceProcAddr"));
  auto createInstance =
      reinterpret_cast<PFN_vkCreateInstance>(getProcAddr(nullptr, "vkCreateInstance"));
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.apiVersion = VK_API_VERSION_1_0;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  VkInstance instance = nullptr;
  if (createInstance(&info, nullptr, &instance) != VK_SUCCESS) return "(no Vulkan instance)";
  auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
      getProcAddr(instance, "vkEnumeratePhysicalDevices"));
  auto properties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
      getProcAddr(instance, "vkGetPhysicalDeviceProperties"));
  auto destroy =
      reinterpret_cast<PFN_vkDestroyInstance>(getProcAddr(instance, "vkDestroyInstance"));
  uint32_t count = 0;
  // With a null array the call only writes the count; the second call fills the vector sized from
  // it.
  enumerate(instance, &count, nullptr);
  std::vector<VkPhysicalDevice> gpus(count);
  enumerate(instance, &count, gpus.data());
  std::string text;
  for (VkPhysicalDevice gpu : gpus) {
    VkPhysicalDeviceProperties p{};
    properties(gpu, &p);
    text += std::string(p.deviceName) + " (" + typeText(p.deviceType) + ")\n";
  }
  // The device handles belong to the instance, so it is destroyed only after their properties have
  // been copied into text.
  destroy(instance, nullptr);
  return text;
}

}  // namespace desktop
