// The player under openbox on Xvfb, driven as a user drives a window manager:
// it starts blue at its own size inside openbox's frame, follows every size
// openbox gives it, presents nothing and idles while minimised (openbox
// unmaps an iconified client) or on another desktop, is blue again when
// shown, and ends with 0 when closed through openbox or by SIGTERM while
// hidden.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/desktops/events.h"
#include "tests/support/desktop.h"
#include "tests/support/openbox.h"

namespace desktops {
namespace {

using namespace support;

class PlayerOnOpenbox : public PlayerOnDesktop {
 protected:
  void SetUp() override {
    PlayerOnDesktop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (std::string why = openbox_.Start(x_); !why.empty()) {
      GTEST_SKIP() << "openbox cannot run here: " << why;
    }
  }
  void TearDown() override { player_.Kill(); }

  testing::AssertionResult StartShown(Window& window) {
    return StartShowing(window, {.env = {"VARN_EVENT_LOG=" + events()}, .runner = {}});
  }
  std::string events() const { return dir_.File("events"); }

  testing::AssertionResult AwaitSwapchain(const std::string& extent) {
    if (WaitFor(kSettleLimit,
                [&] { return !Swapchains().empty() && Swapchains().back() == extent; }))
      return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "no swapchain " << extent << "; made: " << testing::PrintToString(Swapchains());
  }

  // openbox hides a window by unmapping the client (iconified) or its frame
  // (another desktop), after the tool that asked has returned.
  testing::AssertionResult AwaitHidden(Window window) {
    if (WaitFor(kSettleLimit, [&] { return !x_.Viewable(window); }))
      return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "the window is still viewable after " << kSettleLimit.count() << " s";
  }

  // Shown again as the user sees it: viewable, where it was, and no longer
  // cut off by its frame. Until openbox has taken the request, an iconified
  // window still reads as where it was (openbox puts the unmapped frame back
  // there); then openbox slides the frame, one title bar high with the
  // client clipped inside, from below the screen to that place.
  testing::AssertionResult AwaitShownAt(Window window, const Rect& place) {
    const auto there = [&] {
      const std::optional<Rect> rect = x_.Geometry(window);
      return rect && rect->x == place.x && rect->y == place.y && x_.WhollyShown(window);
    };
    if (WaitFor(kSettleLimit, there)) return testing::AssertionSuccess();
    const std::optional<Rect> rect = x_.Geometry(window);
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << "after " << kSettleLimit.count() << " s the window is ";
    if (!rect) return failure << "gone";
    return failure << (x_.Viewable(window) ? "viewable" : "not viewable") << " at (" << rect->x
                   << ", " << rect->y << "), " << (x_.WhollyShown(window) ? "" : "not ")
                   << "wholly shown; it was at (" << place.x << ", " << place.y << ")";
  }

  Openbox openbox_;
};

// Sizes set through openbox (_NET_MOVERESIZE_WINDOW), grown first: a stale
// swapchain leaves the grown part unpainted. Closed through openbox
// (_NET_CLOSE_WINDOW, which it turns into WM_DELETE_WINDOW, as wmctrl -c and
// the frame's close button do), it ends as on a quit.
TEST_F(PlayerOnOpenbox, FollowsTheSizesOpenboxSetsAndEndsOnItsClose) {
  Window window = 0;
  ASSERT_TRUE(StartShown(window));
  for (const Size size : {Size{1600, 900}, Size{800, 450}, Size{1280, 720}}) {
    const std::string extent = std::to_string(size.width) + "x" + std::to_string(size.height);
    SCOPED_TRACE("resized through openbox to " + extent);
    ASSERT_TRUE(openbox_.Resize(window, size.width, size.height));
    ASSERT_TRUE(AwaitClearColour(window, size.width, size.height));
    ASSERT_TRUE(AwaitSwapchain(extent));
  }
  EXPECT_EQ(Swapchains(),
            (std::vector<std::string>{"1280x720", "1600x900", "800x450", "1280x720"}));
  ASSERT_TRUE(openbox_.Act(window, WindowAction::kClose));
  ASSERT_TRUE(player_.WaitExit(kExitLimit));
  EXPECT_EQ(player_.Outcome(), "exit status 0");
  EXPECT_TRUE(OnlyGpuLines(Output()));
  EXPECT_EQ(Errors(), "");
}

// How a user hides the window and shows it again.
struct Hiding {
  const char* name;
  WindowAction hide, show;
};

void PrintTo(const Hiding& hiding, std::ostream* out) { *out << hiding.name; }

class PlayerHiddenByOpenbox : public PlayerOnOpenbox, public testing::WithParamInterface<Hiding> {};

// Hidden, the player presents nothing and idles; shown, every pixel is blue
// again at its size and frames go on; hidden once more, SIGTERM ends it
// with 0 at once.
TEST_P(PlayerHiddenByOpenbox, IdlesWhileHiddenIsBlueWhenShownAndEndsOnSigterm) {
  const Hiding& hiding = GetParam();
  Window window = 0;
  ASSERT_TRUE(StartShown(window));
  const std::optional<Rect> shown = x_.Geometry(window);
  ASSERT_TRUE(shown);
  const Rect placed = *shown;
  const size_t before = EventCount(events());
  ASSERT_TRUE(openbox_.Act(window, hiding.hide));
  ASSERT_TRUE(AwaitHidden(window));
  ASSERT_TRUE(AwaitNoFrames(seconds(10))) << "SDL reported: " << EventsFrom(events(), before);
  Usage hidden;
  EXPECT_TRUE(Idles(hidden)) << "SDL reported: " << EventsFrom(events(), before);
  const std::string reported = EventsFrom(events(), before);

  const size_t shownAt = EventCount(events());
  const uint64_t frames = Frames();
  ASSERT_TRUE(openbox_.Act(window, hiding.show));
  ASSERT_TRUE(AwaitShownAt(window, placed));
  ASSERT_TRUE(AwaitClearColour(window, 1280, 720));
  ASSERT_TRUE(AwaitFrames(frames + 10));
  EXPECT_EQ(Swapchains(), std::vector<std::string>{"1280x720"});
  std::printf("openbox, %s: %llu frames and %.1f %% of a core in 3 s; SDL reported %s; shown: %s\n",
              hiding.name, static_cast<unsigned long long>(hidden.frames), hidden.cpu * 100,
              reported.c_str(), EventsFrom(events(), shownAt).c_str());

  ASSERT_TRUE(openbox_.Act(window, hiding.hide));
  ASSERT_TRUE(AwaitHidden(window));
  ASSERT_TRUE(AwaitNoFrames(seconds(10)));
  milliseconds took{};
  EXPECT_TRUE(EndsOnSigterm(&took));
  std::printf("openbox, %s: SIGTERM: status 0 after %lld ms\n", hiding.name,
              static_cast<long long>(took.count()));
}

INSTANTIATE_TEST_SUITE_P(
    Openbox, PlayerHiddenByOpenbox,
    testing::Values(Hiding{"minimised", WindowAction::kMinimise, WindowAction::kRestore},
                    Hiding{"on another desktop", WindowAction::kToOtherWorkspace,
                           WindowAction::kBack}),
    [](const testing::TestParamInfo<Hiding>& info) {
      return info.param.hide == WindowAction::kMinimise ? "Minimised" : "OnAnotherDesktop";
    });

}  // namespace
}  // namespace desktops
