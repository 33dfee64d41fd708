// The player on a headless Wayland compositor (weston, sway) through SDL3's
// Wayland driver, with the real Vulkan driver and the validation layer: the
// GPU lines it prints, every pixel of its window on the compositor's
// screenshots, rebuilds when the compositor sizes the window, and how it ends
// on SIGTERM. Nothing reaches the player from an X server: it has no DISPLAY.
//
// On Wayland the driver never reports a resize (every acquisition and
// presentation returns VK_SUCCESS, and the compositor scales the stale image
// to the window), so the swapchains the player creates are counted from
// inside it, size by size, through the preloaded hooks.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/desktop.h"
#include "tests/support/wayland.h"

namespace support {
namespace {

std::string extent(unsigned width, unsigned height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// One player on its own compositor, of the kind each test starts; the
// desktop fixture's player, files and hooks without its X server.
class PlayerOnWayland : public PlayerOnDesktop {
 protected:
  void SetUp() override {
    if (std::string why = MissingSdl(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(dir_.path().empty()) << "cannot make a temporary directory";
    ASSERT_EQ(mkdir(dir_.File("runtime").c_str(), 0700), 0) << "cannot make the runtime folder";
  }
  // The player goes before its compositor, however the test ended.
  void TearDown() override { player_.Kill(); }

  void StartCompositor(CompositorKind kind) {
    if (std::string why = compositor_.Start(kind); !why.empty()) {
      GTEST_SKIP() << "no " << CompositorName(kind) << " compositor: " << why;
    }
  }

  testing::AssertionResult StartPlayer(Options options = {}) {
    options.env.insert(options.env.begin(),
                       {compositor_.DisplayVariable(), "SDL_VIDEO_DRIVER=wayland"});
    return PlayerOnDesktop::StartPlayer(options);
  }

  // Waits until the compositor shows the clear colour over exactly a width
  // by height rectangle, and on every pixel of it: a window painted only in
  // part, or at another size, never passes.
  testing::AssertionResult AwaitClearWindow(unsigned width, unsigned height) {
    return AwaitSight(
        [&](bool&) -> testing::AssertionResult {
          Image shot;
          if (testing::AssertionResult taken = compositor_.Screenshot(shot); !taken) return taken;
          const std::optional<Rect> region = RegionOf(shot, kClearColour, kTolerance);
          if (!region) {
            return testing::AssertionFailure() << "no pixel of the clear colour on the screen";
          }
          if (region->width != width || region->height != height) {
            return testing::AssertionFailure()
                   << "the clear colour covers " << extent(region->width, region->height) << " at ("
                   << region->x << ", " << region->y << "), not " << extent(width, height);
          }
          return AllPixelsNear(Crop(shot, *region), kClearColour, kTolerance);
        },
        milliseconds(200));
  }

  // Waits until the latest swapchain is width by height.
  testing::AssertionResult AwaitSwapchain(unsigned width, unsigned height) {
    const std::string want = extent(width, height);
    if (WaitFor(kSettleLimit, [&] {
          const std::vector<std::string> made = Swapchains();
          return !made.empty() && made.back() == want;
        })) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "no swapchain " << want << "; made: " << testing::PrintToString(Swapchains());
  }

  // Asked to end (SIGTERM, or the compositor's close), the player ends as a
  // quit does: status 0, and nothing from the validation layer or anyone
  // else, at start, on a rebuild or at teardown.
  void EndsCleanly() {
    ASSERT_TRUE(player_.WaitExit(kExitLimit));
    EXPECT_EQ(player_.Outcome(), "exit status 0");
    EXPECT_TRUE(OnlyGpuLines(Output()));
    EXPECT_EQ(Errors(), "");
  }

  std::string PidCriterion() const { return "[pid=" + std::to_string(player_.pid()) + "] "; }

  Compositor compositor_;
};

// weston leaves a new window at the size it asked for; sway tiles it over
// the whole output right after it appears, which the player must follow
// with a rebuild at the output's size.
struct Placement {
  CompositorKind kind;
  unsigned width, height;
  std::vector<std::string> swapchains;
};

void PrintTo(const Placement& placement, std::ostream* out) {
  *out << CompositorName(placement.kind) << " at " << extent(placement.width, placement.height);
}

class PlayerPlaced : public PlayerOnWayland, public testing::WithParamInterface<Placement> {};

TEST_P(PlayerPlaced, ClearsEveryPixelAtTheCompositorsSizeAndEndsOnSigterm) {
  const Placement& placement = GetParam();
  StartCompositor(placement.kind);
  if (IsSkipped()) return;
  ASSERT_TRUE(StartPlayer());

  ASSERT_TRUE(AwaitClearWindow(placement.width, placement.height));
  EXPECT_TRUE(ValidationLoaded());
  ASSERT_TRUE(AwaitSwapchain(placement.width, placement.height));
  EXPECT_EQ(Swapchains(), placement.swapchains);
  player_.Signal(SIGTERM);
  EndsCleanly();
}

INSTANTIATE_TEST_SUITE_P(
    Compositors, PlayerPlaced,
    testing::Values(Placement{CompositorKind::kWeston, 1280, 720, {"1280x720"}},
                    Placement{CompositorKind::kSway, 1920, 1080, {"1280x720", "1920x1080"}}),
    [](const testing::TestParamInfo<Placement>& info) { return CompositorName(info.param.kind); });

// sway sizes the window from outside, as a user dragging its edge would. The
// driver says nothing of it, so each size must come from SDL's report of the
// window's new size in pixels: one rebuild per size, at that size, and a
// grown window blue to its last pixel. Closed from sway, it ends as on a quit.
TEST_F(PlayerOnWayland, RebuildsOnceAtEverySizeSwaySetsAndEndsOnItsClose) {
  StartCompositor(CompositorKind::kSway);
  if (IsSkipped()) return;
  ASSERT_TRUE(StartPlayer());
  ASSERT_TRUE(AwaitClearWindow(1920, 1080));
  ASSERT_TRUE(AwaitSwapchain(1920, 1080));

  // Floating, the window goes back to the size it asked for.
  ASSERT_TRUE(compositor_.Command(PidCriterion() + "floating enable"));
  ASSERT_TRUE(AwaitClearWindow(1280, 720));
  ASSERT_TRUE(AwaitSwapchain(1280, 720));
  std::vector<std::string> want = {"1280x720", "1920x1080", "1280x720"};

  // Grown, shrunk to odd sides and to sway's smallest floating window, and
  // grown from there.
  for (const Size size : {Size{1600, 900}, Size{641, 479}, Size{75, 50}, Size{1800, 1000}}) {
    const std::string set = extent(size.width, size.height);
    SCOPED_TRACE("resized to " + set);
    ASSERT_TRUE(compositor_.Command(PidCriterion() + "resize set " + std::to_string(size.width) +
                                    " " + std::to_string(size.height)));
    ASSERT_TRUE(AwaitClearWindow(size.width, size.height));
    ASSERT_TRUE(AwaitSwapchain(size.width, size.height));
    want.push_back(set);
  }
  EXPECT_EQ(Swapchains(), want);
  EXPECT_TRUE(ValidationLoaded());
  // The close a user asks of sway (xdg_toplevel's close).
  ASSERT_TRUE(compositor_.Command(PidCriterion() + "kill"));
  EndsCleanly();
}

// With FIFO, presentation waits for the compositor's frame callback, which a
// hidden surface never gets: a player that keeps presenting while hidden
// never returns to its events, and SIGTERM goes unanswered until the window
// is shown again. Where SDL reports the window hidden, minimised or occluded,
// the player stops presenting and SIGTERM ends it. Where SDL reports none of
// them, the player cannot know, and the test says what SDL did report.
TEST_F(PlayerOnWayland, EndsOnSigtermWhileInSwaysScratchpadWithFifo) {
  StartCompositor(CompositorKind::kSway);
  if (IsSkipped()) return;
  const std::string events = dir_.File("events");
  ASSERT_TRUE(StartPlayer(
      {.env = {"VARN_EVENT_LOG=" + events, "MESA_VK_WSI_PRESENT_MODE=fifo"}, .runner = {}}));
  ASSERT_TRUE(AwaitClearWindow(1920, 1080));
  const auto reported = [&](std::initializer_list<std::string_view> names) {
    for (const std::string& event : Lines(ReadFile(events))) {
      if (std::find(names.begin(), names.end(), event) != names.end()) return true;
    }
    return false;
  };
  // The log sees what SDL reports, so its silence later means something.
  ASSERT_TRUE(reported({"shown"})) << "the event log has no \"shown\": " << ReadFile(events);

  ASSERT_TRUE(compositor_.Command(PidCriterion() + "move scratchpad"));
  if (!WaitFor(seconds(3), [&] { return reported({"hidden", "minimized", "occluded"}); })) {
    std::string seen;
    for (const std::string& event : Lines(ReadFile(events))) {
      seen += (seen.empty() ? "" : ", ") + event;
    }
    GTEST_SKIP() << "SDL reported the window neither hidden, minimised nor occluded within 3 s of "
                    "its move to sway's scratchpad; the window events it reported from the start: "
                 << seen
                 << ". The player then keeps presenting, and with FIFO it blocks in presentation "
                    "until the window is shown again";
  }
  player_.Signal(SIGTERM);
  EndsCleanly();
}

}  // namespace
}  // namespace support
