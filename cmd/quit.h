// The quit signals, SIGTERM and SIGINT: held in every thread from before main
// and taken by one thread of the program's own from a signalfd, so a quit
// reaches the program whatever its main thread waits in.
//
//   before the window exists  the quit thread ends the process itself, as the
//                             normal end: nothing is released or printed yet,
//                             and SDL_Init and SDL_CreateWindow may never
//                             return (a frozen display; on Wayland SDL 3.2
//                             waits for the window's first configure event
//                             whether or not the compositor is still there);
//   once it exists            Requested() turns true and SDL's quit event is
//                             pushed, which ends SDL's wait for an event at
//                             once; the frame loop then ends as on a closed
//                             window.
//
// A quit not ended within quitBound (the main thread inside a call that does
// not return: a display that does not answer, a write to a full pipe nobody
// reads) ends the process from the quit thread with base::Forsake: its line,
// status 1, no release, since the releases would wait on the same display.
//
// SIGINT inherited ignored (a background job of a non-interactive shell) stays
// ignored and is not taken. A child forked by the program or a library holds
// neither signal (a child made by posix_spawn sets its own mask). The quit
// thread makes one SDL call, SDL_PushEvent, which SDL makes safe from any
// thread, and no Vulkan call. While the window is made it also watches SDL's
// Wayland socket (display::WaylandSocket).
#pragma once

#include <chrono>

namespace quit {

// Long enough for any normal end (the releases take milliseconds, tens under
// a sanitizer or valgrind), short of the 5 s a session manager gives before
// it kills.
inline constexpr std::chrono::seconds quitBound{3};

// First thing in main: the signalfd and the quit thread.
void Start();

// Around SDL_CreateWindow, after SDL_Init.
void EnterWindowCreation();
// pushEvent is SDL_PushEvent where SDL has it, else null: a quit is then seen
// at the frame loop's next pass.
void LeaveWindowCreation(bool (*pushEvent)(void* event));

// Whether a quit signal has come, also one the quit thread has not read yet.
bool Requested();

}  // namespace quit
