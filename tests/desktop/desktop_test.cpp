// The player on a private X server with the real SDL3, the real Vulkan driver
// and the validation layer, watched from outside as a user would see it: the
// GPU lines it prints, the pixels of its window through resizes, and how it
// ends when closed. The validation layer has no messenger here, so anything
// it reports lands on standard output next to the GPU lines.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/desktop.h"

namespace desktop {
namespace {

using namespace support;

// Who tells the player that its window changed size: the driver (this X
// server's lavapipe answers a resize with VK_SUBOPTIMAL_KHR), or only the
// window itself, as on a Wayland compositor, whose surface answers every
// acquisition and presentation with VK_SUCCESS (the hooks hide the driver's
// word).
struct Resizing {
  const char* name;
  std::vector<std::string> env;
};

void PrintTo(const Resizing& resizing, std::ostream* os) { *os << resizing.name; }

class PlayerResized : public PlayerOnDesktop, public testing::WithParamInterface<Resizing> {};

// One run from start to close. A grown window is blue to its last pixel only
// if the swapchain was rebuilt at the new size: a stale one leaves the new
// part unpainted. A shrunk window looks right even without a rebuild, so the
// swapchains the player creates are also logged from inside the process
// (the preloaded hooks), extent by extent.
TEST_P(PlayerResized, ClearsEveryPixelThroughGrowAndShrinkAndEndsOnCloseRequest) {
  Options options;
  options.env = GetParam().env;
  Window window = 0;
  Image first;
  ASSERT_TRUE(StartShowing(window, options, &first));
  if (const char* path = std::getenv("VARN_DESKTOP_SCREENSHOT")) {
    EXPECT_TRUE(WritePpm(first, path)) << path;
  }
  // Frames have been shown, and none of them asked for a rebuild.
  EXPECT_EQ(Swapchains(), std::vector<std::string>{"1280x720"});

  // The window starts centred, so the grown one still fits on the screen.
  for (const Size size : {Size{1600, 900}, Size{800, 450}}) {
    const std::string extent = std::to_string(size.width) + "x" + std::to_string(size.height);
    SCOPED_TRACE("resized to " + extent);
    x_.Resize(window, size.width, size.height);
    ASSERT_TRUE(AwaitClearColour(window, size.width, size.height));
    EXPECT_TRUE(WaitFor(seconds(10),
                        [&] {
                          const std::vector<std::string> made = Swapchains();
                          return !made.empty() && made.back() == extent;
                        }))
        << "swapchains made: " << testing::PrintToString(Swapchains());
  }
  // One rebuild per resize, each at the window's new size.
  EXPECT_EQ(Swapchains(), (std::vector<std::string>{"1280x720", "1600x900", "800x450"}));
  std::printf("two resizes; %s\n", ResizeAnswers().c_str());

  EXPECT_TRUE(x_.AcceptsDeleteWindow(window));
  x_.SendDeleteWindow(window);
  ASSERT_TRUE(player_.WaitExit(kExitLimit));
  EXPECT_EQ(player_.Outcome(), "exit status 0");
  // Nothing from the validation layer, at start, on a rebuild or at teardown.
  EXPECT_TRUE(OnlyGpuLines(Output()));
  EXPECT_EQ(Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Resizes, PlayerResized,
    testing::Values(Resizing{"DriverReportsTheResize", {}},
                    Resizing{"OnlyTheWindowReportsTheResize", {"VARN_SUBOPTIMAL_AS_SUCCESS=1"}}),
    [](const testing::TestParamInfo<Resizing>& info) { return std::string(info.param.name); });

// Frames stop once presentation has stopped: none for half a second.
testing::AssertionResult FramesStop(const std::function<uint64_t()>& frames) {
  uint64_t before = frames();
  if (WaitFor(seconds(30), [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const uint64_t now = frames();
        const bool stopped = now == before;
        before = now;
        return stopped;
      })) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "frames kept coming: " << frames();
}

// Past 16384 pixels lavapipe can make no image, and on X11 the surface allows
// no swapchain but one of the window's own size: the player builds nothing and
// shows nothing until the window fits again, and the layer stays silent.
TEST_F(PlayerOnDesktop, WindowPastTheDeviceLimitsShowsNothingUntilItFitsAgain) {
  Window window = 0;
  ASSERT_TRUE(StartShowing(window));

  x_.Resize(window, 16385, 64);
  // Presentation stops once the player has seen the new size.
  EXPECT_TRUE(FramesStop([this] { return Frames(); })) << "at 16385x64";
  for (const std::string& made : Swapchains()) EXPECT_NE(made.substr(0, 6), "16385x") << made;

  x_.Resize(window, 1280, 720);
  ASSERT_TRUE(AwaitClearColour(window, 1280, 720));
  EXPECT_TRUE(WaitFor(seconds(10),
                      [&] {
                        const std::vector<std::string> made = Swapchains();
                        return made.size() >= 2 && made.back() == "1280x720";
                      }))
      << "swapchains made: " << testing::PrintToString(Swapchains());

  player_.Signal(SIGTERM);
  ASSERT_TRUE(player_.WaitExit(kExitLimit));
  EXPECT_EQ(player_.Outcome(), "exit status 0");
  EXPECT_TRUE(OnlyGpuLines(Output()));
  EXPECT_EQ(Errors(), "");
}

// An unmapped window is hidden: the player presents nothing and waits between
// passes instead of spinning (a loop that never pauses takes a whole core),
// then draws again once the window is mapped.
TEST_F(PlayerOnDesktop, UnmappedWindowStopsFramesAndCostsLittleCpuUntilMapped) {
  Window window = 0;
  ASSERT_TRUE(StartShowing(window));

  x_.Unmap(window);
  ASSERT_TRUE(FramesStop([this] { return Frames(); })) << "after the window was unmapped";
  const uint64_t frames = Frames();
  const auto start = std::chrono::steady_clock::now();
  const milliseconds cpuBefore = CpuTime();
  std::this_thread::sleep_for(seconds(3));
  const milliseconds used = CpuTime() - cpuBefore;
  const double share =
      double(used.count()) /
      double(std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start)
                 .count());
  std::printf("unmapped: %.1f %% of a core over 3 s\n", 100 * share);
  // Generous: the player idles at 1-2 % of a core; a busy loop takes 100 %.
  EXPECT_LT(share, 0.30) << used.count() << " ms of CPU time in 3 s unmapped";
  EXPECT_EQ(Frames(), frames) << "frames were presented while unmapped";

  x_.Map(window);
  EXPECT_TRUE(AwaitFrames(frames + 10)) << "after the window was mapped again";
  EXPECT_TRUE(AwaitClearColour(window, 1280, 720));

  player_.Signal(SIGTERM);
  ASSERT_TRUE(player_.WaitExit(kExitLimit));
  EXPECT_EQ(player_.Outcome(), "exit status 0");
  EXPECT_TRUE(OnlyGpuLines(Output()));
  EXPECT_EQ(Errors(), "");
}

// SIGTERM, and SIGINT as a terminal's Ctrl-C sends it, end the player as a
// quit does: releases run and the status is 0.
class PlayerSignalled : public PlayerOnDesktop, public testing::WithParamInterface<int> {};

TEST_P(PlayerSignalled, EndsWithStatusZeroAndNoValidationReport) {
  // Frames are being shown, so the signal meets the running frame loop.
  Window window = 0;
  ASSERT_TRUE(StartShowing(window));

  player_.Signal(GetParam());
  ASSERT_TRUE(player_.WaitExit(kExitLimit));
  EXPECT_EQ(player_.Outcome(), "exit status 0");
  EXPECT_TRUE(OnlyGpuLines(Output()));
  EXPECT_EQ(Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, PlayerSignalled, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string("SIG") + sigabbrev_np(info.param);
                         });

// Without an SDL3 library the player stops before any window could exist. It
// needs no X server: nothing in its environment names a display.
TEST(PlayerWithoutSdl, AbortsWithTheDynamicLoadersText) {
  if (dlopen("libSDL3.so.0", RTLD_NOW | RTLD_LOCAL)) {
    GTEST_SKIP() << "a libSDL3.so.0 is on the default library path";
  }
  const std::string loaderText = dlerror();
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  Process player;
  ASSERT_TRUE(player.Start({VARN_PLAYER}, {}, dir.File("stdout"), dir.File("stderr")));
  ASSERT_TRUE(player.WaitExit(seconds(60)));
  EXPECT_EQ(player.Outcome(), "exit status 2");
  EXPECT_EQ(ReadFile(dir.File("stdout")), "");
  const std::vector<std::string> errors = Lines(ReadFile(dir.File("stderr")));
  ASSERT_FALSE(errors.empty());
  // The stack trace follows on the next lines.
  EXPECT_EQ(errors[0], "panic: win: load SDL3: " + loaderText);
}

}  // namespace
}  // namespace desktop
