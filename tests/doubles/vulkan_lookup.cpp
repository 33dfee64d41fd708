// The double's lookups: the one exported symbol and the table of the
// commands it answers (vulkan_double.def).

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "vulkan_double.h"

namespace vulkan_double {
namespace {

enum class Level { Global, Instance, Device };

template <class Function>
PFN_vkVoidFunction untyped(Function* function) {
  return reinterpret_cast<PFN_vkVoidFunction>(function);
}

const struct {
  const char* name;
  Level level;
  PFN_vkVoidFunction function;
} commands[] = {
#define VARN_GLOBAL(name) {"vk" #name, Level::Global, untyped(name)},
#define VARN_INSTANCE(name) {"vk" #name, Level::Instance, untyped(name)},
#define VARN_DEVICE(name) {"vk" #name, Level::Device, untyped(name)},
#include "vulkan_double.def"
};

// withhold=NAME,NAME...: commands the lookups do not give, as a broken loader
// or layer would not; "*" withholds every one.
bool withheld(const char* name) {
  const std::string list = Get("withhold", "");
  if (list == "*") return true;
  const std::string_view wanted = name;
  for (size_t start = 0; start <= list.size();) {
    const size_t end = std::min(list.find(',', start), list.size());
    if (std::string_view(list).substr(start, end - start) == wanted) return true;
    start = end + 1;
  }
  return false;
}

// Like the loader: a null instance finds only the global commands, a device
// only the device's; names it does not implement find nothing.
PFN_vkVoidFunction lookup(const char* name, bool global, bool device) {
  if (std::strcmp(name, "vkEnumerateInstanceVersion") == 0 && Get("apiVersion", "") == "1.0") {
    return nullptr;
  }
  if (withheld(name)) return nullptr;
  for (const auto& command : commands) {
    if (std::strcmp(command.name, name) != 0) continue;
    if (global && command.level != Level::Global) return nullptr;
    if (device && command.level != Level::Device) return nullptr;
    return command.function;
  }
  return nullptr;
}

}  // namespace

PFN_vkVoidFunction GetInstanceProcAddr(VkInstance instance, const char* name) {
  return lookup(name, instance == nullptr, false);
}

PFN_vkVoidFunction GetDeviceProcAddr(VkDevice, const char* name) {
  return lookup(name, false, true);
}

}  // namespace vulkan_double

// The one symbol the player takes from the library by name; the variant
// built with VARN_DOUBLE_NO_GIPA lacks it.
#ifndef VARN_DOUBLE_NO_GIPA
extern "C" __attribute__((visibility("default"))) VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL
vkGetInstanceProcAddr(VkInstance instance, const char* name) {
  return vulkan_double::GetInstanceProcAddr(instance, name);
}
#endif
