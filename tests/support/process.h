// What every test that runs a program needs: child processes with exactly
// the environment given, bounded waits, and files in a private folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

using std::chrono::milliseconds;

// Polls ready() every step until it holds or limit has passed; true when it
// held. ready() is always asked once more at the end, so a slow machine never
// fails a check that became true while it slept.
bool WaitFor(milliseconds limit, const std::function<bool()>& ready,
             milliseconds step = milliseconds(50));

// The whole file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);
// Writes text as the whole file; false when it cannot.
bool WriteFile(const std::string& path, std::string_view text);

// The lines of text, without their line feeds.
std::vector<std::string> Lines(std::string_view text);

// A directory of its own under $TMPDIR (or /tmp), mode 0700, removed with its
// contents when dropped. path() is empty when it could not be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// What a child's descriptors 0, 1 and 2 become: a descriptor of the test
// process each (a file, a pipe's end, /dev/full), or kClosed to leave it
// closed at exec, as a launcher run with `<&-`, `>&-` or `2>&-` does.
inline constexpr int kClosed = -1;
struct Streams {
  int in = kClosed, out = kClosed, err = kClosed;
};

// A program run with exactly the environment given, standard input from
// /dev/null and standard output and error into files (or the streams given). Every signal starts at
// its default action, whatever the test process inherited. The child dies
// with the test process, and a child still running when its Process is
// dropped is killed and reaped.
class Process {
 public:
  Process() = default;
  ~Process() { Kill(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // argv[0] is the program's path. passFd, when not -1, becomes fd 3.
  testing::AssertionResult Start(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env, const std::string& outPath,
                                 const std::string& errPath, int passFd = -1);
  // The same with the descriptors given; the caller keeps and closes its own.
  testing::AssertionResult Start(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env, Streams streams);
  pid_t pid() const { return pid_; }
  // True while the child has not ended; reaps it when it has.
  bool Running();
  testing::AssertionResult WaitExit(milliseconds limit);
  void Signal(int sig) const;
  void Kill();
  // "exit status N" or "killed by signal N" once ended, else "running".
  std::string Outcome() const;
  // The exit status once it has exited, else -1 (running, or killed).
  int ExitStatus() const;

 private:
  testing::AssertionResult start(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env, Streams streams, int passFd);

  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

}  // namespace support
