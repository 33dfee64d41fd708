// The player on a private X server with the real SDL3, the real Vulkan driver
// and the validation layer, watched from outside as a user would see it: the
// GPU lines it prints, the pixels of its window through resizes, and how it
// ends when closed. The validation layer has no messenger here, so anything
// it reports lands on standard output next to the GPU lines.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/desktop/gpu_lines.h"
#include "tests/desktop/harness.h"

namespace desktop {
namespace {

using std::chrono::seconds;

// Generous: lavapipe takes 5-35 ms a frame, more on a busy machine.
constexpr seconds kWindowLimit{30};
constexpr seconds kColourLimit{30};
constexpr seconds kExitLimit{30};

// One player on its own X server, with the validation layer enabled.
class PlayerOnDesktop : public testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = MissingSdl(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(*VARN_XVFB) << "Xvfb was not found when the build was configured (package xvfb)";
    ASSERT_FALSE(dir_.path().empty()) << "cannot make a temporary directory";
    ASSERT_TRUE(x_.Start(dir_.File("xvfb.log")));
  }

  // Nothing of the test's own environment reaches the player but what is
  // listed here and in extra.
  testing::AssertionResult StartPlayer(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env = {
        "DISPLAY=" + x_.name(),
        "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation",
        // Hazards between the frame's commands, presentation and rebuilds.
        "VK_LAYER_ENABLES=VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT",
    };
    if (*VARN_SDL3_LIBDIR) env.push_back("LD_LIBRARY_PATH=" VARN_SDL3_LIBDIR);
    env.insert(env.end(), extra.begin(), extra.end());
    return player_.Start({VARN_PLAYER}, env, dir_.File("stdout"), dir_.File("stderr"));
  }

  std::string Output() const { return ReadFile(dir_.File("stdout")); }
  std::string Errors() const { return ReadFile(dir_.File("stderr")); }

  testing::AssertionResult Ended(const char* what) {
    return testing::AssertionFailure()
           << "the player ended " << what << " (" << player_.Outcome() << "); its output:\n"
           << Output() << "its errors:\n"
           << Errors();
  }

  // The player's window, once it is mapped.
  testing::AssertionResult AwaitWindow(Window& window) {
    WaitFor(kWindowLimit, [&] { return (window = x_.FindWindow(kTitle)) || !player_.Running(); });
    if (window) return testing::AssertionSuccess();
    if (!player_.Running()) return Ended("before its window was mapped");
    return testing::AssertionFailure()
           << "no viewable window \"" << kTitle << "\" after " << kWindowLimit.count() << " s";
  }

  // Waits until the window is width by height and every one of its pixels on
  // the screen shows the clear colour; shown, if given, receives the pixels.
  testing::AssertionResult AwaitClearColour(Window window, unsigned width, unsigned height,
                                            Image* shown = nullptr) {
    testing::AssertionResult last = testing::AssertionFailure() << "nothing seen yet";
    bool ended = false;
    WaitFor(
        kColourLimit,
        [&] {
          if ((ended = !player_.Running())) return true;
          std::optional<Rect> rect = x_.Geometry(window);
          if (!rect) {
            last = testing::AssertionFailure() << "the window is gone";
            return false;
          }
          if (rect->width != width || rect->height != height) {
            last = testing::AssertionFailure()
                   << "the window is " << rect->width << "x" << rect->height << ", not " << width
                   << "x" << height;
            return false;
          }
          if (!x_.OnScreen(*rect)) {
            last = testing::AssertionFailure()
                   << "the window at (" << rect->x << ", " << rect->y
                   << ") does not fit on the screen, so part of it cannot be seen";
            return true;
          }
          std::optional<Image> image = x_.Grab(*rect);
          if (!image) {
            last = testing::AssertionFailure() << "XGetImage failed";
            return false;
          }
          last = AllPixelsNear(*image, kClearColour, kTolerance);
          if (last && shown) *shown = std::move(*image);
          return bool(last);
        },
        milliseconds(100));
    if (ended) return Ended("while its window was watched");
    if (!last) last << "\nits errors so far:\n" << Errors();
    return last;
  }

  // The validation layer is in the process, so its silence means something.
  testing::AssertionResult ValidationLoaded() const {
    const std::string maps = ReadFile("/proc/" + std::to_string(player_.pid()) + "/maps");
    if (maps.find("libVkLayer_khronos_validation.so") != std::string::npos) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "the validation layer is not loaded in the player";
  }

  // Declared in this order so the player goes first, then its server, then
  // the files.
  TempDir dir_;
  XServer x_;
  Process player_;
};

// One run from start to close. A grown window is blue to its last pixel only
// if the swapchain was rebuilt at the new size: a stale one leaves the new
// part unpainted. A shrunk window looks right even without a rebuild, so the
// swapchains the player creates are also logged from inside the process
// (swapchain_log.cpp, preloaded), extent by extent.
TEST_F(PlayerOnDesktop, ClearsEveryPixelThroughGrowAndShrinkAndEndsOnCloseRequest) {
  const std::string log = dir_.File("swapchains");
  const auto swapchains = [&] { return Lines(ReadFile(log)); };
  ASSERT_TRUE(StartPlayer({"LD_PRELOAD=" VARN_SWAPCHAIN_LOG_LIB, "VARN_SWAPCHAIN_LOG=" + log}));

  Window window = 0;
  ASSERT_TRUE(AwaitWindow(window));
  Image first;
  ASSERT_TRUE(AwaitClearColour(window, 1280, 720, &first));
  if (const char* path = std::getenv("VARN_DESKTOP_SCREENSHOT")) {
    EXPECT_TRUE(WritePpm(first, path)) << path;
  }
  EXPECT_TRUE(ValidationLoaded());
  // Frames have been shown, and none of them asked for a rebuild.
  EXPECT_EQ(swapchains(), std::vector<std::string>{"1280x720 0"});

  struct Size {
    unsigned width, height;
  };
  // The window starts centred, so the grown one still fits on the screen.
  for (const Size size : {Size{1600, 900}, Size{800, 450}}) {
    const std::string extent = std::to_string(size.width) + "x" + std::to_string(size.height);
    SCOPED_TRACE("resized to " + extent);
    x_.Resize(window, size.width, size.height);
    ASSERT_TRUE(AwaitClearColour(window, size.width, size.height));
    EXPECT_TRUE(WaitFor(seconds(10),
                        [&] {
                          const std::vector<std::string> made = swapchains();
                          return !made.empty() && made.back() == extent + " 0";
                        }))
        << "swapchains made: " << testing::PrintToString(swapchains());
  }
  // One rebuild per resize, each at the window's new size.
  EXPECT_EQ(swapchains(), (std::vector<std::string>{"1280x720 0", "1600x900 0", "800x450 0"}));

  EXPECT_TRUE(x_.AcceptsDeleteWindow(window));
  x_.SendDeleteWindow(window);
  ASSERT_TRUE(player_.WaitExit(kExitLimit));
  EXPECT_EQ(player_.Outcome(), "exit status 0");
  // Nothing from the validation layer, at start, on a rebuild or at teardown.
  EXPECT_EQ(Output(), GpuLines());
  EXPECT_EQ(Errors(), "");
}

// SIGTERM, and SIGINT as a terminal's Ctrl-C sends it, end the player as a
// quit does: releases run and the status is 0.
class PlayerSignalled : public PlayerOnDesktop, public testing::WithParamInterface<int> {};

TEST_P(PlayerSignalled, EndsWithStatusZeroAndNoValidationReport) {
  ASSERT_TRUE(StartPlayer());
  Window window = 0;
  ASSERT_TRUE(AwaitWindow(window));
  // Frames are being shown, so the signal meets the running frame loop.
  ASSERT_TRUE(AwaitClearColour(window, 1280, 720));
  EXPECT_TRUE(ValidationLoaded());

  player_.Signal(GetParam());
  ASSERT_TRUE(player_.WaitExit(kExitLimit));
  EXPECT_EQ(player_.Outcome(), "exit status 0");
  EXPECT_EQ(Output(), GpuLines());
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
  ASSERT_TRUE(player.WaitExit(kExitLimit));
  EXPECT_EQ(player.Outcome(), "exit status 2");
  EXPECT_EQ(ReadFile(dir.File("stdout")), "");
  const std::vector<std::string> errors = Lines(ReadFile(dir.File("stderr")));
  ASSERT_FALSE(errors.empty());
  // The stack trace follows on the next lines.
  EXPECT_EQ(errors[0], "panic: win: load SDL3: " + loaderText);
}

}  // namespace
}  // namespace desktop
