// The three ways the process ends, shared by the loader, the windowing binding
// and the application:
//   normal end  End(), returned from main: every release, newest first, then
//               standard output written out: status 0, or 1 with one
//               timestamped line when standard output could not be written;
//   abort       Panic(): the releases registered so far run, newest first,
//               then "panic: " and the message and a stack trace: status 2;
//   fatal exit  Fatal(): one timestamped line, no release runs: status 1.
// The text on standard error is written whole whatever interrupts it, and
// neither it nor the status depends on whether standard output can be written.
// Fatal() may be called from any thread, and End() where no release is
// registered; the releases belong to the main thread. Once one way out has
// begun, another thread's waits for the end of the process, so exactly one
// text and one status come out.
#pragma once

#include <functional>
#include <string_view>

namespace varn::base {

// First thing in main: any of descriptors 0, 1 and 2 that is closed is opened
// on /dev/null, so no file or connection opened later takes its number (and
// receives what is meant for standard error); and a standard output that
// cannot be written (a pipe without a reader, a file past its size limit)
// fails its writes instead of killing the process by SIGPIPE or SIGXFSZ.
void GuardStandardStreams();

// Writes out what standard output holds; a failure is kept for End. Called
// right after printing, it also keeps why a write inside the printing failed
// (errno still says so).
void FlushOutput();

// Registers a release; releases run in reverse order of registration.
void Defer(std::function<void()> release);

// Runs every registered release, newest first, each once.
void RunReleases();

// The normal end: runs the releases, then flushes standard output; its
// status, 0 unless standard output could not be written at some point.
[[nodiscard]] int End();

// End() for a thread that must not wait: -1 at once, with nothing done, when
// another way out has begun.
[[nodiscard]] int EndUnlessEnding();

[[noreturn]] void Panic(std::string_view message);

[[noreturn]] void Fatal(std::string_view message);

// The way out of a process whose main thread is stuck, whatever way out it
// has begun: one timestamped line, where standard error takes it without
// blocking (a full pipe nobody reads gets none), no release: status 1.
[[noreturn]] void Forsake(std::string_view message);

}  // namespace varn::base
