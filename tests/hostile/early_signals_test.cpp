// A quit signal in the player's first milliseconds, before and while SDL
// installs its handlers: always a quit.

#include "tests/hostile/hostile.h"

namespace support {
namespace {

// How the process took sig, from its /proc status: "blocked", "caught",
// "ignored" or "default".
std::string signalState(const std::string& status, int sig) {
  const auto has = [&](const std::string& field) {
    const size_t at = status.find("\n" + field + ":");
    if (at == std::string::npos) return false;
    const unsigned long long mask =
        std::strtoull(status.c_str() + at + field.size() + 2, nullptr, 16);
    return bool((mask >> (sig - 1)) & 1);
  };
  return has("SigBlk")   ? "blocked"
         : has("SigCgt") ? "caught"
         : has("SigIgn") ? "ignored"
                         : "default";
}

// SIGTERM and SIGINT in turn, at delays spread over 0-5 ms: each is a quit,
// whenever it comes. Half the runs count the delay from exec, half from the
// moment the program's own code is about to run (the hooks' mark,
// VARN_STARTED_FD), so its first milliseconds are met however slowly a
// loaded machine loads its libraries. Only a signal that arrives before the
// program's own code runs (while the dynamic loader sets up its libraries) is
// beyond it: such a run is counted, not failed.
TEST_F(Hostile, EarlySignalIsAQuit) {
  constexpr int kRuns = 40;
  std::vector<std::string> wrong;
  int beforeProgram = 0;
  microseconds latestStart(0);
  for (int run = 0; run < kRuns; ++run) {
    const int sig = run % 2 ? SIGINT : SIGTERM;
    const bool fromStart = run % 4 >= 2;
    const microseconds delay(5000 * (run / 4) / (kRuns / 4 - 1));
    const std::string mark = newMark();
    // The first pipe's write end closes when the child execs the player,
    // the second's when the player's own code is about to run.
    Pipe exec = makePipe(), started = makePipe();
    ASSERT_EQ(fcntl(started.write.get(), F_SETFD, 0), 0);
    ASSERT_TRUE(StartPlayer(
        optionsFor(mark, "", true, {"VARN_STARTED_FD=" + std::to_string(started.write.get())})));
    exec.write.Close(), started.write.Close();
    readToEnd(exec.read.get(), seconds(10));
    const auto execed = Clock::now();
    const auto hasStarted = [&](int waitMs = 0) {
      pollfd end{started.read.get(), POLLIN, 0};
      return poll(&end, 1, waitMs) == 1;
    };
    std::optional<microseconds> startedAt;
    const auto noteStart = [&](Clock::time_point now) {
      if (!startedAt && hasStarted()) {
        startedAt = std::chrono::duration_cast<microseconds>(now - execed);
      }
    };
    auto from = execed;
    if (fromStart) {
      ASSERT_TRUE(hasStarted(10000)) << "run " << run << ": the program's code never ran";
      from = Clock::now();
      noteStart(from);
    }
    for (auto now = from; now - from < delay; now = Clock::now()) noteStart(now);
    const bool programRuns = startedAt || hasStarted();
    const std::string status = ReadFile("/proc/" + std::to_string(player_.pid()) + "/status");
    player_.Signal(sig);
    ASSERT_TRUE(player_.WaitExit(kExitLimit)) << "run " << run << " did not end";
    EXPECT_TRUE(noProcessLeft(mark)) << "run " << run;
    if (startedAt) latestStart = std::max(latestStart, *startedAt);
    if (!programRuns) {
      ++beforeProgram;
      continue;
    }
    const std::string errors = Errors(), output = Output();
    const bool printed = output.empty() || OnlyGpuLines(output);
    if (player_.Outcome() != "exit status 0" || !errors.empty() || !printed) {
      wrong.push_back(std::string(sig == SIGINT ? "SIGINT" : "SIGTERM") + " at " +
                      std::to_string(delay.count()) + " us after " +
                      (fromStart ? "the program's start" : "exec") + " (" +
                      signalState(status, sig) + " when sent): " + player_.Outcome() + "; " +
                      firstLine(errors) +
                      (printed ? "" : "; standard output: " + firstLine(output)));
    }
  }
  std::cout << "[ record   ] of " << kRuns << " runs, " << beforeProgram
            << " were signalled before the program's code ran (the latest start seen: "
            << latestStart.count() << " us after exec); " << wrong.size()
            << " of the others ended otherwise\n";
  std::string list;
  for (const std::string& run : wrong) list += "  " + run + "\n";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " runs signalled once the program ran did not "
                             << "end as a quit:\n"
                             << list;
}

}  // namespace
}  // namespace support
