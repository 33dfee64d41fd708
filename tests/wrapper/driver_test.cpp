// The wrapper on the real driver, through the system's Vulkan loader.
//
// The binding cases live here rather than with the fakes: CreateInstance and
// CreateDevice bind entries through the loader's own lookups, so only a real
// instance and device show that binding happens after a successful create,
// before the queue is fetched, and not at all after a failure. Each case puts
// sentinels into entries that the binding step overwrites and looks at them
// from inside the create command and afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "vk/vk.h"
#include "vulkan/commands.h"

using namespace varn;

namespace {

// The wrapper keeps a handle as an integer; these turn it back into Vulkan's pointer type, for
// calls that go straight to an entry rather than through the wrapper.
VkInstance raw(vk::Instance h) { return reinterpret_cast<VkInstance>(h.handle); }
VkDevice raw(vk::Device h) { return reinterpret_cast<VkDevice>(h.handle); }

// The two empty lists are the layers and the extensions, so creation with it depends on nothing
// optional being installed.
const vk::InstanceConfig plainInstance = {"varn-wrapper-test", "varn", 0, {}, {}};

// Asks twice, as Vulkan's lists require: first for the count alone, then for the entries. It calls
// the loader's entry directly, so Load must have succeeded first, which SetUp sees to. A failure
// to get the count reads as "not there", and the caller then skips.
bool hasLayer(const char* name) {
  uint32_t count = 0;
  if (vulkan::VkEnumerateInstanceLayerProperties(&count, nullptr) != VK_SUCCESS) return false;
  std::vector<VkLayerProperties> layers(count);
  vulkan::VkEnumerateInstanceLayerProperties(&count, layers.data());
  // The second call sets count to the number of entries it wrote, so the search ends there rather
  // than at the vector's end.
  return std::any_of(layers.begin(), layers.begin() + count,
                     [&](const VkLayerProperties& l) { return !std::strcmp(l.layerName, name); });
}

// The null first argument asks for the extensions of Vulkan itself, not those of one layer.
bool hasInstanceExtension(const char* name) {
  uint32_t count = 0;
  if (vulkan::VkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr) != VK_SUCCESS) {
    return false;
  }
  std::vector<VkExtensionProperties> extensions(count);
  vulkan::VkEnumerateInstanceExtensionProperties(nullptr, &count, extensions.data());
  return std::any_of(
      extensions.begin(), extensions.begin() + count,
      [&](const VkExtensionProperties& e) { return !std::strcmp(e.extensionName, name); });
}

// Opens Vulkan, and releases what a test registered in reverse order.
class RealDriver : public testing::Test {
 protected:
  // A skip here keeps the test body from running, so every body may assume a loaded Vulkan.
  // TearDown still runs, and then finds nothing registered.
  void SetUp() override {
    if (vk::Error err = vk::Load()) GTEST_SKIP() << "no Vulkan library here: " << err.Text();
  }
  void TearDown() override { Release(); }

  // Register an object as soon as it exists, since any later assertion may leave the test. The
  // function runs after the body has returned, so it must hold copies of the handles and no
  // references to the test's locals.
  void Later(std::function<void()> release) { releases_.push_back(std::move(release)); }
  // Last registered, first released: with instance, messenger and device registered in that order,
  // the device goes first and the instance last. The list ends up empty, so a second call does
  // nothing.
  void Release() {
    for (; !releases_.empty(); releases_.pop_back()) releases_.back()();
  }

  // An instance without layers, its first GPU and that GPU's graphics family.
  void PlainBringUp() {
    // Failed assertions and skips in here return only from this function; the test that called it
    // has to look at IsSkipped and HasFatalFailure before it goes on.
    auto [instance, err] = vk::CreateInstance(plainInstance);
    ASSERT_FALSE(err) << err.Text();
    Later([instance = instance] { instance.Destroy(); });
    instance_ = instance;
    auto [devices, listErr] = instance.EnumeratePhysicalDevices();
    ASSERT_FALSE(listErr) << listErr.Text();
    if (devices.empty()) GTEST_SKIP() << "Vulkan reports no GPU here";
    physical_ = devices[0];
    auto [family, familyErr] = physical_.GraphicsFamily();
    ASSERT_FALSE(familyErr) << familyErr.Text();
    family_ = family;
  }

  vk::Instance instance_;
  vk::PhysicalDevice physical_;
  uint32_t family_ = 0;

 private:
  std::vector<std::function<void()>> releases_;
};

// Sentinels for entries that a binding step overwrites, and the real create
// commands that the looking creates forward to.
int sentinelCalls = 0;
// The sentinels only count. While one is installed, a release through the wrapper would reach it
// and destroy nothing, so live objects need the real command kept aside.
void sentinelDestroyInstance(VkInstance, const VkAllocationCallbacks*) { ++sentinelCalls; }
void sentinelDestroyDevice(VkDevice, const VkAllocationCallbacks*) { ++sentinelCalls; }
// Unlike the destroys, it has a result to fill in; a null queue gives a caller that comes too
// early a defined value.
void sentinelGetDeviceQueue(VkDevice, uint32_t, uint32_t, VkQueue* queue) {
  ++sentinelCalls;
  *queue = nullptr;
}
// Globals, because the entries are plain function pointers and a replacement for one cannot carry
// state of its own. Each test saves the real command here before it installs its replacement.
PFN_vkCreateInstance realCreateInstance = nullptr;
PFN_vkCreateDevice realCreateDevice = nullptr;
bool unboundAtCreate = false;
VkInstance handedBackInstance = nullptr;
VkDevice handedBackDevice = nullptr;

VkResult createInstanceAndLook(const VkInstanceCreateInfo* info,
                               const VkAllocationCallbacks* callbacks, VkInstance* instance) {
  // Runs inside the wrapper's create call: if the sentinel is still in place here, the wrapper has
  // not yet bound its instance commands. The real create then goes ahead, so the test gets a
  // usable instance.
  unboundAtCreate = vulkan::VkDestroyInstance == sentinelDestroyInstance;
  return realCreateInstance(info, callbacks, instance);
}

// Hands back a live instance with the failure: a wrapper that bound anyway
// would bind for it and overwrite the sentinels.
VkResult failCreateInstance(const VkInstanceCreateInfo*, const VkAllocationCallbacks*,
                            VkInstance* instance) {
  *instance = handedBackInstance;
  return VK_ERROR_INITIALIZATION_FAILED;
}

VkResult createDeviceAndLook(VkPhysicalDevice physical, const VkDeviceCreateInfo* info,
                             const VkAllocationCallbacks* callbacks, VkDevice* device) {
  // Both entries must still be sentinels; a single one bound early is enough to make this false.
  unboundAtCreate = vulkan::VkGetDeviceQueue == sentinelGetDeviceQueue &&
                    vulkan::VkDestroyDevice == sentinelDestroyDevice;
  return realCreateDevice(physical, info, callbacks, device);
}

VkResult failCreateDevice(VkPhysicalDevice, const VkDeviceCreateInfo*, const VkAllocationCallbacks*,
                          VkDevice* device) {
  *device = handedBackDevice;
  // As with the instance, a live device comes back beside the failure, so a wrapper that looked at
  // the handle instead of the result would bind commands or fetch a queue and be noticed.
  return VK_ERROR_INITIALIZATION_FAILED;
}

using Binding = RealDriver;

TEST_F(Binding, CreateInstanceBindsTheInstanceCommandsOnceTheInstanceExists) {
  sentinelCalls = 0;
  // The real create is saved first, because the replacement forwards to it. The destroy sentinel
  // must be in place before the call, or there would be nothing to see overwritten.
  realCreateInstance = vulkan::VkCreateInstance;
  vulkan::VkCreateInstance = createInstanceAndLook;
  vulkan::VkDestroyInstance = sentinelDestroyInstance;
  auto [instance, err] = vk::CreateInstance(plainInstance);
  // Put back before the first assertion, so a failure here cannot leave the replacement behind for
  // the tests that follow.
  vulkan::VkCreateInstance = realCreateInstance;
  ASSERT_FALSE(err) << err.Text();
  Later([instance = instance] { instance.Destroy(); });

  EXPECT_TRUE(unboundAtCreate) << "instance commands were bound before vkCreateInstance";
  EXPECT_NE(vulkan::VkDestroyInstance, sentinelDestroyInstance) << "nothing was bound";
  // Bound for this instance: it lists its GPUs.
  auto [devices, listErr] = instance.EnumeratePhysicalDevices();
  EXPECT_FALSE(listErr) << listErr.Text();
  EXPECT_FALSE(devices.empty());
}

TEST_F(Binding, AFailedCreateInstanceBindsNothing) {
  auto [live, err] = vk::CreateInstance(plainInstance);
  ASSERT_FALSE(err) << err.Text();
  // The destroy command is copied now, before the sentinel takes its place below. Destroying
  // through the wrapper at teardown would only reach the sentinel and leak the instance.
  Later([live = live, destroy = vulkan::VkDestroyInstance] { destroy(raw(live), nullptr); });

  handedBackInstance = raw(live);
  realCreateInstance = vulkan::VkCreateInstance;
  vulkan::VkCreateInstance = failCreateInstance;
  vulkan::VkDestroyInstance = sentinelDestroyInstance;
  auto [failed, failure] = vk::CreateInstance(plainInstance);
  vulkan::VkCreateInstance = realCreateInstance;

  // The live handle that came with the failure must not reach the caller: the wrapper returns an
  // empty instance and an error naming the command.
  EXPECT_EQ(failed, vk::Instance{});
  EXPECT_EQ(failure.Text(), "vkCreateInstance: VK_ERROR_INITIALIZATION_FAILED");
  EXPECT_EQ(vulkan::VkDestroyInstance, sentinelDestroyInstance);
}

TEST_F(Binding, AMissingLayerIsVulkansOwnError) {
  vk::InstanceConfig config = plainInstance;
  config.Layers = {"VK_LAYER_VARN_not_installed"};
  auto [instance, err] = vk::CreateInstance(config);
  EXPECT_EQ(instance, vk::Instance{});
  // VK_ERROR_LAYER_NOT_PRESENT has no text in the wrapper, hence the number. The command's name in
  // front shows that the refusal came from vkCreateInstance and not from a check of the wrapper's
  // own.
  EXPECT_EQ(err.Text(), "vkCreateInstance: VkResult(-6)");
}

TEST_F(Binding, CreateDeviceBindsTheDeviceCommandsBeforeFetchingQueueZero) {
  PlainBringUp();
  if (IsSkipped() || HasFatalFailure()) return;
  sentinelCalls = 0;
  // Read only after PlainBringUp, since the loader gives out vkCreateDevice only for an existing
  // instance.
  realCreateDevice = vulkan::VkCreateDevice;
  vulkan::VkCreateDevice = createDeviceAndLook;
  vulkan::VkGetDeviceQueue = sentinelGetDeviceQueue;
  vulkan::VkDestroyDevice = sentinelDestroyDevice;
  auto [device, queue, err] = physical_.CreateDevice({family_, {}});
  vulkan::VkCreateDevice = realCreateDevice;
  ASSERT_FALSE(err) << err.Text();
  Later([device = device] { device.Destroy(); });

  EXPECT_TRUE(unboundAtCreate) << "device commands were bound before vkCreateDevice";
  // A queue fetched too early would have gone through the sentinel and raised the count from 0 to
  // 1.
  EXPECT_EQ(sentinelCalls, 0) << "the queue was fetched before the device commands were bound";
  // Fatal, because the next step calls this entry, and the sentinel would answer with a null
  // queue.
  ASSERT_NE(vulkan::VkGetDeviceQueue, sentinelGetDeviceQueue) << "nothing was bound";
  VkQueue expected = nullptr;
  // Vulkan returns the same handle each time for one device, family and index, so asking again for
  // queue 0 gives the value the wrapper must have returned.
  vulkan::VkGetDeviceQueue(raw(device), family_, 0, &expected);
  EXPECT_NE(queue, vk::Queue{});
  EXPECT_EQ(queue.handle, reinterpret_cast<uintptr_t>(expected));
}

TEST_F(Binding, AFailedCreateDeviceBindsNothingAndFetchesNoQueue) {
  PlainBringUp();
  if (IsSkipped() || HasFatalFailure()) return;
  auto [live, liveQueue, err] = physical_.CreateDevice({family_, {}});
  ASSERT_FALSE(err) << err.Text();
  // Copied while the entry still holds the real command; a few lines down it becomes a sentinel
  // that destroys nothing.
  Later([live = live, destroy = vulkan::VkDestroyDevice] { destroy(raw(live), nullptr); });

  sentinelCalls = 0;
  handedBackDevice = raw(live);
  realCreateDevice = vulkan::VkCreateDevice;
  vulkan::VkCreateDevice = failCreateDevice;
  vulkan::VkGetDeviceQueue = sentinelGetDeviceQueue;
  vulkan::VkDestroyDevice = sentinelDestroyDevice;
  auto [device, queue, failure] = physical_.CreateDevice({family_, {"VK_KHR_swapchain"}});
  vulkan::VkCreateDevice = realCreateDevice;

  EXPECT_EQ(device, vk::Device{});
  EXPECT_EQ(queue, vk::Queue{});
  EXPECT_EQ(failure.Text(), "vkCreateDevice: VK_ERROR_INITIALIZATION_FAILED");
  // Covers both sentinels at once: no queue was fetched, and the wrapper did not try to destroy
  // the device that came with the failure.
  EXPECT_EQ(sentinelCalls, 0);
  EXPECT_EQ(vulkan::VkGetDeviceQueue, sentinelGetDeviceQueue);
  EXPECT_EQ(vulkan::VkDestroyDevice, sentinelDestroyDevice);
}

// Counts and prints what the validation layer reports.
struct Messages {
  int errors = 0;
  int warnings = 0;
};

VKAPI_ATTR VkBool32 VKAPI_CALL onMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                         VkDebugUtilsMessageTypeFlagsEXT,
                                         const VkDebugUtilsMessengerCallbackDataEXT* data,
                                         void* user) {
  // The messenger hands back the pointer it was created with, which is the fixture's counter.
  Messages& messages = *static_cast<Messages*>(user);
  const bool error = severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  // Everything without the error bit counts as a warning, which is right only because the
  // messenger subscribes to warnings and errors alone. Subscribing to more severities would need a
  // further case here.
  ++(error ? messages.errors : messages.warnings);
  std::fprintf(stderr, "validation %s: %s\n", error ? "error" : "warning", data->pMessage);
  // VK_TRUE would make the layer abort the call that caused the message; the tests want the call
  // to go on and the message to be counted.
  return VK_FALSE;
}

// Everything under the Khronos validation layer, with a messenger that counts
// its errors; the test fails on any.
class Validated : public RealDriver {
 protected:
  // The releases run before the check, so that errors raised by destroying objects, such as a
  // wrong order or one still in use, count too. Warnings are only printed and fail nothing.
  void TearDown() override {
    Release();
    EXPECT_EQ(messages_.errors, 0) << "validation errors (printed above)";
    if (messages_.warnings) std::fprintf(stderr, "%d validation warnings\n", messages_.warnings);
  }

  // Instance with the layer, messenger, every GPU described, and a device
  // with a queue on the first GPU's graphics family.
  void BringUp(std::vector<std::string> extensions) {
    // Checked up front because a missing layer would make vkCreateInstance fail, and the test
    // would then fail rather than skip.
    if (!hasLayer("VK_LAYER_KHRONOS_validation")) {
      GTEST_SKIP() << "the Khronos validation layer is not installed "
                      "(Debian package vulkan-validationlayers)";
    }
    extensions.push_back("VK_EXT_debug_utils");
    // The swapchain extension of the device needs the surface extension.
    extensions.push_back("VK_KHR_surface");
    auto [instance, err] = vk::CreateInstance(
        {"varn-wrapper-test", "varn", 0, {"VK_LAYER_KHRONOS_validation"}, extensions});
    ASSERT_FALSE(err) << err.Text();
    instance_ = instance;
    // Registered first and therefore run last, after everything made from the instance has gone.
    Later([instance = instance] { instance.Destroy(); });

    const VkDebugUtilsMessengerCreateInfoEXT info = {
        .sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT,
        .pNext = nullptr,
        .flags = 0,
        .messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                           VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
        .messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT,
        .pfnUserCallback = onMessage,
        .pUserData = &messages_,
    };
    // The entry belongs to an extension, and the loader gives null for a command it does not know;
    // calling through it would crash the whole test program.
    ASSERT_NE(vulkan::VkCreateDebugUtilsMessengerEXT, nullptr);
    VkDebugUtilsMessengerEXT messenger = 0;
    ASSERT_EQ(vulkan::VkCreateDebugUtilsMessengerEXT(raw(instance), &info, nullptr, &messenger),
              VK_SUCCESS);
    // Destroyed last before the instance, so it hears about every other release.
    Later([instance = instance, messenger] {
      vulkan::VkDestroyDebugUtilsMessengerEXT(raw(instance), messenger, nullptr);
    });

    auto [devices, listErr] = instance.EnumeratePhysicalDevices();
    ASSERT_FALSE(listErr) << listErr.Text();
    if (devices.empty()) GTEST_SKIP() << "Vulkan reports no GPU here";
    // Every GPU is described and checked, although only the first one is used from here on.
    for (vk::PhysicalDevice gpu : devices) {
      const vk::DeviceInfo described = gpu.Info();
      std::printf("%s (%s)\n", described.Name.c_str(),
                  std::string(vk::String(described.Type)).c_str());
      EXPECT_FALSE(described.Name.empty());
      EXPECT_GE(described.APIVersion, vk::APIVersion10);
      // Vulkan requires every device to render at least 4096 in each direction.
      const vk::DeviceLimits limits = gpu.Limits();
      EXPECT_GE(limits.MaxImageDimension2D, 4096u);
      EXPECT_GE(limits.MaxFramebufferWidth, 4096u);
      EXPECT_GE(limits.MaxFramebufferHeight, 4096u);
    }
    physical_ = devices[0];
    auto [family, familyErr] = physical_.GraphicsFamily();
    ASSERT_FALSE(familyErr) << familyErr.Text();
    family_ = family;

    // Vulkan allows a colour attachment to end in PRESENT_SRC_KHR, as the
    // render pass's does, only with the swapchain extension on the device.
    auto [device, queue, deviceErr] = physical_.CreateDevice({family_, {"VK_KHR_swapchain"}});
    ASSERT_FALSE(deviceErr) << deviceErr.Text();
    // Registered after the messenger, so the device is destroyed while the messenger still
    // listens, and objects left alive on it can be reported.
    Later([device = device] { device.Destroy(); });
    ASSERT_NE(queue, vk::Queue{});
    device_ = device;
    queue_ = queue;
  }

  // Release registered with the object, so a failing step leaves no leak.
  template <class T>
  T Made(vk::Ret<T> made, void (vk::Device::*release)(T) const) {
    // Not an ASSERT, since those return nothing and this function has to return a value. After a
    // failure the caller gets the value as it stands, so tests check HasFailure before they use
    // what was made.
    EXPECT_FALSE(made.err) << made.err.Text();
    // Only a successful creation registers a release. The device is copied from device_ here, so
    // BringUp must have set it before the first call.
    if (!made.err)
      Later([device = device_, value = made.value, release] { (device.*release)(value); });
    return made.value;
  }

  // An image with its own memory and a view of it.
  vk::ImageView ImageAndView(vk::Format format, vk::Extent2D extent, uint32_t usage,
                             uint32_t aspect) {
    // Made before the view and so released after it, as a view must not outlive its image.
    const vk::AllocImage image =
        Made(device_.CreateImage2D(physical_, format, extent, usage), &vk::Device::DestroyImage);
    return Made(device_.CreateImageView(image.Image, format, aspect),
                &vk::Device::DestroyImageView);
  }

  // Records a render pass that clears colour and depth.
  static void RecordClear(vk::CommandBuffer cmd, vk::RenderPass pass, vk::Framebuffer framebuffer,
                          vk::Extent2D extent) {
    // Vulkan forbids resetting a command buffer the GPU is still working on, so callers wait for
    // the fence of the previous submission before they come here.
    ASSERT_FALSE(cmd.Reset());
    ASSERT_FALSE(cmd.Begin(vk::CommandBufferOneTimeSubmit));
    // The order follows the attachments: entry 0 clears the colour view and entry 1 the depth
    // view, just as the framebuffers list them.
    const vk::ClearValue clears[] = {vk::ClearColor(0, 0.4f, 0.7f, 1), vk::ClearDepthStencil(1, 0)};
    cmd.BeginRenderPass(pass, framebuffer, {{0, 0}, extent}, clears);
    cmd.EndRenderPass();
    ASSERT_FALSE(cmd.End());
  }

  vk::Device device_;
  vk::Queue queue_;
  Messages messages_;
};

TEST_F(Validated, ClearsColourAndDepthAttachmentsWithoutValidationErrors) {
  BringUp({});
  if (IsSkipped() || HasFatalFailure()) return;
  const vk::Extent2D extent{64, 48};
  const vk::Format color = vk::FormatB8G8R8A8Unorm;
  // The depth view is shared by both framebuffers.
  const vk::ImageView depthView = ImageAndView(
      vk::FormatD32Sfloat, extent, vk::ImageUsageDepthStencilAttachment, vk::AspectDepth);
  const vk::RenderPass pass = Made(device_.CreateColorDepthRenderPass(color, vk::FormatD32Sfloat),
                                   &vk::Device::DestroyRenderPass);
  std::vector<vk::Framebuffer> framebuffers;
  // Each framebuffer gets a colour image of its own, so the same render pass and command buffer
  // are used with two different targets.
  for (int i = 0; i < 2; ++i) {
    const vk::ImageView views[] = {
        ImageAndView(color, extent, vk::ImageUsageColorAttachment, vk::AspectColor), depthView};
    framebuffers.push_back(
        Made(device_.CreateFramebuffer(pass, views, extent), &vk::Device::DestroyFramebuffer));
  }
  const vk::CommandPool pool =
      Made(device_.CreateCommandPool(family_), &vk::Device::DestroyCommandPool);
  auto [buffers, allocErr] = device_.AllocateCommandBuffers(pool, 1);
  ASSERT_FALSE(allocErr) << allocErr.Text();
  ASSERT_EQ(buffers.size(), 1u);
  const vk::CommandBuffer cmd = buffers[0];
  // Made and released like the player's, though this submission uses none.
  Made(device_.CreateSemaphore(), &vk::Device::DestroySemaphore);
  Made(device_.CreateSemaphore(), &vk::Device::DestroySemaphore);
  const vk::Fence fence = Made(device_.CreateFence(true), &vk::Device::DestroyFence);
  // Waits for the device before the releases run.
  Later([device = device_] { (void)device.WaitIdle(); });
  // HasFailure and not HasFatalFailure, because Made records its failures as non-fatal ones.
  if (HasFailure()) return;

  // A fence made signalled lets the first wait return at once; once reset,
  // waiting with no time left is the timeout error.
  ASSERT_FALSE(device_.WaitFence(fence, 0));
  // The reset is needed for the submissions as well: Vulkan accepts only an unsignalled fence
  // there.
  ASSERT_FALSE(device_.ResetFence(fence));
  EXPECT_EQ(device_.WaitFence(fence, 0).Text(), "vkWaitForFences: VK_TIMEOUT");

  for (vk::Framebuffer framebuffer : framebuffers) {
    RecordClear(cmd, pass, framebuffer, extent);
    if (HasFatalFailure()) return;
    // No semaphores: nothing would wait on a signalled one.
    ASSERT_FALSE(queue_.Submit({{}, 0, cmd, {}, fence}));
    // The next round records into the same command buffer and clears the same depth image, so this
    // submission must have finished first.
    ASSERT_FALSE(device_.WaitFence(fence, UINT64_MAX));
    ASSERT_FALSE(device_.ResetFence(fence));
  }
  EXPECT_FALSE(device_.WaitIdle());
}

TEST_F(Validated, PresentsClearedImagesOnAHeadlessSurface) {
  if (!hasInstanceExtension("VK_EXT_headless_surface")) {
    GTEST_SKIP() << "this Vulkan offers no VK_EXT_headless_surface (Debian 12's lavapipe does "
                    "not): the swapchain operations need a window here";
  }
  BringUp({"VK_EXT_headless_surface"});
  if (IsSkipped() || HasFatalFailure()) return;
  const VkHeadlessSurfaceCreateInfoEXT surfaceInfo = {
      .sType = VK_STRUCTURE_TYPE_HEADLESS_SURFACE_CREATE_INFO_EXT, .pNext = nullptr, .flags = 0};
  VkSurfaceKHR rawSurface = VK_NULL_HANDLE;
  ASSERT_EQ(vulkan::VkCreateHeadlessSurfaceEXT(raw(instance_), &surfaceInfo, nullptr, &rawSurface),
            VK_SUCCESS);
  // Raw Vulkan made this surface, so its handle is wrapped by hand to pass through the wrapper's
  // calls.
  const vk::SurfaceKHR surface{reinterpret_cast<uint64_t>(rawSurface)};
  // Registered after the instance and before the swapchain, so it is released between them: a
  // surface must outlive its swapchains and go before its instance.
  Later([instance = instance_, surface] { instance.DestroySurface(surface); });
  if (!physical_.SurfaceSupport(family_, surface)) {
    GTEST_SKIP() << "the graphics family cannot present to a headless surface";
  }

  auto [caps, capsErr] = physical_.SurfaceCapabilities(surface);
  ASSERT_FALSE(capsErr) << capsErr.Text();
  auto [formats, formatsErr] = physical_.SurfaceFormats(surface);
  ASSERT_FALSE(formatsErr) << formatsErr.Text();
  ASSERT_FALSE(formats.empty());
  auto [modes, modesErr] = physical_.SurfacePresentModes(surface);
  ASSERT_FALSE(modesErr) << modesErr.Text();
  // Vulkan requires every surface to offer FIFO.
  EXPECT_NE(std::find(modes.begin(), modes.end(), vk::PresentModeFIFO), modes.end());

  // A headless surface has no size of its own: all bits set means "choose".
  vk::Extent2D extent = caps.CurrentExtent;
  // When free to choose, it takes 64 by 48, moved into the surface's limits: with a minimum width
  // of 100, for example, the width becomes 100.
  if (extent.Width == 0xFFFFFFFF) {
    extent = {std::clamp(64u, caps.MinImageExtent.Width, caps.MaxImageExtent.Width),
              std::clamp(48u, caps.MinImageExtent.Height, caps.MaxImageExtent.Height)};
  }
  // At least two images, within the surface's limits. A maximum of 0 means there is none: minimum
  // 1 and maximum 0 give 2, minimum 3 and maximum 8 give 3, and a maximum of 1 brings it down to
  // 1.
  uint32_t count = std::max(caps.MinImageCount, 2u);
  if (caps.MaxImageCount) count = std::min(count, caps.MaxImageCount);
  const vk::SurfaceFormat format = formats[0];
  const vk::SwapchainKHR swapchain = Made(device_.CreateSwapchain({surface,
                                                                   count,
                                                                   format.Format,
                                                                   format.ColorSpace,
                                                                   extent,
                                                                   vk::PresentModeFIFO,
                                                                   caps.CurrentTransform,
                                                                   {}}),
                                          &vk::Device::DestroySwapchain);
  if (HasFailure()) return;
  // May return more images than were asked for, so everything below is sized by this list and not
  // by count. The images belong to the swapchain, so only their views are registered for release.
  auto [images, imagesErr] = device_.SwapchainImages(swapchain);
  ASSERT_FALSE(imagesErr) << imagesErr.Text();
  ASSERT_FALSE(images.empty());

  // One depth image serves all the framebuffers, which works because the loop below has only one
  // frame at a time on the GPU.
  const vk::ImageView depthView = ImageAndView(
      vk::FormatD32Sfloat, extent, vk::ImageUsageDepthStencilAttachment, vk::AspectDepth);
  const vk::RenderPass pass =
      Made(device_.CreateColorDepthRenderPass(format.Format, vk::FormatD32Sfloat),
           &vk::Device::DestroyRenderPass);
  std::vector<vk::Framebuffer> framebuffers;
  // The render-finished semaphore belongs to the image it was presented with.
  std::vector<vk::Semaphore> finished;
  for (vk::Image image : images) {
    const vk::ImageView views[] = {
        Made(device_.CreateImageView(image, format.Format, vk::AspectColor),
             &vk::Device::DestroyImageView),
        depthView};
    framebuffers.push_back(
        Made(device_.CreateFramebuffer(pass, views, extent), &vk::Device::DestroyFramebuffer));
    finished.push_back(Made(device_.CreateSemaphore(), &vk::Device::DestroySemaphore));
  }
  const vk::CommandPool pool =
      Made(device_.CreateCommandPool(family_), &vk::Device::DestroyCommandPool);
  auto [buffers, allocErr] = device_.AllocateCommandBuffers(pool, 1);
  ASSERT_FALSE(allocErr) << allocErr.Text();
  const vk::CommandBuffer cmd = buffers[0];
  const vk::Semaphore available = Made(device_.CreateSemaphore(), &vk::Device::DestroySemaphore);
  // Made signalled, as the first frame waits on it before anything has been submitted;
  // unsignalled, that wait would never end.
  const vk::Fence fence = Made(device_.CreateFence(true), &vk::Device::DestroyFence);
  // Waits for the device before the releases run.
  Later([device = device_] { (void)device.WaitIdle(); });
  if (HasFailure()) return;

  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    // Once the previous submission is done, its command buffer, the depth image and the available
    // semaphore it waited on can all be used again.
    ASSERT_FALSE(device_.WaitFence(fence, UINT64_MAX));
    const vk::Acquired acquired = device_.AcquireNextImage(swapchain, available, UINT64_MAX);
    // A suboptimal result still delivers an image and signals the semaphore, so the frame goes on
    // as usual.
    ASSERT_TRUE(acquired.result == vk::Success || acquired.result == vk::SuboptimalKHR)
        << vk::String(acquired.result);
    ASSERT_LT(acquired.index, images.size());
    // Reset only after an image has been acquired, shortly before the submission that signals it
    // again.
    ASSERT_FALSE(device_.ResetFence(fence));
    // Picked by the acquired index and not by the frame number, as Vulkan may hand out the images
    // in any order.
    RecordClear(cmd, pass, framebuffers[acquired.index], extent);
    if (HasFatalFailure()) return;
    // Colour output waits for the acquired image to be available; the end of the work signals that
    // image's own semaphore, which the presentation below waits on, and the fence, which the next
    // frame waits on.
    ASSERT_FALSE(queue_.Submit(
        {available, vk::StageColorAttachmentOutput, cmd, finished[acquired.index], fence}));
    const vk::Result presented =
        queue_.Present(swapchain, acquired.index, finished[acquired.index]);
    ASSERT_TRUE(presented == vk::Success || presented == vk::SuboptimalKHR)
        << vk::String(presented);
  }
}

}  // namespace
