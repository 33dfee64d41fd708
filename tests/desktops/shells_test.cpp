// The player as a Wayland client of GNOME Shell and KWin, each started
// headless by the test and driven through its own scripting: it starts blue
// at 1280x720 (GNOME: under libdecor's title bar; KWin: under its own
// decoration), follows the sizes the desktop gives it, ends with 0 on the
// desktop's close (GNOME: Alt+F4) and on SIGTERM, with the validation layer
// silent throughout.
//
// Minimised or moved to another workspace, the window is not seen. A
// compositor that offers xdg_wm_base 6 can say so (xdg_toplevel's
// "suspended" state, which SDL reports as occluded): there the player must
// stop presenting, idle, be blue again when shown, and end on SIGTERM at
// once. An older compositor tells the window nothing, so the player cannot
// know and keeps presenting; the test then measures that and skips, saying
// so.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/desktops/events.h"
#include "tests/support/desktop.h"
#include "tests/support/gnome.h"
#include "tests/support/kwin.h"
#include "tests/support/session.h"
#include "tests/support/wayland.h"

namespace desktops {
namespace {

using namespace support;

std::string extent(Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

template <typename Shell>
class PlayerOnShell : public PlayerOnDesktop {
 protected:
  // No X server: the player reaches only the shell's Wayland socket.
  void SetUp() override {
    if (std::string why = MissingSdl(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(dir_.path().empty()) << "cannot make a temporary directory";
    ASSERT_EQ(mkdir(dir_.File("runtime").c_str(), 0700), 0) << "cannot make the runtime folder";
    if (std::string why = shell_.Start(); !why.empty()) {
      GTEST_SKIP() << Shell::kName << " cannot run here: " << why;
    }
    if constexpr (requires { shell_.note(); }) {
      if (!shell_.note().empty()) std::printf("%s: %s\n", Shell::kName, shell_.note().c_str());
    }
  }
  // The player goes before its shell, however the test ended.
  void TearDown() override { player_.Kill(); }

  std::string events() const { return dir_.File("events"); }
  std::string Name() const { return std::string(Shell::kName) + " " + shell_.version(); }

  testing::AssertionResult StartPlayer() {
    return PlayerOnDesktop::StartPlayer(
        {.env = {"WAYLAND_DISPLAY=" + shell_.socket(), "SDL_VIDEO_DRIVER=wayland",
                 "VARN_EVENT_LOG=" + events()},
         .runner = {}});
  }

  // Waits until the shell gives the window content of size, the latest
  // swapchain has that size, frames go on, and (where the shell takes
  // screenshots) the clear colour covers exactly that rectangle, to its
  // last pixel.
  testing::AssertionResult AwaitShown(Size size) {
    const uint64_t frames = Frames();
    return AwaitSight(
        [&](bool&) -> testing::AssertionResult {
          const std::optional<Size> content = shell_.ContentSize(player_.pid());
          if (!content)
            return testing::AssertionFailure() << "the shell has no window of the player";
          if (content->width != size.width || content->height != size.height) {
            return testing::AssertionFailure()
                   << "the window's content is " << extent(*content) << ", not " << extent(size);
          }
          const std::vector<std::string> made = Swapchains();
          if (made.empty() || made.back() != extent(size)) {
            return testing::AssertionFailure()
                   << "swapchains made: " << testing::PrintToString(made);
          }
          if (Frames() < frames + 3) return testing::AssertionFailure() << "no new frames";
          if (!Shell::kScreenshots) return testing::AssertionSuccess();
          Image shot;
          if (testing::AssertionResult taken = shell_.Screenshot(shot); !taken) return taken;
          const std::optional<Rect> region = RegionOf(shot, kClearColour, kTolerance);
          if (!region) return testing::AssertionFailure() << "no pixel of the clear colour";
          if (region->width != size.width || region->height != size.height) {
            return testing::AssertionFailure() << "the clear colour covers " << region->width << "x"
                                               << region->height << ", not " << extent(size);
          }
          return AllPixelsNear(Crop(shot, *region), kClearColour, kTolerance);
        },
        milliseconds(250));
  }

  testing::AssertionResult StartShown() {
    if (testing::AssertionResult started = StartPlayer(); !started) return started;
    if (testing::AssertionResult shown = AwaitShown({1280, 720}); !shown) return shown;
    return ValidationLoaded();
  }

  Shell shell_;
};

using Shells = testing::Types<GnomeShell, KWin>;
struct ShellNames {
  template <typename T>
  static std::string GetName(int) {
    return T::kName == std::string("KWin") ? "KWin" : "GnomeShell";
  }
};
TYPED_TEST_SUITE(PlayerOnShell, Shells, ShellNames);

// Sizes the shell gives the window's frame, grown first; the content is
// what the decoration leaves inside the frame, and each must bring one
// rebuild at its size. Closed through the desktop, the player ends as on a quit.
TYPED_TEST(PlayerOnShell, FollowsTheSizesTheDesktopSetsAndEndsOnItsClose) {
  ASSERT_TRUE(this->StartShown());
  std::vector<std::string> want = {"1280x720"};
  Size last{1280, 720};
  for (const Size frame : {Size{1600, 900}, Size{800, 500}}) {
    SCOPED_TRACE("frame resized to " + extent(frame));
    ASSERT_TRUE(this->shell_.Resize(this->player_.pid(), frame.width, frame.height));
    // Inside the frame: the decoration's borders and title bar take the rest.
    std::optional<Size> content;
    ASSERT_TRUE(WaitFor(seconds(20),
                        [&] {
                          content = this->shell_.ContentSize(this->player_.pid());
                          return content &&
                                 (content->width != last.width || content->height != last.height);
                        }))
        << "the content stays " << extent(last);
    ASSERT_TRUE(this->AwaitShown(*content));
    want.push_back(extent(*content));
    last = *content;
  }
  EXPECT_EQ(this->Swapchains(), want);
  std::printf("%s: swapchains %s\n", this->Name().c_str(),
              testing::PrintToString(this->Swapchains()).c_str());
  ASSERT_TRUE(this->shell_.Act(this->player_.pid(), WindowAction::kClose));
  ASSERT_TRUE(this->player_.WaitExit(this->kExitLimit));
  EXPECT_EQ(this->player_.Outcome(), "exit status 0");
  EXPECT_TRUE(OnlyGpuLines(this->Output()));
  EXPECT_EQ(this->Errors(), "");
}

TYPED_TEST(PlayerOnShell, EndsOnSigtermWhileShown) {
  ASSERT_TRUE(this->StartShown());
  milliseconds took{};
  EXPECT_TRUE(this->EndsOnSigterm(&took));
  std::printf("%s: SIGTERM while shown: status 0 after %lld ms\n", this->Name().c_str(),
              static_cast<long long>(took.count()));
}

TYPED_TEST(PlayerOnShell, IdlesWhileMinimisedOrOnAnotherWorkspaceWhereTheDesktopSaysSo) {
  const std::optional<uint32_t> xdg = XdgWmBaseVersion(this->shell_.socket());
  ASSERT_TRUE(xdg) << "cannot connect to " << this->shell_.socket();
  const bool says = *xdg >= 6;
  ASSERT_TRUE(this->StartShown());
  const pid_t pid = this->player_.pid();
  struct Hiding {
    const char* name;
    WindowAction hide, show;
  };
  std::string record;
  for (const Hiding hiding :
       {Hiding{"minimised", WindowAction::kMinimise, WindowAction::kRestore},
        Hiding{"on another workspace", WindowAction::kToOtherWorkspace, WindowAction::kBack}}) {
    SCOPED_TRACE(hiding.name);
    const size_t before = EventCount(this->events());
    ASSERT_TRUE(this->shell_.Act(pid, hiding.hide));
    typename PlayerOnShell<TypeParam>::Usage hidden;
    if (says) {
      // GNOME suspends a window about 3 s after it is hidden.
      ASSERT_TRUE(this->AwaitNoFrames(seconds(15)))
          << "SDL reported: " << EventsFrom(this->events(), before);
      EXPECT_TRUE(this->Idles(hidden)) << "SDL reported: " << EventsFrom(this->events(), before);
    } else {
      hidden = this->Measure(seconds(3));
    }
    const std::string reported = EventsFrom(this->events(), before);
    const size_t shownAt = EventCount(this->events());
    ASSERT_TRUE(this->shell_.Act(pid, hiding.show));
    ASSERT_TRUE(this->AwaitShown({1280, 720}));
    record += std::string(record.empty() ? "" : "; ") + hiding.name + ": " +
              std::to_string(hidden.frames) + " frames and " +
              std::to_string(int(hidden.cpu * 100 + 0.5)) + " % of a core in 3 s, SDL reported " +
              reported + "; shown again: " + EventsFrom(this->events(), shownAt);
  }
  std::printf("%s (xdg_wm_base %u): %s\n", this->Name().c_str(), *xdg, record.c_str());
  if (!says) {
    EXPECT_TRUE(this->EndsOnSigterm());
    GTEST_SKIP() << this->Name() << " offers xdg_wm_base " << *xdg
                 << ", which has no suspended state, so nothing tells the player its window is "
                    "not seen and it keeps presenting (MAILBOX). Measured: "
                 << record;
  }
  // Suspended again, SIGTERM ends it at once.
  ASSERT_TRUE(this->shell_.Act(pid, WindowAction::kMinimise));
  ASSERT_TRUE(this->AwaitNoFrames(seconds(15)));
  milliseconds took{};
  EXPECT_TRUE(this->EndsOnSigterm(&took));
  std::printf("%s: SIGTERM while suspended: status 0 after %lld ms\n", this->Name().c_str(),
              static_cast<long long>(took.count()));
}

}  // namespace
}  // namespace desktops
