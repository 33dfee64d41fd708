// Opening the Vulkan library.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log.h"
#include "rows.h"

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

}  // namespace
}  // namespace exits
