// The three binding steps on the system's Vulkan loader and lavapipe, run the
// way the player runs them: vk::Load, vk::CreateInstance, vk::CreateDevice
// with "VK_KHR_swapchain". The driver offers only part of the device table,
// so only the commands the player calls must be bound.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>

#include "entries.h"
#include "vk/vk.h"

using namespace varn;

namespace {

class OnDriver : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if ((err = vk::Load())) return;
    vk::InstanceConfig config;
    config.ApplicationName = "loader-driver-test";
    config.Extensions = {"VK_KHR_surface"};
    vk::Ret<vk::Instance> instance = vk::CreateInstance(config);
    if ((err = instance.err)) return;
    OnDriver::instance = instance.value;
    vk::Ret<std::vector<vk::PhysicalDevice>> gpus = instance.value.EnumeratePhysicalDevices();
    if ((err = gpus.err)) return;
    if (gpus.value.empty()) {
      err = vk::Error::New("no GPU");
      return;
    }
    physical = gpus.value[0];
    vk::Ret<uint32_t> family = physical.GraphicsFamily();
    if ((err = family.err)) return;
    vk::DeviceAndQueue created = physical.CreateDevice({family.value, {"VK_KHR_swapchain"}});
    if ((err = created.err)) return;
    device = created.device;
    queue = created.queue;
  }

  static void TearDownTestSuite() {
    device.Destroy();
    instance.Destroy();
  }

  void SetUp() override { ASSERT_FALSE(err) << err.Text(); }

  // Names whose entries are null.
  static std::vector<std::string> unbound(const std::vector<std::string>& names) {
    std::map<std::string, void*> values;
    for (const Entry& e : Entries()) values[e.name] = e.value;
    std::vector<std::string> missing;
    for (const std::string& name : names) {
      if (!values.at(name)) missing.push_back(name);
    }
    return missing;
  }

  static inline vk::Error err;
  static inline vk::Instance instance;
  static inline vk::PhysicalDevice physical;
  static inline vk::Device device;
  static inline vk::Queue queue;
};

using Names = std::vector<std::string>;

// Every global command, vkEnumerateInstanceVersion too: this loader is newer
// than Vulkan 1.0. Then the instance-level commands the wrapper calls.
const Names globalAndInstanceCommands = {
#define VARN_GLOBAL(name, guard) "vk" #name,
#include "vulkan/commands.def"
#define VARN_INSTANCE(name) "vk" #name,
#include "vulkan/wrapper_commands.def"
};

// The device-level commands the wrapper calls.
const Names deviceCommands = {
#define VARN_DEVICE(name) "vk" #name,
#include "vulkan/wrapper_commands.def"
};

TEST_F(OnDriver, GlobalAndInstanceCommandsThePlayerCallsAreBound) {
  EXPECT_EQ(unbound(globalAndInstanceCommands), Names{});
}

TEST_F(OnDriver, DeviceCommandsThePlayerCallsAreBound) {
  EXPECT_EQ(unbound(deviceCommands), Names{});
  // CreateDevice fetched its queue through an entry that LoadDevice bound.
  EXPECT_TRUE(queue);
}

// Each entry holds what Vulkan's lookups return for its name and its object
// now, null included, so no entry was bound from another name or object.
TEST_F(OnDriver, EveryEntryHoldsItsLookupsAnswer) {
  void* lib = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  auto gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(lib, "vkGetInstanceProcAddr"));
  ASSERT_NE(gipa, nullptr);
  // The wrapper's handles are Vulkan's, as values.
  const auto rawInstance = reinterpret_cast<VkInstance>(instance.handle);
  const auto rawDevice = reinterpret_cast<VkDevice>(device.handle);
  auto gdpa = reinterpret_cast<PFN_vkGetDeviceProcAddr>(gipa(rawInstance, "vkGetDeviceProcAddr"));
  ASSERT_NE(gdpa, nullptr);

  size_t boundDevice = 0;
  for (const Entry& e : Entries()) {
    PFN_vkVoidFunction want = nullptr;
    if (e.step == Step::Global) want = gipa(nullptr, e.name.c_str());
    if (e.step == Step::Instance) want = gipa(rawInstance, e.name.c_str());
    if (e.step == Step::Device) want = gdpa(rawDevice, e.name.c_str());
    EXPECT_EQ(e.value, reinterpret_cast<void*>(want)) << e.name;
    boundDevice += e.step == Step::Device && e.value;
  }
  RecordProperty("bound_device_entries", int(boundDevice));
}

}  // namespace
