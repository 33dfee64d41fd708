// Compiles only where SDL3's headers are at hand; the double itself cannot
// include them, since it defines SDL's functions with signatures of its own.
#include <SDL3/SDL_events.h>

#include "sdl_layout.h"

static_assert(varn_double::eventSize == sizeof(SDL_Event));
static_assert(varn_double::windowEventData1 == offsetof(SDL_WindowEvent, data1));
static_assert(varn_double::windowEventData2 == offsetof(SDL_WindowEvent, data2));
