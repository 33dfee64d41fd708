// What a desktop session that a test starts is made of, beyond the desktop's
// own program: programs looked up on the test's PATH, tools run to talk to
// the desktop, private D-Bus daemons (a session bus, and where no login
// manager runs, a bus that stands in for the system bus), the Wayland
// globals a compositor offers, and an end for every helper the session
// spawned.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace support {

// The program's path on the test's PATH (or /usr/bin:/bin), or ""; a path
// is taken as it is.
std::string FindProgram(const std::string& name);

// The last lines of a log, for a message.
std::string Tail(const std::string& text, size_t lines = 20);

// Runs a tool with exactly env and waits for it; output, if given, receives
// its standard output. Fails with what it printed unless it exits with 0.
testing::AssertionResult RunTool(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env, const TempDir& dir,
                                 std::string* output = nullptr,
                                 std::chrono::seconds limit = std::chrono::seconds(30));

// A private dbus-daemon on a socket in a folder of the test's, with the
// session bus's configuration (every client is the test's own user). Stopped
// when dropped.
class Bus {
 public:
  Bus() = default;
  ~Bus() { Stop(); }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Returns "" once clients can connect, else why not.
  std::string Start(const TempDir& dir, const std::string& name);
  void Stop();
  const std::string& address() const { return address_; }

 private:
  Process daemon_;
  std::string address_;
};

// Ends every process of this user whose environment holds variable
// ("NAME=VALUE"), other than the test itself: the helpers a desktop spawned
// or had its bus start, which outlive it otherwise.
void EndProcessesWith(const std::string& variable);

// The version of xdg_wm_base the Wayland compositor on socket offers, 0 when
// it offers none, nothing when no client can connect. From version 6 on the
// compositor can tell a window that it is not seen (xdg_toplevel's
// "suspended" state).
std::optional<uint32_t> XdgWmBaseVersion(const std::string& socket);

// What the tests do to a window through its desktop, as its user would.
enum class WindowAction {
  kMinimise,
  kRestore,  // from minimised
  kToOtherWorkspace,
  kBack,   // to the current workspace, shown
  kClose,  // the desktop's close (Alt+F4, the close button)
};
const char* WindowActionName(WindowAction action);

}  // namespace support
