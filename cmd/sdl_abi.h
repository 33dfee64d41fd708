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

namespace sdl {

constexpr uint32_t initVideo = 0x20;           // SDL_INIT_VIDEO
constexpr uint64_t windowVulkan = 0x10000000;  // SDL_WINDOW_VULKAN
constexpr uint64_t windowResizable = 0x20;     // SDL_WINDOW_RESIZABLE
constexpr uint32_t sdlEventQuit = 0x100;       // SDL_EVENT_QUIT
constexpr size_t sdlEventSize = 128;           // sizeof(SDL_Event)

// The window events, first to last.
constexpr uint32_t sdlEventWindowFirst = 0x202;             // SDL_EVENT_WINDOW_FIRST
constexpr uint32_t sdlEventWindowShown = 0x202;             // SDL_EVENT_WINDOW_SHOWN
constexpr uint32_t sdlEventWindowHidden = 0x203;            // SDL_EVENT_WINDOW_HIDDEN
constexpr uint32_t sdlEventWindowExposed = 0x204;           // SDL_EVENT_WINDOW_EXPOSED
constexpr uint32_t sdlEventWindowMoved = 0x205;             // SDL_EVENT_WINDOW_MOVED
constexpr uint32_t sdlEventWindowResized = 0x206;           // SDL_EVENT_WINDOW_RESIZED
constexpr uint32_t sdlEventWindowPixelSizeChanged = 0x207;  // SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED
constexpr uint32_t sdlEventWindowMinimized = 0x209;         // SDL_EVENT_WINDOW_MINIMIZED
constexpr uint32_t sdlEventWindowMaximized = 0x20A;         // SDL_EVENT_WINDOW_MAXIMIZED
constexpr uint32_t sdlEventWindowRestored = 0x20B;          // SDL_EVENT_WINDOW_RESTORED
constexpr uint32_t sdlEventWindowSafeAreaChanged = 0x215;   // SDL_EVENT_WINDOW_SAFE_AREA_CHANGED
constexpr uint32_t sdlEventWindowOccluded = 0x216;          // SDL_EVENT_WINDOW_OCCLUDED
constexpr uint32_t sdlEventWindowLast = 0x21A;              // SDL_EVENT_WINDOW_LAST
constexpr size_t sdlWindowEventData1 = 20;                  // offsetof(SDL_WindowEvent, data1)
constexpr size_t sdlWindowEventData2 = 24;                  // offsetof(SDL_WindowEvent, data2)

}  // namespace sdl

#if !defined(VARN_SDL_ABI_UNCHECKED) && __has_include(<SDL3/SDL_events.h>)
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_video.h>

static_assert(sdl::initVideo == SDL_INIT_VIDEO);
static_assert(sdl::windowVulkan == SDL_WINDOW_VULKAN);
static_assert(sdl::windowResizable == SDL_WINDOW_RESIZABLE);
static_assert(sdl::sdlEventQuit == SDL_EVENT_QUIT);
static_assert(sdl::sdlEventSize == sizeof(SDL_Event));
static_assert(sdl::sdlEventWindowFirst == SDL_EVENT_WINDOW_FIRST);
static_assert(sdl::sdlEventWindowShown == SDL_EVENT_WINDOW_SHOWN);
static_assert(sdl::sdlEventWindowHidden == SDL_EVENT_WINDOW_HIDDEN);
static_assert(sdl::sdlEventWindowExposed == SDL_EVENT_WINDOW_EXPOSED);
static_assert(sdl::sdlEventWindowMoved == SDL_EVENT_WINDOW_MOVED);
static_assert(sdl::sdlEventWindowResized == SDL_EVENT_WINDOW_RESIZED);
static_assert(sdl::sdlEventWindowPixelSizeChanged == SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED);
static_assert(sdl::sdlEventWindowMinimized == SDL_EVENT_WINDOW_MINIMIZED);
static_assert(sdl::sdlEventWindowMaximized == SDL_EVENT_WINDOW_MAXIMIZED);
static_assert(sdl::sdlEventWindowRestored == SDL_EVENT_WINDOW_RESTORED);
static_assert(sdl::sdlEventWindowSafeAreaChanged == SDL_EVENT_WINDOW_SAFE_AREA_CHANGED);
static_assert(sdl::sdlEventWindowOccluded == SDL_EVENT_WINDOW_OCCLUDED);
static_assert(sdl::sdlEventWindowLast == SDL_EVENT_WINDOW_LAST);
static_assert(sdl::sdlWindowEventData1 == offsetof(SDL_WindowEvent, data1));
static_assert(sdl::sdlWindowEventData2 == offsetof(SDL_WindowEvent, data2));
#endif
