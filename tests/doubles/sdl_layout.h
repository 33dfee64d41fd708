// Where SDL3 keeps what the double writes into an event: the type leads it,
// and a window event keeps its two numbers (a size) at these offsets.
// sdl_layout_check.cpp holds them against SDL3's headers.
#pragma once

#include <cstddef>

namespace varn_double {

constexpr size_t eventSize = 128;
constexpr size_t windowEventData1 = 20;
constexpr size_t windowEventData2 = 24;

}  // namespace varn_double
