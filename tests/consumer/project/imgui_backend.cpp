// Debian's Dear ImGui, whose Vulkan backend was built with the headers'
// defaults, beside the wrapper and the loader: the device made through the
// wrapper, the render pass converted to Vulkan's type, a descriptor pool made
// through a loader entry, and ImGui's function loader given the loader's
// lookup entry.
#include <backends/imgui_impl_vulkan.h>
#include <imgui.h>
#include <varn/vk/vk.h>
#include <varn/vulkan/commands.h>

#include <cstdio>
#include <string>

#ifdef VARN_SYSTEM_VK_HEADER_VERSION
// The build passes in the number it read from the system's vulkan_core.h, so picking up any other
// copy of the headers with a different version stops the compile here.
static_assert(VK_HEADER_VERSION == VARN_SYSTEM_VK_HEADER_VERSION,
              "Vulkan headers not the system's");
#endif

namespace vk = varn::vk;

int main() {
  auto fail = [](const vk::Error& err) {
    std::fprintf(stderr, "%s\n", std::string(err.Text()).c_str());
    return 1;
  };
  // Load comes first: until it has run, vkCreateInstance is not bound and CreateInstance returns
  // an error.
  if (vk::Error err = vk::Load()) return fail(err);
  auto [instance, err] = vk::CreateInstance({.ApplicationName = "imgui-backend"});
  if (err) return fail(err);
  auto [gpus, listErr] = instance.EnumeratePhysicalDevices();
  // An empty list comes with no error of its own, so one is made to give fail a text to print.
  if (listErr || gpus.empty()) return fail(listErr ? listErr : vk::Error::New("no GPU"));
  auto [family, familyErr] = gpus[0].GraphicsFamily();
  if (familyErr) return fail(familyErr);
  auto [device, queue, deviceErr] = gpus[0].CreateDevice({.GraphicsFamily = family});
  if (deviceErr) return fail(deviceErr);
  auto [pass, passErr] =
      device.CreateColorDepthRenderPass(vk::FormatB8G8R8A8Srgb, vk::FormatD32Sfloat);
  if (passErr) return fail(passErr);

  const auto rawInstance = reinterpret_cast<VkInstance>(instance.handle);
  const auto rawDevice = reinterpret_cast<VkDevice>(device.handle);
  const VkDescriptorPoolSize size = {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
  // ImGui's backend takes its font texture's descriptor set from this pool and frees it singly,
  // which Vulkan allows only with the free-set flag.
  const VkDescriptorPoolCreateInfo poolInfo = {
      .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO,
      .pNext = nullptr,
      .flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT,
      .maxSets = 1,
      .poolSizeCount = 1,
      .pPoolSizes = &size,
  };
  VkDescriptorPool pool = VK_NULL_HANDLE;
  // VK_SUCCESS is 0, so any other result enters the branch.
  if (VkResult r = varn::vulkan::VkCreateDescriptorPool(rawDevice, &poolInfo, nullptr, &pool)) {
    std::fprintf(stderr, "vkCreateDescriptorPool: %d\n", int(r));
    return 1;
  }

  // ImGui's loader function, from the loader's lookup entry.
  const bool loaded = ImGui_ImplVulkan_LoadFunctions(
      [](const char* name, void* instance) {
        // The lambda captures nothing, so it converts to a plain function pointer; the instance
        // comes back through the void pointer.
        return varn::vulkan::VkGetInstanceProcAddr(static_cast<VkInstance>(instance), name);
      },
      rawInstance);
  // The backend keeps its state in the current ImGui context, so this precedes Init.
  ImGui::CreateContext();
  ImGui_ImplVulkan_InitInfo info = {};
  info.Instance = rawInstance;
  info.PhysicalDevice = reinterpret_cast<VkPhysicalDevice>(gpus[0].handle);
  info.Device = rawDevice;
  info.QueueFamily = family;
  info.Queue = reinterpret_cast<VkQueue>(queue.handle);
  info.DescriptorPool = pool;
  // No swapchain exists here; 2 is the least the backend's asserts accept.
  info.MinImageCount = 2;
  info.ImageCount = 2;
  info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
  const bool initialised =
      ImGui_ImplVulkan_Init(&info, reinterpret_cast<VkRenderPass>(pass.handle));
  // Shutdown needs a backend that Init set up, and the context, pool and device still alive.
  if (initialised) ImGui_ImplVulkan_Shutdown();
  ImGui::DestroyContext();

  // Children go before their parents: pool and render pass, then device, then instance.
  varn::vulkan::VkDestroyDescriptorPool(rawDevice, pool, nullptr);
  device.DestroyRenderPass(pass);
  device.Destroy();
  instance.Destroy();
  // Printed after the teardown, so a crash there also loses the lines the test compares.
  std::printf("ImGui_ImplVulkan_LoadFunctions: %s\nImGui_ImplVulkan_Init: %s\n",
              loaded ? "true" : "false", initialised ? "true" : "false");
  return loaded && initialised ? 0 : 1;
}
