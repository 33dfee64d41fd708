// Preloaded (LD_PRELOAD) into a program to count its heap allocations, each
// one charged to whoever asked for the memory: the innermost caller outside
// the C and C++ runtime libraries. A caller in the main executable counts as
// the program's own (for the player: cmd/, vk/, vulkan/ and base/, which are
// linked into it); anything else (the driver, SDL, the X libraries, the
// Vulkan loader) counts as other.
//
// varn_alloc_counts() hands out {all, program's own, other}; the benchmark's
// forwarding libvulkan.so.1 reads it at chosen presentations.
//
// Counting is slow (a stack walk per allocation) and serves counting runs
// only, never timed ones.

#include <errno.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

#define VARN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum Owner : uint8_t { ownerOther, ownerProgram, ownerRuntime };

struct Range {
  uintptr_t lo, hi;
  Owner owner;
};

constexpr int maxRanges = 1024;
constexpr int maxDepth = 32;

std::atomic<uint64_t> allCount{0}, programCount{0}, otherCount{0};

// The executable segments of every loaded object, rebuilt when a caller's
// address falls in none of them (a library opened since the last build).
pthread_mutex_t rangesLock = PTHREAD_MUTEX_INITIALIZER;
Range ranges[maxRanges];
int rangeCount = 0;

// Set while this thread is inside the counter: the stack walk may allocate
// (the unwinder's first use loads libgcc_s), and that must not recurse.
__thread bool inside __attribute__((tls_model("initial-exec"))) = false;

bool endsWith(const char* text, const char* suffix) {
  const size_t n = strlen(text), m = strlen(suffix);
  return n >= m && strcmp(text + n - m, suffix) == 0;
}

Owner ownerOf(const dl_phdr_info* info) {
  const char* name = info->dlpi_name ? info->dlpi_name : "";
  if (!*name) return ownerProgram;  // the main executable has no name here
  // This library, and the runtimes that allocate on behalf of their caller.
  const uintptr_t self = reinterpret_cast<uintptr_t>(&ownerOf);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    const uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD && self >= lo && self < lo + ph.p_memsz) return ownerRuntime;
  }
  for (const char* runtime : {"/libc.so.6", "/libstdc++.so.6", "/libgcc_s.so.1"}) {
    if (endsWith(name, runtime)) return ownerRuntime;
  }
  return ownerOther;
}

int addRanges(dl_phdr_info* info, size_t, void*) {
  const Owner owner = ownerOf(info);
  for (int i = 0; i < info->dlpi_phnum && rangeCount < maxRanges; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
    const uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
    ranges[rangeCount++] = {lo, lo + ph.p_memsz, owner};
  }
  return 0;
}

bool find(uintptr_t address, Owner& owner) {
  for (int i = 0; i < rangeCount; ++i) {
    if (address >= ranges[i].lo && address < ranges[i].hi) {
      owner = ranges[i].owner;
      return true;
    }
  }
  return false;
}

// The owner of the innermost frame outside the runtimes; other when none is
// found within the walked depth.
Owner caller() {
  void* frames[maxDepth];
  const int depth = backtrace(frames, maxDepth);
  pthread_mutex_lock(&rangesLock);
  Owner result = ownerOther;
  for (int i = 1; i < depth; ++i) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(frames[i]);
    Owner owner;
    if (!find(address, owner)) {
      rangeCount = 0;
      dl_iterate_phdr(addRanges, nullptr);
      if (!find(address, owner)) continue;  // not in any object (e.g. the vDSO)
    }
    if (owner != ownerRuntime) {
      result = owner;
      break;
    }
  }
  pthread_mutex_unlock(&rangesLock);
  return result;
}

void count() {
  allCount.fetch_add(1, std::memory_order_relaxed);
  if (inside) {
    otherCount.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  inside = true;
  const Owner owner = caller();
  inside = false;
  (owner == ownerProgram ? programCount : otherCount).fetch_add(1, std::memory_order_relaxed);
}

// The unwinder is loaded on its first use; do that before main, not inside
// the program's first allocation.
__attribute__((constructor)) void primeUnwinder() {
  inside = true;
  void* frames[2];
  backtrace(frames, 2);
  inside = false;
}

}  // namespace

VARN_EXPORT void varn_alloc_counts(uint64_t out[3]) {
  out[0] = allCount.load(std::memory_order_relaxed);
  out[1] = programCount.load(std::memory_order_relaxed);
  out[2] = otherCount.load(std::memory_order_relaxed);
}

VARN_EXPORT void* malloc(size_t size) {
  count();
  return __libc_malloc(size);
}

VARN_EXPORT void* calloc(size_t n, size_t size) {
  count();
  return __libc_calloc(n, size);
}

VARN_EXPORT void* realloc(void* p, size_t size) {
  count();
  return __libc_realloc(p, size);
}

VARN_EXPORT void* memalign(size_t alignment, size_t size) {
  count();
  return __libc_memalign(alignment, size);
}

VARN_EXPORT void* aligned_alloc(size_t alignment, size_t size) {
  count();
  return __libc_memalign(alignment, size);
}

VARN_EXPORT int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1))) return EINVAL;
  count();
  void* p = __libc_memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

VARN_EXPORT void* valloc(size_t size) {
  count();
  return __libc_memalign(4096, size);
}
