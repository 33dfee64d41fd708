// Counts every heap allocation of the process: the malloc family and every
// form of operator new, whoever calls them. Link heap_count.cpp into an
// executable to use it. In a sanitizer build the sanitizer's runtime owns the
// allocator, and its allocation hook counts; otherwise the malloc family is
// replaced by counting forwards to glibc's allocator, which operator new uses
// too.
#pragma once

#include <cstdint>

namespace heap {

// Allocation calls made so far.
uint64_t Allocations();

}  // namespace heap
