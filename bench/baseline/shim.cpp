// A forwarding libvulkan.so.1 for the side-by-side benchmark. Put first on
// LD_LIBRARY_PATH, it is what both the player and the baseline open; it opens
// the system's loader by path and hands its lookups through, so both programs
// pay the same for it. What it adds:
//   - every presentation is counted and time-stamped; after the N-th one
//     (VARN_BENCH_FRAMES) it sends the process SIGTERM, as a user's kill
//     does (to the process, not to the presenting thread: the player takes
//     its quit signals on a thread of its own), which each program turns
//     into a quit, so it ends the way a closed window ends it;
//   - the process's CPU time and the presenting thread's are taken at the
//     first and the last presentation and, when the allocation counter is preloaded, its
//     allocation counts at those and at the warm-up one (VARN_BENCH_WARMUP);
//   - the present mode and image count asked of vkCreateSwapchainKHR are
//     kept, to show which mode was measured;
//   - the time spent inside vkGetInstanceProcAddr and vkGetDeviceProcAddr is
//     added up, per kind of lookup;
//   - at exit it writes all of it, with the peak resident size, to the file
//     named by VARN_BENCH_OUT.
// Environment: VARN_BENCH_REAL_VULKAN (the loader's path), VARN_BENCH_FRAMES,
// VARN_BENCH_WARMUP, VARN_BENCH_EXEC_NS (set by bench-launch), VARN_BENCH_OUT.
//
// Nothing here allocates on the way to the last presentation: the time stamps
// go to a fixed array.

#include <dlfcn.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <vulkan/vulkan_core.h>

#define VARN_EXPORT extern "C" __attribute__((visibility("default")))

VARN_EXPORT PFN_vkVoidFunction vkGetInstanceProcAddr(VkInstance instance, const char* name);
VARN_EXPORT PFN_vkVoidFunction vkGetDeviceProcAddr(VkDevice device, const char* name);

namespace {

constexpr const char* defaultLoader = "/usr/lib/x86_64-linux-gnu/libvulkan.so.1";
constexpr uint32_t maxStamps = 1u << 16;

using AllocCounts = void (*)(uint64_t out[3]);

struct Lookups {
  uint64_t calls = 0;
  uint64_t ns = 0;
};

PFN_vkGetInstanceProcAddr realGetInstanceProcAddr = nullptr;
PFN_vkGetDeviceProcAddr realGetDeviceProcAddr = nullptr;
AllocCounts allocCounts = nullptr;

uint64_t frames = 0;  // 0: never end the process
uint64_t warmup = 100;
int64_t execNs = -1;
const char* outPath = nullptr;

uint64_t presents = 0;
uint64_t stamps[maxStamps];
// Lookups with a null instance, with an instance, and through the device.
Lookups globalLookups, instanceLookups, deviceLookups;
uint64_t cpuFirst = 0, cpuLast = 0;
// The presenting thread alone: the one that runs the program's own code.
uint64_t threadFirst = 0, threadLast = 0;
uint64_t allocFirst[3], allocWarm[3], allocLast[3];
long rssLastKb = -1, rssExactKb = -1;
int64_t presentMode = -1, minImageCount = -1;

uint64_t clockNs(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}
uint64_t nowNs() { return clockNs(CLOCK_MONOTONIC); }

uint64_t envNumber(const char* name, uint64_t fallback) {
  const char* text = getenv(name);
  return text && *text ? strtoull(text, nullptr, 10) : fallback;
}

void snapshotAllocs(uint64_t out[3]) {
  if (allocCounts) {
    allocCounts(out);
  } else {
    out[0] = out[1] = out[2] = 0;
  }
}

// A field of a /proc/self file in kB, or -1.
long procKb(const char* path, const char* field) {
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  const size_t len = strlen(field);
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, field, len) == 0 && line[len] == ':') {
      kb = strtol(line + len + 1, nullptr, 10);
      break;
    }
  }
  fclose(f);
  return kb;
}

__attribute__((constructor)) void openLoader() {
  const char* path = getenv("VARN_BENCH_REAL_VULKAN");
  if (!path || !*path) path = defaultLoader;
  void* lib = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  if (!lib) {
    fprintf(stderr, "bench shim: %s\n", dlerror());
    _exit(111);
  }
  realGetInstanceProcAddr =
      reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(lib, "vkGetInstanceProcAddr"));
  if (!realGetInstanceProcAddr) {
    fprintf(stderr, "bench shim: %s has no vkGetInstanceProcAddr\n", path);
    _exit(111);
  }
  frames = envNumber("VARN_BENCH_FRAMES", 0);
  warmup = envNumber("VARN_BENCH_WARMUP", warmup);
  if (const char* text = getenv("VARN_BENCH_EXEC_NS")) execNs = strtoll(text, nullptr, 10);
  outPath = getenv("VARN_BENCH_OUT");
  allocCounts = reinterpret_cast<AllocCounts>(dlsym(RTLD_DEFAULT, "varn_alloc_counts"));
}

void onPresent() {
  const uint64_t t = nowNs();
  ++presents;
  if (presents <= maxStamps) stamps[presents - 1] = t;
  if (presents == 1) {
    cpuFirst = clockNs(CLOCK_PROCESS_CPUTIME_ID);
    threadFirst = clockNs(CLOCK_THREAD_CPUTIME_ID);
    snapshotAllocs(allocFirst);
  }
  if (presents == warmup) snapshotAllocs(allocWarm);
  if (frames && presents == frames) {
    cpuLast = clockNs(CLOCK_PROCESS_CPUTIME_ID);
    threadLast = clockNs(CLOCK_THREAD_CPUTIME_ID);
    snapshotAllocs(allocLast);
    rssLastKb = procKb("/proc/self/status", "VmRSS");
    // Counted page by page, where the status file's counters may lag.
    rssExactKb = procKb("/proc/self/smaps_rollup", "Rss");
    kill(getpid(), SIGTERM);
  }
}

void noteSwapchain(const VkSwapchainCreateInfoKHR* info) {
  presentMode = info->presentMode;
  minImageCount = info->minImageCount;
}

// The two lookups may hand out different functions for the same command (the
// loader's trampoline and the driver's own), so each kind of lookup keeps the
// real functions it handed out.
enum Via { viaInstance, viaDevice };

template <Via via>
struct Real {
  static inline PFN_vkQueuePresentKHR present = nullptr;
  static inline PFN_vkCreateSwapchainKHR createSwapchain = nullptr;
};

template <Via via>
VkResult VKAPI_CALL present(VkQueue queue, const VkPresentInfoKHR* info) {
  const VkResult r = Real<via>::present(queue, info);
  onPresent();
  return r;
}

template <Via via>
VkResult VKAPI_CALL createSwapchain(VkDevice device, const VkSwapchainCreateInfoKHR* info,
                                    const VkAllocationCallbacks* allocator,
                                    VkSwapchainKHR* swapchain) {
  noteSwapchain(info);
  return Real<via>::createSwapchain(device, info, allocator, swapchain);
}

// Times one lookup of the real loader into the given tally.
template <class Lookup, class Handle>
PFN_vkVoidFunction timed(Lookups& tally, Lookup lookup, Handle handle, const char* name) {
  const uint64_t t0 = nowNs();
  PFN_vkVoidFunction f = lookup(handle, name);
  const uint64_t t1 = nowNs();
  ++tally.calls;
  tally.ns += t1 - t0;
  return f;
}

// Keeps the real function in slot and hands out the shim's own instead.
template <class Real, class Own>
PFN_vkVoidFunction swap(Real& slot, PFN_vkVoidFunction f, Own own) {
  slot = reinterpret_cast<Real>(f);
  return reinterpret_cast<PFN_vkVoidFunction>(own);
}

// The shim's own function in place of the loader's, for the four names it
// intercepts; f as it was for every other name.
template <Via via>
PFN_vkVoidFunction intercept(PFN_vkVoidFunction f, const char* name) {
  if (!f || !name) return f;
  if (strcmp(name, "vkQueuePresentKHR") == 0) return swap(Real<via>::present, f, present<via>);
  if (strcmp(name, "vkCreateSwapchainKHR") == 0) {
    return swap(Real<via>::createSwapchain, f, createSwapchain<via>);
  }
  if (strcmp(name, "vkGetDeviceProcAddr") == 0) {
    return swap(realGetDeviceProcAddr, f, vkGetDeviceProcAddr);
  }
  if (strcmp(name, "vkGetInstanceProcAddr") == 0) {
    return reinterpret_cast<PFN_vkVoidFunction>(vkGetInstanceProcAddr);
  }
  return f;
}

void printLookups(FILE* f, const char* key, const Lookups& tally) {
  fprintf(f, "%s_calls=%" PRIu64 "\n%s_ns=%" PRIu64 "\n", key, tally.calls, key, tally.ns);
}

void printAllocs(FILE* f, const char* key, const uint64_t counts[3]) {
  fprintf(f, "%s=%" PRIu64 " %" PRIu64 " %" PRIu64 "\n", key, counts[0], counts[1], counts[2]);
}

__attribute__((destructor)) void writeReport() {
  if (!outPath) return;
  // Taken before the report's own stream allocates.
  uint64_t allocExit[3];
  snapshotAllocs(allocExit);
  FILE* f = fopen(outPath, "w");
  if (!f) return;
  fprintf(f, "exec_ns=%" PRId64 "\n", execNs);
  fprintf(f, "frames=%" PRIu64 "\nwarmup=%" PRIu64 "\npresents=%" PRIu64 "\n", frames, warmup,
          presents);
  fprintf(f, "cpu_first_ns=%" PRIu64 "\ncpu_last_ns=%" PRIu64 "\n", cpuFirst, cpuLast);
  fprintf(f, "thread_first_ns=%" PRIu64 "\nthread_last_ns=%" PRIu64 "\n", threadFirst, threadLast);
  fprintf(f, "cpu_exit_ns=%" PRIu64 "\n", clockNs(CLOCK_PROCESS_CPUTIME_ID));
  fprintf(f, "present_mode=%" PRId64 "\nmin_image_count=%" PRId64 "\n", presentMode, minImageCount);
  fprintf(f, "rss_last_kb=%ld\nrss_exact_kb=%ld\nhwm_kb=%ld\n", rssLastKb, rssExactKb,
          procKb("/proc/self/status", "VmHWM"));
  printLookups(f, "lookup_global", globalLookups);
  printLookups(f, "lookup_instance", instanceLookups);
  printLookups(f, "lookup_device", deviceLookups);
  fprintf(f, "alloc_counter=%d\n", allocCounts ? 1 : 0);
  printAllocs(f, "alloc_first", allocFirst);
  printAllocs(f, "alloc_warm", allocWarm);
  printAllocs(f, "alloc_last", allocLast);
  printAllocs(f, "alloc_exit", allocExit);
  // Last, so the lines above stay easy to read: one stamp per presentation.
  const uint64_t kept = presents < maxStamps ? presents : maxStamps;
  fputs("stamps\n", f);
  for (uint64_t i = 0; i < kept; ++i) fprintf(f, "%" PRIu64 "\n", stamps[i]);
  fclose(f);
}

}  // namespace

VARN_EXPORT PFN_vkVoidFunction vkGetInstanceProcAddr(VkInstance instance, const char* name) {
  Lookups& tally = instance ? instanceLookups : globalLookups;
  return intercept<viaInstance>(timed(tally, realGetInstanceProcAddr, instance, name), name);
}

VARN_EXPORT PFN_vkVoidFunction vkGetDeviceProcAddr(VkDevice device, const char* name) {
  // Reached only through a lookup above, which set the real one.
  return intercept<viaDevice>(timed(deviceLookups, realGetDeviceProcAddr, device, name), name);
}
