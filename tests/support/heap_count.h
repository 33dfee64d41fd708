// Counts every heap allocation of the process: the malloc family is replaced
// by counting forwards to glibc's allocator, which operator new uses too. Link
// heap_count.cpp into an executable to use it.
#pragma once

#include <cstdint>

namespace heap {

// Allocation calls (malloc, calloc, realloc, the aligned forms) made so far.
uint64_t Allocations();

}  // namespace heap
