// Xlib requests the desktop harness does not make, kept out of the test's
// own file for the same reason as there: Xlib's macros clash with GoogleTest.
#pragma once

#include "tests/desktop/harness.h"

namespace reliability {

// Moves the window so its top-left corner is at (x, y) on the screen; with no
// window manager the server does it at once.
void MoveWindow(desktop::Display* display, desktop::Window window, int x, int y);

struct Size {
  unsigned width = 0, height = 0;
};
Size ScreenSize(desktop::Display* display);

}  // namespace reliability
