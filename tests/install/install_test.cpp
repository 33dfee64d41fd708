// The player as `cmake --install` lays it out in a fresh prefix, run from
// there as a user would run it: no LD_LIBRARY_PATH, nothing of the build tree,
// on a private X server, closed with SIGTERM.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/desktop.h"
#include "tests/support/process.h"
#include "tests/support/trace.h"
#include "tests/support/xserver.h"

namespace support {
namespace {

constexpr seconds kInstallLimit{60};
// Generous: lavapipe takes 5-35 ms a frame, more on a busy machine.
constexpr seconds kWindowLimit{60};
constexpr seconds kExitLimit{60};

bool Exists(const std::string& path) {
  struct stat st = {};
  return stat(path.c_str(), &st) == 0;
}

// Installs the build tree into a prefix of its own.
class InstalledPlayer : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty()) << "cannot make a temporary directory";
    Process install;
    ASSERT_TRUE(install.Start({VARN_CMAKE, "--install", VARN_BUILD_DIR, "--prefix", prefix_},
                              {"PATH=/usr/bin:/bin"}, dir_.File("install.out"),
                              dir_.File("install.err")));
    ASSERT_TRUE(install.WaitExit(kInstallLimit));
    ASSERT_EQ(install.Outcome(), "exit status 0")
        << ReadFile(dir_.File("install.out")) << ReadFile(dir_.File("install.err"));
  }

  std::string Player() const { return prefix_ + "/bin/varn-player"; }

  TempDir dir_;
  const std::string prefix_ = dir_.File("prefix");
};

// The SDL3 that set-up built for this machine goes beside the program; a
// system one is left to the system. Neither SDL3 nor the Vulkan loader is
// linked: both are opened at run time.
TEST_F(InstalledPlayer, HoldsTheProgramAndOnlyAPrivateSdl3AndLinksNeither) {
  EXPECT_EQ(access(Player().c_str(), X_OK), 0) << Player();
  const std::string sdl = prefix_ + "/lib/varn-player/libSDL3.so.0";
  if (*VARN_SDL3_LIBDIR) {
    EXPECT_TRUE(Exists(sdl)) << sdl << " (set-up built SDL3 into " VARN_SDL3_LIBDIR ")";
  } else {
    EXPECT_FALSE(Exists(prefix_ + "/lib/varn-player"))
        << "the system's SDL3 is in use, yet lib/varn-player was installed";
  }

  Process ldd;
  ASSERT_TRUE(ldd.Start({"/usr/bin/ldd", Player()}, {"PATH=/usr/bin:/bin"}, dir_.File("ldd.out"),
                        dir_.File("ldd.err")));
  ASSERT_TRUE(ldd.WaitExit(kInstallLimit));
  ASSERT_EQ(ldd.Outcome(), "exit status 0") << ReadFile(dir_.File("ldd.err"));
  const std::string linked = ReadFile(dir_.File("ldd.out"));
  EXPECT_EQ(linked.find("libSDL3"), std::string::npos) << linked;
  EXPECT_EQ(linked.find("libvulkan"), std::string::npos) << linked;
}

// The player exports its own names for the abort's trace (-rdynamic), but
// none of libbacktrace's, which it links statically: they would only lengthen
// every symbol lookup of the libraries it opens, and could stand in for
// another copy of libbacktrace in one of them.
TEST_F(InstalledPlayer, ExportsNoneOfLibbacktracesSymbols) {
  Process nm;
  ASSERT_TRUE(nm.Start({"/usr/bin/nm", "-D", "--defined-only", Player()}, {"PATH=/usr/bin:/bin"},
                       dir_.File("nm.out"), dir_.File("nm.err")));
  ASSERT_TRUE(nm.WaitExit(kInstallLimit));
  ASSERT_EQ(nm.Outcome(), "exit status 0") << ReadFile(dir_.File("nm.err"));
  const std::vector<std::string> symbols = Lines(ReadFile(dir_.File("nm.out")));
  ASSERT_FALSE(symbols.empty()) << "no dynamic symbol defined: not linked with -rdynamic";
  std::vector<std::string> exported;
  for (const std::string& line : symbols) {
    // "ADDRESS TYPE NAME"
    const std::string name = line.substr(line.rfind(' ') + 1);
    if (name.starts_with("backtrace_")) exported.push_back(name);
  }
  EXPECT_EQ(exported, std::vector<std::string>{});
}

// The run path finds the private SDL3 (or the system's is found as usual):
// the player brings Vulkan up, prints its GPU lines and nothing else, and
// ends with status 0. It gets what a desktop session gives a program.
TEST_F(InstalledPlayer, RunsFromItsPrefixWithoutLibraryPathAndEndsOnSigterm) {
  if (std::string why = MissingSdl(); !why.empty()) GTEST_SKIP() << why;
  XServer x;
  ASSERT_TRUE(x.Start(dir_.File("xvfb.log")));
  const std::string runtime = dir_.File("runtime");
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0) << "cannot make " << runtime;

  Process player;
  ASSERT_TRUE(player.Start(
      {Player()}, {"DISPLAY=" + x.name(), "PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtime},
      dir_.File("stdout"), dir_.File("stderr")));
  const auto ended = [&] {
    return testing::Message() << "(" << player.Outcome() << "); its output:\n"
                              << ReadFile(dir_.File("stdout")) << "its errors:\n"
                              << ReadFile(dir_.File("stderr"));
  };
  ASSERT_TRUE(WaitFor(kWindowLimit, [&] { return x.FindWindow(kTitle) || !player.Running(); }));
  ASSERT_TRUE(player.Running()) << "the player ended before its window was mapped " << ended();
  const Window window = x.FindWindow(kTitle);
  ASSERT_TRUE(window) << "no window \"" << kTitle << "\" " << ended();
  // A window is mapped inside SDL_CreateWindow, before Vulkan is up: a
  // SIGTERM then is a quit before any GPU line. The signal waits for the
  // GPU lines and a first frame on the screen.
  testing::AssertionResult shown = testing::AssertionFailure();
  WaitFor(kWindowLimit, [&] {
    if (!player.Running()) return true;
    if (ReadFile(dir_.File("stdout")) != GpuLines()) {
      shown = testing::AssertionFailure() << "the GPU lines are not all out";
      return false;
    }
    const std::optional<Rect> rect = x.Geometry(window);
    const std::optional<Image> image = rect ? x.Grab(*rect) : std::nullopt;
    shown = image ? AllPixelsNear(*image, kClearColour, kTolerance)
                  : testing::AssertionFailure() << "cannot read the window's pixels";
    return bool(shown);
  });
  ASSERT_TRUE(player.Running()) << "the player ended before its first frame " << ended();
  ASSERT_TRUE(shown) << ended();

  player.Signal(SIGTERM);
  ASSERT_TRUE(player.WaitExit(kExitLimit)) << ended();
  EXPECT_EQ(player.Outcome(), "exit status 0") << ended();
  EXPECT_EQ(ReadFile(dir_.File("stdout")), GpuLines()) << ended();
  EXPECT_EQ(ReadFile(dir_.File("stderr")), "") << ended();
}

// An abort of the installed player, where a user meets it: the Vulkan library
// withholds a command that device binding asks for. Its trace names the
// program's functions and source lines from the installed file alone.
TEST_F(InstalledPlayer, AbortsWithATraceOfFunctionsAndSourceLines) {
  if (std::string why = MissingSdl(); !why.empty()) GTEST_SKIP() << why;
  if (!*VARN_WITHHOLD_FOLDER)
    GTEST_SKIP() << "no stand-in Vulkan library (no system libvulkan.so.1)";
  XServer x;
  ASSERT_TRUE(x.Start(dir_.File("xvfb.log")));
  const std::string runtime = dir_.File("runtime");
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0) << "cannot make " << runtime;

  Process player;
  ASSERT_TRUE(
      player.Start({Player()},
                   {"DISPLAY=" + x.name(), "PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtime,
                    "LD_LIBRARY_PATH=" VARN_WITHHOLD_FOLDER, "VARN_WITHHOLD=vkCreateFence"},
                   dir_.File("stdout"), dir_.File("stderr")));
  ASSERT_TRUE(player.WaitExit(kExitLimit));
  const std::string err = ReadFile(dir_.File("stderr"));
  EXPECT_EQ(player.Outcome(), "exit status 2") << err;
  EXPECT_EQ(err.substr(0, err.find('\n')), "panic: vk: vkCreateFence: not bound");
  EXPECT_TRUE(UsefulTrace(err, "bringUpVulkan"));
}

}  // namespace
}  // namespace support
