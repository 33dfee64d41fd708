// GNOME Shell, headless on Wayland, for one test: one 1920x1080 virtual
// monitor, its own session bus and a private bus as its system bus (no login
// manager runs here), a private home whose settings (GLib's keyfile backend)
// enable one small extension that turns on the shell's unsafe mode, so that
// the test may use its Eval and Screenshot D-Bus methods. Eval drives the
// player's window through mutter's own calls, and keys go through the
// shell's virtual keyboard, as a user's would. Stopped, with every helper it
// spawned, when dropped.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "tests/support/process.h"
#include "tests/support/session.h"
#include "tests/support/xserver.h"

namespace support {

class GnomeShell {
 public:
  static constexpr char kName[] = "GNOME Shell";
  GnomeShell() = default;
  ~GnomeShell() { Stop(); }
  GnomeShell(const GnomeShell&) = delete;
  GnomeShell& operator=(const GnomeShell&) = delete;

  // Returns "" once the shell runs, has left its overview and takes Eval
  // calls; else why it cannot run here, with the end of its log.
  std::string Start();
  void Stop();
  std::string Log() const { return ReadFile(dir_.File("shell.log")); }
  // "43.9".
  const std::string& version() const { return version_; }
  const std::string& socket() const { return socket_; }

  // Evaluates JavaScript in the shell; result receives its value as text.
  testing::AssertionResult Eval(const std::string& script, std::string* result = nullptr);
  testing::AssertionResult Screenshot(Image& image);
  static constexpr bool kScreenshots = true;

  testing::AssertionResult Act(pid_t pid, WindowAction action);
  // Asks the shell to give the window of pid a frame of width by height.
  testing::AssertionResult Resize(pid_t pid, unsigned width, unsigned height);
  // The size of the window's content (its main surface, without libdecor's
  // title bar) as the shell has it now.
  std::optional<Size> ContentSize(pid_t pid);

 private:
  testing::AssertionResult OnWindow(pid_t pid, const std::string& script,
                                    std::string* result = nullptr);

  TempDir dir_;  // home, buses, log, screenshots
  TempDir run_;  // the shell's XDG_RUNTIME_DIR
  Bus system_, session_;
  Process shell_;
  std::string version_, socket_;
};

}  // namespace support
