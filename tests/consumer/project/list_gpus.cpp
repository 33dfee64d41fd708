// Lists the GPUs as the player does, through the wrapper: "name (type)" each.
#include <varn/vk/vk.h>

#include <cstdio>
#include <string>

// From the unit that includes Vulkan-Hpp as well.
bool IsCpu(varn::vk::PhysicalDeviceType type);

int main() {
  namespace vk = varn::vk;
  if (vk::Error err = vk::Load()) {
    std::fprintf(stderr, "%s\n", std::string(err.Text()).c_str());
    return 1;
  }
  auto [instance, err] = vk::CreateInstance({
      .ApplicationName = "list-gpus",
      .EngineName = "",
      .APIVersion = 0,  // Vulkan 1.3
      .Layers = {},
      .Extensions = {},
  });
  if (err) {
    std::fprintf(stderr, "%s\n", std::string(err.Text()).c_str());
    return 1;
  }
  auto [gpus, listErr] = instance.EnumeratePhysicalDevices();
  // A failed listing is remembered rather than returned at once, so control still reaches Destroy
  // below and the instance is released.
  int status = listErr ? 1 : 0;
  if (listErr) std::fprintf(stderr, "%s\n", std::string(listErr.Text()).c_str());
  for (vk::PhysicalDevice gpu : gpus) {
    const vk::DeviceInfo info = gpu.Info();
    const std::string type(vk::String(info.Type));
    std::printf("%s (%s)\n", info.Name.c_str(), type.c_str());
    // Both sides are yes-or-no answers about the same value, one through Vulkan-Hpp's enum and one
    // through the wrapper's constant. A mismatch in either direction makes the exit status 1, but
    // the remaining GPUs are still printed.
    if (IsCpu(info.Type) != (info.Type == vk::DeviceTypeCPU)) {
      std::fprintf(stderr, "Vulkan-Hpp reads type %u otherwise\n", unsigned(info.Type));
      status = 1;
    }
  }
  instance.Destroy();
  return status;
}
