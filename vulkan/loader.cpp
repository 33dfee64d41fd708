#include "vulkan/loader.h"

#include <dlfcn.h>

#include <string>

#include "base/exit.h"
#include "vulkan/commands.h"

namespace varn::vulkan {
namespace {

void* libVulkan = nullptr;

// A lookup that finds nothing leaves the entry as it was. The step comes from
// the table: an entry of a command the headers do not declare has no type to
// tell it.
template <class Entry>
void bindInstance(Entry& entry, uintptr_t instance, const char* name) {
  if (PFN_vkVoidFunction f = VkGetInstanceProcAddr(reinterpret_cast<VkInstance>(instance), name)) {
    entry = reinterpret_cast<Entry>(f);
  }
}

template <class Entry>
void bindDevice(Entry& entry, uintptr_t device, const char* name) {
  if (PFN_vkVoidFunction f = VkGetDeviceProcAddr(reinterpret_cast<VkDevice>(device), name)) {
    entry = reinterpret_cast<Entry>(f);
  }
}

void loadGlobalCommands() {
#define VARN_GLOBAL(name, guard) bindInstance(Vk##name, 0, "vk" #name);
#include "vulkan/commands.def"
}

// A copy of the dynamic loader's text: its buffer is its own, and the next
// failing call (even one in a release that an abort runs) takes it over.
std::string lastDlError() {
  const char* text = dlerror();
  return text ? text : "unknown dynamic loader error";
}

}  // namespace

base::Error Load() {
  if (libVulkan) return {};
  base::Error last;
  for (const char* name : {"libvulkan.so.1", "libvulkan.so"}) {
    dlerror();
    void* lib = dlopen(name, RTLD_NOW | RTLD_GLOBAL);
    if (lib) {
      libVulkan = lib;
      break;
    }
    last = base::Error::New(lastDlError());
  }
  if (!libVulkan) return base::Error::Wrap("vulkan: load loader: ", last);

  dlerror();
  void* lookup = dlsym(libVulkan, "vkGetInstanceProcAddr");
  if (!lookup) base::Panic(lastDlError());
  VkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(lookup);
  loadGlobalCommands();
  return {};
}

bool LoadInstance(uintptr_t instance) {
#define VARN_INSTANCE(name, guard) bindInstance(Vk##name, instance, "vk" #name);
#include "vulkan/commands.def"
  bindInstance(VkGetDeviceProcAddr, instance, "vkGetDeviceProcAddr");
  return VkGetDeviceProcAddr != nullptr;
}

void LoadDevice(uintptr_t device) {
  if (!VkGetDeviceProcAddr) return;
#define VARN_DEVICE(name, guard) bindDevice(Vk##name, device, "vk" #name);
#include "vulkan/commands.def"
}

}  // namespace varn::vulkan
