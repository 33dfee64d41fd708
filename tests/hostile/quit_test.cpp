// Quit signals once SDL is up: an ignored SIGINT stays ignored, a quit after
// the window is made is the normal end with every release, and a quit that
// the main thread cannot act on (a display that stopped answering, a full
// standard error nobody reads) still ends the process, by the quit's bound.

#include "tests/hostile/hostile.h"

namespace support {
namespace {

// The line the quit's bound ends the process with.
const char kNotDone[] = "quit: not done 3 s after SIGTERM: ended without the releases";

// Whether sig is set in the mask field of the player's /proc status.
bool inMask(pid_t pid, const std::string& field, int sig) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("\n" + field + ":");
  if (at == std::string::npos) return false;
  const unsigned long long mask =
      std::strtoull(status.c_str() + at + field.size() + 2, nullptr, 16);
  return (mask >> (sig - 1)) & 1;
}

// A background job of a non-interactive shell (`varn-player &`) inherits
// SIGINT ignored. It stays ignored: SIGINT while the window is made and
// while it draws changes nothing, and SIGTERM still ends it normally.
TEST_F(Hostile, IgnoredSigintStaysIgnored) {
  const std::string gate = dir_.File("gate");
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  const std::string mark = newMark();
  Options options = optionsFor(mark, "", false, {"VARN_CREATE_WINDOW_GATE=" + gate});
  options.runner = {"/bin/sh", "-c", "trap '' INT && exec \"$0\""};
  ASSERT_TRUE(StartPlayer(options));
  Fd held;
  ASSERT_TRUE(AwaitGate(gate, held, "to SDL_CreateWindow"));
  EXPECT_TRUE(inMask(player_.pid(), "SigIgn", SIGINT)) << "SIGINT not ignored at start";
  // An ignored signal is dropped as it is sent; a held one would wait.
  player_.Signal(SIGINT);
  EXPECT_FALSE(inMask(player_.pid(), "ShdPnd", SIGINT)) << "SIGINT held, not ignored";
  held.Close();
  ASSERT_TRUE(AwaitFrames(5)) << "after SIGINT while the window was made";
  player_.Signal(SIGINT);
  // Drawing goes on after it: the signal changed nothing.
  ASSERT_TRUE(AwaitFrames(Frames() + 20)) << "after SIGINT while drawing";
  EXPECT_TRUE(inMask(player_.pid(), "SigIgn", SIGINT)) << "SIGINT no longer ignored";
  EXPECT_TRUE(EndsOnSigterm());
  EXPECT_TRUE(noProcessLeft(mark));
}

// Once the window is made, the program's own thread and descriptor for the
// quit signals are all that the quit and the display watch keep: one thread
// named varn-quit, one signalfd, and no pipe or eventfd that the process
// made itself (closed on exec, as all of its own are; the test's inherited
// ones are not). A quit then ends the frame loop, and every
// release runs on the main thread, the instance's last: status 0.
TEST_F(Hostile, QuitAfterTheWindowKeepsOneThreadAndRunsEveryRelease) {
  const std::string mark = newMark();
  const std::string teardown = dir_.File("teardown");
  Window window = 0;
  ASSERT_TRUE(StartShowing(window, optionsFor(mark, "", true, {"VARN_TEARDOWN_LOG=" + teardown})));
  const std::string proc = "/proc/" + std::to_string(player_.pid());
  std::map<std::string, int> threads;
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task")) {
    std::string name = ReadFile(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    ++threads[name];
  }
  EXPECT_EQ(threads["varn-quit"], 1) << "threads named varn-quit";
  std::vector<std::string> kept;
  int signalfds = 0;
  for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd")) {
    const int number = std::stoi(fd.path().filename());
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (target == "anon_inode:[signalfd]") ++signalfds;
    const std::string info = ReadFile(proc + "/fdinfo/" + std::to_string(number));
    const size_t flags = info.find("flags:");
    const bool closedOnExec =
        flags != std::string::npos && (std::stoul(info.substr(flags + 6), nullptr, 8) & O_CLOEXEC);
    if (closedOnExec && (target.starts_with("pipe:") || target == "anon_inode:[eventfd]")) {
      kept.push_back(std::to_string(number) + " -> " + target);
    }
  }
  EXPECT_EQ(signalfds, 1) << "signalfds";
  EXPECT_EQ(kept, std::vector<std::string>{}) << "pipes and eventfds left open";
  EXPECT_TRUE(EndsOnSigterm());
  EXPECT_EQ(ReadFile(teardown), "vkDestroyInstance main\n") << "the releases did not all run";
  EXPECT_TRUE(noProcessLeft(mark));
}

// The quit signals are held in every thread of the player, but a process it
// forks (a library's helper, such as libdbus's dbus-launch) starts with none
// of them held: the mask would survive its exec, and a helper that cannot be
// sent SIGTERM outlives every ordinary way to end it.
TEST_F(Hostile, ForkedChildHoldsNoQuitSignal) {
  const std::string mark = newMark();
  const std::string forked = dir_.File("forked");
  Window window = 0;
  ASSERT_TRUE(StartShowing(window, optionsFor(mark, "", false, {"VARN_FORKED_MASK=" + forked})));
  EXPECT_TRUE(inMask(player_.pid(), "SigBlk", SIGTERM)) << "SIGTERM not held in the player";
  ASSERT_TRUE(std::filesystem::exists(forked)) << "the child reported nothing";
  EXPECT_EQ(ReadFile(forked), "") << "held in the forked child";
  EXPECT_TRUE(EndsOnSigterm());
  EXPECT_TRUE(noProcessLeft(mark));
}

// The display server stopped (SIGSTOP: a hung X server or compositor) while
// the player draws, so its main thread waits inside the driver or xcb for an
// answer that never comes; SIGTERM then ends it within the quit's bound,
// with the bound's line and status 1, and without the releases, which would
// wait on the same server.
class FrozenServer : public HostileOnServer {};

TEST_P(FrozenServer, SigtermEndsWithinTheBound) {
  std::vector<std::string> env = serverEnv_;
  const pid_t server = ServerPid();
  const std::string mark = newMark();
  ASSERT_TRUE(StartPlayer(optionsFor(mark, "", false, env)));
  ASSERT_TRUE(AwaitFrames(10));
  ASSERT_EQ(kill(server, SIGSTOP), 0);
  // No frame for a second: the player waits on the server.
  const bool stalled = bool(AwaitNoFrames(kSettleLimit));
  player_.Signal(SIGTERM);
  const bool ended = bool(player_.WaitExit(kSigtermLimit));
  const std::string call = ended ? "" : systemCall(player_.pid());
  kill(server, SIGCONT);
  if (!ended) player_.Kill();
  std::cout << "[ record   ] frozen " << ServerName()
            << " while drawing: " << (stalled ? "stalled" : "still drawing") << "; on SIGTERM: "
            << (ended ? player_.Outcome() : "did not end, in system call " + call) << "; "
            << firstLine(Errors()) << "\n";
  ASSERT_TRUE(ended) << "the player did not end on SIGTERM; in system call " << call;
  ASSERT_TRUE(stalled) << "the player went on drawing with its server stopped";
  EXPECT_TRUE(Status(1));
  std::string errors = Errors();
  // SDL may say something of its own before.
  if (const size_t last = errors.rfind('\n', errors.size() - 2);
      last != std::string::npos && errors.size() > 1) {
    errors.erase(0, last + 1);
  }
  EXPECT_TRUE(saidExactly(fatal(kNotDone), errors)) << Errors();
  EXPECT_TRUE(OnlyGpuLines(Output()));
  EXPECT_TRUE(noProcessLeft(mark));
}

INSTANTIATE_TEST_SUITE_P(Servers, FrozenServer, testing::Values(Server::kX, Server::kWeston),
                         serverCaseName);

// The X server lost while standard error is a full pipe that nobody reads:
// the lost display's line waits in write for good. SIGTERM ends the process
// within the quit's bound, status 1, and the pipe holds nothing more, since
// its line could not be written without blocking either.
TEST_F(Hostile, FullStderrNobodyReadsEndsOnSigterm) {
  const std::string mark = newMark();
  Options options = optionsFor(mark, "", false, {});
  Pipe errors;
  size_t filled = 0;
  ASSERT_TRUE(StartWithFullStderr(options, errors, false, filled));
  Window window = 0;
  ASSERT_TRUE(AwaitShowing(window, false));
  ASSERT_TRUE(x_.Stop(SIGKILL));
  ASSERT_TRUE(WaitFor(
      kExitLimit, [&] { return waitsOnStandardError(player_.pid()) || !player_.Running(); },
      milliseconds(5)));
  ASSERT_TRUE(player_.Running()) << Ended("before it waited on its standard error").message();
  player_.Signal(SIGTERM);
  const bool ended = bool(player_.WaitExit(kSigtermLimit));
  const std::string call = ended ? "" : systemCall(player_.pid());
  if (!ended) player_.Kill();
  ASSERT_TRUE(ended) << "the player did not end on SIGTERM; in system call " << call;
  EXPECT_TRUE(Status(1));
  EXPECT_EQ(readAvailable(errors.read.get()), std::string(filled, 'x'));
  EXPECT_TRUE(noProcessLeft(mark));
}

}  // namespace
}  // namespace support
