// bench-baseline [FRAMES]: the player's window, objects and frame with every
// call made straight to the driver's functions, for the side-by-side
// benchmark. No wrapper, no command table, no error values: only the
// functions it calls are looked up, into plain function pointers.
//
// It does the player's work in the player's order: the same SDL window, the
// same instance, surface, device, render pass, command pool and buffer,
// swapchain with a colour view and a framebuffer per image, one depth image,
// a render-finished semaphore per image, the image-available semaphore and a
// signalled fence; then, each pass, it drains SDL's events, waits for the
// fence, acquires, resets the fence, records the clearing render pass,
// submits and presents; at the end it waits for the device and releases
// everything newest first.
//
// It runs until a quit event (SIGTERM, as for the player), or for FRAMES
// frames when given. The benchmark's window is never resized, so any
// acquisition or presentation result but success ends it with status 3.

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <vulkan/vulkan_core.h>

namespace {

// SDL3's values, as the player uses them.
constexpr uint32_t initVideo = 0x20;
constexpr uint64_t windowVulkan = 0x10000000;
constexpr uint64_t windowResizable = 0x20;
constexpr uint32_t sdlEventQuit = 0x100;
// Room for SDL's whole event union. No SDL header is included, so drainEvents passes SDL a plain
// buffer of this many bytes.
constexpr size_t sdlEventSize = 128;

constexpr int32_t winWidth = 1280;
constexpr int32_t winHeight = 720;
// Capacity of the per-image arrays below. createSwapchain passes it to the driver as the limit, so
// every index from an acquisition stays below it.
constexpr uint32_t maxImages = 16;
// Shared by the render pass, the depth image and its view, which have to agree. It has no stencil
// part, so the render pass leaves the stencil operations at DONT_CARE.
constexpr VkFormat depthFormat = VK_FORMAT_D32_SFLOAT;

// Each row gives a variable, the library's symbol and the function's type. The list is expanded
// twice, once to declare the pointers and once in bindSDL, so a new function needs one row; the
// type has to match SDL's ABI exactly, since dlsym cannot check it.
#define BASELINE_SDL(X)                                                          \
  X(sdlInit, "SDL_Init", bool(uint32_t))                                         \
  X(sdlGetError, "SDL_GetError", const char*())                                  \
  X(sdlCreateWindow, "SDL_CreateWindow", void*(const char*, int, int, uint64_t)) \
  X(sdlVulkanGetInstanceExtensions, "SDL_Vulkan_GetInstanceExtensions",          \
    const char* const*(uint32_t*))                                               \
  X(sdlVulkanCreateSurface, "SDL_Vulkan_CreateSurface",                          \
    bool(void*, VkInstance, const VkAllocationCallbacks*, VkSurfaceKHR*))        \
  X(sdlPollEvent, "SDL_PollEvent", bool(void*))                                  \
  X(sdlGetWindowSizeInPixels, "SDL_GetWindowSizeInPixels", bool(void*, int*, int*))

// Functions looked up through the instance. vkGetDeviceProcAddr has to be among them, because
// bindDevice fetches the next list with it.
#define BASELINE_INSTANCE(X)                   \
  X(vkDestroyInstance)                         \
  X(vkEnumeratePhysicalDevices)                \
  X(vkGetPhysicalDeviceProperties)             \
  X(vkGetPhysicalDeviceQueueFamilyProperties)  \
  X(vkGetPhysicalDeviceSurfaceSupportKHR)      \
  X(vkGetPhysicalDeviceSurfaceFormatsKHR)      \
  X(vkGetPhysicalDeviceSurfacePresentModesKHR) \
  X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) \
  X(vkGetPhysicalDeviceMemoryProperties)       \
  X(vkDestroySurfaceKHR)                       \
  X(vkCreateDevice)                            \
  X(vkGetDeviceProcAddr)

// Functions looked up through the device. Pointers obtained that way skip the loader's per-call
// dispatch, which is what makes the frame's calls direct.
#define BASELINE_DEVICE(X)        \
  X(vkDestroyDevice)              \
  X(vkGetDeviceQueue)             \
  X(vkDeviceWaitIdle)             \
  X(vkCreateRenderPass)           \
  X(vkDestroyRenderPass)          \
  X(vkCreateCommandPool)          \
  X(vkDestroyCommandPool)         \
  X(vkAllocateCommandBuffers)     \
  X(vkCreateSwapchainKHR)         \
  X(vkDestroySwapchainKHR)        \
  X(vkGetSwapchainImagesKHR)      \
  X(vkCreateImageView)            \
  X(vkDestroyImageView)           \
  X(vkCreateImage)                \
  X(vkDestroyImage)               \
  X(vkGetImageMemoryRequirements) \
  X(vkAllocateMemory)             \
  X(vkFreeMemory)                 \
  X(vkBindImageMemory)            \
  X(vkCreateFramebuffer)          \
  X(vkDestroyFramebuffer)         \
  X(vkCreateSemaphore)            \
  X(vkDestroySemaphore)           \
  X(vkCreateFence)                \
  X(vkDestroyFence)               \
  X(vkWaitForFences)              \
  X(vkResetFences)                \
  X(vkAcquireNextImageKHR)        \
  X(vkResetCommandBuffer)         \
  X(vkBeginCommandBuffer)         \
  X(vkCmdBeginRenderPass)         \
  X(vkCmdEndRenderPass)           \
  X(vkEndCommandBuffer)           \
  X(vkQueueSubmit)                \
  X(vkQueuePresentKHR)

// Turns a row's function type into a pointer: the first row becomes bool (*sdlInit)(uint32_t),
// null until bindSDL runs.
#define BASELINE_DECLARE_SDL(name, symbol, signature) std::add_pointer_t<signature> name = nullptr;
// The variables keep Vulkan's own names, so calls read as usual; inside this namespace they hide
// any prototype of the same name.
#define BASELINE_DECLARE_VK(name) PFN_##name name = nullptr;
BASELINE_SDL(BASELINE_DECLARE_SDL)
PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
// In neither list, because it has to be looked up before an instance exists.
PFN_vkCreateInstance vkCreateInstance = nullptr;
BASELINE_INSTANCE(BASELINE_DECLARE_VK)
BASELINE_DEVICE(BASELINE_DECLARE_VK)

[[noreturn]] void die(const char* what, long value = 0) {
  // VkResult errors are negative and print as such, for example -1000001004 for
  // VK_ERROR_OUT_OF_DATE_KHR. Leaving through exit flushes standard output but does not run
  // release(); what was created goes with the process.
  fprintf(stderr, "bench-baseline: %s (%ld)\n", what, value);
  exit(3);
}

void* openLibrary(const char* name) {
  // RTLD_NOW makes an unresolved function fail here and not in the middle of a frame. The handle
  // is never closed, since the pointers taken from the library are used until the end.
  void* lib = dlopen(name, RTLD_NOW | RTLD_GLOBAL);
  if (!lib) die(dlerror());
  return lib;
}

void bindSDL() {
  void* lib = openLibrary("libSDL3.so.0");
// Stops at the first missing symbol and names it, so no SDL pointer is null once bindSDL returns.
#define BASELINE_BIND_SDL(name, symbol, signature) \
  if (!(name = reinterpret_cast<decltype(name)>(dlsym(lib, symbol)))) die(symbol);
  BASELINE_SDL(BASELINE_BIND_SDL)
}

void bindGlobal() {
  void* lib = openLibrary("libvulkan.so.1");
  // The one Vulkan function taken by dlsym; all the others are reached through it, directly or by
  // way of vkGetDeviceProcAddr.
  vkGetInstanceProcAddr =
      reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(lib, "vkGetInstanceProcAddr"));
  if (!vkGetInstanceProcAddr) die("vkGetInstanceProcAddr");
  vkCreateInstance =
      reinterpret_cast<PFN_vkCreateInstance>(vkGetInstanceProcAddr(nullptr, "vkCreateInstance"));
}

// Needs the finished instance, and has to run before createDevice, whose first call already goes
// through one of these pointers.
void bindInstance(VkInstance instance) {
#define BASELINE_BIND_INSTANCE(name) \
  name = reinterpret_cast<PFN_##name>(vkGetInstanceProcAddr(instance, #name));
  BASELINE_INSTANCE(BASELINE_BIND_INSTANCE)
}

void bindDevice(VkDevice device) {
// The name serves twice: pasted to PFN_ it is the pointer's type, and as a string it is the symbol
// to look up.
#define BASELINE_BIND_DEVICE(name) \
  name = reinterpret_cast<PFN_##name>(vkGetDeviceProcAddr(device, #name));
  BASELINE_DEVICE(BASELINE_BIND_DEVICE)
}

// Every other value, VK_PHYSICAL_DEVICE_TYPE_OTHER included, gives "Other", so the caller's printf
// gets a string in every case.
const char* typeName(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return "Integrated GPU";
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return "Discrete GPU";
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return "Virtual GPU";
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return "CPU";
    default:
      return "Other";
  }
}

// What the run holds; per-image values are indexed by the acquired image.
void* window = nullptr;
VkInstance instance = nullptr;
VkSurfaceKHR surface = VK_NULL_HANDLE;
VkPhysicalDevice gpu = nullptr;
// Doubles as the search index in createDevice, which counts up from this zero.
uint32_t family = 0;
VkDevice device = nullptr;
VkQueue queue = nullptr;
VkSurfaceFormatKHR surfaceFormat = {};
// The default that stays when MAILBOX is not offered; Vulkan requires FIFO of every surface that
// can be presented to.
VkPresentModeKHR presentMode = VK_PRESENT_MODE_FIFO_KHR;
VkRenderPass renderPass = VK_NULL_HANDLE;
VkCommandPool pool = VK_NULL_HANDLE;
// Belongs to pool and is freed with it, so release() does not mention it.
VkCommandBuffer cmd = nullptr;
VkSwapchainKHR swapchain = VK_NULL_HANDLE;
VkExtent2D extent = {};
uint32_t imageCount = 0;
// Owned by the swapchain: only the views made on these images are destroyed here.
VkImage images[maxImages];
VkImageView views[maxImages];
VkFramebuffer framebuffers[maxImages];
// One per image, because the fence covers the submission and not the presentation that waits on
// the semaphore. Indexed by image, a semaphore is signalled again only after its image has been
// acquired again.
VkSemaphore renderFinished[maxImages];
VkImage depthImage = VK_NULL_HANDLE;
VkDeviceMemory depthMemory = VK_NULL_HANDLE;
VkImageView depthView = VK_NULL_HANDLE;
// One is enough: the fence wait at the start of a frame proves that the previous submission, which
// waited on it, has finished.
VkSemaphore imageAvailable = VK_NULL_HANDLE;
VkFence inFlight = VK_NULL_HANDLE;

void openWindow() {
  if (!sdlInit(initVideo)) die(sdlGetError());
  // The Vulkan flag is needed for SDL_Vulkan_CreateSurface to accept the window later.
  window = sdlCreateWindow("Varn Player", winWidth, winHeight, windowVulkan | windowResizable);
  if (!window) die(sdlGetError());
}

void createInstance() {
  uint32_t sdlCount = 0;
  const char* const* sdlNames = sdlVulkanGetInstanceExtensions(&sdlCount);
  // One slot is kept for the name appended below: seven names from SDL fill the array exactly,
  // eight would need nine slots and end the run.
  if (!sdlNames || sdlCount + 1 > 8) die("SDL_Vulkan_GetInstanceExtensions", sdlCount);
  const char* extensions[8];
  // Copied because the list belongs to SDL and is read-only, while one more name has to follow it.
  for (uint32_t i = 0; i < sdlCount; ++i) extensions[i] = sdlNames[i];
  extensions[sdlCount] = "VK_EXT_debug_utils";
  const VkApplicationInfo app = {
      .sType = VK_STRUCTURE_TYPE_APPLICATION_INFO,
      .pNext = nullptr,
      .pApplicationName = "Varn Player",
      .applicationVersion = 0,
      .pEngineName = "no engine",
      .engineVersion = 0,
      .apiVersion = VK_API_VERSION_1_3,
  };
  const VkInstanceCreateInfo info = {
      .sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO,
      .pNext = nullptr,
      .flags = 0,
      .pApplicationInfo = &app,
      .enabledLayerCount = 0,
      .ppEnabledLayerNames = nullptr,
      .enabledExtensionCount = sdlCount + 1,
      .ppEnabledExtensionNames = extensions,
  };
  // VK_SUCCESS is zero, so any other result enters the branch, positive status codes included. The
  // creation calls below use the same form.
  if (VkResult r = vkCreateInstance(&info, nullptr, &instance)) die("vkCreateInstance", r);
  bindInstance(instance);
  // Made before the device, because createDevice asks whether the chosen queue family can present
  // to this very surface.
  if (!sdlVulkanCreateSurface(window, instance, nullptr, &surface)) die(sdlGetError());
}

void createDevice() {
  uint32_t count = 1;
  VkPhysicalDevice gpus[1];
  // VK_INCOMPLETE when there are more: the first is the one taken.
  vkEnumeratePhysicalDevices(instance, &count, gpus);
  if (count == 0) die("no Vulkan devices");
  gpu = gpus[0];
  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(gpu, &properties);
  printf("%s (%s)\n", properties.deviceName, typeName(properties.deviceType));

  VkQueueFamilyProperties families[16];
  // Goes in as the capacity and comes back as the number written, so the search below sees at most
  // the first 16 families.
  uint32_t familyCount = 16;
  vkGetPhysicalDeviceQueueFamilyProperties(gpu, &familyCount, families);
  while (family < familyCount && !(families[family].queueFlags & VK_QUEUE_GRAPHICS_BIT)) ++family;
  // The search ran off the end. With a transfer-only family 0 and a graphics family 1 it stops at
  // 1 instead.
  if (family == familyCount) die("no graphics queue family");
  VkBool32 supported = VK_FALSE;
  vkGetPhysicalDeviceSurfaceSupportKHR(gpu, family, surface, &supported);
  // One queue both draws and presents. No other family is tried, which lets images and swapchain
  // stay in exclusive sharing mode.
  if (!supported) die("graphics queue cannot present");

  const float priority = 1.0f;
  const VkDeviceQueueCreateInfo queueInfo = {
      .sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO,
      .pNext = nullptr,
      .flags = 0,
      .queueFamilyIndex = family,
      .queueCount = 1,
      .pQueuePriorities = &priority,
  };
  const char* extension = "VK_KHR_swapchain";
  const VkDeviceCreateInfo info = {
      .sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO,
      .pNext = nullptr,
      .flags = 0,
      .queueCreateInfoCount = 1,
      .pQueueCreateInfos = &queueInfo,
      .enabledLayerCount = 0,
      .ppEnabledLayerNames = nullptr,
      .enabledExtensionCount = 1,
      .ppEnabledExtensionNames = &extension,
      .pEnabledFeatures = nullptr,
  };
  if (VkResult r = vkCreateDevice(gpu, &info, nullptr, &device)) die("vkCreateDevice", r);
  // Has to come before the next line: vkGetDeviceQueue is itself one of the pointers filled here.
  bindDevice(device);
  vkGetDeviceQueue(device, family, 0, &queue);
}

// The player's choices: the sRGB pair when offered, MAILBOX when offered.
void chooseFormatAndMode() {
  VkSurfaceFormatKHR formats[64];
  uint32_t count = 64;
  vkGetPhysicalDeviceSurfaceFormatsKHR(gpu, surface, &count, formats);
  if (count == 0) die("no surface formats");
  // The fallback when the sRGB pair is missing: whatever the driver lists first.
  surfaceFormat = formats[0];
  for (uint32_t i = 0; i < count; ++i) {
    if (formats[i].format == VK_FORMAT_B8G8R8A8_SRGB &&
        formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
      surfaceFormat = formats[i];
    }
  }
  VkPresentModeKHR modes[16];
  count = 16;
  vkGetPhysicalDeviceSurfacePresentModesKHR(gpu, surface, &count, modes);
  for (uint32_t i = 0; i < count; ++i) {
    // MAILBOX replaces a waiting image instead of queueing behind it, so the frame rate is not
    // tied to the display's refresh as it is with FIFO.
    if (modes[i] == VK_PRESENT_MODE_MAILBOX_KHR) presentMode = modes[i];
  }
}

void createRenderPass() {
  // UNDEFINED as the initial layout lets the driver drop the old contents, which is fine since
  // both attachments are cleared. The colour result is stored and left ready for presentation, so
  // drawFrame records no barrier; depth is not needed after the pass and is not stored.
  const VkAttachmentDescription attachments[2] = {
      {
          .flags = 0,
          .format = surfaceFormat.format,
          .samples = VK_SAMPLE_COUNT_1_BIT,
          .loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR,
          .storeOp = VK_ATTACHMENT_STORE_OP_STORE,
          .stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE,
          .stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE,
          .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED,
          .finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
      },
      {
          .flags = 0,
          .format = depthFormat,
          .samples = VK_SAMPLE_COUNT_1_BIT,
          .loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR,
          .storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE,
          .stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE,
          .stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE,
          .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED,
          .finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
      },
  };
  // The numbers 0 and 1 are positions in attachments. Each framebuffer's views and the clear
  // values in drawFrame follow the same order, colour first, and have to change together with it.
  const VkAttachmentReference colorRef = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  const VkAttachmentReference depthRef = {1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  const VkSubpassDescription subpass = {
      .flags = 0,
      .pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS,
      .inputAttachmentCount = 0,
      .pInputAttachments = nullptr,
      .colorAttachmentCount = 1,
      .pColorAttachments = &colorRef,
      .pResolveAttachments = nullptr,
      .pDepthStencilAttachment = &depthRef,
      .preserveAttachmentCount = 0,
      .pPreserveAttachments = nullptr,
  };
  // Holds the colour image's layout change back until the colour output stage, the stage at which
  // the submission waits for imageAvailable. Without it the change could happen before the image
  // has really been acquired.
  const VkSubpassDependency dependency = {
      .srcSubpass = VK_SUBPASS_EXTERNAL,
      .dstSubpass = 0,
      .srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                      VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT,
      .dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                      VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT,
      .srcAccessMask = 0,
      .dstAccessMask =
          VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
      .dependencyFlags = 0,
  };
  const VkRenderPassCreateInfo info = {
      .sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO,
      .pNext = nullptr,
      .flags = 0,
      .attachmentCount = 2,
      .pAttachments = attachments,
      .subpassCount = 1,
      .pSubpasses = &subpass,
      .dependencyCount = 1,
      .pDependencies = &dependency,
  };
  if (VkResult r = vkCreateRenderPass(device, &info, nullptr, &renderPass)) {
    die("vkCreateRenderPass", r);
  }
}

void createCommandBuffer() {
  // The reset flag allows vkResetCommandBuffer on a single buffer, which drawFrame does each
  // frame; without it only the whole pool could be reset.
  const VkCommandPoolCreateInfo poolInfo = {
      .sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
      .pNext = nullptr,
      .flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT,
      .queueFamilyIndex = family,
  };
  if (VkResult r = vkCreateCommandPool(device, &poolInfo, nullptr, &pool)) {
    die("vkCreateCommandPool", r);
  }
  const VkCommandBufferAllocateInfo info = {
      .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
      .pNext = nullptr,
      .commandPool = pool,
      .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
      .commandBufferCount = 1,
  };
  if (VkResult r = vkAllocateCommandBuffers(device, &info, &cmd)) {
    die("vkAllocateCommandBuffers", r);
  }
}

// Covers the first mip level and the first layer, all that the images here have. The aspect has to
// fit the format: colour for swapchain images, depth for the depth image.
VkImageView createView(VkImage image, VkFormat format, VkImageAspectFlags aspect) {
  const VkImageViewCreateInfo info = {
      .sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
      .pNext = nullptr,
      .flags = 0,
      .image = image,
      .viewType = VK_IMAGE_VIEW_TYPE_2D,
      .format = format,
      .components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                     VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY},
      .subresourceRange = {aspect, 0, 1, 0, 1},
  };
  VkImageView view = VK_NULL_HANDLE;
  if (VkResult r = vkCreateImageView(device, &info, nullptr, &view)) die("vkCreateImageView", r);
  return view;
}

VkSemaphore createSemaphore() {
  const VkSemaphoreCreateInfo info = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, nullptr, 0};
  VkSemaphore semaphore = VK_NULL_HANDLE;
  if (VkResult r = vkCreateSemaphore(device, &info, nullptr, &semaphore)) {
    die("vkCreateSemaphore", r);
  }
  return semaphore;
}

// Uses extent, so it runs from createSwapchain once that is set. One depth image serves all
// framebuffers, because a frame starts only after the fence shows the previous one finished.
void createDepthImage() {
  const VkImageCreateInfo info = {
      .sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
      .pNext = nullptr,
      .flags = 0,
      .imageType = VK_IMAGE_TYPE_2D,
      .format = depthFormat,
      .extent = {extent.width, extent.height, 1},
      .mipLevels = 1,
      .arrayLayers = 1,
      .samples = VK_SAMPLE_COUNT_1_BIT,
      .tiling = VK_IMAGE_TILING_OPTIMAL,
      .usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
      .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
      .queueFamilyIndexCount = 0,
      .pQueueFamilyIndices = nullptr,
      .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED,
  };
  if (VkResult r = vkCreateImage(device, &info, nullptr, &depthImage)) die("vkCreateImage", r);
  VkMemoryRequirements requirements;
  vkGetImageMemoryRequirements(device, depthImage, &requirements);
  VkPhysicalDeviceMemoryProperties memory;
  vkGetPhysicalDeviceMemoryProperties(gpu, &memory);
  // Finds the first type that the image allows and that is device-local. With memoryTypeBits
  // 0b110, type 0 is skipped by its bit; if type 1 is host memory only, it is skipped by its
  // flags, and type 2 is taken.
  uint32_t type = 0;
  while (type < memory.memoryTypeCount &&
         !((requirements.memoryTypeBits & (1u << type)) &&
           (memory.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT))) {
    ++type;
  }
  if (type == memory.memoryTypeCount) die("no device-local memory type");
  const VkMemoryAllocateInfo allocation = {
      .sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
      .pNext = nullptr,
      .allocationSize = requirements.size,
      .memoryTypeIndex = type,
  };
  if (VkResult r = vkAllocateMemory(device, &allocation, nullptr, &depthMemory)) {
    die("vkAllocateMemory", r);
  }
  // The allocation holds this image alone, so offset 0 meets any alignment the image asks for.
  // Binding has to come before the view is created.
  if (VkResult r = vkBindImageMemory(device, depthImage, depthMemory, 0)) {
    die("vkBindImageMemory", r);
  }
  depthView = createView(depthImage, depthFormat, VK_IMAGE_ASPECT_DEPTH_BIT);
}

void createSwapchain() {
  VkSurfaceCapabilitiesKHR caps;
  vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu, surface, &caps);
  int w = winWidth, h = winHeight;
  if (!sdlGetWindowSizeInPixels(window, &w, &h)) die(sdlGetError());
  // Clamps the window's pixel size to what the surface accepts, because a swapchain outside these
  // limits is invalid. A width of 1280 with a maximum of 1270 becomes 1270.
  if (w < int(caps.minImageExtent.width)) w = int(caps.minImageExtent.width);
  if (h < int(caps.minImageExtent.height)) h = int(caps.minImageExtent.height);
  if (w > int(caps.maxImageExtent.width)) w = int(caps.maxImageExtent.width);
  if (h > int(caps.maxImageExtent.height)) h = int(caps.maxImageExtent.height);
  extent = {uint32_t(w), uint32_t(h)};
  // Asks for the surface's minimum number of images; the driver may create more, so the real count
  // is read back below.
  const VkSwapchainCreateInfoKHR info = {
      .sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR,
      .pNext = nullptr,
      .flags = 0,
      .surface = surface,
      .minImageCount = caps.minImageCount,
      .imageFormat = surfaceFormat.format,
      .imageColorSpace = surfaceFormat.colorSpace,
      .imageExtent = extent,
      .imageArrayLayers = 1,
      .imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
      .imageSharingMode = VK_SHARING_MODE_EXCLUSIVE,
      .queueFamilyIndexCount = 0,
      .pQueueFamilyIndices = nullptr,
      .preTransform = caps.currentTransform,
      .compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR,
      .presentMode = presentMode,
      .clipped = VK_TRUE,
      .oldSwapchain = VK_NULL_HANDLE,
  };
  if (VkResult r = vkCreateSwapchainKHR(device, &info, nullptr, &swapchain)) {
    die("vkCreateSwapchainKHR", r);
  }
  // Capacity in, actual count out. With more than 16 images the call returns VK_INCOMPLETE, which
  // is not zero and so ends the run before an array could be overrun.
  imageCount = maxImages;
  if (VkResult r = vkGetSwapchainImagesKHR(device, swapchain, &imageCount, images)) {
    die("vkGetSwapchainImagesKHR", r);
  }
  for (uint32_t i = 0; i < imageCount; ++i) {
    views[i] = createView(images[i], surfaceFormat.format, VK_IMAGE_ASPECT_COLOR_BIT);
  }
  createDepthImage();
  for (uint32_t i = 0; i < imageCount; ++i) {
    // The order follows the render pass: the image's own colour view as attachment 0, the shared
    // depth view as attachment 1.
    const VkImageView attachments[2] = {views[i], depthView};
    const VkFramebufferCreateInfo fbInfo = {
        .sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .renderPass = renderPass,
        .attachmentCount = 2,
        .pAttachments = attachments,
        .width = extent.width,
        .height = extent.height,
        .layers = 1,
    };
    if (VkResult r = vkCreateFramebuffer(device, &fbInfo, nullptr, &framebuffers[i])) {
      die("vkCreateFramebuffer", r);
    }
  }
  for (uint32_t i = 0; i < imageCount; ++i) renderFinished[i] = createSemaphore();
}

void createSyncObjects() {
  imageAvailable = createSemaphore();
  // Created signalled because drawFrame waits before it has submitted anything; unsignalled, the
  // first wait would never return.
  const VkFenceCreateInfo info = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr,
                                  VK_FENCE_CREATE_SIGNALED_BIT};
  if (VkResult r = vkCreateFence(device, &info, nullptr, &inFlight)) die("vkCreateFence", r);
}

bool drainEvents() {
  // Aligned for the 64-bit fields and pointers in SDL's events, which SDL writes through this
  // buffer.
  alignas(8) uint8_t event[sdlEventSize];
  memset(event, 0, sizeof event);
  bool quit = false;
  while (sdlPollEvent(event)) {
    uint32_t type;
    // Every SDL event begins with its 32-bit type. Copying it out avoids reading the byte buffer
    // through a pointer of another type.
    memcpy(&type, event, sizeof type);
    // Goes on after a quit event, so the queue is emptied in each pass.
    if (type == sdlEventQuit) quit = true;
  }
  return quit;
}

void drawFrame() {
  // The player's order: wait before acquiring, reset after it.
  vkWaitForFences(device, 1, &inFlight, VK_TRUE, UINT64_MAX);
  uint32_t index = 0;
  // Returns the index possibly before the image is ready for use; imageAvailable is signalled when
  // it is, and the submission waits for that.
  VkResult r =
      vkAcquireNextImageKHR(device, swapchain, UINT64_MAX, imageAvailable, VK_NULL_HANDLE, &index);
  // VK_SUBOPTIMAL_KHR counts as a failure here too, although an image was acquired.
  if (r != VK_SUCCESS) die("vkAcquireNextImageKHR", r);
  // Reset only now that a submission will follow to signal it again; a fence left unsignalled
  // without one would block the next wait for good.
  vkResetFences(device, 1, &inFlight);

  // Allowed because the fence wait above showed that the GPU is done with this buffer.
  vkResetCommandBuffer(cmd, 0);
  const VkCommandBufferBeginInfo begin = {
      .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
      .pNext = nullptr,
      .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT,
      .pInheritanceInfo = nullptr,
  };
  vkBeginCommandBuffer(cmd, &begin);
  VkClearValue clears[2];
  // The values are linear; with an sRGB format the driver encodes them on writing. The depth of
  // 1.0 below is the far end of the range.
  clears[0].color = {{0.0f, 0.4f, 0.7f, 1.0f}};
  clears[1].depthStencil = {1.0f, 0};
  const VkRenderPassBeginInfo pass = {
      .sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO,
      .pNext = nullptr,
      .renderPass = renderPass,
      .framebuffer = framebuffers[index],
      .renderArea = {{0, 0}, extent},
      .clearValueCount = 2,
      .pClearValues = clears,
  };
  // The pass holds no draw call: beginning it clears both attachments, and ending it moves the
  // colour image to the presentation layout.
  vkCmdBeginRenderPass(cmd, &pass, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdEndRenderPass(cmd);
  vkEndCommandBuffer(cmd);

  // Only colour output waits for the acquired image; earlier stages may start before that.
  const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  const VkSubmitInfo submit = {
      .sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
      .pNext = nullptr,
      .waitSemaphoreCount = 1,
      .pWaitSemaphores = &imageAvailable,
      .pWaitDstStageMask = &stage,
      .commandBufferCount = 1,
      .pCommandBuffers = &cmd,
      .signalSemaphoreCount = 1,
      .pSignalSemaphores = &renderFinished[index],
  };
  // Signals inFlight once the commands have finished, which is what the next drawFrame waits for.
  vkQueueSubmit(queue, 1, &submit, inFlight);

  // Waits on the semaphore that the submission signals for this same image, so the image is not
  // shown before it has been rendered.
  const VkPresentInfoKHR present = {
      .sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR,
      .pNext = nullptr,
      .waitSemaphoreCount = 1,
      .pWaitSemaphores = &renderFinished[index],
      .swapchainCount = 1,
      .pSwapchains = &swapchain,
      .pImageIndices = &index,
      .pResults = nullptr,
  };
  r = vkQueuePresentKHR(queue, &present);
  if (r != VK_SUCCESS) die("vkQueuePresentKHR", r);
}

// The player's releases, newest first; the window and SDL go with the process.
void release() {
  // The last frame may still be running, and nothing in use by the GPU may be destroyed.
  vkDeviceWaitIdle(device);
  vkDestroyFence(device, inFlight, nullptr);
  vkDestroySemaphore(device, imageAvailable, nullptr);
  // Framebuffers go before the views they refer to, and the depth view and image before the memory
  // behind them.
  for (uint32_t i = 0; i < imageCount; ++i) vkDestroyFramebuffer(device, framebuffers[i], nullptr);
  vkDestroyImageView(device, depthView, nullptr);
  vkDestroyImage(device, depthImage, nullptr);
  vkFreeMemory(device, depthMemory, nullptr);
  for (uint32_t i = 0; i < imageCount; ++i) vkDestroyImageView(device, views[i], nullptr);
  for (uint32_t i = 0; i < imageCount; ++i) vkDestroySemaphore(device, renderFinished[i], nullptr);
  // Frees the swapchain's images too, so their views are already gone; the surface has to outlive
  // it and follows below.
  vkDestroySwapchainKHR(device, swapchain, nullptr);
  vkDestroyCommandPool(device, pool, nullptr);
  vkDestroyRenderPass(device, renderPass, nullptr);
  vkDestroyDevice(device, nullptr);
  vkDestroySurfaceKHR(instance, surface, nullptr);
  vkDestroyInstance(instance, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // No argument, or one that does not begin with a number, gives 0, which the loop takes as no
  // limit.
  const unsigned long frames = argc > 1 ? strtoul(argv[1], nullptr, 10) : 0;
  bindSDL();
  // Comes before the instance, because SDL names the surface extensions for the video system it
  // has started.
  openWindow();
  bindGlobal();
  createInstance();
  createDevice();
  chooseFormatAndMode();
  createRenderPass();
  createCommandBuffer();
  // Needs the format and mode chosen and the render pass made, since it builds the framebuffers
  // against that pass.
  createSwapchain();
  createSyncObjects();
  // Events are drained ahead of the limit test. With FRAMES 3, frames are drawn for n = 0, 1 and
  // 2, and the fourth pass drains once more and stops.
  for (unsigned long n = 0; !drainEvents() && (frames == 0 || n < frames); ++n) drawFrame();
  release();
  return 0;
}
