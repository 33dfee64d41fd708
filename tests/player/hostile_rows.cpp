// Answers no driver or SDL should give but a faulty one may: counts far
// beyond what is real, lists that write back fewer or more entries than they
// announce, names without their zero byte, an image index out of range. The
// player refuses them or reads only what was written.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log.h"
#include "rows.h"

namespace exits {
namespace {

// 256 printable bytes, the whole of Vulkan's deviceName array.
const std::string unterminatedName = [] {
  std::string name;
  while (name.size() < 256) name += "0123456789abcdefghijklmnopqrstuvwxyz";
  return name.substr(0, 256);
}();

std::vector<Row> hostileRows() {
  return {
      variant("NullExtensionEntryIsAnEmptyName", "sdl.extensions=VK_KHR_surface,(null)",
              early(End::Fatal, "vkCreateInstance: VK_ERROR_EXTENSION_NOT_PRESENT"),
              [](const Run& run) {
                expectInstanceExtensions(run, "VK_KHR_surface,,VK_EXT_debug_utils");
              }),
      // Refused rather than allocated.
      variant("HugeGpuCount", "count.vkEnumeratePhysicalDevices=0xFFFFFFFF", noDevices()),
      // One GPU announced, none written: the list is empty, not a null GPU.
      variant("GpuListWritesNone", "written.vkEnumeratePhysicalDevices=0", noDevices()),
      {
          // Two announced, one written: one line, and the one written is used;
          // a second, null, GPU would be printed as " (Other)".
          .name = "GpuListWritesFewerThanAnnounced",
          .scenario = "count.vkEnumeratePhysicalDevices=2\ngpus=llvmpipe:cpu\nsdl.events.2=0x100",
          .out = {"llvmpipe (CPU)"},
          .releases = all(),
          .check =
              [](const Run& run) {
                EXPECT_EQ(lines(run, "vkEnumeratePhysicalDevices"),
                          (Seq{"vkEnumeratePhysicalDevices count=2",
                               "vkEnumeratePhysicalDevices list=1"}));
                EXPECT_EQ(field(first(run, "vkCreateDevice"), "gpu"), "llvmpipe");
              },
      },
      {
          // A count written back above the room given is no licence to read
          // past the list.
          .name = "GpuListClaimsMoreThanItWrote",
          .scenario = "written.vkEnumeratePhysicalDevices=9\ngpus=a:cpu,b:discrete\n"
                      "sdl.events.1=0x100",
          .out = {"a (CPU)", "b (Discrete GPU)"},
          .releases = all(),
      },
      {
          // deviceName filled to its end: the name is its 256 bytes, and what
          // follows the array in the properties (printable bytes, put there by
          // the double) is not part of it.
          .name = "DeviceNameWithoutZeroByte",
          .scenario = "gpus=" + unterminatedName + ":cpu\nsdl.events.1=0x100",
          .out = {unterminatedName + " (CPU)"},
          .releases = all(),
      },
      variant("TooManyQueueFamilies", "count.vkGetPhysicalDeviceQueueFamilyProperties=70000",
              noGraphics()),
      variant("TooManyFormatsLeavesNoFormats", "count.vkGetPhysicalDeviceSurfaceFormatsKHR=70000",
              noFormats()),
      // The largest count taken: the list is made that long, then shortened to
      // the four modes written.
      variant("PresentModeCountAtTheLimit",
              "count.vkGetPhysicalDeviceSurfacePresentModesKHR=65536\nsdl.events.1=0x100",
              quitsIn(1)),
      variant("HugePresentModeCountGivesFifo",
              "count.vkGetPhysicalDeviceSurfacePresentModesKHR=0xFFFFFFFF\nsdl.events.1=0x100",
              quitsIn(2)),
      buildFails("TooManySwapchainImages", "count.vkGetSwapchainImagesKHR=70000",
                 "vk: vkGetSwapchainImagesKHR(count): 70000 entries", Seq{"swapchain"}),
      {
          // Five announced, three written: three views, framebuffers and
          // render-finished semaphores, none for a null image.
          .name = "ImageListWritesFewerThanAnnounced",
          .scenario = "count.vkGetSwapchainImagesKHR=5\nsdl.events.5=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                EXPECT_EQ(lines(run, "vkGetSwapchainImagesKHR"),
                          (Seq{"vkGetSwapchainImagesKHR swapchain#1 count=5",
                               "vkGetSwapchainImagesKHR swapchain#1 list=3"}));
              },
      },
      // The swapchain has three images but lists two: the image it hands
      // out third has no framebuffer, and the loop refuses it.
      variant("ImageListHidesAnImage", "written.vkGetSwapchainImagesKHR=2",
              aborts("acquire: image index 2 of 2 images", all(2)),
              [](const Run& run) {
                expectTrace(run, drained + frame + drained + frame + drained +
                                     Seq{"wait", "acquire", "waitIdle"});
              }),
      // Three announced, none written: as empty as a count of 0.
      buildFails("ImageListWritesNone", "written.vkGetSwapchainImagesKHR=0",
                 "vk: vkGetSwapchainImagesKHR(list): 0 entries", Seq{"swapchain"}),
      variant("AcquiredIndexOutOfRange", "acquireIndex=7@2",
              aborts("acquire: image index 7 of 3 images", all())),
  };
}

INSTANTIATE_TEST_SUITE_P(HostileData, Exits, testing::ValuesIn(hostileRows()), RowName);

}  // namespace
}  // namespace exits
