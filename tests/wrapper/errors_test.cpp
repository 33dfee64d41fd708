// Every operation that turns a Vulkan result into an error: the error names
// the command, positive status codes are errors too, and a failed creation
// hands back null handles whatever the driver left in its output.
#include <functional>

#include "fake_vulkan.h"
#include "vk/vk.h"

using namespace varn;

namespace {

// The handles an operation returned, summed: 0 only when all are null.
struct Outcome {
  uint64_t handles = 0;
  vk::Error err;
};

// Fits results whose value is a single handle. Operations that return several handles add them up
// in their own case.
template <class T>
Outcome handle(const vk::Ret<T>& ret) {
  return {ret.value.handle, ret.err};
}

// For operations that return no handle: the 0 satisfies the handle check, so such a case tests the
// error text alone.
Outcome error(vk::Error err) { return {0, err}; }

using Errors = FakeVulkan;

TEST_F(Errors, NameTheFailingCommandAndLeaveNoHandle) {
  const vk::PhysicalDevice physical{fake::kPhysical};
  const vk::Device device{fake::kDevice};
  const vk::CommandBuffer cmd{fake::kCommandBuffer};
  const vk::ImageView view{fake::kView};
  const std::span<const vk::ImageView> views{&view, 1};
  const vk::Extent2D size{8, 8};
  const vk::SubmitConfig submit{{}, 0, cmd, {}, {}};
  const vk::Fence fence{fake::kFence};
  // Creation, allocation and binding all fail out of one call.
  auto createImage = [&] {
    auto [image, err] = device.CreateImage2D(physical, vk::FormatD32Sfloat, {8, 8}, 32);
    return Outcome{image.Image.handle + image.Memory.handle, err};
  };
  struct Case {
    const char* command;
    std::function<Outcome()> run;
  };
  const Case cases[] = {
      {"vkCreateInstance", [] { return handle(vk::CreateInstance({})); }},
      {"vkCreateDevice",
       [&] {
         auto [d, q, err] = physical.CreateDevice({});
         return Outcome{d.handle + q.handle, err};
       }},
      {"vkCreateImage", createImage},
      {"vkAllocateMemory", createImage},
      {"vkBindImageMemory", createImage},
      {"vkCreateImageView",
       [&] {
         return handle(device.CreateImageView(vk::Image{fake::kImage}, vk::FormatD32Sfloat, 2));
       }},
      {"vkGetPhysicalDeviceSurfaceCapabilitiesKHR",
       [&] { return error(physical.SurfaceCapabilities(vk::SurfaceKHR{fake::kSurface}).err); }},
      {"vkCreateSwapchainKHR", [&] { return handle(device.CreateSwapchain({})); }},
      {"vkCreateRenderPass",
       [&] {
         return handle(
             device.CreateColorDepthRenderPass(vk::FormatB8G8R8A8Srgb, vk::FormatD32Sfloat));
       }},
      {"vkCreateFramebuffer",
       [&] { return handle(device.CreateFramebuffer(vk::RenderPass{1}, views, size)); }},
      {"vkCreateCommandPool", [&] { return handle(device.CreateCommandPool(0)); }},
      {"vkAllocateCommandBuffers",
       [&] {
         auto [buffers, err] = device.AllocateCommandBuffers(vk::CommandPool{fake::kPool}, 2);
         return Outcome{buffers.at(0).handle + buffers.at(1).handle, err};
       }},
      {"vkBeginCommandBuffer", [&] { return error(cmd.Begin(0)); }},
      {"vkEndCommandBuffer", [&] { return error(cmd.End()); }},
      {"vkResetCommandBuffer", [&] { return error(cmd.Reset()); }},
      {"vkCreateSemaphore", [&] { return handle(device.CreateSemaphore()); }},
      {"vkCreateFence", [&] { return handle(device.CreateFence(true)); }},
      {"vkWaitForFences", [&] { return error(device.WaitFence(fence, 0)); }},
      {"vkResetFences", [&] { return error(device.ResetFence(fence)); }},
      {"vkDeviceWaitIdle", [&] { return error(device.WaitIdle()); }},
      {"vkQueueSubmit", [&] { return error(vk::Queue{fake::kQueue}.Submit(submit)); }},
  };
  const std::pair<VkResult, std::string_view> results[] = {
      {VK_ERROR_OUT_OF_DEVICE_MEMORY, "VK_ERROR_OUT_OF_DEVICE_MEMORY"},
      {VK_TIMEOUT, "VK_TIMEOUT"},
      {VK_INCOMPLETE, "VK_INCOMPLETE"},
      {VK_EVENT_SET, "VkResult(3)"},
      {VK_ERROR_OUT_OF_POOL_MEMORY, "VkResult(-1000069000)"},
  };
  for (const Case& c : cases) {
    for (auto [result, text] : results) {
      SCOPED_TRACE(testing::Message() << c.command << " answering " << text);
      fake::Install();
      // One device-local memory type, allowed for images.
      fake::script.memory.memoryTypeCount = 1;
      fake::script.memory.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
      fake::script.requirements.memoryTypeBits = 1;
      fake::script.results[c.command] = result;
      const Outcome got = c.run();
      EXPECT_EQ(got.err.Text(), std::string(c.command) + ": " + std::string(text));
      EXPECT_EQ(got.handles, 0u);
    }
  }
}

}  // namespace
