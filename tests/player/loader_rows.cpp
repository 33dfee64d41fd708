// Opening the Vulkan library.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "log.h"
#include "rows.h"
#include "tests/support/trace.h"

namespace exits {
namespace {

std::vector<Row> loaderRows() {
  const Seq none;
  return {
      {
          .name = "LibvulkanSo1Used",
          .scenario = "sdl.events.2=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                EXPECT_EQ(lines(run, "dlopen libvulkan"),
                          Seq{"dlopen libvulkan.so.1 flags=258 -> ok"});
              },
      },
      {
          .name = "OnlyLibvulkanSo",
          .scenario = "sdl.events.2=0x100",
          .libraries = Libraries::VulkanSoOnly,
          .releases = all(),
          .check =
              [](const Run& run) {
                EXPECT_EQ(lines(run, "dlopen libvulkan"),
                          (Seq{"dlopen libvulkan.so.1 flags=258 -> hidden",
                               "dlopen libvulkan.so flags=258 -> ok"}));
              },
      },
      {
          // The text is that of the last name tried.
          .name = "NoVulkanLibrary",
          .libraries = Libraries::NoVulkan,
          .end = End::Abort,
          .message = "vk: vulkan: load loader: libvulkan.so" + noSuchFile,
          .out = none,
          .swapchains = none,
          .check =
              [](const Run& run) {
                EXPECT_EQ(lines(run, "dlopen libvulkan"),
                          (Seq{"dlopen libvulkan.so.1 flags=258 -> hidden",
                               "dlopen libvulkan.so flags=258 -> hidden"}));
                EXPECT_EQ(lines(run, "SDL_CreateWindow").size(), 1u);
              },
      },
      {
          .name = "LibraryWithoutLookup",
          .libraries = Libraries::VulkanWithoutLookup,
          .end = End::Abort,
          .message = VulkanDouble(Libraries::VulkanWithoutLookup) +
                     ": undefined symbol: vkGetInstanceProcAddr",
          .out = none,
          .swapchains = none,
          .check =
              [](const Run& run) {
                EXPECT_EQ(lines(run, "dlopen libvulkan"),
                          Seq{"dlopen libvulkan.so.1 flags=258 -> ok"});
                // Aborted in the loader: the trace names its functions
                // demangled, with their namespaces, and leads to bring-up.
                EXPECT_TRUE(support::UsefulTrace(run.err, "Load"));
                EXPECT_NE(run.err.find(" in varn::vulkan::Load() vulkan/loader.cpp:"),
                          std::string::npos)
                    << run.err;
                EXPECT_TRUE(support::UsefulTrace(run.err, "bringUpVulkan"));
              },
      },
      {
          // vkEnumerateInstanceVersion stays unbound and is never needed.
          .name = "Vulkan10Loader",
          .scenario = "apiVersion=1.0\nsdl.events.2=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                EXPECT_EQ(field(first(run, "vkCreateInstance"), "api"), "1.3.0");
                EXPECT_EQ(lines(run, "vkEnumerateInstanceVersion"), Seq{});
              },
      },
  };
}

INSTANTIATE_TEST_SUITE_P(Loader, Exits, testing::ValuesIn(loaderRows()), RowName);

// A loader or layer that gives no entry for a command the wrapper calls: an
// abort that names the command, after the binding step that found it
// missing released what it had made, and before any call through it.
Row withheld(std::string name, const std::string& command, Row shape,
             std::function<void(const Run&)> check = nullptr) {
  return variant(std::move(name), "withhold=" + command + "\nsdl.events.2=0x100", std::move(shape),
                 std::move(check));
}

std::vector<Row> withheldRows() {
  const Seq instanceOnly = {"instance"};
  Row global = early(End::Abort, "vk: vkCreateInstance: not bound");
  Row instanceLevel = early(End::Abort, "");
  instanceLevel.releases = instanceOnly;
  Row deviceLevel = abortsBeforeBuild("", Seq{"device"} + releases(Made::Surface));
  auto named = [](Row shape, const std::string& command) {
    shape.message = "vk: " + command + ": not bound";
    return shape;
  };
  return {
      withheld("CreateInstanceWithheld", "vkCreateInstance", global),
      withheld("EveryCommandWithheld", "*", global),
      withheld("CreateDeviceWithheld", "vkCreateDevice", named(instanceLevel, "vkCreateDevice")),
      withheld("EnumeratePhysicalDevicesWithheld", "vkEnumeratePhysicalDevices",
               named(instanceLevel, "vkEnumeratePhysicalDevices")),
      withheld("DestroySurfaceWithheld", "vkDestroySurfaceKHR",
               named(instanceLevel, "vkDestroySurfaceKHR")),
      withheld("GetDeviceProcAddrWithheld", "vkGetDeviceProcAddr",
               named(instanceLevel, "vkGetDeviceProcAddr")),
      // Found missing when the device's commands are bound: the trace says
      // which step of bring-up that was.
      withheld("CreateFenceWithheld", "vkCreateFence", named(deviceLevel, "vkCreateFence"),
               [](const Run& run) { EXPECT_TRUE(support::UsefulTrace(run.err, "bringUpVulkan")); }),
      withheld("QueuePresentWithheld", "vkQueuePresentKHR",
               named(deviceLevel, "vkQueuePresentKHR")),
  };
}

INSTANTIATE_TEST_SUITE_P(Withheld, Exits, testing::ValuesIn(withheldRows()), RowName);

}  // namespace
}  // namespace exits
