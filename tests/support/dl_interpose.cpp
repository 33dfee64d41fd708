// One stand-in for dlopen and dlerror, built two ways:
//
// - VARN_DL_WRAP: linked into a test program with -Wl,--wrap=dlopen
//   -Wl,--wrap=dlerror; the test routes names itself (fake_dl.h).
// - otherwise: a library preloaded into the player (libvarn_dlopen_shim.so)
//   that hides the library names the doubles' scenario lists, so a test can
//   show the player a machine without SDL3, with only "libvulkan.so", or with
//   neither Vulkan name, although this machine has the real ones installed.
//   Scenario key (see tests/doubles/script.h):
//     hide=LIST   library names that fail to open as if absent
//   Every dlopen of an SDL3 or Vulkan library is written to the doubles' log
//   with its outcome.
//
// A failed name fails with the text given (a hidden one with the dynamic
// loader's own wording), and that is what the next dlerror returns, once.

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_dl.h"

namespace fakedl {
namespace {

struct Target {
  bool fails;
  std::string text;  // the path to open, or the failure's dlerror text
};

// Built on first use: a sanitizer runtime may open libraries before this
// library's own initialisers have run.
struct State {
  std::map<std::string, Target> routes;
  std::vector<Open> opens;
  // What the next dlerror() reports after a failure made here.
  std::optional<std::string> pending;
};

State& state() {
  static State s;
  return s;
}

using OpenFn = void* (*)(const char*, int);
using ErrorFn = char* (*)();

// dlopen as routed; outcome says what became of it.
void* routedOpen(const char* file, int flags, OpenFn real, const char*& outcome) {
  State& s = state();
  s.opens.push_back({file ? file : "", flags});
  auto route = file ? s.routes.find(file) : s.routes.end();
  void* handle = nullptr;
  if (route == s.routes.end()) {
    handle = real(file, flags);
  } else if (route->second.fails) {
    s.pending = route->second.text;
    outcome = "hidden";
    return nullptr;
  } else {
    s.pending.reset();
    handle = real(route->second.text.c_str(), flags);
  }
  outcome = handle ? "ok" : "fail";
  return handle;
}

// Reported once, as dlerror does; the real state is cleared with it.
char* routedError(ErrorFn real) {
  State& s = state();
  if (!s.pending) return real();
  static std::string shown;
  shown = *s.pending;
  s.pending.reset();
  real();
  return shown.data();
}

}  // namespace

void Route(const std::string& name, const std::string& path) {
  state().routes[name] = {false, path};
}

void Fail(const std::string& name, const std::string& text) { state().routes[name] = {true, text}; }

const std::vector<Open>& Opens() { return state().opens; }

void ForgetOpens() { state().opens.clear(); }

}  // namespace fakedl

#ifdef VARN_DL_WRAP

extern "C" char* __real_dlerror();

extern "C" void* __wrap_dlopen(const char* file, int flags) {
  const char* outcome = nullptr;
  return fakedl::routedOpen(file, flags, &__real_dlopen, outcome);
}

extern "C" char* __wrap_dlerror() { return fakedl::routedError(&__real_dlerror); }

#else

#include "script.h"

namespace {

using fakedl::ErrorFn;
using fakedl::OpenFn;

// The next library's functions, looked up on the first call. Both are looked
// up together, before any dlopen, because a dlsym made between a failed
// dlopen and its dlerror would clear the error.
OpenFn realOpen = nullptr;
ErrorFn realError = nullptr;

void lookUp() {
  if (realOpen) return;
  realOpen = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "dlopen"));
  realError = reinterpret_cast<ErrorFn>(dlsym(RTLD_NEXT, "dlerror"));
}

bool watched(const char* name) {
  return name && (std::strstr(name, "SDL3") || std::strstr(name, "vulkan"));
}

// The scenario is read at the first SDL3 or Vulkan open, from the program's
// own code: a sanitizer runtime opens libraries before the C++ library
// could read a file.
void hideOnce() {
  static const bool hidden = [] {
    for (const std::string& name : varn_double::Split(varn_double::Get("hide", ""), ',')) {
      fakedl::Fail(name, name + ": cannot open shared object file: No such file or directory");
    }
    return true;
  }();
  (void)hidden;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* dlopen(const char* name, int flags) {
  lookUp();
  const char* outcome = nullptr;
  if (!watched(name)) return fakedl::routedOpen(name, flags, realOpen, outcome);
  hideOnce();
  void* handle = fakedl::routedOpen(name, flags, realOpen, outcome);
  varn_double::Log(std::string("dlopen ") + name + " flags=" + std::to_string(flags) + " -> " +
                   outcome);
  return handle;
}

extern "C" __attribute__((visibility("default"))) char* dlerror() {
  lookUp();
  return fakedl::routedError(realError);
}

#endif
