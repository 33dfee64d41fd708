// Preloaded into the player by the reliability tests, which need to see
// inside the process without any change to the program:
//
// - VARN_PRESENT_COUNT names a file whose first 8 bytes become a counter of
//   the frames handed to presentation (every vkQueuePresentKHR that gives
//   success or suboptimal). The file is mapped shared, so a frame costs one
//   atomic add: no system call and no allocation, and the player's memory
//   and pace stay as they are.
// - VARN_KEEP_FENCE=1 drops every vkDestroyFence: an object left alive at
//   exit, which the validation layer must report.
// - VARN_REPEAT_PASS=1 records every render pass a second time right after
//   the first, with no barrier between: a hazard that synchronisation
//   validation must report.
// The last two only show that the layer's silence in the other runs means
// something.
//
// Like swapchain_log.cpp, the hook sits on dlsym: the player finds every
// command through the vkGetInstanceProcAddr it looks up in the Vulkan library
// it opened. This hook recognises that library by the handle, not by where
// the function it gets back lives, so it chains with swapchain_log.cpp when it
// comes first in LD_PRELOAD: it then wraps the logging lookups, which wrap the
// real ones.

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <vulkan/vulkan.h>

namespace {

using DlsymFn = void* (*)(void*, const char*);

// The dlsym after this one: another preload's, which a versioned look-up
// would pass over since it has no version, or else the C library's.
DlsymFn nextDlsym() {
  static DlsymFn fn = [] {
    void* libc = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
    if (!libc) libc = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5");
    // Called through a pointer from here, the C library's dlsym takes
    // RTLD_NEXT relative to this library.
    void* next = reinterpret_cast<DlsymFn>(libc)(RTLD_NEXT, "dlsym");
    return reinterpret_cast<DlsymFn>(next ? next : libc);
  }();
  return fn;
}

bool envIs(const char* name, const char* value) {
  const char* text = std::getenv(name);
  return text && std::strcmp(text, value) == 0;
}

// The mapped counter, or null when no file was named or it cannot be mapped.
std::atomic<uint64_t>* counter() {
  static std::atomic<uint64_t>* mapped = []() -> std::atomic<uint64_t>* {
    const char* path = std::getenv("VARN_PRESENT_COUNT");
    if (!path) return nullptr;
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    void* page = MAP_FAILED;
    if (ftruncate(fd, sizeof(uint64_t)) == 0) {
      page = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    close(fd);
    return page == MAP_FAILED ? nullptr : static_cast<std::atomic<uint64_t>*>(page);
  }();
  return mapped;
}

PFN_vkGetInstanceProcAddr nextGetInstanceProcAddr = nullptr;
PFN_vkGetDeviceProcAddr nextGetDeviceProcAddr = nullptr;
PFN_vkQueuePresentKHR nextQueuePresent = nullptr;
PFN_vkCmdBeginRenderPass nextCmdBeginRenderPass = nullptr;
PFN_vkCmdEndRenderPass nextCmdEndRenderPass = nullptr;

VKAPI_ATTR VkResult VKAPI_CALL countingQueuePresent(VkQueue queue, const VkPresentInfoKHR* info) {
  const VkResult result = nextQueuePresent(queue, info);
  if (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR) {
    if (std::atomic<uint64_t>* count = counter()) count->fetch_add(1, std::memory_order_relaxed);
  }
  return result;
}

VKAPI_ATTR void VKAPI_CALL keepingDestroyFence(VkDevice, VkFence, const VkAllocationCallbacks*) {}

// The last pass begun, to record it again; the player gives two clear values.
VkRenderPassBeginInfo lastPass{};
VkClearValue lastClears[2]{};

VKAPI_ATTR void VKAPI_CALL rememberingCmdBeginRenderPass(VkCommandBuffer cmd,
                                                         const VkRenderPassBeginInfo* info,
                                                         VkSubpassContents contents) {
  lastPass = *info;
  lastPass.clearValueCount = info->clearValueCount < 2 ? info->clearValueCount : 2;
  for (uint32_t i = 0; i < lastPass.clearValueCount; ++i) lastClears[i] = info->pClearValues[i];
  lastPass.pClearValues = lastClears;
  nextCmdBeginRenderPass(cmd, info, contents);
}

VKAPI_ATTR void VKAPI_CALL repeatingCmdEndRenderPass(VkCommandBuffer cmd) {
  nextCmdEndRenderPass(cmd);
  nextCmdBeginRenderPass(cmd, &lastPass, VK_SUBPASS_CONTENTS_INLINE);
  nextCmdEndRenderPass(cmd);
}

PFN_vkVoidFunction wrapped(const char* name, PFN_vkVoidFunction next);

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL wrappedGetDeviceProcAddr(VkDevice device,
                                                                  const char* name) {
  return wrapped(name, nextGetDeviceProcAddr(device, name));
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL wrappedGetInstanceProcAddr(VkInstance instance,
                                                                    const char* name) {
  return wrapped(name, nextGetInstanceProcAddr(instance, name));
}

// Stores next in slot and hands out the replacement instead.
template <typename Fn>
PFN_vkVoidFunction replace(Fn& slot, PFN_vkVoidFunction next, Fn replacement) {
  slot = reinterpret_cast<Fn>(next);
  return reinterpret_cast<PFN_vkVoidFunction>(replacement);
}

// The command to hand out for name, whose next entry is next. Both lookups
// may give the same command; they lead to the same device's entry.
PFN_vkVoidFunction wrapped(const char* name, PFN_vkVoidFunction next) {
  if (!next || !name) return next;
  const auto is = [name](const char* command) { return std::strcmp(name, command) == 0; };
  if (is("vkGetInstanceProcAddr")) {
    return reinterpret_cast<PFN_vkVoidFunction>(&wrappedGetInstanceProcAddr);
  }
  if (is("vkGetDeviceProcAddr")) {
    return replace(nextGetDeviceProcAddr, next, &wrappedGetDeviceProcAddr);
  }
  if (is("vkQueuePresentKHR")) {
    counter();  // mapped now, not during the first frame
    return replace(nextQueuePresent, next, &countingQueuePresent);
  }
  if (is("vkDestroyFence") && envIs("VARN_KEEP_FENCE", "1")) {
    return reinterpret_cast<PFN_vkVoidFunction>(&keepingDestroyFence);
  }
  if (envIs("VARN_REPEAT_PASS", "1")) {
    if (is("vkCmdBeginRenderPass")) {
      return replace(nextCmdBeginRenderPass, next, &rememberingCmdBeginRenderPass);
    }
    if (is("vkCmdEndRenderPass")) {
      return replace(nextCmdEndRenderPass, next, &repeatingCmdEndRenderPass);
    }
  }
  return next;
}

// True for a handle that dlopen gave for the Vulkan loader library.
bool isVulkanLoader(void* handle) {
  if (handle == RTLD_DEFAULT || handle == RTLD_NEXT) return false;
  link_map* map = nullptr;
  return dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name &&
         std::strstr(map->l_name, "libvulkan.so");
}

}  // namespace

extern "C" void* dlsym(void* handle, const char* name) {
  void* symbol = nextDlsym()(handle, name);
  if (symbol && std::strcmp(name, "vkGetInstanceProcAddr") == 0 && isVulkanLoader(handle)) {
    nextGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(symbol);
    return reinterpret_cast<void*>(&wrappedGetInstanceProcAddr);
  }
  return symbol;
}
