// openbox on the test's X server: a window manager that reparents, decorates,
// iconifies (unmapping the client) and keeps several desktops, driven as a
// pager or a user's keys drive it, through its EWMH messages (wmctrl) and
// the ICCCM iconify request (xdotool windowminimize sends WM_CHANGE_STATE).
// Its configuration is the system's default; its home is a private one.
// Stopped when dropped.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/process.h"
#include "tests/support/session.h"
#include "tests/support/xserver.h"

namespace support {

class Openbox {
 public:
  static constexpr char kName[] = "openbox";
  Openbox() = default;
  ~Openbox() { Stop(); }
  Openbox(const Openbox&) = delete;
  Openbox& operator=(const Openbox&) = delete;

  // Returns "" once openbox manages the display's screen and handles
  // requests; else why not, with its log.
  std::string Start(const XServer& x);
  void Stop();
  std::string Log() const { return ReadFile(dir_.File("openbox.log")); }

  testing::AssertionResult Act(Window window, WindowAction action);
  // _NET_MOVERESIZE_WINDOW: the client's own size, the frame around it.
  testing::AssertionResult Resize(Window window, unsigned width, unsigned height);

 private:
  testing::AssertionResult Tool(std::vector<std::string> argv);

  TempDir dir_;
  Process openbox_;
  std::string display_;
};

}  // namespace support
