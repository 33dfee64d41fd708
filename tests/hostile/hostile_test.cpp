// The player with the real SDL3 and the real driver in the surroundings that
// scripts, launchers and desktops give it: standard streams closed, full or
// broken, a standard error that blocks while signals arrive, a Vulkan library
// that withholds commands (withhold_vulkan.cpp), a signal in its first
// milliseconds, an X server, a window or a compositor that goes away. Each
// run ends one of the program's three ways (status 0; status 1 and one
// timestamped line; status 2, "panic: " and a stack trace), with exactly its
// text, and leaves no process behind.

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
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// ---------------------------------------------------------------------------
// Descriptors.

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

// A pipe whose ends the test keeps; children get copies only as they are
// given them.
Pipe makePipe() {
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  return {Fd(fds[0]), Fd(fds[1])};
}

void setNonBlocking(int fd, bool on) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// Shrinks the pipe to one page and fills it; the count of bytes written, all
// 'x'. The write end is left blocking unless nonBlocking: the flag belongs to
// the open pipe, so a child handed the end shares it.
size_t fillPipe(const Pipe& pipe, bool nonBlocking) {
  fcntl(pipe.write.get(), F_SETPIPE_SZ, 4096);
  setNonBlocking(pipe.write.get(), true);
  const std::string block(4096, 'x');
  size_t filled = 0;
  for (;;) {
    const ssize_t n = write(pipe.write.get(), block.data(), block.size());
    if (n > 0) filled += size_t(n);
    if (n <= 0 && errno != EINTR) break;
  }
  setNonBlocking(pipe.write.get(), nonBlocking);
  return filled;
}

// What the pipe holds now, without waiting.
std::string readAvailable(int fd) {
  setNonBlocking(fd, true);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  return text;
}

// Everything until every write end is closed, or limit has passed.
std::string readToEnd(int fd, milliseconds limit) {
  setNonBlocking(fd, true);
  std::string text;
  const auto deadline = Clock::now() + limit;
  char buffer[4096];
  while (Clock::now() < deadline) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, size_t(n));
    } else if (n == 0) {
      break;
    } else if (errno == EAGAIN) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 100);
    } else if (errno != EINTR) {
      break;
    }
  }
  return text;
}

// The player's descriptor fd while it runs: what it names and its access
// mode (O_RDONLY, O_WRONLY or O_RDWR), or "" and -1 when it is not open.
std::pair<std::string, int> descriptorOf(pid_t pid, int fd) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::error_code error;
  const std::string target =
      std::filesystem::read_symlink(base + "/fd/" + std::to_string(fd), error);
  if (error) return {"", -1};
  std::istringstream info(ReadFile(base + "/fdinfo/" + std::to_string(fd)));
  for (std::string line; std::getline(info, line);) {
    if (line.starts_with("flags:")) {
      return {target, int(std::strtol(line.c_str() + 6, nullptr, 8) & O_ACCMODE)};
    }
  }
  return {target, -1};
}

const char* modeName(int mode) {
  return mode == O_RDONLY ? "read-only" : mode == O_WRONLY ? "write-only" : "read-write";
}

// ---------------------------------------------------------------------------
// What the player said.

const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

std::string escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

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

Said nothing() { return {Said::kNothing, ""}; }
Said fatal(std::string text) { return {Said::kFatal, std::move(text)}; }
Said panic(std::string text) { return {Said::kPanic, std::move(text)}; }
Said panicOfLibc(std::string text) { return {Said::kPanicOfLibc, std::move(text)}; }
Said unread() { return {Said::kUnread, ""}; }

testing::AssertionResult saidExactly(const Said& said, const std::string& errors) {
  bool ok = true;
  std::string want;
  switch (said.kind) {
    case Said::kNothing:
      ok = errors.empty();
      want = "nothing";
      break;
    case Said::kFatal: {
      std::string text = escaped(said.text);
      if (!said.endings.empty()) {
        std::string any;
        for (const std::string& ending : said.endings)
          any += (any.empty() ? "" : "|") + escaped(ending);
        text += "(" + any + ")";
      }
      ok = std::regex_match(errors, std::regex(kStamp + text + "\n"));
      want = "the one line \"YYYY/MM/DD hh:mm:ss " + said.text + "\"";
      for (const std::string& ending : said.endings) want += " + \"" + ending + "\"";
      break;
    }
    case Said::kPanic: {
      const std::string head = "panic: " + said.text + "\n\n";
      // The trace begins right after the empty line, at its first frame
      // ("#0 0x..."), and ends with a whole line.
      ok = errors.starts_with(head) && errors.compare(head.size(), 5, "#0 0x") == 0 &&
           errors.ends_with("\n");
      want = "\"panic: " + said.text + "\", an empty line and a stack trace";
      break;
    }
    case Said::kPanicOfLibc: {
      const std::string head = "panic: " + said.text + "\n\n";
      static const std::regex frame(R"(\S+\(\S*\) \[0x[0-9a-f]+\]\n)");
      ok = errors.starts_with(head) && errors.size() > head.size() &&
           std::regex_search(
               errors.substr(head.size(), errors.find('\n', head.size()) + 1 - head.size()), frame);
      want = "\"panic: " + said.text + "\", an empty line and the C library's stack trace";
      break;
    }
    case Said::kUnread:
      return testing::AssertionSuccess();
  }
  if (ok) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "standard error should be " << want << ", but is:\n"
                                     << errors.substr(0, 3000);
}

// The first line of text, for the record of a run.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The first line without the fatal exit's time stamp, to count runs by.
std::string firstText(const std::string& text) {
  return std::regex_replace(firstLine(text), std::regex("^" + kStamp), "");
}

// ---------------------------------------------------------------------------
// Processes of a run.

// Every run's environment carries a mark of its own; a process that still
// carries it after the run (the player, or anything it started) is left over.
std::string newMark() {
  static int runs = 0;
  return "VARN_HOSTILE_RUN=" + std::to_string(getpid()) + "." + std::to_string(++runs);
}

testing::AssertionResult noProcessLeft(const std::string& mark) {
  const std::string entry = mark + '\0';
  std::vector<std::string> left;
  std::error_code error;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = proc.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Entries end with a zero byte; one more in front finds the first too.
    const std::string environ = '\0' + ReadFile(proc.path().string() + "/environ");
    if (environ.find('\0' + entry) == std::string::npos) continue;
    left.push_back(name + " (" + firstLine(ReadFile(proc.path().string() + "/cmdline")) + ")");
  }
  if (left.empty()) return testing::AssertionSuccess();
  testing::AssertionResult failure = testing::AssertionFailure();
  failure << "processes of the run are left:";
  for (const std::string& process : left) failure << " " << process;
  return failure;
}

// The system call the process's main thread is in: "running", or its number
// and arguments as /proc shows them.
std::string systemCall(pid_t pid) {
  return firstLine(ReadFile("/proc/" + std::to_string(pid) + "/syscall"));
}

// True while the main thread waits to write to its standard error: blocked
// in write(2, ...), or in poll or ppoll with descriptor 2 among those it
// waits for.
bool waitsOnStandardError(pid_t pid) {
  std::istringstream call(systemCall(pid));
  long number = -1;
  unsigned long args[2] = {0, 0};
  call >> number >> std::hex >> args[0] >> args[1];
  if (!call) return false;
  if (number == SYS_write) return args[0] == 2;
  if (number != SYS_poll && number != SYS_ppoll) return false;
  // The pollfd list, read from the player's memory (the test runs as its
  // parent, which may).
  std::vector<pollfd> fds(std::min(args[1], 16ul));
  const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return false;
  const ssize_t n = pread(mem, fds.data(), fds.size() * sizeof(pollfd), off_t(args[0]));
  close(mem);
  if (n != ssize_t(fds.size() * sizeof(pollfd))) return false;
  for (const pollfd& p : fds) {
    if (p.fd == 2) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The cases.

// What the player's standard output is.
enum class Out {
  kFile,
  kPipe,          // read by the test while the window shows
  kFull,          // /dev/full
  kReaderGone,    // a pipe whose reader has closed it
  kClosed,        // >&-
  kOverSizeLimit  // a file, under `ulimit -f 0`
};

// What its standard error is.
enum class Err {
  kFile,
  kPipe,  // read by the test at the end: no file-size limit applies
  kClosed,
};

// How a run ends.
enum class End {
  kItself,
  kQuit,               // SIGTERM once the window shows
  kXServerKilled,      // SIGKILL to the X server once the window shows
  kXServerTerminated,  // SIGTERM to the X server likewise
  kWindowDestroyed,    // another client destroys the window (xdotool windowclose)
  // The X server ends while the player is inside one call (Case::lossAt),
  // which then fails (the hooks' VARN_LOSE_DISPLAY_IN): nothing else meets the
  // loss first. At start-up, or once the window shows.
  kXServerKilledInStartUpCall,
  kXServerKilledInCall,
  // With no window manager, another client unmaps the window, so nothing is
  // drawn, and then destroys it; in the second, a quit follows at once.
  kWindowDestroyedUnmapped,
  kWindowDestroyedUnmappedThenQuit,
};

// What standard output must hold where the test can read it.
enum class Printed {
  kGpuLines,  // the GPU lines and nothing else: no layer message, no object alive
  kNothing,
};

struct Case {
  std::string name = {};
  Out out = Out::kFile;
  Err err = Err::kFile;
  bool inClosed = false;
  // The commands the stand-in Vulkan library withholds (VARN_WITHHOLD);
  // empty: the system's own library.
  std::string withhold = {};
  std::vector<std::string> env = {};
  bool validation = true;
  End end = End::kQuit;
  int status = 0;
  Said said = nothing();
  Printed printed = Printed::kGpuLines;
  // The hooks' VARN_LOSE_DISPLAY_AT, for the two ends that lose the X server in a
  // call.
  std::string lossAt = {};
};

std::string caseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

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

const std::vector<Case> kCases = {
    // Standard output that cannot be written: the end is not a success.
    {.name = "StdoutFull",
     .out = Out::kFull,
     .status = 1,
     .said = fatal("write standard output: No space left on device")},
    {.name = "StdoutReaderGone",
     .out = Out::kReaderGone,
     .status = 1,
     .said = fatal("write standard output: Broken pipe")},
    {.name = "StdoutClosed",
     .out = Out::kClosed,
     .status = 1,
     .said = fatal("write standard output: Bad file descriptor")},
    // Standard error is a pipe: the limit stops its file too. Without the
    // layer: the hooks' counter file cannot grow either.
    {.name = "StdoutOverFileSizeLimit",
     .out = Out::kOverSizeLimit,
     .err = Err::kPipe,
     .validation = false,
     .status = 1,
     .said = fatal("write standard output: File too large")},
    // The GPU lines reach a pipe while the window shows.
    {.name = "StdoutPipeGetsGpuLinesAtOnce", .out = Out::kPipe},
    {.name = "StdinClosed", .inClosed = true},
    // A loader that warns on a closed standard error: nothing lands in the X
    // connection, and the quit is honoured.
    {.name = "StderrClosedWhileLoaderWarns",
     .err = Err::kClosed,
     .env = {"VK_LOADER_DEBUG=warn", "VK_INSTANCE_LAYERS=VK_LAYER_nonexistent"},
     .validation = false,
     .said = unread()},
    {.name = "AllStandardDescriptorsClosed",
     .out = Out::kClosed,
     .err = Err::kClosed,
     .inClosed = true,
     .status = 1,
     .said = unread()},
    // `player 2>err | true`: the abort's and the fatal exit's text and
    // status never depend on standard output.
    // The trace's line tables cannot be read: the C library's trace, the
    // text whole as ever.
    {.name = "AbortWithItsExecutableUnreadable",
     .withhold = "vkCreateFence",
     .env = {"VARN_UNREADABLE_EXECUTABLE=1"},
     .end = End::kItself,
     .status = 2,
     .said = panicOfLibc("vk: vkCreateFence: not bound")},
    {.name = "AbortWithStdoutReaderGone",
     .out = Out::kReaderGone,
     .withhold = "vkCreateFence",
     .end = End::kItself,
     .status = 2,
     .said = panic("vk: vkCreateFence: not bound")},
    {.name = "LostXServerWithStdoutReaderGone",
     .out = Out::kReaderGone,
     .end = End::kXServerKilled,
     .status = 1,
     .said = fatal(kLostX)},
    // SDL's reason is read before SDL is shut down.
    {.name = "NoVulkanDriver",
     .env = {kNoDriver},
     .validation = false,
     .end = End::kItself,
     .status = 1,
     .said = fatal(kNoDriverText),
     .printed = Printed::kNothing},
    // A command the Vulkan library does not give is an orderly abort that
    // names it; what exists is released.
    {.name = "WithheldCreateFence",
     .withhold = "vkCreateFence",
     .end = End::kItself,
     .status = 2,
     .said = panic("vk: vkCreateFence: not bound")},
    // Instance-level commands are checked as soon as the instance exists,
    // before any GPU is listed.
    {.name = "WithheldCreateDevice",
     .withhold = "vkCreateDevice",
     .end = End::kItself,
     .status = 2,
     .said = panic("vk: vkCreateDevice: not bound"),
     .printed = Printed::kNothing},
    {.name = "WithheldEnumeratePhysicalDevices",
     .withhold = "vkEnumeratePhysicalDevices",
     .end = End::kItself,
     .status = 2,
     .said = panic("vk: vkEnumeratePhysicalDevices: not bound"),
     .printed = Printed::kNothing},
    {.name = "WithheldQueuePresent",
     .withhold = "vkQueuePresentKHR",
     .end = End::kItself,
     .status = 2,
     .said = panic("vk: vkQueuePresentKHR: not bound")},
    {.name = "WithheldGetDeviceProcAddr",
     .withhold = "vkGetDeviceProcAddr",
     .end = End::kItself,
     .status = 2,
     .said = panic("vk: vkGetDeviceProcAddr: not bound"),
     .printed = Printed::kNothing},
    // A release's command too: the instance is destroyed again before a
    // surface exists, so no release goes through an empty entry.
    {.name = "WithheldDestroySurface",
     .withhold = "vkDestroySurfaceKHR",
     .end = End::kItself,
     .status = 2,
     .said = panic("vk: vkDestroySurfaceKHR: not bound"),
     .printed = Printed::kNothing},
    // SDL itself gets none of its Vulkan functions, so no window is made.
    {.name = "WithheldEverything",
     .withhold = "*",
     .end = End::kItself,
     .status = 1,
     // SDL 3.2 sets no error when the library gives it no
     // vkEnumerateInstanceExtensionProperties.
     .said = fatal("SDL_CreateWindow: "),
     .printed = Printed::kNothing},
    // Losing the display or the window is a fatal exit that says so.
    {.name = "XServerKilled", .end = End::kXServerKilled, .status = 1, .said = fatal(kLostX)},
    {.name = "XServerTerminated",
     .end = End::kXServerTerminated,
     .status = 1,
     .said = fatal(kLostX)},
    {.name = "WindowDestroyedByAnotherClient",
     .end = End::kWindowDestroyed,
     .status = 1,
     // Named by the first request that meets the missing window: SDL's
     // (BadWindow) or, with Mesa 25, the driver's image upload (BadDrawable).
     .said = {Said::kFatal,
              "X11: lost the window: ",
              {"BadWindow (invalid Window parameter)",
               "BadDrawable (invalid Pixmap or Window parameter)"}}},
    // A failed presentation, acquisition, rebuild or surface query asks
    // first whether the display is still there.
    {.name = "XServerLostInPresentation",
     .end = End::kXServerKilledInCall,
     .status = 1,
     .said = fatal(kLostX),
     .lossAt = "present"},
    {.name = "XServerLostInAcquisition",
     .end = End::kXServerKilledInCall,
     .status = 1,
     .said = fatal(kLostX),
     .lossAt = "acquire"},
    {.name = "XServerLostBeforeARebuild",
     .end = End::kXServerKilledInCall,
     .status = 1,
     .said = fatal(kLostX),
     .lossAt = "acquire-out-of-date"},
    {.name = "XServerLostInSurfaceFormats",
     .end = End::kXServerKilledInStartUpCall,
     .status = 1,
     .said = fatal(kLostX),
     .lossAt = "formats"},
    {.name = "XServerLostInTheFirstBuild",
     .end = End::kXServerKilledInStartUpCall,
     .status = 1,
     .said = fatal(kLostX),
     .lossAt = "capabilities"},
    {.name = "XServerLostInPresentSupport",
     .end = End::kXServerKilledInStartUpCall,
     .status = 1,
     .said = fatal(kLostX),
     .lossAt = "support"},
    // A window nobody sees is still asked after, and so is the window when a
    // quit comes.
    {.name = "WindowDestroyedWhileUnmapped",
     .end = End::kWindowDestroyedUnmapped,
     .status = 1,
     .said = fatal(kLostWindow)},
    {.name = "WindowDestroyedWhileUnmappedThenQuit",
     .end = End::kWindowDestroyedUnmappedThenQuit,
     .status = 1,
     .said = fatal(kLostWindow)},
};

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

  testing::AssertionResult Status(int status) {
    if (player_.Outcome() == "exit status " + std::to_string(status)) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "the player ended with " << player_.Outcome() << ", not exit status " << status;
  }
};

class HostileCases : public Hostile, public testing::WithParamInterface<Case> {};

TEST_P(HostileCases, EndsOneOfTheThreeWays) {
  const Case& c = GetParam();
  if (!c.withhold.empty() && !*VARN_WITHHOLD_FOLDER) {
    GTEST_SKIP() << "no system libvulkan.so.1 for the stand-in to forward to";
  }
  const std::string mark = newMark();
  Options options = optionsFor(mark, c.withhold, c.validation, c.env);
  // The X server's process id, whole when the hooks find it; they mark the
  // call they hold.
  const std::string loseX = dir_.File("lose-x");
  const auto loseXNow = [&] {
    return WriteFile(loseX + ".new", std::to_string(x_.pid())) &&
           rename((loseX + ".new").c_str(), loseX.c_str()) == 0;
  };
  const auto loseXWhenHeld = [&] {
    return WaitFor(kSettleLimit,
                   [&] {
                     return access((loseX + ".held").c_str(), F_OK) == 0 || !player_.Running();
                   }) &&
           x_.Stop(SIGKILL);
  };
  if (!c.lossAt.empty()) {
    options.env.push_back("VARN_LOSE_DISPLAY_IN=" + loseX);
    options.env.push_back("VARN_LOSE_DISPLAY_AT=" + c.lossAt);
  }
  if (c.end == End::kXServerKilledInStartUpCall) {
    ASSERT_TRUE(loseXNow());
  }

  // The test's ends of the player's descriptors.
  Fd in(c.inClosed ? kClosed : open("/dev/null", O_RDONLY | O_CLOEXEC));
  Fd out, err;
  Pipe outPipe, errPipe;
  switch (c.out) {
    case Out::kOverSizeLimit:
      options.runner = kNoFileSize;
      [[fallthrough]];
    case Out::kFile:
      out = Fd(open(dir_.File("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      break;
    case Out::kPipe:
    case Out::kReaderGone:
      outPipe = makePipe();
      if (c.out == Out::kReaderGone) outPipe.read.Close();
      out = std::move(outPipe.write);
      break;
    case Out::kFull:
      out = Fd(open("/dev/full", O_WRONLY | O_CLOEXEC));
      break;
    case Out::kClosed:
      break;
  }
  switch (c.err) {
    case Err::kFile:
      err = Fd(open(dir_.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      break;
    case Err::kPipe:
      errPipe = makePipe();
      err = std::move(errPipe.write);
      break;
    case Err::kClosed:
      break;
  }
  const Streams streams{c.inClosed ? kClosed : in.get(),
                        c.out == Out::kClosed ? kClosed : out.get(),
                        c.err == Err::kClosed ? kClosed : err.get()};
  ASSERT_TRUE((c.inClosed || in.get() >= 0) && (c.out == Out::kClosed || out.get() >= 0) &&
              (c.err == Err::kClosed || err.get() >= 0))
      << "cannot open the player's descriptors";
  options.streams = streams;
  ASSERT_TRUE(StartPlayer(options));
  in.Close(), out.Close(), err.Close();

  std::string printed;
  if (c.end == End::kItself || c.end == End::kXServerKilledInStartUpCall) {
    if (c.end == End::kXServerKilledInStartUpCall) {
      ASSERT_TRUE(loseXWhenHeld());
    }
    ASSERT_TRUE(player_.WaitExit(kExitLimit))
        << "the player did not end; in system call " << systemCall(player_.pid());
  } else {
    Window window = 0;
    const testing::AssertionResult showing = AwaitShowing(window, c.validation);
    // The limit is the process's, not standard output's: a driver that
    // cannot live under it dies before any of the player's own writes.
    if (!showing && c.out == Out::kOverSizeLimit && player_.Outcome() == "killed by signal 7") {
      GTEST_SKIP() << "the driver dies by SIGBUS under a file-size limit of 0 before the window "
                      "shows (Mesa 25.0.7's lavapipe; Mesa 22.3's runs): "
                   << showing.message();
    }
    ASSERT_TRUE(showing);
    // Each descriptor closed at exec is open on /dev/null the other way
    // round, so no later open takes it and every use of it fails.
    const int closedMode[3] = {O_WRONLY, O_RDONLY, O_RDONLY};
    const bool closed[3] = {c.inClosed, c.out == Out::kClosed, c.err == Err::kClosed};
    for (int fd = 0; fd < 3; ++fd) {
      if (!closed[fd]) continue;
      const auto [target, mode] = descriptorOf(player_.pid(), fd);
      EXPECT_TRUE(target == "/dev/null" && mode == closedMode[fd])
          << "descriptor " << fd << ", closed at exec, is \"" << target << "\" ("
          << (mode < 0 ? "not open" : modeName(mode)) << "), not /dev/null "
          << modeName(closedMode[fd]);
    }
    if (c.out == Out::kPipe) {
      // Written when printed, not when the buffer fills or the program ends.
      WaitFor(seconds(10),
              [&] { return (printed += readAvailable(outPipe.read.get())) == GpuLines(); });
      EXPECT_EQ(printed, GpuLines()) << "the GPU lines have not reached the pipe while the "
                                        "window shows";
    }
    switch (c.end) {
      case End::kQuit:
        player_.Signal(SIGTERM);
        break;
      case End::kXServerKilled:
        ASSERT_TRUE(x_.Stop(SIGKILL));
        break;
      case End::kXServerTerminated:
        ASSERT_TRUE(x_.Stop(SIGTERM));
        break;
      case End::kWindowDestroyed:
        x_.DestroyWindow(window);
        break;
      case End::kXServerKilledInCall:
        ASSERT_TRUE(loseXNow());
        ASSERT_TRUE(loseXWhenHeld());
        break;
      case End::kWindowDestroyedUnmapped:
      case End::kWindowDestroyedUnmappedThenQuit:
        x_.Unmap(window);
        ASSERT_TRUE(AwaitNoFrames(kSettleLimit));
        x_.DestroyWindow(window);
        if (c.end == End::kWindowDestroyedUnmappedThenQuit) player_.Signal(SIGTERM);
        break;
      case End::kItself:
      case End::kXServerKilledInStartUpCall:
        break;
    }
    ASSERT_TRUE(player_.WaitExit(kExitLimit))
        << "the player did not end; in system call " << systemCall(player_.pid());
  }

  const std::string errors =
      c.err == Err::kPipe ? readToEnd(errPipe.read.get(), seconds(10)) : Errors();
  std::cout << "[ record   ] " << c.name << ": " << player_.Outcome() << "; "
            << (c.err == Err::kClosed ? "(standard error closed)" : firstLine(errors)) << "\n";
  EXPECT_TRUE(Status(c.status));
  EXPECT_TRUE(saidExactly(c.said, errors));
  if (c.out == Out::kPipe) printed += readToEnd(outPipe.read.get(), seconds(10));
  if (c.out == Out::kFile) printed = Output();
  if (c.out == Out::kFile || c.out == Out::kPipe) {
    switch (c.printed) {
      case Printed::kGpuLines:
        EXPECT_TRUE(OnlyGpuLines(printed));
        break;
      case Printed::kNothing:
        EXPECT_EQ(printed, "");
        break;
    }
  }
  EXPECT_TRUE(noProcessLeft(mark));
}

INSTANTIATE_TEST_SUITE_P(Surroundings, HostileCases, testing::ValuesIn(kCases), caseName);

// ---------------------------------------------------------------------------
// The abort's and the fatal exit's text through a full standard error.

struct BlockedCase {
  std::string name = {};
  // A non-blocking standard error is waited for, for a bounded time; a
  // blocking one is interrupted by signals while it waits.
  bool nonBlocking = false;
  std::string withhold = {};
  std::vector<std::string> env = {};
  bool validation = true;
  End end = End::kItself;
  int status = 2;
  Said said;
};

std::string blockedName(const testing::TestParamInfo<BlockedCase>& info) { return info.param.name; }
void PrintTo(const BlockedCase& c, std::ostream* os) { *os << c.name; }

const std::vector<BlockedCase> kBlockedCases = {
    {.name = "AbortWhileSignalled",
     .withhold = "vkCreateFence",
     .said = panic("vk: vkCreateFence: not bound")},
    {.name = "LostXServerWhileSignalled",
     .end = End::kXServerKilled,
     .status = 1,
     .said = fatal(kLostX)},
    {.name = "NoVulkanDriverWhileSignalled",
     .env = {kNoDriver},
     .validation = false,
     .status = 1,
     .said = fatal(kNoDriverText)},
    {.name = "AbortNonBlocking",
     .nonBlocking = true,
     .withhold = "vkCreateFence",
     .said = panic("vk: vkCreateFence: not bound")},
    {.name = "NoVulkanDriverNonBlocking",
     .nonBlocking = true,
     .env = {kNoDriver},
     .validation = false,
     .status = 1,
     .said = fatal(kNoDriverText)},
};

class FullStderr : public Hostile, public testing::WithParamInterface<BlockedCase> {};

TEST_P(FullStderr, TextArrivesWhole) {
  const BlockedCase& c = GetParam();
  if (!c.withhold.empty() && !*VARN_WITHHOLD_FOLDER) {
    GTEST_SKIP() << "no system libvulkan.so.1 for the stand-in to forward to";
  }
  const std::string mark = newMark();
  Options options = optionsFor(mark, c.withhold, c.validation, c.env);
  Pipe errors = makePipe();
  const size_t filled = fillPipe(errors, c.nonBlocking);
  ASSERT_GT(filled, 0u);
  Fd in(open("/dev/null", O_RDONLY | O_CLOEXEC));
  Fd out(open(dir_.File("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  options.streams = Streams{in.get(), out.get(), errors.write.get()};
  ASSERT_TRUE(StartPlayer(options));
  in.Close(), out.Close(), errors.write.Close();

  if (c.end == End::kXServerKilled) {
    Window window = 0;
    ASSERT_TRUE(AwaitShowing(window, c.validation));
    ASSERT_TRUE(x_.Stop(SIGKILL));
  }
  const bool waited = WaitFor(
      kExitLimit, [&] { return waitsOnStandardError(player_.pid()) || !player_.Running(); },
      milliseconds(5));
  ASSERT_TRUE(waited) << "the player neither ended nor waited on its standard error; in "
                      << systemCall(player_.pid());
  const bool waitedOnIt = player_.Running();
  if (waitedOnIt && !c.nonBlocking) {
    // SDL's handlers are installed without SA_RESTART: each of these makes
    // a blocked write return EINTR.
    for (int sig : {SIGTERM, SIGINT, SIGTERM, SIGINT, SIGTERM}) {
      player_.Signal(sig);
      std::this_thread::sleep_for(milliseconds(30));
    }
  } else if (waitedOnIt) {
    std::this_thread::sleep_for(milliseconds(300));
  }
  const std::string all = readToEnd(errors.read.get(), kExitLimit);
  ASSERT_TRUE(player_.WaitExit(kExitLimit));
  ASSERT_GE(all.size(), filled);
  ASSERT_EQ(all.substr(0, filled), std::string(filled, 'x'));
  const std::string text = all.substr(filled);
  std::cout << "[ record   ] " << c.name << ": " << player_.Outcome() << "; " << firstLine(text)
            << (waitedOnIt ? "" : " (ended without waiting on standard error)") << "\n";
  EXPECT_TRUE(Status(c.status));
  EXPECT_TRUE(saidExactly(c.said, text));
  EXPECT_TRUE(noProcessLeft(mark));
}

INSTANTIATE_TEST_SUITE_P(Text, FullStderr, testing::ValuesIn(kBlockedCases), blockedName);

// ---------------------------------------------------------------------------
// Signals in the first milliseconds.

// How the process took sig, from its /proc status: "blocked", "caught",
// "ignored" or "default".
std::string signalState(const std::string& status, int sig) {
  const auto has = [&](const std::string& field) {
    const size_t at = status.find("\n" + field + ":");
    if (at == std::string::npos) return false;
    const unsigned long long mask =
        std::strtoull(status.c_str() + at + field.size() + 2, nullptr, 16);
    return bool((mask >> (sig - 1)) & 1);
  };
  return has("SigBlk")   ? "blocked"
         : has("SigCgt") ? "caught"
         : has("SigIgn") ? "ignored"
                         : "default";
}

// SIGTERM and SIGINT in turn, at delays spread over 0-5 ms: each is a quit,
// whenever it comes. Half the runs count the delay from exec, half from the
// moment the program's own code is about to run (the hooks' mark,
// VARN_STARTED_FD), so its first milliseconds are met however slowly a
// loaded machine loads its libraries. Only a signal that arrives before the
// program's own code runs (while the dynamic loader sets up its libraries) is
// beyond it: such a run is counted, not failed.
TEST_F(Hostile, EarlySignalIsAQuit) {
  constexpr int kRuns = 40;
  std::vector<std::string> wrong;
  int beforeProgram = 0;
  microseconds latestStart(0);
  for (int run = 0; run < kRuns; ++run) {
    const int sig = run % 2 ? SIGINT : SIGTERM;
    const bool fromStart = run % 4 >= 2;
    const microseconds delay(5000 * (run / 4) / (kRuns / 4 - 1));
    const std::string mark = newMark();
    // The first pipe's write end closes when the child execs the player,
    // the second's when the player's own code is about to run.
    Pipe exec = makePipe(), started = makePipe();
    ASSERT_EQ(fcntl(started.write.get(), F_SETFD, 0), 0);
    ASSERT_TRUE(StartPlayer(
        optionsFor(mark, "", true, {"VARN_STARTED_FD=" + std::to_string(started.write.get())})));
    exec.write.Close(), started.write.Close();
    readToEnd(exec.read.get(), seconds(10));
    const auto execed = Clock::now();
    const auto hasStarted = [&](int waitMs = 0) {
      pollfd end{started.read.get(), POLLIN, 0};
      return poll(&end, 1, waitMs) == 1;
    };
    std::optional<microseconds> startedAt;
    const auto noteStart = [&](Clock::time_point now) {
      if (!startedAt && hasStarted()) {
        startedAt = std::chrono::duration_cast<microseconds>(now - execed);
      }
    };
    auto from = execed;
    if (fromStart) {
      ASSERT_TRUE(hasStarted(10000)) << "run " << run << ": the program's code never ran";
      from = Clock::now();
      noteStart(from);
    }
    for (auto now = from; now - from < delay; now = Clock::now()) noteStart(now);
    const bool programRuns = startedAt || hasStarted();
    const std::string status = ReadFile("/proc/" + std::to_string(player_.pid()) + "/status");
    player_.Signal(sig);
    ASSERT_TRUE(player_.WaitExit(kExitLimit)) << "run " << run << " did not end";
    EXPECT_TRUE(noProcessLeft(mark)) << "run " << run;
    if (startedAt) latestStart = std::max(latestStart, *startedAt);
    if (!programRuns) {
      ++beforeProgram;
      continue;
    }
    const std::string errors = Errors(), output = Output();
    const bool printed = output.empty() || OnlyGpuLines(output);
    if (player_.Outcome() != "exit status 0" || !errors.empty() || !printed) {
      wrong.push_back(std::string(sig == SIGINT ? "SIGINT" : "SIGTERM") + " at " +
                      std::to_string(delay.count()) + " us after " +
                      (fromStart ? "the program's start" : "exec") + " (" +
                      signalState(status, sig) + " when sent): " + player_.Outcome() + "; " +
                      firstLine(errors) +
                      (printed ? "" : "; standard output: " + firstLine(output)));
    }
  }
  std::cout << "[ record   ] of " << kRuns << " runs, " << beforeProgram
            << " were signalled before the program's code ran (the latest start seen: "
            << latestStart.count() << " us after exec); " << wrong.size()
            << " of the others ended otherwise\n";
  std::string list;
  for (const std::string& run : wrong) list += "  " + run + "\n";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " runs signalled once the program ran did not "
                             << "end as a quit:\n"
                             << list;
}

// ---------------------------------------------------------------------------
// A Wayland compositor that goes away.

class HostileWayland : public Hostile {
 protected:
  void SetUp() override {
    if (std::string why = MissingSdl(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(dir_.path().empty()) << "cannot make a temporary directory";
    ASSERT_EQ(mkdir(dir_.File("runtime").c_str(), 0700), 0) << "cannot make the runtime folder";
    if (std::string why = compositor_.Start(CompositorKind::kWeston); !why.empty()) {
      GTEST_SKIP() << "no weston compositor: " << why;
    }
  }
  void TearDown() override {
    player_.Kill();
    Hostile::TearDown();
  }

  Compositor compositor_;
};

TEST_F(HostileWayland, CompositorStoppedIsFatal) {
  const std::string mark = newMark();
  ASSERT_TRUE(StartPlayer(
      optionsFor(mark, "", true, {compositor_.DisplayVariable(), "SDL_VIDEO_DRIVER=wayland"})));
  ASSERT_TRUE(AwaitFrames(10));
  compositor_.Stop();
  ASSERT_TRUE(player_.WaitExit(kExitLimit))
      << "the player did not end; in system call " << systemCall(player_.pid());
  std::cout << "[ record   ] CompositorStopped: " << player_.Outcome() << "; "
            << firstLine(Errors()) << "\n";
  EXPECT_TRUE(Status(1));
  // SDL logs the loss itself first; the player's own line comes last.
  const std::string sdlLine = "ERROR: Wayland display connection closed by server (fatal)\n";
  std::string errors = Errors();
  if (errors.starts_with(sdlLine)) errors.erase(0, sdlLine.size());
  EXPECT_TRUE(saidExactly(fatal("Wayland: lost the connection to the display"), errors));
  EXPECT_TRUE(OnlyGpuLines(Output()));
  EXPECT_TRUE(noProcessLeft(mark));
}

// The compositor goes while the player acquires, which answers out of date
// (the hooks' VARN_LOSE_DISPLAY_AT=acquire-out-of-date): on Wayland the
// rebuild that follows succeeds on the dead connection, so only the rebuild's
// own question can say what happened.
TEST_F(HostileWayland, CompositorLostBeforeARebuild) {
  const std::string mark = newMark();
  const std::string lose = dir_.File("lose");
  ASSERT_TRUE(StartPlayer(
      optionsFor(mark, "", false,
                 {compositor_.DisplayVariable(), "SDL_VIDEO_DRIVER=wayland",
                  "VARN_LOSE_DISPLAY_IN=" + lose, "VARN_LOSE_DISPLAY_AT=acquire-out-of-date"})));
  ASSERT_TRUE(AwaitFrames(10));
  ASSERT_TRUE(WriteFile(lose + ".new", std::to_string(compositor_.pid())));
  ASSERT_EQ(rename((lose + ".new").c_str(), lose.c_str()), 0);
  ASSERT_TRUE(WaitFor(kSettleLimit, [&] {
    return access((lose + ".held").c_str(), F_OK) == 0 || !player_.Running();
  }));
  compositor_.Stop(SIGKILL);
  ASSERT_TRUE(player_.WaitExit(kExitLimit))
      << "the player did not end; in system call " << systemCall(player_.pid());
  std::cout << "[ record   ] CompositorLostBeforeARebuild: " << player_.Outcome() << "; "
            << firstLine(Errors()) << "\n";
  EXPECT_TRUE(Status(1));
  const std::string sdlLine = "ERROR: Wayland display connection closed by server (fatal)\n";
  std::string errors = Errors();
  if (errors.starts_with(sdlLine)) errors.erase(0, sdlLine.size());
  EXPECT_TRUE(saidExactly(fatal(kLostWayland), errors));
  EXPECT_TRUE(OnlyGpuLines(Output()));
  EXPECT_TRUE(noProcessLeft(mark));
}

// ---------------------------------------------------------------------------
// A display that goes away at any moment of start-up.

// The functions of a crash the hooks logged (VARN_CRASH_LOG), innermost
// first, as "function (library)"; "" when nothing was logged.
std::vector<std::string> crashFrames(const std::string& log) {
  std::vector<std::string> frames;
  for (const std::string& line : Lines(log)) {
    const size_t space = line.rfind(' ');
    if (line.starts_with("signal ") || space == std::string::npos) continue;
    const std::string library = line.substr(0, space), offset = line.substr(space + 1);
    std::string function = "?";
    const std::string command = "addr2line -C -f -e '" + library + "' " + offset + " 2>/dev/null";
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char name[512] = "";
      if (std::fgets(name, sizeof name, pipe)) function = firstLine(name);
      pclose(pipe);
    }
    const std::string file = std::filesystem::path(library).filename();
    if (file.starts_with("libvarn-player-hooks") || file.starts_with("libc.so")) continue;
    frames.push_back(function + " (" + file + ")");
  }
  return frames;
}

enum class Server { kX, kWeston };
void PrintTo(Server server, std::ostream* os) { *os << (server == Server::kX ? "X" : "weston"); }

struct StartUpCase {
  std::string name;
  Server server;
  // The fatal line of the loss.
  std::string lost;
  // SDL_Init's texts for a display that went before SDL could connect.
  std::vector<std::string> notConnected;
  // Lines SDL writes itself before the player's own.
  std::vector<std::string> sdlLines;
};

const std::vector<StartUpCase> kStartUpCases = {
    {.name = "XServerKilled",
     .server = Server::kX,
     .lost = kLostX,
     .notConnected = {"SDL_Init: No available video device"},
     .sdlLines = {}},
    {.name = "WestonKilled",
     .server = Server::kWeston,
     .lost = kLostWayland,
     .notConnected = {"SDL_Init: wayland not available"},
     .sdlLines = {"ERROR: Wayland display connection closed by server (fatal)"}},
};

std::string startUpName(const testing::TestParamInfo<StartUpCase>& info) { return info.param.name; }
void PrintTo(const StartUpCase& c, std::ostream* os) { *os << c.name; }

// One display server of a run: an X server or a headless weston.
class DisplayServer {
 public:
  explicit DisplayServer(Server kind) : kind_(kind) {}
  // "" once it runs, else why not.
  std::string Start(const std::string& log) {
    if (kind_ == Server::kX) {
      testing::AssertionResult started = x_.Start(log);
      return started ? "" : started.message();
    }
    return compositor_.Start(CompositorKind::kWeston);
  }
  std::vector<std::string> ClientEnv() const {
    if (kind_ == Server::kX) return {"DISPLAY=" + x_.name()};
    return {compositor_.DisplayVariable(), "SDL_VIDEO_DRIVER=wayland"};
  }
  // As a crash.
  void Kill() {
    if (kind_ == Server::kX) {
      (void)x_.Stop(SIGKILL);
    } else {
      compositor_.Stop(SIGKILL);
    }
  }

 private:
  Server kind_;
  XServer x_;
  Compositor compositor_;
};

class DisplayLostAtStartUp : public Hostile, public testing::WithParamInterface<StartUpCase> {
 protected:
  // Starts the player on server with the crash log and returns once it has
  // been exec'ed.
  testing::AssertionResult StartOn(const DisplayServer& server, const std::string& mark,
                                   Clock::time_point& execed) {
    std::vector<std::string> env = server.ClientEnv();
    env.push_back("VARN_CRASH_LOG=" + dir_.File("crash"));
    unlink(dir_.File("crash").c_str());
    Pipe exec = makePipe();
    if (testing::AssertionResult started = StartPlayer(optionsFor(mark, "", false, env));
        !started) {
      return started;
    }
    exec.write.Close();
    readToEnd(exec.read.get(), seconds(10));
    execed = Clock::now();
    return testing::AssertionSuccess();
  }

  // "" when the run ended one of the right ways; else how it ended. A crash
  // inside SDL_Init, which the program cannot reach, is right only as such:
  // crash receives its name.
  std::string Judge(const StartUpCase& c, std::string& crash) {
    const std::string outcome = player_.Outcome();
    const std::string log = ReadFile(dir_.File("crash"));
    const std::vector<std::string> frames = crashFrames(log);
    if (outcome.starts_with("killed by signal") && firstLine(log).ends_with(" inside SDL_Init")) {
      crash = outcome + " in " + (frames.empty() ? "?" : frames[0]) + ", inside SDL_Init";
      return "";
    }
    // The driver's own code meeting the lost connection (lavapipe's window
    // system code, its symbols stripped), named by the player's call.
    if (outcome.starts_with("killed by signal") && !frames.empty() &&
        frames[0].ends_with(" (libvulkan_lvp.so)")) {
      const auto own = std::find_if(frames.begin(), frames.end(), [](const std::string& frame) {
        return frame.ends_with(" (varn-player)");
      });
      crash = outcome + " in the driver (libvulkan_lvp.so), inside " +
              (own == frames.end() ? std::string("?") : *own);
      return "";
    }
    std::string errors = Errors();
    for (const std::string& line : c.sdlLines) {
      if (errors.starts_with(line + "\n")) errors.erase(0, line.size() + 1);
    }
    const std::string output = Output();
    const bool printed = output.empty() || output == GpuLines();
    bool said = bool(saidExactly(fatal(c.lost), errors));
    for (const std::string& text : c.notConnected) {
      said = said || (output.empty() && saidExactly(fatal(text), errors));
    }
    if (outcome == "exit status 1" && said && printed) return "";
    std::string how = outcome + "; " + firstLine(Errors());
    if (!log.empty()) {
      how += "; " + firstLine(log) + ":";
      for (size_t i = 0; i < frames.size() && i < 12; ++i) how += " " + frames[i];
    }
    if (!printed) how += "; standard output: " + firstLine(output);
    return how;
  }
};

// The server ends by SIGKILL at moments spread from the player's exec to a
// little past its first frame (timed on a first run that is ended by
// SIGTERM). Each run must end by itself: with the loss's fatal line and
// status 1 (SDL's own line may come first on Wayland), or with SDL_Init's
// failure where the server went before SDL could connect; never a hang,
// another text or Xlib's, and nothing left running. A crash inside SDL_Init
// is counted and named.
TEST_P(DisplayLostAtStartUp, EndsWithTheLoss) {
  const StartUpCase& c = GetParam();
  constexpr int kRuns = 30;

  milliseconds firstFrame(0);
  {
    DisplayServer server(c.server);
    if (std::string why = server.Start(dir_.File("server.log")); !why.empty()) {
      GTEST_SKIP() << "no server: " << why;
    }
    const std::string mark = newMark();
    Clock::time_point execed;
    ASSERT_TRUE(StartOn(server, mark, execed));
    ASSERT_TRUE(AwaitFrames(1));
    firstFrame = std::chrono::duration_cast<milliseconds>(Clock::now() - execed);
    ASSERT_TRUE(EndsOnSigterm());
    ASSERT_TRUE(noProcessLeft(mark));
  }

  std::vector<std::string> wrong;
  std::map<std::string, int> crashes, endings;
  for (int run = 0; run < kRuns; ++run) {
    const microseconds delay =
        std::chrono::duration_cast<microseconds>(firstFrame) * 5 * run / (4 * (kRuns - 1));
    DisplayServer server(c.server);
    const std::string why = server.Start(dir_.File("server.log"));
    ASSERT_EQ(why, "") << "run " << run;
    const std::string mark = newMark();
    Clock::time_point execed;
    ASSERT_TRUE(StartOn(server, mark, execed));
    while (Clock::now() - execed < delay) {
    }
    server.Kill();
    const bool ended = bool(player_.WaitExit(kExitLimit));
    std::string call;
    if (!ended) {
      call = systemCall(player_.pid());
      player_.Signal(SIGTERM);
      if (!player_.WaitExit(kSigtermLimit)) player_.Kill();
    }
    std::string crash;
    std::string how = Judge(c, crash);
    if (!ended) {
      how = "did not end in " + std::to_string(kExitLimit.count()) + " s (in system call " + call +
            "); on SIGTERM: " + player_.Outcome();
    }
    const std::string at =
        std::to_string(std::chrono::duration_cast<milliseconds>(delay).count()) + " ms";
    if (!how.empty()) wrong.push_back("at " + at + ": " + how);
    if (!crash.empty()) ++crashes[crash];
    ++endings[crash.empty() ? player_.Outcome() + "; " + firstText(Errors()) : "a crash"];
    EXPECT_TRUE(noProcessLeft(mark)) << "run " << run << " at " << at;
  }
  std::cout << "[ record   ] " << c.name << ": first frame " << firstFrame.count()
            << " ms after exec; " << kRuns << " runs killed over 0.." << firstFrame.count() * 5 / 4
            << " ms:";
  for (const auto& [ending, count] : endings) std::cout << " " << count << " × " << ending << ";";
  for (const auto& [crash, count] : crashes) std::cout << " " << count << " × " << crash << ";";
  std::cout << " " << wrong.size() << " wrong\n";
  std::string list;
  for (const std::string& run : wrong) list += "  " + run + "\n";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << kRuns << " runs ended otherwise:\n"
                             << list;
}

INSTANTIATE_TEST_SUITE_P(Servers, DisplayLostAtStartUp, testing::ValuesIn(kStartUpCases),
                         startUpName);

// ---------------------------------------------------------------------------
// The window destroyed during a storm of resizes.

// Another client resizes the window every few milliseconds and destroys it
// after a number of resizes that grows from run to run, so the destruction
// meets the player at every step of its rebuilds: each run ends with the
// lost window's line, status 1.
TEST_F(Hostile, WindowDestroyedInAResizeStorm) {
  constexpr int kRuns = 16;
  const Size sizes[] = {{1000, 600}, {1400, 800}, {700, 500}, {1280, 720}};
  std::vector<std::string> wrong;
  std::map<std::string, int> endings;
  for (int run = 0; run < kRuns; ++run) {
    const std::string mark = newMark();
    Window window = 0;
    ASSERT_TRUE(StartShowing(window, optionsFor(mark, "", false, {})));
    const int resizes = 4 * run;
    for (int i = 0; i < resizes; ++i) {
      x_.Resize(window, sizes[i % 4].width, sizes[i % 4].height);
      std::this_thread::sleep_for(milliseconds(2 + i % 7));
    }
    x_.DestroyWindow(window);
    const bool ended = bool(player_.WaitExit(kExitLimit));
    const std::string call = ended ? "" : systemCall(player_.pid());
    if (!ended) player_.Kill();
    const std::string errors = Errors();
    const Said lost = {Said::kFatal,
                       "X11: lost the window: ",
                       {"BadWindow (invalid Window parameter)",
                        "BadDrawable (invalid Pixmap or Window parameter)"}};
    ++endings[player_.Outcome() + "; " + firstText(errors)];
    if (!ended) {
      wrong.push_back("after " + std::to_string(resizes) + " resizes: did not end (in " + call +
                      ")");
    } else if (player_.Outcome() != "exit status 1" || !saidExactly(lost, errors) ||
               !OnlyGpuLines(Output())) {
      wrong.push_back("after " + std::to_string(resizes) + " resizes: " + player_.Outcome() + "; " +
                      firstLine(errors));
    }
    EXPECT_TRUE(noProcessLeft(mark)) << "run " << run;
  }
  std::cout << "[ record   ] " << kRuns << " windows destroyed in a resize storm:";
  for (const auto& [ending, count] : endings) std::cout << " " << count << " × " << ending << ";";
  std::cout << "\n";
  std::string list;
  for (const std::string& run : wrong) list += "  " + run + "\n";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << kRuns << " runs ended otherwise:\n"
                             << list;
}

// ---------------------------------------------------------------------------
// A display that stops answering while the window is made.

// The server is stopped (SIGSTOP) just as the player begins SDL_CreateWindow
// (the hooks' VARN_CREATE_WINDOW_GATE), so SDL waits inside it for an answer
// that never comes; SIGTERM then ends the player as a quit, status 0 and no
// text, although SDL_CreateWindow never returns.
class FrozenAtWindow : public Hostile, public testing::WithParamInterface<Server> {};

TEST_P(FrozenAtWindow, SigtermIsAQuit) {
  const bool wayland = GetParam() == Server::kWeston;
  Compositor compositor;
  std::vector<std::string> env;
  pid_t server = x_.pid();
  if (wayland) {
    if (std::string why = compositor.Start(CompositorKind::kWeston); !why.empty()) {
      GTEST_SKIP() << "no weston compositor: " << why;
    }
    env = {compositor.DisplayVariable(), "SDL_VIDEO_DRIVER=wayland"};
    server = compositor.pid();
  }
  const std::string gate = dir_.File("gate");
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  env.push_back("VARN_CREATE_WINDOW_GATE=" + gate);
  const std::string mark = newMark();
  ASSERT_TRUE(StartPlayer(optionsFor(mark, "", false, env)));
  // Opens once the player reads it: it is about to make its window.
  Fd held;
  ASSERT_TRUE(WaitFor(kWindowLimit, [&] {
    held = Fd(open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    return held.get() >= 0 || !player_.Running();
  })) << "the player never came to SDL_CreateWindow";
  ASSERT_TRUE(player_.Running()) << Ended("before SDL_CreateWindow").message();
  ASSERT_EQ(kill(server, SIGSTOP), 0);
  held.Close();
  // Inside SDL's wait for the server's answer.
  const bool waits = WaitFor(kSettleLimit, [&] {
    const std::string call = systemCall(player_.pid());
    return call.starts_with(std::to_string(SYS_poll) + " ") ||
           call.starts_with(std::to_string(SYS_ppoll) + " ") || !player_.Running();
  });
  player_.Signal(SIGTERM);
  const bool ended = bool(player_.WaitExit(kSigtermLimit));
  const std::string call = ended ? "" : systemCall(player_.pid());
  kill(server, SIGCONT);
  if (!ended) player_.Kill();
  std::cout << "[ record   ] frozen " << (wayland ? "weston" : "X server") << ": "
            << (waits ? "waiting in poll" : "not seen waiting") << "; on SIGTERM: "
            << (ended ? player_.Outcome() : "did not end, in system call " + call) << "; "
            << firstLine(Errors()) << "\n";
  ASSERT_TRUE(ended) << "the player did not end on SIGTERM; in system call " << call;
  EXPECT_TRUE(Status(0));
  EXPECT_TRUE(saidExactly(nothing(), Errors()));
  EXPECT_EQ(Output(), "");
  EXPECT_TRUE(noProcessLeft(mark));
}

INSTANTIATE_TEST_SUITE_P(Servers, FrozenAtWindow, testing::Values(Server::kX, Server::kWeston),
                         [](const testing::TestParamInfo<Server>& info) {
                           return info.param == Server::kX ? "XServer" : "Weston";
                         });

}  // namespace
}  // namespace support
