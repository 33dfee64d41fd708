#include "heap_count.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define VARN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARN_SANITIZED 1
#endif
#endif

namespace heap {
namespace {

// Relaxed: a counter that must not itself allocate or lock.
std::atomic<uint64_t> allocations{0};

void count() { allocations.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

uint64_t Allocations() { return allocations.load(std::memory_order_relaxed); }

}  // namespace heap

#ifdef VARN_SANITIZED

// The sanitizer's runtime calls these on every allocation and release it
// makes, for malloc and operator new alike.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));

namespace {

void counted(const volatile void*, size_t) { heap::count(); }
void released(const volatile void*) {}

// Installed before main, while the process has one thread.
[[maybe_unused]] const bool installed =
    __sanitizer_install_malloc_and_free_hooks(counted, released) != 0;

}  // namespace

#else

// glibc's own entry points, which its public malloc family forwards to.
extern "C" {
void* __libc_malloc(size_t size) noexcept;
void* __libc_calloc(size_t count, size_t size) noexcept;
void* __libc_realloc(void* pointer, size_t size) noexcept;
void* __libc_memalign(size_t alignment, size_t size) noexcept;
void __libc_free(void* pointer) noexcept;

// An executable's definitions take the place of libc's for every library,
// libstdc++'s operator new included.
void* malloc(size_t size) noexcept {
  heap::count();
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
  heap::count();
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) noexcept {
  heap::count();
  return __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size) noexcept {
  heap::count();
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
  heap::count();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  heap::count();
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* pointer = __libc_memalign(alignment, size);
  if (!pointer) return ENOMEM;
  *out = pointer;
  return 0;
}

void free(void* pointer) noexcept { __libc_free(pointer); }
}

#endif
