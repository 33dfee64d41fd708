// What the hostile tests share: descriptors and pipes the player is given,
// what its standard error must hold, the processes of a run, and the
// fixture every case starts from.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/desktop.h"
#include "tests/support/wayland.h"

namespace support {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// One descriptor of the test's, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

// What standard error must hold.
struct Said {
  enum Kind {
    kNothing,
    kFatal,        // exactly one timestamped line with text
    kPanic,        // "panic: " text, an empty line, then a stack trace
    kPanicOfLibc,  // the same with the C library's trace, "binary(+0x..) [0x..]"
    kUnread,       // closed: the test cannot read it
  } kind;
  std::string text;
  // For a fatal line: the text may end in any one of these instead.
  std::vector<std::string> endings = {};
};

// The fatal exit's time stamp, as a regular expression.
extern const std::string kStamp;

// A pipe whose ends the test keeps; children get copies only as they are
// given them.
Pipe makePipe();

// O_NONBLOCK on or off for the open file description of fd.
void setNonBlocking(int fd, bool on);

// Shrinks the pipe to one page and fills it; the count of bytes written, all
// 'x'. The write end is left blocking unless nonBlocking: the flag belongs to
// the open pipe, so a child handed the end shares it.
size_t fillPipe(const Pipe& pipe, bool nonBlocking);

// What the pipe holds now, without waiting.
std::string readAvailable(int fd);

// Everything until every write end is closed, or limit has passed.
std::string readToEnd(int fd, milliseconds limit);

// The player's descriptor fd while it runs: what it names and its access
// mode (O_RDONLY, O_WRONLY or O_RDWR), or "" and -1 when it is not open.
std::pair<std::string, int> descriptorOf(pid_t pid, int fd);

const char* modeName(int mode);

std::string escaped(const std::string& text);

// The kinds of what standard error must hold, by name.
Said nothing();
Said fatal(std::string text);
Said panic(std::string text);
Said panicOfLibc(std::string text);
Said unread();

testing::AssertionResult saidExactly(const Said& said, const std::string& errors);

// The first line of text, for the record of a run.
std::string firstLine(const std::string& text);

// The first line without the fatal exit's time stamp, to count runs by.
std::string firstText(const std::string& text);

// Every run's environment carries a mark of its own; a process that still
// carries it after the run (the player, or anything it started) is left over.
std::string newMark();

testing::AssertionResult noProcessLeft(const std::string& mark);

// The system call the process's main thread is in: "running", or its number
// and arguments as /proc shows them.
std::string systemCall(pid_t pid);

// True while the main thread waits to write to its standard error: blocked
// in write(2, ...), or in poll or ppoll with descriptor 2 among those it
// waits for.
bool waitsOnStandardError(pid_t pid);

// `ulimit -f 0`, then the player in the shell's place.
const std::vector<std::string> kNoFileSize = {"/bin/sh", "-c", "ulimit -f 0 && exec \"$0\""};

const char kNoDriver[] = "VK_ICD_FILENAMES=/nonexistent.json";
// What SDL 3.2 says when the Vulkan loader finds no driver.
const char kNoDriverText[] =
    "SDL_CreateWindow: Installed Vulkan doesn't implement the "
    "VK_KHR_surface extension";
const char kLostX[] = "X11: lost the connection to the display";
const char kLostWindow[] = "X11: lost the window: BadWindow (invalid Window parameter)";
const char kLostWayland[] = "Wayland: lost the connection to the display";

// The display server a case runs on.
enum class Server { kX, kWeston };
inline void PrintTo(Server server, std::ostream* os) {
  *os << (server == Server::kX ? "X" : "weston");
}

class Hostile : public PlayerOnDesktop {
 protected:
  void TearDown() override {
    if (HasFailure()) std::cout << "the player's errors:\n" << Errors().substr(0, 3000) << "\n";
  }

  // The options every run starts from: this run's mark, the stand-in Vulkan
  // library when commands are withheld.
  Options optionsFor(const std::string& mark, const std::string& withhold, bool validation,
                     const std::vector<std::string>& env) {
    Options options;
    options.validation = validation;
    options.env = env;
    options.env.push_back(mark);
    if (!withhold.empty()) {
      options.libraryPath = {VARN_WITHHOLD_FOLDER};
      options.env.push_back("VARN_WITHHOLD=" + withhold);
    }
    return options;
  }

  // Waits until the window shows the clear colour, and for the layer when
  // it is on.
  testing::AssertionResult AwaitShowing(Window& window, bool validation) {
    if (testing::AssertionResult mapped = AwaitWindow(window); !mapped) return mapped;
    if (testing::AssertionResult blue = AwaitClearColour(window, 1280, 720); !blue) return blue;
    return validation ? ValidationLoaded() : testing::AssertionSuccess();
  }

  // Waits until the player opens the hooks' gate FIFO for reading (it is
  // then held at the gate's place) and opens its writing end into held;
  // closing held lets the player go on.
  testing::AssertionResult AwaitGate(const std::string& gate, Fd& held, const char* where) {
    const bool opened = WaitFor(kWindowLimit, [&] {
      held = Fd(open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      return held.get() >= 0 || !player_.Running();
    });
    if (!opened) return testing::AssertionFailure() << "the player never came " << where;
    if (!player_.Running()) return Ended(std::string("before it came ") + where);
    return testing::AssertionSuccess();
  }

  // Starts the player with standard error the writing end of a pipe that
  // holds filled bytes and takes no more (errors.read is the test's),
  // standard input /dev/null and standard output a file.
  testing::AssertionResult StartWithFullStderr(Options options, Pipe& errors, bool nonBlocking,
                                               size_t& filled) {
    errors = makePipe();
    filled = fillPipe(errors, nonBlocking);
    if (filled == 0) return testing::AssertionFailure() << "no full pipe";
    Fd in(open("/dev/null", O_RDONLY | O_CLOEXEC));
    Fd out(open(dir_.File("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    options.streams = Streams{in.get(), out.get(), errors.write.get()};
    testing::AssertionResult started = StartPlayer(options);
    errors.write.Close();
    return started;
  }

  testing::AssertionResult Status(int status) {
    if (player_.Outcome() == "exit status " + std::to_string(status)) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "the player ended with " << player_.Outcome() << ", not exit status " << status;
  }
};

// A case run on each display server: the X server every case has, or a
// headless weston started for it, whose display the player is given.
class HostileOnServer : public Hostile, public testing::WithParamInterface<Server> {
 protected:
  void SetUp() override {
    Hostile::SetUp();
    if (IsSkipped() || HasFatalFailure() || !OnWayland()) return;
    if (std::string why = compositor_.Start(CompositorKind::kWeston); !why.empty()) {
      GTEST_SKIP() << "no weston compositor: " << why;
    }
    serverEnv_ = {compositor_.DisplayVariable(), "SDL_VIDEO_DRIVER=wayland"};
  }

  bool OnWayland() const { return GetParam() == Server::kWeston; }
  pid_t ServerPid() { return OnWayland() ? compositor_.pid() : x_.pid(); }
  const char* ServerName() const { return OnWayland() ? "weston" : "X server"; }

  Compositor compositor_;
  // What the player's environment needs to reach the server.
  std::vector<std::string> serverEnv_;
};

// The servers' names in the cases' names.
inline std::string serverCaseName(const testing::TestParamInfo<Server>& info) {
  return info.param == Server::kX ? "XServer" : "Weston";
}

}  // namespace support
