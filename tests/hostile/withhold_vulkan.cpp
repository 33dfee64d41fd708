// A libvulkan.so.1 in front of the system's Vulkan loader: both lookups hand
// out what the loader gives, except for the commands named in VARN_WITHHOLD
// (names separated by spaces, "*" for every command), for which they answer
// NULL, as a loader or layer without a command does. Put first on a
// program's library path, it is the Vulkan library that the program and SDL
// open.

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include <vulkan/vulkan.h>

namespace {

using Dlsym = void* (*)(void*, const char*);

// The C library's own dlsym: the tests' preloaded hooks replace dlsym and
// wrap a lookup of vkGetInstanceProcAddr in any library named libvulkan.so*,
// this one too, and they must wrap it once, in front of this library.
void* libraryDlsym(void* lib, const char* name) {
  static const Dlsym dlsymOfLibc = [] {
    void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    void* f = libc ? dlvsym(libc, "dlsym", "GLIBC_2.34") : nullptr;
    if (libc && !f) f = dlvsym(libc, "dlsym", "GLIBC_2.2.5");
    return reinterpret_cast<Dlsym>(f);
  }();
  return dlsymOfLibc ? dlsymOfLibc(lib, name) : nullptr;
}

// The system's loader, by its full path: a search by name finds this library.
template <class Fn>
Fn loaderCommand(const char* name) {
  static void* const lib = dlopen(VARN_SYSTEM_VULKAN, RTLD_NOW | RTLD_LOCAL);
  return lib ? reinterpret_cast<Fn>(libraryDlsym(lib, name)) : nullptr;
}

bool withheld(const char* name) {
  const char* list = std::getenv("VARN_WITHHOLD");
  if (!list) return false;
  const std::string_view wanted = name;
  for (std::string_view rest = list; !rest.empty();) {
    const size_t end = rest.find(' ');
    const std::string_view entry = rest.substr(0, end);
    if (entry == "*" || entry == wanted) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

extern "C" {

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice device, const char* name);

// Both lookups hand out this library's lookups, so that a device's commands
// found through either pass the list too.
__attribute__((visibility("default"))) VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL
vkGetInstanceProcAddr(VkInstance instance, const char* name) {
  if (!name || withheld(name)) return nullptr;
  if (std::strcmp(name, "vkGetInstanceProcAddr") == 0) {
    return reinterpret_cast<PFN_vkVoidFunction>(&vkGetInstanceProcAddr);
  }
  if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) {
    return reinterpret_cast<PFN_vkVoidFunction>(&vkGetDeviceProcAddr);
  }
  static const auto next = loaderCommand<PFN_vkGetInstanceProcAddr>("vkGetInstanceProcAddr");
  return next ? next(instance, name) : nullptr;
}

__attribute__((visibility("default"))) VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL
vkGetDeviceProcAddr(VkDevice device, const char* name) {
  if (!name || withheld(name)) return nullptr;
  if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) {
    return reinterpret_cast<PFN_vkVoidFunction>(&vkGetDeviceProcAddr);
  }
  static const auto next = loaderCommand<PFN_vkGetDeviceProcAddr>("vkGetDeviceProcAddr");
  return next ? next(device, name) : nullptr;
}

}  // extern "C"
