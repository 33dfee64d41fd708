// The player under stress on a private X server with the real SDL3 and the
// real Vulkan driver: a storm of resizes, long runs that watch its resident
// memory, and a run under valgrind's memcheck. Runs with the validation layer
// (synchronisation validation included) require that standard output holds
// the GPU lines and nothing else: without a messenger the layer prints there,
// also the objects still alive when the device and the instance go.
//
// What the player does inside is seen through the preloaded hooks
// (tests/support/player_hooks.cpp): the frames it presents, every swapchain it
// creates with its extent, and the known faults injected below.

#include <gtest/gtest.h>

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

#include "tests/support/desktop.h"

namespace reliability {
namespace {

using namespace support;
using Clock = std::chrono::steady_clock;
using PlayerRun = PlayerOnDesktop;

std::string extentText(unsigned width, unsigned height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// VmRSS of a live process in KiB.
std::optional<long> residentKiB(pid_t pid) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return std::nullopt;
}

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

  Window window = 0;
  ASSERT_TRUE(StartShowing(window));
  // At the corner, every size up to the screen's is wholly on the screen.
  x_.Move(window, 0, 0);
  const Size screen = x_.ScreenSize();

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
      "extents; %d to %d of the held size while held; %llu frames; %s\n",
      kResizes, held.size(), brief, backToBack, stormSeconds, made.size(), perExtent.size(), fewest,
      most, static_cast<unsigned long long>(Frames()), ResizeAnswers().c_str());

  ASSERT_TRUE(Close(window));
  EXPECT_TRUE(OnlyGpuLines(Output()));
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
    EXPECT_TRUE(OnlyGpuLines(Output()));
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
  // A child forked by a library (libdbus's autolaunch forks before it execs
  // dbus-launch, and stays under memcheck where that is missing) would write
  // its own report into the same file, its heap seen without the threads
  // that held its pointers: only the player's process reports.
  options.runner = {VARN_VALGRIND,
                    "--tool=memcheck",
                    "--leak-check=full",
                    "--num-callers=40",
                    "--child-silent-after-fork=yes",
                    "--xml=yes",
                    "--xml-file=" + xml};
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
  EXPECT_TRUE(OnlyGpuLines(Output()));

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
// the hooks, the same run prints the layer's report. What a layer says about
// a fault differs between its generations; the layer found here decides.

struct Fault {
  const char* name;
  const char* env;  // makes the hooks inject it
  // What every generation of the layer prints about it (a regular
  // expression), and what layers from 1.4 on print as well ("" for nothing).
  const char* report;
  const char* since14 = "";
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.env; }

class LayerReport : public PlayerRun, public testing::WithParamInterface<Fault> {};

TEST_P(LayerReport, ShowsOnStandardOutput) {
  const std::optional<Version> layer = ValidationLayerVersion();
  if (!layer) GTEST_SKIP() << "no validation layer manifest (VkLayer_khronos_validation.json)";
  Options options;
  options.env = {GetParam().env};
  ASSERT_TRUE(StartPlayer(options));
  Window window = 0;
  ASSERT_TRUE(AwaitWindow(window));
  ASSERT_TRUE(AwaitFrames(20));
  EXPECT_TRUE(ValidationLoaded());
  ASSERT_TRUE(Close(window));
  const std::string out = Output();
  EXPECT_FALSE(OnlyGpuLines(out));
  const std::string version = std::to_string((*layer)[0]) + "." + std::to_string((*layer)[1]) +
                              "." + std::to_string((*layer)[2]);
  // What this layer said, by name, for the record of each generation.
  std::map<std::string, int> said;
  static const std::regex name(R"(\[ ([A-Za-z0-9_-]+) \])");
  for (std::sregex_iterator it(out.begin(), out.end(), name), end; it != end; ++it) {
    ++said[(*it)[1]];
  }
  std::string names;
  for (const auto& [text, count] : said) names += " " + text + " x" + std::to_string(count);
  std::printf("layer %s reported:%s\n", version.c_str(), names.c_str());
  RecordProperty("reported", names);
  EXPECT_EQ(said.count("VALIDATION-SETTINGS"), 0u) << "the layer did not take its settings:\n"
                                                   << out.substr(0, 2000);
  EXPECT_TRUE(std::regex_search(out, std::regex(GetParam().report)))
      << "layer " << version << " did not report " << GetParam().report << ":\n"
      << out.substr(0, 2000);
  if (*GetParam().since14 && *layer >= Version{1, 4, 0}) {
    EXPECT_NE(out.find(GetParam().since14), std::string::npos)
        << "layer " << version << " did not report " << GetParam().since14 << ":\n"
        << out.substr(0, 2000);
  }
  // Nothing but the report: the layer's settings are read silently.
  EXPECT_EQ(Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LayerReport,
    testing::Values(
        // An object alive when the device is destroyed: 1.3 and 1.4 name it
        // by different VUIDs, and name the object on the same line (1.3) or
        // on a later line of the same message (1.4), which ends at a blank
        // line.
        Fault{"FenceNeverDestroyed", "VARN_KEEP_FENCE=1",
              "VUID-vkDestroyDevice-device-(00378|05137)([^\n]|\n(?!\n))*VkFence"},
        // Synchronisation validation is on: two passes on one framebuffer
        // with no barrier between them.
        Fault{"PassRecordedTwice", "VARN_REPEAT_PASS=1", "SYNC-HAZARD-WRITE-AFTER-WRITE"},
        // The frame's commands do not wait for the image acquired: the
        // acquire semaphore is still signalled at the next acquisition, and
        // newer layers also see the image written while it is presented.
        Fault{"AcquireWaitDropped", "VARN_DROP_ACQUIRE_WAIT=1",
              "VUID-vkAcquireNextImageKHR-semaphore-01286", "SYNC-HAZARD-WRITE-AFTER-PRESENT"}),
    [](const testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reliability
