#include "fake_vulkan.h"

#include <vulkan/vulkan.h>

#include <deque>
#include <set>
#include <string>
#include <string_view>

namespace {

struct Record {
  FakeVia via;
  uintptr_t handle;
  std::string name;
  void* answer;
};

// A deque keeps each record (and its name's bytes) in place as it grows.
std::deque<Record> lookups;
std::set<std::string, std::less<>> refused;
// Every answer is the address of its own byte, so a test can tell which
// lookup an entry was bound from.
char marks[1 << 14];
size_t answered = 0;

PFN_vkVoidFunction answer(FakeVia via, uintptr_t handle, const char* name, void* address) {
  if (refused.count(name)) address = nullptr;
  lookups.push_back({via, handle, name, address});
  return reinterpret_cast<PFN_vkVoidFunction>(address);
}

void* nextMark() { return &marks[answered++ % sizeof marks]; }

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL deviceLookup(VkDevice device, const char* name) {
  return answer(FakeViaDevice, reinterpret_cast<uintptr_t>(device), name, nextMark());
}

}  // namespace

extern "C" {

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance instance,
                                                               const char* name) {
  void* address = std::string_view(name) == "vkGetDeviceProcAddr"
                      ? reinterpret_cast<void*>(&deviceLookup)
                      : nextMark();
  return answer(FakeViaInstance, reinterpret_cast<uintptr_t>(instance), name, address);
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice device, const char* name) {
  return answer(FakeViaExportedDevice, reinterpret_cast<uintptr_t>(device), name, nextMark());
}

void fakeVulkanRefuse(const char* name) { refused.insert(name); }

void fakeVulkanForget() { lookups.clear(); }

size_t fakeVulkanLookupCount() { return lookups.size(); }

FakeLookup fakeVulkanLookup(size_t index) {
  const Record& r = lookups.at(index);
  return {r.via, r.handle, r.name.c_str(), r.answer};
}
}
