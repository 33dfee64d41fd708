// The display and the window, watched: losing either, at any moment after SDL
// has connected, ends the program as a fatal exit that says which was lost
// ("X11: lost the connection to the display", "X11: lost the window: ...",
// "Wayland: lost the connection to the display"), never as a library's own
// handler, another reason or a hang.
//
// Everything is looked up at run time, and only where SDL runs on that window
// system; where a function is missing nothing is watched. Every call of
// these is made from the main thread, but WaylandSocket's and
// CheckWaylandSocket's, which the quit thread makes.
#pragma once

#include <cstdint>

namespace display {

// Before SDL_Init, which connects to the X server inside: Xlib's handlers,
// which are process-wide, go in as soon as libX11 is loaded (here, where an
// X server is named), so a server that goes while SDL starts ends the
// program with its own line, not Xlib's text and exit.
void HandleXErrors();

// Right after SDL_Init: SDL's Wayland connection, where SDL runs on
// Wayland, to be asked after.
void WatchDisplay();

// SDL's Wayland socket, or -1: while SDL_CreateWindow runs, which SDL 3.2
// may never leave on Wayland (it waits for the window's first configure
// event whether or not the compositor is still there), the quit thread
// watches it (cmd/quit.h) and calls CheckWaylandSocket from there when it
// hangs up: the lost connection's fatal exit.
int WaylandSocket();
void CheckWaylandSocket();

// Once the window exists: what the checks ask about it.
void WatchWindow(uintptr_t window);

// Asks whether the display and the window are still there, and takes the
// fatal exit that says which was lost when one is not; returns when both
// are. For a quit, which may come from a display that went away, and for
// every failure that a lost display could cause, before its own message.
void CheckDisplay();

}  // namespace display
