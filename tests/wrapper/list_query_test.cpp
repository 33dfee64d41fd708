// The count-then-list queries: what each does when either call fails, when
// there is nothing to list, and when the driver writes back fewer entries.
#include <functional>

#include "fake_vulkan.h"
#include "vk/vk.h"

using namespace varn;

namespace {

// A query's answer as plain numbers: entry i of a fake list is 0x100 + i.
struct Listed {
  std::vector<uint64_t> keys;
  std::string error;
};

// Turns any query's answer into a Listed. The key callback picks one plain value per entry (a
// handle, a format, a mode), which push_back widens to 64 bits, so one table can compare lists of
// different types. The entries are copied even when ret carries an error, because some queries are
// expected to return both.
template <class T, class Key>
Listed listed(const vk::Ret<std::vector<T>>& ret, Key key) {
  // The text is copied into a string of its own, since ret is a temporary that is gone by the time
  // the test compares it.
  Listed out{{}, std::string(ret.err.Text())};
  for (const T& entry : ret.value) out.keys.push_back(key(entry));
  return out;
}

// Which of the script's lists a query answers from.
using ScriptList = fake::ListScript fake::Script::*;

// One query under test: a pointer to the script member it answers from, and a closure that runs
// it. The pointer lets the loop below script the right list without knowing which query it holds.
struct Query {
  ScriptList script;
  std::function<Listed()> run;
};

const Query devices{&fake::Script::physicalDevices, [] {
                      return listed(vk::Instance{fake::kInstance}.EnumeratePhysicalDevices(),
                                    [](vk::PhysicalDevice d) { return d.handle; });
                    }};
// The key takes the format alone; the colour space beside it is checked by the second test of this
// file.
const Query formats{&fake::Script::formats, [] {
                      return listed(vk::PhysicalDevice{fake::kPhysical}.SurfaceFormats(
                                        vk::SurfaceKHR{fake::kSurface}),
                                    [](vk::SurfaceFormat f) { return f.Format; });
                    }};
const Query modes{&fake::Script::presentModes, [] {
                    return listed(vk::PhysicalDevice{fake::kPhysical}.SurfacePresentModes(
                                      vk::SurfaceKHR{fake::kSurface}),
                                  [](vk::PresentMode m) { return m; });
                  }};
// The one query here whose rule for an empty list differs: a count of 0 is expected to come back
// as an error.
const Query images{
    &fake::Script::swapchainImages, [] {
      return listed(vk::Device{fake::kDevice}.SwapchainImages(vk::SwapchainKHR{fake::kSwapchain}),
                    [](vk::Image i) { return i.handle; });
    }};

using ListQueries = FakeVulkan;

// Runs the four queries through the same six scripts and compares entries, error text and number
// of commands. Where the queries differ is the incomplete list: devices drop what was written and
// give the error, the other three give the error together with the entries.
TEST_F(ListQueries, FollowTheCountThenListRules) {
  // countResult, count, listResult, count written back by the list call.
  const fake::ListScript countFails{VK_ERROR_OUT_OF_HOST_MEMORY, 3, VK_SUCCESS, {}};
  // A count of 0 is answered after the count call alone, so the table expects one command, not
  // two.
  const fake::ListScript none{VK_SUCCESS, 0, VK_SUCCESS, {}};
  // VK_INCOMPLETE is a positive status, not one of Vulkan's negative error codes, yet each query
  // is expected to report it as an error.
  const fake::ListScript incomplete{VK_SUCCESS, 3, VK_INCOMPLETE, {}};
  // The expected text ends in the number of this result, VkResult(-1000000000), where the
  // host-memory result above is expected by name.
  const fake::ListScript listFails{VK_SUCCESS, 2, VK_ERROR_SURFACE_LOST_KHR, {}};
  // The count call says 3 and the list call leaves 2, so the result must shrink to 0x100 and
  // 0x101; a list kept at its first size would show a third entry the driver did not report.
  const fake::ListScript fewer{VK_SUCCESS, 3, VK_SUCCESS, 2};
  const fake::ListScript full{VK_SUCCESS, 3, VK_SUCCESS, {}};
  const std::vector<uint64_t> empty, two{0x100, 0x101}, three{0x100, 0x101, 0x102};
  // The references point at the queries above and at the locals of this test, which outlive the
  // table. A temporary must not be put in their place.
  struct Case {
    const Query& query;
    const char* name;
    const fake::ListScript& script;
    size_t calls;
    const std::vector<uint64_t>& keys;
    std::string_view error;
  };
  // Each row reads: query, trace name, script, commands expected, entries expected, error
  // expected. The suffix (count) or (list) in a text tells which of the two calls failed.
  const Case cases[] = {
      {devices, "devices: count fails", countFails, 1, empty,
       "vkEnumeratePhysicalDevices(count): VK_ERROR_OUT_OF_HOST_MEMORY"},
      {devices, "devices: none", none, 1, empty, ""},
      {devices, "devices: incomplete", incomplete, 2, empty,
       "vkEnumeratePhysicalDevices(list): VK_INCOMPLETE"},
      {devices, "devices: list fails", listFails, 2, empty,
       "vkEnumeratePhysicalDevices(list): VkResult(-1000000000)"},
      {devices, "devices: fewer written back", fewer, 2, two, ""},
      {devices, "devices: full", full, 2, three, ""},

      {formats, "formats: count fails", countFails, 1, empty,
       "vkGetPhysicalDeviceSurfaceFormatsKHR(count): VK_ERROR_OUT_OF_HOST_MEMORY"},
      {formats, "formats: none", none, 1, empty, ""},
      {formats, "formats: incomplete", incomplete, 2, three,
       "vkGetPhysicalDeviceSurfaceFormatsKHR(list): VK_INCOMPLETE"},
      {formats, "formats: list fails", listFails, 2, empty,
       "vkGetPhysicalDeviceSurfaceFormatsKHR(list): VkResult(-1000000000)"},
      {formats, "formats: fewer written back", fewer, 2, two, ""},
      {formats, "formats: full", full, 2, three, ""},

      {modes, "modes: count fails", countFails, 1, empty,
       "vkGetPhysicalDeviceSurfacePresentModesKHR(count): VK_ERROR_OUT_OF_HOST_MEMORY"},
      {modes, "modes: none", none, 1, empty, ""},
      {modes, "modes: incomplete", incomplete, 2, three,
       "vkGetPhysicalDeviceSurfacePresentModesKHR(list): VK_INCOMPLETE"},
      {modes, "modes: list fails", listFails, 2, empty,
       "vkGetPhysicalDeviceSurfacePresentModesKHR(list): VkResult(-1000000000)"},
      {modes, "modes: fewer written back", fewer, 2, two, ""},
      {modes, "modes: full", full, 2, three, ""},

      {images, "images: count fails", countFails, 1, empty,
       "vkGetSwapchainImagesKHR(count): VK_ERROR_OUT_OF_HOST_MEMORY"},
      // A swapchain always has images: none is an error, not an empty list.
      {images, "images: none", none, 1, empty, "vk: vkGetSwapchainImagesKHR(count): 0 entries"},
      {images, "images: incomplete", incomplete, 2, three,
       "vkGetSwapchainImagesKHR(list): VK_INCOMPLETE"},
      {images, "images: list fails", listFails, 2, empty,
       "vkGetSwapchainImagesKHR(list): VkResult(-1000000000)"},
      {images, "images: fewer written back", fewer, 2, two, ""},
      {images, "images: full", full, 2, three, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp ran once for the whole test, so each row installs again; otherwise the commands of
    // earlier rows would add to this row's count.
    fake::Install();
    // Writes the row's script into the list this query reads, and leaves the other three at their
    // default count of 0.
    fake::script.*c.query.script = c.script;
    const Listed got = c.query.run();
    EXPECT_EQ(got.keys, c.keys);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(fake::seen.calls.size(), c.calls);
    // The list call is sized by the count call.
    if (c.calls == 2) {
      EXPECT_EQ(fake::seen.listCapacity, c.script.count);
    }
  }
}

// Covers what the table reduces away: which surface reaches the driver, and both fields of a
// surface format.
TEST_F(ListQueries, PassTheSurfaceOnAndKeepWhatTheDriverWrote) {
  fake::script.formats = {VK_SUCCESS, 1, VK_SUCCESS, {}};
  // A surface other than fake::kSurface, so that the check at the end shows the argument itself
  // being passed on.
  auto [list, err] = vk::PhysicalDevice{fake::kPhysical}.SurfaceFormats(vk::SurfaceKHR{0x77});
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(list.size(), 1u);
  // The driver writes straight into the list: format and colour space as written.
  EXPECT_EQ(list[0].Format, vk::Format(0x100));
  // The fake writes the same 0x100 into both fields of entry 0, so a colour space that was dropped
  // or defaulted would show here.
  EXPECT_EQ(list[0].ColorSpace, 0x100u);
  EXPECT_EQ(fake::seen.surface, 0x77u);
}

}  // namespace
