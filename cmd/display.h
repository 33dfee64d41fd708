// The display and the window, watched: losing either, at any moment after SDL
// has connected, ends the program as a fatal exit that says which was lost
// ("X11: lost the connection to the display", "X11: lost the window: ...",
// "Wayland: lost the connection to the display"), never as a library's own
// handler, another reason or a hang.
//
// Everything is looked up at run time, and only where SDL runs on that window
// system; where a function is missing nothing is watched. Every call of
// these is made from the main thread. The one other thread, the watcher,
// makes no SDL and no Vulkan call: it lives only while the window is made
// (see EnterWindowCreation).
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

// Around SDL_CreateWindow, which SDL 3.2 may never leave: on Wayland it
// waits for the window's first configure event whether or not the
// compositor is still there, and SDL's handlers of SIGTERM and SIGINT only
// mark a quit for the event queue, which nobody reads meanwhile. Entered
// while the quit signals are held: a watcher thread starts, and a handler in
// front of SDL's tells it of a quit. It ends the process from inside the
// call, where nothing is released or printed yet: with the lost
// connection's fatal exit once SDL's Wayland socket hangs up, and as the
// normal end on a quit. Left, the watcher ends and SDL's handlers are alone
// again.
void EnterWindowCreation();
void LeaveWindowCreation();

// Once the window exists: what the checks ask about it.
void WatchWindow(uintptr_t window);

// Asks whether the display and the window are still there, and takes the
// fatal exit that says which was lost when one is not; returns when both
// are. For a quit, which may come from a display that went away, and for
// every failure that a lost display could cause, before its own message.
void CheckDisplay();

}  // namespace display
