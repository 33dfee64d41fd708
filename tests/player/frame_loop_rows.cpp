// The frame loop.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log.h"
#include "rows.h"
#include "tests/support/trace.h"

namespace exits {
namespace {

// Builds the rows for the frame loop, in which a pass drains the events, waits on the fence,
// acquires an image, records, submits and presents. Some rows quit after a set number of passes;
// others make one Vulkan or SDL call answer with an error or a suboptimal result. Out-of-date and
// suboptimal answers lead to a rebuild of the swapchain state, other failures to an abort that
// still releases what exists. The shared Exits test compares the outcome, and many rows add
// expectTrace to pin the order of steps.
std::vector<Row> frameLoopRows() {
  // An abort in the loop, after which every release runs.
  const Seq firstSteps = {"wait", "acquire", "reset", "resetCmd", "beginCmd"};
  // In the scenarios, sdl.events.N holds the events of pass N, and a pass that ends in a rebuild
  // counts too. The number after @ picks the call that gives the result, counted over the whole
  // run, bring-up included. With three images, vkCreateFramebuffer@5 is thus the second
  // framebuffer of the first rebuild (3 + 2), which is why that row releases just one new
  // framebuffer.
  return {
      {
          .name = "QuitAmongOtherEventsEndsAfterAllAreTaken",
          .scenario = "sdl.events.3=0x300,0x100,0x400,0x200",
          .releases = all(),
          .check =
              [](const Run& run) {
                // The quit is second of four events, yet 0x400 and 0x200 are still taken before
                // the loop ends. The third pass draws nothing: after draining comes only the wait
                // for the idle device.
                expectTrace(run, drained + frame + drained + frame +
                                     Seq{"event:0x300", "event:0x100", "event:0x400", "event:0x200",
                                         "drained", "waitIdle"});
              },
      },
      {
          .name = "QuitBeforeTheFirstFrame",
          .scenario = "sdl.events.1=0x100",
          .releases = all(),
          .check = [](const Run& run) { expectTrace(run, quit); },
      },
      {
          .name = "OtherEventsAreIgnored",
          .scenario = "sdl.events.2=0x300,0x401,0x200\nsdl.events.4=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                // Pass 2 takes three events and still draws its frame, pass 3 has none, and pass 4
                // quits, which makes three frames in all.
                expectTrace(run, drained + frame +
                                     Seq{"event:0x300", "event:0x401", "event:0x200"} + drained +
                                     frame + drained + frame + quit);
              },
      },
      {
          // Ten frames round the three images; each frame's render pass uses
          // the acquired image's framebuffer with the clear values.
          .name = "QuitAfterTenFrames",
          .scenario = "sdl.events.11=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                // The quit arrives in pass 11 and that pass doesn't draw, so ten presentations
                // remain.
                EXPECT_EQ(lines(run, "vkQueuePresentKHR").size(), 10u);
                const Seq passes = lines(run, "vkCmdBeginRenderPass");
                // This must be an ASSERT: it leaves the check before passes[3] could read past the
                // end of a shorter list.
                ASSERT_EQ(passes.size(), 10u);
                // Index 3 is the fourth frame. With three images the use has come round again, so
                // framebuffer#1 is expected. The two clear values are the colour 0,0.4,0.7,1 and
                // then depth 1 with stencil 0.
                EXPECT_EQ(passes[3],
                          "vkCmdBeginRenderPass renderPass#1 framebuffer#1 area=0,0,1280x720 "
                          "clears=2:0,0.4,0.7,1/1,0 contents=0");
                // Flag 0x1 is one-time submit: the buffer is reset and recorded anew for each
                // frame, never submitted twice from one recording.
                EXPECT_EQ(first(run, "vkBeginCommandBuffer"),
                          "vkBeginCommandBuffer commandBuffer#1 flags=0x1");
                // With no time limit the wait returns only once the previous submission has
                // finished, or on an error. The command buffer can then be reset, as the device no
                // longer uses it.
                EXPECT_EQ(first(run, "vkWaitForFences"),
                          "vkWaitForFences fence#1 all=1 timeout=max");
                EXPECT_EQ(field(first(run, "vkAcquireNextImageKHR"), "timeout"), "max");
                // Stage 0x400 is colour attachment output: the submission may start its earlier
                // stages, but it writes no colour until the acquired image is available.
                EXPECT_EQ(field(first(run, "vkQueueSubmit"), "stage"), "0x400");
              },
      },
      {
          // The render-finished semaphores belong to the swapchain images: made
          // after the framebuffers, each signalled for its image and waited on
          // by that image's presentation.
          .name = "RenderFinishedSemaphorePerImage",
          .scenario = "sdl.events.7=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                // The numbers in this check rest on this order. The swapchain's semaphores are
                // made first and take 1 to 3, which leaves 4 for the one that acquisitions signal.
                EXPECT_LT(find(run, "create framebuffer#3"), find(run, "create semaphore#1"));
                const Seq cycle = {"semaphore#1", "semaphore#2", "semaphore#3"};
                // Six frames on three images go round twice, so each image must come back to the
                // semaphore it had the first time.
                EXPECT_EQ(fields(run, "vkQueueSubmit", "signal"), cycle + cycle);
                EXPECT_EQ(fields(run, "vkQueuePresentKHR", "wait"), cycle + cycle);
                // One semaphore is enough for all acquisitions, because the fence wait lets just
                // one frame be in flight and that frame's submission has already consumed the
                // signal.
                EXPECT_EQ(acquireSemaphores(run), times(6, "semaphore#4"));
              },
      },
      {
          // The presentations of the last frames may still wait on their
          // semaphores when the device is idle: the swapchain goes first, its
          // semaphores right after it.
          .name = "RenderFinishedSemaphoresGoAfterTheirSwapchain",
          .scenario = "sdl.events.5=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                // The text is searched as one unbroken stretch, so nothing else, semaphore#4
                // included, may be destroyed between the last image view and the command pool.
                const std::string gone = join(objects(run, "destroy "));
                EXPECT_NE(gone.find("imageView#3 swapchain#1 semaphore#1 semaphore#2 semaphore#3 "
                                    "commandPool#1"),
                          std::string::npos)
                    << gone;
                // Four frames on three images: each semaphore was last waited on
                // by a presentation whose image was not acquired again.
                EXPECT_EQ(fields(run, "vkQueuePresentKHR", "wait"),
                          (Seq{"semaphore#1", "semaphore#2", "semaphore#3", "semaphore#1"}));
              },
      },
      // Waiting before acquiring; an out-of-date acquisition rebuilds and
      // leaves the fence signalled, so the next pass's wait returns.
      variant("AcquireOutOfDateRebuilds",
              "result.vkAcquireNextImageKHR=VK_ERROR_OUT_OF_DATE_KHR@2\n"
              "sdl.sizes=1280x720,1024x768\nsdl.events.4=0x100",
              rebuildsAt("1024x768"),
              [](const Run& run) {
                // Pass 2 neither records nor submits. After the rebuild the loop starts a new
                // pass, which drains events again before it draws, so the quit in pass 4 follows
                // two complete frames. The second entry of sdl.sizes is the size read by the
                // rebuild.
                expectTrace(run, drained + frame + drained +
                                     acquireAnswers("VK_ERROR_OUT_OF_DATE_KHR") +
                                     build("1024x768") + drained + frame + quit);
                // It signalled nothing, so the semaphore stays.
                EXPECT_EQ(acquireSemaphores(run), times(3, "semaphore#4"));
              }),
      variant("AcquireSuboptimalRebuildsAndSkipsThePass",
              "result.vkAcquireNextImageKHR=VK_SUBOPTIMAL_KHR@2\n"
              "sdl.sizes=1280x720,1024x768\nsdl.events.4=0x100",
              suboptimalAcquireRebuildsAt("1024x768"),
              [](const Run& run) {
                // VK_SUBOPTIMAL_KHR is a success code, so an image was acquired, but the player
                // gives up the pass and rebuilds at once instead of drawing to it.
                expectTrace(run, drained + frame + drained + acquireAnswers("VK_SUBOPTIMAL_KHR") +
                                     build("1024x768") + drained + frame + quit);
                // This acquisition does signal its semaphore and no submission waits on it, so the
                // semaphore can't be used for another acquisition and is replaced. The first build
                // makes semaphores 1 to 3, the acquisition's is 4, the rebuild makes 5 to 7, and
                // the replacement is the eighth, the one that ImageAvailableRenewalFails makes
                // fail.
                expectImageAvailableRenewed(run);
              }),
      {
          .name = "ImageAvailableRenewedOnEverySuboptimalAcquisition",
          .scenario = "result.vkAcquireNextImageKHR=VK_SUBOPTIMAL_KHR@2,VK_SUBOPTIMAL_KHR@3\n"
                      "sdl.events.5=0x100",
          .releases = rebuild() + Seq{"semaphore"} + rebuild() + Seq{"semaphore"} + all(),
          .swapchains = {request(), request(), request()},
          .check = expectImageAvailableRenewed,
      },
      variant("PresentSuboptimalRebuildsAfterTheFrame",
              "result.vkQueuePresentKHR=VK_SUBOPTIMAL_KHR@1\n"
              "sdl.sizes=1280x720,1024x768\nsdl.events.3=0x100",
              rebuildsAt("1024x768"),
              [](const Run& run) {
                // The pass is a normal frame up to its last step, so only the presentation's entry
                // is changed, in a copy of the shared sequence.
                Seq presented = frame;
                presented.back() = "present:VK_SUBOPTIMAL_KHR";
                // The frame has been submitted by now, so the device must be idle before the old
                // swapchain state is destroyed.
                expectTrace(run, drained + presented + Seq{"waitIdle"} + build("1024x768") +
                                     drained + frame + quit);
                // Unlike after a suboptimal acquisition, the submission has waited on the
                // semaphore, so both acquisitions can use the same one.
                EXPECT_EQ(acquireSemaphores(run), times(2, "semaphore#4"));
              }),
      variant("PresentOutOfDateRebuildsAfterTheFrame",
              "result.vkQueuePresentKHR=VK_ERROR_OUT_OF_DATE_KHR@2\n"
              "sdl.sizes=1280x720,640x480\nsdl.events.4=0x100",
              rebuildsAt("640x480"),
              [](const Run& run) {
                Seq presented = frame;
                presented.back() = "present:VK_ERROR_OUT_OF_DATE_KHR";
                // Out of date is an error code, yet at presentation it is handled just like
                // suboptimal: the loop rebuilds and goes on. The frames are one normal, one whose
                // presentation fails, and one at 640x480.
                expectTrace(run, drained + frame + drained + presented + Seq{"waitIdle"} +
                                     build("640x480") + drained + frame + quit);
              }),
      // The state is intact: the exit's release finds it complete.
      variant("RebuildWaitForIdleFails",
              "result.vkAcquireNextImageKHR=VK_ERROR_OUT_OF_DATE_KHR@2\n"
              "result.vkDeviceWaitIdle=VK_ERROR_DEVICE_LOST@1",
              aborts("vkDeviceWaitIdle: VK_ERROR_DEVICE_LOST", Seq{"waitIdle"} + all())),
      // The state is empty: the exit's release finds nothing.
      variant("RebuildCapabilitiesFail",
              "result.vkAcquireNextImageKHR=VK_SUBOPTIMAL_KHR@2\n"
              "result.vkGetPhysicalDeviceSurfaceCapabilitiesKHR=VK_ERROR_DEVICE_LOST@2",
              aborts("vkGetPhysicalDeviceSurfaceCapabilitiesKHR: VK_ERROR_DEVICE_LOST",
                     rebuild() + all(0))),
      // The window's size cannot be read on the rebuild after a
      // suboptimal presentation: the exit's release finds an empty state.
      variant("RebuildWindowSizeFails",
              "result.vkQueuePresentKHR=VK_SUBOPTIMAL_KHR@1\n"
              "sdl.sizes=1280x720,fail\nsdl.error=Window is gone",
              aborts("SDL_GetWindowSizeInPixels: Window is gone", rebuild() + all(0)),
              [](const Run& run) {
                Seq presented = frame;
                presented.back() = "present:VK_SUBOPTIMAL_KHR";
                // The first waitIdle belongs to the rebuild, the second to the exit's release. The
                // old state is destroyed before the size is read, so the release list has it once,
                // followed by all(0) for a state without images.
                expectTrace(run, drained + presented + Seq{"waitIdle", "caps", "size:fail"} +
                                     Seq{"waitIdle"});
              }),
      {
          .name = "RebuildAfterPresentFailsAtAFramebuffer",
          .scenario = "result.vkQueuePresentKHR=VK_ERROR_OUT_OF_DATE_KHR@1\n"
                      "result.vkCreateFramebuffer=VK_ERROR_OUT_OF_HOST_MEMORY@5",
          .end = End::Abort,
          .message = "vkCreateFramebuffer: VK_ERROR_OUT_OF_HOST_MEMORY",
          .releases = rebuild() + Seq{"framebuffer", "imageView", "image", "memory"} +
                      times(3, "imageView") + Seq{"swapchain"} + all(0),
          .swapchains = {request(), request()},
      },
      {
          // The old semaphore is gone and its replacement never made: the
          // exit destroys no stale handle.
          .name = "ImageAvailableRenewalFails",
          .scenario = "result.vkAcquireNextImageKHR=VK_SUBOPTIMAL_KHR@2\n"
                      "result.vkCreateSemaphore=VK_ERROR_OUT_OF_HOST_MEMORY@8",
          .end = End::Abort,
          .message = "vkCreateSemaphore: VK_ERROR_OUT_OF_HOST_MEMORY",
          .releases = rebuild() + Seq{"semaphore", "waitIdle", "fence"} + swapchainState(3) +
                      releases(Made::CommandPool),
          .swapchains = {request(), request()},
      },
      variant("AcquireNotReady", "result.vkAcquireNextImageKHR=VK_NOT_READY@1",
              aborts("acquire: VK_NOT_READY", all())),
      variant("AcquireTimeout", "result.vkAcquireNextImageKHR=VK_TIMEOUT@2",
              aborts("acquire: VK_TIMEOUT", all())),
      variant("AcquireDeviceLost", "result.vkAcquireNextImageKHR=VK_ERROR_DEVICE_LOST@1",
              aborts("acquire: VK_ERROR_DEVICE_LOST", all())),
      variant("AcquireUnnamedResult", "result.vkAcquireNextImageKHR=VK_ERROR_SURFACE_LOST_KHR@1",
              aborts("acquire: VkResult(-1000000000)", all())),
      // The wait comes first in a pass: a failing one acquires nothing.
      variant("FenceWaitFails", "result.vkWaitForFences=VK_ERROR_DEVICE_LOST@2",
              aborts("vkWaitForFences: VK_ERROR_DEVICE_LOST", all()),
              [](const Run& run) {
                // The last waitIdle is the exit's: the release still runs, and still waits, after
                // the device was reported lost.
                expectTrace(
                    run, drained + frame + drained + Seq{"wait:VK_ERROR_DEVICE_LOST", "waitIdle"});
              }),
      variant("FenceResetFails", "result.vkResetFences=VK_ERROR_OUT_OF_DEVICE_MEMORY@1",
              aborts("vkResetFences: VK_ERROR_OUT_OF_DEVICE_MEMORY", all())),
      variant("CommandBufferResetFails",
              "result.vkResetCommandBuffer=VK_ERROR_OUT_OF_HOST_MEMORY@2",
              aborts("vkResetCommandBuffer: VK_ERROR_OUT_OF_HOST_MEMORY", all())),
      variant("CommandBufferBeginFails",
              "result.vkBeginCommandBuffer=VK_ERROR_OUT_OF_HOST_MEMORY@1",
              aborts("vkBeginCommandBuffer: VK_ERROR_OUT_OF_HOST_MEMORY", all()),
              [firstSteps](const Run& run) {
                // The rows outlive this function, so the lambda holds its own copy of firstSteps.
                // That copy is const inside the lambda, hence a second one whose last step can be
                // changed.
                Seq steps = firstSteps;
                steps.back() = "beginCmd:VK_ERROR_OUT_OF_HOST_MEMORY";
                // Recording failed after the fence was reset, so nothing will signal it any more.
                // The exit therefore goes by the idle device and does not wait on the fence.
                expectTrace(run, drained + steps + Seq{"waitIdle"});
              }),
      variant("CommandBufferEndFails", "result.vkEndCommandBuffer=VK_ERROR_OUT_OF_DEVICE_MEMORY@1",
              aborts("vkEndCommandBuffer: VK_ERROR_OUT_OF_DEVICE_MEMORY", all())),
      variant("SubmitFails", "result.vkQueueSubmit=VK_ERROR_DEVICE_LOST@3",
              aborts("vkQueueSubmit: VK_ERROR_DEVICE_LOST", all())),
      // Its trace leads through the loop to the frame that failed.
      variant("PresentDeviceLost", "result.vkQueuePresentKHR=VK_ERROR_DEVICE_LOST@2",
              aborts("present: VK_ERROR_DEVICE_LOST", all()),
              [](const Run& run) {
                // The shared check wants no more than the program's name in the trace. This row
                // asks for two functions of the player, so renaming either one there means
                // changing it here.
                EXPECT_TRUE(support::UsefulTrace(run.err, "drawFrame"));
                EXPECT_TRUE(support::UsefulTrace(run.err, "frameLoop"));
              }),
      variant("PresentUnnamedResult", "result.vkQueuePresentKHR=VK_ERROR_SURFACE_LOST_KHR@1",
              aborts("present: VkResult(-1000000000)", all())),
  };
}

INSTANTIATE_TEST_SUITE_P(FrameLoop, Exits, testing::ValuesIn(frameLoopRows()), RowName);

}  // namespace
}  // namespace exits
