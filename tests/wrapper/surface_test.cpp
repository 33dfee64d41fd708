// Surface queries, swapchain creation, acquisition and presentation.
#include "fake_vulkan.h"
#include "vk/vk.h"

using namespace varn;

namespace {

using fake::Call;
using fake::Calls;
using fake::isSet;

using SurfaceQueries = FakeVulkan;

// The query gives back a plain bool, so a failure cannot be told from a surface that is not
// supported: both come out as false.
TEST_F(SurfaceQueries, SupportIsTheFlagTheCommandWroteWhateverItAnswered) {
  struct Case {
    const char* name;
    VkResult result;
    // Without a value the fake leaves the output flag alone, as a failing command may. The false
    // expected in that case then depends on the wrapper having set the flag before the call.
    std::optional<VkBool32> written;
    bool supported;
  };
  const Case cases[] = {
      {"supported", VK_SUCCESS, VK_TRUE, true},
      {"not supported", VK_SUCCESS, VK_FALSE, false},
      {"failing query that writes nothing", VK_ERROR_SURFACE_LOST_KHR, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Install();
    fake::script.results["vkGetPhysicalDeviceSurfaceSupportKHR"] = c.result;
    fake::script.surfaceSupport = c.written;
    EXPECT_EQ(vk::PhysicalDevice{fake::kPhysical}.SurfaceSupport(3, vk::SurfaceKHR{fake::kSurface}),
              c.supported);
    // Family 3 and the surface are checked in the failing case as well, since the command is still
    // called with them.
    EXPECT_EQ(fake::seen.supportFamily, 3u);
    EXPECT_EQ(fake::seen.surface, fake::kSurface);
  }
}

TEST_F(SurfaceQueries, CapabilitiesComeBackAsWrittenOrZeroWithTheError) {
  // Width and height differ within each extent, such as 4096 and 4097, so that copying one into
  // the other would be caught.
  VkSurfaceCapabilitiesKHR written = {
      .minImageCount = 3,
      .maxImageCount = 0,
      .currentExtent = {1280, 720},
      .minImageExtent = {1, 2},
      .maxImageExtent = {4096, 4097},
      .maxImageArrayLayers = 1,
      .supportedTransforms = 0x1ff,
      .currentTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR,
      .supportedCompositeAlpha = 0xf,
      .supportedUsageFlags = 0x9f,
  };
  fake::script.capabilities = written;
  vk::PhysicalDevice physical{fake::kPhysical};
  auto [caps, err] = physical.SurfaceCapabilities(vk::SurfaceKHR{fake::kSurface});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(fake::seen.surface, fake::kSurface);
  // A maximum image count of 0 means no limit in Vulkan. It is passed on as 0, so whoever clamps
  // an image count to it has to treat 0 as a special case.
  fake::ExpectFields(
      "SurfaceCapabilities",
      {
          {"MinImageCount", caps.MinImageCount, 3},
          {"MaxImageCount", caps.MaxImageCount, 0},
          {"CurrentExtent.Width", caps.CurrentExtent.Width, 1280},
          {"CurrentExtent.Height", caps.CurrentExtent.Height, 720},
          {"MinImageExtent.Height", caps.MinImageExtent.Height, 2},
          {"MaxImageExtent.Width", caps.MaxImageExtent.Width, 4096},
          {"MaxImageExtent.Height", caps.MaxImageExtent.Height, 4097},
          {"MaxImageArrayLayers", caps.MaxImageArrayLayers, 1},
          {"SupportedTransforms", caps.SupportedTransforms, 0x1ff},
          {"CurrentTransform", caps.CurrentTransform, VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR},
          {"SupportedCompositeAlpha", caps.SupportedCompositeAlpha, 0xf},
          {"SupportedUsageFlags", caps.SupportedUsageFlags, 0x9f},
      });

  // Starts afresh for the failing half, so that the capabilities scripted above do not carry over.
  // The physical device is only a handle built from a constant and can be used again.
  fake::Install();
  fake::script.results["vkGetPhysicalDeviceSurfaceCapabilitiesKHR"] = VK_ERROR_SURFACE_LOST_KHR;
  auto [failed, failure] = physical.SurfaceCapabilities(vk::SurfaceKHR{fake::kSurface});
  EXPECT_EQ(failure.Text(), "vkGetPhysicalDeviceSurfaceCapabilitiesKHR: VkResult(-1000000000)");
  // A caller that ignores the error sees zeros here and not leftover or uninitialised values.
  EXPECT_EQ(failed.MinImageCount, 0u);
  EXPECT_EQ(failed.CurrentExtent, vk::Extent2D{});
  EXPECT_EQ(failed.SupportedUsageFlags, 0u);
}

using CreateSwapchain = FakeVulkan;

// What the config holds reaches the record unchanged. The rest is fixed: one layer, colour
// attachment use, exclusive sharing, opaque compositing and clipping on.
TEST_F(CreateSwapchain, FillsTheRecordFromTheConfigAndFixesTheRest) {
  struct Case {
    const char* name;
    // The cases fill this by position: surface, image count, format, colour space, extent, present
    // mode, transform, old swapchain. Reordering the fields of SwapchainConfig would change what
    // the cases say.
    vk::SwapchainConfig config;
  };
  const Case cases[] = {
      // 7 images is more than most surfaces allow: any complaint is Vulkan's.
      {"replacing an old swapchain",
       {vk::SurfaceKHR{fake::kSurface},
        7,
        vk::FormatB8G8R8A8Srgb,
        0,
        {1280, 720},
        vk::PresentModeMailbox,
        vk::SurfaceTransformIdentity,
        vk::SwapchainKHR{0x4444}}},
      {"a first swapchain",
       {vk::SurfaceKHR{fake::kSurface},
        0,
        vk::FormatB8G8R8A8Unorm,
        VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT,
        {1, 2},
        vk::PresentModeFIFO,
        VK_SURFACE_TRANSFORM_ROTATE_180_BIT_KHR,
        vk::SwapchainKHR{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Install();
    auto [swapchain, err] = vk::Device{fake::kDevice}.CreateSwapchain(c.config);
    ASSERT_FALSE(err) << err.Text();
    // The handle returned is the new one from the driver, also when the config names 0x4444 as the
    // old swapchain.
    EXPECT_EQ(swapchain, vk::SwapchainKHR{fake::kSwapchain});
    // The old swapchain is handed on, not destroyed.
    EXPECT_EQ(fake::seen.calls, Calls{{"vkCreateSwapchainKHR"}});
    const VkSwapchainCreateInfoKHR& info = fake::seen.swapchainInfo;
    const vk::SwapchainConfig& config = c.config;
    // Values are compared with the config of the case, so a minimum image count of 0 has to arrive
    // as 0: the wrapper neither raises nor checks it. A null old swapchain likewise arrives as 0.
    fake::ExpectFields(
        "VkSwapchainCreateInfoKHR",
        {
            {"sType", info.sType, VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR},
            {"pNext", isSet(info.pNext), 0},
            {"flags", info.flags, 0},
            {"surface", info.surface, fake::kSurface},
            {"minImageCount", info.minImageCount, config.MinImageCount},
            {"imageFormat", info.imageFormat, config.Format},
            {"imageColorSpace", info.imageColorSpace, config.ColorSpace},
            {"imageExtent.width", info.imageExtent.width, config.Extent.Width},
            {"imageExtent.height", info.imageExtent.height, config.Extent.Height},
            {"imageArrayLayers", info.imageArrayLayers, 1},
            {"imageUsage", info.imageUsage, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT},
            {"imageSharingMode", info.imageSharingMode, VK_SHARING_MODE_EXCLUSIVE},
            {"queueFamilyIndexCount", info.queueFamilyIndexCount, 0},
            {"pQueueFamilyIndices", isSet(info.pQueueFamilyIndices), 0},
            {"preTransform", info.preTransform, config.PreTransform},
            {"compositeAlpha", info.compositeAlpha, VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR},
            {"presentMode", info.presentMode, config.PresentMode},
            {"clipped", info.clipped, VK_TRUE},
            {"oldSwapchain", info.oldSwapchain, config.Old.handle},
        });
  }
}

using AcquireNextImage = FakeVulkan;

// The raw result is returned and not an error because some codes call for different handling:
// suboptimal still delivers a usable index, while out of date and timeout do not.
TEST_F(AcquireNextImage, ReturnsTheIndexAndTheResultUnchanged) {
  struct Case {
    const char* name;
    VkResult result;
    // Empty when the command writes no index. The wrapper must then report 0, and since 0 is also
    // a valid image index, the result has to be looked at before the index is used.
    std::optional<uint32_t> written;
    uint32_t index;
  };
  const Case cases[] = {
      {"success", VK_SUCCESS, 2, 2},
      {"suboptimal still gives an image", VK_SUBOPTIMAL_KHR, 1, 1},
      {"out of date writes no index", VK_ERROR_OUT_OF_DATE_KHR, std::nullopt, 0},
      {"timeout", VK_TIMEOUT, std::nullopt, 0},
      {"device lost", VK_ERROR_DEVICE_LOST, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Install();
    // The result and the index are scripted separately, which allows a success code other than
    // VK_SUCCESS to come with an index.
    fake::script.results["vkAcquireNextImageKHR"] = c.result;
    fake::script.acquireIndex = c.written;
    const vk::Acquired got = vk::Device{fake::kDevice}.AcquireNextImage(
        vk::SwapchainKHR{fake::kSwapchain}, vk::Semaphore{fake::kSemaphore}, UINT64_MAX);
    EXPECT_EQ(got.result, vk::Result(c.result));
    EXPECT_EQ(got.index, c.index);
    EXPECT_EQ(fake::seen.acquireSwapchain, fake::kSwapchain);
    EXPECT_EQ(fake::seen.acquireSemaphore, fake::kSemaphore);
    // UINT64_MAX is Vulkan's value for waiting without a time limit, and it must arrive without
    // being shortened to a smaller type.
    EXPECT_EQ(fake::seen.acquireTimeout, UINT64_MAX);
    EXPECT_EQ(fake::seen.acquireFence, 0u);  // never a fence
  }
}

using Present = FakeVulkan;

// Presentation results go back as they came, suboptimal and out of date included, so the caller
// can decide when to build a new swapchain.
TEST_F(Present, PresentsOneImageWaitingOnTheSemaphoreIfAnyAndReturnsTheResultUnchanged) {
  struct Case {
    const char* name;
    // A null semaphore means that presentation waits for nothing.
    vk::Semaphore wait;
    VkResult result;
  };
  const Case cases[] = {
      {"with a wait", vk::Semaphore{fake::kSemaphore}, VK_SUCCESS},
      {"without a wait", vk::Semaphore{}, VK_SUCCESS},
      {"suboptimal", vk::Semaphore{fake::kSemaphore}, VK_SUBOPTIMAL_KHR},
      {"out of date", vk::Semaphore{fake::kSemaphore}, VK_ERROR_OUT_OF_DATE_KHR},
      {"surface lost", vk::Semaphore{}, VK_ERROR_SURFACE_LOST_KHR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Install();
    fake::script.results["vkQueuePresentKHR"] = c.result;
    const vk::Result got =
        vk::Queue{fake::kQueue}.Present(vk::SwapchainKHR{fake::kSwapchain}, 2, c.wait);
    EXPECT_EQ(got, vk::Result(c.result));
    EXPECT_EQ(fake::seen.presentQueue, fake::kQueue);
    const VkPresentInfoKHR& info = fake::seen.presentInfo;
    // Serves both as the expected count, 0 or 1, and as whether the pointer is set. With no
    // semaphore the count must be 0, since a null handle in the wait list would not be valid.
    const bool waits = bool(c.wait);
    // pResults stays null because there is just one swapchain, and its result is already the
    // return value of the command.
    fake::ExpectFields("VkPresentInfoKHR",
                       {
                           {"sType", info.sType, VK_STRUCTURE_TYPE_PRESENT_INFO_KHR},
                           {"pNext", isSet(info.pNext), 0},
                           {"waitSemaphoreCount", info.waitSemaphoreCount, waits},
                           {"pWaitSemaphores", isSet(info.pWaitSemaphores), waits},
                           {"swapchainCount", info.swapchainCount, 1},
                           {"pResults", isSet(info.pResults), 0},
                       });
    // The handles are compared through the lists in fake::seen, as the pointers in the record are
    // not to be followed once Present has returned.
    EXPECT_EQ(fake::seen.presentWaits,
              waits ? std::vector<uint64_t>{fake::kSemaphore} : std::vector<uint64_t>{});
    EXPECT_EQ(fake::seen.presentSwapchains, std::vector<uint64_t>{fake::kSwapchain});
    // The index list runs parallel to the swapchain list, so one swapchain goes with exactly one
    // index, the 2 passed in above.
    EXPECT_EQ(fake::seen.presentIndices, std::vector<uint32_t>{2});
  }
}

}  // namespace
