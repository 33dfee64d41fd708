// A display that goes away, or stops answering, at any moment of start-up,
// and a window destroyed during a storm of resizes.

#include "tests/hostile/hostile.h"

namespace support {
namespace {

// The functions of a crash the hooks logged (VARN_CRASH_LOG), innermost
// first, as "function (library)"; "" when nothing was logged.
std::vector<std::string> crashFrames(const std::string& log) {
  std::vector<std::string> frames;
  for (const std::string& line : Lines(log)) {
    const size_t space = line.rfind(' ');
    if (line.starts_with("signal ") || space == std::string::npos) continue;
    const std::string library = line.substr(0, space), offset = line.substr(space + 1);
    std::string function = "?";
    const std::string command = "addr2line -C -f -e '" + library + "' " + offset + " 2>/dev/null";
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char name[512] = "";
      if (std::fgets(name, sizeof name, pipe)) function = firstLine(name);
      pclose(pipe);
    }
    const std::string file = std::filesystem::path(library).filename();
    if (file.starts_with("libvarn-player-hooks") || file.starts_with("libc.so")) continue;
    frames.push_back(function + " (" + file + ")");
  }
  return frames;
}

struct StartUpCase {
  std::string name;
  Server server;
  // The fatal line of the loss.
  std::string lost;
  // SDL_Init's texts for a display that went before SDL could connect.
  std::vector<std::string> notConnected;
  // Lines SDL writes itself before the player's own.
  std::vector<std::string> sdlLines;
};

const std::vector<StartUpCase> kStartUpCases = {
    {.name = "XServerKilled",
     .server = Server::kX,
     .lost = kLostX,
     .notConnected = {"SDL_Init: No available video device"},
     .sdlLines = {}},
    {.name = "WestonKilled",
     .server = Server::kWeston,
     .lost = kLostWayland,
     .notConnected = {"SDL_Init: wayland not available"},
     .sdlLines = {"ERROR: Wayland display connection closed by server (fatal)"}},
};

std::string startUpName(const testing::TestParamInfo<StartUpCase>& info) { return info.param.name; }
void PrintTo(const StartUpCase& c, std::ostream* os) { *os << c.name; }

// One display server of a run: an X server or a headless weston.
class DisplayServer {
 public:
  explicit DisplayServer(Server kind) : kind_(kind) {}
  // "" once it runs, else why not.
  std::string Start(const std::string& log) {
    if (kind_ == Server::kX) {
      testing::AssertionResult started = x_.Start(log);
      return started ? "" : started.message();
    }
    return compositor_.Start(CompositorKind::kWeston);
  }
  std::vector<std::string> ClientEnv() const {
    if (kind_ == Server::kX) return {"DISPLAY=" + x_.name()};
    return {compositor_.DisplayVariable(), "SDL_VIDEO_DRIVER=wayland"};
  }
  // As a crash.
  void Kill() {
    if (kind_ == Server::kX) {
      (void)x_.Stop(SIGKILL);
    } else {
      compositor_.Stop(SIGKILL);
    }
  }

 private:
  Server kind_;
  XServer x_;
  Compositor compositor_;
};

class DisplayLostAtStartUp : public Hostile, public testing::WithParamInterface<StartUpCase> {
 protected:
  // Starts the player on server with the crash log and returns once it has
  // been exec'ed.
  testing::AssertionResult StartOn(const DisplayServer& server, const std::string& mark,
                                   Clock::time_point& execed) {
    std::vector<std::string> env = server.ClientEnv();
    env.push_back("VARN_CRASH_LOG=" + dir_.File("crash"));
    unlink(dir_.File("crash").c_str());
    Pipe exec = makePipe();
    if (testing::AssertionResult started = StartPlayer(optionsFor(mark, "", false, env));
        !started) {
      return started;
    }
    exec.write.Close();
    readToEnd(exec.read.get(), seconds(10));
    execed = Clock::now();
    return testing::AssertionSuccess();
  }

  // "" when the run ended one of the right ways; else how it ended. A crash
  // inside SDL_Init, which the program cannot reach, is right only as such:
  // crash receives its name.
  std::string Judge(const StartUpCase& c, std::string& crash) {
    const std::string outcome = player_.Outcome();
    const std::string log = ReadFile(dir_.File("crash"));
    const std::vector<std::string> frames = crashFrames(log);
    if (outcome.starts_with("killed by signal") && firstLine(log).ends_with(" inside SDL_Init")) {
      crash = outcome + " in " + (frames.empty() ? "?" : frames[0]) + ", inside SDL_Init";
      return "";
    }
    // The driver's own code meeting the lost connection (lavapipe's window
    // system code, its symbols stripped), named by the player's call.
    if (outcome.starts_with("killed by signal") && !frames.empty() &&
        frames[0].ends_with(" (libvulkan_lvp.so)")) {
      const auto own = std::find_if(frames.begin(), frames.end(), [](const std::string& frame) {
        return frame.ends_with(" (varn-player)");
      });
      crash = outcome + " in the driver (libvulkan_lvp.so), inside " +
              (own == frames.end() ? std::string("?") : *own);
      return "";
    }
    std::string errors = Errors();
    for (const std::string& line : c.sdlLines) {
      if (errors.starts_with(line + "\n")) errors.erase(0, line.size() + 1);
    }
    const std::string output = Output();
    const bool printed = output.empty() || output == GpuLines();
    bool said = bool(saidExactly(fatal(c.lost), errors));
    for (const std::string& text : c.notConnected) {
      said = said || (output.empty() && saidExactly(fatal(text), errors));
    }
    if (outcome == "exit status 1" && said && printed) return "";
    std::string how = outcome + "; " + firstLine(Errors());
    if (!log.empty()) {
      how += "; " + firstLine(log) + ":";
      for (size_t i = 0; i < frames.size() && i < 12; ++i) how += " " + frames[i];
    }
    if (!printed) how += "; standard output: " + firstLine(output);
    return how;
  }
};

// The server ends by SIGKILL at moments spread from the player's exec to a
// little past its first frame (timed on a first run that is ended by
// SIGTERM). Each run must end by itself: with the loss's fatal line and
// status 1 (SDL's own line may come first on Wayland), or with SDL_Init's
// failure where the server went before SDL could connect; never a hang,
// another text or Xlib's, and nothing left running. A crash inside SDL_Init
// is counted and named.
TEST_P(DisplayLostAtStartUp, EndsWithTheLoss) {
  const StartUpCase& c = GetParam();
  constexpr int kRuns = 30;

  milliseconds firstFrame(0);
  {
    DisplayServer server(c.server);
    if (std::string why = server.Start(dir_.File("server.log")); !why.empty()) {
      GTEST_SKIP() << "no server: " << why;
    }
    const std::string mark = newMark();
    Clock::time_point execed;
    ASSERT_TRUE(StartOn(server, mark, execed));
    ASSERT_TRUE(AwaitFrames(1));
    firstFrame = std::chrono::duration_cast<milliseconds>(Clock::now() - execed);
    ASSERT_TRUE(EndsOnSigterm());
    ASSERT_TRUE(noProcessLeft(mark));
  }

  std::vector<std::string> wrong;
  std::map<std::string, int> crashes, endings;
  for (int run = 0; run < kRuns; ++run) {
    const microseconds delay =
        std::chrono::duration_cast<microseconds>(firstFrame) * 5 * run / (4 * (kRuns - 1));
    DisplayServer server(c.server);
    const std::string why = server.Start(dir_.File("server.log"));
    ASSERT_EQ(why, "") << "run " << run;
    const std::string mark = newMark();
    Clock::time_point execed;
    ASSERT_TRUE(StartOn(server, mark, execed));
    while (Clock::now() - execed < delay) {
    }
    server.Kill();
    const bool ended = bool(player_.WaitExit(kExitLimit));
    std::string call;
    if (!ended) {
      call = systemCall(player_.pid());
      player_.Signal(SIGTERM);
      if (!player_.WaitExit(kSigtermLimit)) player_.Kill();
    }
    std::string crash;
    std::string how = Judge(c, crash);
    if (!ended) {
      how = "did not end in " + std::to_string(kExitLimit.count()) + " s (in system call " + call +
            "); on SIGTERM: " + player_.Outcome();
    }
    const std::string at =
        std::to_string(std::chrono::duration_cast<milliseconds>(delay).count()) + " ms";
    if (!how.empty()) wrong.push_back("at " + at + ": " + how);
    if (!crash.empty()) ++crashes[crash];
    ++endings[crash.empty() ? player_.Outcome() + "; " + firstText(Errors()) : "a crash"];
    EXPECT_TRUE(noProcessLeft(mark)) << "run " << run << " at " << at;
  }
  std::cout << "[ record   ] " << c.name << ": first frame " << firstFrame.count()
            << " ms after exec; " << kRuns << " runs killed over 0.." << firstFrame.count() * 5 / 4
            << " ms:";
  for (const auto& [ending, count] : endings) std::cout << " " << count << " × " << ending << ";";
  for (const auto& [crash, count] : crashes) std::cout << " " << count << " × " << crash << ";";
  std::cout << " " << wrong.size() << " wrong\n";
  std::string list;
  for (const std::string& run : wrong) list += "  " + run + "\n";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << kRuns << " runs ended otherwise:\n"
                             << list;
}

INSTANTIATE_TEST_SUITE_P(Servers, DisplayLostAtStartUp, testing::ValuesIn(kStartUpCases),
                         startUpName);

// ---------------------------------------------------------------------------
// The window destroyed during a storm of resizes.

// Another client resizes the window every few milliseconds and destroys it
// after a number of resizes that grows from run to run, so the destruction
// meets the player at every step of its rebuilds: each run ends with the
// lost window's line, status 1.
TEST_F(Hostile, WindowDestroyedInAResizeStorm) {
  constexpr int kRuns = 16;
  const Size sizes[] = {{1000, 600}, {1400, 800}, {700, 500}, {1280, 720}};
  std::vector<std::string> wrong;
  std::map<std::string, int> endings;
  for (int run = 0; run < kRuns; ++run) {
    const std::string mark = newMark();
    Window window = 0;
    ASSERT_TRUE(StartShowing(window, optionsFor(mark, "", false, {})));
    const int resizes = 4 * run;
    for (int i = 0; i < resizes; ++i) {
      x_.Resize(window, sizes[i % 4].width, sizes[i % 4].height);
      std::this_thread::sleep_for(milliseconds(2 + i % 7));
    }
    x_.DestroyWindow(window);
    const bool ended = bool(player_.WaitExit(kExitLimit));
    const std::string call = ended ? "" : systemCall(player_.pid());
    if (!ended) player_.Kill();
    const std::string errors = Errors();
    const Said lost = {Said::kFatal,
                       "X11: lost the window: ",
                       {"BadWindow (invalid Window parameter)",
                        "BadDrawable (invalid Pixmap or Window parameter)"}};
    ++endings[player_.Outcome() + "; " + firstText(errors)];
    if (!ended) {
      wrong.push_back("after " + std::to_string(resizes) + " resizes: did not end (in " + call +
                      ")");
    } else if (player_.Outcome() != "exit status 1" || !saidExactly(lost, errors) ||
               !OnlyGpuLines(Output())) {
      wrong.push_back("after " + std::to_string(resizes) + " resizes: " + player_.Outcome() + "; " +
                      firstLine(errors));
    }
    EXPECT_TRUE(noProcessLeft(mark)) << "run " << run;
  }
  std::cout << "[ record   ] " << kRuns << " windows destroyed in a resize storm:";
  for (const auto& [ending, count] : endings) std::cout << " " << count << " × " << ending << ";";
  std::cout << "\n";
  std::string list;
  for (const std::string& run : wrong) list += "  " + run + "\n";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << kRuns << " runs ended otherwise:\n"
                             << list;
}

// ---------------------------------------------------------------------------
// A display that stops answering while the window is made.

// The server is stopped (SIGSTOP) just as the player begins SDL_CreateWindow
// (the hooks' VARN_CREATE_WINDOW_GATE), so SDL waits inside it for an answer
// that never comes; SIGTERM then ends the player as a quit, status 0 and no
// text, although SDL_CreateWindow never returns.
class FrozenAtWindow : public HostileOnServer {};

TEST_P(FrozenAtWindow, SigtermIsAQuit) {
  std::vector<std::string> env = serverEnv_;
  const pid_t server = ServerPid();
  const std::string gate = dir_.File("gate");
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  env.push_back("VARN_CREATE_WINDOW_GATE=" + gate);
  const std::string mark = newMark();
  ASSERT_TRUE(StartPlayer(optionsFor(mark, "", false, env)));
  // Opens once the player reads it: it is about to make its window.
  Fd held;
  ASSERT_TRUE(AwaitGate(gate, held, "to SDL_CreateWindow"));
  ASSERT_EQ(kill(server, SIGSTOP), 0);
  held.Close();
  // Inside SDL's wait for the server's answer.
  const bool waits = WaitFor(kSettleLimit, [&] {
    const std::string call = systemCall(player_.pid());
    return call.starts_with(std::to_string(SYS_poll) + " ") ||
           call.starts_with(std::to_string(SYS_ppoll) + " ") || !player_.Running();
  });
  player_.Signal(SIGTERM);
  const bool ended = bool(player_.WaitExit(kSigtermLimit));
  const std::string call = ended ? "" : systemCall(player_.pid());
  kill(server, SIGCONT);
  if (!ended) player_.Kill();
  std::cout << "[ record   ] frozen " << ServerName() << ": "
            << (waits ? "waiting in poll" : "not seen waiting") << "; on SIGTERM: "
            << (ended ? player_.Outcome() : "did not end, in system call " + call) << "; "
            << firstLine(Errors()) << "\n";
  ASSERT_TRUE(ended) << "the player did not end on SIGTERM; in system call " << call;
  EXPECT_TRUE(Status(0));
  EXPECT_TRUE(saidExactly(nothing(), Errors()));
  EXPECT_EQ(Output(), "");
  EXPECT_TRUE(noProcessLeft(mark));
}

INSTANTIATE_TEST_SUITE_P(Servers, FrozenAtWindow, testing::Values(Server::kX, Server::kWeston),
                         serverCaseName);

// ---------------------------------------------------------------------------
// A window destroyed in a second pause.

// Hidden once, shown and drawn for longer than the check's interval, hidden
// again: the second pause asks about the window on its own rhythm too, so
// another client destroying it then ends the player with the lost window's
// line, status 1.
TEST_F(Hostile, WindowDestroyedInASecondPause) {
  const std::string mark = newMark();
  Window window = 0;
  ASSERT_TRUE(StartShowing(window, optionsFor(mark, "", false, {})));
  x_.Unmap(window);
  ASSERT_TRUE(AwaitNoFrames(kSettleLimit)) << "after the first unmap";
  x_.Map(window);
  ASSERT_TRUE(AwaitFrames(Frames() + 10)) << "after the window was mapped again";
  // Drawn for longer than the interval of the check, which the first pause
  // began.
  const uint64_t shown = Frames();
  std::this_thread::sleep_for(milliseconds(800));
  ASSERT_GT(Frames(), shown) << "not drawing while mapped";
  x_.Unmap(window);
  ASSERT_TRUE(AwaitNoFrames(kSettleLimit)) << "after the second unmap";
  x_.DestroyWindow(window);
  ASSERT_TRUE(player_.WaitExit(kExitLimit))
      << "the player did not end; in system call " << systemCall(player_.pid());
  EXPECT_TRUE(Status(1));
  EXPECT_TRUE(saidExactly(fatal(kLostWindow), Errors()));
  EXPECT_TRUE(OnlyGpuLines(Output()));
  EXPECT_TRUE(noProcessLeft(mark));
}

// ---------------------------------------------------------------------------
// The X server lost inside SDL_Init.

// SDL_Init has connected (the hooks' VARN_X_OPENED_GATE holds it right after
// its XOpenDisplay) and the X server is killed before it goes on: its next
// requests meet the broken connection inside SDL_Init, where only handlers
// put in before SDL_Init can answer. The end is the player's own line,
// status 1, never Xlib's text and exit.
TEST_F(Hostile, XServerLostInsideSdlInit) {
  const std::string gate = dir_.File("gate");
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  const std::string mark = newMark();
  ASSERT_TRUE(StartPlayer(optionsFor(mark, "", false, {"VARN_X_OPENED_GATE=" + gate})));
  Fd held;
  ASSERT_TRUE(AwaitGate(gate, held, "to SDL_Init's connection"));
  ASSERT_TRUE(x_.Stop(SIGKILL));
  held.Close();
  ASSERT_TRUE(player_.WaitExit(kExitLimit))
      << "the player did not end; in system call " << systemCall(player_.pid());
  std::cout << "[ record   ] X server lost inside SDL_Init: " << player_.Outcome() << "; "
            << firstLine(Errors()) << "\n";
  EXPECT_TRUE(Status(1));
  EXPECT_TRUE(saidExactly(fatal(kLostX), Errors()));
  EXPECT_EQ(Output(), "");
  EXPECT_TRUE(noProcessLeft(mark));
}

}  // namespace
}  // namespace support
