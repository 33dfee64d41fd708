#include "base/exit.h"

#include "base/trace.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace varn::base {
namespace {

std::vector<std::function<void()>>& releases() {
  static std::vector<std::function<void()>> list;
  return list;
}

// The errno of the first write of standard output that failed, or 0.
int outputError = 0;
// Why a write inside printing failed, which leaves only the stream's error
// mark: errno as a flush right after the printing found it; 0 when unknown.
int markError = 0;

// How long a descriptor that does not block may stay full before the rest of
// a text is given up: a reader that never reads must not hold the exit.
constexpr std::chrono::seconds drainLimit{5};

// Writes all of text whatever interrupts it: a signal's EINTR is retried, and
// a full descriptor that does not block is waited for, within drainLimit.
void writeAll(int fd, std::string_view text) {
  const auto deadline = std::chrono::steady_clock::now() + drainLimit;
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd writable = {.fd = fd, .events = POLLOUT, .revents = 0};
      poll(&writable, 1, int(left.count()));
      continue;
    }
    return;
  }
}

// "2006/01/02 15:04:05 message\n" in local time.
std::string stamped(std::string_view message) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local;
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = stamp;
  line += message;
  line += '\n';
  return line;
}

// The call stack as the C library names it, one frame a line: the form when
// the line tables cannot be read; empty when it cannot be made.
std::string symbolTrace() {
  void* frames[64];
  const int depth = backtrace(frames, 64);
  char** names = backtrace_symbols(frames, depth);
  if (!names) return {};
  std::string trace;
  for (int i = 0; i < depth; ++i) {
    trace += names[i];
    trace += '\n';
  }
  std::free(names);
  return trace;
}

// "panic: ", the message, an empty line and the stack trace, made in memory
// and written whole: the trace of source lines, else the C library's. Without
// memory for that, the same in pieces, the C library writing its trace
// straight after the message.
void writePanic(std::string_view message, std::string trace) {
  try {
    std::string text = "panic: ";
    text += message;
    text += "\n\n";
    if (trace.empty()) trace = symbolTrace();
    if (!trace.empty()) {
      text += trace;
      writeAll(STDERR_FILENO, text);
      return;
    }
  } catch (...) {  // std::bad_alloc: the text in pieces below
  }
  writeAll(STDERR_FILENO, "panic: ");
  writeAll(STDERR_FILENO, message);
  writeAll(STDERR_FILENO, "\n\n");
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
}

// The thread whose way out is under way, 0 before any. One that another
// thread begins meanwhile waits for the process to end, so that one text and
// one status come out; the same thread's (a release that aborts) goes on.
std::atomic<pid_t> endingThread{0};

// Whether this thread's way out goes on: false when another thread's has
// begun.
bool claimEnd() {
  const pid_t self = gettid();
  pid_t first = 0;
  return endingThread.compare_exchange_strong(first, self) || first == self;
}

void beginEnd() {
  if (claimEnd()) return;
  for (;;) pause();
}

// Writes text only as far as fd takes it at once. A pipe or a terminal is
// written through a description of its own that does not block, so the
// descriptor the process shares keeps its flags; a socket is sent to without
// waiting; a file never blocks.
void writeWithoutBlocking(int fd, std::string_view text) {
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  int out = fd;
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // No reader (ENXIO) means nobody would read the line either.
    out = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (out < 0) return;
  }
  while (!text.empty()) {
    const ssize_t n = S_ISSOCK(st.st_mode)
                          ? send(out, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                          : write(out, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (out != fd) close(out);
}

// The normal end's work, once this thread's way out has begun.
int endHere() {
  RunReleases();
  FlushOutput();
  // A write that failed inside a larger printf leaves only the stream's mark.
  if (outputError == 0 && std::ferror(stdout)) outputError = markError ? markError : EIO;
  if (outputError == 0) return 0;
  writeAll(STDERR_FILENO,
           stamped(std::string("write standard output: ") + std::strerror(outputError)));
  return 1;
}

}  // namespace

void GuardStandardStreams() {
  // Opened against their use, as gnulib's stdopen does: a read of standard
  // input or a write of standard output or error still fails, with EBADF, as
  // it would on the closed descriptor.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: fd itself, since the ones below it are open.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void FlushOutput() {
  const int printed = errno;
  if (std::ferror(stdout) && markError == 0) markError = printed;
  if (std::fflush(stdout) != 0 && outputError == 0) outputError = errno ? errno : EIO;
}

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

int End() {
  beginEnd();
  return endHere();
}

int EndUnlessEnding() { return claimEnd() ? endHere() : -1; }

void Panic(std::string_view message) {
  beginEnd();
  RunReleases();
  // What was printed before comes first; whether it can be written does not
  // matter here.
  std::fflush(stdout);
  // Called from here, so that it begins at the caller.
  writePanic(message, StackTrace());
  _exit(2);
}

void Fatal(std::string_view message) {
  beginEnd();
  std::fflush(stdout);
  writeAll(STDERR_FILENO, stamped(message));
  _exit(1);
}

void Forsake(std::string_view message) {
  writeWithoutBlocking(STDERR_FILENO, stamped(message));
  _exit(1);
}

}  // namespace varn::base
