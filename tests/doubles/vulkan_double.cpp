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
//                            semaphore or fence in the wrong state, a leak)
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

#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "script.h"

namespace {

using varn_double::ForCall;
using varn_double::Get;
using varn_double::Hex;
using varn_double::Number;
using varn_double::Split;

// ---------------------------------------------------------------------------
// Results.

#define VARN_RESULT(name) \
  { name, #name }
// Read in both directions: resultName turns a value into its name for the log, parseResult turns a
// scenario's name into its value. A result added here is therefore known to both at once, and one
// left out can still be scripted and logged by number.
const struct {
  VkResult value;
  const char* name;
} resultNames[] = {
    VARN_RESULT(VK_SUCCESS),
    VARN_RESULT(VK_NOT_READY),
    VARN_RESULT(VK_TIMEOUT),
    VARN_RESULT(VK_EVENT_SET),
    VARN_RESULT(VK_EVENT_RESET),
    VARN_RESULT(VK_INCOMPLETE),
    VARN_RESULT(VK_ERROR_OUT_OF_HOST_MEMORY),
    VARN_RESULT(VK_ERROR_OUT_OF_DEVICE_MEMORY),
    VARN_RESULT(VK_ERROR_INITIALIZATION_FAILED),
    VARN_RESULT(VK_ERROR_DEVICE_LOST),
    VARN_RESULT(VK_ERROR_MEMORY_MAP_FAILED),
    VARN_RESULT(VK_ERROR_LAYER_NOT_PRESENT),
    VARN_RESULT(VK_ERROR_EXTENSION_NOT_PRESENT),
    VARN_RESULT(VK_ERROR_FEATURE_NOT_PRESENT),
    VARN_RESULT(VK_ERROR_INCOMPATIBLE_DRIVER),
    VARN_RESULT(VK_ERROR_TOO_MANY_OBJECTS),
    VARN_RESULT(VK_ERROR_SURFACE_LOST_KHR),
    VARN_RESULT(VK_SUBOPTIMAL_KHR),
    VARN_RESULT(VK_ERROR_OUT_OF_DATE_KHR),
};
#undef VARN_RESULT

// A code outside the table is printed as its decimal value, so VK_ERROR_UNKNOWN shows up in the
// log as -13.
std::string resultName(VkResult r) {
  for (const auto& named : resultNames) {
    if (named.value == r) return named.name;
  }
  return std::to_string(int(r));
}

// Names are matched exactly and first; other text goes to Number, with VK_ERROR_UNKNOWN handed
// along as its second argument, so that "-4" and VK_ERROR_DEVICE_LOST script the same result.
VkResult parseResult(const std::string& text) {
  for (const auto& named : resultNames) {
    if (text == named.name) return named.value;
  }
  return VkResult(Number(text, VK_ERROR_UNKNOWN));
}

// What call number n of command returns: the scenario's result, else normal.
VkResult scripted(const char* command, VkResult normal) {
  // The call is counted here, under the command's own name, so a command must come through
  // scripted once per call; a second pass would shift the @N of its result key. Commands that need
  // another per-call key keep a separate counter under another name.
  const int n = varn_double::Count(command);
  const auto value = ForCall(std::string("result.") + command, n);
  return value ? parseResult(*value) : normal;
}

// ---------------------------------------------------------------------------
// The log. Complaints about a call are written right after the call's line.

std::vector<std::string> complaints;

// Only queues the text. It reaches the log with the next emit, so a complaint has to be raised
// before the line of the call it belongs to is written.
void complain(std::string text) { complaints.push_back("error: " + std::move(text)); }

// Writes the line, then whatever complaints have gathered since the last emit, and empties the
// queue. A command that normally logs nothing must still call this when it has complained, or its
// complaints would land under the next command's line.
void emit(const std::string& line) {
  varn_double::Log(line);
  for (const std::string& text : complaints) varn_double::Log(text);
  complaints.clear();
}

// The suffix is added for positive codes too: a suboptimal presentation ends in " ->
// VK_SUBOPTIMAL_KHR", while a plain success leaves the line bare.
void logCall(std::string line, VkResult r) {
  if (r != VK_SUCCESS) line += " -> " + resultName(r);
  emit(line);
}

// Gives "a,b" for two parts and an empty text for none, which is why an empty list reads as
// "layers=" with nothing behind it.
std::string join(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ",") + part;
  return text;
}

// The list is not touched when count is 0, so it may be null then. A null entry is written as
// "(null)", because a std::string must not be built from a null pointer.
std::string names(uint32_t count, const char* const* list) {
  std::vector<std::string> parts;
  for (uint32_t i = 0; i < count; ++i) parts.push_back(list[i] ? list[i] : "(null)");
  return join(parts);
}

// The same WIDTHxHEIGHT form that the scenario uses for sizes, such as 1280x720.
std::string size(VkExtent2D extent) {
  return std::to_string(extent.width) + "x" + std::to_string(extent.height);
}

// UINT64_MAX is Vulkan's way to wait without limit; as "max" it stands out from a finite number of
// nanoseconds.
std::string timeout(uint64_t value) { return value == UINT64_MAX ? "max" : std::to_string(value); }

// ---------------------------------------------------------------------------
// Objects.

enum class Kind {
  // Handed out but never created or destroyed by the player: not logged.
  PhysicalDevice,
  // Made by createDevice, one for a device created with a single queue info, and found again by
  // getDeviceQueue.
  Queue,
  // Made along with its swapchain and owned by it; a kind apart from Image, so that passing one to
  // vkDestroyImage is complained about.
  SwapchainImage,
  // Belongs to its command pool, not directly to the device, and dies when that pool is destroyed.
  CommandBuffer,
  // Created and destroyed by the player.
  Instance,
  // From this block on the order decides what is logged and what counts as a leak, see logged; a
  // new kind must go on the right side of Instance and into kindNames at the same position.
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
  // Not a kind of object: it sizes the ordinal counters, checks the length of kindNames and marks
  // an Object whose kind is not set yet.
  Count,
};
// Indexed by the numeric value of Kind, so the names have to stay in the enumerators' order.
constexpr const char* kindNames[] = {
    "physicalDevice", "queue",       "swapchainImage", "commandBuffer", "instance", "surface",
    "device",         "renderPass",  "commandPool",    "swapchain",     "image",    "memory",
    "imageView",      "framebuffer", "semaphore",      "fence",
};
// Catches a kind added without a name, or the reverse; two names swapped would pass unnoticed,
// since only the length is compared.
static_assert(std::size(kindNames) == size_t(Kind::Count));

// Relies on the enumerators' order: everything before Instance is handed out silently. The answer
// also steers release, where a logged child that is still alive is a leak and an unlogged one
// simply dies with its owner.
bool logged(Kind kind) { return kind >= Kind::Instance; }

// Acquiring an image or a submission's signal leads to Signalled. From there a submission's wait
// goes back to Unsignalled, while a presentation's wait goes to Presenting, which endPresentations
// turns into Unsignalled.
enum class SemaphoreState { Unsignalled, Signalled, Presenting };

// One record serves all kinds; fields that do not concern an object's kind keep their defaults.
// Records are not erased on destruction, so a stale handle can still be recognised and named in
// the log.
struct Object {
  Kind kind = Kind::Count;
  // Counts from 1 within the kind; together with the kind's name it forms labels such as image#2.
  int ordinal = 0;
  // Cleared on destruction, by destroy for the object itself and by release for unlogged children.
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
  // The swapchain's handle and, below, the image index that the semaphore's presentation was for.
  // They have a meaning only while the state is Presenting; endPresentations compares both.
  uint64_t presentedOn = 0;
  uint32_t presentedImage = 0;
  // Fences.
  bool signalled = false;
  // Images, swapchain images, framebuffers.
  VkExtent2D extent{};
  // The position in the swapchain's images, compared with the swapchain's current image when a
  // render pass begins.
  uint32_t index = 0;
  // Image views.
  uint64_t image = 0;
  // Framebuffers.
  std::vector<uint64_t> attachments;
  // Swapchains.
  uint64_t surface = 0;
  // Handles in index order: entry 2 is the image that acquisition calls 2, and getSwapchainImages
  // returns the list as it stands.
  std::vector<uint64_t> images;
  // Runs parallel to images. An entry is true from the acquisition of the image until its
  // presentation.
  std::vector<bool> acquired;
  // Where the next acquisition starts to look. It may equal the number of images, as it is reduced
  // by modulo when used.
  uint32_t next = 0;
  // The index acquired last, UINT32_MAX before the first acquisition. Presenting leaves it alone,
  // so a reader has to look at acquired as well.
  uint32_t current = UINT32_MAX;
  // Command buffers.
  bool recording = false;
  // True from a successful end until the buffer is submitted, reset or begun again.
  bool executable = false;
};

// A std::map on purpose of use: inserting does not move its elements, so an Object pointer from
// peek or find stays valid while make adds others. Iteration follows the handle values, which grow
// with each object, so complaints from a scan come in order of creation.
std::map<uint64_t, Object> objects;

// Dispatchable handles are pointers, the others 64-bit values.
template <class H>
uint64_t value(H handle) {
  // The functions below store make's result straight into handles such as VkImage, and copy a
  // vector of 64-bit values into a vector of VkImage. That compiles only where vulkan.h defines
  // the non-dispatchable handles as uint64_t rather than as pointers.
  if constexpr (std::is_pointer_v<H>) {
    return reinterpret_cast<uintptr_t>(handle);
  } else {
    return handle;
  }
}

// The object of a handle whatever its state, or null for a handle never made.
Object* peek(uint64_t handle) {
  // Looked up with find, not operator[], which would add an empty object for a handle that was
  // never made.
  auto it = objects.find(handle);
  return it == objects.end() ? nullptr : &it->second;
}

// Works in any state of the object: a destroyed one still gives its name, such as fence#1, a null
// handle gives "null", and a value that make did not hand out gives "unknown:" and its hex form.
// It complains about nothing, so it can be used freely to build log lines.
template <class H>
std::string label(H h) {
  const uint64_t handle = value(h);
  if (!handle) return "null";
  const Object* object = peek(handle);
  if (!object) return "unknown:" + Hex(handle);
  return std::string(kindNames[int(object->kind)]) + "#" + std::to_string(object->ordinal);
}

// Registers a new object and returns its handle. For a logged kind it also emits the create line,
// which would flush pending complaints; the commands therefore log their own line first, so that
// the complaints follow the call and the create line comes after them.
uint64_t make(Kind kind, uint64_t parent) {
  // Shared by all kinds and never wound back, so a handle is not reused and a stale one cannot be
  // mistaken for a newer object. The first is 0x10000, the second 0x10010, whatever their kinds;
  // unlogged objects use up values too, which leaves gaps in the logged ones.
  static uint64_t next = 0x10000;
  static int ordinals[int(Kind::Count)] = {};
  const uint64_t handle = next;
  next += 0x10;
  Object& object = objects[handle];
  object.kind = kind;
  object.parent = parent;
  object.ordinal = ++ordinals[int(kind)];
  // Comes last because label reads the kind and the ordinal set above.
  if (logged(kind)) emit("create " + label(handle) + " " + Hex(handle));
  return handle;
}

// The live object of that kind, else a complaint about use and null.
template <class H>
Object* find(H h, Kind kind, const std::string& use) {
  // Callers that only want the check ignore the returned pointer; those that go on to read or
  // change the object must test it for null.
  const uint64_t handle = value(h);
  Object* object = peek(handle);
  // Covers three cases with one text: a null handle, an unknown one and one of another kind, for
  // example "vkQueueSubmit: null is not a semaphore". Callers for which null is allowed have to
  // test for it before the call.
  if (!object || object->kind != kind) {
    complain(use + ": " + label(handle) + " is not a " + kindNames[int(kind)]);
    return nullptr;
  }
  // Reached only when the kind fits, so this text means a use after destruction.
  if (!object->alive) {
    complain(use + ": " + label(handle) + " was destroyed before");
    return nullptr;
  }
  return object;
}

// The callbacks are not called; a non-null pointer merely becomes a complaint and the command
// carries on.
void checkNoAllocator(const VkAllocationCallbacks* allocator, const char* command) {
  if (allocator) complain(std::string(command) + " was passed allocation callbacks");
}

// Everything that belongs to owner must be gone before it; what goes with it
// (command buffers, swapchain images) dies here.
void release(uint64_t owner) {
  // Looks at direct children only. A logged child that still lives is reported but stays alive, so
  // that its own destruction later is no double one; destroy then reports that it outlived its
  // owner.
  for (auto& [handle, object] : objects) {
    // Children that were destroyed in time still have their records here and must be passed over.
    if (!object.alive || object.parent != owner) continue;
    if (logged(object.kind)) {
      complain(label(owner) + " destroyed while " + label(handle) + " lives");
    } else {
      object.alive = false;
    }
  }
}

// Common end of the destroy commands. The object is marked dead, its children are dealt with, and
// the line is written last so that the complaints from all these steps stand right under it.
template <class H>
void destroy(Kind kind, H h, const VkAllocationCallbacks* allocator) {
  const uint64_t handle = value(h);
  // Vulkan allows destroying a null handle as a call without effect. It gets a line of its own,
  // since there is no object to label, and leaves before the checks that would complain about
  // null.
  if (!handle) {
    emit(std::string("destroy ") + kindNames[int(kind)] + " null");
    return;
  }
  checkNoAllocator(allocator, "destroy");
  Object* object = find(h, kind, "destroy");
  // An instance has parent 0 and is skipped. For the others this is the counterpart of release's
  // complaint: release speaks when the owner goes first, this when the leftover child is finally
  // destroyed.
  if (object && object->parent && !peek(object->parent)->alive) {
    complain("destroy: " + label(handle) + " outlived " + label(object->parent));
  }
  if (object) {
    // The record stays in the map, so the line below and later complaints can still name the
    // object.
    object->alive = false;
    release(handle);
  }
  // Written even when the handle was stale or of the wrong kind, so the log shows the call along
  // with the complaint about it.
  emit("destroy " + label(handle) + " " + Hex(handle));
}

// The presentations waiting on a semaphore end when their image comes back or
// their swapchain goes.
void endPresentations(uint64_t swapchain, uint32_t image, bool wholeSwapchain) {
  // A semaphore presented with image 2 of a swapchain is freed by the return of image 2 of that
  // same swapchain, not by image 1 and not by another swapchain. With wholeSwapchain set the image
  // argument is ignored.
  for (auto& [handle, object] : objects) {
    if (object.kind == Kind::Semaphore && object.semaphore == SemaphoreState::Presenting &&
        object.presentedOn == swapchain && (wholeSwapchain || object.presentedImage == image)) {
      object.semaphore = SemaphoreState::Unsignalled;
    }
  }
}

// ---------------------------------------------------------------------------
// Two-call list queries.

template <class T>
VkResult answerList(const char* command, const std::string& args, const std::vector<T>& items,
                    uint32_t* count, T* out) {
  // The count call and the list call both pass here and are counted alike: for a player that
  // queries once, result.vkCommand=...@1 hits the count call and @2 the list call.
  VkResult r = scripted(command, VK_SUCCESS);
  const std::string line = std::string(command) + (args.empty() ? "" : " " + args);
  // Vulkan's error codes are negative. On an error neither the count nor the list is written; a
  // positive code such as VK_INCOMPLETE goes on and is answered in full.
  if (r < 0) {
    logCall(line + (out ? " list" : " count"), r);
    return r;
  }
  // A null list pointer marks the first of the two calls.
  if (!out) {
    *count = uint32_t(Number(Get(std::string("count.") + command, ""), int64_t(items.size())));
    // The number logged is the one reported, which count.vkCommand can make larger or smaller than
    // the list really is.
    logCall(line + " count=" + std::to_string(*count), r);
    return r;
  }
  // On the list call the count comes in as the room the caller has. With 4 items and room for 2, n
  // is 2 and the call ends in VK_INCOMPLETE.
  const uint32_t n = std::min<uint32_t>(*count, uint32_t(items.size()));
  // A driver that writes back another count than it filled in: never more
  // entries than it has or was given room for.
  const uint32_t written = uint32_t(Number(Get(std::string("written.") + command, ""), int64_t(n)));
  // The smaller of the two numbers keeps the copy inside both the items and the caller's array:
  // with n 2 and written.vkCommand=7, two entries are filled in although 7 is written back; with
  // 1, only one is.
  std::copy_n(items.begin(), std::min(n, written), out);
  *count = written;
  // Judged by n, the room given, and not by the scripted written count. A result that the scenario
  // set to something other than VK_SUCCESS is kept.
  if (r == VK_SUCCESS && n < items.size()) r = VK_INCOMPLETE;
  logCall(line + " list=" + std::to_string(written), r);
  return r;
}

// ---------------------------------------------------------------------------
// What the scenario says about the machine.

VkPhysicalDeviceType deviceType(const std::string& name) {
  // Names are matched exactly; "other", an empty text and any unknown word fall through to
  // VK_PHYSICAL_DEVICE_TYPE_OTHER.
  if (name == "integrated") return VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
  if (name == "discrete") return VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  if (name == "virtual") return VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU;
  if (name == "cpu") return VK_PHYSICAL_DEVICE_TYPE_CPU;
  return VK_PHYSICAL_DEVICE_TYPE_OTHER;
}

// The fallback is written in the scenario's own syntax and goes through the same parsing, so a
// default such as "0x1,0x6" behaves just as if the scenario had given it.
std::vector<uint32_t> numbers(const std::string& key, const char* fallback) {
  std::vector<uint32_t> list;
  for (const std::string& part : Split(Get(key, fallback), ',')) {
    list.push_back(uint32_t(Number(part)));
  }
  return list;
}

// ParseSize works with 64-bit numbers and returns them through its last two arguments; they are
// cut to the 32 bits that Vulkan's extents have.
VkExtent2D extent(const std::string& key, const char* fallback) {
  int64_t w = 0;
  int64_t h = 0;
  varn_double::ParseSize(Get(key, fallback), w, h);
  return {uint32_t(w), uint32_t(h)};
}

// Compares whole names, so a part of an extension's name does not count as offered. The name must
// not be null, as it is compared as a string.
bool offered(const std::string& key, const char* fallback, const char* name) {
  const std::vector<std::string> list = Split(Get(key, fallback), ',');
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Handles in the order of the scenario's list, filled by createInstance. enumeratePhysicalDevices
// reports them in this order, so the order of the gpus key is the order the player sees.
std::vector<uint64_t> gpus;

// ---------------------------------------------------------------------------
// Global commands.

VKAPI_ATTR VkResult VKAPI_CALL createInstance(const VkInstanceCreateInfo* info,
                                              const VkAllocationCallbacks* allocator,
                                              VkInstance* instance) {
  // Queued before the line is built, and written under it by logCall. The other commands follow
  // the same pattern: check, ask for the result, log, and then make the object.
  checkNoAllocator(allocator, "vkCreateInstance");
  const VkApplicationInfo* app = info->pApplicationInfo;
  std::string line = "vkCreateInstance";
  // Vulkan lets the application info be null; the line then has no app, engine and api parts.
  if (app) {
    line += std::string(" app=") + (app->pApplicationName ? app->pApplicationName : "(null)") +
            " engine=" + (app->pEngineName ? app->pEngineName : "(null)") +
            " api=" + std::to_string(VK_API_VERSION_MAJOR(app->apiVersion)) + "." +
            std::to_string(VK_API_VERSION_MINOR(app->apiVersion)) + "." +
            std::to_string(VK_API_VERSION_PATCH(app->apiVersion));
  }
  line += " layers=" + names(info->enabledLayerCount, info->ppEnabledLayerNames) +
          " extensions=" + names(info->enabledExtensionCount, info->ppEnabledExtensionNames);
  // Only a complaint: it does not change the result of the call.
  if (info->pNext || info->flags) complain("vkCreateInstance with pNext or flags");
  // No layer is offered, as enumerateInstanceLayerProperties answers with an empty list, so naming
  // even one fails as it would with a loader.
  VkResult normal = info->enabledLayerCount ? VK_ERROR_LAYER_NOT_PRESENT : VK_SUCCESS;
  for (uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
    const char* name = info->ppEnabledExtensionNames[i];
    // The null test comes first because offered cannot take a null name. A missing extension
    // overwrites a layer error from above, so with both faults the extension's error is returned.
    if (!name || !offered("instanceExtensions",
                          "VK_KHR_surface,VK_KHR_xlib_surface,VK_EXT_debug_utils", name)) {
      normal = VK_ERROR_EXTENSION_NOT_PRESENT;
    }
  }
  // A scripted result wins over the one worked out above in either direction; it can also let a
  // call with an unknown extension succeed.
  const VkResult r = scripted("vkCreateInstance", normal);
  logCall(line, r);
  // With any other result nothing is made and the caller's handle is not written.
  if (r != VK_SUCCESS) return r;
  // Parent 0 means that nothing owns the instance; destroy skips its parent check for it.
  const uint64_t made = make(Kind::Instance, 0);
  *instance = reinterpret_cast<VkInstance>(made);
  // The GPUs are made with the instance as their parent and are of an unlogged kind, so release
  // ends them quietly when the instance goes.
  for (const std::string& gpu : Split(Get("gpus", "double-gpu:cpu"), ',')) {
    // "fast:discrete" gives the name fast and the type discrete. Without a colon, find returns
    // npos, the whole text is the name and the type becomes other.
    const size_t colon = gpu.find(':');
    const uint64_t handle = make(Kind::PhysicalDevice, made);
    objects[handle].name = gpu.substr(0, colon);
    objects[handle].type = deviceType(colon == std::string::npos ? "" : gpu.substr(colon + 1));
    gpus.push_back(handle);
  }
  return VK_SUCCESS;
}

// Writes to the log directly and does not go through scripted, so a result key for this command
// has no effect. For apiVersion=1.0 lookup hides the function altogether.
VKAPI_ATTR VkResult VKAPI_CALL enumerateInstanceVersion(uint32_t* version) {
  varn_double::Log("vkEnumerateInstanceVersion");
  *version = VK_API_VERSION_1_3;
  return VK_SUCCESS;
}

// The layer name is ignored. The key and its default are the ones createInstance checks against,
// and the two defaults must stay equal, or an extension listed here could be refused there.
VKAPI_ATTR VkResult VKAPI_CALL enumerateInstanceExtensionProperties(const char*, uint32_t* count,
                                                                    VkExtensionProperties* out) {
  std::vector<VkExtensionProperties> list;
  for (const std::string& name :
       Split(Get("instanceExtensions", "VK_KHR_surface,VK_KHR_xlib_surface,VK_EXT_debug_utils"),
             ',')) {
    VkExtensionProperties properties = {};
    // Cuts a name that is too long and ends it with a zero byte, as Vulkan requires of this array.
    std::snprintf(properties.extensionName, sizeof properties.extensionName, "%s", name.c_str());
    list.push_back(properties);
  }
  return answerList("vkEnumerateInstanceExtensionProperties", "", list, count, out);
}

// The element type has to be spelled out, because an empty braced list alone would not tell
// answerList what T is.
VKAPI_ATTR VkResult VKAPI_CALL enumerateInstanceLayerProperties(uint32_t* count,
                                                                VkLayerProperties* out) {
  return answerList("vkEnumerateInstanceLayerProperties", "", std::vector<VkLayerProperties>{},
                    count, out);
}

// ---------------------------------------------------------------------------
// Instance commands.

VKAPI_ATTR void VKAPI_CALL destroyInstance(VkInstance instance,
                                           const VkAllocationCallbacks* allocator) {
  // The GPUs go with the instance.
  destroy(Kind::Instance, instance, allocator);
}

// A wrong instance is complained about but still gets the list, so one misuse does not hide what
// the player does next.
VKAPI_ATTR VkResult VKAPI_CALL enumeratePhysicalDevices(VkInstance instance, uint32_t* count,
                                                        VkPhysicalDevice* out) {
  find(instance, Kind::Instance, "vkEnumeratePhysicalDevices");
  std::vector<VkPhysicalDevice> list;
  for (uint64_t gpu : gpus) list.push_back(reinterpret_cast<VkPhysicalDevice>(gpu));
  return answerList("vkEnumeratePhysicalDevices", "", list, count, out);
}

// A query that normally leaves no trace in the log; a line appears only when the handle was wrong.
VKAPI_ATTR void VKAPI_CALL getPhysicalDeviceProperties(VkPhysicalDevice gpu,
                                                       VkPhysicalDeviceProperties* properties) {
  *properties = {};
  // For a wrong handle the structure stays zeroed, apart from the filler bytes written after this
  // block.
  if (Object* object = find(gpu, Kind::PhysicalDevice, "vkGetPhysicalDeviceProperties")) {
    properties->apiVersion = VK_API_VERSION_1_3;
    properties->deviceType = object->type;
    int64_t width = 16384;
    int64_t height = 16384;
    varn_double::ParseSize(Get("limits", "16384x16384"), width, height);
    // With limits=4096x8192 and no limits.image2D the image side is 8192, while the framebuffer
    // limits keep 4096 and 8192 apart.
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
  // Without this emit the complaint would stay queued and be written under the next command's
  // line.
  if (!complaints.empty()) emit("vkGetPhysicalDeviceProperties " + label(gpu));
}

// Vulkan gives this query no result, so the one from answerList is dropped. A scripted error still
// shows in the log, and the player can notice it only by the count and list being left unwritten.
VKAPI_ATTR void VKAPI_CALL getQueueFamilyProperties(VkPhysicalDevice gpu, uint32_t* count,
                                                    VkQueueFamilyProperties* out) {
  find(gpu, Kind::PhysicalDevice, "vkGetPhysicalDeviceQueueFamilyProperties");
  std::vector<VkQueueFamilyProperties> list;
  // The default 0x7 is a single family with the graphics, compute and transfer bits. The list does
  // not depend on the GPU asked.
  for (uint32_t flags : numbers("families", "0x7")) {
    // One queue in each family fits getDeviceQueue, which finds nothing for an index other than 0.
    list.push_back({.queueFlags = flags,
                    .queueCount = 1,
                    .timestampValidBits = 64,
                    .minImageTransferGranularity = {1, 1, 1}});
  }
  answerList("vkGetPhysicalDeviceQueueFamilyProperties", "", list, count, out);
}

VKAPI_ATTR void VKAPI_CALL getMemoryProperties(VkPhysicalDevice gpu,
                                               VkPhysicalDeviceMemoryProperties* out) {
  find(gpu, Kind::PhysicalDevice, "vkGetPhysicalDeviceMemoryProperties");
  *out = {};
  // By default type 0 is device local (0x1) and type 1 is host visible and coherent (0x6). The
  // position in the list is the type index that the player must pass to vkAllocateMemory.
  for (uint32_t flags : numbers("memoryTypes", "0x1,0x6")) {
    // The array in Vulkan's structure has a fixed size; further entries of the scenario are
    // dropped instead of written past its end.
    if (out->memoryTypeCount == VK_MAX_MEMORY_TYPES) break;
    out->memoryTypes[out->memoryTypeCount++] = {.propertyFlags = flags, .heapIndex = 0};
  }
  out->memoryHeapCount = 1;
  // All types point at this one heap of 4 GiB. The shift needs the 64-bit constant, since 32
  // places are too many for an int.
  out->memoryHeaps[0] = {.size = 1ull << 32, .flags = VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
  // Like the properties query, this one is silent unless there is something to complain about.
  if (!complaints.empty()) emit("vkGetPhysicalDeviceMemoryProperties " + label(gpu));
}

VKAPI_ATTR VkResult VKAPI_CALL createDevice(VkPhysicalDevice gpu, const VkDeviceCreateInfo* info,
                                            const VkAllocationCallbacks* allocator,
                                            VkDevice* device) {
  checkNoAllocator(allocator, "vkCreateDevice");
  Object* physical = find(gpu, Kind::PhysicalDevice, "vkCreateDevice");
  // The GPU's scenario name shows which one the player chose; for a wrong handle the label takes
  // its place.
  std::string line = "vkCreateDevice gpu=" + (physical ? physical->name : label(gpu));
  const VkDeviceQueueCreateInfo* queues = info->pQueueCreateInfos;
  // Details are logged, and a queue made below, for exactly one queue info. With another number
  // the line gives just that number, and a later vkGetDeviceQueue finds no queue.
  if (info->queueCreateInfoCount != 1) {
    line += " queueInfos=" + std::to_string(info->queueCreateInfoCount);
  } else {
    char priority[32];
    // %g keeps the priority short: 1.0 is logged as 1 and 0.5 as 0.5.
    std::snprintf(priority, sizeof priority, "%g", queues[0].pQueuePriorities[0]);
    line += " family=" + std::to_string(queues[0].queueFamilyIndex) +
            " queues=" + std::to_string(queues[0].queueCount) + " priority=" + priority;
  }
  line += " extensions=" + names(info->enabledExtensionCount, info->ppEnabledExtensionNames) +
          " features=" + (info->pEnabledFeatures ? "set" : "null");
  VkResult normal = VK_SUCCESS;
  for (uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
    // The scenario key deviceExtensions replaces the default, so a list without VK_KHR_swapchain
    // makes a device creation that asks for it fail.
    if (!offered("deviceExtensions", "VK_KHR_swapchain", info->ppEnabledExtensionNames[i])) {
      normal = VK_ERROR_EXTENSION_NOT_PRESENT;
    }
  }
  const VkResult r = scripted("vkCreateDevice", normal);
  logCall(line, r);
  if (r != VK_SUCCESS) return r;
  // The parent is the instance, taken from the GPU's record, and not the GPU itself. That way
  // destroying the instance while the device lives is reported by release.
  const uint64_t made = make(Kind::Device, physical ? physical->parent : 0);
  *device = reinterpret_cast<VkDevice>(made);
  if (info->queueCreateInfoCount == 1) {
    // The family is noted so that getDeviceQueue can tell whether the player asks for the family
    // it created the device with.
    objects[make(Kind::Queue, made)].family = queues[0].queueFamilyIndex;
  }
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL createHeadlessSurface(VkInstance instance,
                                                     const VkHeadlessSurfaceCreateInfoEXT*,
                                                     const VkAllocationCallbacks* allocator,
                                                     VkSurfaceKHR* surface) {
  checkNoAllocator(allocator, "vkCreateHeadlessSurfaceEXT");
  find(instance, Kind::Instance, "vkCreateHeadlessSurfaceEXT");
  const VkResult r = scripted("vkCreateHeadlessSurfaceEXT", VK_SUCCESS);
  logCall("vkCreateHeadlessSurfaceEXT", r);
  // Owned by the instance, so a surface left over when the instance is destroyed is reported as a
  // leak.
  if (r == VK_SUCCESS) *surface = make(Kind::Surface, value(instance));
  return r;
}

// A swapchain is a child of the device, so release would not find it through the surface. The scan
// below reports a live one, comparing the surface it was made for.
VKAPI_ATTR void VKAPI_CALL destroySurface(VkInstance instance, VkSurfaceKHR surface,
                                          const VkAllocationCallbacks* allocator) {
  find(instance, Kind::Instance, "vkDestroySurfaceKHR");
  for (const auto& [handle, object] : objects) {
    if (object.alive && object.kind == Kind::Swapchain && object.surface == surface) {
      complain("vkDestroySurfaceKHR: " + label(handle) + " of " + label(surface) + " lives");
    }
  }
  destroy(Kind::Surface, surface, allocator);
}

VKAPI_ATTR VkResult VKAPI_CALL getSurfaceSupport(VkPhysicalDevice gpu, uint32_t family,
                                                 VkSurfaceKHR surface, VkBool32* supported) {
  find(gpu, Kind::PhysicalDevice, "vkGetPhysicalDeviceSurfaceSupportKHR");
  find(surface, Kind::Surface, "vkGetPhysicalDeviceSurfaceSupportKHR");
  // The one-argument Get tells a key that is missing from one that is given: without
  // presentFamilies each family can present, with presentFamilies=1 only family 1 can.
  const std::vector<uint32_t> families = numbers("presentFamilies", "");
  const bool yes = !Get("presentFamilies") ||
                   std::find(families.begin(), families.end(), family) != families.end();
  const VkResult r = scripted("vkGetPhysicalDeviceSurfaceSupportKHR", VK_SUCCESS);
  // On another result the caller's flag is left as it was, although the line still shows what the
  // scenario would have answered.
  if (r == VK_SUCCESS) *supported = yes ? VK_TRUE : VK_FALSE;
  logCall("vkGetPhysicalDeviceSurfaceSupportKHR family=" + std::to_string(family) + " " +
              label(surface) + " supported=" + (yes ? "1" : "0"),
          r);
  return r;
}

VKAPI_ATTR VkResult VKAPI_CALL getSurfaceCapabilities(VkPhysicalDevice gpu, VkSurfaceKHR surface,
                                                      VkSurfaceCapabilitiesKHR* caps) {
  find(gpu, Kind::PhysicalDevice, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
  find(surface, Kind::Surface, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
  const VkResult r = scripted("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", VK_SUCCESS);
  logCall("vkGetPhysicalDeviceSurfaceCapabilitiesKHR " + label(surface), r);
  // The structure is written on success alone; a player that ignored the result would read its own
  // old contents.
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

VKAPI_ATTR VkResult VKAPI_CALL getSurfaceFormats(VkPhysicalDevice gpu, VkSurfaceKHR surface,
                                                 uint32_t* count, VkSurfaceFormatKHR* out) {
  find(gpu, Kind::PhysicalDevice, "vkGetPhysicalDeviceSurfaceFormatsKHR");
  find(surface, Kind::Surface, "vkGetPhysicalDeviceSurfaceFormatsKHR");
  std::vector<VkSurfaceFormatKHR> list;
  // The default offers VK_FORMAT_B8G8R8A8_SRGB (50) before VK_FORMAT_B8G8R8A8_UNORM (44), both
  // with colour space 0, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR. The order is passed on, so a scenario
  // can test the player's preference against it.
  for (const std::string& pair : Split(Get("formats", "50:0,44:0"), ',')) {
    // A format without a colon gets colour space 0: substr with npos takes the whole text as the
    // format.
    const size_t colon = pair.find(':');
    list.push_back(
        {VkFormat(Number(pair.substr(0, colon))),
         VkColorSpaceKHR(colon == std::string::npos ? 0 : Number(pair.substr(colon + 1)))});
  }
  return answerList("vkGetPhysicalDeviceSurfaceFormatsKHR", "", list, count, out);
}

VKAPI_ATTR VkResult VKAPI_CALL getSurfacePresentModes(VkPhysicalDevice gpu, VkSurfaceKHR surface,
                                                      uint32_t* count, VkPresentModeKHR* out) {
  find(gpu, Kind::PhysicalDevice, "vkGetPhysicalDeviceSurfacePresentModesKHR");
  find(surface, Kind::Surface, "vkGetPhysicalDeviceSurfacePresentModesKHR");
  std::vector<VkPresentModeKHR> list;
  // Modes are given by number: 0 immediate, 1 mailbox, 2 FIFO, 3 relaxed FIFO.
  for (uint32_t mode : numbers("presentModes", "0,1,2,3")) list.push_back(VkPresentModeKHR(mode));
  return answerList("vkGetPhysicalDeviceSurfacePresentModesKHR", "", list, count, out);
}

// ---------------------------------------------------------------------------
// Device commands: the device and its memory, images and views.

Object* deviceOf(VkDevice device, const char* command) {
  // A thin form of find for the device argument; most callers want just its complaint and go on
  // with the call whatever it returns.
  return find(device, Kind::Device, command);
}

// The destroy commands of a device's objects, whose handles are all 64-bit
// values; what goes with an object (a pool's command buffers) goes in destroy.
template <Kind kind>
VKAPI_ATTR void VKAPI_CALL destroyChild(VkDevice device, uint64_t handle,
                                        const VkAllocationCallbacks* allocator) {
  // A wrong device does not stop the destruction; its complaint comes out under the destroy line.
  deviceOf(device, "destroy");
  destroy(kind, handle, allocator);
}

VKAPI_ATTR void VKAPI_CALL destroyDevice(VkDevice device, const VkAllocationCallbacks* allocator) {
  // Its queue goes with it.
  destroy(Kind::Device, device, allocator);
}

// Finds the queue by its device and family among the objects. Asking for a family other than the
// one given to vkCreateDevice, or for an index above 0, yields null and a complaint.
VKAPI_ATTR void VKAPI_CALL getDeviceQueue(VkDevice device, uint32_t family, uint32_t index,
                                          VkQueue* queue) {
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

// Nothing is ever pending here, so there is nothing to wait for. The call changes no fence or
// semaphore; in particular, a semaphore held by a presentation stays held.
VKAPI_ATTR VkResult VKAPI_CALL deviceWaitIdle(VkDevice device) {
  deviceOf(device, "vkDeviceWaitIdle");
  const VkResult r = scripted("vkDeviceWaitIdle", VK_SUCCESS);
  logCall("vkDeviceWaitIdle", r);
  return r;
}

VKAPI_ATTR VkResult VKAPI_CALL createImage(VkDevice device, const VkImageCreateInfo* info,
                                           const VkAllocationCallbacks* allocator, VkImage* image) {
  checkNoAllocator(allocator, "vkCreateImage");
  deviceOf(device, "vkCreateImage");
  const VkResult r = scripted("vkCreateImage", VK_SUCCESS);
  logCall("vkCreateImage format=" + std::to_string(info->format) +
              " extent=" + size({info->extent.width, info->extent.height}) + "x" +
              std::to_string(info->extent.depth) + " mips=" + std::to_string(info->mipLevels) +
              " usage=" + Hex(info->usage),
          r);
  // The rule for the create commands: unless the result is VK_SUCCESS no object exists and the
  // output handle is not written, so there is nothing the player would have to destroy.
  if (r != VK_SUCCESS) return r;
  *image = make(Kind::Image, value(device));
  // Kept for two readers: the memory requirements are computed from it, and views of the image
  // inherit it.
  objects[*image].extent = {info->extent.width, info->extent.height};
  return r;
}

VKAPI_ATTR void VKAPI_CALL getImageMemoryRequirements(VkDevice device, VkImage image,
                                                      VkMemoryRequirements* requirements) {
  deviceOf(device, "vkGetImageMemoryRequirements");
  Object* object = find(image, Kind::Image, "vkGetImageMemoryRequirements");
  // Widened before multiplying, so that the product of two large sides does not wrap at 32 bits. A
  // wrong handle gives 0 pixels and so a size of 0.
  const uint64_t pixels = object ? uint64_t(object->extent.width) * object->extent.height : 0;
  // The default mask has one bit for each memory type of the scenario: two types give (1 << 2) - 1
  // = 3, so either may be used. The size counts 4 bytes per pixel whatever the format, which makes
  // 3686400 bytes for 1280x720.
  const uint32_t types = uint32_t(numbers("memoryTypes", "0x1,0x6").size());
  *requirements = {
      .size = pixels * 4,
      .alignment = 256,
      .memoryTypeBits = uint32_t(Number(Get("memoryTypeBits", ""), int64_t((1ull << types) - 1))),
  };
  // Silent in the normal case; the requirements show up indirectly in the size that
  // vkAllocateMemory logs.
  if (!complaints.empty()) emit("vkGetImageMemoryRequirements " + label(image));
}

VKAPI_ATTR VkResult VKAPI_CALL allocateMemory(VkDevice device, const VkMemoryAllocateInfo* info,
                                              const VkAllocationCallbacks* allocator,
                                              VkDeviceMemory* memory) {
  checkNoAllocator(allocator, "vkAllocateMemory");
  deviceOf(device, "vkAllocateMemory");
  const VkResult r = scripted("vkAllocateMemory", VK_SUCCESS);
  // Size and type are logged but not compared with an image's requirements or with the memory
  // types on offer; a test reads them from the line.
  logCall("vkAllocateMemory size=" + std::to_string(info->allocationSize) +
              " type=" + std::to_string(info->memoryTypeIndex),
          r);
  if (r == VK_SUCCESS) *memory = make(Kind::Memory, value(device));
  return r;
}

// Checks the three handles and logs the pair, but does not note the binding in either object.
VKAPI_ATTR VkResult VKAPI_CALL bindImageMemory(VkDevice device, VkImage image,
                                               VkDeviceMemory memory, VkDeviceSize offset) {
  deviceOf(device, "vkBindImageMemory");
  find(image, Kind::Image, "vkBindImageMemory");
  find(memory, Kind::Memory, "vkBindImageMemory");
  const VkResult r = scripted("vkBindImageMemory", VK_SUCCESS);
  logCall("vkBindImageMemory " + label(image) + " " + label(memory) +
              " offset=" + std::to_string(offset),
          r);
  return r;
}

VKAPI_ATTR VkResult VKAPI_CALL createImageView(VkDevice device, const VkImageViewCreateInfo* info,
                                               const VkAllocationCallbacks* allocator,
                                               VkImageView* view) {
  checkNoAllocator(allocator, "vkCreateImageView");
  deviceOf(device, "vkCreateImageView");
  // A view may be made of the player's own image or of a swapchain's, which are different kinds
  // here. The kind is looked up first so that find accepts both and still complains about anything
  // else.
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
  // This link lets cmdBeginRenderPass walk from a framebuffer through its view to the swapchain
  // image.
  objects[*view].image = info->image;
  // The pointer from before make is still good, because the map does not move its elements. After
  // a wrong image handle the extent stays 0x0, so a framebuffer on this view is reported as too
  // large for it.
  if (image) objects[*view].extent = image->extent;
  return r;
}

// ---------------------------------------------------------------------------
// Swapchains.

VKAPI_ATTR VkResult VKAPI_CALL createSwapchain(VkDevice device,
                                               const VkSwapchainCreateInfoKHR* info,
                                               const VkAllocationCallbacks* allocator,
                                               VkSwapchainKHR* swapchain) {
  checkNoAllocator(allocator, "vkCreateSwapchainKHR");
  deviceOf(device, "vkCreateSwapchainKHR");
  find(info->surface, Kind::Surface, "vkCreateSwapchainKHR");
  // Such an extent is what a minimised window can lead to; the call goes on after the complaint.
  if (!info->imageExtent.width || !info->imageExtent.height) {
    complain("vkCreateSwapchainKHR: Vulkan forbids an extent with a zero side");
  }
  // A surface may have one live swapchain at a time, except that the one being replaced may still
  // exist if it is passed as oldSwapchain. Any other live one on this surface is reported.
  for (const auto& [handle, object] : objects) {
    if (object.alive && object.kind == Kind::Swapchain && object.surface == info->surface &&
        value(info->oldSwapchain) != handle) {
      complain("vkCreateSwapchainKHR: " + label(info->surface) + " still has " + label(handle));
    }
  }
  // A counter of its own, since scripted counts calls under the plain command name. It is advanced
  // before the result is known, so failed calls count too: with images=3,5@2 the second call uses
  // 5 even if the first one failed.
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
  const auto count = ForCall("images", call);
  // A scripted count is taken as it is and may differ from the requested minimum. Without one the
  // swapchain gets that minimum, but at least one image, as acquisition divides by the number of
  // images.
  const uint32_t images =
      count ? uint32_t(Number(*count)) : std::max<uint32_t>(info->minImageCount, 1);
  for (uint32_t i = 0; i < images; ++i) {
    // With the swapchain as parent the images die in release when it is destroyed, and
    // cmdBeginRenderPass can find the swapchain from an image.
    const uint64_t image = make(Kind::SwapchainImage, made);
    objects[image].extent = info->imageExtent;
    objects[image].index = i;
    objects[made].images.push_back(image);
  }
  // Must have as many entries as images, because both are indexed with the same number.
  objects[made].acquired.assign(images, false);
  objects[made].surface = info->surface;
  objects[made].extent = info->imageExtent;
  *swapchain = made;
  return r;
}

VKAPI_ATTR VkResult VKAPI_CALL getSwapchainImages(VkDevice device, VkSwapchainKHR swapchain,
                                                  uint32_t* count, VkImage* out) {
  deviceOf(device, "vkGetSwapchainImagesKHR");
  Object* object = find(swapchain, Kind::Swapchain, "vkGetSwapchainImagesKHR");
  // A wrong swapchain is answered with an empty list, in addition to the complaint, so both calls
  // of the query stay well defined.
  const std::vector<VkImage> list = object ? object->images : std::vector<VkImage>{};
  return answerList("vkGetSwapchainImagesKHR", label(swapchain), list, count, out);
}

VKAPI_ATTR void VKAPI_CALL destroySwapchain(VkDevice device, VkSwapchainKHR swapchain,
                                            const VkAllocationCallbacks* allocator) {
  deviceOf(device, "vkDestroySwapchainKHR");
  // Done before the swapchain is destroyed: its images cannot be acquired again, so the semaphores
  // of its presentations would otherwise stay Presenting and their reuse would be reported.
  endPresentations(swapchain, 0, true);
  destroy(Kind::Swapchain, swapchain, allocator);
}

VKAPI_ATTR VkResult VKAPI_CALL acquireNextImage(VkDevice device, VkSwapchainKHR swapchain,
                                                uint64_t wait, VkSemaphore semaphore, VkFence fence,
                                                uint32_t* index) {
  deviceOf(device, "vkAcquireNextImageKHR");
  // Counts for acquireIndex under a name apart from the command's, and includes acquisitions that
  // fail: acquireIndex=2@3 concerns the third call whatever the first two returned.
  const int call = varn_double::Count("vkAcquireNextImageKHR images");
  Object* chain = find(swapchain, Kind::Swapchain, "vkAcquireNextImageKHR");
  // The semaphore may be null, so it is looked up only when given. The fence appears in the log
  // line but its state is not changed.
  Object* signal = semaphore ? find(semaphore, Kind::Semaphore, "vkAcquireNextImageKHR") : nullptr;
  const VkResult r = scripted("vkAcquireNextImageKHR", VK_SUCCESS);
  std::string line = "vkAcquireNextImageKHR " + label(swapchain) +
                     " semaphore=" + label(semaphore) + " fence=" + label(fence) +
                     " timeout=" + timeout(wait);
  // An acquisition that hands out an image signals: also a suboptimal one.
  if ((r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) && chain) {
    // UINT32_MAX stands for no image chosen. If it is still there at the end it fails the range
    // test below and is handed out as the index.
    uint32_t chosen = UINT32_MAX;
    // The scripted index is used unchecked, even for an image that is already acquired or one past
    // the end, so that a test can see how the player handles a bad index.
    if (const auto scriptedIndex = ForCall("acquireIndex", call)) {
      chosen = uint32_t(Number(*scriptedIndex));
    } else {
      // Goes round the images once, beginning behind the one handed out last. With 3 images and
      // next at 3, it tries 0, then 1, then 2, and takes the first that is not acquired.
      for (uint32_t k = 0; k < chain->images.size() && chosen == UINT32_MAX; ++k) {
        const uint32_t i = uint32_t((chain->next + k) % chain->images.size());
        if (!chain->acquired[i]) chosen = i;
      }
      if (chosen == UINT32_MAX) complain("vkAcquireNextImageKHR: every image is acquired");
    }
    // An index outside the swapchain must not touch acquired, which has no entry for it; the
    // semaphore is signalled all the same.
    if (chosen < chain->images.size()) {
      chain->acquired[chosen] = true;
      chain->next = chosen + 1;
      chain->current = chosen;
      // Has to come before the semaphore check below. A semaphore last used to present this very
      // image is free again by its return, so passing it to this acquisition is no misuse; one
      // presented with another image still is.
      endPresentations(swapchain, chosen, false);
    }
    if (signal) {
      if (signal->semaphore == SemaphoreState::Signalled) {
        complain("vkAcquireNextImageKHR: " + label(semaphore) + " is still signalled");
      } else if (signal->semaphore == SemaphoreState::Presenting) {
        complain("vkAcquireNextImageKHR: a presentation still waits on " + label(semaphore));
      }
      // Set even after a complaint, so the states carry on as if the call had worked and one
      // mistake does not bring a string of follow-up errors.
      signal->semaphore = SemaphoreState::Signalled;
    }
    *index = chosen;
    line += " image=" + std::to_string(chosen);
  }
  logCall(line, r);
  return r;
}

// Checks that each image is acquired and each wait semaphore signalled, then moves the image back
// to the swapchain and the semaphores to Presenting. They stay there until the same image is
// acquired again.
VKAPI_ATTR VkResult VKAPI_CALL queuePresent(VkQueue queue, const VkPresentInfoKHR* info) {
  find(queue, Kind::Queue, "vkQueuePresentKHR");
  std::string line = "vkQueuePresentKHR";
  std::vector<std::string> waits;
  for (uint32_t i = 0; i < info->waitSemaphoreCount; ++i) {
    waits.push_back(label(info->pWaitSemaphores[i]));
  }
  for (uint32_t s = 0; s < info->swapchainCount; ++s) {
    line += " " + label(info->pSwapchains[s]) + " image=" + std::to_string(info->pImageIndices[s]);
  }
  line += " wait=" + join(waits);
  // The result goes into the line and back to the player but does not guard the changes below:
  // after VK_ERROR_OUT_OF_DATE_KHR the image is given back and the semaphores are held just as
  // after a success.
  const VkResult r = scripted("vkQueuePresentKHR", VK_SUCCESS);
  // The waits are queued whatever the presentation engine answers.
  for (uint32_t s = 0; s < info->swapchainCount; ++s) {
    Object* chain = find(info->pSwapchains[s], Kind::Swapchain, "vkQueuePresentKHR");
    const uint32_t image = info->pImageIndices[s];
    if (!chain) continue;
    // The range is tested first, because acquired must not be read past its end. For an image that
    // is not acquired the semaphores are left in the state they had.
    if (image >= chain->images.size() || !chain->acquired[image]) {
      complain("vkQueuePresentKHR: image " + std::to_string(image) + " is not acquired");
      continue;
    }
    chain->acquired[image] = false;
    for (uint32_t i = 0; i < info->waitSemaphoreCount; ++i) {
      Object* wait = find(info->pWaitSemaphores[i], Kind::Semaphore, "vkQueuePresentKHR");
      if (!wait) continue;
      // A semaphore in any other state would make the presentation wait for a signal that does not
      // come. It is marked as Presenting regardless.
      if (wait->semaphore != SemaphoreState::Signalled) {
        complain("vkQueuePresentKHR: nothing signalled " + label(info->pWaitSemaphores[i]));
      }
      wait->semaphore = SemaphoreState::Presenting;
      // Remembers which image's return will free the semaphore.
      wait->presentedOn = value(info->pSwapchains[s]);
      wait->presentedImage = image;
    }
  }
  logCall(line, r);
  return r;
}

// ---------------------------------------------------------------------------
// Render pass, framebuffers, command pool and buffers.

VKAPI_ATTR VkResult VKAPI_CALL createRenderPass(VkDevice device, const VkRenderPassCreateInfo* info,
                                                const VkAllocationCallbacks* allocator,
                                                VkRenderPass* pass) {
  checkNoAllocator(allocator, "vkCreateRenderPass");
  deviceOf(device, "vkCreateRenderPass");
  std::vector<std::string> formats;
  // The formats are logged in attachment order, so format 50 with a depth format 126 reads as
  // formats=50,126.
  for (uint32_t i = 0; i < info->attachmentCount; ++i) {
    formats.push_back(std::to_string(info->pAttachments[i].format));
  }
  const VkResult r = scripted("vkCreateRenderPass", VK_SUCCESS);
  logCall("vkCreateRenderPass formats=" + join(formats) +
              " subpasses=" + std::to_string(info->subpassCount),
          r);
  if (r == VK_SUCCESS) *pass = make(Kind::RenderPass, value(device));
  return r;
}

VKAPI_ATTR VkResult VKAPI_CALL createFramebuffer(VkDevice device,
                                                 const VkFramebufferCreateInfo* info,
                                                 const VkAllocationCallbacks* allocator,
                                                 VkFramebuffer* framebuffer) {
  checkNoAllocator(allocator, "vkCreateFramebuffer");
  deviceOf(device, "vkCreateFramebuffer");
  find(info->renderPass, Kind::RenderPass, "vkCreateFramebuffer");
  std::vector<std::string> attachments;
  for (uint32_t i = 0; i < info->attachmentCount; ++i) {
    attachments.push_back(label(info->pAttachments[i]));
    // An attachment may be larger than the framebuffer but not smaller on either side. The view's
    // extent is the one it took over from its image.
    if (Object* view = find(info->pAttachments[i], Kind::ImageView, "vkCreateFramebuffer")) {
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
  // Copied, because the caller's array need not exist after the call. The first entry is what
  // cmdBeginRenderPass follows to the swapchain image.
  objects[*framebuffer].attachments.assign(info->pAttachments,
                                           info->pAttachments + info->attachmentCount);
  return r;
}

VKAPI_ATTR VkResult VKAPI_CALL createCommandPool(VkDevice device,
                                                 const VkCommandPoolCreateInfo* info,
                                                 const VkAllocationCallbacks* allocator,
                                                 VkCommandPool* pool) {
  checkNoAllocator(allocator, "vkCreateCommandPool");
  deviceOf(device, "vkCreateCommandPool");
  const VkResult r = scripted("vkCreateCommandPool", VK_SUCCESS);
  // The flags are logged because they decide, in Vulkan, whether single buffers of the pool may be
  // reset.
  logCall("vkCreateCommandPool family=" + std::to_string(info->queueFamilyIndex) +
              " flags=" + Hex(info->flags),
          r);
  if (r == VK_SUCCESS) *pool = make(Kind::CommandPool, value(device));
  return r;
}

VKAPI_ATTR VkResult VKAPI_CALL allocateCommandBuffers(VkDevice device,
                                                      const VkCommandBufferAllocateInfo* info,
                                                      VkCommandBuffer* buffers) {
  deviceOf(device, "vkAllocateCommandBuffers");
  find(info->commandPool, Kind::CommandPool, "vkAllocateCommandBuffers");
  const VkResult r = scripted("vkAllocateCommandBuffers", VK_SUCCESS);
  logCall("vkAllocateCommandBuffers " + label(info->commandPool) + " level=" +
              std::to_string(info->level) + " count=" + std::to_string(info->commandBufferCount),
          r);
  // Runs on failure as well, to fill in the nulls. The pool is the buffers' parent, so destroying
  // it ends them without a complaint.
  for (uint32_t i = 0; i < info->commandBufferCount; ++i) {
    // Vulkan sets every entry to null on failure.
    buffers[i] =
        r == VK_SUCCESS
            ? reinterpret_cast<VkCommandBuffer>(make(Kind::CommandBuffer, value(info->commandPool)))
            : nullptr;
  }
  return r;
}

// Returns null for a wrong buffer, so callers test the pointer before they look at the recording
// state; the complaint is queued already.
Object* commandBuffer(VkCommandBuffer buffer, const char* command) {
  return find(buffer, Kind::CommandBuffer, command);
}

// Takes the buffer back to its initial state, neither recording nor executable, from whichever
// state it was in. A failed reset leaves the state alone.
VKAPI_ATTR VkResult VKAPI_CALL resetCommandBuffer(VkCommandBuffer buffer,
                                                  VkCommandBufferResetFlags flags) {
  Object* object = commandBuffer(buffer, "vkResetCommandBuffer");
  const VkResult r = scripted("vkResetCommandBuffer", VK_SUCCESS);
  logCall("vkResetCommandBuffer " + label(buffer) + " flags=" + Hex(flags), r);
  if (object && r == VK_SUCCESS) object->recording = object->executable = false;
  return r;
}

VKAPI_ATTR VkResult VKAPI_CALL beginCommandBuffer(VkCommandBuffer buffer,
                                                  const VkCommandBufferBeginInfo* info) {
  Object* object = commandBuffer(buffer, "vkBeginCommandBuffer");
  // Beginning a buffer that was ended, or was submitted before, is accepted without a reset, since
  // Vulkan can reset it implicitly; only a begin inside a recording is reported.
  if (object && object->recording) complain("vkBeginCommandBuffer: already recording");
  const VkResult r = scripted("vkBeginCommandBuffer", VK_SUCCESS);
  logCall("vkBeginCommandBuffer " + label(buffer) + " flags=" + Hex(info->flags), r);
  // On a scripted failure the buffer does not count as recording, so a player that goes on anyway
  // gets "not recording" complaints from the commands that follow.
  if (object && r == VK_SUCCESS) {
    object->recording = true;
    object->executable = false;
  }
  return r;
}

VKAPI_ATTR VkResult VKAPI_CALL endCommandBuffer(VkCommandBuffer buffer) {
  Object* object = commandBuffer(buffer, "vkEndCommandBuffer");
  if (object && !object->recording) complain("vkEndCommandBuffer: not recording");
  const VkResult r = scripted("vkEndCommandBuffer", VK_SUCCESS);
  logCall("vkEndCommandBuffer " + label(buffer), r);
  if (object && r == VK_SUCCESS) {
    object->recording = false;
    // What queueSubmit looks for: a buffer that was begun but not ended successfully is reported
    // there.
    object->executable = true;
  }
  return r;
}

VKAPI_ATTR void VKAPI_CALL cmdBeginRenderPass(VkCommandBuffer buffer,
                                              const VkRenderPassBeginInfo* info,
                                              VkSubpassContents contents) {
  Object* object = commandBuffer(buffer, "vkCmdBeginRenderPass");
  // A complaint and no more; the remaining checks and the log line follow in any case.
  if (object && !object->recording) complain("vkCmdBeginRenderPass: not recording");
  find(info->renderPass, Kind::RenderPass, "vkCmdBeginRenderPass");
  // The framebuffer must be the one made for the image just acquired.
  if (Object* framebuffer = find(info->framebuffer, Kind::Framebuffer, "vkCmdBeginRenderPass")) {
    // Walks from the framebuffer to its first attachment, from that view to its image and on to
    // the image's parent. peek is used because a missing link is no complaint of its own; it ends
    // as null in the one check below. Handle 0 is not in the map and gives null too.
    const Object* view = peek(framebuffer->attachments.empty() ? 0 : framebuffer->attachments[0]);
    const Object* image = view ? peek(view->image) : nullptr;
    const Object* chain = image ? peek(image->parent) : nullptr;
    // The order matters. Once the kind is known to be a swapchain image, the parent is a swapchain
    // and its acquired list covers the index; for an ordinary image the parent is the device,
    // whose list is empty and must not be indexed. The image must be both the latest acquired and
    // not yet presented.
    if (!chain || image->kind != Kind::SwapchainImage || !chain->alive ||
        chain->current != image->index || !chain->acquired[image->index]) {
      complain("vkCmdBeginRenderPass: " + label(info->framebuffer) +
               " is not the acquired image's framebuffer");
    }
    // Only the size is compared; the offset of the area goes into the log line for the test to
    // judge.
    if (info->renderArea.extent.width != framebuffer->extent.width ||
        info->renderArea.extent.height != framebuffer->extent.height) {
      complain("vkCmdBeginRenderPass: the render area is not the framebuffer's");
    }
  }
  std::vector<std::string> clears;
  char text[96];
  // A clear value is a union that does not say what it holds. The first is read as a floating
  // point colour and the second as depth and stencil, which fits a render pass with colour
  // attachment 0 and depth attachment 1.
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
  // Two clear values come out as clears=2:0,0,0,1/1,0: the number given, the colour, and after the
  // slash depth and stencil. Values beyond the second are counted but not printed.
  emit("vkCmdBeginRenderPass " + label(info->renderPass) + " " + label(info->framebuffer) +
       " area=" + std::to_string(info->renderArea.offset.x) + "," +
       std::to_string(info->renderArea.offset.y) + "," + size(info->renderArea.extent) +
       " clears=" + std::to_string(info->clearValueCount) + ":" +
       (clears.empty() ? "" : clears[0]) + (clears.size() > 1 ? "/" + clears[1] : "") +
       " contents=" + std::to_string(contents));
}

// Checks the buffer's handle and logs; it does not look for a matching begin.
VKAPI_ATTR void VKAPI_CALL cmdEndRenderPass(VkCommandBuffer buffer) {
  commandBuffer(buffer, "vkCmdEndRenderPass");
  emit("vkCmdEndRenderPass " + label(buffer));
}

// ---------------------------------------------------------------------------
// Synchronisation and submission.

VKAPI_ATTR VkResult VKAPI_CALL createSemaphore(VkDevice device, const VkSemaphoreCreateInfo*,
                                               const VkAllocationCallbacks* allocator,
                                               VkSemaphore* semaphore) {
  checkNoAllocator(allocator, "vkCreateSemaphore");
  deviceOf(device, "vkCreateSemaphore");
  const VkResult r = scripted("vkCreateSemaphore", VK_SUCCESS);
  logCall("vkCreateSemaphore", r);
  // Starts as Unsignalled, the default of Object, as Vulkan prescribes for a new semaphore.
  if (r == VK_SUCCESS) *semaphore = make(Kind::Semaphore, value(device));
  return r;
}

VKAPI_ATTR VkResult VKAPI_CALL createFence(VkDevice device, const VkFenceCreateInfo* info,
                                           const VkAllocationCallbacks* allocator, VkFence* fence) {
  checkNoAllocator(allocator, "vkCreateFence");
  deviceOf(device, "vkCreateFence");
  const VkResult r = scripted("vkCreateFence", VK_SUCCESS);
  logCall("vkCreateFence flags=" + Hex(info->flags), r);
  if (r != VK_SUCCESS) return r;
  *fence = make(Kind::Fence, value(device));
  // A fence created signalled lets the player's first wait pass before anything was submitted;
  // without the flag that wait is reported by waitForFences.
  objects[*fence].signalled = info->flags & VK_FENCE_CREATE_SIGNALED_BIT;
  return r;
}

VKAPI_ATTR VkResult VKAPI_CALL waitForFences(VkDevice device, uint32_t count, const VkFence* fences,
                                             VkBool32 all, uint64_t wait) {
  deviceOf(device, "vkWaitForFences");
  std::vector<std::string> labels;
  for (uint32_t i = 0; i < count; ++i) {
    labels.push_back(label(fences[i]));
    Object* fence = find(fences[i], Kind::Fence, "vkWaitForFences");
    // Submissions finish at once here: an unsignalled fence never will be.
    if (fence && !fence->signalled) {
      complain("vkWaitForFences: nothing will signal " + label(fences[i]));
    }
  }
  // The call returns at once whatever the timeout. A scripted VK_TIMEOUT or VK_ERROR_DEVICE_LOST
  // is passed on, and the fences keep their state.
  const VkResult r = scripted("vkWaitForFences", VK_SUCCESS);
  logCall("vkWaitForFences " + join(labels) + " all=" + std::to_string(all) +
              " timeout=" + timeout(wait),
          r);
  return r;
}

VKAPI_ATTR VkResult VKAPI_CALL resetFences(VkDevice device, uint32_t count, const VkFence* fences) {
  deviceOf(device, "vkResetFences");
  // Asked for before the loop because the fences are changed only if the reset succeeds. The
  // complaints about wrong handles are raised either way, and the line follows after the loop.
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

// Plays through the submissions in order, and in each the waits, then the command buffers, then
// the signals. A semaphore signalled by one submission can therefore satisfy the wait of a later
// one in the same call.
VKAPI_ATTR VkResult VKAPI_CALL queueSubmit(VkQueue queue, uint32_t count,
                                           const VkSubmitInfo* submits, VkFence fence) {
  find(queue, Kind::Queue, "vkQueueSubmit");
  // Decided first, as it governs the whole call: on a failure the handles are still checked and
  // logged, but no semaphore, command buffer or fence changes state, so the player can find them
  // as they were before.
  const VkResult r = scripted("vkQueueSubmit", VK_SUCCESS);
  std::string line = "vkQueueSubmit";
  if (count != 1) line += " submits=" + std::to_string(count);
  for (uint32_t s = 0; s < count; ++s) {
    const VkSubmitInfo& submit = submits[s];
    std::vector<std::string> waits;
    std::vector<std::string> stages;
    std::vector<std::string> buffers;
    std::vector<std::string> signals;
    for (uint32_t i = 0; i < submit.waitSemaphoreCount; ++i) {
      waits.push_back(label(submit.pWaitSemaphores[i]));
      // The stage masks run parallel to the wait semaphores, so entry i is the stage at which
      // semaphore i is waited for.
      stages.push_back(Hex(submit.pWaitDstStageMask[i]));
      Object* wait = find(submit.pWaitSemaphores[i], Kind::Semaphore, "vkQueueSubmit");
      if (!wait || r != VK_SUCCESS) continue;
      if (wait->semaphore != SemaphoreState::Signalled) {
        complain("vkQueueSubmit: nothing signalled " + label(submit.pWaitSemaphores[i]));
      }
      // A wait uses up the signal: waiting again without a new signal is reported.
      wait->semaphore = SemaphoreState::Unsignalled;
    }
    for (uint32_t i = 0; i < submit.commandBufferCount; ++i) {
      buffers.push_back(label(submit.pCommandBuffers[i]));
      Object* buffer = commandBuffer(submit.pCommandBuffers[i], "vkQueueSubmit");
      if (!buffer || r != VK_SUCCESS) continue;
      // Also reported when a buffer is submitted a second time without being recorded anew, as the
      // line below withdraws its executable state.
      if (!buffer->executable) complain("vkQueueSubmit: the command buffer was not ended");
      buffer->executable = false;  // recorded for one submission
    }
    for (uint32_t i = 0; i < submit.signalSemaphoreCount; ++i) {
      signals.push_back(label(submit.pSignalSemaphores[i]));
      Object* signal = find(submit.pSignalSemaphores[i], Kind::Semaphore, "vkQueueSubmit");
      if (!signal || r != VK_SUCCESS) continue;
      // The two cases are told apart in the log: Presenting means that the image the semaphore was
      // presented with has not come back, Signalled that nothing has waited since the last signal.
      if (signal->semaphore == SemaphoreState::Presenting) {
        complain("vkQueueSubmit: a presentation still waits on " +
                 label(submit.pSignalSemaphores[i]));
      } else if (signal->semaphore == SemaphoreState::Signalled) {
        complain("vkQueueSubmit: " + label(submit.pSignalSemaphores[i]) + " is signalled");
      }
      signal->semaphore = SemaphoreState::Signalled;
    }
    line += " wait=" + join(waits) + " stage=" + join(stages) + " " + join(buffers) +
            " signal=" + join(signals);
  }
  line += " fence=" + label(fence);
  // The fence is optional. It belongs to the call and not to one submission, so it is signalled
  // once, after all of them, and also when count is 0.
  if (fence) {
    Object* object = find(fence, Kind::Fence, "vkQueueSubmit");
    if (object && r == VK_SUCCESS) {
      // The fence must have been reset since its last use; a missing vkResetFences shows up here.
      if (object->signalled) complain("vkQueueSubmit: " + label(fence) + " is still signalled");
      object->signalled = true;  // the work is done at once
    }
  }
  logCall(line, r);
  return r;
}

// ---------------------------------------------------------------------------
// Lookups.

enum class Level { Global, Instance, Device };

// Brings functions of different signatures to the one pointer type the table can hold. The caller
// has to cast back to the command's true type before calling.
template <class Function>
PFN_vkVoidFunction untyped(Function* function) {
  return reinterpret_cast<PFN_vkVoidFunction>(function);
}

// The command's name is turned into the string that lookups compare, so VARN_COMMAND(Device,
// vkCreateFence, createFence) becomes an entry for "vkCreateFence".
#define VARN_COMMAND(level, name, function) \
  { #name, Level::level, untyped(&function) }

// Declared ahead because of a circle: the table holds the addresses of both functions, and both
// are defined below by way of lookup, which reads the table.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL getInstanceProcAddr(VkInstance, const char*);
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL getDeviceProcAddr(VkDevice, const char*);

// The complete set of commands the player can obtain; a new one needs its function above and an
// entry here. The destroyChild entries depend on non-dispatchable handles being 64-bit integers,
// as the function takes one where the command has its handle type.
const struct {
  const char* name;
  // The most restricted lookup that still finds the command: Global needs no instance, and Device
  // is what vkGetDeviceProcAddr is limited to.
  Level level;
  PFN_vkVoidFunction function;
} commands[] = {
    VARN_COMMAND(Global, vkGetInstanceProcAddr, getInstanceProcAddr),
    VARN_COMMAND(Global, vkCreateInstance, createInstance),
    VARN_COMMAND(Global, vkEnumerateInstanceVersion, enumerateInstanceVersion),
    VARN_COMMAND(Global, vkEnumerateInstanceExtensionProperties,
                 enumerateInstanceExtensionProperties),
    VARN_COMMAND(Global, vkEnumerateInstanceLayerProperties, enumerateInstanceLayerProperties),
    VARN_COMMAND(Instance, vkDestroyInstance, destroyInstance),
    VARN_COMMAND(Instance, vkEnumeratePhysicalDevices, enumeratePhysicalDevices),
    VARN_COMMAND(Instance, vkGetPhysicalDeviceProperties, getPhysicalDeviceProperties),
    VARN_COMMAND(Instance, vkGetPhysicalDeviceQueueFamilyProperties, getQueueFamilyProperties),
    VARN_COMMAND(Instance, vkGetPhysicalDeviceMemoryProperties, getMemoryProperties),
    VARN_COMMAND(Instance, vkCreateDevice, createDevice),
    VARN_COMMAND(Instance, vkGetDeviceProcAddr, getDeviceProcAddr),
    VARN_COMMAND(Instance, vkCreateHeadlessSurfaceEXT, createHeadlessSurface),
    VARN_COMMAND(Instance, vkDestroySurfaceKHR, destroySurface),
    VARN_COMMAND(Instance, vkGetPhysicalDeviceSurfaceSupportKHR, getSurfaceSupport),
    VARN_COMMAND(Instance, vkGetPhysicalDeviceSurfaceCapabilitiesKHR, getSurfaceCapabilities),
    VARN_COMMAND(Instance, vkGetPhysicalDeviceSurfaceFormatsKHR, getSurfaceFormats),
    VARN_COMMAND(Instance, vkGetPhysicalDeviceSurfacePresentModesKHR, getSurfacePresentModes),
    VARN_COMMAND(Device, vkDestroyDevice, destroyDevice),
    VARN_COMMAND(Device, vkGetDeviceQueue, getDeviceQueue),
    VARN_COMMAND(Device, vkDeviceWaitIdle, deviceWaitIdle),
    VARN_COMMAND(Device, vkCreateImage, createImage),
    VARN_COMMAND(Device, vkDestroyImage, destroyChild<Kind::Image>),
    VARN_COMMAND(Device, vkGetImageMemoryRequirements, getImageMemoryRequirements),
    VARN_COMMAND(Device, vkAllocateMemory, allocateMemory),
    VARN_COMMAND(Device, vkFreeMemory, destroyChild<Kind::Memory>),
    VARN_COMMAND(Device, vkBindImageMemory, bindImageMemory),
    VARN_COMMAND(Device, vkCreateImageView, createImageView),
    VARN_COMMAND(Device, vkDestroyImageView, destroyChild<Kind::ImageView>),
    VARN_COMMAND(Device, vkCreateSwapchainKHR, createSwapchain),
    VARN_COMMAND(Device, vkGetSwapchainImagesKHR, getSwapchainImages),
    VARN_COMMAND(Device, vkDestroySwapchainKHR, destroySwapchain),
    VARN_COMMAND(Device, vkAcquireNextImageKHR, acquireNextImage),
    VARN_COMMAND(Device, vkQueuePresentKHR, queuePresent),
    VARN_COMMAND(Device, vkCreateRenderPass, createRenderPass),
    VARN_COMMAND(Device, vkDestroyRenderPass, destroyChild<Kind::RenderPass>),
    VARN_COMMAND(Device, vkCreateFramebuffer, createFramebuffer),
    VARN_COMMAND(Device, vkDestroyFramebuffer, destroyChild<Kind::Framebuffer>),
    VARN_COMMAND(Device, vkCreateCommandPool, createCommandPool),
    VARN_COMMAND(Device, vkDestroyCommandPool, destroyChild<Kind::CommandPool>),
    VARN_COMMAND(Device, vkAllocateCommandBuffers, allocateCommandBuffers),
    VARN_COMMAND(Device, vkResetCommandBuffer, resetCommandBuffer),
    VARN_COMMAND(Device, vkBeginCommandBuffer, beginCommandBuffer),
    VARN_COMMAND(Device, vkEndCommandBuffer, endCommandBuffer),
    VARN_COMMAND(Device, vkCmdBeginRenderPass, cmdBeginRenderPass),
    VARN_COMMAND(Device, vkCmdEndRenderPass, cmdEndRenderPass),
    VARN_COMMAND(Device, vkCreateSemaphore, createSemaphore),
    VARN_COMMAND(Device, vkDestroySemaphore, destroyChild<Kind::Semaphore>),
    VARN_COMMAND(Device, vkCreateFence, createFence),
    VARN_COMMAND(Device, vkDestroyFence, destroyChild<Kind::Fence>),
    VARN_COMMAND(Device, vkWaitForFences, waitForFences),
    VARN_COMMAND(Device, vkResetFences, resetFences),
    VARN_COMMAND(Device, vkQueueSubmit, queueSubmit),
};
#undef VARN_COMMAND

// Like the loader: a null instance finds only the global commands, a device
// only the device's; names it does not implement find nothing.
PFN_vkVoidFunction lookup(const char* name, bool global, bool device) {
  // Tested ahead of the table, which contains the command in every scenario. A Vulkan 1.0 loader
  // lacks it, and the player has to cope with the null pointer.
  if (std::strcmp(name, "vkEnumerateInstanceVersion") == 0 && Get("apiVersion", "") == "1.0") {
    return nullptr;
  }
  for (const auto& command : commands) {
    if (std::strcmp(command.name, name) != 0) continue;
    // A command that exists but is asked for at the wrong level gives null, the same answer as an
    // unknown name. With neither flag set, as for a lookup with an instance, commands of all three
    // levels are found.
    if (global && command.level != Level::Global) return nullptr;
    if (device && command.level != Level::Device) return nullptr;
    return command.function;
  }
  return nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL getInstanceProcAddr(VkInstance instance,
                                                             const char* name) {
  // The instance is only compared with null; it is not checked for being alive, and a lookup
  // leaves no line in the log.
  return lookup(name, instance == nullptr, false);
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL getDeviceProcAddr(VkDevice, const char* name) {
  // The device is not looked at. Instance and global commands are refused here, so vkCreateDevice
  // can be had from vkGetInstanceProcAddr but not from this function.
  return lookup(name, false, true);
}

}  // namespace

// The one symbol the player takes from the library by name; the variant
// built with VARN_DOUBLE_NO_GIPA lacks it.
#ifndef VARN_DOUBLE_NO_GIPA
extern "C" __attribute__((visibility("default"))) VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL
vkGetInstanceProcAddr(VkInstance instance, const char* name) {
  // Forwards to the function in the table, so looking up "vkGetInstanceProcAddr" by name returns
  // the inner function, which behaves the same as this exported one.
  return getInstanceProcAddr(instance, name);
}
#endif
