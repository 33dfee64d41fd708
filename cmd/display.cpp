#include "cmd/display.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

// ---------------------------------------------------------------------------
// The watcher.

// Where the main thread is, as the watcher may act on it.
enum Phase : int {
  // Inside SDL_CreateWindow: nothing is released or printed yet.
  creatingWindow,
  // SDL_CreateWindow has returned: the watcher's work is over.
  windowMade,
  // The watcher has taken the end of the process.
  ending,
};
std::atomic<int> phase{creatingWindow};

// Written by the quit signals' handler and by LeaveWindowCreation.
int wakeRead = -1, wakeWrite = -1;
std::atomic<bool> quitSignalled{false};

struct sigaction sdlTerm, sdlInt;
bool termChained = false, intChained = false;

void onQuitSignal(int sig) {
  const int saved = errno;
  quitSignalled.store(true);
  const char byte = 'q';
  (void)!write(wakeWrite, &byte, 1);
  struct sigaction& sdl = sig == SIGTERM ? sdlTerm : sdlInt;
  // SDL's handler puts itself back in place (signal(2)); this one goes back
  // after it.
  sdl.sa_handler(sig);
  struct sigaction ours = sdl;
  ours.sa_handler = onQuitSignal;
  sigaction(sig, &ours, nullptr);
  errno = saved;
}

// Puts onQuitSignal in front of SDL's handler of sig, where SDL has one
// (none where the signal was ignored at start).
bool chainQuitSignal(int sig, struct sigaction& sdl) {
  sigaction(sig, nullptr, &sdl);
  if (sdl.sa_handler == SIG_DFL || sdl.sa_handler == SIG_IGN || (sdl.sa_flags & SA_SIGINFO)) {
    return false;
  }
  struct sigaction ours = sdl;
  ours.sa_handler = onQuitSignal;
  return sigaction(sig, &ours, nullptr) == 0;
}

void* watcher(void*) {
  for (;;) {
    pollfd fds[2] = {
        {.fd = wakeRead, .events = POLLIN, .revents = 0},
        // No events asked: poll reports the hang-up of a closed connection
        // whatever is asked, and nothing else wakes it.
        {.fd = watch.wlFd, .events = 0, .revents = 0},
    };
    poll(fds, 2, -1);
    char bytes[64];
    while (read(wakeRead, bytes, sizeof bytes) > 0) {
    }
    if (phase.load() != creatingWindow) {
      close(wakeRead);
      return nullptr;
    }
    // An exit the main thread has begun goes on; this one then waits.
    if (watch.wlFd >= 0 && waylandGone(watch.wlFd)) waylandLost();
    // A quit comes from SDL as an event, which nobody reads until
    // SDL_CreateWindow returns: the normal end, with nothing to release yet.
    int expected = creatingWindow;
    if (quitSignalled.load() && phase.compare_exchange_strong(expected, ending)) {
      _exit(base::End());
    }
  }
}

}  // namespace

void HandleXErrors() {
  // Where an X server is named, libX11 is loaded now: SDL_Init loads the
  // same library and connects inside.
  const char* name = getenv("DISPLAY");
  if (name && *name) dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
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

void EnterWindowCreation() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  wakeRead = fds[0], wakeWrite = fds[1];
  termChained = chainQuitSignal(SIGTERM, sdlTerm);
  intChained = chainQuitSignal(SIGINT, sdlInt);
  // Started while the quit signals are held, which it keeps: their handlers
  // run on the main thread only. A quit that came before wakes it at once.
  pthread_t thread;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_create(&thread, &attributes, watcher, nullptr);
  pthread_attr_destroy(&attributes);
}

void LeaveWindowCreation() {
  int expected = creatingWindow;
  if (!phase.compare_exchange_strong(expected, windowMade)) {
    // The watcher is ending the process.
    for (;;) pause();
  }
  // SDL's own handlers from here on, as if none had been in front of them.
  if (termChained) sigaction(SIGTERM, &sdlTerm, nullptr);
  if (intChained) sigaction(SIGINT, &sdlInt, nullptr);
  const char byte = 'l';
  if (wakeWrite >= 0) (void)!write(wakeWrite, &byte, 1);
  if (wakeWrite >= 0) close(wakeWrite);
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
  // error), as SDL's event pump and the driver do before any of these
  // checks.
  if (watch.wlDisplay && watch.wlDisplayGetError && watch.wlDisplayGetError(watch.wlDisplay)) {
    waylandLost();
  }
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
