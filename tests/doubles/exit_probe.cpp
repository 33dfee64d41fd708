// Part of the preloaded shim: the log shows whether the process's at-exit
// work ran. exit() runs atexit handlers and static destructors; _exit(), which
// ends the process at once, runs neither.

#include <cstdlib>

#include "script.h"

namespace {

struct Destroyed {
  ~Destroyed() { varn_double::Log("exit: static destructor"); }
} destroyed;

__attribute__((constructor)) void registerAtExit() {
  std::atexit([] { varn_double::Log("exit: atexit handler"); });
}

}  // namespace
