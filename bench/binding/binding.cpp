// What binding costs on top of the lookups it is made of, on the real driver.
//
//   A  the three binding steps: the global step, LoadInstance, LoadDevice;
//   B  the same 515 lookups (dlsym of "vkGetInstanceProcAddr", 4 global,
//      64 instance, "vkGetDeviceProcAddr", 445 device), in the same order with
//      the same handles, whose answers are summed and stored nowhere.
//
// LoadInstance and LoadDevice rebind on every call, so they repeat on one
// instance and one device. vulkan::Load binds only once per process, so A
// repeats its global step here with the same calls: the dlsym, then each of
// the four lookups stored into its entry when it answers. Processes per
// repetition would drown those five lookups in start-up noise.
//
// Instance and device are made once, outside the timing. The pairs alternate
// their order (AB, BA, ...) so drift and cache warmth fall on both sides; the
// figure to read is the median of the per-pair ratios A/B.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vk/vk.h"
#include "vulkan/commands.h"
#include "vulkan/loader.h"

using namespace varn;

namespace {

const char* const globalNames[] = {
#define VARN_GLOBAL(name, guard) "vk" #name,
#include "vulkan/commands.def"
};
const char* const instanceNames[] = {
#define VARN_INSTANCE(name, guard) "vk" #name,
#include "vulkan/commands.def"
};
const char* const deviceNames[] = {
#define VARN_DEVICE(name, guard) "vk" #name,
#include "vulkan/commands.def"
};

struct Target {
  void* lib;
  VkInstance instance;
  VkDevice device;
};

PFN_vkGetInstanceProcAddr lookupEntry(void* lib) {
  return reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(lib, "vkGetInstanceProcAddr"));
}

void bindAll(const Target& t) {
  PFN_vkGetInstanceProcAddr gipa = lookupEntry(t.lib);
#define VARN_GLOBAL(name, guard)                        \
  if (PFN_vkVoidFunction f = gipa(nullptr, "vk" #name)) \
    vulkan::Vk##name = reinterpret_cast<decltype(vulkan::Vk##name)>(f);
#include "vulkan/commands.def"
  vulkan::LoadInstance(reinterpret_cast<uintptr_t>(t.instance));
  vulkan::LoadDevice(reinterpret_cast<uintptr_t>(t.device));
}

uintptr_t lookUpAll(const Target& t) {
  PFN_vkGetInstanceProcAddr gipa = lookupEntry(t.lib);
  uintptr_t sum = 0;
  auto add = [&sum](PFN_vkVoidFunction f) { sum += reinterpret_cast<uintptr_t>(f); };
  for (const char* name : globalNames) add(gipa(nullptr, name));
  for (const char* name : instanceNames) add(gipa(t.instance, name));
  auto gdpa = reinterpret_cast<PFN_vkGetDeviceProcAddr>(gipa(t.instance, "vkGetDeviceProcAddr"));
  add(reinterpret_cast<PFN_vkVoidFunction>(gdpa));
  for (const char* name : deviceNames) add(gdpa(t.device, name));
  return sum;
}

template <class F>
double microseconds(F f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

[[noreturn]] void fail(std::string_view what) {
  std::fprintf(stderr, "bench-binding: %.*s\n", int(what.size()), what.data());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 2000;
  constexpr int warmup = 50;

  if (vk::Error err = vk::Load()) fail(err.Text());
  vk::InstanceConfig config;
  config.ApplicationName = "bench-binding";
  config.Extensions = {"VK_KHR_surface"};
  vk::Ret<vk::Instance> instance = vk::CreateInstance(config);
  if (instance.err) fail(instance.err.Text());
  vk::Ret<std::vector<vk::PhysicalDevice>> gpus = instance.value.EnumeratePhysicalDevices();
  if (gpus.err || gpus.value.empty()) fail("no GPU");
  vk::Ret<uint32_t> family = gpus.value[0].GraphicsFamily();
  if (family.err) fail(family.err.Text());
  vk::DeviceAndQueue device = gpus.value[0].CreateDevice({family.value, {"VK_KHR_swapchain"}});
  if (device.err) fail(device.err.Text());

  // The library the loader opened: the first of its names that is loaded.
  void* lib = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (!lib) lib = dlopen("libvulkan.so", RTLD_NOW | RTLD_NOLOAD);
  if (!lib) fail("no Vulkan library loaded");
  // The wrapper's handles are Vulkan's, as values.
  const Target target = {lib, reinterpret_cast<VkInstance>(instance.value.handle),
                         reinterpret_cast<VkDevice>(device.device.handle)};

  volatile uintptr_t sink = 0;
  std::vector<double> bound, looked, ratios;
  for (int i = -warmup; i < pairs; ++i) {
    double a = 0, b = 0;
    auto timeA = [&] { a = microseconds([&] { bindAll(target); }); };
    auto timeB = [&] { b = microseconds([&] { sink = sink + lookUpAll(target); }); };
    if (i % 2 == 0) {
      timeA();
      timeB();
    } else {
      timeB();
      timeA();
    }
    if (i < 0) continue;
    bound.push_back(a);
    looked.push_back(b);
    ratios.push_back(a / b);
  }

  const size_t lookups =
      1 + std::size(globalNames) + std::size(instanceNames) + 1 + std::size(deviceNames);
  std::printf("bench-binding: %d pairs (A B alternated), %zu lookups per run\n", pairs, lookups);
  std::printf("  A binding steps   median %8.1f us\n", median(bound));
  std::printf("  B bare lookups    median %8.1f us\n", median(looked));
  std::printf(
      "  A/B               median of pair ratios %.3f, ratio of medians %.3f"
      " (target <= 1.10)\n",
      median(ratios), median(bound) / median(looked));

  device.device.Destroy();
  instance.value.Destroy();
  return 0;
}
