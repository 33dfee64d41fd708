// A self-answering stand-in for the Vulkan loader: it exports
// vkGetInstanceProcAddr only, as the player expects, and answers every command
// the player (and the SDL double's surface creation) looks up with a function
// of its own. No driver is behind it: objects are bookkeeping entries with
// distinct handle values, a submission completes at once.
//
// The log has one line per call that matters to the player's order of work:
//   create KIND#N HANDLE     an object was made (N counts that kind from 1)
//   destroy KIND#N HANDLE    it was destroyed ("destroy KIND null" for a null one)
//   vkCommand ARGS [-> RESULT]   the call and any result but VK_SUCCESS
//   error: TEXT              a use that Vulkan forbids (a stale handle, a
//                            semaphore or fence in the wrong state, a leak,
//                            a semaphore destroyed while a presentation may
//                            still wait on it)
// The objects' states are tracked so that the log names misuse the way a
// validation layer would, with one frame's worth of the presentation engine:
// a presentation holds its wait semaphore until its image is acquired again.
//
// Scenario keys (see script.h; lists are comma separated):
//   apiVersion=1.0             no vkEnumerateInstanceVersion (a Vulkan 1.0 loader)
//   instanceExtensions=LIST    offered; others fail instance creation
//   gpus=NAME:TYPE,...         TYPE one of other, integrated, discrete, virtual, cpu;
//                              a NAME of 256 bytes fills deviceName with no zero byte
//   families=FLAGS,...         queue flags of each family of every GPU
//   presentFamilies=LIST       the families that can present (default: all)
//   memoryTypes=FLAGS,...      property flags of each memory type
//   memoryTypeBits=BITS        the types an image may use (default: all)
//   formats=FORMAT:SPACE,...   the surface formats; empty for none
//   presentModes=LIST          the present modes
//   caps.minImageCount, caps.maxImageCount, caps.currentExtent, caps.minExtent,
//   caps.maxExtent, caps.transform   the surface capabilities
//   limits=WxH                 the largest framebuffer each GPU reports
//                              (default 16384x16384)
//   limits.image2D=N           its largest 2D image side (default: the greater
//                              side of limits)
//   images=N                   images of a swapchain (per call: "3,5@2");
//                              default: the requested minimum
//   acquireIndex=I@N           the image index acquisition N hands out
//   result.vkCommand=RESULT@N  call N of the command returns RESULT (a name
//                              or a number); without @N every call does
//   count.vkCommand=N          the count a two-call query reports
//   written.vkCommand=N        the count its list call writes back; it fills
//                              in no more entries than that
//
// The double is three files: the object tracking and the log
// (vulkan_objects.cpp), the commands (vulkan_commands.cpp) and the lookup
// table (vulkan_lookup.cpp); this header is what they share.
#pragma once

#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "script.h"

namespace vulkan_double {

using varn_double::ForCall;
using varn_double::Get;
using varn_double::Hex;
using varn_double::Number;
using varn_double::Split;

// ---------------------------------------------------------------------------
// Results.

std::string resultName(VkResult r);
VkResult parseResult(const std::string& text);
// What call number n of command returns: the scenario's result, else normal.
VkResult scripted(const char* command, VkResult normal);

// ---------------------------------------------------------------------------
// The log. Complaints about a call are written right after the call's line.

extern std::vector<std::string> complaints;
void complain(std::string text);
void emit(const std::string& line);
void logCall(std::string line, VkResult r);

// The parts with a comma between each.
std::string join(const std::vector<std::string>& parts);
std::string names(uint32_t count, const char* const* list);
std::string size(VkExtent2D extent);
std::string timeout(uint64_t value);

// ---------------------------------------------------------------------------
// Objects.

enum class Kind {
  // Handed out but never created or destroyed by the player: not logged.
  PhysicalDevice,
  Queue,
  SwapchainImage,
  CommandBuffer,
  // Created and destroyed by the player.
  Instance,
  Surface,
  Device,
  RenderPass,
  CommandPool,
  Swapchain,
  Image,
  Memory,
  ImageView,
  Framebuffer,
  Semaphore,
  Fence,
  Count,
};
constexpr const char* kindNames[] = {
    "physicalDevice", "queue",       "swapchainImage", "commandBuffer", "instance", "surface",
    "device",         "renderPass",  "commandPool",    "swapchain",     "image",    "memory",
    "imageView",      "framebuffer", "semaphore",      "fence",
};
static_assert(std::size(kindNames) == size_t(Kind::Count));

inline bool logged(Kind kind) { return kind >= Kind::Instance; }

enum class SemaphoreState { Unsignalled, Signalled, Presenting };

struct Object {
  Kind kind = Kind::Count;
  int ordinal = 0;
  bool alive = true;
  // The instance of a surface, device or GPU; the device of a device's
  // object; the pool of a command buffer; the swapchain of its images.
  uint64_t parent = 0;
  // GPUs.
  std::string name;
  VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
  // Queues.
  uint32_t family = 0;
  // Semaphores: a presentation's wait lasts until its image comes back.
  SemaphoreState semaphore = SemaphoreState::Unsignalled;
  uint64_t presentedOn = 0;
  uint32_t presentedImage = 0;
  // Fences.
  bool signalled = false;
  // Images, swapchain images, framebuffers.
  VkExtent2D extent{};
  uint32_t index = 0;
  // Image views.
  uint64_t image = 0;
  // Framebuffers.
  std::vector<uint64_t> attachments;
  // Swapchains.
  uint64_t surface = 0;
  std::vector<uint64_t> images;
  std::vector<bool> acquired;
  uint32_t next = 0;
  uint32_t current = UINT32_MAX;
  // Command buffers.
  bool recording = false;
  bool executable = false;
};

extern std::map<uint64_t, Object> objects;

// Dispatchable handles are pointers, the others 64-bit values.
template <class H>
uint64_t value(H handle) {
  if constexpr (std::is_pointer_v<H>) {
    return reinterpret_cast<uintptr_t>(handle);
  } else {
    return handle;
  }
}

// The object of a handle whatever its state, or null for a handle never made.
Object* peek(uint64_t handle);

std::string labelOf(uint64_t handle);
template <class H>
std::string label(H h) {
  return labelOf(value(h));
}

uint64_t make(Kind kind, uint64_t parent);

// The live object of that kind, else a complaint about use and null.
Object* findObject(uint64_t handle, Kind kind, const std::string& use);
template <class H>
Object* find(H h, Kind kind, const std::string& use) {
  return findObject(value(h), kind, use);
}

void checkNoAllocator(const VkAllocationCallbacks* allocator, const char* command);

// Everything that belongs to owner must be gone before it; what goes with it
// (command buffers, swapchain images) dies here.
void release(uint64_t owner);

void destroyObject(Kind kind, uint64_t handle, const VkAllocationCallbacks* allocator);
template <class H>
void destroy(Kind kind, H h, const VkAllocationCallbacks* allocator) {
  destroyObject(kind, value(h), allocator);
}

// The presentations waiting on a semaphore end when their image comes back or
// their swapchain goes.
void endPresentations(uint64_t swapchain, uint32_t image, bool wholeSwapchain);

// ---------------------------------------------------------------------------
// Two-call list queries.

template <class T>
VkResult answerList(const char* command, const std::string& args, const std::vector<T>& items,
                    uint32_t* count, T* out) {
  VkResult r = scripted(command, VK_SUCCESS);
  const std::string line = std::string(command) + (args.empty() ? "" : " " + args);
  if (r < 0) {
    logCall(line + (out ? " list" : " count"), r);
    return r;
  }
  if (!out) {
    *count = uint32_t(Number(Get(std::string("count.") + command, ""), int64_t(items.size())));
    logCall(line + " count=" + std::to_string(*count), r);
    return r;
  }
  const uint32_t n = std::min<uint32_t>(*count, uint32_t(items.size()));
  // A driver that writes back another count than it filled in: never more
  // entries than it has or was given room for.
  const uint32_t written = uint32_t(Number(Get(std::string("written.") + command, ""), int64_t(n)));
  std::copy_n(items.begin(), std::min(n, written), out);
  *count = written;
  if (r == VK_SUCCESS && n < items.size()) r = VK_INCOMPLETE;
  logCall(line + " list=" + std::to_string(written), r);
  return r;
}

// ---------------------------------------------------------------------------
// What the scenario says about the machine.

VkPhysicalDeviceType deviceType(const std::string& name);
std::vector<uint32_t> numbers(const std::string& key, const char* fallback);
VkExtent2D extent(const std::string& key, const char* fallback);
bool offered(const std::string& key, const char* fallback, const char* name);

extern std::vector<uint64_t> gpus;

// ---------------------------------------------------------------------------
// The commands, each under its Vulkan name without "vk" and of the type
// Vulkan gives it, so a parameter list that differs does not build.

#define VARN_DOUBLE_COMMAND(name) std::remove_pointer_t<PFN_vk##name> name;
#define VARN_GLOBAL VARN_DOUBLE_COMMAND
#define VARN_INSTANCE VARN_DOUBLE_COMMAND
#define VARN_DEVICE VARN_DOUBLE_COMMAND
#include "vulkan_double.def"
#undef VARN_DOUBLE_COMMAND

}  // namespace vulkan_double
