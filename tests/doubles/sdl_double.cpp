// A stand-in for libSDL3.so.0 with the nine functions the player binds. No
// window system is touched: the window is a token, the surface comes from the
// Vulkan library the player has opened (its vkCreateHeadlessSurfaceEXT, looked
// up the way SDL looks up its own surface command), and the events, window
// sizes and failures come from the scenario.
//
// Scenario keys (see script.h for the format):
//   sdl.init=fail          SDL_Init returns false
//   sdl.window=fail        SDL_CreateWindow returns null
//   sdl.surface=fail       SDL_Vulkan_CreateSurface returns false
//   sdl.error=TEXT         what SDL_GetError returns; without the key, null
//   sdl.extensions=LIST    the instance extensions, comma separated, "(null)"
//                          for a null entry; empty for none; "none" for no
//                          array at all. Default: what SDL asks for under X11.
//   sdl.sizes=LIST         successive window sizes in pixels ("800x600"), or
//                          "fail" for a failing query; the last one repeats.
//                          Default: 1280x720.
//   sdl.events.N=LIST      the events queued for pass N, counted from 1; a
//                          pass ends when the queue is empty. Each is a type
//                          (hexadecimal), or TYPE=WxH for a window event that
//                          carries a size ("0x207=800x600").
//   sdl.signal.N=TERM|INT  the process sends itself SIGTERM or SIGINT as pass
//                          N begins, as a user's kill or Ctrl+C would.
//   sdl.wait=quit          every SDL_WaitEventTimeout sends the process
//                          SIGTERM, the instant before it waits, and then
//                          waits for an event pushed meanwhile however long
//                          that takes: only a quit that wakes the wait ends
//                          the run.
//   sdl.wait=block         every SDL_WaitEventTimeout waits for an event
//                          pushed, however long that takes.
//   sdl.wait=stuck         SIGTERM as for quit, but nothing wakes the wait,
//                          as on a display that stopped answering.
// Without sdl.wait, SDL_WaitEventTimeout returns at once, as if an event had
// come. An event pushed (SDL_PushEvent, from any thread) is what the next
// SDL_PollEvent takes first.
// The end of a pass's events is logged with the time of the monotonic clock
// in microseconds ("SDL_PollEvent end at=N"), so a test sees how far apart the
// passes are.
// Building with VARN_DOUBLE_OMIT_<symbol> leaves that function out.

#include <dlfcn.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "script.h"

// This file defines SDL's functions with signatures of its own; the program's
// build checks the values against SDL's headers.
#define VARN_SDL_ABI_UNCHECKED
#include "cmd/sdl_abi.h"

namespace {

using varn_double::Get;
using varn_double::Hex;
using varn_double::Log;

// Past this many passes without a scripted quit the double quits by itself, so
// that a player that never stops still ends the test.
constexpr int maxPasses = 200;

char window;  // the window handle is this object's address

uintptr_t windowHandle() { return reinterpret_cast<uintptr_t>(&window); }

int64_t microsecondsNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The extension names, kept alive for the whole run as SDL keeps its own.
struct Extensions {
  std::vector<std::string> names;
  std::vector<const char*> pointers;
};

const Extensions& extensions() {
  static const Extensions list = [] {
    Extensions made;
    made.names =
        varn_double::Split(Get("sdl.extensions", "VK_KHR_surface,VK_KHR_xlib_surface"), ',');
    for (const std::string& name : made.names) {
      made.pointers.push_back(name == "(null)" ? nullptr : name.c_str());
    }
    return made;
  }();
  return list;
}

// The one event pushed and not yet taken, 0 for none.
std::mutex pushLock;
std::condition_variable pushed;
uint32_t pushedType = 0;

int signalNumber(const std::string& name) {
  if (name == "TERM") return SIGTERM;
  if (name == "INT") return SIGINT;
  return 0;
}

}  // namespace

#define VARN_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef VARN_DOUBLE_OMIT_SDL_Init
VARN_EXPORT bool SDL_Init(uint32_t flags) {
  Log("SDL_Init flags=" + Hex(flags));
  return Get("sdl.init", "") != "fail";
}
#endif

// SDL_Quit clears the error text, as SDL's own does.
static bool quitDone = false;

#ifndef VARN_DOUBLE_OMIT_SDL_Quit
VARN_EXPORT void SDL_Quit() {
  Log("SDL_Quit");
  quitDone = true;
}
#endif

#ifndef VARN_DOUBLE_OMIT_SDL_GetError
VARN_EXPORT const char* SDL_GetError() {
  Log("SDL_GetError");
  static const std::optional<std::string> error = Get("sdl.error");
  if (quitDone && error) return "";
  return error ? error->c_str() : nullptr;
}
#endif

#ifndef VARN_DOUBLE_OMIT_SDL_CreateWindow
VARN_EXPORT uintptr_t SDL_CreateWindow(const char* title, int32_t width, int32_t height,
                                       uint64_t flags) {
  Log(std::string("SDL_CreateWindow title=") + (title ? title : "(null)") +
      " w=" + std::to_string(width) + " h=" + std::to_string(height) + " flags=" + Hex(flags));
  return Get("sdl.window", "") == "fail" ? 0 : windowHandle();
}
#endif

#ifndef VARN_DOUBLE_OMIT_SDL_DestroyWindow
VARN_EXPORT void SDL_DestroyWindow(uintptr_t window) { Log("SDL_DestroyWindow " + Hex(window)); }
#endif

#ifndef VARN_DOUBLE_OMIT_SDL_Vulkan_GetInstanceExtensions
VARN_EXPORT const char* const* SDL_Vulkan_GetInstanceExtensions(uint32_t* count) {
  Log("SDL_Vulkan_GetInstanceExtensions");
  if (Get("sdl.extensions", "") == "none") return nullptr;
  const Extensions& list = extensions();
  *count = uint32_t(list.pointers.size());
  // An empty list is still an array, not a failure.
  static const char* const empty[1] = {nullptr};
  return list.pointers.empty() ? empty : list.pointers.data();
}
#endif

#ifndef VARN_DOUBLE_OMIT_SDL_Vulkan_CreateSurface
VARN_EXPORT bool SDL_Vulkan_CreateSurface(uintptr_t window, uintptr_t instance,
                                          const void* allocator, uint64_t* surface) {
  Log("SDL_Vulkan_CreateSurface window=" + std::string(window == windowHandle() ? "ok" : "wrong") +
      " allocator=" + Hex(reinterpret_cast<uintptr_t>(allocator)));
  if (Get("sdl.surface", "") == "fail") return false;
  // The player opened its Vulkan library with RTLD_GLOBAL, as SDL expects.
  auto lookup =
      reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(RTLD_DEFAULT, "vkGetInstanceProcAddr"));
  auto create = lookup ? reinterpret_cast<PFN_vkCreateHeadlessSurfaceEXT>(lookup(
                             reinterpret_cast<VkInstance>(instance), "vkCreateHeadlessSurfaceEXT"))
                       : nullptr;
  if (!create) {
    Log("error: SDL_Vulkan_CreateSurface found no Vulkan surface command");
    return false;
  }
  const VkHeadlessSurfaceCreateInfoEXT info = {
      .sType = VK_STRUCTURE_TYPE_HEADLESS_SURFACE_CREATE_INFO_EXT,
      .pNext = nullptr,
      .flags = 0,
  };
  VkSurfaceKHR made = 0;
  if (create(reinterpret_cast<VkInstance>(instance), &info, nullptr, &made) != VK_SUCCESS) {
    return false;
  }
  *surface = made;
  return true;
}
#endif

#ifndef VARN_DOUBLE_OMIT_SDL_PollEvent
VARN_EXPORT bool SDL_PollEvent(void* event) {
  static int pass = 1;
  static std::vector<std::string> queue;
  static size_t taken = 0;
  static bool filled = false;
  {
    std::lock_guard<std::mutex> hold(pushLock);
    if (pushedType) {
      std::memset(event, 0xA5, sdl::sdlEventSize);
      std::memcpy(event, &pushedType, sizeof pushedType);
      Log("SDL_PollEvent " + Hex(pushedType) + " pushed");
      pushedType = 0;
      return true;
    }
  }
  if (!filled) {
    if (const int sig = signalNumber(Get("sdl.signal." + std::to_string(pass), ""))) {
      Log("signal " + std::to_string(sig));
      kill(getpid(), sig);
    }
    queue = varn_double::Split(Get("sdl.events." + std::to_string(pass), ""), ',');
    if (pass >= maxPasses && queue.empty()) {
      Log("error: no quit after " + std::to_string(maxPasses) + " passes");
      queue.push_back("0x100");
    }
    taken = 0;
    filled = true;
  }
  if (taken == queue.size()) {
    Log("SDL_PollEvent end at=" + std::to_string(microsecondsNow()));
    ++pass;
    filled = false;
    return false;
  }
  const std::string& entry = queue[taken++];
  const size_t equals = entry.find('=');
  const uint32_t type = uint32_t(varn_double::Number(entry.substr(0, equals)));
  // Only the type and a window event's size are the player's business; the
  // rest of the event is noise.
  std::memset(event, 0xA5, sdl::sdlEventSize);
  std::memcpy(event, &type, sizeof type);
  std::string logged = "SDL_PollEvent " + Hex(type);
  if (equals != std::string::npos) {
    int64_t w = 0;
    int64_t h = 0;
    varn_double::ParseSize(entry.substr(equals + 1), w, h);
    const int32_t data1 = int32_t(w);
    const int32_t data2 = int32_t(h);
    std::memcpy(static_cast<char*>(event) + sdl::sdlWindowEventData1, &data1, sizeof data1);
    std::memcpy(static_cast<char*>(event) + sdl::sdlWindowEventData2, &data2, sizeof data2);
    logged.append(1, ' ').append(entry, equals + 1);
  }
  Log(logged);
  return true;
}
#endif

#ifndef VARN_DOUBLE_OMIT_SDL_GetWindowSizeInPixels
VARN_EXPORT bool SDL_GetWindowSizeInPixels(uintptr_t window, int32_t* width, int32_t* height) {
  static const std::vector<std::string> sizes =
      varn_double::Split(Get("sdl.sizes", "1280x720"), ',');
  static size_t next = 0;
  const std::string& size =
      sizes.empty() ? std::string("1280x720") : sizes[std::min(next++, sizes.size() - 1)];
  int64_t w = 0;
  int64_t h = 0;
  if (window != windowHandle() || !varn_double::ParseSize(size, w, h)) {
    Log("SDL_GetWindowSizeInPixels -> fail");
    return false;
  }
  *width = int32_t(w);
  *height = int32_t(h);
  Log("SDL_GetWindowSizeInPixels " + size);
  return true;
}
#endif

#ifndef VARN_DOUBLE_OMIT_SDL_WaitEventTimeout
VARN_EXPORT bool SDL_WaitEventTimeout(void* event, int32_t timeoutMs) {
  Log("SDL_WaitEventTimeout event=" + std::string(event ? "given" : "null") +
      " timeout=" + std::to_string(timeoutMs));
  static const std::string wait = Get("sdl.wait", "");
  if (wait != "quit" && wait != "block" && wait != "stuck") return true;
  if (wait != "block") kill(getpid(), SIGTERM);
  std::unique_lock<std::mutex> hold(pushLock);
  if (wait == "stuck") {
    for (;;) pushed.wait(hold);
  }
  pushed.wait(hold, [] { return pushedType != 0; });
  Log("SDL_WaitEventTimeout woken");
  return true;
}
#endif

#ifndef VARN_DOUBLE_OMIT_SDL_PushEvent
VARN_EXPORT bool SDL_PushEvent(void* event) {
  uint32_t type;
  std::memcpy(&type, event, sizeof type);
  Log("SDL_PushEvent " + Hex(type));
  {
    std::lock_guard<std::mutex> hold(pushLock);
    pushedType = type;
  }
  pushed.notify_all();
  return true;
}
#endif
