// Quit signals, sent by the process to itself from inside the SDL double at
// the moment the row names: each ends the run as a closed window does, or,
// when the main thread never comes back from SDL, within the quit's bound.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log.h"
#include "rows.h"

namespace exits {
namespace {

// A signal as pass 3 begins, before its events are drained: that pass ends
// the loop, with or without SDL's push, as a closed window does; the quit
// thread may not even have read the signal by then.
Row signalledAt(std::string name, const std::string& signal) {
  return {
      .name = std::move(name),
      .scenario = "sdl.signal.3=" + signal,
      .releases = all(),
      .check =
          [](const Run& run) {
            EXPECT_LT(find(run, "signal "), run.log.size()) << "no signal sent";
            expectTrace(run, drained + frame + drained + frame + drained + Seq{"waitIdle"});
          },
  };
}

std::vector<Row> quitSignalRows() {
  return {
      signalledAt("SigtermAtAPass", "TERM"),
      signalledAt("SigintAtAPass", "INT"),
  };
}

INSTANTIATE_TEST_SUITE_P(QuitSignal, Exits, testing::ValuesIn(quitSignalRows()), RowName);
INSTANTIATE_TEST_SUITE_P(QuitSignalWithoutWait, Exits,
                         testing::ValuesIn(withoutWait(quitSignalRows())), RowName);

std::vector<Row> quitWaitRows() {
  return {
      {
          // SIGTERM the instant before the hidden window's wait begins:
          // nothing but the event the quit pushes ends that wait.
          .name = "SigtermRightBeforeTheWaitWakesIt",
          .scenario = "sdl.events.2=0x203\nsdl.wait=quit",
          .releases = all(),
          .check =
              [](const Run& run) {
                EXPECT_EQ(lines(run, "SDL_WaitEventTimeout woken").size(), 1u);
                EXPECT_EQ(lines(run, "SDL_PushEvent"), Seq{"SDL_PushEvent 0x100"});
                EXPECT_EQ(lines(run, "vkQueuePresentKHR").size(), 1u);
              },
      },
      {
          // The main thread never comes back from the wait, as on a display
          // that stopped answering: the quit ends the process by itself,
          // without the releases, which would wait on the same display.
          .name = "QuitNotDoneWithinTheBoundEndsWithoutReleases",
          .scenario = "sdl.events.2=0x203\nsdl.wait=stuck",
          .end = End::Fatal,
          .message = "quit: not done 3 s after SIGTERM: ended without the releases",
          .releases = {},
      },
  };
}

INSTANTIATE_TEST_SUITE_P(QuitWait, Exits, testing::ValuesIn(quitWaitRows()), RowName);

}  // namespace
}  // namespace exits
