// Releases run unconditionally: every destroy of a null handle makes no call,
// and only the handle is tested, not the instance or device it belongs to.
#include <functional>

#include "fake_vulkan.h"
#include "vk/vk.h"

using namespace varn;

namespace {

using fake::Call;
using fake::Calls;

using Destroy = FakeVulkan;

// Each row runs one release and compares the complete list of recorded calls, so an extra call, a
// missing one or a wrong order fails. The null rows mostly use a set owner, and the set rows for
// owned objects use a null owner: a release that tested the owner instead of the handle would fail
// in both directions.
TEST_F(Destroy, CallsVulkanOnlyForASetHandle) {
  const vk::Device none{};  // the device is not what is tested
  // An image and its memory are tested separately, so either may be set without the other. This
  // covers an image whose memory was never allocated, as well as memory left without its image.
  const vk::AllocImage imageAndMemory{vk::Image{fake::kImage}, vk::DeviceMemory{fake::kMemory}};
  const vk::AllocImage memoryOnly{vk::Image{}, vk::DeviceMemory{fake::kMemory}};
  const vk::AllocImage imageOnly{vk::Image{fake::kImage}, vk::DeviceMemory{}};
  struct Case {
    const char* name;
    // Many of these capture the locals above by reference, which holds because the cases run
    // within this function, while those locals are alive.
    std::function<void()> run;
    // Command names with the handle each was given, in call order. For an image with memory the
    // order counts: the image goes before the memory bound to it.
    Calls calls;
  };
  const Case cases[] = {
      {"null instance", [] { vk::Instance{}.Destroy(); }, {}},
      {"instance",
       [] { vk::Instance{fake::kInstance}.Destroy(); },
       {{"vkDestroyInstance", fake::kInstance}}},
      {"null device", [] { vk::Device{}.Destroy(); }, {}},
      {"device", [] { vk::Device{fake::kDevice}.Destroy(); }, {{"vkDestroyDevice", fake::kDevice}}},
      {"null surface", [] { vk::Instance{fake::kInstance}.DestroySurface({}); }, {}},
      {"surface",
       [] { vk::Instance{}.DestroySurface(vk::SurfaceKHR{fake::kSurface}); },
       {{"vkDestroySurfaceKHR", fake::kSurface}}},
      {"null swapchain", [] { vk::Device{fake::kDevice}.DestroySwapchain({}); }, {}},
      {"swapchain",
       [&] { none.DestroySwapchain(vk::SwapchainKHR{fake::kSwapchain}); },
       {{"vkDestroySwapchainKHR", fake::kSwapchain}}},
      {"null render pass", [] { vk::Device{fake::kDevice}.DestroyRenderPass({}); }, {}},
      {"render pass",
       [&] { none.DestroyRenderPass(vk::RenderPass{fake::kRenderPass}); },
       {{"vkDestroyRenderPass", fake::kRenderPass}}},
      {"null framebuffer", [] { vk::Device{fake::kDevice}.DestroyFramebuffer({}); }, {}},
      {"framebuffer",
       [&] { none.DestroyFramebuffer(vk::Framebuffer{fake::kFramebuffer}); },
       {{"vkDestroyFramebuffer", fake::kFramebuffer}}},
      {"null command pool", [] { vk::Device{fake::kDevice}.DestroyCommandPool({}); }, {}},
      {"command pool",
       [&] { none.DestroyCommandPool(vk::CommandPool{fake::kPool}); },
       {{"vkDestroyCommandPool", fake::kPool}}},
      {"null image view", [] { vk::Device{fake::kDevice}.DestroyImageView({}); }, {}},
      {"image view",
       [&] { none.DestroyImageView(vk::ImageView{fake::kView}); },
       {{"vkDestroyImageView", fake::kView}}},
      {"null semaphore", [] { vk::Device{fake::kDevice}.DestroySemaphore({}); }, {}},
      {"semaphore",
       [&] { none.DestroySemaphore(vk::Semaphore{fake::kSemaphore}); },
       {{"vkDestroySemaphore", fake::kSemaphore}}},
      {"null fence", [] { vk::Device{fake::kDevice}.DestroyFence({}); }, {}},
      {"fence",
       [&] { none.DestroyFence(vk::Fence{fake::kFence}); },
       {{"vkDestroyFence", fake::kFence}}},
      {"empty image", [] { vk::Device{fake::kDevice}.DestroyImage({}); }, {}},
      {"image and memory: the image first",
       [&] { none.DestroyImage(imageAndMemory); },
       {{"vkDestroyImage", fake::kImage}, {"vkFreeMemory", fake::kMemory}}},
      {"memory without an image",
       [&] { none.DestroyImage(memoryOnly); },
       {{"vkFreeMemory", fake::kMemory}}},
      {"image without memory",
       [&] { none.DestroyImage(imageOnly); },
       {{"vkDestroyImage", fake::kImage}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed before every case, because the comparison covers this case's calls alone. Without a
    // fresh start the "null device" case, which expects no call, would still see the
    // vkDestroyInstance recorded by the case before it.
    fake::Install();
    c.run();
    EXPECT_EQ(fake::seen.calls, c.calls);
  }
}

}  // namespace
