#include "tests/support/openbox.h"

#include <signal.h>

namespace support {

using std::chrono::seconds;

std::string Openbox::Start(const XServer& x) {
  if (dir_.path().empty()) return "cannot make a temporary directory";
  const std::string program = FindProgram("openbox");
  if (program.empty()) {
    return "openbox is not installed (packages openbox wmctrl; VARN_DESKTOPS=1 scripts/setup.sh)";
  }
  for (const char* tool : {"wmctrl", "xdotool"}) {
    if (FindProgram(tool).empty()) return std::string(tool) + " is not installed";
  }
  display_ = x.name();
  const std::string log = dir_.File("openbox.log");
  if (testing::AssertionResult started =
          openbox_.Start({program, "--sm-disable"},
                         {"PATH=/usr/bin:/bin", "DISPLAY=" + display_, "HOME=" + dir_.path(),
                          "XDG_CONFIG_HOME=" + dir_.File("config")},
                         log, log);
      !started) {
    return started.message();
  }
  // wmctrl -m answers once openbox owns the screen, early in its start-up.
  // A request that reaches openbox before its event loop runs can wait
  // unhandled until another event comes: a player's window mapped then
  // stays unmapped, and the player waits in SDL_CreateWindow for good.
  // openbox is ready once its loop has answered a request of a window of
  // the test's own, asked again until it does (each one is another event).
  const auto ended = [&] {
    return "openbox ended at start (" + openbox_.Outcome() + "); its log:\n" + Tail(Log());
  };
  std::string said;
  WaitFor(seconds(30), [&] {
    return !openbox_.Running() ||
           (RunTool({"wmctrl", "-m"}, {"DISPLAY=" + display_}, dir_, &said) &&
            said.find("Openbox") != std::string::npos);
  });
  if (!openbox_.Running()) return ended();
  if (said.find("Openbox") == std::string::npos) {
    return "openbox does not manage the screen after 30 s; wmctrl -m says: " + said +
           "; its log:\n" + Tail(Log());
  }
  const Window probe = x.CreateProbe();
  const bool answered =
      WaitFor(seconds(30), [&] { return !openbox_.Running() || x.FrameExtentsAnswered(probe); });
  x.DestroyWindow(probe);
  if (!openbox_.Running()) return ended();
  if (!answered) {
    return "openbox owns the screen but answers no request after 30 s; its log:\n" + Tail(Log());
  }
  return "";
}

void Openbox::Stop() {
  openbox_.Signal(SIGTERM);
  if (!openbox_.WaitExit(seconds(10))) openbox_.Kill();
}

testing::AssertionResult Openbox::Tool(std::vector<std::string> argv) {
  return RunTool(argv, {"PATH=/usr/bin:/bin", "DISPLAY=" + display_}, dir_);
}

testing::AssertionResult Openbox::Act(Window window, WindowAction action) {
  const std::string id = std::to_string(window);
  switch (action) {
    case WindowAction::kMinimise:
      return Tool({"xdotool", "windowminimize", id});
    case WindowAction::kRestore:
      // _NET_ACTIVE_WINDOW, as a task bar sends it: deiconifies and focuses.
      return Tool({"wmctrl", "-i", "-a", id});
    case WindowAction::kToOtherWorkspace:
      return Tool({"wmctrl", "-i", "-r", id, "-t", "1"});
    case WindowAction::kBack:
      return Tool({"wmctrl", "-i", "-r", id, "-t", "0"});
    case WindowAction::kClose:
      // _NET_CLOSE_WINDOW: openbox sends the client WM_DELETE_WINDOW.
      return Tool({"wmctrl", "-i", "-c", id});
  }
  return testing::AssertionFailure() << "no such action";
}

testing::AssertionResult Openbox::Resize(Window window, unsigned width, unsigned height) {
  return Tool({"wmctrl", "-i", "-r", std::to_string(window), "-e",
               "0,-1,-1," + std::to_string(width) + "," + std::to_string(height)});
}

}  // namespace support
