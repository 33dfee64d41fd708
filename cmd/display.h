// The display and the window, watched: losing either, at any moment after SDL
// has connected, ends the program as a fatal exit that says which was lost
// ("X11: lost the connection to the display", "X11: lost the window: ...",
// "Wayland: lost the connection to the display"), never as a library's own
// handler, another reason or a hang.
//
// Everything is looked up at run time, and only where SDL runs on that window
// system; where a function is missing nothing is watched. Every call of
// these is made from the main thread. The one other thread, the watcher,
// makes no SDL and no Vulkan call: it waits on SDL's Wayland connection and
// on the quit signals, and ends the process only where the main thread
// cannot (see WatchDisplay).
#pragma once

#include <cstdint>

namespace display {

// Before SDL_Init, which connects to the X server inside: Xlib's handlers,
// which are process-wide, go in as soon as libX11 is loaded (here, where an
// X server is named), so a server that goes while SDL starts ends the
// program with its own line, not Xlib's text and exit.
void HandleXErrors();

// Right after SDL_Init, while SIGTERM and SIGINT are still held: Xlib's
// handlers again where SDL runs on X11 (SDL may have put its own in); SDL's
// handlers of SIGTERM and SIGINT are chained, so the watcher hears of
// a quit too; and the watcher starts. It ends the process where SDL can
// still be inside a call that never returns: at once while the window is
// being made (SDL 3.2 waits on Wayland for the window's first configure
// event whether or not the compositor is still there), on a lost connection
// as the fatal exit and on a quit signal as a normal end, since nothing is
// released or printed by then; elsewhere on a lost connection that the main
// thread has not reported a second later.
void WatchDisplay();

// Around SDL_CreateWindow.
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
