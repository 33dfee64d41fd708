// Preloaded into the player: logs every dlopen of the SDL3 and Vulkan
// libraries and hides the Vulkan library names that the scenario lists, so a
// test can show the player a machine with only "libvulkan.so", or with
// neither name, although this machine has the real loader installed.
//
// Scenario key (see script.h):
//   hide=LIST   library names that fail to open as if absent
// A hidden name fails with the dynamic loader's own wording, and the text is
// what the next dlerror returns.

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "script.h"

namespace {

using Open = void* (*)(const char*, int);
using LastError = char* (*)();

// The next library's functions, looked up on the first call: a sanitizer
// runtime may open libraries before the shim's own initialisers have run.
// Both are looked up together, before any dlopen, because a dlsym made
// between a failed dlopen and its dlerror would clear the error.
Open realOpen = nullptr;
LastError realError = nullptr;

void lookUp() {
  if (realOpen) return;
  realOpen = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
  realError = reinterpret_cast<LastError>(dlsym(RTLD_NEXT, "dlerror"));
}

// The text of a hidden library's failure until dlerror has reported it.
std::string pending;
bool hasPending = false;

bool watched(const char* name) {
  return name && (std::strstr(name, "SDL3") || std::strstr(name, "vulkan"));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* dlopen(const char* name, int flags) {
  lookUp();
  if (!watched(name)) return realOpen(name, flags);
  const std::string line = std::string("dlopen ") + name + " flags=" + std::to_string(flags);
  for (const std::string& hidden : varn_double::Split(varn_double::Get("hide", ""), ',')) {
    if (hidden == name) {
      varn_double::Log(line + " -> hidden");
      pending = hidden + ": cannot open shared object file: No such file or directory";
      hasPending = true;
      return nullptr;
    }
  }
  void* handle = realOpen(name, flags);
  varn_double::Log(line + (handle ? " -> ok" : " -> fail"));
  return handle;
}

extern "C" __attribute__((visibility("default"))) char* dlerror() {
  lookUp();
  if (!hasPending) return realError();
  // Reported once, as dlerror does; the real state is cleared with it.
  static std::string reported;
  reported = pending;
  hasPending = false;
  realError();
  return reported.data();
}
