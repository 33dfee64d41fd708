// Instance, physical devices and the logical device against the fakes.
//
// A successful vkCreateInstance or vkCreateDevice goes on to bind entries
// through the Vulkan library, which this binary never opens. What reaches the
// create command is the same whatever it answers, so the record cases here
// answer with a failure; the binding after a success is tested on the real
// loader in driver_test.cpp.
#include <cstring>

#include "fake_vulkan.h"
#include "vk/vk.h"

using namespace varn;

namespace {

using fake::Call;
using fake::Calls;
using fake::isSet;

using CreateInstanceRecords = FakeVulkan;

// Runs each configuration through vk::CreateInstance with a scripted failure, then compares the
// copied records field by field with what the configuration asks for.
TEST_F(CreateInstanceRecords, ReachVulkanFilledAsConfigured) {
  struct Case {
    const char* name;
    vk::InstanceConfig config;
    uint32_t apiVersion;
  };
  // The values of a config are the application name, the engine name, the version, the layers and
  // the extensions; the last value of a case is the version Vulkan should receive.
  const Case cases[] = {
      {"version 0 means 1.3", {"player", "engine", 0, {}, {}}, VK_API_VERSION_1_3},
      {"version 1.0 as given", {"player", "engine", vk::APIVersion10, {}, {}}, VK_API_VERSION_1_0},
      {"version 1.2 as given", {"player", "engine", vk::APIVersion12, {}, {}}, VK_API_VERSION_1_2},
      {"empty names", {"", "", 0, {}, {}}, VK_API_VERSION_1_3},
      {"layers and extensions in order",
       {"player", "engine", 0, {"L1", "L2"}, {"E1", "E2", "E3"}},
       VK_API_VERSION_1_3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp installs the fakes only once per test, so each case starts over. Otherwise the second
    // case would find two calls in seen.calls.
    fake::Install();
    // Has to come after Install, which empties the script.
    fake::script.results["vkCreateInstance"] = VK_ERROR_INITIALIZATION_FAILED;
    auto [instance, err] = vk::CreateInstance(c.config);

    // The failing fake writes 0xbad to the output, so this comparison fails if the wrapper passes
    // that value on instead of an empty instance.
    EXPECT_EQ(instance, vk::Instance{});
    EXPECT_EQ(err.Text(), "vkCreateInstance: VK_ERROR_INITIALIZATION_FAILED");
    // Exactly one call: after the failure nothing is retried, queried or destroyed.
    EXPECT_EQ(fake::seen.calls, Calls{{"vkCreateInstance"}});
    const VkInstanceCreateInfo& info = fake::seen.instanceInfo;
    const size_t layers = c.config.Layers.size(), extensions = c.config.Extensions.size();
    // The pointer rows expect 0 or 1 to match isSet. Two layers make the comparison 1, so the
    // pointer must be set; with no layers it is 0 and the pointer must be null.
    fake::ExpectFields(
        "VkInstanceCreateInfo",
        {
            {"sType", info.sType, VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO},
            {"pNext", isSet(info.pNext), 0},
            {"flags", info.flags, 0},
            {"pApplicationInfo", isSet(info.pApplicationInfo), 1},
            {"enabledLayerCount", info.enabledLayerCount, layers},
            {"ppEnabledLayerNames", isSet(info.ppEnabledLayerNames), layers > 0},
            {"enabledExtensionCount", info.enabledExtensionCount, extensions},
            {"ppEnabledExtensionNames", isSet(info.ppEnabledExtensionNames), extensions > 0},
        });
    // Vector equality checks the order as well as the names.
    EXPECT_EQ(fake::seen.instanceLayers, c.config.Layers);
    EXPECT_EQ(fake::seen.instanceExtensions, c.config.Extensions);
    // Stops the test here if no application info arrived, because the next line dereferences the
    // optional.
    ASSERT_TRUE(fake::seen.app);
    const VkApplicationInfo& app = *fake::seen.app;
    fake::ExpectFields("VkApplicationInfo",
                       {
                           {"sType", app.sType, VK_STRUCTURE_TYPE_APPLICATION_INFO},
                           {"pNext", isSet(app.pNext), 0},
                           {"applicationVersion", app.applicationVersion, 0},
                           {"engineVersion", app.engineVersion, 0},
                           {"apiVersion", app.apiVersion, c.apiVersion},
                       });
    // An empty name is a pointer to an empty text, never a null pointer.
    EXPECT_EQ(fake::seen.appName, c.config.ApplicationName);
    // A null name was stored as nullopt, which never equals a string, not even an empty one.
    EXPECT_EQ(fake::seen.engineName, c.config.EngineName);
  }
}

using CreateDeviceRecords = FakeVulkan;

// Follows the same pattern as the instance test, with the nested queue create info and its
// priorities checked as well.
TEST_F(CreateDeviceRecords, ReachVulkanFilledAsConfigured) {
  struct Case {
    const char* name;
    vk::DeviceConfig config;
  };
  // The first value of a config is the graphics family. It differs between cases, so a fixed
  // queueFamilyIndex would be caught.
  const Case cases[] = {
      {"no extensions", {0, {}}},
      {"the swapchain extension", {2, {"VK_KHR_swapchain"}}},
      {"two extensions in order", {5, {"VK_KHR_swapchain", "VK_EXT_other"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Install();
    fake::script.results["vkCreateDevice"] = VK_ERROR_EXTENSION_NOT_PRESENT;
    auto [device, queue, err] = vk::PhysicalDevice{fake::kPhysical}.CreateDevice(c.config);

    // A failed creation fetches no queue.
    EXPECT_EQ(device, vk::Device{});
    // The queue fake hands out kQueue whenever it is asked, so a non-empty queue here would mean
    // that it was fetched in spite of the failure.
    EXPECT_EQ(queue, vk::Queue{});
    EXPECT_EQ(err.Text(), "vkCreateDevice: VK_ERROR_EXTENSION_NOT_PRESENT");
    EXPECT_EQ(fake::seen.calls, Calls{{"vkCreateDevice"}});
    // The handle must reach Vulkan unchanged from the object the method was called on.
    EXPECT_EQ(fake::seen.physical, fake::kPhysical);
    const VkDeviceCreateInfo& info = fake::seen.deviceInfo;
    const size_t extensions = c.config.Extensions.size();
    fake::ExpectFields(
        "VkDeviceCreateInfo",
        {
            {"sType", info.sType, VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO},
            {"pNext", isSet(info.pNext), 0},
            {"flags", info.flags, 0},
            {"queueCreateInfoCount", info.queueCreateInfoCount, 1},
            {"enabledLayerCount", info.enabledLayerCount, 0},
            {"ppEnabledLayerNames", isSet(info.ppEnabledLayerNames), 0},
            {"enabledExtensionCount", info.enabledExtensionCount, extensions},
            {"ppEnabledExtensionNames", isSet(info.ppEnabledExtensionNames), extensions > 0},
            {"pEnabledFeatures", isSet(info.pEnabledFeatures), 0},
        });
    EXPECT_EQ(fake::seen.deviceExtensions, c.config.Extensions);
    // The element is read right below, so an empty list has to end the test first.
    ASSERT_EQ(fake::seen.queueInfos.size(), 1u);
    const VkDeviceQueueCreateInfo& queueInfo = fake::seen.queueInfos[0];
    fake::ExpectFields(
        "VkDeviceQueueCreateInfo",
        {
            {"sType", queueInfo.sType, VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO},
            {"pNext", isSet(queueInfo.pNext), 0},
            {"flags", queueInfo.flags, 0},
            {"queueFamilyIndex", queueInfo.queueFamilyIndex, c.config.GraphicsFamily},
            {"queueCount", queueInfo.queueCount, 1},
        });
    // The fake copies queueCount priorities, so this checks their number and the value together.
    EXPECT_EQ(fake::seen.priorities, std::vector<float>{1.0f});
  }
}

using PhysicalDeviceInfo = FakeVulkan;

// Vulkan reports the name in a fixed array of 256 bytes. The cases cover a name that ends early,
// one that fills the array with no terminator, and one with leftover bytes after its end.
TEST_F(PhysicalDeviceInfo, CopiesThePropertiesAndTheNameUpToItsZeroByte) {
  struct Case {
    const char* name;
    std::string deviceName;  // at most 256 bytes, written without a zero byte when 256
    std::string expected;
  };
  // Fills the array completely, so a reader that looks for a zero byte without a bound would run
  // past its end.
  const std::string full(256, 'n');
  const Case cases[] = {
      {"ordinary name", "llvmpipe (LLVM 15.0.6, 256 bits)", "llvmpipe (LLVM 15.0.6, 256 bits)"},
      {"empty name", "", ""},
      {"256 bytes without a zero byte", full, full},
      {"text after the zero byte is dropped", std::string("gpu\0junk", 8), "gpu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Install();
    // A reference into the script, so the writes below are what the fake will answer with. Install
    // has just zeroed the record.
    VkPhysicalDeviceProperties& p = fake::script.properties;
    // Copies the bytes without a terminator. For a shorter name, the zeroes left by Install end
    // it; at 256 bytes there are none.
    std::memcpy(p.deviceName, c.deviceName.data(), c.deviceName.size());
    p.deviceType = VK_PHYSICAL_DEVICE_TYPE_CPU;
    p.apiVersion = 4206822;
    p.driverVersion = 0x12345;
    p.vendorID = 0x10005;
    p.deviceID = 0x77;
    const vk::DeviceInfo info = vk::PhysicalDevice{fake::kPhysical}.Info();
    EXPECT_EQ(info.Name, c.expected);
    EXPECT_EQ(info.Name.size(), c.expected.size());
    EXPECT_EQ(info.Type, vk::DeviceTypeCPU);
    // The version is expected as the same packed number, not split into its parts.
    EXPECT_EQ(info.APIVersion, 4206822u);
    EXPECT_EQ(info.DriverVersion, 0x12345u);
    EXPECT_EQ(info.VendorID, 0x10005u);
    EXPECT_EQ(info.DeviceID, 0x77u);
  }
}

TEST_F(PhysicalDeviceInfo, LimitsAreTheDevicesOwnImageAndFramebufferBounds) {
  VkPhysicalDeviceLimits& limits = fake::script.properties.limits;
  // Distinct values, so a field read from its neighbour shows.
  limits.maxImageDimension1D = 1;
  limits.maxImageDimension2D = 16384;
  limits.maxImageDimension3D = 3;
  limits.maxFramebufferWidth = 8192;
  limits.maxFramebufferHeight = 4096;
  limits.maxFramebufferLayers = 5;
  const vk::DeviceLimits got = vk::PhysicalDevice{fake::kPhysical}.Limits();
  EXPECT_EQ(got.MaxImageDimension2D, 16384u);
  EXPECT_EQ(got.MaxFramebufferWidth, 8192u);
  EXPECT_EQ(got.MaxFramebufferHeight, 4096u);
  // The limits are part of the device properties, so one query must be enough. The size is
  // asserted before the element is read.
  ASSERT_EQ(fake::seen.calls.size(), 1u);
  EXPECT_EQ(fake::seen.calls[0].name, "vkGetPhysicalDeviceProperties");
}

// Needs no fakes, since it only turns numbers into text. Besides the kinds 1 to 4 it tries 0,
// values just above the range and the largest 32-bit value.
TEST(PhysicalDeviceTypeText, NamesTheFourKindsAndCallsTheRestOther) {
  const std::pair<uint32_t, std::string_view> cases[] = {
      {0, "Other"}, {1, "Integrated GPU"}, {2, "Discrete GPU"}, {3, "Virtual GPU"},
      {4, "CPU"},   {5, "Other"},          {7, "Other"},        {0xFFFFFFFF, "Other"},
  };
  for (auto [type, text] : cases) {
    EXPECT_EQ(vk::String(vk::PhysicalDeviceType(type)), text) << "type " << type;
  }
}

using GraphicsFamily = FakeVulkan;

// Builds a family from the two members the cases vary; the timestamp bits and transfer granularity
// are zero.
VkQueueFamilyProperties family(VkQueueFlags flags, uint32_t queues) {
  return {flags, queues, 0, {0, 0, 0}};
}

TEST_F(GraphicsFamily, IsTheFirstFamilyWithTheGraphicsBit) {
  constexpr uint32_t G = VK_QUEUE_GRAPHICS_BIT, C = VK_QUEUE_COMPUTE_BIT, T = VK_QUEUE_TRANSFER_BIT;
  struct Case {
    const char* name;
    std::vector<VkQueueFamilyProperties> families;
    uint32_t index;
    std::string_view error;
  };
  // A failure also gives index 0, so only the error tells it from a match at family 0. The family
  // with every bit but graphics catches a test for any flag at all, and the one with G, C and T
  // catches a comparison for equality.
  const Case cases[] = {
      {"transfer, compute, graphics", {family(T, 1), family(C, 1), family(G, 1)}, 2, ""},
      {"the first of two", {family(G | C | T, 1), family(G, 4)}, 0, ""},
      {"queue count plays no part", {family(C, 8), family(G, 0)}, 1, ""},
      {"no graphics family", {family(T, 1), family(C | T, 2)}, 0, "vk: no graphics queue family"},
      {"every bit but graphics", {family(~G, 1)}, 0, "vk: no graphics queue family"},
      {"no family at all", {}, 0, "vk: no graphics queue family"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Install();
    // The fake answers both the count and the list from this vector, so the position in it is the
    // family index.
    fake::script.families = c.families;
    auto [index, err] = vk::PhysicalDevice{fake::kPhysical}.GraphicsFamily();
    EXPECT_EQ(index, c.index);
    // Success is an error with an empty text, so one comparison covers both outcomes.
    EXPECT_EQ(err.Text(), c.error);
  }
}

using QueueFamilies = FakeVulkan;

TEST_F(QueueFamilies, ListsWhatTheDriverWritesAndAsksOnceWhenThereAreNone) {
  vk::PhysicalDevice physical{fake::kPhysical};
  EXPECT_TRUE(physical.QueueFamilies().empty());
  // With a count of 0 there is no list to fetch, so the query ends after its first call.
  EXPECT_EQ(fake::seen.calls, Calls{{"vkGetPhysicalDeviceQueueFamilyProperties"}});

  // The fakes are not installed again, so seen.calls keeps growing from here on and is not
  // compared a second time.
  fake::script.families = {{VK_QUEUE_TRANSFER_BIT, 2, 64, {1, 2, 3}},
                           family(VK_QUEUE_GRAPHICS_BIT, 1)};
  const std::vector<vk::QueueFamilyProperties> families = physical.QueueFamilies();
  ASSERT_EQ(families.size(), 2u);
  EXPECT_EQ(families[0].QueueFlags, uint32_t(VK_QUEUE_TRANSFER_BIT));
  EXPECT_EQ(families[0].QueueCount, 2u);
  EXPECT_EQ(families[0].TimestampValidBits, 64u);
  // The granularity was scripted as 1, 2, 3, so a 3 in the last place shows that the depth was not
  // taken from a neighbour.
  EXPECT_EQ(families[0].MinImageTransferGranularity[2], 3u);
  EXPECT_EQ(families[1].QueueFlags, uint32_t(VK_QUEUE_GRAPHICS_BIT));
}

}  // namespace
