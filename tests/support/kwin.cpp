/*
 * Starts a headless KWin for a test and turns window requests into small JavaScript files that
 * KWin runs. Start must succeed first: it sets major_, which picks between the KWin 5 and KWin 6
 * spellings, and brings up the session bus that the gdbus calls reach. Act, Resize and ContentSize
 * each build a script body for OnWindow, which finds the window by process id and hands the whole
 * to Script. Script loads and runs it over D-Bus, then reads the answer from KWin's log, so that
 * log is the return channel as well as a diagnostic.
 */
#include "tests/support/kwin.h"

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <regex>

namespace support {

using std::chrono::seconds;

namespace {

constexpr seconds kStartLimit{60};
constexpr char kSocketName[] = "wayland-varn";

}  // namespace

std::string KWin::Start() {
  if (dir_.path().empty() || run_.path().empty()) return "cannot make a temporary directory";
  std::string program = FindProgram("kwin_wayland");
  if (program.empty()) {
    return "kwin_wayland is not installed (packages kwin-wayland kwin-style-breeze; "
           "VARN_DESKTOPS=1 scripts/setup.sh)";
  }
  // Script sends its D-Bus calls through gdbus, so without it the readiness check below could not
  // succeed.
  if (FindProgram("gdbus").empty()) return "gdbus is not installed";
  const std::vector<std::string> tool_env = {"PATH=/usr/bin:/bin",
                                             "XDG_RUNTIME_DIR=" + run_.path()};
  // The version run also tests whether the binary can be executed at all, before a bus or
  // compositor is started. Its output stays in said for the parse further down, whichever binary
  // gave it.
  std::string said;
  if (!RunTool({program, "--version"}, tool_env, dir_, &said)) {
    // Debian 12's binary carries the file capability cap_sys_resource=ep:
    // where the bounding set lacks it (a container), the kernel refuses to
    // exec it, even for root. A copy without it, under the same name, is the
    // same KWin at normal priority.
    const std::string copy = dir_.File("bin/kwin_wayland");
    std::error_code failed;
    std::filesystem::create_directories(dir_.File("bin"), failed);
    std::filesystem::copy_file(program, copy, failed);
    testing::AssertionResult copied = RunTool({copy, "--version"}, tool_env, dir_, &said);
    if (failed || !copied) {
      return "kwin_wayland does not run here, nor a copy of it without its file capability: " +
             std::string(copied.message());
    }
    note_ = program + " cannot be run here (exec refused: its file capability); a copy without it";
    program = copy;
  }
  // For output containing "5.27.5", match[0] is that whole text and match[1] is "5", so major_
  // becomes 5. The match points into said, which must stay unchanged until both are copied out.
  std::smatch match;
  if (!std::regex_search(said, match, std::regex(R"((\d+)\.\d+\.\d+)"))) {
    return "no version in \"" + said + "\"";
  }
  version_ = match[0];
  major_ = std::stoi(match[1]);

  // The bus comes before KWin, whose environment needs the bus's address.
  if (std::string why = session_.Start(dir_, "session-bus"); !why.empty()) return why;
  const std::string home = dir_.File("home"), log = dir_.File("kwin.log");
  std::error_code ignored;
  std::filesystem::create_directories(home, ignored);
  const std::vector<std::string> argv = {program,    "--virtual", "--width",
                                         "1920",     "--height",  "1080",
                                         "--socket", kSocketName, "--no-lockscreen"};
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                        "HOME=" + home,
                                        "XDG_RUNTIME_DIR=" + run_.path(),
                                        "XDG_CONFIG_HOME=" + home + "/.config",
                                        "XDG_DATA_HOME=" + home + "/.local/share",
                                        "DBUS_SESSION_BUS_ADDRESS=" + session_.address()};
  if (testing::AssertionResult started = kwin_.Start(argv, env, log, log); !started) {
    return started.message();
  }
  socket_ = run_.File(kSocketName);
  std::string answer;
  // Polls until KWin has ended or a first script has answered. The socket test comes first, so no
  // script is tried before KWin has made its socket. The wait's own result is not used: the two
  // checks after it tell an early exit from a KWin that runs but does not answer.
  WaitFor(
      kStartLimit,
      [&] {
        return !kwin_.Running() ||
               (std::filesystem::exists(socket_) && Script("done('ready');", &answer));
      },
      milliseconds(250));
  if (!kwin_.Running()) {
    return "kwin_wayland ended at start (" + kwin_.Outcome() + "); its log ends:\n" + Tail(Log());
  }
  if (answer != "ready") {
    return "kwin_wayland runs no script after " + std::to_string(kStartLimit.count()) +
           " s; its log ends:\n" + Tail(Log());
  }
  return "";
}

// Also runs from the destructor, after a failed Start or none. KWin gets ten seconds to end by
// itself before it is killed. Helpers are then found by the private runtime directory in their
// environment, hence the guard against an empty path, and the bus goes last.
void KWin::Stop() {
  kwin_.Signal(SIGTERM);
  if (!kwin_.WaitExit(seconds(10))) kwin_.Kill();
  if (!run_.path().empty()) EndProcessesWith("XDG_RUNTIME_DIR=" + run_.path());
  session_.Stop();
}

// The counter gives each run its own name, because the log keeps the answers of earlier scripts.
// The first run waits for "varn1 done: ", which the eleventh's "varn11 done: " does not contain.
// The answer must fit on one line, since the rest of the marker's line is what is returned.
testing::AssertionResult KWin::Script(const std::string& body, std::string* result) {
  const std::string name = "varn" + std::to_string(++scripts_);
  const std::string path = dir_.File(name + ".js"), marker = name + " done: ";
  if (!WriteFile(path, "function done(text) { print('" + marker + "' + text); }\n" + body + "\n")) {
    return testing::AssertionFailure() << "cannot write " << path;
  }
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                        "DBUS_SESSION_BUS_ADDRESS=" + session_.address()};
  const auto call = [&](const std::string& object, const std::string& method,
                        std::vector<std::string> args, std::string* said) {
    std::vector<std::string> argv = {"gdbus",         "call", "--session", "--dest", "org.kde.KWin",
                                     "--object-path", object, "--method",  method};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv, env, dir_, said, seconds(10));
  };
  std::string loaded;
  if (testing::AssertionResult ok =
          call("/Scripting", "org.kde.kwin.Scripting.loadScript", {path, name}, &loaded);
      !ok) {
    return ok;
  }
  int id = -1;
  // gdbus prints the reply as a tuple: "(3,)" gives id 3, and the script's object is then
  // /Scripting/Script3 on KWin 6 or /3 on KWin 5. A negative id counts as a failed load.
  if (std::sscanf(loaded.c_str(), "(%d,)", &id) != 1 || id < 0) {
    return testing::AssertionFailure() << "KWin did not load the script: " << loaded;
  }
  // KWin 6 moved the scripts' objects under /Scripting.
  const std::string object = (major_ >= 6 ? "/Scripting/Script" : "/") + std::to_string(id);
  // A failure here is held back until the script has been unloaded.
  testing::AssertionResult ran = call(object, "org.kde.kwin.Script.run", {}, nullptr);
  std::string text;
  bool found = false;
  if (ran) {
    found = WaitFor(seconds(10), [&] {
      for (const std::string& line : Lines(Log())) {
        if (const size_t at = line.find(marker); at != std::string::npos) {
          text = line.substr(at + marker.size());
          return true;
        }
      }
      return false;
    });
  }
  call("/Scripting", "org.kde.kwin.Scripting.unloadScript", {name}, nullptr);
  if (!ran) return ran;
  if (!found) {
    return testing::AssertionFailure()
           << "the script " << name << " never finished; KWin's log ends:\n"
           << Tail(Log());
  }
  if (result) *result = text;
  return testing::AssertionSuccess();
}

// The body sees the window as w and must reach done() on each of its paths, or Script waits its
// ten seconds and fails. The text 'no window' is reserved for the missing case. The script tests
// for windowList itself, since KWin 5 has clientList instead. On failure result is left as it was.
testing::AssertionResult KWin::OnWindow(pid_t pid, const std::string& body, std::string* result) {
  std::string said;
  if (testing::AssertionResult ran =
          Script("const w = (workspace.windowList ? workspace.windowList() : "
                 "workspace.clientList()).find(c => c.pid == " +
                     std::to_string(pid) + ");\nif (!w) done('no window'); else {\n" + body + "\n}",
                 &said);
      !ran) {
    return ran;
  }
  if (said == "no window") {
    return testing::AssertionFailure() << "KWin has no window of process " << pid;
  }
  if (result) *result = said;
  return testing::AssertionSuccess();
}

// Success means that the script ran to its done() call, not that the player has already reacted to
// the change.
testing::AssertionResult KWin::Act(pid_t pid, WindowAction action) {
  // KWin 6 keeps a window's desktops as a list of desktop objects, KWin 5
  // as one number.
  const bool six = major_ >= 6;
  const std::string activate = six ? "workspace.activeWindow = w;" : "workspace.activeClient = w;";
  switch (action) {
    case WindowAction::kMinimise:
      return OnWindow(pid, "w.minimized = true; done('');");
    case WindowAction::kRestore:
      return OnWindow(pid, "w.minimized = false;" + activate + "done('');");
    case WindowAction::kToOtherWorkspace:
      // A second desktop is made only if there is just one. KWin 5 numbers desktops from 1, so a
      // window goes to 2 when the current desktop is 1, and otherwise to 1.
      return OnWindow(pid, six ? "if (workspace.desktops.length < 2) workspace.createDesktop(1, "
                                 "'two');"
                                 "w.desktops = [workspace.desktops.find(d => d != "
                                 "workspace.currentDesktop)]; done('');"
                               : "if (workspace.desktops < 2) workspace.desktops = 2;"
                                 "w.desktop = workspace.currentDesktop == 1 ? 2 : 1; done('');");
    case WindowAction::kBack:
      // The view never left the current desktop, so moving the window there brings it back. The
      // parentheses matter: without them the activation and done() would be joined to the KWin 5
      // text alone.
      return OnWindow(pid, (six ? "w.desktops = [workspace.currentDesktop];"
                                : "w.desktop = workspace.currentDesktop;") +
                               activate + "done('');");
    case WindowAction::kClose:
      // What the close button of its title bar does.
      return OnWindow(pid, "w.closeWindow(); done('');");
  }
  return testing::AssertionFailure() << "no such action";
}

// Sizes the frame, decoration included, and centres it on the 1920x1080 output: 1280 by 720 lands
// at x 320, y 180. The casts to int let a frame wider than the output get a negative x, as 2000
// gives -40, where unsigned arithmetic would wrap.
testing::AssertionResult KWin::Resize(pid_t pid, unsigned width, unsigned height) {
  return OnWindow(pid, "w.frameGeometry = {x: " + std::to_string((1920 - int(width)) / 2) +
                           ", y: " + std::to_string((1080 - int(height)) / 2) +
                           ", width: " + std::to_string(width) +
                           ", height: " + std::to_string(height) + "}; done('');");
}

// Gives nullopt when the script fails, the window is missing or the answer does not parse. The
// script rounds because a fractional "960.5x540" would stop the %ux%u parse at the point.
std::optional<Size> KWin::ContentSize(pid_t pid) {
  std::string said;
  if (!OnWindow(pid,
                "const b = w.bufferGeometry; done(Math.round(b.width) + 'x' + "
                "Math.round(b.height));",
                &said)) {
    return std::nullopt;
  }
  unsigned width = 0, height = 0;
  if (std::sscanf(said.c_str(), "%ux%u", &width, &height) != 2) return std::nullopt;
  return Size{width, height};
}

}  // namespace support
