/*
 * Runs a headless GNOME Shell on private D-Bus buses with a throwaway home, and drives it from
 * outside through D-Bus calls. Start writes an extension that switches the shell to unsafe mode,
 * starts the buses and then the shell, and polls until Eval answers; the other calls rely on that
 * state. Window operations pass through OnWindow, which wraps a piece of JavaScript around the
 * window of one process and hands it to Eval. Screenshot makes its own D-Bus call and converts the
 * picture to a PPM. Start reports failure as text, with an empty string for success.
 */
#include "tests/support/gnome.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include "tests/support/wayland.h"

namespace support {

using std::chrono::seconds;

namespace {

// Bounds only the wait for the first Eval answer; the later start-up steps have their own limits
// of 30 and 10 seconds.
constexpr seconds kStartLimit{60};
constexpr char kSocketName[] = "wayland-varn";
// The shell finds an extension by its uuid, so the folder name, the uuid in metadata.json and the
// enabled-extensions entry must all be this same string.
constexpr char kExtension[] = "varn-unsafe-mode@varn-player";

// Extensions are scripts before GNOME 45 and modules from 45 on.
std::string extensionScript(int major) {
  // For major 44 the shell calls init() and enables the object it returns; for 45 it instantiates
  // the default export. In both forms disable() does nothing, so the flag stays set.
  if (major < 45) {
    return "function init() {\n"
           "  return { enable() { global.context.unsafe_mode = true; }, disable() {} };\n"
           "}\n";
  }
  return "export default class {\n"
         "  enable() { global.context.unsafe_mode = true; }\n"
         "  disable() {}\n"
         "}\n";
}

// The window of pid, in the shell's JavaScript.
std::string windowOf(pid_t pid) {
  // An expression without a semicolon, because OnWindow embeds it in a declaration. It yields
  // undefined when no window matches, and the first match when the process has several.
  return "global.get_window_actors().map(a => a.meta_window).find(w => w.get_pid() == " +
         std::to_string(pid) + ")";
}

}  // namespace

std::string GnomeShell::Start() {
  if (dir_.path().empty() || run_.path().empty()) return "cannot make a temporary directory";
  const std::string program = FindProgram("gnome-shell");
  if (program.empty()) {
    return "gnome-shell is not installed (package gnome-shell; VARN_DESKTOPS=1 scripts/setup.sh)";
  }
  // gdbus carries the Eval and Screenshot calls and convert turns the PNG into a PPM, so a missing
  // one is named here and not halfway through a test.
  for (const char* tool : {"gdbus", "convert"}) {
    if (FindProgram(tool).empty()) return std::string(tool) + " is not installed";
  }
  std::string said;
  if (testing::AssertionResult ran =
          RunTool({program, "--version"}, {"PATH=/usr/bin:/bin"}, dir_, &said);
      !ran) {
    return ran.message();
  }
  // The match refers into said, which must stay unchanged while it is used. "GNOME Shell 46.2"
  // gives version 46.2 and major 46; the \w+ also accepts a pre-release such as 45.rc.
  std::smatch match;
  if (!std::regex_search(said, match, std::regex(R"((\d+)\.(\w+))"))) {
    return "no version in \"" + said + "\"";
  }
  version_ = match[0];
  const int major = std::stoi(match[1]);

  const std::string home = dir_.File("home"), data = home + "/.local/share",
                    config = home + "/.config";
  const std::string extension = data + "/gnome-shell/extensions/" + kExtension;
  std::error_code failed;
  std::filesystem::create_directories(extension, failed);
  std::filesystem::create_directories(config + "/glib-2.0/settings", failed);
  // These files must exist before the shell starts. The metadata lists the major version just
  // read, since the shell turns down an extension that does not name its version.
  if (failed || !WriteFile(extension + "/extension.js", extensionScript(major)) ||
      !WriteFile(extension + "/metadata.json",
                 std::string("{\"uuid\": \"") + kExtension +
                     "\", \"name\": \"unsafe mode for tests\", \"description\": \"lets the tests "
                     "call Eval and Screenshot\", "
                     "\"shell-version\": [\"" +
                     std::to_string(major) + "\"]}\n") ||
      !WriteFile(config + "/glib-2.0/settings/keyfile",
                 std::string("[org/gnome/shell]\nenabled-extensions=['") + kExtension +
                     "']\ndisable-user-extensions=false\n"
                     // No banners: they stay up while no input comes and shade
                     // the window below them.
                     "[org/gnome/desktop/notifications]\nshow-banners=false\n")) {
    return "cannot write the shell's home in " + home;
  }
  // Both buses come before the shell because their addresses go into its environment.
  if (std::string why = system_.Start(dir_, "system-bus"); !why.empty()) return why;
  if (std::string why = session_.Start(dir_, "session-bus"); !why.empty()) return why;

  const std::string log = dir_.File("shell.log");
  const std::vector<std::string> argv = {
      program,     "--headless",        "--wayland", "--no-x11", "--virtual-monitor",
      "1920x1080", "--wayland-display", kSocketName};
  // HOME and the XDG folders keep the user's own settings and extensions out, and the keyfile
  // backend makes the shell read the settings written above. Stop later recognises leftover
  // processes by this XDG_RUNTIME_DIR.
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                        "HOME=" + home,
                                        "XDG_RUNTIME_DIR=" + run_.path(),
                                        "XDG_CONFIG_HOME=" + config,
                                        "XDG_DATA_HOME=" + data,
                                        "GSETTINGS_BACKEND=keyfile",
                                        "DBUS_SESSION_BUS_ADDRESS=" + session_.address(),
                                        "DBUS_SYSTEM_BUS_ADDRESS=" + system_.address()};
  if (testing::AssertionResult started = shell_.Start(argv, env, log, log); !started) {
    return started.message();
  }
  socket_ = run_.File(kSocketName);

  // Ready once Eval answers, which it does only in unsafe mode, so only once
  // the extension is enabled.
  std::string unsafe;
  // This message stands if the socket never appears; otherwise each Eval attempt replaces it, so
  // the timeout text below tells the last answer.
  testing::AssertionResult asked = testing::AssertionFailure() << "no socket " << socket_;
  WaitFor(
      kStartLimit,
      [&] {
        // A dead shell also ends the wait, which is why the result of WaitFor is not used and the
        // two checks below tell the cases apart.
        if (!shell_.Running()) return true;
        if (!std::filesystem::exists(socket_)) return false;
        asked = Eval("global.context.unsafe_mode", &unsafe);
        return asked && unsafe == "true";
      },
      milliseconds(250));
  if (!shell_.Running()) {
    return "gnome-shell ended at start (" + shell_.Outcome() + "); its log ends:\n" + Tail(Log());
  }
  if (unsafe != "true") {
    return "gnome-shell takes no Eval call after " + std::to_string(kStartLimit.count()) +
           " s (the unsafe-mode extension is not enabled?): " + asked.message() +
           "; its log ends:\n" + Tail(Log());
  }
  // Headless, it opens the overview at the end of its start-up animation,
  // and there a minimised window still shows as a thumbnail.
  std::string starting, shown;
  if (!WaitFor(seconds(30), [&] {
        return Eval("Main.layoutManager._startingUp", &starting) && starting == "false";
      })) {
    return "gnome-shell does not finish starting up; its log ends:\n" + Tail(Log());
  }
  // Its banners (as root: "Logged in as a privileged user") stay up while
  // no input comes, and cast a shadow over a window below them.
  if (!Eval("Main.messageTray.getSources().forEach(s => s.destroy())")) {
    return "gnome-shell's message tray takes no call; its log ends:\n" + Tail(Log());
  }
  // Hiding is animated, so the overview is still visible when the call returns and has to be
  // polled.
  if (!Eval("Main.overview.hide()") || !WaitFor(seconds(10), [&] {
        return Eval("Main.overview.visible", &shown) && shown == "false";
      })) {
    return "gnome-shell stays in its overview; its log ends:\n" + Tail(Log());
  }
  return "";
}

// The buses stop last, so the shell and the processes it started still have them while they end. A
// shell that outlasts SIGTERM by 10 seconds is killed.
void GnomeShell::Stop() {
  shell_.Signal(SIGTERM);
  if (!shell_.WaitExit(seconds(10))) shell_.Kill();
  // With an empty path the marker would name no folder of this shell, hence the check.
  if (!run_.path().empty()) EndProcessesWith("XDG_RUNTIME_DIR=" + run_.path());
  session_.Stop();
  system_.Stop();
}

// Fails both when gdbus fails and when the shell answers false; result is written only on success,
// so a caller's string keeps its old value otherwise.
testing::AssertionResult GnomeShell::Eval(const std::string& script, std::string* result) {
  std::string said;
  testing::AssertionResult called = RunTool(
      {"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
       "/org/gnome/Shell", "--method", "org.gnome.Shell.Eval", script},
      {"PATH=/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=" + session_.address()}, dir_, &said);
  if (!called) return called;
  // (true, '"text"') or (false, 'error'); a value that is a string comes
  // JSON-quoted.
  static const std::regex answer(R"(^\((true|false), '(.*)'\)\s*$)");
  std::smatch match;
  if (!std::regex_match(said, match, answer)) {
    return testing::AssertionFailure() << "Eval answered " << said;
  }
  std::string value = match[2];
  // The reply (true, '"1280x720"') ends as 1280x720, while (true, 'true') has no inner quotes and
  // stays true. The size check keeps a lone quote from counting as a pair.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  if (match[1] != "true") return testing::AssertionFailure() << "Eval failed: " << value;
  if (result) *result = value;
  return testing::AssertionSuccess();
}

testing::AssertionResult GnomeShell::Screenshot(Image& image) {
  const std::string png = dir_.File("shot.png"), ppm = dir_.File("shot.ppm");
  // Without this, a call that wrote no file would let convert pick up the previous picture.
  std::filesystem::remove(png);
  if (testing::AssertionResult shot =
          RunTool({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                   "/org/gnome/Shell/Screenshot", "--method",
                   "org.gnome.Shell.Screenshot.Screenshot", "false", "false", png},
                  {"PATH=/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=" + session_.address()}, dir_);
      !shot) {
    return shot;
  }
  if (testing::AssertionResult converted =
          RunTool({"convert", png, ppm}, {"PATH=/usr/bin:/bin"}, dir_);
      !converted) {
    return converted;
  }
  std::optional<Image> read = ReadPpm(ppm);
  if (!read) return testing::AssertionFailure() << "cannot read the screenshot " << ppm;
  // Assigned only after every step has worked, so a failure leaves the caller's image as it was.
  image = std::move(*read);
  return testing::AssertionSuccess();
}

// The script becomes the body of a function with the window in scope as w, so it can hand back a
// value with return. Success means the script ran, not that its effect is already on the screen.
testing::AssertionResult GnomeShell::OnWindow(pid_t pid, const std::string& script,
                                              std::string* result) {
  std::string found;
  if (testing::AssertionResult asked =
          Eval("const w = " + windowOf(pid) + "; w ? (() => { " + script + " })() : 'no window'",
               &found);
      !asked) {
    return asked;
  }
  // This text is reserved: a script that returned it would be taken for a missing window.
  if (found == "no window") {
    return testing::AssertionFailure() << "the shell has no window of process " << pid;
  }
  if (result) *result = found;
  return testing::AssertionSuccess();
}

testing::AssertionResult GnomeShell::Act(pid_t pid, WindowAction action) {
  // Key presses through a virtual keyboard of the shell's own seat, the way
  // its remote desktop service types.
  static constexpr char kAltF4[] =
      "const seat = global.backend.get_default_seat ? global.backend.get_default_seat()"
      " : imports.gi.Clutter.get_default_backend().get_default_seat();"
      "const keyboard = seat.create_virtual_device(1 /* keyboard */);"
      "const t = imports.gi.GLib.get_monotonic_time();"
      "keyboard.notify_keyval(t, 0xffe9 /* Alt_L */, 1);"
      "keyboard.notify_keyval(t + 1000, 0xffc1 /* F4 */, 1);"
      "keyboard.notify_keyval(t + 2000, 0xffc1, 0);"
      "keyboard.notify_keyval(t + 3000, 0xffe9, 0);";
  static constexpr char kActivate[] = "w.activate(global.get_current_time());";
  switch (action) {
    case WindowAction::kMinimise:
      return OnWindow(pid, "w.minimize();");
    case WindowAction::kRestore:
      return OnWindow(pid, std::string("w.unminimize();") + kActivate);
    // A second workspace is appended if there is only one. From workspace 0 the window goes to 1,
    // and from any other to 0, so the target is never the active one; the false arguments keep the
    // view where it is.
    case WindowAction::kToOtherWorkspace:
      return OnWindow(pid,
                      "const m = global.workspace_manager;"
                      "if (m.n_workspaces < 2) m.append_new_workspace(false, 0);"
                      "w.change_workspace_by_index(m.get_active_workspace_index() == 0 ? 1 : 0, "
                      "false);");
    // The window is brought to the workspace now active; the view does not move to the window.
    case WindowAction::kBack:
      return OnWindow(pid, std::string("w.change_workspace(global.workspace_manager"
                                       ".get_active_workspace());") +
                               kActivate);
    // Activation comes first because the keys go to whichever window has the focus. The key events
    // are stamped 1000 microseconds apart, with Alt held around F4.
    case WindowAction::kClose:
      return OnWindow(pid, std::string(kActivate) + kAltF4);
  }
  return testing::AssertionFailure() << "no such action";
}

// The casts to int matter for a size beyond the monitor: unsigned subtraction would wrap, whereas
// this gives a negative position. A 1280x720 window lands at 320, 180.
testing::AssertionResult GnomeShell::Resize(pid_t pid, unsigned width, unsigned height) {
  // Centred on the 1920x1080 monitor, away from the banners at its top.
  return OnWindow(pid, "w.move_resize_frame(true, " + std::to_string((1920 - int(width)) / 2) +
                           ", " + std::to_string((1080 - int(height)) / 2) + ", " +
                           std::to_string(width) + ", " + std::to_string(height) + ");");
}

// Reads the buffer rectangle, whereas Resize sets the frame rectangle; the two can differ when a
// client draws shadows around its frame. Gives nothing when the window is missing or the reply is
// not two numbers.
std::optional<Size> GnomeShell::ContentSize(pid_t pid) {
  std::string said;
  if (!OnWindow(pid, "const b = w.get_buffer_rect(); return b.width + 'x' + b.height;", &said)) {
    return std::nullopt;
  }
  unsigned width = 0, height = 0;
  if (std::sscanf(said.c_str(), "%ux%u", &width, &height) != 2) return std::nullopt;
  return Size{width, height};
}

}  // namespace support
