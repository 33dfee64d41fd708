// Preloaded into the player by the desktop tests: appends one line "WxH R" to
// the file named by VARN_SWAPCHAIN_LOG for every vkCreateSwapchainKHR call
// (the requested extent and the result), so a test can count rebuilds and see
// the size of each without any change to the program.
//
// The player opens libvulkan with dlopen and finds every command through
// vkGetInstanceProcAddr and vkGetDeviceProcAddr, so the hook sits on dlsym:
// a vkGetInstanceProcAddr that lives in libvulkan is handed out wrapped, and
// the wrapped lookups hand out a counting vkCreateSwapchainKHR. Lookups in
// any other library (the loader's own look-ups in layers and drivers) pass
// through untouched.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <vulkan/vulkan.h>

namespace {

using DlsymFn = void* (*)(void*, const char*);

DlsymFn realDlsym() {
  static DlsymFn fn = [] {
    void* f = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
    if (!f) f = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5");
    return reinterpret_cast<DlsymFn>(f);
  }();
  return fn;
}

PFN_vkGetInstanceProcAddr realGetInstanceProcAddr = nullptr;
PFN_vkGetDeviceProcAddr realGetDeviceProcAddr = nullptr;
// Reached through either lookup; both lead to the same device's command.
PFN_vkCreateSwapchainKHR realCreateSwapchain = nullptr;

VKAPI_ATTR VkResult VKAPI_CALL countingCreateSwapchain(VkDevice device,
                                                       const VkSwapchainCreateInfoKHR* info,
                                                       const VkAllocationCallbacks* allocator,
                                                       VkSwapchainKHR* swapchain) {
  const VkResult result = realCreateSwapchain(device, info, allocator, swapchain);
  if (const char* path = std::getenv("VARN_SWAPCHAIN_LOG")) {
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%ux%u %d\n", info->imageExtent.width,
                                info->imageExtent.height, int(result));
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)!write(fd, line, size_t(n));
      close(fd);
    }
  }
  return result;
}

PFN_vkVoidFunction wrapped(const char* name, PFN_vkVoidFunction real);

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL wrappedGetDeviceProcAddr(VkDevice device,
                                                                  const char* name) {
  return wrapped(name, realGetDeviceProcAddr(device, name));
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL wrappedGetInstanceProcAddr(VkInstance instance,
                                                                    const char* name) {
  return wrapped(name, realGetInstanceProcAddr(instance, name));
}

// The command to hand out for name, whose real entry is real.
PFN_vkVoidFunction wrapped(const char* name, PFN_vkVoidFunction real) {
  if (!real || !name) return real;
  if (std::strcmp(name, "vkGetInstanceProcAddr") == 0) {
    return reinterpret_cast<PFN_vkVoidFunction>(&wrappedGetInstanceProcAddr);
  }
  if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) {
    realGetDeviceProcAddr = reinterpret_cast<PFN_vkGetDeviceProcAddr>(real);
    return reinterpret_cast<PFN_vkVoidFunction>(&wrappedGetDeviceProcAddr);
  }
  if (std::strcmp(name, "vkCreateSwapchainKHR") == 0) {
    realCreateSwapchain = reinterpret_cast<PFN_vkCreateSwapchainKHR>(real);
    return reinterpret_cast<PFN_vkVoidFunction>(&countingCreateSwapchain);
  }
  return real;
}

bool inVulkanLoader(void* symbol) {
  Dl_info info{};
  return dladdr(symbol, &info) && info.dli_fname && std::strstr(info.dli_fname, "libvulkan.so");
}

}  // namespace

extern "C" void* dlsym(void* handle, const char* name) {
  void* symbol = realDlsym()(handle, name);
  if (symbol && std::strcmp(name, "vkGetInstanceProcAddr") == 0 && inVulkanLoader(symbol)) {
    realGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(symbol);
    return reinterpret_cast<void*>(&wrappedGetInstanceProcAddr);
  }
  return symbol;
}
