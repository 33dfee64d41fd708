#include "base/exit.h"

#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace base {
namespace {

std::vector<std::function<void()>>& releases() {
  static std::vector<std::function<void()>> list;
  return list;
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(n);
  }
}

[[noreturn]] void end(int status) {
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace

void Defer(std::function<void()> release) { releases().push_back(std::move(release)); }

void RunReleases() {
  auto& list = releases();
  // Popped before it runs, so a release that aborts is not run a second time.
  while (!list.empty()) {
    auto release = std::move(list.back());
    list.pop_back();
    release();
  }
}

void Panic(std::string_view message) {
  RunReleases();
  std::fflush(stdout);
  std::string line = "panic: ";
  line += message;
  line += "\n\n";
  writeAll(STDERR_FILENO, line);
  void* frames[64];
  int depth = backtrace(frames, 64);
  backtrace_symbols_fd(frames, depth, STDERR_FILENO);
  end(2);
}

void Fatal(std::string_view message) {
  std::fflush(stdout);
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm local;
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = stamp;
  line += message;
  line += '\n';
  writeAll(STDERR_FILENO, line);
  end(1);
}

}  // namespace base
