// The three ways the process ends, shared by the loader, the windowing binding
// and the application:
//   normal end  RunReleases(), then return from main: status 0;
//   abort       Panic(): the releases registered so far run, newest first,
//               then "panic: " and the message and a stack trace: status 2;
//   fatal exit  Fatal(): one timestamped line, no release runs: status 1.
// Standard output is flushed on every path, so nothing already printed is lost.
#pragma once

#include <functional>
#include <string_view>

namespace base {

// Registers a release; releases run in reverse order of registration.
void Defer(std::function<void()> release);

// Runs every registered release, newest first, each once.
void RunReleases();

[[noreturn]] void Panic(std::string_view message);

[[noreturn]] void Fatal(std::string_view message);

}  // namespace base
