// The player under stress on a private X server with the real SDL3 and the
// real Vulkan driver: a storm of resizes, long runs that watch its resident
// memory, and a run under valgrind's memcheck. Runs with the validation layer
// (synchronisation validation included) require that standard output holds
// the GPU lines and nothing else: without a messenger the layer prints there,
// also the objects still alive when the device and the instance go.
//
// What the player does inside is seen through two preloads: frame_probe.cpp
// counts the frames it presents, swapchain_log.cpp (the desktop tests') logs
// every swapchain it creates with its extent.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/harness.h"
#include "tests/reliability/window_place.h"

namespace reliability {
namespace {

using desktop::AllPixelsNear;
using desktop::Image;
using desktop::kClearColour;
using desktop::kTitle;
using desktop::kTolerance;
using desktop::ReadFile;
using desktop::Rect;
using desktop::Rgb;
using desktop::WaitFor;
using desktop::Window;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Generous: lavapipe takes 5-35 ms a frame, far more under valgrind or on a
// busy machine.
constexpr seconds kWindowLimit{60};
constexpr seconds kSettleLimit{30};
constexpr seconds kExitLimit{60};

std::string extentText(unsigned width, unsigned height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// The 8-byte frame counter that frame_probe.cpp keeps, 0 until it exists.
uint64_t readCount(const std::string& path) {
  uint64_t count = 0;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  if (pread(fd, &count, sizeof count, 0) != ssize_t(sizeof count)) count = 0;
  close(fd);
  return count;
}

// VmRSS of a live process in KiB.
std::optional<long> residentKiB(pid_t pid) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return std::nullopt;
}

// Standard output holds one "name (type)" line per GPU and nothing from the
// validation layer. Objects left alive are named on their own, as they are
// the report that comes last, at teardown.
testing::AssertionResult onlyGpuLines(const std::string& out) {
  static const std::regex gpu(R"(.+ \((Integrated GPU|Discrete GPU|Virtual GPU|CPU|Other)\))");
  const std::vector<std::string> all = desktop::Lines(out);
  if (all.empty()) return testing::AssertionFailure() << "no GPU line on standard output";
  std::vector<std::string> other;
  for (const std::string& line : all) {
    if (!std::regex_match(line, gpu)) other.push_back(line);
  }
  if (other.empty()) return testing::AssertionSuccess();
  const bool alive = out.find("has not been destroyed") != std::string::npos ||
                     out.find("VUID-vkDestroyDevice-device-00378") != std::string::npos ||
                     out.find("VUID-vkDestroyInstance-instance-00629") != std::string::npos;
  testing::AssertionResult failure = testing::AssertionFailure();
  failure << other.size() << " lines on standard output are not GPU lines"
          << (alive ? " (objects were left alive at exit)" : "") << "; the first ones:\n";
  for (size_t i = 0; i < other.size() && i < 12; ++i) failure << other[i].substr(0, 600) << "\n";
  return failure;
}

// One player on its own X server, seen through the frame probe.
class PlayerRun : public testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = desktop::MissingSdl(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(*VARN_XVFB) << "Xvfb was not found when the build was configured (package xvfb)";
    ASSERT_FALSE(dir_.path().empty()) << "cannot make a temporary directory";
    ASSERT_TRUE(x_.Start(dir_.File("xvfb.log")));
  }

  struct Options {
    bool validation = true;
    bool logSwapchains = false;
    std::vector<std::string> env;
    // Comes before the player's path, e.g. valgrind and its options.
    std::vector<std::string> runner;
  };

  // Nothing of the test's own environment reaches the player but what is
  // set here.
  testing::AssertionResult StartPlayer(const Options& options) {
    std::string preload = VARN_FRAME_PROBE_LIB;
    // The probe first, so that it chains with the log (see frame_probe.cpp).
    if (options.logSwapchains) preload += ":" VARN_SWAPCHAIN_LOG_LIB;
    std::vector<std::string> env = {
        "DISPLAY=" + x_.name(),
        "PATH=/usr/bin:/bin",
        "LD_PRELOAD=" + preload,
        "VARN_PRESENT_COUNT=" + dir_.File("frames"),
        "VARN_SWAPCHAIN_LOG=" + SwapchainLogPath(),
    };
    if (options.validation) {
      env.push_back("VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation");
      env.push_back("VK_LAYER_ENABLES=VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT");
    }
    if (*VARN_SDL3_LIBDIR) env.push_back("LD_LIBRARY_PATH=" VARN_SDL3_LIBDIR);
    env.insert(env.end(), options.env.begin(), options.env.end());
    std::vector<std::string> argv = options.runner;
    argv.push_back(VARN_PLAYER);
    return player_.Start(argv, env, dir_.File("stdout"), dir_.File("stderr"));
  }

  std::string SwapchainLogPath() const { return dir_.File("swapchains"); }
  std::string Output() const { return ReadFile(dir_.File("stdout")); }
  std::string Errors() const { return ReadFile(dir_.File("stderr")); }
  uint64_t Frames() const { return readCount(dir_.File("frames")); }

  // The extents of the swapchains made so far, in order; a creation that
  // failed shows its result after the extent.
  std::vector<std::string> Swapchains() const {
    std::vector<std::string> made;
    for (const std::string& line : desktop::Lines(ReadFile(SwapchainLogPath()))) {
      const size_t space = line.find(' ');
      const std::string extent = line.substr(0, space);
      const std::string result = space == std::string::npos ? "?" : line.substr(space + 1);
      made.push_back(result == "0" ? extent : extent + " (result " + result + ")");
    }
    return made;
  }

  testing::AssertionResult Ended(const std::string& what) {
    return testing::AssertionFailure()
           << "the player ended " << what << " (" << player_.Outcome() << "); its errors:\n"
           << Errors().substr(0, 4000);
  }

  testing::AssertionResult AwaitWindow(Window& window) {
    WaitFor(kWindowLimit, [&] { return (window = x_.FindWindow(kTitle)) || !player_.Running(); });
    if (window) return testing::AssertionSuccess();
    if (!player_.Running()) return Ended("before its window was mapped");
    return testing::AssertionFailure()
           << "no window \"" << kTitle << "\" after " << kWindowLimit.count() << " s";
  }

  // Waits until the counter shows at least count frames presented.
  testing::AssertionResult AwaitFrames(uint64_t count, seconds limit) {
    WaitFor(limit, [&] { return Frames() >= count || !player_.Running(); });
    if (Frames() >= count) return testing::AssertionSuccess();
    if (!player_.Running()) return Ended("before frame " + std::to_string(count));
    return testing::AssertionFailure() << Frames() << " frames presented after " << limit.count()
                                       << " s, waiting for " << count;
  }

  // Waits until the window is width by height and every pixel of it on the
  // screen shows the clear colour.
  testing::AssertionResult AwaitClearColour(Window window, unsigned width, unsigned height) {
    testing::AssertionResult last = testing::AssertionFailure() << "nothing seen yet";
    WaitFor(
        kSettleLimit,
        [&] {
          if (!player_.Running()) return true;
          std::optional<Rect> rect = x_.Geometry(window);
          if (!rect || rect->width != width || rect->height != height || !x_.OnScreen(*rect)) {
            last = testing::AssertionFailure()
                   << "the window is not " << extentText(width, height) << " on the screen";
            return false;
          }
          std::optional<Image> image = x_.Grab(*rect);
          last = image ? AllPixelsNear(*image, kClearColour, kTolerance)
                       : testing::AssertionFailure() << "XGetImage failed";
          return bool(last);
        },
        milliseconds(100));
    if (!player_.Running()) return Ended("while its window was watched");
    return last;
  }

  // The close request a window manager sends, then the end of the process.
  testing::AssertionResult Close(Window window) {
    x_.SendDeleteWindow(window);
    if (testing::AssertionResult ended = player_.WaitExit(kExitLimit); !ended) return ended;
    if (player_.Outcome() != "exit status 0") return Ended("on the close request");
    return testing::AssertionSuccess();
  }

  // The validation layer is in the process, so its silence means something.
  testing::AssertionResult ValidationLoaded() const {
    const std::string maps = ReadFile("/proc/" + std::to_string(player_.pid()) + "/maps");
    if (maps.find("libVkLayer_khronos_validation.so") != std::string::npos) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "the validation layer is not loaded in the player";
  }

  // Declared in this order so the player goes first, then its server, then
  // the files.
  desktop::TempDir dir_;
  desktop::XServer x_;
  desktop::Process player_;
};

// ---------------------------------------------------------------------------
// Resize storm.

// 200 resizes to random sizes between 1x1 and the whole screen, the corners
// of that range among them. A quarter come back to back and a quarter after a
// few milliseconds, so the next size lands while the player is rebuilding or
// rendering at the last one; the others are held until a swapchain of that
// extent exists and a frame has been presented with it, then for a random
// while. Every held size must get its own rebuild: a size the player settles
// at without one would show a stale swapchain. The last two steps shrink the
// window to a small size and then grow it to a large one, so the final check
// sees every pixel of a window larger than the swapchain before it.
TEST_F(PlayerRun, ResizeStormRebuildsAtEverySettledSizeAndEndsOnCloseRequest) {
  const char* seedText = std::getenv("VARN_STORM_SEED");
  const unsigned seed =
      seedText ? unsigned(std::strtoul(seedText, nullptr, 10)) : unsigned(std::random_device{}());
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE("VARN_STORM_SEED=" + std::to_string(seed) + " repeats this storm");
  std::mt19937 rng(seed);
  const auto uniform = [&rng](unsigned low, unsigned high) {
    return std::uniform_int_distribution<unsigned>(low, high)(rng);
  };

  Options options;
  options.logSwapchains = true;
  ASSERT_TRUE(StartPlayer(options));
  Window window = 0;
  ASSERT_TRUE(AwaitWindow(window));
  ASSERT_TRUE(AwaitClearColour(window, 1280, 720));
  EXPECT_TRUE(ValidationLoaded());
  // At the corner, every size up to the screen's is wholly on the screen.
  MoveWindow(x_.display(), window, 0, 0);
  const Size screen = ScreenSize(x_.display());

  struct Held {
    std::string extent;
    size_t madeBefore;  // swapchains made before the resize
  };
  std::vector<Held> held;
  constexpr int kResizes = 200;
  // The extremes come at fixed steps, held, whatever the seed.
  const std::map<int, Size> extremes = {
      {40, {1, 1}},
      {80, {screen.width, screen.height}},
      {120, {1, screen.height}},
      {160, {screen.width, 1}},
  };
  int backToBack = 0, brief = 0;
  const auto start = Clock::now();
  unsigned width = 0, height = 0;
  for (int i = 0; i < kResizes; ++i) {
    if (auto fixed = extremes.find(i); fixed != extremes.end()) {
      width = fixed->second.width, height = fixed->second.height;
    } else if (i == kResizes - 2) {
      width = uniform(1, screen.width / 4), height = uniform(1, screen.height / 4);
    } else if (i == kResizes - 1) {
      width = uniform(screen.width / 2, screen.width),
      height = uniform(screen.height / 2, screen.height);
    } else {
      width = uniform(1, screen.width), height = uniform(1, screen.height);
    }
    // 0 and 1 hold, 2 waits briefly, 3 goes straight on.
    const unsigned kind = i >= kResizes - 2 || extremes.count(i) ? 0 : uniform(0, 3);
    const bool hold = kind < 2;
    const std::string extent = extentText(width, height);
    SCOPED_TRACE("resize " + std::to_string(i + 1) + " to " + extent);
    const size_t madeBefore = Swapchains().size();
    x_.Resize(window, width, height);
    ASSERT_TRUE(player_.Running()) << Ended("during the storm");
    if (!hold) {
      if (kind == 2) {
        std::this_thread::sleep_for(milliseconds(uniform(1, 30)));
        ++brief;
      } else {
        ++backToBack;
      }
      continue;
    }
    std::optional<Rect> rect = x_.Geometry(window);
    ASSERT_TRUE(rect && rect->width == width && rect->height == height)
        << "the X server did not give the window the size asked for";
    held.push_back({extent, madeBefore});

    // Held: a swapchain of this extent, then a frame presented after it.
    std::vector<std::string> since;
    const bool rebuilt = WaitFor(kSettleLimit, [&] {
      const std::vector<std::string> made = Swapchains();
      since.assign(made.begin() + long(std::min(madeBefore, made.size())), made.end());
      return !player_.Running() || std::find(since.begin(), since.end(), extent) != since.end();
    });
    ASSERT_TRUE(player_.Running()) << Ended("during the storm");
    ASSERT_TRUE(rebuilt) << "no swapchain of the window's size; made since the resize: "
                         << testing::PrintToString(since);
    const uint64_t seen = Frames();
    ASSERT_TRUE(AwaitFrames(seen + 1, kSettleLimit));
    std::this_thread::sleep_for(milliseconds(uniform(0, 150)));
  }
  const double stormSeconds = std::chrono::duration<double>(Clock::now() - start).count();

  // The last size is large and follows a small one: only a rebuild at this
  // size paints all of it.
  ASSERT_TRUE(AwaitClearColour(window, width, height));

  const std::vector<std::string> made = Swapchains();
  std::map<std::string, int> perExtent;
  for (const std::string& extent : made) ++perExtent[extent];
  int fewest = INT_MAX, most = 0;
  for (size_t i = 0; i < held.size(); ++i) {
    // The swapchains made while this size was held, up to the next resize.
    const size_t end = i + 1 < held.size() ? held[i + 1].madeBefore : made.size();
    const int count = int(std::count(made.begin() + long(held[i].madeBefore),
                                     made.begin() + long(end), held[i].extent));
    EXPECT_GE(count, 1) << "held size " << held[i].extent << " got no swapchain";
    fewest = std::min(fewest, count), most = std::max(most, count);
  }
  for (const std::string& extent : made) {
    EXPECT_EQ(extent.find(' '), std::string::npos) << "a swapchain creation failed: " << extent;
  }
  std::printf(
      "storm: %d resizes (%zu held, %d brief, %d back to back) in %.1f s; %zu swapchains of %zu "
      "extents; %d to %d of the held size while held; %llu frames\n",
      kResizes, held.size(), brief, backToBack, stormSeconds, made.size(), perExtent.size(), fewest,
      most, static_cast<unsigned long long>(Frames()));

  ASSERT_TRUE(Close(window));
  EXPECT_TRUE(onlyGpuLines(Output()));
  EXPECT_EQ(Errors(), "");
}

// ---------------------------------------------------------------------------
// Soak.

struct Sample {
  double seconds;
  uint64_t frames;
  long rssKiB;
};

// Runs the player at its first size until it has presented the frames asked
// for or the time limit has passed since it started. Its resident memory,
// sampled every second, must not grow by more than 256 KiB over what it was
// once the first 1,000 frames were done; the growth is the largest sample
// over that baseline, not the last one. Heap that start-up freed is resident
// already and takes a leak in unseen until it is used up, some hundreds of
// KiB here: measured with a leak injected, 100 bytes a frame did not show in
// the short run and 300 did (over 1 MiB); the long run shows far less.
class Soak : public PlayerRun {
 protected:
  static constexpr uint64_t kWarmUp = 1000;
  static constexpr long kGrowthKiB = 256;

  void Run(uint64_t frames, seconds limit, seconds printEvery) {
    const auto start = Clock::now();
    ASSERT_TRUE(StartPlayer({}));
    Window window = 0;
    ASSERT_TRUE(AwaitWindow(window));
    EXPECT_TRUE(ValidationLoaded());

    std::vector<Sample> samples;
    std::optional<size_t> baseline;
    const auto elapsed = [&] {
      return std::chrono::duration<double>(Clock::now() - start).count();
    };
    double nextPrint = 0;
    // One sample a second until the frames are done or the time is up;
    // warming up is bounded by the same limit.
    while (true) {
      std::this_thread::sleep_for(seconds(1));
      const uint64_t presented = Frames();
      const std::optional<long> rss = residentKiB(player_.pid());
      ASSERT_TRUE(rss && player_.Running()) << Ended("during the soak");
      samples.push_back({elapsed(), presented, *rss});
      if (!baseline && presented >= kWarmUp) baseline = samples.size() - 1;
      if (samples.back().seconds >= nextPrint) {
        std::printf("soak: %6.0f s  %8llu frames  VmRSS %ld KiB\n", samples.back().seconds,
                    static_cast<unsigned long long>(presented), *rss);
        std::fflush(stdout);  // progress shows while a long soak runs
        nextPrint += double(printEvery.count());
      }
      if (presented >= frames || samples.back().seconds >= double(limit.count())) break;
    }
    ASSERT_TRUE(baseline) << "only " << samples.back().frames << " frames in "
                          << samples.back().seconds << " s: the soak could not warm up";
    const Sample& base = samples[*baseline];
    const Sample& last = samples.back();
    long highest = base.rssKiB, lowest = base.rssKiB;
    for (size_t i = *baseline; i < samples.size(); ++i) {
      highest = std::max(highest, samples[i].rssKiB), lowest = std::min(lowest, samples[i].rssKiB);
    }
    std::printf(
        "soak: %llu frames in %.0f s (%zu samples); VmRSS after %llu frames %ld KiB, then %ld to "
        "%ld KiB, last %ld KiB: growth %ld KiB\n",
        static_cast<unsigned long long>(last.frames), last.seconds, samples.size(),
        static_cast<unsigned long long>(base.frames), base.rssKiB, lowest, highest, last.rssKiB,
        highest - base.rssKiB);
    EXPECT_GT(last.frames, base.frames) << "no frame after the warm-up";
    EXPECT_LE(highest - base.rssKiB, kGrowthKiB)
        << "resident memory grew from " << base.rssKiB << " KiB at frame " << base.frames << " to "
        << highest << " KiB";

    ASSERT_TRUE(Close(window));
    EXPECT_TRUE(onlyGpuLines(Output()));
    EXPECT_EQ(Errors(), "");
  }
};

// Runs in CI: 5,000 frames or 60 s.
TEST_F(Soak, ShortRunKeepsResidentMemoryFlat) { Run(5000, seconds(60), seconds(10)); }

// 100,000 frames or 10 minutes; only with VARN_SOAK=1.
TEST_F(Soak, LongRunKeepsResidentMemoryFlat) {
  const char* wanted = std::getenv("VARN_SOAK");
  if (!wanted || std::string(wanted) != "1") GTEST_SKIP() << "set VARN_SOAK=1 to run the long soak";
  Run(100000, seconds(600), seconds(30));
}

// ---------------------------------------------------------------------------
// Memcheck.

// What memcheck's XML report says about one problem.
struct Problem {
  std::string kind;  // Leak_DefinitelyLost, InvalidRead, ...
  std::string what;
  long bytes = 0;                 // leaks only
  std::vector<std::string> objs;  // the first stack, innermost frame first
  std::vector<std::string> fns;
};

// Every text between <tag> and </tag>, in order. The tags read here do not
// nest in themselves.
std::vector<std::string> elements(const std::string& xml, const std::string& tag) {
  const std::string open = "<" + tag + ">", close = "</" + tag + ">";
  std::vector<std::string> found;
  for (size_t from = xml.find(open); from != std::string::npos; from = xml.find(open, from)) {
    const size_t to = xml.find(close, from);
    if (to == std::string::npos) break;
    found.push_back(xml.substr(from + open.size(), to - from - open.size()));
    from = to + close.size();
  }
  return found;
}

std::string first(const std::string& xml, const std::string& tag) {
  std::vector<std::string> found = elements(xml, tag);
  return found.empty() ? "" : found[0];
}

std::vector<Problem> problems(const std::string& xml) {
  std::vector<Problem> list;
  for (const std::string& error : elements(xml, "error")) {
    Problem p;
    p.kind = first(error, "kind");
    // A leak tells what it is in <xwhat>, any other problem in <what>.
    const std::string xwhat = first(error, "xwhat");
    p.what = xwhat.empty() ? first(error, "what") : first(xwhat, "text");
    p.bytes = std::strtol(first(xwhat, "leakedbytes").c_str(), nullptr, 10);
    for (const std::string& frame : elements(first(error, "stack"), "frame")) {
      p.objs.push_back(first(frame, "obj"));
      const std::string fn = first(frame, "fn");
      p.fns.push_back(fn.empty() ? "???" : fn);
    }
    list.push_back(std::move(p));
  }
  return list;
}

// The object of the first frame that is not the allocator or the C and C++
// runtimes: the code that made the allocation or the access. A frame with no
// object is code made at run time, the driver's.
std::string owner(const Problem& p) {
  static const std::regex runtime(
      R"((vgpreload_.*|libc\.so.*|ld-linux.*|libstdc\+\+\.so.*|libgcc_s\.so.*|libm\.so.*))");
  for (const std::string& obj : p.objs) {
    const std::string name = std::filesystem::path(obj).filename().string();
    if (!std::regex_match(name, runtime)) return obj.empty() ? "(no object)" : obj;
  }
  return "(runtime)";
}

bool samePath(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  const auto ca = std::filesystem::canonical(a, ea), cb = std::filesystem::canonical(b, eb);
  return !ea && !eb && ca == cb;
}

// A few hundred frames and two rebuilds under memcheck, then a close
// request. No block may be definitely lost, and no bad access or use of an
// undefined value made, by the player's own code; what the driver, the
// Vulkan loader, X or SDL lose at exit is theirs, and is reported but not
// judged. The validation layer stays out: it would slow memcheck many times
// over, and the other runs check what it reports.
TEST_F(PlayerRun, MemcheckFindsNoLeakOrBadAccessInThePlayersCode) {
  if (!*VARN_VALGRIND) GTEST_SKIP() << "valgrind was not found when the build was configured";
  const std::string xml = dir_.File("memcheck.xml");
  Options options;
  options.validation = false;
  options.logSwapchains = true;
  options.runner = {VARN_VALGRIND,      "--tool=memcheck", "--leak-check=full",
                    "--num-callers=40", "--xml=yes",       "--xml-file=" + xml};
  ASSERT_TRUE(StartPlayer(options));
  Window window = 0;
  ASSERT_TRUE(AwaitWindow(window));
  constexpr seconds kSlow{180};
  ASSERT_TRUE(AwaitFrames(100, kSlow));
  // A grown and a shrunk window: the rebuild path runs under memcheck too.
  for (const Size size : {Size{1600, 900}, Size{640, 360}}) {
    const std::string extent = extentText(size.width, size.height);
    x_.Resize(window, size.width, size.height);
    EXPECT_TRUE(WaitFor(kSlow,
                        [&] {
                          const std::vector<std::string> made = Swapchains();
                          return !player_.Running() || (!made.empty() && made.back() == extent);
                        }))
        << "no swapchain of " << extent << "; made: " << testing::PrintToString(Swapchains());
    ASSERT_TRUE(AwaitFrames(Frames() + 50, kSlow));
  }
  ASSERT_TRUE(AwaitFrames(300, kSlow));
  const uint64_t frames = Frames();
  x_.SendDeleteWindow(window);
  // Memcheck's leak search at exit takes a while of its own.
  ASSERT_TRUE(player_.WaitExit(kSlow));
  EXPECT_EQ(player_.Outcome(), "exit status 0") << Errors().substr(0, 4000);
  EXPECT_TRUE(onlyGpuLines(Output()));

  const std::string report = ReadFile(xml);
  ASSERT_NE(report.find("</valgrindoutput>"), std::string::npos)
      << "memcheck's report is missing or cut short: " << xml;
  long lostByPlayer = 0, lostByOthers = 0, possibly = 0;
  int others = 0;
  for (const Problem& p : problems(report)) {
    const bool players = samePath(owner(p), VARN_PLAYER);
    if (p.kind == "Leak_DefinitelyLost") (players ? lostByPlayer : lostByOthers) += p.bytes;
    if (p.kind == "Leak_PossiblyLost") possibly += p.bytes;
    // Every kind but the leaks memcheck only suspects.
    const bool judged = p.kind == "Leak_DefinitelyLost" || p.kind.rfind("Leak_", 0) != 0;
    if (!judged) continue;
    if (!players) {
      ++others;
      continue;
    }
    std::ostringstream stack;
    for (size_t i = 0; i < p.fns.size(); ++i) {
      stack << "\n    " << p.fns[i] << " (" << p.objs[i] << ")";
    }
    ADD_FAILURE() << "memcheck, in the player's code: " << p.kind << ": " << p.what << stack.str();
  }
  std::printf(
      "memcheck: %llu frames; definitely lost by the player %ld bytes, by other libraries %ld "
      "bytes; possibly lost %ld bytes; %d problems in other libraries\n",
      static_cast<unsigned long long>(frames), lostByPlayer, lostByOthers, possibly, others);
}

// ---------------------------------------------------------------------------
// The layer's silence above means something: with a known fault injected by
// the frame probe, the same run prints the layer's report.

struct Fault {
  const char* name;
  const char* env;     // makes frame_probe.cpp inject it
  const char* report;  // what the layer prints about it
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.env; }

class LayerReport : public PlayerRun, public testing::WithParamInterface<Fault> {};

TEST_P(LayerReport, ShowsOnStandardOutput) {
  Options options;
  options.env = {GetParam().env};
  ASSERT_TRUE(StartPlayer(options));
  Window window = 0;
  ASSERT_TRUE(AwaitWindow(window));
  ASSERT_TRUE(AwaitFrames(20, kSettleLimit));
  ASSERT_TRUE(Close(window));
  EXPECT_FALSE(onlyGpuLines(Output()));
  EXPECT_NE(Output().find(GetParam().report), std::string::npos) << Output().substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LayerReport,
    testing::Values(
        // An object alive when the device is destroyed.
        Fault{"FenceNeverDestroyed", "VARN_KEEP_FENCE=1", "VUID-vkDestroyDevice-device-00378"},
        // Synchronisation validation is on: two passes on one framebuffer
        // with no barrier between them.
        Fault{"PassRecordedTwice", "VARN_REPEAT_PASS=1", "SYNC-HAZARD-WRITE-AFTER-WRITE"}),
    [](const testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reliability
