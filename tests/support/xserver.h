// A private X server (Xvfb) and the Xlib queries the desktop tests make of
// it: windows by title, their geometry, and what the screen shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"

// Xlib's own header stays out: its macros (None, Status, Bool) clash with
// GoogleTest's names.
struct _XDisplay;

namespace support {

using Display = _XDisplay;
using Window = unsigned long;  // Xlib's XID

struct Rgb {
  int r, g, b;
};

// What the screen shows over a rectangle, three bytes per pixel.
struct Image {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> rgb;
  Rgb At(unsigned x, unsigned y) const;
};

struct Rect {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
};

struct Size {
  unsigned width = 0, height = 0;
};

// Xvfb on a display it picks itself, and one Xlib connection to it. Stopped
// when dropped, also after a failed assertion.
class XServer {
 public:
  XServer() = default;
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // logPath receives the server's own output.
  testing::AssertionResult Start(const std::string& logPath);
  Display* display() const { return display_; }
  const std::string& name() const { return name_; }
  pid_t pid() const { return server_.pid(); }

  // A viewable window with this title (_NET_WM_NAME or WM_NAME), or 0.
  Window FindWindow(const std::string& title) const;
  // Every window with this title, viewable or not ("0x400002 1280x720
  // unmapped, ..."), or "none": what a search that found none saw.
  std::string DescribeWindows(const std::string& title) const;
  // The window's rectangle in root coordinates, if it still exists.
  std::optional<Rect> Geometry(Window window) const;
  // True when the window's rectangle lies on the screen.
  bool OnScreen(const Rect& rect) const;
  // True when the window and every window it is nested in are mapped.
  bool Viewable(Window window) const;
  // True when the window is viewable and no part of it is cut off: it lies
  // inside every window it is nested in (a window manager's frame, which
  // clips it while the frame is animated) and on the screen.
  bool WhollyShown(Window window) const;
  Size ScreenSize() const;
  // What the screen shows over rect (the root window's contents, so what
  // the user sees, not what the window was last asked to draw).
  std::optional<Image> Grab(const Rect& rect) const;
  // With no window manager the server resizes and moves at once.
  void Resize(Window window, unsigned width, unsigned height) const;
  // Puts the window's top-left corner at (x, y) on the screen.
  void Move(Window window, int x, int y) const;
  // Takes the window off the screen and puts it back, as a window manager
  // does when it hides or iconifies a window.
  void Unmap(Window window) const;
  void Map(Window window) const;
  // True when the window lists WM_DELETE_WINDOW in WM_PROTOCOLS, so a
  // window manager would send it.
  bool AcceptsDeleteWindow(Window window) const;
  // The close request a window manager sends when the user closes the window.
  void SendDeleteWindow(Window window) const;
  // What another client may do to a window it does not own (xdotool
  // windowclose): destroy it.
  void DestroyWindow(Window window) const;
  // A window of this connection's own that is never mapped, for asking a
  // window manager about.
  Window CreateProbe() const;
  // True once the window manager has answered _NET_REQUEST_FRAME_EXTENTS
  // for window by setting _NET_FRAME_EXTENTS on it; until then each call
  // asks again.
  bool FrameExtentsAnswered(Window window) const;

  // Ends the server under its clients with sig (SIGKILL: as a crash), after
  // closing this connection, and waits for it to end.
  testing::AssertionResult Stop(int sig);

 private:
  Process server_;
  Display* display_ = nullptr;
  std::string name_;
};

// Succeeds when every pixel is within tolerance of want on every channel;
// else tells how many are not, where they lie and what the first one is.
testing::AssertionResult AllPixelsNear(const Image& image, Rgb want, int tolerance);

bool WritePpm(const Image& image, const std::string& path);

}  // namespace support
