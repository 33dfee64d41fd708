#include "cmd/display.h"

#include <dlfcn.h>
#include <errno.h>
#include <poll.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/exit.h"

using namespace varn;

namespace display {
namespace {

// Xlib's record of a failed request (XErrorEvent), as libX11 lays it out.
struct XErrorRecord {
  int type;
  void* display;
  unsigned long resourceid;
  unsigned long serial;
  unsigned char errorCode;
  unsigned char requestCode;
  unsigned char minorCode;
};
// The codes of a request that named a window (or any drawable: the only one
// is the window) that no longer exists.
constexpr unsigned char xBadWindow = 3;
constexpr unsigned char xBadDrawable = 9;

using XIOErrorHandler = int (*)(void* display);
using XErrorHandler = int (*)(void* display, XErrorRecord* error);
using XGetErrorTextFn = int (*)(void* display, int code, char* text, int length);
using XSyncFn = int (*)(void* display, int discard);
using XGetWindowAttributesFn = int (*)(void* display, unsigned long window, void* attributes);
using WlDisplayGetErrorFn = int (*)(void* display);
using WlDisplayGetFdFn = int (*)(void* display);

using GetCurrentVideoDriverFn = const char* (*)();
using GetGlobalPropertiesFn = uint32_t (*)();
using GetWindowPropertiesFn = uint32_t (*)(uintptr_t window);
using GetPointerPropertyFn = void* (*)(uint32_t properties, const char* name, void* fallback);
using GetNumberPropertyFn = int64_t (*)(uint32_t properties, const char* name, int64_t fallback);

struct Watch {
  // X11, once the window exists.
  void* xDisplay = nullptr;
  unsigned long xWindow = 0;
  XGetErrorTextFn xGetErrorText = nullptr;
  XSyncFn xSync = nullptr;
  XGetWindowAttributesFn xGetWindowAttributes = nullptr;
  // Wayland, from SDL_Init on: SDL's connection and its descriptor.
  void* wlDisplay = nullptr;
  int wlFd = -1;
  WlDisplayGetErrorFn wlDisplayGetError = nullptr;
};

Watch watch;

// A library's function, only where the process has that library already;
// without a library, one of those opened with RTLD_GLOBAL, as SDL3 is.
template <class Fn>
Fn libraryFunction(const char* library, const char* symbol) {
  if (!library) return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, symbol));
  void* lib = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
  return lib ? reinterpret_cast<Fn>(dlsym(lib, symbol)) : nullptr;
}

[[noreturn]] void waylandLost() { base::Fatal("Wayland: lost the connection to the display"); }

// The compositor has closed its end: the socket hangs up, also while what it
// sent last is still unread. Safe from any thread and in any state of
// libwayland (wl_display_get_error takes the display's lock, which SDL's
// loop holds over and over); nothing is taken off the socket.
bool waylandGone(int fd) {
  pollfd socket = {.fd = fd, .events = 0, .revents = 0};
  return poll(&socket, 1, 0) == 1 && (socket.revents & (POLLHUP | POLLERR));
}

int onXIOError(void*) { base::Fatal("X11: lost the connection to the display"); }

// Any error that reaches here would have ended the process through Xlib's
// default handler: SDL expects none outside its own handlers.
int onXError(void* display, XErrorRecord* error) {
  char text[160] = "";
  if (watch.xGetErrorText) watch.xGetErrorText(display, error->errorCode, text, int(sizeof text));
  if (error->errorCode == xBadWindow || error->errorCode == xBadDrawable) {
    base::Fatal(std::string("X11: lost the window: ") + text);
  }
  base::Fatal(base::Format("X11: request %u failed: %s", unsigned(error->requestCode), text));
}

}  // namespace

void HandleXErrors() {
  // Where an X server is named, libX11 is loaded now: SDL_Init loads the
  // same library and connects inside. Local, as SDL opens it: in the global
  // scope the X libraries would stand in front of every symbol lookup the
  // driver and LLVM make as they load.
  const char* name = getenv("DISPLAY");
  if (name && *name) dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  const auto setIOErrorHandler =
      libraryFunction<XIOErrorHandler (*)(XIOErrorHandler)>("libX11.so.6", "XSetIOErrorHandler");
  const auto setErrorHandler =
      libraryFunction<XErrorHandler (*)(XErrorHandler)>("libX11.so.6", "XSetErrorHandler");
  if (!setIOErrorHandler || !setErrorHandler) return;
  watch.xGetErrorText = libraryFunction<XGetErrorTextFn>("libX11.so.6", "XGetErrorText");
  watch.xSync = libraryFunction<XSyncFn>("libX11.so.6", "XSync");
  watch.xGetWindowAttributes =
      libraryFunction<XGetWindowAttributesFn>("libX11.so.6", "XGetWindowAttributes");
  setIOErrorHandler(onXIOError);
  setErrorHandler(onXError);
}

void WatchDisplay() {
  const auto driverName =
      libraryFunction<GetCurrentVideoDriverFn>(nullptr, "SDL_GetCurrentVideoDriver");
  const std::string_view driver = driverName && driverName() ? driverName() : "";

  if (driver == "wayland") {
    const auto globalProperties =
        libraryFunction<GetGlobalPropertiesFn>(nullptr, "SDL_GetGlobalProperties");
    const auto pointerProperty =
        libraryFunction<GetPointerPropertyFn>(nullptr, "SDL_GetPointerProperty");
    const auto getFd =
        libraryFunction<WlDisplayGetFdFn>("libwayland-client.so.0", "wl_display_get_fd");
    if (globalProperties && pointerProperty && getFd) {
      watch.wlDisplay =
          pointerProperty(globalProperties(), "SDL.video.wayland.wl_display", nullptr);
      if (watch.wlDisplay) watch.wlFd = getFd(watch.wlDisplay);
      watch.wlDisplayGetError =
          libraryFunction<WlDisplayGetErrorFn>("libwayland-client.so.0", "wl_display_get_error");
    }
  }
}

int WaylandSocket() { return watch.wlFd; }

void CheckWaylandSocket() {
  if (watch.wlFd >= 0 && waylandGone(watch.wlFd)) waylandLost();
}

void WatchWindow(uintptr_t window) {
  if (!watch.xSync) return;
  const auto windowProperties =
      libraryFunction<GetWindowPropertiesFn>(nullptr, "SDL_GetWindowProperties");
  const auto pointerProperty =
      libraryFunction<GetPointerPropertyFn>(nullptr, "SDL_GetPointerProperty");
  const auto numberProperty =
      libraryFunction<GetNumberPropertyFn>(nullptr, "SDL_GetNumberProperty");
  if (!windowProperties || !pointerProperty || !numberProperty) return;
  const uint32_t properties = windowProperties(window);
  watch.xDisplay = pointerProperty(properties, "SDL.window.x11.display", nullptr);
  watch.xWindow =
      static_cast<unsigned long>(numberProperty(properties, "SDL.window.x11.window", 0));
}

void CheckDisplay() {
  // Set once libwayland has read the end of the connection (or a protocol
  // error), as SDL's event pump and the driver mostly do before any of
  // these checks; the socket's hang-up says so before anyone has read it
  // (a rebuild right after a failed acquisition).
  if (watch.wlDisplay && watch.wlDisplayGetError && watch.wlDisplayGetError(watch.wlDisplay)) {
    waylandLost();
  }
  CheckWaylandSocket();
  if (!watch.xDisplay) return;
  // A question about the window ends in onXError when another client has
  // destroyed it, before the server's reply to anything else could say so;
  // a round trip on a broken connection ends in onXIOError. The question is
  // such a round trip itself.
  if (watch.xGetWindowAttributes && watch.xWindow) {
    // Larger than Xlib's XWindowAttributes, whose contents are not needed.
    alignas(16) unsigned char attributes[512];
    watch.xGetWindowAttributes(watch.xDisplay, watch.xWindow, attributes);
    return;
  }
  watch.xSync(watch.xDisplay, 0);
}

}  // namespace display
