// Vulkan-Hpp's dispatcher started from the loader's lookup entry, with
// Vulkan-Hpp's type-safe handle conversions: the wrapper's values become
// Vulkan's handles, and those become Vulkan-Hpp's without a cast.
#define VULKAN_HPP_DISPATCH_LOADER_DYNAMIC 1
#include <varn/vk/vk.h>
#include <varn/vulkan/commands.h>

#include <cstdio>
#include <string>
#include <type_traits>
#include <vulkan/vulkan.hpp>

VULKAN_HPP_DEFAULT_DISPATCH_LOADER_DYNAMIC_STORAGE

// Handles of different kinds are different types: a buffer passed for an
// image does not compile.
static_assert(!std::is_convertible_v<VkImage, VkBuffer>);
static_assert(std::is_convertible_v<VkRenderPass, vk::RenderPass>);

int main() {
  namespace wrapper = varn::vk;
  auto fail = [](const wrapper::Error& err) {
    std::fprintf(stderr, "%s\n", std::string(err.Text()).c_str());
    return 1;
  };
  if (wrapper::Error err = wrapper::Load()) return fail(err);
  VULKAN_HPP_DEFAULT_DISPATCHER.init(varn::vulkan::VkGetInstanceProcAddr);
  auto [instance, err] = wrapper::CreateInstance({.ApplicationName = "hpp-dispatcher"});
  if (err) return fail(err);
  vk::Instance hppInstance = reinterpret_cast<VkInstance>(instance.handle);
  VULKAN_HPP_DEFAULT_DISPATCHER.init(hppInstance);
  auto [gpus, listErr] = instance.EnumeratePhysicalDevices();
  if (listErr || gpus.empty()) return fail(listErr ? listErr : wrapper::Error::New("no GPU"));
  auto [family, familyErr] = gpus[0].GraphicsFamily();
  if (familyErr) return fail(familyErr);
  auto [device, queue, deviceErr] = gpus[0].CreateDevice({.GraphicsFamily = family});
  if (deviceErr) return fail(deviceErr);
  auto [pass, passErr] =
      device.CreateColorDepthRenderPass(wrapper::FormatB8G8R8A8Srgb, wrapper::FormatD32Sfloat);
  if (passErr) return fail(passErr);

  vk::Device hppDevice = reinterpret_cast<VkDevice>(device.handle);
  VULKAN_HPP_DEFAULT_DISPATCHER.init(hppDevice);
  const VkRenderPass cPass = reinterpret_cast<VkRenderPass>(pass.handle);
  vk::RenderPass hppPass = cPass;
  // Through the dispatcher: the same GPUs, and the render pass's granularity.
  const std::vector<vk::PhysicalDevice> hppGpus = hppInstance.enumeratePhysicalDevices();
  const vk::Extent2D granularity = hppDevice.getRenderAreaGranularity(hppPass);
  const bool same =
      hppGpus.size() == gpus.size() && static_cast<VkPhysicalDevice>(hppGpus[0]) ==
                                           reinterpret_cast<VkPhysicalDevice>(gpus[0].handle);

  device.DestroyRenderPass(pass);
  device.Destroy();
  instance.Destroy();
  std::printf("GPUs through the dispatcher: %s\ngranularity: %ux%u\n", same ? "the same" : "others",
              granularity.width, granularity.height);
  return same && granularity.width > 0 ? 0 : 1;
}
