// Recording stand-ins for the Vulkan commands the wrapper calls, one for each
// of vulkan/wrapper_commands.def under its name. Install() points the
// loader's entries at them; each fake notes its call, copies what
// reached it (records and the arrays and texts they point to, so the copies
// outlive the wrapper's stack) and answers from the script.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "vulkan/commands.h"

namespace fake {

// Handles the fakes hand out, easy to tell apart in a failure message. The
// dispatchable ones are never dereferenced by a fake.
inline constexpr uintptr_t kInstance = 0x1a00;
inline constexpr uintptr_t kPhysical = 0x1b00;
inline constexpr uintptr_t kDevice = 0x1c00;
inline constexpr uintptr_t kQueue = 0x1d00;
inline constexpr uintptr_t kCommandBuffer = 0x1e00;  // the first; the next ones count up
inline constexpr uint64_t kImage = 0x2100;
inline constexpr uint64_t kMemory = 0x2200;
inline constexpr uint64_t kView = 0x2300;
inline constexpr uint64_t kSwapchain = 0x2400;
inline constexpr uint64_t kRenderPass = 0x2500;
inline constexpr uint64_t kFramebuffer = 0x2600;
inline constexpr uint64_t kPool = 0x2700;
inline constexpr uint64_t kSemaphore = 0x2800;
inline constexpr uint64_t kFence = 0x2900;
inline constexpr uint64_t kSurface = 0x2a00;
// What a failing create writes to its output: the wrapper must not hand it on.
inline constexpr uint64_t kJunk = 0xbad;

// One command that reached a fake; destroys and frees carry the handle they
// were given, other calls carry 0.
struct Call {
  std::string name;
  uint64_t handle = 0;
  friend bool operator==(const Call&, const Call&) = default;
};
void PrintTo(const Call& call, std::ostream* os);
using Calls = std::vector<Call>;

// A count-then-list query: what the count call answers, and what the list
// call answers and writes back. Entry i of a list is written as 0x100 + i.
struct ListScript {
  VkResult countResult = VK_SUCCESS;
  uint32_t count = 0;
  VkResult listResult = VK_SUCCESS;
  std::optional<uint32_t> writeBack;  // the count the list call leaves; default: as given
};

// What the fakes answer. Commands not in results succeed.
struct Script {
  std::map<std::string, VkResult> results;
  ListScript physicalDevices, formats, presentModes, swapchainImages;
  std::vector<VkQueueFamilyProperties> families;
  VkPhysicalDeviceProperties properties{};
  VkPhysicalDeviceMemoryProperties memory{};
  VkMemoryRequirements requirements{};
  std::optional<VkBool32> surfaceSupport;                // written whatever the result, when set
  std::optional<VkSurfaceCapabilitiesKHR> capabilities;  // likewise
  std::optional<uint32_t> acquireIndex;                  // likewise
};

// What reached the fakes, deep-copied. A record's own pointers are kept only
// to tell null from set; what they pointed to is in the fields beside it.
struct Seen {
  Calls calls;
  bool allocator = false;  // some command was given allocation callbacks

  // vkCreateInstance
  VkInstanceCreateInfo instanceInfo{};
  std::optional<VkApplicationInfo> app;
  std::optional<std::string> appName, engineName;  // nullopt: a null pointer
  std::vector<std::string> instanceLayers, instanceExtensions;
  // vkCreateDevice and vkGetDeviceQueue
  uintptr_t physical = 0;
  VkDeviceCreateInfo deviceInfo{};
  std::vector<VkDeviceQueueCreateInfo> queueInfos;
  std::vector<float> priorities;  // of the first queue create info
  std::vector<std::string> deviceExtensions;
  uint32_t queueFamily = ~0u, queueIndex = ~0u;
  // the list calls of the count-then-list queries
  uint32_t listCapacity = 0;  // the count the list call was given
  // vkGetPhysicalDeviceSurfaceSupportKHR
  uint32_t supportFamily = ~0u;
  uint64_t surface = 0;
  // memory and images
  VkImageCreateInfo imageInfo{};
  VkMemoryAllocateInfo allocateInfo{};
  uint64_t boundImage = 0, boundMemory = 0;
  VkDeviceSize bindOffset = ~0ull;
  VkImageViewCreateInfo viewInfo{};
  // swapchains
  VkSwapchainCreateInfoKHR swapchainInfo{};
  uint64_t acquireSwapchain = 0, acquireSemaphore = 0, acquireFence = kJunk;
  uint64_t acquireTimeout = 0;
  uintptr_t presentQueue = 0;
  VkPresentInfoKHR presentInfo{};
  std::vector<uint64_t> presentWaits, presentSwapchains;
  std::vector<uint32_t> presentIndices;
  // render pass and framebuffers
  VkRenderPassCreateInfo renderPassInfo{};
  std::vector<VkAttachmentDescription> attachments;
  std::vector<VkSubpassDescription> subpasses;
  std::vector<VkAttachmentReference> colorRefs;   // of the first subpass
  std::optional<VkAttachmentReference> depthRef;  // likewise
  std::vector<VkSubpassDependency> dependencies;
  VkFramebufferCreateInfo framebufferInfo{};
  std::vector<uint64_t> framebufferViews;
  // command pools and buffers
  VkCommandPoolCreateInfo poolInfo{};
  VkCommandBufferAllocateInfo commandAllocateInfo{};
  uintptr_t commandBuffer = 0;  // of the last command on a command buffer
  VkCommandBufferBeginInfo beginInfo{};
  VkCommandBufferResetFlags resetFlags = ~0u;
  VkRenderPassBeginInfo renderPassBegin{};
  std::vector<VkClearValue> clears;
  VkSubpassContents contents = VK_SUBPASS_CONTENTS_MAX_ENUM;
  // synchronisation and submission
  VkSemaphoreCreateInfo semaphoreInfo{};
  VkFenceCreateInfo fenceInfo{};
  std::vector<uint64_t> waitedFences, resetFences;
  VkBool32 waitAll = 0;
  uint64_t waitTimeout = 0;
  uintptr_t submitQueue = 0;
  uint32_t submitCount = 0;
  VkSubmitInfo submitInfo{};
  std::vector<uint64_t> submitWaits, submitSignals;
  std::vector<VkPipelineStageFlags> submitStages;
  std::vector<uintptr_t> submitCommands;
  uint64_t submitFence = kJunk;
};

extern Script script;
extern Seen seen;

// Clears the script and what was seen, sets every entry of the loader to null
// and points the ones the wrapper uses at the fakes.
void Install();
// Sets every entry of the loader back to null.
void Uninstall();

// Null (0) or set (1), for tables of fields.
inline uint64_t isSet(const void* pointer) { return pointer != nullptr; }

// A table of (field, what reached Vulkan, what should have) for one record.
// Values of any integral or enumeration type compare as 64-bit patterns.
struct Field {
  template <class A, class E>
  Field(const char* name, A actual, E expected)
      : name(name), actual(uint64_t(actual)), expected(uint64_t(expected)) {}
  const char* name;
  uint64_t actual;
  uint64_t expected;
};
void ExpectFields(const char* record, std::initializer_list<Field> fields);

}  // namespace fake

// Every test of the wrapper's operations starts from fresh fakes, and no
// operation may pass allocation callbacks.
class FakeVulkan : public ::testing::Test {
 protected:
  void SetUp() override { fake::Install(); }
  void TearDown() override {
    EXPECT_FALSE(fake::seen.allocator) << "allocation callbacks reached Vulkan";
    fake::Uninstall();
  }
};
