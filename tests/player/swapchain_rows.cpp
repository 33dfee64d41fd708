// The swapchain state's build and release.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log.h"
#include "rows.h"

namespace exits {
namespace {

// Builds a table in which each row pairs a scripted scenario with the outcome the player must
// give: how it ends, its message, the order of releases, the swapchain requests and, for some
// rows, the calls it traced. Rows cover a failure at successive steps of the build, the choice of
// extent, and windows with a zero side that must wait. Helpers such as variant and buildFails fill
// in the parts that rows share, and a check lambda reads the recorded run where order or arguments
// matter. The table feeds the parameterised Exits tests twice, once as written and once through
// withoutWait.
std::vector<Row> swapchainRows() {
  // Marks rows that must request no swapchain at all. It has to be set explicitly: rows that leave
  // .swapchains out, such as BuildOrder, do create one.
  const Seq none;
  // The command pool is the last object made before the swapchain, as BuildOrder shows, so this is
  // the whole release list while no swapchain exists. A failed vkCreateSwapchainKHR leaves nothing
  // new to release and expects the same list.
  const Seq beforeBuild = releases(Made::CommandPool);
  // One colour view for each of the three swapchain images. They are calls 1 to 3 of
  // vkCreateImageView, which is why DepthViewFails has to fail call 4.
  const Seq views = times(3, "imageView");
  // Gives only the expected half of a row; variant adds the name and scenario. Just the extent
  // differs between these rows, so the request's other arguments keep their defaults.
  const auto builtAt = [](std::string extent) {
    return Row{.releases = all(), .swapchains = {request(extent)}};
  };
  // The failure rows follow the order of the build, so the expected releases grow from row to row:
  // a failed step adds nothing itself, but the next row includes what that step makes. For
  // example, DepthMemoryFails releases the image, and DepthBindFails releases the image and its
  // memory. Among the extent rows, MaximumBelowMinimumWins raises 100x100 to 300x300 and then cuts
  // it to 200x250, which would come out as 300x300 if the clamps were swapped.
  return {
      {
          .name = "CapabilitiesFail",
          .scenario = "result.vkGetPhysicalDeviceSurfaceCapabilitiesKHR=VK_ERROR_SURFACE_LOST_KHR",
          .end = End::Abort,
          // Not one of the results with a name of its own.
          .message = "vkGetPhysicalDeviceSurfaceCapabilitiesKHR: VkResult(-1000000000)",
          .releases = beforeBuild,
          .swapchains = none,
      },
      variant("WindowSizeFails", "sdl.sizes=fail\nsdl.error=Invalid window",
              abortsBeforeBuild("SDL_GetWindowSizeInPixels: Invalid window", beforeBuild)),
      {
          .name = "SwapchainCreationFails",
          .scenario = "result.vkCreateSwapchainKHR=VK_ERROR_OUT_OF_DEVICE_MEMORY",
          .end = End::Abort,
          .message = "vkCreateSwapchainKHR: VK_ERROR_OUT_OF_DEVICE_MEMORY",
          .releases = beforeBuild,
          .swapchains = {request() + " -> VK_ERROR_OUT_OF_DEVICE_MEMORY"},
      },
      buildFails("ImageCountFails", "result.vkGetSwapchainImagesKHR=VK_ERROR_OUT_OF_HOST_MEMORY@1",
                 "vkGetSwapchainImagesKHR(count): VK_ERROR_OUT_OF_HOST_MEMORY", Seq{"swapchain"}),
      buildFails("ImageListFails", "result.vkGetSwapchainImagesKHR=VK_ERROR_OUT_OF_HOST_MEMORY@2",
                 "vkGetSwapchainImagesKHR(list): VK_ERROR_OUT_OF_HOST_MEMORY", Seq{"swapchain"}),
      buildFails("NoSwapchainImages", "images=0", "vk: vkGetSwapchainImagesKHR(count): 0 entries",
                 Seq{"swapchain"}),
      buildFails("ImageListIncomplete", "result.vkGetSwapchainImagesKHR=VK_INCOMPLETE@2",
                 "vkGetSwapchainImagesKHR(list): VK_INCOMPLETE", Seq{"swapchain"}),
      buildFails("SecondColourViewFails", "result.vkCreateImageView=VK_ERROR_OUT_OF_HOST_MEMORY@2",
                 "vkCreateImageView: VK_ERROR_OUT_OF_HOST_MEMORY", Seq{"imageView", "swapchain"}),
      buildFails("DepthImageFails", "result.vkCreateImage=VK_ERROR_OUT_OF_DEVICE_MEMORY",
                 "vkCreateImage: VK_ERROR_OUT_OF_DEVICE_MEMORY", views + Seq{"swapchain"}),
      // The image is made, then given back when no memory type fits.
      buildFails("NoDeviceLocalMemoryForDepth", "memoryTypes=0x6",
                 "vk: no memory type for bits 0x1 props 0x1",
                 Seq{"image"} + views + Seq{"swapchain"}),
      buildFails("DepthMemoryFails", "result.vkAllocateMemory=VK_ERROR_OUT_OF_DEVICE_MEMORY",
                 "vkAllocateMemory: VK_ERROR_OUT_OF_DEVICE_MEMORY",
                 Seq{"image"} + views + Seq{"swapchain"}),
      buildFails("DepthBindFails", "result.vkBindImageMemory=VK_ERROR_OUT_OF_DEVICE_MEMORY",
                 "vkBindImageMemory: VK_ERROR_OUT_OF_DEVICE_MEMORY",
                 Seq{"image", "memory"} + views + Seq{"swapchain"}),
      buildFails("DepthViewFails", "result.vkCreateImageView=VK_ERROR_OUT_OF_HOST_MEMORY@4",
                 "vkCreateImageView: VK_ERROR_OUT_OF_HOST_MEMORY",
                 Seq{"image", "memory"} + views + Seq{"swapchain"}),
      buildFails(
          "ThirdFramebufferFails", "result.vkCreateFramebuffer=VK_ERROR_OUT_OF_HOST_MEMORY@3",
          "vkCreateFramebuffer: VK_ERROR_OUT_OF_HOST_MEMORY",
          times(2, "framebuffer") + Seq{"imageView", "image", "memory"} + views + Seq{"swapchain"}),
      buildFails("SecondRenderFinishedSemaphoreFails",
                 "result.vkCreateSemaphore=VK_ERROR_OUT_OF_HOST_MEMORY@2",
                 "vkCreateSemaphore: VK_ERROR_OUT_OF_HOST_MEMORY",
                 times(3, "framebuffer") + Seq{"imageView", "image", "memory"} + views +
                     Seq{"swapchain", "semaphore"}),
      // The window's size, clamped to the surface's minimum first, then to its
      // maximum.
      variant("NarrowWindowTakesMinimumExtent",
              "sdl.sizes=100x50\ncaps.minExtent=200x100\nsdl.events.2=0x100", builtAt("200x100")),
      variant("LargeWindowTakesMaximumExtent",
              "sdl.sizes=5000x9000\ncaps.maxExtent=4096x2000\nsdl.events.2=0x100",
              builtAt("4096x2000")),
      variant("ZeroWindowTakesMinimumExtent",
              "sdl.sizes=0x0\ncaps.minExtent=64x48\nsdl.events.2=0x100", builtAt("64x48")),
      variant("MaximumBelowMinimumWins",
              "sdl.sizes=100x100\ncaps.minExtent=300x300\ncaps.maxExtent=200x250\n"
              "sdl.events.2=0x100",
              builtAt("200x250")),
      // A surface's limits are unsigned: a maximum of 2^31 or more, in
      // either dimension, leaves the window's size as it is.
      variant("MaximumWidthOf2Pow31", "caps.maxExtent=2147483648x16384\nsdl.events.2=0x100",
              builtAt("1280x720")),
      variant("MaximumHeightOf2Pow31", "caps.maxExtent=16384x2147483648\nsdl.events.2=0x100",
              builtAt("1280x720")),
      variant("MaximumExtentOf2Pow31", "caps.maxExtent=2147483648x2147483648\nsdl.events.2=0x100",
              builtAt("1280x720")),
      variant("MaximumWidthOfUint32Max", "caps.maxExtent=4294967295x16384\nsdl.events.2=0x100",
              builtAt("1280x720")),
      variant("MaximumHeightOfUint32Max", "caps.maxExtent=16384x4294967295\nsdl.events.2=0x100",
              builtAt("1280x720")),
      variant("MaximumExtentOfUint32Max",
              "caps.maxExtent=4294967295x4294967295\nsdl.events.2=0x100", builtAt("1280x720")),
      {
          // The window's size is used, not the surface's current extent; the
          // depth image, framebuffers and render area all follow it.
          .name = "WindowSizeNotCurrentExtent",
          .scenario = "sdl.sizes=800x600\ncaps.currentExtent=1024x768\nsdl.events.2=0x100",
          .releases = all(),
          .swapchains = {request("800x600")},
          .check =
              [](const Run& run) {
                // The space after vkCreateImage keeps vkCreateImageView lines from matching. The
                // final x1 is the image's depth, as Vulkan gives image extents in three
                // dimensions.
                EXPECT_EQ(field(first(run, "vkCreateImage "), "extent"), "800x600x1");
                for (const std::string& line : lines(run, "vkCreateFramebuffer")) {
                  EXPECT_EQ(field(line, "extent"), "800x600");
                }
                EXPECT_EQ(field(first(run, "vkCmdBeginRenderPass"), "area"), "0,0,800x600");
              },
      },
      {
          .name = "MinimumImageCountAndTransformPassedOn",
          .scenario = "caps.minImageCount=2\ncaps.maxImageCount=2\ncaps.transform=0x4\n"
                      "sdl.events.4=0x100",
          .releases = all(2),
          .swapchains = {request("1280x720", 2, 1, 50, 0, "0x4")},
      },
      {
          // A swapchain may have more images than asked for: each gets its
          // view, framebuffer and render-finished semaphore.
          .name = "MoreImagesThanRequested",
          .scenario = "images=5\nsdl.events.7=0x100",
          .releases = all(5),
      },
      {
          .name = "BuildOrder",
          .scenario = "sdl.events.1=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                // Numbers count per kind in order of creation: imageView#1 to #3 are the colour
                // views and #4 the depth view. Semaphores #1 to #3 are the render-finished ones,
                // one per image; the fourth and the fence come after them.
                EXPECT_EQ(join(objects(run, "create ")),
                          "instance#1 surface#1 device#1 renderPass#1 commandPool#1 swapchain#1 "
                          "imageView#1 imageView#2 imageView#3 image#1 memory#1 imageView#4 "
                          "framebuffer#1 framebuffer#2 framebuffer#3 semaphore#1 semaphore#2 "
                          "semaphore#3 semaphore#4 fence#1");
                const Seq framebuffers = lines(run, "vkCreateFramebuffer");
                // An ASSERT, because the next check indexes the list and must not run on a shorter
                // one.
                ASSERT_EQ(framebuffers.size(), 3u);
                // The second framebuffer shows both rules at once: it takes the colour view of its
                // own image, #2, and the depth view that is made only once, #4. The first would
                // not tell an indexed view from one that is always the first.
                EXPECT_EQ(framebuffers[1],
                          "vkCreateFramebuffer renderPass#1 attachments=imageView#2,imageView#4 "
                          "extent=1280x720 layers=1");
              },
      },
      {
          // A minimised window: nothing is built, the loop keeps taking
          // events and tries again until the size has no zero side.
          .name = "ZeroSizeWindowBuildsWhenRestored",
          .scenario = "caps.minExtent=0x0\nsdl.sizes=0x0,640x0,800x600\nsdl.events.4=0x100",
          .releases = all(),
          .swapchains = {request("800x600")},
          .check =
              [](const Run& run) {
                // The trace starts after start-up, whose own attempt has already used the first
                // size, 0x0. Pass 1 therefore reads 640x0, where one zero side is enough to build
                // nothing, and pass 2 reads 800x600 and builds.
                expectTrace(run, drained + Seq{"caps", "size:640x0"} + drained + build("800x600") +
                                     drained + frame + quit);
                // Pass 2 does not pause although it draws nothing, since it has just built a
                // swapchain to draw with.
                expectPausedAfter(run, {1});
              },
      },
      {
          .name = "ZeroSizeWindowQuitEndsNormally",
          .scenario = "caps.minExtent=0x0\nsdl.sizes=0x0\nsdl.events.3=0x300,0x100",
          .releases = all(0),
          .swapchains = none,
          .check =
              [](const Run& run) {
                // The single scripted size keeps being returned once the list is used up. In pass
                // 3 the first event is taken without ending the run, and the quit behind it ends
                // the pass before another build attempt.
                expectTrace(run, drained + Seq{"caps", "size:0x0"} + drained +
                                     Seq{"caps", "size:0x0", "event:0x300"} + quit);
                expectPausedAfter(run, {1, 2});
              },
      },
      {
          // A surface whose largest extent is 0x0 clamps every window to a
          // zero size: like a minimised window, nothing is built and a quit
          // ends the run normally.
          .name = "ZeroMaximumExtentBuildsNothing",
          .scenario = "caps.maxExtent=0x0\nsdl.events.3=0x100",
          .releases = all(0),
          .swapchains = none,
          .check =
              [](const Run& run) {
                // The size entry is the window's own size as read, before clamping, so it stays
                // 1280x720 here; the zero extent shows only in that no build follows. The limits
                // are read again on each pass that retries.
                expectTrace(run, drained + Seq{"caps", "size:1280x720"} + drained +
                                     Seq{"caps", "size:1280x720"} + quit);
                expectPausedAfter(run, {1, 2});
              },
      },
      // A failing retry aborts like any failed build, on an empty state.
      variant("ZeroSizeRetryFails",
              "caps.minExtent=0x0\nsdl.sizes=0x0\n"
              "result.vkGetPhysicalDeviceSurfaceCapabilitiesKHR=VK_ERROR_DEVICE_LOST@3",
              abortsBeforeBuild("vkGetPhysicalDeviceSurfaceCapabilitiesKHR: VK_ERROR_DEVICE_LOST",
                                all(0)),
              [](const Run& run) {
                // The first capabilities query belongs to start-up and the second to pass 1, so @3
                // hits the retry in pass 2. The window's size is not read after the failure, and
                // the device is waited on before the releases.
                expectTrace(run, drained + Seq{"caps", "size:0x0"} + drained +
                                     Seq{"caps:VK_ERROR_DEVICE_LOST", "waitIdle"});
                expectPausedAfter(run, {1});
              }),
      variant("MinimisedDuringRun",
              "caps.minExtent=0x0\nsdl.sizes=1280x720,0x0,0x0,1024x768\n"
              "result.vkAcquireNextImageKHR=VK_SUBOPTIMAL_KHR@2\nsdl.events.6=0x100",
              suboptimalAcquireRebuildsAt("1024x768"),
              [](const Run& run) {
                // Start-up reads 1280x720, the rebuild in pass 2 reads the first 0x0, pass 3 the
                // second, and pass 4 reads 1024x768 and builds. The first frame at the new size
                // comes in pass 5.
                expectTrace(run, drained + frame + drained + acquireAnswers("VK_SUBOPTIMAL_KHR") +
                                     Seq{"caps", "size:0x0"} + drained + Seq{"caps", "size:0x0"} +
                                     drained + build("1024x768") + drained + frame + quit);
                // VK_SUBOPTIMAL_KHR is a success code, so that acquisition still signals its
                // semaphore. Vulkan does not allow a signalled semaphore to be handed to another
                // acquisition, hence the check for a new one.
                expectImageAvailableRenewed(run);
                // The rebuild's pass goes straight on; the next one pauses.
                expectPausedAfter(run, {3});
              }),
  };
}

INSTANTIATE_TEST_SUITE_P(Swapchain, Exits, testing::ValuesIn(swapchainRows()), RowName);
// Needs its own prefix, as both instantiations belong to the same suite. A row added to the table
// runs in both, so its expectations must hold in both; its name becomes part of the test's name
// and must be unique in the table.
INSTANTIATE_TEST_SUITE_P(SwapchainWithoutWait, Exits,
                         testing::ValuesIn(withoutWait(swapchainRows())), RowName);

}  // namespace
}  // namespace exits
