// KWin, headless on Wayland (its virtual backend), for one test: one
// 1920x1080 output, its own session bus and a private home. The test drives
// the player's window through KWin scripts loaded over D-Bus, with the
// window calls its own scripts use; what a script finds comes back through
// its print() lines in KWin's log. The virtual backend has no screenshot
// interface (none without a GPU), so a test of KWin watches frames, sizes and
// the window events SDL reports. Stopped, with every helper it spawned, when
// dropped.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "tests/support/process.h"
#include "tests/support/session.h"
#include "tests/support/xserver.h"

namespace support {

class KWin {
 public:
  static constexpr char kName[] = "KWin";
  KWin() = default;
  ~KWin() { Stop(); }
  KWin(const KWin&) = delete;
  KWin& operator=(const KWin&) = delete;

  // Returns "" once KWin runs and takes scripts; else why it cannot run
  // here, with the end of its log.
  std::string Start();
  void Stop();
  std::string Log() const { return ReadFile(dir_.File("kwin.log")); }
  // "5.27.5".
  const std::string& version() const { return version_; }
  const std::string& socket() const { return socket_; }
  // How KWin was started, for the record: the installed binary or a copy.
  const std::string& note() const { return note_; }

  // Runs a script; result receives the text it passes to done().
  testing::AssertionResult Script(const std::string& body, std::string* result = nullptr);
  static constexpr bool kScreenshots = false;
  testing::AssertionResult Screenshot(Image&) {
    return testing::AssertionFailure() << "KWin's virtual backend takes no screenshots";
  }

  testing::AssertionResult Act(pid_t pid, WindowAction action);
  testing::AssertionResult Resize(pid_t pid, unsigned width, unsigned height);
  // The size of the window's content (without the decoration).
  std::optional<Size> ContentSize(pid_t pid);

 private:
  testing::AssertionResult OnWindow(pid_t pid, const std::string& body,
                                    std::string* result = nullptr);

  TempDir dir_;  // home, bus, log, scripts
  TempDir run_;  // KWin's XDG_RUNTIME_DIR
  Bus session_;
  Process kwin_;
  std::string version_, socket_, note_;
  int major_ = 0, scripts_ = 0;
};

}  // namespace support
