// The control surface of libvarn_test_fake_vulkan.so, a stand-in for the Vulkan
// loader library. Its vkGetInstanceProcAddr answers every name except the
// refused ones, each answer a distinct address, and records every lookup; the
// device lookup it hands out for "vkGetDeviceProcAddr" records likewise.
// The addresses are marks, not functions: the tests compare them, never call
// them. Tests reach these functions with dlsym on the library's handle.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Which lookup answered.
enum FakeVia : int {
  // The exported vkGetInstanceProcAddr.
  FakeViaInstance = 1,
  // The device lookup that the instance lookup returns for "vkGetDeviceProcAddr".
  FakeViaDevice = 2,
  // The exported vkGetDeviceProcAddr symbol, which the loader must not use.
  FakeViaExportedDevice = 3,
};

struct FakeLookup {
  FakeVia via;
  uintptr_t handle;
  const char* name;  // valid until fakeVulkanForget
  void* answer;      // null for a refused name
};

// From now on lookups of name answer 0, through every lookup.
void fakeVulkanRefuse(const char* name);
// Forgets every lookup recorded so far; refusals stay.
void fakeVulkanForget();
size_t fakeVulkanLookupCount();
FakeLookup fakeVulkanLookup(size_t index);

using FakeVulkanRefuseFn = decltype(&fakeVulkanRefuse);
using FakeVulkanForgetFn = decltype(&fakeVulkanForget);
using FakeVulkanLookupCountFn = decltype(&fakeVulkanLookupCount);
using FakeVulkanLookupFn = decltype(&fakeVulkanLookup);
}
