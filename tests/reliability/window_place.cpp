/*
 * Moves a window and measures the default screen with plain Xlib calls.
 */
#include "tests/reliability/window_place.h"

#include <X11/Xlib.h>

namespace reliability {

void MoveWindow(desktop::Display* display, desktop::Window window, int x, int y) {
  XMoveWindow(display, window, x, y);
  // Without this the request could still sit in Xlib's output buffer.
  XSync(display, False);
}

Size ScreenSize(desktop::Display* display) {
  const int screen = DefaultScreen(display);
  return {unsigned(DisplayWidth(display, screen)), unsigned(DisplayHeight(display, screen))};
}

}  // namespace reliability
