// Preloaded into the player by the desktop, reliability and Wayland tests,
// which see inside the process without any change to the program. Each hook
// is chosen by a variable in the player's environment; with none set every
// command is the driver's and SDL's own.
//
//   VARN_PRESENT_COUNT=FILE   the first 8 bytes of FILE become a counter of
//                             the frames handed to presentation (every
//                             vkQueuePresentKHR that gives success or
//                             suboptimal), the next four count what the
//                             driver answered a resize with: acquisitions
//                             that gave VK_SUBOPTIMAL_KHR, then
//                             VK_ERROR_OUT_OF_DATE_KHR, then presentations
//                             likewise (before any hook hides them). The file
//                             is mapped shared, so a frame costs one atomic
//                             add: no system call and no allocation, and the
//                             player's memory and pace stay as they are.
//   VARN_SWAPCHAIN_LOG=FILE   appends one line "WxH R" to FILE for every
//                             vkCreateSwapchainKHR: the extent asked for and
//                             the result, so a test counts rebuilds and sees
//                             the size of each.
//   VARN_SUBOPTIMAL_AS_SUCCESS=1
//                             acquisition and presentation answer VK_SUCCESS
//                             where the driver says VK_SUBOPTIMAL_KHR, as a
//                             Wayland compositor's surface does on a resize:
//                             only the window's own size can then ask for a
//                             rebuild.
//   VARN_EVENT_LOG=FILE       appends one line to FILE for every window event
//                             SDL hands the player ("hidden", "pixel-size
//                             960x810", "window-event 0x210"), so a test can
//                             tell what SDL reported of the window's state.
//   VARN_STARTED_FD=N         closes descriptor N (inherited open across exec)
//                             from this library's constructor, which runs
//                             once the dynamic loader has set up every
//                             library and just before the program's own code:
//                             a test reading the other end of the pipe sees
//                             the moment the program could first act.
//   VARN_CRASH_LOG=FILE       a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
//                             SIGABRT) writes "signal N", followed by
//                             " inside SDL_Init" or " inside
//                             SDL_CreateWindow" when the player was in that
//                             call, and then one line "LIBRARY 0xOFFSET" per
//                             frame of the crashed thread's stack to FILE
//                             before it takes its course, so a test can tell
//                             where a library crashed, also in a stripped
//                             one, and name the function with addr2line.
//   VARN_CREATE_WINDOW_GATE=FIFO
//                             SDL_CreateWindow first opens FIFO and reads it
//                             to its end: a test that holds the other end
//                             knows the player is about to make its window,
//                             and changes the surroundings before it goes on.
//   VARN_LOSE_DISPLAY_IN=FILE and VARN_LOSE_DISPLAY_AT=CALL
//                             once FILE exists, holding the display server's
//                             (X server's or compositor's)
//                             process id, the next call of CALL makes
//                             FILE.held and waits until that process has
//                             ended, then answers as a driver may whose
//                             connection broke during the call, without
//                             calling the driver: the loss is met there
//                             first. CALL is one of present, acquire (both
//                             VK_ERROR_SURFACE_LOST_KHR), acquire-out-of-date
//                             (VK_ERROR_OUT_OF_DATE_KHR, so a rebuild meets
//                             the loss), formats, support and capabilities
//                             (the surface's formats, its support of
//                             presentation and its capabilities: lost, and
//                             none).
//   VARN_TEARDOWN_LOG=FILE    appends "vkDestroyInstance main" (or "other",
//                             from another thread than the process's first)
//                             to FILE when the instance, the last release,
//                             is destroyed: the releases ran to their end,
//                             and where.
//   VARN_X_OPENED_GATE=FIFO   once SDL's XOpenDisplay has connected (inside
//                             SDL_Init; whether SDL looks it up or is linked
//                             with libX11), opens FIFO and reads it to its end:
//                             a test that holds the other end can take the X
//                             server away while SDL_Init still has requests
//                             to make.
//   VARN_FORKED_MASK=FILE     once SDL_CreateWindow has returned, forks a
//                             child, as a library does that starts a helper,
//                             which writes to FILE the quit signals it holds
//                             blocked ("SIGTERM SIGINT ", "" for none) and
//                             ends; the player waits for it and goes on.
//   VARN_UNREADABLE_EXECUTABLE=1
//                             opening /proc/self/exe fails (EACCES), as in a
//                             sandbox that hides it: the abort's trace cannot
//                             read the program's line tables.
// Known faults, which only show that the validation layer's silence in the
// other runs means something:
//   VARN_DROP_ACQUIRE_WAIT=1  every vkQueueSubmit loses its wait semaphores,
//                             so the frame's commands do not wait for the
//                             image acquired: a synchronisation fault.
//   VARN_KEEP_FENCE=1         drops every vkDestroyFence: an object left
//                             alive at exit.
//   VARN_REPEAT_PASS=1        records every render pass a second time right
//                             after the first, with no barrier between: a
//                             hazard that synchronisation validation reports.
//
// The player opens SDL3 and the Vulkan library with dlopen and finds every
// function with dlsym, and every Vulkan command through the
// vkGetInstanceProcAddr it looks up there, so the hooks sit on dlsym: that
// lookup, asked of the Vulkan library's handle, is handed out wrapped, and the
// wrapped lookups hand out the hooked commands; SDL_PollEvent is handed out
// logging. Lookups in any other library (the loader's own in layers and
// drivers) pass through untouched.

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "cmd/sdl_abi.h"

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

bool on(const char* name) {
  const char* text = std::getenv(name);
  return text && std::strcmp(text, "1") == 0;
}

// The slots of the counter file.
enum Slot {
  kFrames,
  kAcquireSuboptimal,
  kAcquireOutOfDate,
  kPresentSuboptimal,
  kPresentOutOfDate,
  kSlots
};

// The mapped counters, or null when no file was named or it cannot be mapped.
std::atomic<uint64_t>* counter() {
  static std::atomic<uint64_t>* mapped = []() -> std::atomic<uint64_t>* {
    const char* path = std::getenv("VARN_PRESENT_COUNT");
    if (!path) return nullptr;
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    void* page = MAP_FAILED;
    if (ftruncate(fd, kSlots * sizeof(uint64_t)) == 0) {
      page = mmap(nullptr, kSlots * sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    close(fd);
    return page == MAP_FAILED ? nullptr : static_cast<std::atomic<uint64_t>*>(page);
  }();
  return mapped;
}

// Counts a resize's answer in the slot for suboptimal or the one after it.
VkResult counted(VkResult result, Slot suboptimal) {
  std::atomic<uint64_t>* slots = counter();
  if (slots && result == VK_SUBOPTIMAL_KHR) {
    slots[suboptimal].fetch_add(1, std::memory_order_relaxed);
  } else if (slots && result == VK_ERROR_OUT_OF_DATE_KHR) {
    slots[suboptimal + 1].fetch_add(1, std::memory_order_relaxed);
  }
  return result;
}

VkResult hideSuboptimal(VkResult result) {
  static const bool hide = on("VARN_SUBOPTIMAL_AS_SUCCESS");
  return hide && result == VK_SUBOPTIMAL_KHR ? VK_SUCCESS : result;
}

// The driver's entries behind the hooks. Both lookups may give the same
// command; they lead to the same device's entry.
PFN_vkGetInstanceProcAddr realGetInstanceProcAddr = nullptr;
PFN_vkGetDeviceProcAddr realGetDeviceProcAddr = nullptr;
PFN_vkQueuePresentKHR realQueuePresent = nullptr;
PFN_vkAcquireNextImageKHR realAcquireNextImage = nullptr;
PFN_vkCreateSwapchainKHR realCreateSwapchain = nullptr;
PFN_vkQueueSubmit realQueueSubmit = nullptr;
PFN_vkCmdBeginRenderPass realCmdBeginRenderPass = nullptr;
PFN_vkCmdEndRenderPass realCmdEndRenderPass = nullptr;
PFN_vkGetPhysicalDeviceSurfaceFormatsKHR realSurfaceFormats = nullptr;
PFN_vkGetPhysicalDeviceSurfaceSupportKHR realSurfaceSupport = nullptr;
PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR realSurfaceCapabilities = nullptr;

// True once process pid has ended: gone, or a zombie whose parent has not
// reaped it yet (its descriptors are closed all the same).
bool ended(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char stat[512];
  const ssize_t n = read(fd, stat, sizeof stat - 1);
  close(fd);
  if (n <= 0) return true;
  stat[n] = 0;
  // "PID (NAME) S ...": the state follows the last ')'.
  const char* name = std::strrchr(stat, ')');
  return !name || name[1] == 0 || name[2] == 'Z' || name[2] == 'X';
}

// VARN_LOSE_DISPLAY_IN: true when this call of at is to meet the loss, once
// the display server has ended.
bool losesDisplay(const char* at) {
  static const char* path = std::getenv("VARN_LOSE_DISPLAY_IN");
  static const char* where = std::getenv("VARN_LOSE_DISPLAY_AT");
  static bool lost = false;
  if (!path || !where || lost || std::strcmp(where, at) != 0) return false;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[32] = "";
  (void)!read(fd, text, sizeof text - 1);
  close(fd);
  const pid_t server = pid_t(std::atoi(text));
  const std::string held = std::string(path) + ".held";
  close(open(held.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  for (int i = 0; i < 3000 && server > 0 && !ended(server); ++i) usleep(10000);
  return lost = true;
}

VKAPI_ATTR VkResult VKAPI_CALL hookedQueuePresent(VkQueue queue, const VkPresentInfoKHR* info) {
  if (losesDisplay("present")) return VK_ERROR_SURFACE_LOST_KHR;
  const VkResult result = counted(realQueuePresent(queue, info), kPresentSuboptimal);
  if (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR) {
    if (std::atomic<uint64_t>* count = counter()) {
      count[kFrames].fetch_add(1, std::memory_order_relaxed);
    }
  }
  return hideSuboptimal(result);
}

VKAPI_ATTR VkResult VKAPI_CALL hookedAcquireNextImage(VkDevice device, VkSwapchainKHR swapchain,
                                                      uint64_t timeout, VkSemaphore semaphore,
                                                      VkFence fence, uint32_t* index) {
  if (losesDisplay("acquire")) return VK_ERROR_SURFACE_LOST_KHR;
  if (losesDisplay("acquire-out-of-date")) return VK_ERROR_OUT_OF_DATE_KHR;
  return hideSuboptimal(
      counted(realAcquireNextImage(device, swapchain, timeout, semaphore, fence, index),
              kAcquireSuboptimal));
}

VKAPI_ATTR VkResult VKAPI_CALL losingSurfaceFormats(VkPhysicalDevice gpu, VkSurfaceKHR surface,
                                                    uint32_t* count, VkSurfaceFormatKHR* formats) {
  if (losesDisplay("formats")) {
    *count = 0;
    return VK_ERROR_SURFACE_LOST_KHR;
  }
  return realSurfaceFormats(gpu, surface, count, formats);
}

VKAPI_ATTR VkResult VKAPI_CALL losingSurfaceSupport(VkPhysicalDevice gpu, uint32_t family,
                                                    VkSurfaceKHR surface, VkBool32* supported) {
  if (losesDisplay("support")) {
    *supported = VK_FALSE;
    return VK_ERROR_SURFACE_LOST_KHR;
  }
  return realSurfaceSupport(gpu, family, surface, supported);
}

VKAPI_ATTR VkResult VKAPI_CALL losingSurfaceCapabilities(VkPhysicalDevice gpu, VkSurfaceKHR surface,
                                                         VkSurfaceCapabilitiesKHR* capabilities) {
  if (losesDisplay("capabilities")) return VK_ERROR_SURFACE_LOST_KHR;
  return realSurfaceCapabilities(gpu, surface, capabilities);
}

VKAPI_ATTR VkResult VKAPI_CALL loggingCreateSwapchain(VkDevice device,
                                                      const VkSwapchainCreateInfoKHR* info,
                                                      const VkAllocationCallbacks* allocator,
                                                      VkSwapchainKHR* swapchain) {
  const VkResult result = realCreateSwapchain(device, info, allocator, swapchain);
  char line[64];
  const int n = std::snprintf(line, sizeof line, "%ux%u %d\n", info->imageExtent.width,
                              info->imageExtent.height, int(result));
  const int fd =
      open(std::getenv("VARN_SWAPCHAIN_LOG"), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)!write(fd, line, size_t(n));
    close(fd);
  }
  return result;
}

PFN_vkDestroyInstance realDestroyInstance = nullptr;

VKAPI_ATTR void VKAPI_CALL loggingDestroyInstance(VkInstance instance,
                                                  const VkAllocationCallbacks* allocator) {
  realDestroyInstance(instance, allocator);
  const char* line =
      gettid() == getpid() ? "vkDestroyInstance main\n" : "vkDestroyInstance other\n";
  const int fd =
      open(std::getenv("VARN_TEARDOWN_LOG"), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)!write(fd, line, std::strlen(line));
    close(fd);
  }
}

VKAPI_ATTR VkResult VKAPI_CALL unwaitingQueueSubmit(VkQueue queue, uint32_t count,
                                                    const VkSubmitInfo* submits, VkFence fence) {
  std::vector<VkSubmitInfo> copies(submits, submits + count);
  for (VkSubmitInfo& submit : copies) {
    submit.waitSemaphoreCount = 0;
    submit.pWaitSemaphores = nullptr;
    submit.pWaitDstStageMask = nullptr;
  }
  return realQueueSubmit(queue, count, copies.data(), fence);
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
  realCmdBeginRenderPass(cmd, info, contents);
}

VKAPI_ATTR void VKAPI_CALL repeatingCmdEndRenderPass(VkCommandBuffer cmd) {
  realCmdEndRenderPass(cmd);
  realCmdBeginRenderPass(cmd, &lastPass, VK_SUBPASS_CONTENTS_INLINE);
  realCmdEndRenderPass(cmd);
}

PFN_vkVoidFunction hooked(const char* name, PFN_vkVoidFunction real);

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL hookedGetDeviceProcAddr(VkDevice device,
                                                                 const char* name) {
  return hooked(name, realGetDeviceProcAddr(device, name));
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL hookedGetInstanceProcAddr(VkInstance instance,
                                                                   const char* name) {
  return hooked(name, realGetInstanceProcAddr(instance, name));
}

// Stores real in slot and hands out the hook instead.
template <typename Fn>
PFN_vkVoidFunction replace(Fn& slot, PFN_vkVoidFunction real, Fn hook) {
  slot = reinterpret_cast<Fn>(real);
  return reinterpret_cast<PFN_vkVoidFunction>(hook);
}

// The command to hand out for name, whose real entry is real.
PFN_vkVoidFunction hooked(const char* name, PFN_vkVoidFunction real) {
  if (!real || !name) return real;
  const auto is = [name](const char* command) { return std::strcmp(name, command) == 0; };
  if (is("vkGetInstanceProcAddr")) {
    return reinterpret_cast<PFN_vkVoidFunction>(&hookedGetInstanceProcAddr);
  }
  if (is("vkGetDeviceProcAddr")) {
    return replace(realGetDeviceProcAddr, real, &hookedGetDeviceProcAddr);
  }
  if (is("vkQueuePresentKHR")) {
    counter();  // mapped now, not during the first frame
    return replace(realQueuePresent, real, &hookedQueuePresent);
  }
  if (is("vkAcquireNextImageKHR")) {
    return replace(realAcquireNextImage, real, &hookedAcquireNextImage);
  }
  if (is("vkCreateSwapchainKHR") && std::getenv("VARN_SWAPCHAIN_LOG")) {
    return replace(realCreateSwapchain, real, &loggingCreateSwapchain);
  }
  if (is("vkDestroyInstance") && std::getenv("VARN_TEARDOWN_LOG")) {
    return replace(realDestroyInstance, real, &loggingDestroyInstance);
  }
  if (is("vkGetPhysicalDeviceSurfaceFormatsKHR") && std::getenv("VARN_LOSE_DISPLAY_IN")) {
    return replace(realSurfaceFormats, real, &losingSurfaceFormats);
  }
  if (is("vkGetPhysicalDeviceSurfaceSupportKHR") && std::getenv("VARN_LOSE_DISPLAY_IN")) {
    return replace(realSurfaceSupport, real, &losingSurfaceSupport);
  }
  if (is("vkGetPhysicalDeviceSurfaceCapabilitiesKHR") && std::getenv("VARN_LOSE_DISPLAY_IN")) {
    return replace(realSurfaceCapabilities, real, &losingSurfaceCapabilities);
  }
  if (is("vkQueueSubmit") && on("VARN_DROP_ACQUIRE_WAIT")) {
    return replace(realQueueSubmit, real, &unwaitingQueueSubmit);
  }
  if (is("vkDestroyFence") && on("VARN_KEEP_FENCE")) {
    return reinterpret_cast<PFN_vkVoidFunction>(&keepingDestroyFence);
  }
  if (is("vkCmdBeginRenderPass") && on("VARN_REPEAT_PASS")) {
    return replace(realCmdBeginRenderPass, real, &rememberingCmdBeginRenderPass);
  }
  if (is("vkCmdEndRenderPass") && on("VARN_REPEAT_PASS")) {
    return replace(realCmdEndRenderPass, real, &repeatingCmdEndRenderPass);
  }
  return real;
}

// The window events SDL hands the player, by name where the tests look for one.
using PollEventFn = bool (*)(void*);
PollEventFn realPollEvent = nullptr;

const struct {
  uint32_t type;
  const char* name;
} windowEventNames[] = {
    {sdl::sdlEventWindowShown, "shown"},
    {sdl::sdlEventWindowHidden, "hidden"},
    {sdl::sdlEventWindowExposed, "exposed"},
    {sdl::sdlEventWindowMoved, "moved"},
    {sdl::sdlEventWindowResized, "resized"},
    {sdl::sdlEventWindowMinimized, "minimized"},
    {sdl::sdlEventWindowRestored, "restored"},
    {sdl::sdlEventWindowSafeAreaChanged, "safe-area-changed"},
    {sdl::sdlEventWindowOccluded, "occluded"},
};

const char* windowEventName(uint32_t type) {
  for (const auto& known : windowEventNames) {
    if (known.type == type) return known.name;
  }
  return nullptr;
}

void logEvent(const uint8_t* event) {
  uint32_t type = 0;
  std::memcpy(&type, event, sizeof type);
  if (type < sdl::sdlEventWindowFirst || type > sdl::sdlEventWindowLast) return;
  char line[64];
  int n = 0;
  if (type == sdl::sdlEventWindowPixelSizeChanged) {
    int32_t width = 0, height = 0;
    std::memcpy(&width, event + sdl::sdlWindowEventData1, sizeof width);
    std::memcpy(&height, event + sdl::sdlWindowEventData2, sizeof height);
    n = std::snprintf(line, sizeof line, "pixel-size %dx%d\n", width, height);
  } else if (const char* known = windowEventName(type)) {
    n = std::snprintf(line, sizeof line, "%s\n", known);
  } else {
    n = std::snprintf(line, sizeof line, "window-event 0x%x\n", type);
  }
  const int fd =
      open(std::getenv("VARN_EVENT_LOG"), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)!write(fd, line, size_t(n));
    close(fd);
  }
}

bool loggingPollEvent(void* event) {
  const bool got = realPollEvent(event);
  if (got && event) logEvent(static_cast<const uint8_t*>(event));
  return got;
}

// The SDL call the player is inside, for VARN_CRASH_LOG.
std::atomic<const char*> insideCall{nullptr};

using InitFn = bool (*)(uint32_t);
InitFn realInit = nullptr;

bool markedInit(uint32_t flags) {
  insideCall = "SDL_Init";
  const bool done = realInit(flags);
  insideCall = nullptr;
  return done;
}

// Opens the FIFO at path and reads it to its end.
void passGate(const char* path) {
  const int gate = open(path, O_RDONLY | O_CLOEXEC);
  char byte;
  while (gate >= 0 && read(gate, &byte, 1) > 0) {
  }
  if (gate >= 0) close(gate);
}

// VARN_X_OPENED_GATE.
using XOpenDisplayFn = void* (*)(const char*);
XOpenDisplayFn realXOpenDisplay = nullptr;

void* gatedXOpenDisplay(const char* name) {
  void* display = realXOpenDisplay(name);
  if (display) passGate(std::getenv("VARN_X_OPENED_GATE"));
  return display;
}

// VARN_FORKED_MASK: what a forked child inherits of the quit signals. The
// child makes only async-signal-safe calls.
void reportForkedMask(const char* path) {
  const pid_t child = fork();
  if (child == 0) {
    sigset_t held;
    sigprocmask(SIG_BLOCK, nullptr, &held);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (sigismember(&held, SIGTERM)) (void)!write(fd, "SIGTERM ", 8);
    if (sigismember(&held, SIGINT)) (void)!write(fd, "SIGINT ", 7);
    _exit(fd >= 0 ? 0 : 1);
  }
  if (child > 0) waitpid(child, nullptr, 0);
}

// VARN_CREATE_WINDOW_GATE, and the mark.
using CreateWindowFn = uintptr_t (*)(const char*, int32_t, int32_t, uint64_t);
CreateWindowFn realCreateWindow = nullptr;

uintptr_t hookedCreateWindow(const char* title, int32_t width, int32_t height, uint64_t flags) {
  if (const char* path = std::getenv("VARN_CREATE_WINDOW_GATE")) passGate(path);
  insideCall = "SDL_CreateWindow";
  const uintptr_t window = realCreateWindow(title, width, height, flags);
  insideCall = nullptr;
  if (const char* path = std::getenv("VARN_FORKED_MASK")) reportForkedMask(path);
  return window;
}

// VARN_CRASH_LOG: the crashed thread's frames, then the signal's own course.
int crashLog = -1;

void onCrash(int sig) {
  void* frames[64];
  const int depth = backtrace(frames, 64);
  char line[4200];
  const char* inside = insideCall.load();
  int n = std::snprintf(line, sizeof line, "signal %d%s%s\n", sig, inside ? " inside " : "",
                        inside ? inside : "");
  (void)!write(crashLog, line, size_t(n));
  for (int i = 0; i < depth; ++i) {
    Dl_info info{};
    if (!dladdr(frames[i], &info) || !info.dli_fname) continue;
    // A return address points past its call: one byte back is inside it.
    const uintptr_t offset = uintptr_t(frames[i]) - uintptr_t(info.dli_fbase) - (i > 0 ? 1 : 0);
    n = std::snprintf(line, sizeof line, "%s 0x%lx\n", info.dli_fname, (unsigned long)offset);
    (void)!write(crashLog, line, size_t(n));
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void watchCrashes() {
  const char* path = std::getenv("VARN_CRASH_LOG");
  if (!path) return;
  crashLog = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (crashLog < 0) return;
  // The unwinder is loaded now, not in the handler.
  void* frame[1];
  backtrace(frame, 1);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction action = {};
    action.sa_handler = onCrash;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(sig, &action, nullptr);
  }
}

// True for a handle that dlopen gave for the Vulkan loader library.
bool isVulkanLoader(void* handle) {
  if (handle == RTLD_DEFAULT || handle == RTLD_NEXT) return false;
  link_map* map = nullptr;
  return dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name &&
         std::strstr(map->l_name, "libvulkan.so");
}

__attribute__((constructor)) void programStarts() {
  watchCrashes();
  if (const char* fd = std::getenv("VARN_STARTED_FD")) close(std::atoi(fd));
}

}  // namespace

// open and open64, which are one function on this platform.
extern "C" int open(const char* path, int flags, ...) {
  using OpenFn = int (*)(const char*, int, ...);
  static const OpenFn real = reinterpret_cast<OpenFn>(realDlsym()(RTLD_NEXT, "open"));
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (std::strcmp(path, "/proc/self/exe") == 0 && on("VARN_UNREADABLE_EXECUTABLE")) {
    errno = EACCES;
    return -1;
  }
  return real(path, flags, mode);
}
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));

// VARN_X_OPENED_GATE where SDL is linked with libX11 (Debian's own SDL) and
// calls XOpenDisplay by name: this preloaded definition comes first. An SDL
// that loads libX11 itself looks it up instead (see dlsym).
extern "C" void* XOpenDisplay(const char* name) {
  static const XOpenDisplayFn next =
      reinterpret_cast<XOpenDisplayFn>(realDlsym()(RTLD_NEXT, "XOpenDisplay"));
  if (!next) return nullptr;
  void* display = next(name);
  if (display && std::getenv("VARN_X_OPENED_GATE")) passGate(std::getenv("VARN_X_OPENED_GATE"));
  return display;
}

extern "C" void* dlsym(void* handle, const char* name) {
  void* symbol = realDlsym()(handle, name);
  if (!symbol) return symbol;
  if (std::strcmp(name, "vkGetInstanceProcAddr") == 0 && isVulkanLoader(handle)) {
    realGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(symbol);
    return reinterpret_cast<void*>(&hookedGetInstanceProcAddr);
  }
  if (std::strcmp(name, "SDL_PollEvent") == 0 && std::getenv("VARN_EVENT_LOG")) {
    realPollEvent = reinterpret_cast<PollEventFn>(symbol);
    return reinterpret_cast<void*>(&loggingPollEvent);
  }
  const bool crashes = std::getenv("VARN_CRASH_LOG");
  if (std::strcmp(name, "SDL_CreateWindow") == 0 &&
      (crashes || std::getenv("VARN_CREATE_WINDOW_GATE") || std::getenv("VARN_FORKED_MASK"))) {
    realCreateWindow = reinterpret_cast<CreateWindowFn>(symbol);
    return reinterpret_cast<void*>(&hookedCreateWindow);
  }
  if (std::strcmp(name, "XOpenDisplay") == 0 && std::getenv("VARN_X_OPENED_GATE")) {
    realXOpenDisplay = reinterpret_cast<XOpenDisplayFn>(symbol);
    return reinterpret_cast<void*>(&gatedXOpenDisplay);
  }
  if (std::strcmp(name, "SDL_Init") == 0 && crashes) {
    realInit = reinterpret_cast<InitFn>(symbol);
    return reinterpret_cast<void*>(&markedInit);
  }
  return symbol;
}
