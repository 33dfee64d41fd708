// The player on a private X server with the real SDL3, the real Vulkan
// driver and, unless a test turns it off, the validation layer: one fixture
// for every test that watches the player from outside as a user would (its
// window, its pixels, how it ends) and from inside through the preloaded
// hooks (player_hooks.cpp: frames presented, swapchains created, SDL's window
// events).
//
// The player gets the environment of a desktop session and of the test's own
// only the Vulkan loader's choice of driver and layers: a display, a PATH,
// and a private 0700 XDG_RUNTIME_DIR (an SDL3 built with Wayland probes it
// first and its library complains on standard error without one). Its
// standard error is never filtered.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/xserver.h"

namespace support {

using std::chrono::seconds;

// The player's window title, and its clear colour (0, 0.4, 0.7) through the
// sRGB format; the UNORM format would show (0, 102, 178).
inline constexpr char kTitle[] = "Varn Player";
inline constexpr Rgb kClearColour{0, 170, 218};
inline constexpr int kTolerance = 3;

// Why the player cannot open a window here, or "" when it can.
std::string MissingSdl();

// The version of the validation layer the Vulkan loader finds (major, minor,
// patch from its manifest's api_version), or nothing when there is none.
using Version = std::array<int, 3>;
std::optional<Version> ValidationLayerVersion();

// "name (type)\n" for every GPU, in the order the driver lists them to this
// process; the player must print exactly these lines.
std::string GpuLines();

// Succeeds when out holds the GPU lines and nothing else; else names the
// lines that are not, and says when objects were left alive at exit (the
// layer's report that comes last, at teardown).
testing::AssertionResult OnlyGpuLines(const std::string& out);

// How a test starts the player.
struct PlayerOptions {
  // The validation layer with synchronisation validation, configured
  // through a settings file in the keys the loaded layer knows.
  bool validation = true;
  // More variables, e.g. the hooks' faults; one of a name the fixture sets
  // replaces the fixture's.
  std::vector<std::string> env;
  // Folders searched ahead of the fixture's own for the libraries the player
  // opens, e.g. a stand-in libvulkan.so.1.
  std::vector<std::string> libraryPath = {};
  // The player's descriptors 0, 1 and 2 instead of /dev/null and the files
  // that Output() and Errors() read.
  std::optional<Streams> streams = {};
  // Comes before the player's path, e.g. valgrind and its options.
  std::vector<std::string> runner;
};

// One player on its own X server.
class PlayerOnDesktop : public testing::Test {
 protected:
  // Generous: lavapipe takes 5-35 ms a frame, far more under valgrind or on
  // a busy machine.
  static constexpr seconds kWindowLimit{60};
  static constexpr seconds kSettleLimit{60};
  static constexpr seconds kExitLimit{60};
  // The player answers SIGTERM in 0.03-0.3 s; on a loaded machine beside a
  // desktop that renders in software it can take a second or more. Ten is
  // short of a player that stays blocked until its window is seen again.
  static constexpr seconds kSigtermLimit{10};

  void SetUp() override;

  using Options = PlayerOptions;
  testing::AssertionResult StartPlayer(const Options& options = {});

  std::string Output() const { return ReadFile(dir_.File("stdout")); }
  std::string Errors() const { return ReadFile(dir_.File("stderr")); }
  // Frames handed to presentation so far.
  uint64_t Frames() const;
  // What the driver answered acquisitions and presentations with so far,
  // other than success: "acquire: N suboptimal, N out of date; present: ...",
  // for the record of how a driver reports a resize.
  std::string ResizeAnswers() const;
  // The CPU time all the player's threads have used so far.
  milliseconds CpuTime() const;
  // The extents of the swapchains made so far, in order ("1280x720"); a
  // creation that failed shows its result after the extent.
  std::vector<std::string> Swapchains() const;

  // A failure that tells how the player ended, with its output and errors.
  testing::AssertionResult Ended(const std::string& what);
  // The player's window, once it is mapped.
  testing::AssertionResult AwaitWindow(Window& window);
  // Waits until at least count frames have been presented.
  testing::AssertionResult AwaitFrames(uint64_t count, seconds limit = kSettleLimit);
  // Waits until the window is width by height and every one of its pixels on
  // the screen shows the clear colour; shown, if given, receives the pixels.
  testing::AssertionResult AwaitClearColour(Window window, unsigned width, unsigned height,
                                            Image* shown = nullptr);
  // Asks look every step until it succeeds, the player ends, or look marks a
  // failure as settled (one that waiting longer cannot change); its last
  // answer, with the player's errors so far, when it never succeeds.
  using Look = std::function<testing::AssertionResult(bool& settled)>;
  testing::AssertionResult AwaitSight(const Look& look, milliseconds step);
  // The validation layer is in the process, so its silence means something.
  // Asked once a frame has been presented: the window maps before the
  // instance, and so the layer, exists.
  testing::AssertionResult ValidationLoaded();
  // Starts the player and waits until its window is mapped, every pixel of it
  // is the clear colour at 1280x720 and the validation layer is in the
  // process: the run every test of a showing player begins with.
  testing::AssertionResult StartShowing(Window& window, const Options& options = {},
                                        Image* shown = nullptr);
  // The close request a window manager sends, then the end of the process
  // with status 0.
  testing::AssertionResult Close(Window window);

  // What the player did over a span of time: frames presented, and the
  // share of one core it used.
  struct Usage {
    uint64_t frames = 0;
    double cpu = 0;
  };
  Usage Measure(seconds span);
  // Waits until no frame has been presented for a second.
  testing::AssertionResult AwaitNoFrames(seconds limit);
  // Presents nothing at all over 3 s and uses under a tenth of a core: an
  // idle player takes well under 0.1 % (it waits for SDL's next event; about
  // 1 % where it sleeps 5 ms a pass), one that renders or polls without
  // pausing takes a whole core.
  // measured receives the figures, for the record.
  testing::AssertionResult Idles(Usage& measured);
  // SIGTERM, then the end with status 0 within kSigtermLimit and nothing
  // from the validation layer or anyone else; took, if given, receives how
  // long it took to end.
  testing::AssertionResult EndsOnSigterm(milliseconds* took = nullptr);

  // Declared in this order so the player goes first, then its server, then
  // the files.
  TempDir dir_;
  XServer x_;
  Process player_;
};

}  // namespace support
