// The player in the surroundings scripts and launchers give it: standard
// streams closed, full or broken, a standard error that blocks while signals
// arrive, a Vulkan library that withholds commands (withhold_vulkan.cpp), and
// an X server or a window that goes away. Each run ends one of the program's
// three ways with exactly its text, and leaves no process behind.

#include "tests/hostile/hostile.h"

namespace support {
namespace {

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
  Pipe errors;
  size_t filled = 0;
  ASSERT_TRUE(StartWithFullStderr(options, errors, c.nonBlocking, filled));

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
    // Quit signals while the write blocks: the text still arrives whole
    // once the pipe is read (within the quit's bound), nothing interrupts
    // it, and the status stays the fatal exit's or the abort's.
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

}  // namespace
}  // namespace support
