// The values the program copies from SDL3's headers, which it never needs to
// build: the flags it passes, the events it reads, and where an event keeps
// its type and a window event its two numbers (SDL_WindowEvent's data1 and
// data2: for a new size, the size in pixels). The SDL test double and the test
// hooks write and read events by the same values.
//
// Where SDL3's headers are at hand, they check every value. A file that
// defines SDL's functions with signatures of its own (the double) defines
// VARN_SDL_ABI_UNCHECKED first: SDL's declarations would clash with its.
#pragma once

#include <cstddef>
#include <cstdint>

// Each value as (name, type, value, what SDL3's headers call it).
#define VARN_SDL_ABI(X)                                                                   \
  X(initVideo, uint32_t, 0x20, SDL_INIT_VIDEO)                                            \
  X(windowVulkan, uint64_t, 0x10000000, SDL_WINDOW_VULKAN)                                \
  X(windowResizable, uint64_t, 0x20, SDL_WINDOW_RESIZABLE)                                \
  X(sdlEventQuit, uint32_t, 0x100, SDL_EVENT_QUIT)                                        \
  X(sdlEventSize, size_t, 128, sizeof(SDL_Event))                                         \
  /* The window events, first to last. */                                                 \
  X(sdlEventWindowFirst, uint32_t, 0x202, SDL_EVENT_WINDOW_FIRST)                         \
  X(sdlEventWindowShown, uint32_t, 0x202, SDL_EVENT_WINDOW_SHOWN)                         \
  X(sdlEventWindowHidden, uint32_t, 0x203, SDL_EVENT_WINDOW_HIDDEN)                       \
  X(sdlEventWindowExposed, uint32_t, 0x204, SDL_EVENT_WINDOW_EXPOSED)                     \
  X(sdlEventWindowMoved, uint32_t, 0x205, SDL_EVENT_WINDOW_MOVED)                         \
  X(sdlEventWindowResized, uint32_t, 0x206, SDL_EVENT_WINDOW_RESIZED)                     \
  X(sdlEventWindowPixelSizeChanged, uint32_t, 0x207, SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED) \
  X(sdlEventWindowMinimized, uint32_t, 0x209, SDL_EVENT_WINDOW_MINIMIZED)                 \
  X(sdlEventWindowMaximized, uint32_t, 0x20A, SDL_EVENT_WINDOW_MAXIMIZED)                 \
  X(sdlEventWindowRestored, uint32_t, 0x20B, SDL_EVENT_WINDOW_RESTORED)                   \
  X(sdlEventWindowSafeAreaChanged, uint32_t, 0x215, SDL_EVENT_WINDOW_SAFE_AREA_CHANGED)   \
  X(sdlEventWindowOccluded, uint32_t, 0x216, SDL_EVENT_WINDOW_OCCLUDED)                   \
  X(sdlEventWindowLast, uint32_t, 0x21A, SDL_EVENT_WINDOW_LAST)                           \
  X(sdlWindowEventData1, size_t, 20, offsetof(SDL_WindowEvent, data1))                    \
  X(sdlWindowEventData2, size_t, 24, offsetof(SDL_WindowEvent, data2))

namespace sdl {

#define VARN_SDL_VALUE(name, type, value, sdlName) inline constexpr type name = value;
VARN_SDL_ABI(VARN_SDL_VALUE)
#undef VARN_SDL_VALUE

}  // namespace sdl

#if !defined(VARN_SDL_ABI_UNCHECKED) && __has_include(<SDL3/SDL_events.h>)
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_video.h>

#define VARN_SDL_CHECK(name, type, value, sdlName) \
  static_assert(sdl::name == sdlName, #name " is not " #sdlName);
VARN_SDL_ABI(VARN_SDL_CHECK)
#undef VARN_SDL_CHECK
#endif
