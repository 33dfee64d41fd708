// Instance, surface, GPU and device.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log.h"
#include "rows.h"

namespace exits {
namespace {

// count GPUs whose lines are 263 bytes each: a name that fills Vulkan's
// 256-byte deviceName, " (CPU)" and the line feed.
std::string longNamedGpus(int count) {
  std::string gpus;
  for (int i = 0; i < count; ++i) {
    std::string name = "gpu-" + std::to_string(i) + "-";
    name.resize(256, 'x');
    gpus += (i ? "," : "") + name + ":cpu";
  }
  return gpus;
}

std::vector<Row> bringUpRows() {
  const Seq none;
  const Seq gpu = {"double-gpu (CPU)"};
  const Seq nothingBuilt = releases(Made::Surface);
  const Row fullDevice = {
      .end = End::Unwritten,
      .message = "write standard output: No space left on device",
      .out = {},
      .releases = all(),
      .stdoutTo = "/dev/full",
  };
  return {
      variant("NoExtensionArray", "sdl.extensions=none",
              early(End::Fatal, "sdlVulkanGetInstanceExtensions is 0"),
              [](const Run& run) { EXPECT_EQ(lines(run, "vkCreateInstance"), Seq{}); }),
      {
          .name = "EmptyExtensionListAsksForDebugUtilsOnly",
          .scenario = "sdl.extensions=\nsdl.events.1=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                expectInstanceExtensions(run, "VK_EXT_debug_utils");
                EXPECT_EQ(lines(run, "vkCreateInstance"),
                          Seq{"vkCreateInstance app=Varn Player engine=no engine api=1.3.0 layers= "
                              "extensions=VK_EXT_debug_utils"});
              },
      },
      variant("DebugUtilsNotOffered", "instanceExtensions=VK_KHR_surface,VK_KHR_xlib_surface",
              early(End::Fatal, "vkCreateInstance: VK_ERROR_EXTENSION_NOT_PRESENT"),
              [](const Run& run) {
                expectInstanceExtensions(run,
                                         "VK_KHR_surface,VK_KHR_xlib_surface,VK_EXT_debug_utils");
              }),
      variant("InstanceCreationFails", "result.vkCreateInstance=VK_ERROR_INCOMPATIBLE_DRIVER",
              early(End::Fatal, "vkCreateInstance: VK_ERROR_INCOMPATIBLE_DRIVER")),
      variant("SurfaceCreationFails", "sdl.surface=fail\nsdl.error=Vulkan surface unavailable",
              early(End::Fatal, "SDL_Vulkan_CreateSurface: Vulkan surface unavailable"),
              [](const Run& run) {
                // The instance is left to the end of the process.
                EXPECT_EQ(lines(run, "create "), Seq{"create instance#1 0x10000"});
                EXPECT_EQ(lines(run, "SDL_Vulkan_CreateSurface"),
                          Seq{"SDL_Vulkan_CreateSurface window=ok allocator=0x0"});
              }),
      // An enumeration error and an empty list read the same.
      variant("GpuEnumerationFails",
              "result.vkEnumeratePhysicalDevices=VK_ERROR_INITIALIZATION_FAILED@1", noDevices()),
      variant("GpuListFails", "result.vkEnumeratePhysicalDevices=VK_ERROR_OUT_OF_HOST_MEMORY@2",
              noDevices()),
      variant("NoGpus", "gpus=", noDevices()),
      // VK_INCOMPLETE from the list call is a failure like any other here.
      variant("GpuListIncomplete", "result.vkEnumeratePhysicalDevices=VK_INCOMPLETE@2",
              noDevices()),
      {
          .name = "TwoGpusPrintedAndTheFirstUsed",
          .scenario = "gpus=llvmpipe:cpu,Big GPU:discrete\nsdl.events.2=0x100",
          .out = {"llvmpipe (CPU)", "Big GPU (Discrete GPU)"},
          .releases = all(),
          .check =
              [](const Run& run) {
                EXPECT_EQ(field(first(run, "vkCreateDevice"), "gpu"), "llvmpipe");
              },
      },
      {
          .name = "EveryGpuTypeNamed",
          .scenario = "gpus=a:integrated,b:discrete,c:virtual,d:cpu,e:other\nsdl.events.1=0x100",
          .out = {"a (Integrated GPU)", "b (Discrete GPU)", "c (Virtual GPU)", "d (CPU)",
                  "e (Other)"},
          .releases = all(),
      },
      // Standard output that cannot be written: every release runs and the
      // end is not a success, whether the flush after the GPU lines fails
      // or a write inside printing them did (16 lines overflow the stream's
      // 4096 bytes, and nothing is left for the flush to write).
      variant("GpuLinesToAFullDevice", "sdl.events.1=0x100", fullDevice),
      variant("GpuLinesOverflowTheStreamOnAFullDevice",
              "gpus=" + longNamedGpus(16) + "\nsdl.events.1=0x100", fullDevice),
      {
          .name = "FirstGraphicsFamilyUsed",
          .scenario = "families=0x4,0x3,0x1\nsdl.events.2=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                EXPECT_EQ(field(first(run, "vkGetPhysicalDeviceSurfaceSupportKHR"), "family"), "1");
                EXPECT_EQ(field(first(run, "vkCreateDevice"), "family"), "1");
                EXPECT_EQ(lines(run, "vkGetDeviceQueue"), Seq{"vkGetDeviceQueue family=1 index=0"});
                EXPECT_EQ(field(first(run, "vkCreateCommandPool"), "family"), "1");
              },
      },
      variant("NoGraphicsFamily", "families=0x2,0x4", noGraphics()),
      variant("NoQueueFamilies", "families=", noGraphics()),
      {
          .name = "GraphicsFamilyCannotPresent",
          .scenario = "families=0x1,0x1\npresentFamilies=1",
          .end = End::Fatal,
          .message = "graphics queue cannot present",
          .out = gpu,
          .swapchains = none,
          .check =
              [](const Run& run) {
                // No other family is tried.
                EXPECT_EQ(lines(run, "vkGetPhysicalDeviceSurfaceSupportKHR"),
                          Seq{"vkGetPhysicalDeviceSurfaceSupportKHR family=0 surface#1 "
                              "supported=0"});
              },
      },
      {
          .name = "PresentSupportQueryFails",
          .scenario = "result.vkGetPhysicalDeviceSurfaceSupportKHR=VK_ERROR_SURFACE_LOST_KHR",
          .end = End::Fatal,
          .message = "graphics queue cannot present",
          .out = gpu,
          .swapchains = none,
      },
      variant("DeviceCreationFails", "result.vkCreateDevice=VK_ERROR_FEATURE_NOT_PRESENT",
              abortsBeforeBuild("vkCreateDevice: VK_ERROR_FEATURE_NOT_PRESENT", nothingBuilt)),
      {
          .name = "DeviceRequest",
          .scenario = "sdl.events.1=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                EXPECT_EQ(lines(run, "vkCreateDevice"),
                          Seq{"vkCreateDevice gpu=double-gpu family=0 queues=1 priority=1 "
                              "extensions=VK_KHR_swapchain features=null"});
              },
      },
  };
}

// GoogleTest needs the names from RowName to be unique within this group and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(BringUp, Exits, testing::ValuesIn(bringUpRows()), RowName);

}  // namespace
}  // namespace exits
