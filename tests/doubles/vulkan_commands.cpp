// The commands the double answers (see vulkan_double.h for the log and the
// scenario keys).

#include <cstdio>
#include <cstring>

#include "vulkan_double.h"

namespace vulkan_double {

// ---------------------------------------------------------------------------
// Global commands.

VkResult CreateInstance(const VkInstanceCreateInfo* info, const VkAllocationCallbacks* allocator,
                        VkInstance* instance) {
  // The answer is settled before any handle exists: the log line is built, the result that follows
  // from the layers and extensions is worked out, and scripted gets it as the default. Only a
  // success registers the instance and its GPUs, so a failed call leaves *instance unwritten.
  checkNoAllocator(allocator, "vkCreateInstance");
  const VkApplicationInfo* app = info->pApplicationInfo;
  std::string line = "vkCreateInstance";
  // Vulkan lets the application info be null; the log line then has no app, engine or api part.
  // The version is one packed integer, which the macros take apart: VK_API_VERSION_1_3 is logged
  // as "1.3.0".
  if (app) {
    line += std::string(" app=") + (app->pApplicationName ? app->pApplicationName : "(null)") +
            " engine=" + (app->pEngineName ? app->pEngineName : "(null)") +
            " api=" + std::to_string(VK_API_VERSION_MAJOR(app->apiVersion)) + "." +
            std::to_string(VK_API_VERSION_MINOR(app->apiVersion)) + "." +
            std::to_string(VK_API_VERSION_PATCH(app->apiVersion));
  }
  line += " layers=" + names(info->enabledLayerCount, info->ppEnabledLayerNames) +
          " extensions=" + names(info->enabledExtensionCount, info->ppEnabledExtensionNames);
  if (info->pNext || info->flags) complain("vkCreateInstance with pNext or flags");
  // No layer is offered, so enabling one is an error. An extension that is missing as well
  // replaces this result in the loop below, so a call with both faults reports the extension.
  VkResult normal = info->enabledLayerCount ? VK_ERROR_LAYER_NOT_PRESENT : VK_SUCCESS;
  for (uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
    const char* name = info->ppEnabledExtensionNames[i];
    // The default list has to stay equal to the one in EnumerateInstanceExtensionProperties;
    // otherwise a name that was listed there would be refused here. A null name counts as missing
    // and is tested first, so it does not reach offered.
    if (!name || !offered("instanceExtensions",
                          "VK_KHR_surface,VK_KHR_xlib_surface,VK_EXT_debug_utils", name)) {
      normal = VK_ERROR_EXTENSION_NOT_PRESENT;
    }
  }
  const VkResult r = scripted("vkCreateInstance", normal);
  logCall(line, r);
  if (r != VK_SUCCESS) return r;
  const uint64_t made = make(Kind::Instance, 0);
  *instance = reinterpret_cast<VkInstance>(made);
  // An entry is "name:type": "double-gpu:cpu" gives the name "double-gpu" and the type text "cpu".
  // Without a colon the whole entry is the name, since substr clips npos, and deviceType gets an
  // empty text. An empty "gpus=" line has no parts, so the instance is created with no GPU at all.
  for (const std::string& gpu : Split(Get("gpus", "double-gpu:cpu"), ',')) {
    const size_t colon = gpu.find(':');
    const uint64_t handle = make(Kind::PhysicalDevice, made);
    objects[handle].name = gpu.substr(0, colon);
    objects[handle].type = deviceType(colon == std::string::npos ? "" : gpu.substr(colon + 1));
    // The order of the scenario is kept, and EnumeratePhysicalDevices lists the GPUs in it.
    gpus.push_back(handle);
  }
  return VK_SUCCESS;
}

// The result does not pass through scripted, so the scenario cannot make this command fail. The
// version is the same one that GetPhysicalDeviceProperties gives for a GPU.
VkResult EnumerateInstanceVersion(uint32_t* version) {
  varn_double::Log("vkEnumerateInstanceVersion");
  *version = VK_API_VERSION_1_3;
  return VK_SUCCESS;
}

// The layer name is ignored: a query for one layer's extensions gets the same list as a query for
// the instance's. The count and the array go to answerList, as in the other commands here that
// return a list.
VkResult EnumerateInstanceExtensionProperties(const char*, uint32_t* count,
                                              VkExtensionProperties* out) {
  std::vector<VkExtensionProperties> list;
  for (const std::string& name :
       Split(Get("instanceExtensions", "VK_KHR_surface,VK_KHR_xlib_surface,VK_EXT_debug_utils"),
             ',')) {
    VkExtensionProperties properties = {};
    // A name too long for the array is cut and still ends in a zero byte, unlike the device name
    // in GetPhysicalDeviceProperties.
    std::snprintf(properties.extensionName, sizeof properties.extensionName, "%s", name.c_str());
    list.push_back(properties);
  }
  return answerList("vkEnumerateInstanceExtensionProperties", "", list, count, out);
}

// The list is empty whatever the scenario says, which agrees with CreateInstance answering
// VK_ERROR_LAYER_NOT_PRESENT to a call whose only fault is an enabled layer.
VkResult EnumerateInstanceLayerProperties(uint32_t* count, VkLayerProperties* out) {
  return answerList("vkEnumerateInstanceLayerProperties", "", std::vector<VkLayerProperties>{},
                    count, out);
}

// ---------------------------------------------------------------------------
// Instance commands.

void DestroyInstance(VkInstance instance, const VkAllocationCallbacks* allocator) {
  // The GPUs go with the instance.
  destroy(Kind::Instance, instance, allocator);
}

// The lookup is made for its check alone: its result is dropped, and the GPUs are listed whatever
// it finds.
VkResult EnumeratePhysicalDevices(VkInstance instance, uint32_t* count, VkPhysicalDevice* out) {
  find(instance, Kind::Instance, "vkEnumeratePhysicalDevices");
  std::vector<VkPhysicalDevice> list;
  for (uint64_t gpu : gpus) list.push_back(reinterpret_cast<VkPhysicalDevice>(gpu));
  return answerList("vkEnumeratePhysicalDevices", "", list, count, out);
}

// The structure is cleared first and filled only for a known GPU, so an unknown handle yields
// zeros, apart from the cache UUID, which is written in both cases.
void GetPhysicalDeviceProperties(VkPhysicalDevice gpu, VkPhysicalDeviceProperties* properties) {
  *properties = {};
  if (Object* object = find(gpu, Kind::PhysicalDevice, "vkGetPhysicalDeviceProperties")) {
    properties->apiVersion = VK_API_VERSION_1_3;
    properties->deviceType = object->type;
    // Both sides start at the default because ParseSize leaves them alone when the text has no
    // 'x'. "limits=4096x2048" gives framebuffers of up to 4096 by 2048.
    int64_t width = 16384;
    int64_t height = 16384;
    varn_double::ParseSize(Get("limits", "16384x16384"), width, height);
    // The image limit follows the larger side, 4096 for "limits=4096x2048", unless limits.image2D
    // holds a number of its own. A missing key gives an empty text, for which Number returns the
    // fallback.
    properties->limits.maxImageDimension2D =
        uint32_t(Number(Get("limits.image2D", ""), std::max(width, height)));
    properties->limits.maxFramebufferWidth = uint32_t(width);
    properties->limits.maxFramebufferHeight = uint32_t(height);
    // Copied as a driver fills the array: a name of 256 bytes or more leaves
    // no zero byte in it.
    std::memcpy(properties->deviceName, object->name.data(),
                std::min(object->name.size(), sizeof properties->deviceName));
  }
  // Printable bytes right after the name: a reader that runs past the name's
  // array prints them.
  std::memset(properties->pipelineCacheUUID, '~', sizeof properties->pipelineCacheUUID);
  // A query is emitted only while complaints are pending, so reading the properties in an ordinary
  // run adds no line that a test would have to expect. The two memory queries below do the same.
  if (!complaints.empty()) emit("vkGetPhysicalDeviceProperties " + label(gpu));
}

// Vulkan gives this command no result, so what answerList returns is dropped.
void GetPhysicalDeviceQueueFamilyProperties(VkPhysicalDevice gpu, uint32_t* count,
                                            VkQueueFamilyProperties* out) {
  find(gpu, Kind::PhysicalDevice, "vkGetPhysicalDeviceQueueFamilyProperties");
  std::vector<VkQueueFamilyProperties> list;
  // Each number becomes one family, and its place in the list is the family index:
  // "families=0x4,0x1" makes family 0 transfer only and family 1 graphics only. The default is a
  // single family with graphics, compute and transfer.
  for (uint32_t flags : numbers("families", "0x7")) {
    list.push_back({.queueFlags = flags,
                    .queueCount = 1,
                    .timestampValidBits = 64,
                    .minImageTransferGranularity = {1, 1, 1}});
  }
  answerList("vkGetPhysicalDeviceQueueFamilyProperties", "", list, count, out);
}

void GetPhysicalDeviceMemoryProperties(VkPhysicalDevice gpu,
                                       VkPhysicalDeviceMemoryProperties* out) {
  find(gpu, Kind::PhysicalDevice, "vkGetPhysicalDeviceMemoryProperties");
  *out = {};
  // A type's index is its place in the list. By default type 0 is device local (0x1) and type 1 is
  // host visible and coherent (0x6).
  for (uint32_t flags : numbers("memoryTypes", "0x1,0x6")) {
    // The array in Vulkan's structure has a fixed size; numbers beyond it are dropped instead of
    // being written past its end.
    if (out->memoryTypeCount == VK_MAX_MEMORY_TYPES) break;
    out->memoryTypes[out->memoryTypeCount++] = {.propertyFlags = flags, .heapIndex = 0};
  }
  // There is one heap of 4 GiB (1 << 32 bytes), and every type points to it with heapIndex 0.
  // Allocations are not counted against it.
  out->memoryHeapCount = 1;
  out->memoryHeaps[0] = {.size = 1ull << 32, .flags = VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
  if (!complaints.empty()) emit("vkGetPhysicalDeviceMemoryProperties " + label(gpu));
}

VkResult CreateDevice(VkPhysicalDevice gpu, const VkDeviceCreateInfo* info,
                      const VkAllocationCallbacks* allocator, VkDevice* device) {
  checkNoAllocator(allocator, "vkCreateDevice");
  Object* physical = find(gpu, Kind::PhysicalDevice, "vkCreateDevice");
  // The GPU is logged by its scenario name, so a test can read which of several GPUs was picked. A
  // handle that find does not know is logged by its label instead.
  std::string line = "vkCreateDevice gpu=" + (physical ? physical->name : label(gpu));
  const VkDeviceQueueCreateInfo* queues = info->pQueueCreateInfos;
  // The family, count and priority are written only for exactly one queue info; for any other
  // number the line just says how many there were. The queue object at the end is made under the
  // same condition, so after such a call GetDeviceQueue finds no queue for the device.
  if (info->queueCreateInfoCount != 1) {
    line += " queueInfos=" + std::to_string(info->queueCreateInfoCount);
  } else {
    char priority[32];
    // With %g a priority of 1 is logged as "1" and one half as "0.5". Only the first priority is
    // shown, whatever the queue count.
    std::snprintf(priority, sizeof priority, "%g", queues[0].pQueuePriorities[0]);
    line += " family=" + std::to_string(queues[0].queueFamilyIndex) +
            " queues=" + std::to_string(queues[0].queueCount) + " priority=" + priority;
  }
  line += " extensions=" + names(info->enabledExtensionCount, info->ppEnabledExtensionNames) +
          " features=" + (info->pEnabledFeatures ? "set" : "null");
  // Success is the default, and one extension that is not offered is enough to change it. Here the
  // list comes from the deviceExtensions key, which is separate from the instance's list.
  VkResult normal = VK_SUCCESS;
  for (uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
    if (!offered("deviceExtensions", "VK_KHR_swapchain", info->ppEnabledExtensionNames[i])) {
      normal = VK_ERROR_EXTENSION_NOT_PRESENT;
    }
  }
  const VkResult r = scripted("vkCreateDevice", normal);
  logCall(line, r);
  if (r != VK_SUCCESS) return r;
  // The GPU's parent is the instance, so the device becomes a child of the instance and a sibling
  // of the GPU. For an unknown GPU the parent is 0.
  const uint64_t made = make(Kind::Device, physical ? physical->parent : 0);
  *device = reinterpret_cast<VkDevice>(made);
  if (info->queueCreateInfoCount == 1) {
    // The queue is made together with the device and keeps its family, because GetDeviceQueue only
    // looks up queues and creates none.
    objects[make(Kind::Queue, made)].family = queues[0].queueFamilyIndex;
  }
  return VK_SUCCESS;
}

// This is the command that the SDL double looks up to make its surface. The create info is not
// read, and the surface becomes a child of the instance. On failure *surface is left as it was.
VkResult CreateHeadlessSurfaceEXT(VkInstance instance, const VkHeadlessSurfaceCreateInfoEXT*,
                                  const VkAllocationCallbacks* allocator, VkSurfaceKHR* surface) {
  checkNoAllocator(allocator, "vkCreateHeadlessSurfaceEXT");
  find(instance, Kind::Instance, "vkCreateHeadlessSurfaceEXT");
  const VkResult r = scripted("vkCreateHeadlessSurfaceEXT", VK_SUCCESS);
  logCall("vkCreateHeadlessSurfaceEXT", r);
  if (r == VK_SUCCESS) *surface = make(Kind::Surface, value(instance));
  return r;
}

void DestroySurfaceKHR(VkInstance instance, VkSurfaceKHR surface,
                       const VkAllocationCallbacks* allocator) {
  find(instance, Kind::Instance, "vkDestroySurfaceKHR");
  // Vulkan requires a surface's swapchains to be destroyed before the surface, so this scan has to
  // run before destroy. The alive test leaves out swapchains that are already gone. A complaint
  // does not stop the destruction.
  for (const auto& [handle, object] : objects) {
    if (object.alive && object.kind == Kind::Swapchain && object.surface == surface) {
      complain("vkDestroySurfaceKHR: " + label(handle) + " of " + label(surface) + " lives");
    }
  }
  destroy(Kind::Surface, surface, allocator);
}

VkResult GetPhysicalDeviceSurfaceSupportKHR(VkPhysicalDevice gpu, uint32_t family,
                                            VkSurfaceKHR surface, VkBool32* supported) {
  find(gpu, Kind::PhysicalDevice, "vkGetPhysicalDeviceSurfaceSupportKHR");
  find(surface, Kind::Surface, "vkGetPhysicalDeviceSurfaceSupportKHR");
  const std::vector<uint32_t> families = numbers("presentFamilies", "");
  // Without the key every family can present. With it only the listed ones can:
  // "presentFamilies=1" refuses family 0 and accepts family 1. Get is asked separately because an
  // absent key and an empty value mean opposite things, while the list is read with an empty
  // default.
  const bool yes = !Get("presentFamilies") ||
                   std::find(families.begin(), families.end(), family) != families.end();
  const VkResult r = scripted("vkGetPhysicalDeviceSurfaceSupportKHR", VK_SUCCESS);
  // Only a success writes the answer. The log line names the computed value in either case, so
  // after a failure it shows something the caller was not given.
  if (r == VK_SUCCESS) *supported = yes ? VK_TRUE : VK_FALSE;
  logCall("vkGetPhysicalDeviceSurfaceSupportKHR family=" + std::to_string(family) + " " +
              label(surface) + " supported=" + (yes ? "1" : "0"),
          r);
  return r;
}

VkResult GetPhysicalDeviceSurfaceCapabilitiesKHR(VkPhysicalDevice gpu, VkSurfaceKHR surface,
                                                 VkSurfaceCapabilitiesKHR* caps) {
  find(gpu, Kind::PhysicalDevice, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
  find(surface, Kind::Surface, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
  const VkResult r = scripted("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", VK_SUCCESS);
  logCall("vkGetPhysicalDeviceSurfaceCapabilitiesKHR " + label(surface), r);
  // A failure leaves *caps untouched. Below, the default maxImageCount of 0 is Vulkan's way of
  // saying that there is no upper limit. The caps.transform key changes the current transform
  // alone: the supported set stays at identity, so a caller that passes on the current transform
  // can be told from one that insists on identity.
  if (r != VK_SUCCESS) return r;
  *caps = {
      .minImageCount = uint32_t(Number(Get("caps.minImageCount", "3"))),
      .maxImageCount = uint32_t(Number(Get("caps.maxImageCount", "0"))),
      .currentExtent = extent("caps.currentExtent", "1280x720"),
      .minImageExtent = extent("caps.minExtent", "1x1"),
      .maxImageExtent = extent("caps.maxExtent", "16384x16384"),
      .maxImageArrayLayers = 1,
      .supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR,
      .currentTransform = VkSurfaceTransformFlagBitsKHR(Number(Get("caps.transform", "1"))),
      .supportedCompositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR,
      .supportedUsageFlags = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
  };
  return r;
}

VkResult GetPhysicalDeviceSurfaceFormatsKHR(VkPhysicalDevice gpu, VkSurfaceKHR surface,
                                            uint32_t* count, VkSurfaceFormatKHR* out) {
  find(gpu, Kind::PhysicalDevice, "vkGetPhysicalDeviceSurfaceFormatsKHR");
  find(surface, Kind::Surface, "vkGetPhysicalDeviceSurfaceFormatsKHR");
  std::vector<VkSurfaceFormatKHR> list;
  // Each entry is "format:colour space" in Vulkan's enum numbers. The default offers B8G8R8A8
  // first as sRGB (50) and then as UNORM (44), both in the sRGB nonlinear colour space (0). An
  // entry without a colon gets colour space 0.
  for (const std::string& pair : Split(Get("formats", "50:0,44:0"), ',')) {
    const size_t colon = pair.find(':');
    list.push_back(
        {VkFormat(Number(pair.substr(0, colon))),
         VkColorSpaceKHR(colon == std::string::npos ? 0 : Number(pair.substr(colon + 1)))});
  }
  return answerList("vkGetPhysicalDeviceSurfaceFormatsKHR", "", list, count, out);
}

VkResult GetPhysicalDeviceSurfacePresentModesKHR(VkPhysicalDevice gpu, VkSurfaceKHR surface,
                                                 uint32_t* count, VkPresentModeKHR* out) {
  find(gpu, Kind::PhysicalDevice, "vkGetPhysicalDeviceSurfacePresentModesKHR");
  find(surface, Kind::Surface, "vkGetPhysicalDeviceSurfacePresentModesKHR");
  std::vector<VkPresentModeKHR> list;
  // The numbers are Vulkan's own: 0 immediate, 1 mailbox, 2 FIFO and 3 relaxed FIFO. A scenario
  // that leaves one out tests what the caller falls back to.
  for (uint32_t mode : numbers("presentModes", "0,1,2,3")) list.push_back(VkPresentModeKHR(mode));
  return answerList("vkGetPhysicalDeviceSurfacePresentModesKHR", "", list, count, out);
}

// ---------------------------------------------------------------------------
// Device commands: the device and its memory, images and views.

Object* deviceOf(VkDevice device, const char* command) {
  // The callers here drop the returned pointer and go on, so an unknown device does not stop a
  // command. The objects they make still get that handle as their parent.
  return find(device, Kind::Device, command);
}

// The destroy commands of a device's objects; what goes with an object (a
// pool's command buffers) goes in destroy.
void destroyChild(VkDevice device, Kind kind, uint64_t handle,
                  const VkAllocationCallbacks* allocator) {
  // The command is named just "destroy" because this one body serves the eight commands generated
  // below. DestroySwapchainKHR is written out by hand, since it has a step to do before the object
  // goes.
  deviceOf(device, "destroy");
  destroy(kind, handle, allocator);
}

// Each use defines one command with Vulkan's typed signature; value turns the typed handle into
// the 64-bit key under which objects are kept. The third argument is pasted after Kind::, so it
// has to be the name of an enumerator.
#define VARN_DESTROY_CHILD(command, Handle, kind)                                        \
  void command(VkDevice device, Handle handle, const VkAllocationCallbacks* allocator) { \
    destroyChild(device, Kind::kind, value(handle), allocator);                          \
  }
VARN_DESTROY_CHILD(DestroyImage, VkImage, Image)
VARN_DESTROY_CHILD(FreeMemory, VkDeviceMemory, Memory)
VARN_DESTROY_CHILD(DestroyImageView, VkImageView, ImageView)
VARN_DESTROY_CHILD(DestroyRenderPass, VkRenderPass, RenderPass)
VARN_DESTROY_CHILD(DestroyFramebuffer, VkFramebuffer, Framebuffer)
VARN_DESTROY_CHILD(DestroyCommandPool, VkCommandPool, CommandPool)
VARN_DESTROY_CHILD(DestroySemaphore, VkSemaphore, Semaphore)
VARN_DESTROY_CHILD(DestroyFence, VkFence, Fence)
#undef VARN_DESTROY_CHILD

void DestroyDevice(VkDevice device, const VkAllocationCallbacks* allocator) {
  // Its queue goes with it.
  destroy(Kind::Device, device, allocator);
}

// The queue is found by its parent device and its family. CreateDevice makes one queue object per
// device, so index 0 is the only one that matches: after a device with family 0, asking for (0, 0)
// succeeds, while (1, 0) and (0, 1) give null and a complaint.
void GetDeviceQueue(VkDevice device, uint32_t family, uint32_t index, VkQueue* queue) {
  deviceOf(device, "vkGetDeviceQueue");
  *queue = nullptr;
  for (const auto& [handle, object] : objects) {
    if (object.kind == Kind::Queue && object.parent == value(device) && object.family == family &&
        index == 0) {
      *queue = reinterpret_cast<VkQueue>(handle);
    }
  }
  if (!*queue) complain("vkGetDeviceQueue: no such queue was created");
  emit("vkGetDeviceQueue family=" + std::to_string(family) + " index=" + std::to_string(index));
}

// There is nothing to wait for, as submitted work is complete when QueueSubmit returns. The call
// does not end presentations either: a semaphore that a presentation waits on stays in that state
// until the image is acquired again or the swapchain is destroyed.
VkResult DeviceWaitIdle(VkDevice device) {
  deviceOf(device, "vkDeviceWaitIdle");
  const VkResult r = scripted("vkDeviceWaitIdle", VK_SUCCESS);
  logCall("vkDeviceWaitIdle", r);
  return r;
}

VkResult CreateImage(VkDevice device, const VkImageCreateInfo* info,
                     const VkAllocationCallbacks* allocator, VkImage* image) {
  checkNoAllocator(allocator, "vkCreateImage");
  deviceOf(device, "vkCreateImage");
  // The create commands share this order: scripted settles the result, the call is logged whether
  // it succeeded or not, and a handle is made only on success. A scripted failure therefore leaves
  // nothing behind that would have to be destroyed.
  const VkResult r = scripted("vkCreateImage", VK_SUCCESS);
  logCall("vkCreateImage format=" + std::to_string(info->format) +
              " extent=" + size({info->extent.width, info->extent.height}) + "x" +
              std::to_string(info->extent.depth) + " mips=" + std::to_string(info->mipLevels) +
              " usage=" + Hex(info->usage),
          r);
  if (r != VK_SUCCESS) return r;
  *image = make(Kind::Image, value(device));
  // The size is kept for two later readers: GetImageMemoryRequirements computes the memory size
  // from it, and CreateImageView copies it into the view. The format and the mip count appear only
  // in the log.
  objects[*image].extent = {info->extent.width, info->extent.height};
  return r;
}

void GetImageMemoryRequirements(VkDevice device, VkImage image,
                                VkMemoryRequirements* requirements) {
  deviceOf(device, "vkGetImageMemoryRequirements");
  Object* object = find(image, Kind::Image, "vkGetImageMemoryRequirements");
  // The width is widened before the multiplication, so the product is taken in 64 bits. The size
  // is four bytes a pixel whatever the format: 1280x720 gives 921600 pixels and 3686400 bytes. An
  // unknown image gives 0.
  const uint64_t pixels = object ? uint64_t(object->extent.width) * object->extent.height : 0;
  // The key and its default must match those in GetPhysicalDeviceMemoryProperties, so that the
  // mask has one bit for each type listed there. Two types give (1 << 2) - 1 = 0x3, which allows
  // both; the memoryTypeBits key can narrow it to force the choice of a type.
  const uint32_t types = uint32_t(numbers("memoryTypes", "0x1,0x6").size());
  *requirements = {
      .size = pixels * 4,
      .alignment = 256,
      .memoryTypeBits = uint32_t(Number(Get("memoryTypeBits", ""), int64_t((1ull << types) - 1))),
  };
  if (!complaints.empty()) emit("vkGetImageMemoryRequirements " + label(image));
}

VkResult AllocateMemory(VkDevice device, const VkMemoryAllocateInfo* info,
                        const VkAllocationCallbacks* allocator, VkDeviceMemory* memory) {
  checkNoAllocator(allocator, "vkAllocateMemory");
  deviceOf(device, "vkAllocateMemory");
  const VkResult r = scripted("vkAllocateMemory", VK_SUCCESS);
  logCall("vkAllocateMemory size=" + std::to_string(info->allocationSize) +
              " type=" + std::to_string(info->memoryTypeIndex),
          r);
  // The size and the type index are only logged. The object stands for the allocation as a handle,
  // with no memory behind it.
  if (r == VK_SUCCESS) *memory = make(Kind::Memory, value(device));
  return r;
}

VkResult BindImageMemory(VkDevice device, VkImage image, VkDeviceMemory memory,
                         VkDeviceSize offset) {
  deviceOf(device, "vkBindImageMemory");
  find(image, Kind::Image, "vkBindImageMemory");
  find(memory, Kind::Memory, "vkBindImageMemory");
  // Both handles are checked and the call is logged, but the binding itself is not stored: a test
  // that cares about the order of binding and view creation reads it from the log.
  const VkResult r = scripted("vkBindImageMemory", VK_SUCCESS);
  logCall("vkBindImageMemory " + label(image) + " " + label(memory) +
              " offset=" + std::to_string(offset),
          r);
  return r;
}

VkResult CreateImageView(VkDevice device, const VkImageViewCreateInfo* info,
                         const VkAllocationCallbacks* allocator, VkImageView* view) {
  checkNoAllocator(allocator, "vkCreateImageView");
  deviceOf(device, "vkCreateImageView");
  // Views are made both of swapchain images and of images from CreateImage, which are different
  // kinds. The kind is looked up first so that find is asked for the one that fits; a handle not
  // in the table is checked as an ordinary image.
  auto it = objects.find(info->image);
  const bool swapchainImage = it != objects.end() && it->second.kind == Kind::SwapchainImage;
  Object* image =
      find(info->image, swapchainImage ? Kind::SwapchainImage : Kind::Image, "vkCreateImageView");
  const VkResult r = scripted("vkCreateImageView", VK_SUCCESS);
  logCall("vkCreateImageView " + label(info->image) + " format=" + std::to_string(info->format) +
              " aspect=" + Hex(info->subresourceRange.aspectMask) +
              " levels=" + std::to_string(info->subresourceRange.levelCount),
          r);
  if (r != VK_SUCCESS) return r;
  *view = make(Kind::ImageView, value(device));
  // CmdBeginRenderPass follows this link from a framebuffer's view back to the swapchain image.
  // The extent is copied so that CreateFramebuffer can check sizes on the view alone.
  objects[*view].image = info->image;
  if (image) objects[*view].extent = image->extent;
  return r;
}

// ---------------------------------------------------------------------------
// Swapchains.

VkResult CreateSwapchainKHR(VkDevice device, const VkSwapchainCreateInfoKHR* info,
                            const VkAllocationCallbacks* allocator, VkSwapchainKHR* swapchain) {
  checkNoAllocator(allocator, "vkCreateSwapchainKHR");
  deviceOf(device, "vkCreateSwapchainKHR");
  find(info->surface, Kind::Surface, "vkCreateSwapchainKHR");
  // A zero side is reported but does not change the result: unless the scenario scripts a failure,
  // the swapchain is still made.
  if (!info->imageExtent.width || !info->imageExtent.height) {
    complain("vkCreateSwapchainKHR: Vulkan forbids an extent with a zero side");
  }
  // A surface may have only one live swapchain, except for the one being replaced. With swapchain
  // A alive, passing A as oldSwapchain is accepted, while passing null or another handle brings a
  // complaint.
  for (const auto& [handle, object] : objects) {
    if (object.alive && object.kind == Kind::Swapchain && object.surface == info->surface &&
        value(info->oldSwapchain) != handle) {
      complain("vkCreateSwapchainKHR: " + label(info->surface) + " still has " + label(handle));
    }
  }
  // The call is counted before its result is known, so failed calls count too: "images=2@3" refers
  // to the third vkCreateSwapchainKHR, whatever the first two returned. The added word gives this
  // counter a name of its own, so it does not advance one kept under the plain command name.
  const int call = varn_double::Count("vkCreateSwapchainKHR images");
  const VkResult r = scripted("vkCreateSwapchainKHR", VK_SUCCESS);
  logCall("vkCreateSwapchainKHR " + label(info->surface) +
              " minImageCount=" + std::to_string(info->minImageCount) +
              " extent=" + size(info->imageExtent) + " mode=" + std::to_string(info->presentMode) +
              " format=" + std::to_string(info->imageFormat) + " colorSpace=" +
              std::to_string(info->imageColorSpace) + " transform=" + Hex(info->preTransform) +
              " usage=" + Hex(info->imageUsage) + " alpha=" + Hex(info->compositeAlpha) +
              " layers=" + std::to_string(info->imageArrayLayers) +
              " clipped=" + std::to_string(info->clipped) + " old=" + label(info->oldSwapchain),
          r);
  if (r != VK_SUCCESS) return r;
  const uint64_t made = make(Kind::Swapchain, value(device));
  // Without a scripted number the swapchain gets as many images as were asked for, but at least
  // one. With "images=2@3" and a minImageCount of 3, the third call makes 2 images and the others
  // make 3.
  const auto count = ForCall("images", call);
  const uint32_t images =
      count ? uint32_t(Number(*count)) : std::max<uint32_t>(info->minImageCount, 1);
  for (uint32_t i = 0; i < images; ++i) {
    // The images are objects of their own, with the swapchain as parent and their position as
    // index. CmdBeginRenderPass needs both to tell whether an image is the one just acquired.
    const uint64_t image = make(Kind::SwapchainImage, made);
    objects[image].extent = info->imageExtent;
    objects[image].index = i;
    objects[made].images.push_back(image);
  }
  // There is one flag per image, all free at the start. The length has to equal that of images:
  // acquiring and presenting check an index against images and then use it on this vector.
  objects[made].acquired.assign(images, false);
  // The surface is what ties a live swapchain to the checks in DestroySurfaceKHR and in the scan
  // above.
  objects[made].surface = info->surface;
  objects[made].extent = info->imageExtent;
  *swapchain = made;
  return r;
}

VkResult GetSwapchainImagesKHR(VkDevice device, VkSwapchainKHR swapchain, uint32_t* count,
                               VkImage* out) {
  deviceOf(device, "vkGetSwapchainImagesKHR");
  Object* object = find(swapchain, Kind::Swapchain, "vkGetSwapchainImagesKHR");
  // The list is in index order, so an index from AcquireNextImageKHR picks the matching entry of
  // the caller's array. An unknown swapchain yields an empty list.
  const std::vector<VkImage> list = object ? object->images : std::vector<VkImage>{};
  return answerList("vkGetSwapchainImagesKHR", label(swapchain), list, count, out);
}

void DestroySwapchainKHR(VkDevice device, VkSwapchainKHR swapchain,
                         const VkAllocationCallbacks* allocator) {
  deviceOf(device, "vkDestroySwapchainKHR");
  // QueuePresentKHR ties semaphores to a swapchain and an image. Those ties are ended here while
  // the swapchain still exists, before destroy takes it.
  endPresentations(swapchain, 0, true);
  destroy(Kind::Swapchain, swapchain, allocator);
}

VkResult AcquireNextImageKHR(VkDevice device, VkSwapchainKHR swapchain, uint64_t wait,
                             VkSemaphore semaphore, VkFence fence, uint32_t* index) {
  deviceOf(device, "vkAcquireNextImageKHR");
  // Failed calls are counted as well, so "acquireIndex=1@3" means the third acquisition attempt.
  // As with swapchain creation, the counter has its own name.
  const int call = varn_double::Count("vkAcquireNextImageKHR images");
  Object* chain = find(swapchain, Kind::Swapchain, "vkAcquireNextImageKHR");
  // Vulkan allows a null semaphore, which is then neither looked up nor signalled. The fence is
  // only written to the log; its state does not change here.
  Object* signal = semaphore ? find(semaphore, Kind::Semaphore, "vkAcquireNextImageKHR") : nullptr;
  const VkResult r = scripted("vkAcquireNextImageKHR", VK_SUCCESS);
  std::string line = "vkAcquireNextImageKHR " + label(swapchain) +
                     " semaphore=" + label(semaphore) + " fence=" + label(fence) +
                     " timeout=" + timeout(wait);
  // An acquisition that hands out an image signals: also a suboptimal one.
  if ((r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) && chain) {
    // UINT32_MAX stands for no image chosen yet. It also ends the search loop as soon as a real
    // index replaces it, and it fails the range test further down.
    uint32_t chosen = UINT32_MAX;
    if (const auto scriptedIndex = ForCall("acquireIndex", call)) {
      // A scripted index is handed out as it is, even out of range: with 3 images and
      // "acquireIndex=7" the caller gets 7, and the range test below keeps it away from the flags.
      chosen = uint32_t(Number(*scriptedIndex));
    } else {
      // The search starts after the image handed out last and wraps around. With 3 images and
      // image 2 taken last, next is 3, so 3 % 3 = 0 is tried first, then 1, then 2. A swapchain
      // without images skips the loop, and with it the division by zero.
      for (uint32_t k = 0; k < chain->images.size() && chosen == UINT32_MAX; ++k) {
        const uint32_t i = uint32_t((chain->next + k) % chain->images.size());
        if (!chain->acquired[i]) chosen = i;
      }
      // The result is not changed by this complaint: the caller still gets the success code, with
      // UINT32_MAX as the index.
      if (chosen == UINT32_MAX) complain("vkAcquireNextImageKHR: every image is acquired");
    }
    if (chosen < chain->images.size()) {
      chain->acquired[chosen] = true;
      chain->next = chosen + 1;
      chain->current = chosen;
      // Getting an image back means that its last presentation is over. This has to come before
      // the semaphore check below, which looks at the state that is left afterwards.
      endPresentations(swapchain, chosen, false);
    }
    if (signal) {
      // The semaphore must be free before it is signalled again. Either misuse is reported, and
      // the state is set regardless, so that one mistake does not bring a second complaint at the
      // submission that waits on it.
      if (signal->semaphore == SemaphoreState::Signalled) {
        complain("vkAcquireNextImageKHR: " + label(semaphore) + " is still signalled");
      } else if (signal->semaphore == SemaphoreState::Presenting) {
        complain("vkAcquireNextImageKHR: a presentation still waits on " + label(semaphore));
      }
      signal->semaphore = SemaphoreState::Signalled;
    }
    *index = chosen;
    line += " image=" + std::to_string(chosen);
  }
  logCall(line, r);
  return r;
}

VkResult QueuePresentKHR(VkQueue queue, const VkPresentInfoKHR* info) {
  find(queue, Kind::Queue, "vkQueuePresentKHR");
  std::string line = "vkQueuePresentKHR";
  std::vector<std::string> waits;
  for (uint32_t i = 0; i < info->waitSemaphoreCount; ++i) {
    waits.push_back(label(info->pWaitSemaphores[i]));
  }
  for (uint32_t s = 0; s < info->swapchainCount; ++s) {
    line += " ";
    line += label(info->pSwapchains[s]) + " image=" + std::to_string(info->pImageIndices[s]);
  }
  line += " wait=" + join(waits);
  // One result covers all the swapchains in the call. The bookkeeping below does not depend on it:
  // after a scripted VK_ERROR_OUT_OF_DATE_KHR the image has still been given back and the
  // semaphores are still in use.
  const VkResult r = scripted("vkQueuePresentKHR", VK_SUCCESS);
  // The waits are queued whatever the presentation engine answers.
  for (uint32_t s = 0; s < info->swapchainCount; ++s) {
    Object* chain = find(info->pSwapchains[s], Kind::Swapchain, "vkQueuePresentKHR");
    const uint32_t image = info->pImageIndices[s];
    if (!chain) continue;
    // The range is tested first because the flag may be read only for a valid index. An image that
    // was not acquired is reported and its swapchain skipped, so the semaphores are not marked on
    // its account.
    if (image >= chain->images.size() || !chain->acquired[image]) {
      complain("vkQueuePresentKHR: image " + std::to_string(image) + " is not acquired");
      continue;
    }
    // The image is free again, and AcquireNextImageKHR may hand it out once its search comes round
    // to it.
    chain->acquired[image] = false;
    for (uint32_t i = 0; i < info->waitSemaphoreCount; ++i) {
      Object* wait = find(info->pWaitSemaphores[i], Kind::Semaphore, "vkQueuePresentKHR");
      if (!wait) continue;
      if (wait->semaphore != SemaphoreState::Signalled) {
        complain("vkQueuePresentKHR: nothing signalled " + label(info->pWaitSemaphores[i]));
      }
      // The semaphore stays in use until its image comes back. If S is waited on for image 1, a
      // submission that signals S again draws a complaint until image 1 is acquired anew, even if
      // images 0 and 2 are acquired in between. The swapchain and the image are noted to identify
      // that moment.
      wait->semaphore = SemaphoreState::Presenting;
      wait->presentedOn = value(info->pSwapchains[s]);
      wait->presentedImage = image;
    }
  }
  logCall(line, r);
  return r;
}

// ---------------------------------------------------------------------------
// Render pass, framebuffers, command pool and buffers.

VkResult CreateRenderPass(VkDevice device, const VkRenderPassCreateInfo* info,
                          const VkAllocationCallbacks* allocator, VkRenderPass* pass) {
  checkNoAllocator(allocator, "vkCreateRenderPass");
  deviceOf(device, "vkCreateRenderPass");
  std::vector<std::string> formats;
  for (uint32_t i = 0; i < info->attachmentCount; ++i) {
    // The attachments' formats go to the log in attachment order and are not kept with the pass,
    // so a test compares them with the views' formats there.
    formats.push_back(std::to_string(info->pAttachments[i].format));
  }
  const VkResult r = scripted("vkCreateRenderPass", VK_SUCCESS);
  logCall("vkCreateRenderPass formats=" + join(formats) +
              " subpasses=" + std::to_string(info->subpassCount),
          r);
  if (r == VK_SUCCESS) *pass = make(Kind::RenderPass, value(device));
  return r;
}

VkResult CreateFramebuffer(VkDevice device, const VkFramebufferCreateInfo* info,
                           const VkAllocationCallbacks* allocator, VkFramebuffer* framebuffer) {
  checkNoAllocator(allocator, "vkCreateFramebuffer");
  deviceOf(device, "vkCreateFramebuffer");
  find(info->renderPass, Kind::RenderPass, "vkCreateFramebuffer");
  std::vector<std::string> attachments;
  for (uint32_t i = 0; i < info->attachmentCount; ++i) {
    attachments.push_back(label(info->pAttachments[i]));
    if (Object* view = find(info->pAttachments[i], Kind::ImageView, "vkCreateFramebuffer")) {
      // A view may be larger than the framebuffer but not smaller on either side: an 800x600 view
      // in a 1280x720 framebuffer is reported. This catches a depth image or a view left over from
      // before a resize.
      if (view->extent.width < info->width || view->extent.height < info->height) {
        complain("vkCreateFramebuffer: " + label(info->pAttachments[i]) + " is smaller");
      }
    }
  }
  const VkExtent2D extent = {info->width, info->height};
  const VkResult r = scripted("vkCreateFramebuffer", VK_SUCCESS);
  logCall("vkCreateFramebuffer " + label(info->renderPass) + " attachments=" + join(attachments) +
              " extent=" + size(extent) + " layers=" + std::to_string(info->layers),
          r);
  if (r != VK_SUCCESS) return r;
  *framebuffer = make(Kind::Framebuffer, value(device));
  objects[*framebuffer].extent = extent;
  // The handles are copied, since Vulkan lets the caller drop its array after the call. The order
  // matters: CmdBeginRenderPass takes the first attachment as the swapchain image's view.
  objects[*framebuffer].attachments.assign(info->pAttachments,
                                           info->pAttachments + info->attachmentCount);
  return r;
}

VkResult CreateCommandPool(VkDevice device, const VkCommandPoolCreateInfo* info,
                           const VkAllocationCallbacks* allocator, VkCommandPool* pool) {
  checkNoAllocator(allocator, "vkCreateCommandPool");
  deviceOf(device, "vkCreateCommandPool");
  const VkResult r = scripted("vkCreateCommandPool", VK_SUCCESS);
  logCall("vkCreateCommandPool family=" + std::to_string(info->queueFamilyIndex) +
              " flags=" + Hex(info->flags),
          r);
  // The pool's handle becomes the parent of the buffers allocated from it.
  if (r == VK_SUCCESS) *pool = make(Kind::CommandPool, value(device));
  return r;
}

VkResult AllocateCommandBuffers(VkDevice device, const VkCommandBufferAllocateInfo* info,
                                VkCommandBuffer* buffers) {
  deviceOf(device, "vkAllocateCommandBuffers");
  find(info->commandPool, Kind::CommandPool, "vkAllocateCommandBuffers");
  const VkResult r = scripted("vkAllocateCommandBuffers", VK_SUCCESS);
  logCall("vkAllocateCommandBuffers " + label(info->commandPool) + " level=" +
              std::to_string(info->level) + " count=" + std::to_string(info->commandBufferCount),
          r);
  // The loop runs on failure too, because the entries must be written in both cases. A buffer's
  // parent is the pool and not the device, which is how the buffers can go when the pool is
  // destroyed.
  for (uint32_t i = 0; i < info->commandBufferCount; ++i) {
    // Vulkan sets every entry to null on failure.
    buffers[i] =
        r == VK_SUCCESS
            ? reinterpret_cast<VkCommandBuffer>(make(Kind::CommandBuffer, value(info->commandPool)))
            : nullptr;
  }
  return r;
}

Object* commandBuffer(VkCommandBuffer buffer, const char* command) {
  // The result may be null for an unknown handle, so callers test it before they read or change
  // the recording state.
  return find(buffer, Kind::CommandBuffer, command);
}

VkResult ResetCommandBuffer(VkCommandBuffer buffer, VkCommandBufferResetFlags flags) {
  Object* object = commandBuffer(buffer, "vkResetCommandBuffer");
  const VkResult r = scripted("vkResetCommandBuffer", VK_SUCCESS);
  logCall("vkResetCommandBuffer " + label(buffer) + " flags=" + Hex(flags), r);
  // Two flags describe a buffer: recording between begin and end, executable between end and
  // submission. With both false it is back in its initial state. A scripted failure leaves them as
  // they were.
  if (object && r == VK_SUCCESS) object->recording = object->executable = false;
  return r;
}

VkResult BeginCommandBuffer(VkCommandBuffer buffer, const VkCommandBufferBeginInfo* info) {
  Object* object = commandBuffer(buffer, "vkBeginCommandBuffer");
  // Only a begin during a recording is reported. A buffer that was ended or submitted may begin
  // again without a reset, and its earlier contents then no longer count as executable.
  if (object && object->recording) complain("vkBeginCommandBuffer: already recording");
  const VkResult r = scripted("vkBeginCommandBuffer", VK_SUCCESS);
  logCall("vkBeginCommandBuffer " + label(buffer) + " flags=" + Hex(info->flags), r);
  if (object && r == VK_SUCCESS) {
    object->recording = true;
    object->executable = false;
  }
  return r;
}

VkResult EndCommandBuffer(VkCommandBuffer buffer) {
  Object* object = commandBuffer(buffer, "vkEndCommandBuffer");
  if (object && !object->recording) complain("vkEndCommandBuffer: not recording");
  const VkResult r = scripted("vkEndCommandBuffer", VK_SUCCESS);
  logCall("vkEndCommandBuffer " + label(buffer), r);
  // Only a successful end makes the buffer executable, which QueueSubmit asks for. After a
  // scripted failure it still counts as recording.
  if (object && r == VK_SUCCESS) {
    object->recording = false;
    object->executable = true;
  }
  return r;
}

void CmdBeginRenderPass(VkCommandBuffer buffer, const VkRenderPassBeginInfo* info,
                        VkSubpassContents contents) {
  Object* object = commandBuffer(buffer, "vkCmdBeginRenderPass");
  if (object && !object->recording) complain("vkCmdBeginRenderPass: not recording");
  find(info->renderPass, Kind::RenderPass, "vkCmdBeginRenderPass");
  // The framebuffer must be the one made for the image just acquired.
  if (Object* framebuffer = find(info->framebuffer, Kind::Framebuffer, "vkCmdBeginRenderPass")) {
    // The path runs from the framebuffer to its first attachment, from that view to its image and
    // from the image to its parent, the swapchain. Any missing link leaves chain null, so the test
    // below makes one complaint for all of them.
    const Object* view = peek(framebuffer->attachments.empty() ? 0 : framebuffer->attachments[0]);
    const Object* image = view ? peek(view->image) : nullptr;
    const Object* chain = image ? peek(image->parent) : nullptr;
    // The order of the tests matters: the parent of an ordinary image is the device, so the kind
    // is checked before the swapchain's fields are used. With image 2 just acquired, the
    // framebuffer of image 1 fails because current is 2, and one kept from a destroyed swapchain
    // fails the alive test.
    if (!chain || image->kind != Kind::SwapchainImage || !chain->alive ||
        chain->current != image->index || !chain->acquired[image->index]) {
      complain("vkCmdBeginRenderPass: " + label(info->framebuffer) +
               " is not the acquired image's framebuffer");
    }
    // The area has to cover the framebuffer exactly, so an extent left over from before a resize
    // shows up here. The offset is only logged.
    if (info->renderArea.extent.width != framebuffer->extent.width ||
        info->renderArea.extent.height != framebuffer->extent.height) {
      complain("vkCmdBeginRenderPass: the render area is not the framebuffer's");
    }
  }
  std::vector<std::string> clears;
  // Four numbers in %g form take at most about a dozen characters each, so the colour with its
  // commas fits with room to spare.
  char text[96];
  // A clear value is a union without a tag. The first is read as a float colour and the second as
  // depth and stencil, which fits a pass with its colour attachment first and depth second. Opaque
  // black with depth 1 is logged as "clears=2:0,0,0,1/1,0"; further values are only counted.
  if (info->clearValueCount > 0) {
    const float* c = info->pClearValues[0].color.float32;
    std::snprintf(text, sizeof text, "%g,%g,%g,%g", c[0], c[1], c[2], c[3]);
    clears.push_back(text);
  }
  if (info->clearValueCount > 1) {
    const VkClearDepthStencilValue& d = info->pClearValues[1].depthStencil;
    std::snprintf(text, sizeof text, "%g,%u", d.depth, d.stencil);
    clears.push_back(text);
  }
  emit("vkCmdBeginRenderPass " + label(info->renderPass) + " " + label(info->framebuffer) +
       " area=" + std::to_string(info->renderArea.offset.x) + "," +
       std::to_string(info->renderArea.offset.y) + "," + size(info->renderArea.extent) +
       " clears=" + std::to_string(info->clearValueCount) + ":" +
       (clears.empty() ? "" : clears[0]) + (clears.size() > 1 ? "/" + clears[1] : "") +
       " contents=" + std::to_string(contents));
}

void CmdEndRenderPass(VkCommandBuffer buffer) {
  // Whether a render pass is open is not tracked, so only the handle is checked; the log shows
  // whether begin and end are paired.
  commandBuffer(buffer, "vkCmdEndRenderPass");
  emit("vkCmdEndRenderPass " + label(buffer));
}

// ---------------------------------------------------------------------------
// Synchronisation and submission.

VkResult CreateSemaphore(VkDevice device, const VkSemaphoreCreateInfo*,
                         const VkAllocationCallbacks* allocator, VkSemaphore* semaphore) {
  checkNoAllocator(allocator, "vkCreateSemaphore");
  deviceOf(device, "vkCreateSemaphore");
  const VkResult r = scripted("vkCreateSemaphore", VK_SUCCESS);
  logCall("vkCreateSemaphore", r);
  // The create info is not read. The semaphore then changes state through acquisition, submission
  // and presentation.
  if (r == VK_SUCCESS) *semaphore = make(Kind::Semaphore, value(device));
  return r;
}

VkResult CreateFence(VkDevice device, const VkFenceCreateInfo* info,
                     const VkAllocationCallbacks* allocator, VkFence* fence) {
  checkNoAllocator(allocator, "vkCreateFence");
  deviceOf(device, "vkCreateFence");
  const VkResult r = scripted("vkCreateFence", VK_SUCCESS);
  logCall("vkCreateFence flags=" + Hex(info->flags), r);
  if (r != VK_SUCCESS) return r;
  *fence = make(Kind::Fence, value(device));
  // A fence created signalled lets a frame loop wait on it before its first submission. Created
  // without the flag, it draws a complaint from WaitForFences until a submission has signalled it.
  objects[*fence].signalled = info->flags & VK_FENCE_CREATE_SIGNALED_BIT;
  return r;
}

VkResult WaitForFences(VkDevice device, uint32_t count, const VkFence* fences, VkBool32 all,
                       uint64_t wait) {
  deviceOf(device, "vkWaitForFences");
  std::vector<std::string> labels;
  for (uint32_t i = 0; i < count; ++i) {
    labels.push_back(label(fences[i]));
    // Each fence is checked whatever the value of all, so waiting for any one of several still
    // reports the unsignalled ones.
    Object* fence = find(fences[i], Kind::Fence, "vkWaitForFences");
    // Submissions finish at once here: an unsignalled fence never will be.
    if (fence && !fence->signalled) {
      complain("vkWaitForFences: nothing will signal " + label(fences[i]));
    }
  }
  // The call does not block: it returns the scripted result at once, so a wait that would hang on
  // a real driver ends as a complaint in the log.
  const VkResult r = scripted("vkWaitForFences", VK_SUCCESS);
  logCall("vkWaitForFences " + join(labels) + " all=" + std::to_string(all) +
              " timeout=" + timeout(wait),
          r);
  return r;
}

VkResult ResetFences(VkDevice device, uint32_t count, const VkFence* fences) {
  deviceOf(device, "vkResetFences");
  // The result is needed before the loop, since a failed reset has to leave the fences signalled.
  const VkResult r = scripted("vkResetFences", VK_SUCCESS);
  std::vector<std::string> labels;
  for (uint32_t i = 0; i < count; ++i) {
    labels.push_back(label(fences[i]));
    Object* fence = find(fences[i], Kind::Fence, "vkResetFences");
    if (fence && r == VK_SUCCESS) fence->signalled = false;
  }
  logCall("vkResetFences " + join(labels), r);
  return r;
}

VkResult QueueSubmit(VkQueue queue, uint32_t count, const VkSubmitInfo* submits, VkFence fence) {
  find(queue, Kind::Queue, "vkQueueSubmit");
  // The result is settled before the loops. A failed submission still has its handles looked up
  // and its whole line logged, but it changes no semaphore, buffer or fence, so the caller can go
  // on from the state before it.
  const VkResult r = scripted("vkQueueSubmit", VK_SUCCESS);
  std::string line = "vkQueueSubmit";
  if (count != 1) line += " submits=" + std::to_string(count);
  for (uint32_t s = 0; s < count; ++s) {
    const VkSubmitInfo& submit = submits[s];
    std::vector<std::string> waits;
    std::vector<std::string> stages;
    std::vector<std::string> buffers;
    std::vector<std::string> signals;
    // Waits are handled before signals, as in a real submission, so a semaphore that is waited on
    // is free again by the time the signals are checked.
    for (uint32_t i = 0; i < submit.waitSemaphoreCount; ++i) {
      waits.push_back(label(submit.pWaitSemaphores[i]));
      stages.push_back(Hex(submit.pWaitDstStageMask[i]));
      Object* wait = find(submit.pWaitSemaphores[i], Kind::Semaphore, "vkQueueSubmit");
      if (!wait || r != VK_SUCCESS) continue;
      if (wait->semaphore != SemaphoreState::Signalled) {
        complain("vkQueueSubmit: nothing signalled " + label(submit.pWaitSemaphores[i]));
      }
      // Waiting uses the signal up. After an acquisition has signalled the semaphore, one
      // submission may wait on it; a second one without a new acquisition finds it unsignalled and
      // is reported.
      wait->semaphore = SemaphoreState::Unsignalled;
    }
    for (uint32_t i = 0; i < submit.commandBufferCount; ++i) {
      buffers.push_back(label(submit.pCommandBuffers[i]));
      Object* buffer = commandBuffer(submit.pCommandBuffers[i], "vkQueueSubmit");
      if (!buffer || r != VK_SUCCESS) continue;
      // Since the flag is cleared right after, submitting the same buffer twice without recording
      // it again brings this complaint the second time.
      if (!buffer->executable) complain("vkQueueSubmit: the command buffer was not ended");
      buffer->executable = false;  // recorded for one submission
    }
    for (uint32_t i = 0; i < submit.signalSemaphoreCount; ++i) {
      signals.push_back(label(submit.pSignalSemaphores[i]));
      Object* signal = find(submit.pSignalSemaphores[i], Kind::Semaphore, "vkQueueSubmit");
      if (!signal || r != VK_SUCCESS) continue;
      // A semaphore to be signalled must be unsignalled and free of any presentation. The first
      // case typically arises when semaphores are kept per frame and not per swapchain image: the
      // frame's fence is signalled, yet the presentation may still need the semaphore.
      if (signal->semaphore == SemaphoreState::Presenting) {
        complain("vkQueueSubmit: a presentation still waits on " +
                 label(submit.pSignalSemaphores[i]));
      } else if (signal->semaphore == SemaphoreState::Signalled) {
        complain("vkQueueSubmit: " + label(submit.pSignalSemaphores[i]) + " is signalled");
      }
      signal->semaphore = SemaphoreState::Signalled;
    }
    // Several submissions are written one after another on the same line, each with its own wait,
    // stage, buffer and signal parts.
    line += " wait=" + join(waits) + " stage=" + join(stages) + " " + join(buffers) +
            " signal=" + join(signals);
  }
  line += " fence=" + label(fence);
  // The fence is optional. In a normal frame it is waited on, reset and passed here, which signals
  // it for the next wait; leaving out the reset makes it arrive still signalled and brings the
  // complaint.
  if (fence) {
    Object* object = find(fence, Kind::Fence, "vkQueueSubmit");
    if (object && r == VK_SUCCESS) {
      if (object->signalled) complain("vkQueueSubmit: " + label(fence) + " is still signalled");
      object->signalled = true;  // the work is done at once
    }
  }
  logCall(line, r);
  return r;
}

}  // namespace vulkan_double
