// What the window's own events make the frame loop do: a new size in pixels
// rebuilds the swapchain state even when Vulkan reports nothing, a window
// nobody sees is not drawn, and a window past the device's limits gets no
// swapchain until it fits again.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log.h"
#include "rows.h"

namespace exits {
namespace {

// A pass whose only event is this one.
Seq event(const std::string& what) { return {"event:" + what, "drained"}; }

std::vector<Row> resizeRows() {
  return {
      // Every acquisition and presentation succeeds, as on a window system
      // that scales a stale image to the window: the event alone rebuilds.
      variant("PixelSizeChangeRebuildsWhenVulkanSaysNothing",
              "sdl.sizes=1280x720,800x600\nsdl.events.2=0x207=800x600\nsdl.events.4=0x100",
              rebuildsAt("800x600"),
              [](const Run& run) {
                expectTrace(run, drained + frame + event("0x207 800x600") +
                                     Seq{"caps", "waitIdle"} + build("800x600") + drained + frame +
                                     quit);
              }),
      {
          .name = "PixelSizeOfTheSwapchainRebuildsNothing",
          .scenario = "sdl.events.2=0x207=1280x720\nsdl.events.3=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                expectTrace(run,
                            drained + frame + event("0x207 1280x720") + Seq{"caps"} + frame + quit);
              },
      },
      {
          // Below the surface's minimum the window's size clamps to the
          // extent the swapchain already has: no rebuild, no wait for idle.
          .name = "SizeEventsThatClampToTheSwapchainsExtentRebuildNothing",
          .scenario = "sdl.sizes=100x50\ncaps.minExtent=200x100\nsdl.events.2=0x207=100x50\n"
                      "sdl.events.3=0x207=100x50\nsdl.events.5=0x100",
          .releases = all(),
          .swapchains = {request("200x100")},
          .check =
              [](const Run& run) {
                expectTrace(run, drained + frame + event("0x207 100x50") + Seq{"caps"} + frame +
                                     event("0x207 100x50") + Seq{"caps"} + frame + drained + frame +
                                     quit);
              },
      },
      // One rebuild per pass, at the window's size once the burst is taken.
      variant("BurstOfPixelSizeChangesRebuildsOnce",
              "sdl.sizes=1280x720,1024x768\n"
              "sdl.events.2=0x207=900x600,0x207=1000x700,0x207=1024x768\n"
              "sdl.events.4=0x100",
              rebuildsAt("1024x768"),
              [](const Run& run) {
                expectTrace(run, drained + frame +
                                     Seq{"event:0x207 900x600", "event:0x207 1000x700",
                                         "event:0x207 1024x768", "drained", "caps", "waitIdle"} +
                                     build("1024x768") + drained + frame + quit);
              }),
      // A driver that reports the resize first has rebuilt at the new size
      // by the time the window's event comes: no second rebuild.
      variant("SuboptimalThenPixelSizeChangeRebuildsOnce",
              "sdl.sizes=1280x720,1024x768\n"
              "result.vkAcquireNextImageKHR=VK_SUBOPTIMAL_KHR@2\n"
              "sdl.events.3=0x207=1024x768\nsdl.events.5=0x100",
              suboptimalAcquireRebuildsAt("1024x768"),
              [](const Run& run) {
                expectTrace(run, drained + frame + drained + acquireAnswers("VK_SUBOPTIMAL_KHR") +
                                     build("1024x768") + event("0x207 1024x768") + Seq{"caps"} +
                                     frame + drained + frame + quit);
                expectImageAvailableRenewed(run);
              }),
  };
}

INSTANTIATE_TEST_SUITE_P(Resize, Exits, testing::ValuesIn(resizeRows()), RowName);

// Hidden on pass 2, nothing drawn on pass 3, seen again on pass 4.
Row unseenThenSeen(std::string name, const std::string& unseen, const std::string& seen) {
  return {
      .name = std::move(name),
      .scenario = "sdl.events.2=" + unseen + "\nsdl.events.4=" + seen + "\nsdl.events.6=0x100",
      .releases = all(),
      .check =
          [unseen, seen](const Run& run) {
            expectTrace(run, drained + frame + event(unseen) + drained + event(seen) + frame +
                                 drained + frame + quit);
            expectPausedAfter(run, {2, 3});
          },
  };
}

std::vector<Row> visibilityRows() {
  return {
      unseenThenSeen("HiddenUntilShown", "0x203", "0x202"),
      unseenThenSeen("MinimisedUntilRestored", "0x209", "0x20b"),
      unseenThenSeen("MinimisedUntilMaximised", "0x209", "0x20a"),
      unseenThenSeen("MinimisedUntilShown", "0x209", "0x202"),
      unseenThenSeen("OccludedUntilExposed", "0x216", "0x204"),
      {
          // Shown again but still covered: nothing is drawn until it is exposed.
          .name = "ShownButOccludedStaysUndrawn",
          .scenario = "sdl.events.2=0x203,0x216\nsdl.events.3=0x202\nsdl.events.4=0x204\n"
                      "sdl.events.5=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                expectTrace(run, drained + frame + Seq{"event:0x203", "event:0x216", "drained"} +
                                     event("0x202") + event("0x204") + frame + quit);
                expectPausedAfter(run, {2, 3});
              },
      },
      {
          .name = "QuitWhileHiddenEndsNormally",
          .scenario = "sdl.events.2=0x203\nsdl.events.4=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                expectTrace(run, drained + frame + event("0x203") + drained + quit);
                EXPECT_EQ(lines(run, "vkQueuePresentKHR").size(), 1u);
                expectPausedAfter(run, {2, 3});
              },
      },
      // A resize while hidden still rebuilds; drawing waits for the window.
      variant("ResizedWhileMinimisedRebuildsAndDrawsWhenRestored",
              "sdl.sizes=1280x720,800x600\nsdl.events.2=0x209,0x207=800x600\n"
              "sdl.events.4=0x20b\nsdl.events.5=0x100",
              rebuildsAt("800x600"),
              [](const Run& run) {
                expectTrace(run, drained + frame +
                                     Seq{"event:0x209", "event:0x207 800x600", "drained", "caps",
                                         "waitIdle"} +
                                     build("800x600") + drained + event("0x20b") + frame + quit);
                // The rebuild's pass goes straight on; the next one pauses.
                expectPausedAfter(run, {3});
              }),
  };
}

INSTANTIATE_TEST_SUITE_P(Visibility, Exits, testing::ValuesIn(visibilityRows()), RowName);
INSTANTIATE_TEST_SUITE_P(VisibilityWithoutWait, Exits,
                         testing::ValuesIn(withoutWait(visibilityRows())), RowName);

std::vector<Row> deviceLimitRows() {
  const Seq none;
  // Nothing is built at 5000x600 while passes go by, then a quit.
  const Row nothingBuilt = {
      .releases = all(0),
      .swapchains = none,
      .check =
          [](const Run& run) {
            for (const char* kind : {"swapchain", "image", "framebuffer"}) {
              EXPECT_EQ(lines(run, std::string("create ") + kind + "#").size(), 0u) << kind;
            }
            EXPECT_EQ(lines(run, "vkQueuePresentKHR").size(), 0u);
            expectPausedAfter(run, {1, 2});
          },
  };
  const std::string over = "caps.maxExtent=20000x20000\nsdl.events.3=0x100\n";
  return {
      variant("WiderThanTheFramebufferLimitBuildsNothing",
              over + "limits=4096x16384\nlimits.image2D=16384\nsdl.sizes=5000x600", nothingBuilt),
      variant("TallerThanTheFramebufferLimitBuildsNothing",
              over + "limits=16384x4096\nlimits.image2D=16384\nsdl.sizes=600x5000", nothingBuilt),
      variant("LargerThanTheImageLimitBuildsNothing",
              over + "limits=16384x16384\nlimits.image2D=4096\nsdl.sizes=5000x600", nothingBuilt),
      {
          .name = "AtTheLimitsBuilds",
          .scenario = "caps.maxExtent=20000x20000\nlimits=16384x16384\nsdl.sizes=16384x64\n"
                      "sdl.events.2=0x100",
          .releases = all(),
          .swapchains = {request("16384x64")},
      },
      {
          // Retried every pass, like a minimised window, until it fits.
          .name = "ShrunkBelowTheLimitsBuilds",
          .scenario = "caps.maxExtent=20000x20000\nlimits=4096x4096\n"
                      "sdl.sizes=5000x600,5000x600,1024x768\nsdl.events.4=0x100",
          .releases = all(),
          .swapchains = {request("1024x768")},
          .check =
              [](const Run& run) {
                expectTrace(run, drained + Seq{"caps", "size:5000x600"} + drained +
                                     build("1024x768") + drained + frame + quit);
                expectPausedAfter(run, {1});
              },
      },
      // Grown past the limits during the run: the old state is released
      // and nothing is built until the window fits again.
      variant("GrownPastTheLimitsDuringRun",
              "caps.maxExtent=20000x20000\nlimits=4096x4096\n"
              "sdl.sizes=1280x720,5000x600,1024x768\nsdl.events.2=0x207=5000x600\n"
              "sdl.events.5=0x100",
              rebuildsAt("1024x768"),
              [](const Run& run) {
                expectTrace(run, drained + frame + event("0x207 5000x600") +
                                     Seq{"caps", "waitIdle", "caps", "size:5000x600"} + drained +
                                     build("1024x768") + drained + frame + quit);
              }),
  };
}

INSTANTIATE_TEST_SUITE_P(DeviceLimits, Exits, testing::ValuesIn(deviceLimitRows()), RowName);
INSTANTIATE_TEST_SUITE_P(DeviceLimitsWithoutWait, Exits,
                         testing::ValuesIn(withoutWait(deviceLimitRows())), RowName);

}  // namespace
}  // namespace exits
