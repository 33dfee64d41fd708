/*
 * Finds and runs the programs a test session needs, and cleans up after them. RunTool resolves a
 * name with FindProgram, runs it to its end and turns the outcome into a test result, while Bus
 * keeps a dbus-daemon running between Start and Stop. EndProcessesWith works from /proc instead,
 * so it also reaches processes this code did not start. XdgWmBaseVersion asks a Wayland compositor
 * what it offers.
 */
#include "tests/support/session.h"

#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace support {

using std::chrono::seconds;

std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/bin:/bin";
  // For "/a::/b" the entries start at 0, 3 and 4; the empty one at 3 is skipped below, not taken
  // as the current directory.
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

std::string Tail(const std::string& text, size_t lines) {
  size_t at = text.size();
  // Scans back until lines + 1 line feeds are passed. Tail("a\nb\nc\n", 1) stops at the feed after
  // b and returns "\nc\n".
  for (size_t n = 0; at > 0 && n <= lines;) {
    if (text[--at] == '\n') ++n;
  }
  return text.substr(at);
}

testing::AssertionResult RunTool(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env, const TempDir& dir,
                                 std::string* output, seconds limit) {
  std::vector<std::string> args = argv;
  // Process does not search PATH, so it needs the resolved path. argv must hold at least the name.
  args[0] = FindProgram(argv[0]);
  if (args[0].empty()) return testing::AssertionFailure() << argv[0] << " is not installed";
  // The file names are fixed, so a later run in the same dir overwrites these, and two runs must
  // not overlap there.
  const std::string out = dir.File("tool.out"), err = dir.File("tool.err");
  Process tool;
  if (testing::AssertionResult started = tool.Start(args, env, out, err); !started) return started;
  // On a timeout the return drops tool, whose destructor kills and reaps the program.
  if (!tool.WaitExit(limit)) {
    return testing::AssertionFailure() << argv[0] << " still runs after " << limit.count() << " s";
  }
  if (output) *output = ReadFile(out);
  if (tool.Outcome() != "exit status 0") {
    return testing::AssertionFailure()
           << argv[0] << " failed (" << tool.Outcome() << "): " << ReadFile(out) << ReadFile(err);
  }
  return testing::AssertionSuccess();
}

std::string Bus::Start(const TempDir& dir, const std::string& name) {
  const std::string program = FindProgram("dbus-daemon");
  if (program.empty()) return "dbus-daemon is not installed (package dbus-daemon)";
  const std::string socket = dir.File(name), log = dir.File(name + ".log");
  // --nofork keeps the daemon as the direct child, so daemon_ can signal and reap it.
  if (testing::AssertionResult started = daemon_.Start(
          {program, "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket},
          {"PATH=/usr/bin:/bin"}, log, log);
      !started) {
    return started.message();
  }
  // A daemon that dies early ends the wait at once, and Running has then reaped it, so Outcome
  // below can tell how it ended.
  WaitFor(seconds(10), [&] { return std::filesystem::exists(socket) || !daemon_.Running(); });
  if (!std::filesystem::exists(socket)) {
    return "dbus-daemon for the " + name + " (" + daemon_.Outcome() +
           ") made no socket: " + Tail(ReadFile(log));
  }
  address_ = "unix:path=" + socket;
  return "";
}

void Bus::Stop() {
  daemon_.Signal(SIGTERM);
  if (!daemon_.WaitExit(seconds(5))) daemon_.Kill();
}

void EndProcessesWith(const std::string& variable) {
  const std::string own = std::to_string(getpid());
  std::error_code ignored;
  // The first round asks with SIGTERM; after 200 ms a fresh scan sends SIGKILL to those still
  // there.
  for (int round = 0; round < 2; ++round) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
      const std::string pid = entry.path().filename();
      if (pid.find_first_not_of("0123456789") != std::string::npos || pid == own) continue;
      const std::string environ = ReadFile(entry.path() / "environ");
      for (size_t at = 0; at < environ.size();) {
        const size_t end = environ.find('\0', at);
        // The whole entry must match, so variable is given as NAME=value: "A=1" does not match
        // "A=10". An unreadable environ comes back empty and matches nothing.
        if (environ.compare(at, end - at, variable) == 0) {
          kill(std::stoi(pid), round == 0 ? SIGTERM : SIGKILL);
          break;
        }
        if (end == std::string::npos) break;
        at = end + 1;
      }
    }
    if (round == 0) usleep(200 * 1000);
  }
}

namespace {

void onGlobal(void* data, wl_registry*, uint32_t, const char* interface, uint32_t version) {
  if (std::strcmp(interface, "xdg_wm_base") == 0) *static_cast<uint32_t*>(data) = version;
}
// libwayland aborts on an event whose listener entry is null, so this must exist even though it
// does nothing.
void onGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};

}  // namespace

std::optional<uint32_t> XdgWmBaseVersion(const std::string& socket) {
  wl_display* display = wl_display_connect(socket.c_str());
  if (!display) return std::nullopt;
  uint32_t version = 0;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &version);
  // The compositor answers requests in order, so the globals have reached onGlobal, and through it
  // version, when the roundtrip returns.
  const bool answered = wl_display_roundtrip(display) >= 0;
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (!answered) return std::nullopt;
  // 0 means the compositor answered without offering xdg_wm_base; nullopt means it could not be
  // asked.
  return version;
}

const char* WindowActionName(WindowAction action) {
  switch (action) {
    case WindowAction::kMinimise:
      return "minimise";
    case WindowAction::kRestore:
      return "restore";
    case WindowAction::kToOtherWorkspace:
      return "move to another workspace";
    case WindowAction::kBack:
      return "bring back to the current workspace";
    case WindowAction::kClose:
      return "close";
  }
  return "?";
}

}  // namespace support
