// Every way out of the player, on the real binary with the test doubles: one
// row per scenario, each asserting the exit status, the exact standard error
// and output, every destroy call in order, and the swapchains requested. The
// doubles' log (see tests/doubles) is the evidence; its own complaints about
// Vulkan misuse fail every row. No X server, GPU or real SDL is involved, and
// a row takes milliseconds.

// The rows are grouped by what they exercise, a file a group (*_rows.cpp);
// this file holds the checks every row makes.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "log.h"
#include "player.h"
#include "rows.h"

namespace exits {
namespace {

// Checks that hold for every row.

// Each list of the swapchain state is destroyed in list order, which is the
// order of creation: within a run of one kind the numbers rise.
void expectListOrder(const Run& run) {
  std::string previous;
  for (const std::string& line : lines(run, "destroy ")) {
    const std::string label = object(line);
    if (kind(label) == kind(previous)) {
      EXPECT_LT(ordinal(previous), ordinal(label)) << previous << " before " << label;
    }
    previous = label;
  }
}

// Every object made is destroyed exactly once, unless the fatal exit left
// them all to the end of the process.
void expectReleased(const Run& run, End end) {
  std::multiset<std::string> made;
  std::multiset<std::string> destroyed;
  for (const std::string& line : lines(run, "create ")) made.insert(object(line));
  for (const std::string& line : lines(run, "destroy ")) destroyed.insert(object(line));
  if (end == End::Fatal) {
    EXPECT_TRUE(destroyed.empty()) << "a fatal exit runs no release";
  } else {
    EXPECT_EQ(made, destroyed);
  }
}

// The fatal exit ends the process at once, from whichever thread: no atexit
// handler or static destructor runs, which could tear down what another
// thread still uses. A normal end returns from main, so both run there: the
// probe (the preloaded shim's, see tests/doubles) is seen to work.
void expectAtExit(const Run& run, End end) {
  Seq ran = lines(run, "exit: ");
  std::sort(ran.begin(), ran.end());
  if (end == End::Fatal) {
    EXPECT_EQ(ran, Seq{}) << "the fatal exit ran the process's at-exit work";
  } else if (end == End::Normal || end == End::Unwritten) {
    EXPECT_EQ(ran, (Seq{"exit: atexit handler", "exit: static destructor"}));
  }
}

// The fence is waited on right before every acquisition and reset only right
// after a successful one, so a pass that ends in a rebuild leaves it signalled.
void expectFenceAroundAcquire(const Run& run) {
  for (size_t i = 0; i < run.log.size(); ++i) {
    if (startsWith(run.log[i], "vkAcquireNextImageKHR")) {
      EXPECT_TRUE(i > 0 && startsWith(run.log[i - 1], "vkWaitForFences"))
          << "acquisition at log line " << i << " without a fence wait right before";
    }
    if (startsWith(run.log[i], "vkResetFences")) {
      EXPECT_TRUE(i > 0 && startsWith(run.log[i - 1], "vkAcquireNextImageKHR") &&
                  result(run.log[i - 1]).empty())
          << "fence reset at log line " << i << " not right after a successful acquisition";
    }
  }
}

// Each submission waits on the semaphore the acquisition signalled and signals
// the render-finished semaphore of the acquired image, one per image, which
// the presentation of that image waits on.
void expectRenderFinishedPerImage(const Run& run) {
  std::string swapchain, image, available, finished;
  std::map<std::string, std::string> byImage;  // "swapchain#k/i" -> semaphore
  for (const std::string& line : run.log) {
    if (startsWith(line, "vkAcquireNextImageKHR")) {
      swapchain = object(line);
      image = field(line, "image");
      available = field(line, "semaphore");
    } else if (startsWith(line, "vkQueueSubmit")) {
      finished = field(line, "signal");
      EXPECT_EQ(field(line, "wait"), available) << line;
      EXPECT_NE(finished, available) << line;
      const std::string key = swapchain + "/" + image;
      for (const auto& [other, semaphore] : byImage) {
        if (other != key && startsWith(other, swapchain + "/")) {
          EXPECT_NE(semaphore, finished) << "images " << other << " and " << key << " share it";
        }
      }
      auto [known, inserted] = byImage.emplace(key, finished);
      EXPECT_EQ(known->second, finished) << "image " << key << " changed its semaphore";
    } else if (startsWith(line, "vkQueuePresentKHR")) {
      EXPECT_EQ(object(line), swapchain) << line;
      EXPECT_EQ(field(line, "image"), image) << line;
      EXPECT_EQ(field(line, "wait"), finished) << line;
    }
  }
}

TEST_P(Exits, Row) {
  const Row& row = GetParam();
  const exits::Run run = RunPlayer(row.scenario, row.libraries, row.stdoutTo);
  ASSERT_TRUE(run.started) << "cannot start " VARN_PLAYER;
  ASSERT_FALSE(run.timedOut) << "the player did not end";

  switch (row.end) {
    case End::Normal:
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      break;
    case End::Fatal:
    case End::Unwritten: {
      EXPECT_EQ(run.status, 1);
      // "YYYY/MM/DD HH:MM:SS " and the message, one line.
      static const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
      ASSERT_GE(run.err.size(), 20u) << run.err;
      EXPECT_TRUE(std::regex_match(run.err.substr(0, 20), stamp)) << run.err;
      EXPECT_EQ(run.err.substr(20), row.message + "\n");
      break;
    }
    case End::Abort: {
      EXPECT_EQ(run.status, 2);
      const std::string head = "panic: " + row.message + "\n\n";
      EXPECT_EQ(run.err.substr(0, head.size()), head);
      // The trace's form is the implementation's: only that there is one.
      EXPECT_NE(run.err.find("varn-player", head.size()), std::string::npos)
          << "no stack trace after the message:\n"
          << run.err;
      break;
    }
  }
  EXPECT_EQ(Lines(run.out), row.out);
  EXPECT_EQ(join(destroys(run)), join(row.releases));
  EXPECT_EQ(requests(run), row.swapchains);
  for (const std::string& line : lines(run, "vkCreateSwapchainKHR ")) {
    EXPECT_NE(line.find(" usage=0x10 alpha=0x1 layers=1 clipped=1 old=null"), std::string::npos)
        << line;
  }
  EXPECT_EQ(lines(run, "error:"), Seq{});
  EXPECT_EQ(lines(run, "SDL_DestroyWindow"), Seq{}) << "the window is left to the process's end";
  expectListOrder(run);
  expectReleased(run, row.end);
  expectAtExit(run, row.end);
  expectFenceAroundAcquire(run);
  expectRenderFinishedPerImage(run);
  if (row.check) row.check(run);
  if (HasFailure()) {
    std::string log;
    for (const std::string& line : run.log) log += line + "\n";
    ADD_FAILURE() << "stderr:\n" << run.err << "log:\n" << log;
  }
}

}  // namespace
}  // namespace exits
