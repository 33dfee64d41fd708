// Surface format, present mode, render pass, command pool and buffer,
// semaphores and fence, and the releases.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log.h"
#include "rows.h"
#include "tests/support/trace.h"

namespace exits {
namespace {

// Each row pairs a scenario with the outcome expected of it. The failure rows follow start-up in
// order, and each names the last thing made before the failing call: when the command pool fails
// that is the render pass, so renderPass, device, surface and instance are released. Rows that
// fail before the swapchain is requested use abortsBeforeBuild, the later ones aborts.
std::vector<Row> renderingRows() {
  // Comes out as device, surface, instance. It fits a failing render pass too, since a call that
  // fails leaves nothing of its own to release.
  const Seq afterDevice = releases(Made::Device);
  const auto formatTaken = [](std::string format) {
    // The format is captured by value because the check runs long after this call has returned; a
    // reference would dangle.
    return [format](const Run& run) {
      // The chosen format must come first in the list and 126 second: formatTaken("50") wants
      // "50,126". If no render pass was made, first gives "", field gives "" and the comparison
      // fails.
      EXPECT_EQ(field(first(run, "vkCreateRenderPass"), "formats"), format + ",126");
    };
  };
  // A format counts only together with its color space: with 44:1000104001,50:1000104002 the 50 is
  // passed over and the first entry, 44, is expected both in the swapchain request and in the
  // render pass.
  return {
      {
          .name = "NormalExitReleasesEverything",
          .scenario = "sdl.events.3=0x100",
          .releases = all(),
      },
      {
          .name = "SrgbPairTakenAlsoWhenLast",
          .scenario = "formats=44:0,50:1000104001,37:0,50:0\nsdl.events.1=0x100",
          .releases = all(),
          .check = formatTaken("50"),
      },
      {
          .name = "SrgbWithOtherColorSpaceTakesFirstEntry",
          .scenario = "formats=44:1000104001,50:1000104002\nsdl.events.1=0x100",
          .releases = all(),
          .swapchains = {request("1280x720", 3, 1, 44, 1000104001)},
          .check = formatTaken("44"),
      },
      {
          .name = "FormatListIncompleteIsUsed",
          .scenario = "result.vkGetPhysicalDeviceSurfaceFormatsKHR=VK_INCOMPLETE@2\n"
                      "formats=44:0,50:0\nsdl.events.1=0x100",
          .releases = all(),
      },
      variant("NoSurfaceFormats", "formats=", abortsBeforeBuild("no surface formats", afterDevice),
              [](const Run& run) { EXPECT_EQ(lines(run, "vkCreateRenderPass"), Seq{}); }),
      // The formats query's error is not examined: what it leaves is empty.
      variant("FormatQueryFailsLeavesNoFormats",
              "result.vkGetPhysicalDeviceSurfaceFormatsKHR=VK_ERROR_SURFACE_LOST_KHR@1",
              noFormats()),
      // A failing list call leaves no entries of the driver's to choose from.
      variant("FormatListCallFailsLeavesNoFormats",
              "result.vkGetPhysicalDeviceSurfaceFormatsKHR=VK_ERROR_SURFACE_LOST_KHR@2",
              noFormats()),
      variant("FifoAndMailboxGiveMailbox", "presentModes=2,1\nsdl.events.1=0x100", quitsIn(1)),
      variant("MailboxAndFifoGiveMailbox", "presentModes=1,2\nsdl.events.1=0x100", quitsIn(1)),
      variant("FifoAndImmediateGiveFifo", "presentModes=2,0\nsdl.events.1=0x100", quitsIn(2)),
      variant("NoPresentModesGiveFifo", "presentModes=\nsdl.events.1=0x100", quitsIn(2)),
      variant("PresentModeQueryFailsGivesFifo",
              "result.vkGetPhysicalDeviceSurfacePresentModesKHR=VK_ERROR_SURFACE_LOST_KHR@1\n"
              "sdl.events.1=0x100",
              quitsIn(2)),
      variant("PresentModeListIncompleteIsUsed",
              "result.vkGetPhysicalDeviceSurfacePresentModesKHR=VK_INCOMPLETE@2\npresentModes=2,1\n"
              "sdl.events.1=0x100",
              quitsIn(1)),
      // Its trace names the step of start-up that failed.
      variant("RenderPassFails", "result.vkCreateRenderPass=VK_ERROR_OUT_OF_HOST_MEMORY",
              abortsBeforeBuild("vkCreateRenderPass: VK_ERROR_OUT_OF_HOST_MEMORY", afterDevice),
              [](const Run& run) {
                // The function's name is given as text, so renaming it in the player means
                // changing it here as well.
                EXPECT_TRUE(support::UsefulTrace(run.err, "createRenderingObjects"));
              }),
      variant("CommandPoolFails", "result.vkCreateCommandPool=VK_ERROR_OUT_OF_DEVICE_MEMORY",
              abortsBeforeBuild("vkCreateCommandPool: VK_ERROR_OUT_OF_DEVICE_MEMORY",
                                releases(Made::RenderPass))),
      variant("CommandBufferFails", "result.vkAllocateCommandBuffers=VK_ERROR_OUT_OF_DEVICE_MEMORY",
              abortsBeforeBuild("vkAllocateCommandBuffers: VK_ERROR_OUT_OF_DEVICE_MEMORY",
                                releases(Made::CommandPool))),
      // Three render-finished semaphores come with the swapchain state.
      variant(
          "ImageAvailableSemaphoreFails", "result.vkCreateSemaphore=VK_ERROR_OUT_OF_HOST_MEMORY@4",
          aborts("vkCreateSemaphore: VK_ERROR_OUT_OF_HOST_MEMORY", releases(Made::SwapchainState))),
      variant("FenceFails", "result.vkCreateFence=VK_ERROR_OUT_OF_HOST_MEMORY",
              aborts("vkCreateFence: VK_ERROR_OUT_OF_HOST_MEMORY", releases(Made::ImageAvailable))),
      {
          .name = "FenceCreatedSignalled",
          .scenario = "sdl.events.2=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                // The loop waits on the fence before its first submit, so a fence created
                // unsignalled would block the first pass. Comparing the whole list also shows that
                // just one fence is made.
                EXPECT_EQ(lines(run, "vkCreateFence"), Seq{"vkCreateFence flags=0x1"});
              },
      },
  };
}

// RowName turns each row's name into the test's name, so names must be unique in this table and
// hold only letters, digits and underscores; gtest stops the program otherwise.
INSTANTIATE_TEST_SUITE_P(Rendering, Exits, testing::ValuesIn(renderingRows()), RowName);

}  // namespace
}  // namespace exits
