#include "base/trace.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace varn::base {
namespace {

// GCC's libbacktrace reads the line tables and symbol tables of the program
// and of every library loaded, in memory it maps itself (no malloc), and
// reports inlined calls; what it cannot read it says through onError.
struct Trace {
  backtrace_state* state = nullptr;
  const void* programBase = nullptr;
  std::string text;
  int frames = 0;
  bool failed = false;
};

void onError(void* data, const char*, int) { static_cast<Trace*>(data)->failed = true; }

void onSymbol(void* data, uintptr_t, const char* name, uintptr_t, uintptr_t) {
  if (name) *static_cast<const char**>(data) = name;
}

// A C++ name as the source spells it; others (C functions, and the bare names
// the line tables give the functions of an unnamed namespace) as they are.
// False when the demangler cannot allocate.
bool appendReadable(std::string& text, const char* name) {
  if (std::strncmp(name, "_Z", 2) != 0) {
    text += name;
    return true;
  }
  int status = 0;
  char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status == -1) return false;
  text += demangled ? demangled : name;
  std::free(demangled);
  return true;
}

void appendFrame(Trace& trace, uintptr_t pc, const char* file, int line, const char* function) {
  char head[48];
  std::snprintf(head, sizeof head, "#%d 0x%" PRIxPTR, trace.frames++, pc);
  trace.text += head;
  if (!function) backtrace_syminfo(trace.state, pc, onSymbol, onError, &function);
  if (function) {
    trace.text += " in ";
    if (!appendReadable(trace.text, function)) trace.failed = true;
  }
  if (file) {
    trace.text += ' ';
    const std::string_view project = VARN_PROJECT_DIR;
    trace.text += std::string_view(file).starts_with(project) ? file + project.size() : file;
    trace.text += ':';
    trace.text += std::to_string(line);
  }
  // Which library, for a frame outside the program or without a source line.
  Dl_info where;
  if (dladdr(reinterpret_cast<void*>(pc), &where) && where.dli_fname &&
      (!file || where.dli_fbase != trace.programBase)) {
    char offset[32];
    std::snprintf(offset, sizeof offset, "+0x%" PRIxPTR ")",
                  pc - reinterpret_cast<uintptr_t>(where.dli_fbase));
    trace.text += " (";
    trace.text += where.dli_fname;
    trace.text += offset;
  }
  trace.text += '\n';
}

// Called for each frame, inlined calls first; non-zero ends the walk.
int onFrame(void* data, uintptr_t pc, const char* file, int line, const char* function) {
  Trace& trace = *static_cast<Trace*>(data);
  // The unwinder's end: the caller of the process's first function.
  if (pc == 0 || pc == UINTPTR_MAX) return 1;
  // Nothing may unwind through libbacktrace's C frames; what can be thrown
  // here is std::bad_alloc.
  try {
    appendFrame(trace, pc, file, line, function);
  } catch (...) {
    trace.failed = true;
  }
  return trace.failed ? 1 : 0;
}

}  // namespace

std::string StackTrace() noexcept {
  Trace trace;
  Dl_info self;
  if (dladdr(reinterpret_cast<void*>(&StackTrace), &self)) trace.programBase = self.dli_fbase;
  // Not threaded: the abort is the only user and the state lives until _exit.
  trace.state = backtrace_create_state(nullptr, 0, onError, &trace);
  if (!trace.state || trace.failed) return {};
  // Past this function and its caller: the trace begins where the abort was.
  backtrace_full(trace.state, 2, onFrame, onError, &trace);
  if (trace.failed || trace.frames == 0) return {};
  return std::move(trace.text);
}

}  // namespace varn::base
