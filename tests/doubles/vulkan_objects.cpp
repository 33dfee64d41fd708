// The double's bookkeeping: results, the log, the objects and their states,
// and what the scenario says about the machine.

#include <cstdio>
#include <cstring>

#include "vulkan_double.h"

namespace vulkan_double {

// ---------------------------------------------------------------------------
// Results.

// (clang-format versions lay a braced list in a macro out differently.)
// clang-format off
#define VARN_RESULT(name) {name, #name}
// clang-format on
const struct {
  // One table serves both directions: resultName turns a value into its name for the log,
  // parseResult a name from the scenario into its value.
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

// A result missing from the table is written as its decimal number, so VK_ERROR_UNKNOWN reads
// "-13".
std::string resultName(VkResult r) {
  for (const auto& named : resultNames) {
    if (named.value == r) return named.name;
  }
  return std::to_string(int(r));
}

VkResult parseResult(const std::string& text) {
  for (const auto& named : resultNames) {
    if (text == named.name) return named.value;
  }
  return VkResult(Number(text, VK_ERROR_UNKNOWN));
}

// What call number n of command returns: the scenario's result, else normal.
VkResult scripted(const char* command, VkResult normal) {
  // The key is "result." and the command's full name, as in result.vkCreateFence; without an entry
  // for this call the caller's normal result stands.
  const int n = varn_double::Count(command);
  const auto value = ForCall(std::string("result.") + command, n);
  return value ? parseResult(*value) : normal;
}

// ---------------------------------------------------------------------------
// The log. Complaints about a call are written right after the call's line.

std::vector<std::string> complaints;

// Only queues the text: it reaches the log with the next emit, so a check must run before its
// call's line is emitted.
void complain(std::string text) { complaints.push_back("error: " + std::move(text)); }

void emit(const std::string& line) {
  varn_double::Log(line);
  for (const std::string& text : complaints) varn_double::Log(text);
  // Without this the same complaints would appear again under the next call's line.
  complaints.clear();
}

// Success leaves the line bare; the exit tests read a missing " -> " as VK_SUCCESS.
void logCall(std::string line, VkResult r) {
  if (r != VK_SUCCESS) line += " -> " + resultName(r);
  emit(line);
}

// An empty part between others keeps its place: "a", "" and "b" give "a,,b".
std::string join(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ",") + part;
  return text;
}

std::string names(uint32_t count, const char* const* list) {
  std::vector<std::string> parts;
  for (uint32_t i = 0; i < count; ++i) parts.push_back(list[i] ? list[i] : "(null)");
  return join(parts);
}

std::string size(VkExtent2D extent) {
  return std::to_string(extent.width) + "x" + std::to_string(extent.height);
}

std::string timeout(uint64_t value) { return value == UINT64_MAX ? "max" : std::to_string(value); }

// ---------------------------------------------------------------------------
// Objects.

std::map<uint64_t, Object> objects;

// Finds dead objects too and checks neither kind nor life; callers that need a live object of one
// kind go through findObject's checks.
Object* peek(uint64_t handle) {
  auto it = objects.find(handle);
  return it == objects.end() ? nullptr : &it->second;
}

std::string labelOf(uint64_t handle) {
  if (!handle) return "null";
  const Object* object = peek(handle);
  if (!object) return "unknown:" + Hex(handle);
  return std::string(kindNames[int(object->kind)]) + "#" + std::to_string(object->ordinal);
}

// Handles come from one counter for all kinds (0x10000, 0x10010, ...), so no two kinds share one
// and none is 0, which means null. Ordinals count from 1 within each kind.
uint64_t make(Kind kind, uint64_t parent) {
  static uint64_t next = 0x10000;
  static int ordinals[int(Kind::Count)] = {};
  const uint64_t handle = next;
  next += 0x10;
  Object& object = objects[handle];
  object.kind = kind;
  object.parent = parent;
  object.ordinal = ++ordinals[int(kind)];
  // The label is built from the stored kind and ordinal, so both must be set before this line.
  if (logged(kind)) emit("create " + label(handle) + " " + Hex(handle));
  return handle;
}

Object* findObject(uint64_t handle, Kind kind, const std::string& use) {
  Object* object = peek(handle);
  if (!object || object->kind != kind) {
    complain(use + ": " + label(handle) + " is not a " + kindNames[int(kind)]);
    return nullptr;
  }
  // Destroyed objects stay in the map with alive cleared, which is how a stale handle is told from
  // one that was never made.
  if (!object->alive) {
    complain(use + ": " + label(handle) + " was destroyed before");
    return nullptr;
  }
  return object;
}

void checkNoAllocator(const VkAllocationCallbacks* allocator, const char* command) {
  if (allocator) complain(std::string(command) + " was passed allocation callbacks");
}

// Everything that belongs to owner must be gone before it; what goes with it
// (command buffers, swapchain images) dies here.
void release(uint64_t owner) {
  for (auto& [handle, object] : objects) {
    if (!object.alive || object.parent != owner) continue;
    // A logged kind needs a destroy call of its own, so a living one is a complaint and stays
    // alive; the others end silently with their owner. Only direct children are visited.
    if (logged(object.kind)) {
      complain(label(owner) + " destroyed while " + label(handle) + " lives");
    } else {
      object.alive = false;
    }
  }
}

void destroyObject(Kind kind, uint64_t handle, const VkAllocationCallbacks* allocator) {
  // Vulkan allows destroying a null handle, so this is logged without a complaint.
  if (!handle) {
    emit(std::string("destroy ") + kindNames[int(kind)] + " null");
    return;
  }
  checkNoAllocator(allocator, "destroy");
  Object* object = find(handle, kind, "destroy");
  // A parent of 0 means there is none. The parent may be dead already, hence peek, which still
  // finds it.
  if (object && object->parent && !peek(object->parent)->alive) {
    complain("destroy: " + label(handle) + " outlived " + label(object->parent));
  }
  // An idle device says nothing of the presentation engine: until its image
  // is acquired again or its swapchain is gone, a presentation may still wait.
  if (object && object->semaphore == SemaphoreState::Presenting) {
    complain("destroy: a presentation on " + label(object->presentedOn) + " may still wait on " +
             label(handle));
  }
  if (object) {
    object->alive = false;
    release(handle);
  }
  // Emitted last, so that every complaint gathered above, including those from release, follows
  // this line. A bad handle is logged as well.
  emit("destroy " + label(handle) + " " + Hex(handle));
}

// Returns waiting semaphores to Unsignalled, after which destroyObject no longer objects to them.
// With image 2 and wholeSwapchain false, only semaphores presented with image 2 of that swapchain
// change; with true, image is ignored.
void endPresentations(uint64_t swapchain, uint32_t image, bool wholeSwapchain) {
  for (auto& [handle, object] : objects) {
    if (object.kind == Kind::Semaphore && object.semaphore == SemaphoreState::Presenting &&
        object.presentedOn == swapchain && (wholeSwapchain || object.presentedImage == image)) {
      object.semaphore = SemaphoreState::Unsignalled;
    }
  }
}

// ---------------------------------------------------------------------------
// What the scenario says about the machine.

VkPhysicalDeviceType deviceType(const std::string& name) {
  if (name == "integrated") return VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
  if (name == "discrete") return VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  if (name == "virtual") return VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU;
  if (name == "cpu") return VK_PHYSICAL_DEVICE_TYPE_CPU;
  // Any other name, "other" included, ends here.
  return VK_PHYSICAL_DEVICE_TYPE_OTHER;
}

std::vector<uint32_t> numbers(const std::string& key, const char* fallback) {
  std::vector<uint32_t> list;
  for (const std::string& part : Split(Get(key, fallback), ',')) {
    list.push_back(uint32_t(Number(part)));
  }
  return list;
}

VkExtent2D extent(const std::string& key, const char* fallback) {
  // Zeroed first, so a side that ParseSize does not set comes out as 0.
  int64_t w = 0;
  int64_t h = 0;
  varn_double::ParseSize(Get(key, fallback), w, h);
  return {uint32_t(w), uint32_t(h)};
}

// Compares whole entries: VK_KHR_surface is not found in a list that holds just
// VK_KHR_xlib_surface.
bool offered(const std::string& key, const char* fallback, const char* name) {
  const std::vector<std::string> list = Split(Get(key, fallback), ',');
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::vector<uint64_t> gpus;

}  // namespace vulkan_double
