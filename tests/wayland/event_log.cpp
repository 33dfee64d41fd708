// Preloaded into the player by the Wayland tests: appends one line to the
// file named by VARN_EVENT_LOG for every window event SDL hands the player
// ("hidden", "pixel-size 960x810", ...), so a test can tell what SDL reported
// of the window's state on this compositor.
//
// The player finds SDL_PollEvent with dlsym, so the hook sits on dlsym and
// hands out a logging SDL_PollEvent in its place. Every lookup goes on to the
// next dlsym, so the Vulkan hooks preloaded behind this one still see theirs.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kShown = 0x202, kHidden = 0x203, kExposed = 0x204, kMoved = 0x205,
                   kResized = 0x206, kPixelSize = 0x207, kMinimized = 0x209, kMaximized = 0x20A,
                   kRestored = 0x20B, kMouseEnter = 0x20C, kMouseLeave = 0x20D,
                   kFocusGained = 0x20E, kFocusLost = 0x20F, kSafeArea = 0x215, kOccluded = 0x216;
constexpr uint32_t kFirstWindowEvent = 0x202, kLastWindowEvent = 0x21A;
// Where SDL_WindowEvent keeps its two numbers.
constexpr size_t kData1 = 20, kData2 = 24;

}  // namespace

#if __has_include(<SDL3/SDL_events.h>)
#include <SDL3/SDL_events.h>
static_assert(kShown == SDL_EVENT_WINDOW_SHOWN && kHidden == SDL_EVENT_WINDOW_HIDDEN);
static_assert(kExposed == SDL_EVENT_WINDOW_EXPOSED && kRestored == SDL_EVENT_WINDOW_RESTORED);
static_assert(kMoved == SDL_EVENT_WINDOW_MOVED && kResized == SDL_EVENT_WINDOW_RESIZED);
static_assert(kPixelSize == SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED);
static_assert(kSafeArea == SDL_EVENT_WINDOW_SAFE_AREA_CHANGED);
static_assert(kMinimized == SDL_EVENT_WINDOW_MINIMIZED && kOccluded == SDL_EVENT_WINDOW_OCCLUDED);
static_assert(kMaximized == SDL_EVENT_WINDOW_MAXIMIZED &&
              kMouseEnter == SDL_EVENT_WINDOW_MOUSE_ENTER &&
              kMouseLeave == SDL_EVENT_WINDOW_MOUSE_LEAVE);
static_assert(kFocusGained == SDL_EVENT_WINDOW_FOCUS_GAINED &&
              kFocusLost == SDL_EVENT_WINDOW_FOCUS_LOST);
static_assert(kFirstWindowEvent == SDL_EVENT_WINDOW_FIRST &&
              kLastWindowEvent == SDL_EVENT_WINDOW_LAST);
static_assert(kData1 == offsetof(SDL_WindowEvent, data1) &&
              kData2 == offsetof(SDL_WindowEvent, data2));
#endif

namespace {

using DlsymFn = void* (*)(void*, const char*);
using PollEventFn = bool (*)(void*);

// The dlsym that comes next in the search order: the Vulkan hooks' when they
// are preloaded after this library, else the C library's own.
DlsymFn nextDlsym() {
  static DlsymFn fn = [] {
    void* own = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
    if (!own) own = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5");
    return reinterpret_cast<DlsymFn>(reinterpret_cast<DlsymFn>(own)(RTLD_NEXT, "dlsym"));
  }();
  return fn;
}

PollEventFn realPollEvent = nullptr;

const char* name(uint32_t type) {
  switch (type) {
    case kShown:
      return "shown";
    case kHidden:
      return "hidden";
    case kExposed:
      return "exposed";
    case kMoved:
      return "moved";
    case kResized:
      return "resized";
    case kMinimized:
      return "minimized";
    case kMaximized:
      return "maximized";
    case kRestored:
      return "restored";
    case kMouseEnter:
      return "mouse-enter";
    case kMouseLeave:
      return "mouse-leave";
    case kFocusGained:
      return "focus-gained";
    case kFocusLost:
      return "focus-lost";
    case kSafeArea:
      return "safe-area-changed";
    case kOccluded:
      return "occluded";
    default:
      return nullptr;
  }
}

void logEvent(const uint8_t* event) {
  const char* path = std::getenv("VARN_EVENT_LOG");
  uint32_t type = 0;
  std::memcpy(&type, event, sizeof type);
  if (!path || type < kFirstWindowEvent || type > kLastWindowEvent) return;
  char line[64];
  int n = 0;
  if (type == kPixelSize) {
    int32_t width = 0, height = 0;
    std::memcpy(&width, event + kData1, sizeof width);
    std::memcpy(&height, event + kData2, sizeof height);
    n = std::snprintf(line, sizeof line, "pixel-size %dx%d\n", width, height);
  } else if (const char* known = name(type)) {
    n = std::snprintf(line, sizeof line, "%s\n", known);
  } else {
    n = std::snprintf(line, sizeof line, "window-event 0x%x\n", type);
  }
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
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

}  // namespace

extern "C" void* dlsym(void* handle, const char* name) {
  void* symbol = nextDlsym()(handle, name);
  if (symbol && std::strcmp(name, "SDL_PollEvent") == 0) {
    realPollEvent = reinterpret_cast<PollEventFn>(symbol);
    return reinterpret_cast<void*>(&loggingPollEvent);
  }
  return symbol;
}
