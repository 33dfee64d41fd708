// What the wrapper does with an entry the loader left empty (no Load, no
// device yet, an extension not enabled), and which entries its binding steps
// require; then the results a program can branch on.
#include <functional>
#include <string>
#include <string_view>

#include "fake_vulkan.h"
#include "vk/vk.h"

using namespace varn;

namespace {

// Shared by all tests below. The handles are plain numbers that the fakes do not dereference, so
// they stay usable from one Install to the next.
const vk::Instance instance{fake::kInstance};
const vk::PhysicalDevice physical{fake::kPhysical};
const vk::Device device{fake::kDevice};
const vk::Queue queue{fake::kQueue};
const vk::CommandBuffer cmd{fake::kCommandBuffer};
const vk::SurfaceKHR surface{fake::kSurface};

// An image whose memory has a type to come from.
vk::Error CreateImage() {
  // Bit 0 allows type 0, which is made device-local below. Without a fitting type, creation would
  // end with "no memory type" before reaching the allocation and binding cases. Install clears the
  // script, so this has to run after it.
  fake::script.requirements = {.size = 64, .alignment = 16, .memoryTypeBits = 1};
  fake::script.memory.memoryTypeCount = 1;
  fake::script.memory.memoryTypes[0].propertyFlags = vk::MemoryDeviceLocal;
  return device.CreateImage2D(physical, vk::FormatD32Sfloat, {8, 8}, 32).err;
}

using EmptyEntries = FakeVulkan;

// Every operation that returns an error gives "vk: <command>: not bound",
// with ErrNotBound as its cause, instead of calling through the empty entry.
TEST_F(EmptyEntries, OperationsThatReturnAnErrorSayNotBound) {
  // A row names the command expected in the text, a closure that empties that one entry, and an
  // operation that needs it.
  struct Case {
    const char* command;
    std::function<void()> empty;
    std::function<vk::Error()> run;
  };
// Pastes the name onto the loader's Vk prefix and gives a closure without captures. Both tables of
// this fixture use it, so it is undefined after the second.
#define VARN_EMPTY(name) [] { vulkan::Vk##name = nullptr; }
  // Three rows share CreateImage, as one operation calls three of the commands; emptying a later
  // entry checks that the steps before it do not hide the missing one.
  const Case cases[] = {
      {"vkCreateInstance", VARN_EMPTY(CreateInstance), [] { return vk::CreateInstance({}).err; }},
      {"vkEnumeratePhysicalDevices", VARN_EMPTY(EnumeratePhysicalDevices),
       [] { return instance.EnumeratePhysicalDevices().err; }},
      {"vkCreateDevice", VARN_EMPTY(CreateDevice), [] { return physical.CreateDevice({}).err; }},
      {"vkGetPhysicalDeviceSurfaceCapabilitiesKHR",
       VARN_EMPTY(GetPhysicalDeviceSurfaceCapabilitiesKHR),
       [] { return physical.SurfaceCapabilities(surface).err; }},
      {"vkGetPhysicalDeviceSurfaceFormatsKHR", VARN_EMPTY(GetPhysicalDeviceSurfaceFormatsKHR),
       [] { return physical.SurfaceFormats(surface).err; }},
      {"vkGetPhysicalDeviceSurfacePresentModesKHR",
       VARN_EMPTY(GetPhysicalDeviceSurfacePresentModesKHR),
       [] { return physical.SurfacePresentModes(surface).err; }},
      {"vkCreateSwapchainKHR", VARN_EMPTY(CreateSwapchainKHR),
       [] { return device.CreateSwapchain({}).err; }},
      {"vkGetSwapchainImagesKHR", VARN_EMPTY(GetSwapchainImagesKHR),
       [] { return device.SwapchainImages(vk::SwapchainKHR{fake::kSwapchain}).err; }},
      {"vkCreateImage", VARN_EMPTY(CreateImage), CreateImage},
      {"vkAllocateMemory", VARN_EMPTY(AllocateMemory), CreateImage},
      {"vkBindImageMemory", VARN_EMPTY(BindImageMemory), CreateImage},
      {"vkCreateImageView", VARN_EMPTY(CreateImageView),
       [] { return device.CreateImageView(vk::Image{fake::kImage}, vk::FormatD32Sfloat, 2).err; }},
      {"vkCreateRenderPass", VARN_EMPTY(CreateRenderPass),
       [] {
         return device.CreateColorDepthRenderPass(vk::FormatB8G8R8A8Srgb, vk::FormatD32Sfloat).err;
       }},
      {"vkCreateFramebuffer", VARN_EMPTY(CreateFramebuffer),
       [] {
         // A named array, because the views are passed as a list that has to exist for the
         // duration of the call.
         const vk::ImageView views[1] = {vk::ImageView{fake::kView}};
         return device.CreateFramebuffer(vk::RenderPass{fake::kRenderPass}, views, {8, 8}).err;
       }},
      {"vkCreateCommandPool", VARN_EMPTY(CreateCommandPool),
       [] { return device.CreateCommandPool(0).err; }},
      {"vkAllocateCommandBuffers", VARN_EMPTY(AllocateCommandBuffers),
       [] { return device.AllocateCommandBuffers(vk::CommandPool{fake::kPool}, 1).err; }},
      {"vkBeginCommandBuffer", VARN_EMPTY(BeginCommandBuffer), [] { return cmd.Begin(0); }},
      {"vkEndCommandBuffer", VARN_EMPTY(EndCommandBuffer), [] { return cmd.End(); }},
      {"vkResetCommandBuffer", VARN_EMPTY(ResetCommandBuffer), [] { return cmd.Reset(); }},
      {"vkCreateSemaphore", VARN_EMPTY(CreateSemaphore),
       [] { return device.CreateSemaphore().err; }},
      {"vkCreateFence", VARN_EMPTY(CreateFence), [] { return device.CreateFence(true).err; }},
      {"vkWaitForFences", VARN_EMPTY(WaitForFences),
       [] { return device.WaitFence(vk::Fence{fake::kFence}, 0); }},
      {"vkResetFences", VARN_EMPTY(ResetFences),
       [] { return device.ResetFence(vk::Fence{fake::kFence}); }},
      {"vkDeviceWaitIdle", VARN_EMPTY(DeviceWaitIdle), [] { return device.WaitIdle(); }},
      {"vkQueueSubmit", VARN_EMPTY(QueueSubmit),
       [] {
         return queue.Submit(
             {.Wait = {}, .WaitStage = 0, .Command = cmd, .Signal = {}, .Fence = {}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Puts back the entry emptied by the row before, so that one entry is missing at a time.
    // Emptying must come after it, or Install would fill the entry again.
    fake::Install();
    c.empty();
    const vk::Error err = c.run();
    // For vkCreateFence, for example, the whole text is "vk: vkCreateFence: not bound".
    EXPECT_EQ(err.Text(), std::string("vk: ") + c.command + ": not bound");
    EXPECT_TRUE(err.Is(vk::ErrNotBound));
    // No Vulkan result lies behind this error, and ResultOf gives Success for that. A caller must
    // therefore test the error itself and not take Success as proof that the operation worked.
    EXPECT_EQ(vk::ResultOf(err), vk::Success);
  }
}

// Acquisition and presentation hand back a Result: the extension is not
// there. Operations that return nothing skip the call.
TEST_F(EmptyEntries, OperationsWithoutAnErrorMakeNoCall) {
  // Empties the whole loader rather than one entry, so each operation below has to notice the gap
  // by itself. TearDown uninstalls again, which changes nothing.
  fake::Uninstall();
  const vk::SwapchainKHR swapchain{fake::kSwapchain};
  EXPECT_EQ(device.AcquireNextImage(swapchain, {}, 0).result, vk::ErrorExtNotPresent);
  EXPECT_EQ(queue.Present(swapchain, 0, {}), vk::ErrorExtNotPresent);
  // Queries that have no error to return fall back to an empty answer: no support, an empty name,
  // no queue families.
  EXPECT_FALSE(physical.SurfaceSupport(0, surface));
  EXPECT_EQ(physical.Info().Name, "");
  EXPECT_TRUE(physical.QueueFamilies().empty());
  cmd.BeginRenderPass(vk::RenderPass{fake::kRenderPass}, vk::Framebuffer{fake::kFramebuffer},
                      {{0, 0}, {8, 8}}, {});
  cmd.EndRenderPass();
  device.DestroyFence(vk::Fence{fake::kFence});
  instance.DestroySurface(surface);
  device.Destroy();
  instance.Destroy();
  // SetUp left the record of calls empty, and it has to be so still.
  EXPECT_EQ(fake::seen.calls, fake::Calls{});
}

// A lookup that gives nothing, but a device lookup: the binding steps leave
// the fakes in place, so what they require is what the fakes lack.
PFN_vkVoidFunction VKAPI_CALL noDeviceCommand(VkDevice, const char*) { return nullptr; }
// Answers for one name, so that a device step can get its device lookup, which in turn finds
// nothing. Any command the binding step looks up stays whatever the fakes or the row left in the
// loader.
PFN_vkVoidFunction VKAPI_CALL noInstanceCommand(VkInstance, const char* name) {
  return std::string_view(name) == "vkGetDeviceProcAddr"
             ? reinterpret_cast<PFN_vkVoidFunction>(&noDeviceCommand)
             : nullptr;
}

// A binding step requires the core commands the wrapper calls, and those of
// the extensions it was asked to enable, as vulkan/commands.def says which
// extension each belongs to; a failing step releases what it made.
TEST_F(EmptyEntries, BindingStepsRequireCoreCommandsAndThoseOfEnabledExtensions) {
  // As in the table above, empty removes one entry; here the extensions decide whether that entry
  // is required.
  struct Case {
    const char* what;
    std::function<void()> empty;
    std::vector<std::string> extensions;
    // Chooses the step to run: device creation if true, instance creation if false.
    bool device;
    const char* error;  // "" for none
  };
  // The rows come in contrasts. An empty vkDestroySurfaceKHR does no harm without VK_KHR_surface
  // but fails the step with it, and enabling an unrelated extension does not make the surface
  // commands required. Core commands are required with no extension at all.
  const Case cases[] = {
      {"an instance without VK_KHR_surface", VARN_EMPTY(DestroySurfaceKHR), {}, false, ""},
      {"an instance with VK_KHR_surface",
       VARN_EMPTY(DestroySurfaceKHR),
       {"VK_KHR_surface"},
       false,
       "vk: vkDestroySurfaceKHR: not bound"},
      {"an instance with another extension",
       VARN_EMPTY(GetPhysicalDeviceSurfaceFormatsKHR),
       {"VK_EXT_debug_utils"},
       false,
       ""},
      {"an instance without a core command",
       VARN_EMPTY(EnumeratePhysicalDevices),
       {},
       false,
       "vk: vkEnumeratePhysicalDevices: not bound"},
      {"a device without VK_KHR_swapchain", VARN_EMPTY(QueuePresentKHR), {}, true, ""},
      {"a device with VK_KHR_swapchain",
       VARN_EMPTY(QueuePresentKHR),
       {"VK_KHR_swapchain"},
       true,
       "vk: vkQueuePresentKHR: not bound"},
      {"a device without a core command",
       VARN_EMPTY(DestroyFence),
       {},
       true,
       "vk: vkDestroyFence: not bound"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Install();
    // Set after Install, which resets the loader's entries, and before the step that does its
    // lookups through it.
    vulkan::VkGetInstanceProcAddr = noInstanceCommand;
    c.empty();
    vk::Error err;
    if (c.device) {
      err = physical.CreateDevice({.GraphicsFamily = 0, .Extensions = c.extensions}).err;
    } else {
      auto [made, failed] = vk::CreateInstance({.ApplicationName = "",
                                                .EngineName = "",
                                                .APIVersion = 0,
                                                .Layers = {},
                                                .Extensions = c.extensions});
      err = failed;
      made.Destroy();
    }
    vulkan::VkGetInstanceProcAddr = nullptr;
    EXPECT_EQ(err.Text(), c.error);
    // A row with a text expects the step to fail, and then the last command recorded must be the
    // destroy of what was created. The create call comes first, so back() has an entry to read.
    if (*c.error) {
      EXPECT_EQ(fake::seen.calls.back().name, c.device ? "vkDestroyDevice" : "vkDestroyInstance");
    }
  }
}
#undef VARN_EMPTY

using Results = FakeVulkan;

// The result an error was made from, through the causes a caller adds; none
// for no error and for the wrapper's own errors.
TEST_F(Results, ResultOfGivesTheResultAnErrorWasMadeFrom) {
  // A result has to survive from the driver to the caller in a form that can be compared, without
  // reading the error's text.
  fake::script.results["vkQueueSubmit"] = VK_ERROR_DEVICE_LOST;
  const vk::Error lost =
      queue.Submit({.Wait = {}, .WaitStage = 0, .Command = cmd, .Signal = {}, .Fence = {}});
  EXPECT_EQ(lost.Text(), "vkQueueSubmit: VK_ERROR_DEVICE_LOST");
  EXPECT_EQ(vk::ResultOf(lost), vk::ErrorDeviceLost);
  // Wrap puts words in front of the text and keeps the first error as the cause, so the result is
  // still found one level down.
  EXPECT_EQ(vk::ResultOf(vk::Error::Wrap("frame 12: ", lost)), vk::ErrorDeviceLost);

  fake::script.results["vkCreateInstance"] = VK_ERROR_LAYER_NOT_PRESENT;
  const vk::Error layer = vk::CreateInstance({.ApplicationName = "",
                                              .EngineName = "",
                                              .APIVersion = 0,
                                              .Layers = {"VK_LAYER_missing"},
                                              .Extensions = {}})
                              .err;
  // This result is given by number in the text, yet ResultOf still returns the exact value, -6.
  EXPECT_EQ(layer.Text(), "vkCreateInstance: VkResult(-6)");
  EXPECT_EQ(vk::ResultOf(layer), vk::Result(-6));

  // VK_TIMEOUT is a positive status and not a failure code, but the wait hands it back as an
  // error, so a caller that polls can tell it apart through ResultOf.
  fake::script.results["vkWaitForFences"] = VK_TIMEOUT;
  EXPECT_EQ(vk::ResultOf(device.WaitFence(vk::Fence{fake::kFence}, 0)), vk::Timeout);

  // An empty error and an error of the wrapper's own both give Success, so ResultOf separates
  // Vulkan's results from one another and does not tell failure from success.
  EXPECT_EQ(vk::ResultOf(vk::Error{}), vk::Success);
  // The script has no queue families, so the wrapper finds none to choose and makes this error
  // itself.
  EXPECT_EQ(vk::ResultOf(physical.GraphicsFamily().err), vk::Success);  // "vk: no graphics ..."
  // The text looks just like that of a real result, but no result is behind it: ResultOf goes by
  // what the error was made from and does not parse words.
  EXPECT_EQ(vk::ResultOf(vk::Error::New("VkResult(-6)")), vk::Success);
}

}  // namespace
