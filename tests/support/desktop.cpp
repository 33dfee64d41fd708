/*
 * Runs the player as a child process on a private X server and judges it from outside: by files
 * the preloaded hooks write, by /proc, by its output and by the pixels of its window. SetUp starts
 * the server, StartPlayer builds the environment and launches the player, and the Await methods
 * then poll until a condition holds, the player ends or a limit passes. They return assertion
 * results, so a failure carries its own explanation. The hooks' files live in the fixture's
 * temporary directory, and the names StartPlayer hands out must stay those the readers open.
 */
#include "tests/support/desktop.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include <vulkan/vulkan.h>

#include "vk/vk.h"

using namespace varn;

namespace support {

// With a configured SDL folder nothing is probed, since StartPlayer puts that folder on the
// player's library path. Otherwise the dynamic linker must find the library by itself.
std::string MissingSdl() {
  if (*VARN_SDL3_LIBDIR) return "";
  if (dlopen("libSDL3.so.0", RTLD_NOW | RTLD_LOCAL)) return "";
  return "no libSDL3.so.0 to run the player with: scripts/setup.sh provides one";
}

namespace {

// The Vulkan loader's own choices of driver and layers: the test's, handed on
// to the player, so that a run on another driver or layer set up this way
// tests that one.
constexpr const char* kVulkanChoices[] = {"VK_ICD_FILENAMES", "VK_DRIVER_FILES", "VK_LAYER_PATH",
                                          "VK_ADD_LAYER_PATH"};

// The entries of a colon-separated list in the environment, or fallback's.
std::vector<std::string> pathList(const char* name, std::string fallback = "") {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as unset, so the fallback applies to it too.
  std::string list = value && *value ? value : fallback;
  std::replace(list.begin(), list.end(), ':', '\n');
  return Lines(list);
}

// The validation layer's manifest where the Vulkan loader looks for explicit
// layers (a folder or a manifest's own path in VK_LAYER_PATH, which replaces
// the system's folders, and VK_ADD_LAYER_PATH, which comes before them), or
// "" when there is none.
const std::string& layerManifest() {
  // Searched once, at the first call: later changes to the environment have no effect, and the
  // reference returned stays valid.
  static const std::string text = [] {
    std::vector<std::string> places = pathList("VK_ADD_LAYER_PATH");
    std::vector<std::string> system = pathList("VK_LAYER_PATH");
    // With neither VK_LAYER_PATH nor XDG_DATA_DIRS set, the order is /usr/local/share, /usr/share,
    // then /etc.
    if (system.empty()) {
      for (const std::string& dir : pathList("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) {
        system.push_back(dir + "/vulkan/explicit_layer.d");
      }
      system.push_back("/etc/vulkan/explicit_layer.d");
    }
    places.insert(places.end(), system.begin(), system.end());
    for (const std::string& place : places) {
      // The length test keeps the position given to substr from wrapping below zero on a short
      // path.
      const bool manifest = place.size() > 5 && place.substr(place.size() - 5) == ".json";
      // Another layer's manifest listed first must not be taken for the validation layer's.
      if (manifest && place.find("VkLayer_khronos_validation") == std::string::npos) continue;
      std::string json = ReadFile(manifest ? place : place + "/VkLayer_khronos_validation.json");
      // The first manifest with any content wins; an empty text moves the search on to the next
      // place.
      if (!json.empty()) return json;
    }
    return std::string();
  }();
  return text;
}

// Synchronisation validation in the keys of the layer found: newer layers
// name it validate_sync (and warn about the old spelling), older ones know
// it only as one of the enables.
std::string layerSettings() {
  // A manifest that names the key settles the matter; failing that, the version does, as major *
  // 1000 + minor. 1.3 gives 1003 and takes the old spelling, 1.4 gives 1004 and takes the new one.
  // A manifest without a version gets the old spelling.
  static const std::regex validateSync(R"re("key"\s*:\s*"validate_sync")re");
  const std::optional<Version> version = ValidationLayerVersion();
  const bool newKey = std::regex_search(layerManifest(), validateSync) ||
                      (version && (*version)[0] * 1000 + (*version)[1] >= 1004);
  return newKey ? "khronos_validation.validate_sync = true\n"
                : "khronos_validation.enables = "
                  "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT\n";
}

// Builds the text the player's standard output is compared with: one line for each GPU, its name
// and then its type in parentheses, in the order Vulkan enumerates them. When Vulkan cannot be
// used, the text is the reason instead, which then appears in the message of OnlyGpuLines.
std::string listGpus() {
  void* lib = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return std::string("(cannot open libvulkan.so.1: ") + dlerror() + ")";
  auto getProcAddr =
      reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(lib, "vkGetInstanceProcAddr"));
  // No instance exists yet, so this one is looked up with a null instance; the functions below
  // need the real one.
  auto createInstance =
      reinterpret_cast<PFN_vkCreateInstance>(getProcAddr(nullptr, "vkCreateInstance"));
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.apiVersion = VK_API_VERSION_1_0;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  VkInstance instance = nullptr;
  if (createInstance(&info, nullptr, &instance) != VK_SUCCESS) return "(no Vulkan instance)";
  auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
      getProcAddr(instance, "vkEnumeratePhysicalDevices"));
  auto properties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
      getProcAddr(instance, "vkGetPhysicalDeviceProperties"));
  auto destroy =
      reinterpret_cast<PFN_vkDestroyInstance>(getProcAddr(instance, "vkDestroyInstance"));
  uint32_t count = 0;
  // The first call yields only the count, the second fills in the handles.
  enumerate(instance, &count, nullptr);
  std::vector<VkPhysicalDevice> gpus(count);
  enumerate(instance, &count, gpus.data());
  std::string text;
  for (VkPhysicalDevice gpu : gpus) {
    VkPhysicalDeviceProperties p{};
    properties(gpu, &p);
    text += std::string(p.deviceName) + " (" +
            std::string(vk::String(vk::PhysicalDeviceType(p.deviceType))) + ")\n";
  }
  destroy(instance, nullptr);
  return text;
}

}  // namespace

// Read from the manifest's text, without loading the layer: an api_version of "1.4.0" gives {1, 4,
// 0}. No manifest, or one without such an entry, gives nothing.
std::optional<Version> ValidationLayerVersion() {
  static const std::regex apiVersion(R"re("api_version"\s*:\s*"(\d+)\.(\d+)\.(\d+)")re");
  std::smatch match;
  // match points into the searched text, which is sound because layerManifest keeps that text for
  // the life of the process.
  if (!std::regex_search(layerManifest(), match, apiVersion)) return std::nullopt;
  return Version{std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3])};
}

std::string GpuLines() {
  static const std::string lines = listGpus();
  return lines;
}

// Success needs the very same text, order and repetitions included. The comparison by lines below
// only describes a failure, so GPU lines that are missing or repeated fail with "0 other lines".
testing::AssertionResult OnlyGpuLines(const std::string& out) {
  if (out == GpuLines()) return testing::AssertionSuccess();
  const std::vector<std::string> gpus = Lines(GpuLines());
  std::vector<std::string> other;
  for (const std::string& line : Lines(out)) {
    if (std::find(gpus.begin(), gpus.end(), line) == gpus.end()) other.push_back(line);
  }
  static const std::regex aliveAtExit(
      "(has|have) not been destroyed|VUID-vkDestroyDevice-device-(00378|05137)|"
      "VUID-vkDestroyInstance-instance-00629");
  testing::AssertionResult failure = testing::AssertionFailure();
  failure << "standard output is not the GPU lines\n"
          << GpuLines() << "but " << other.size() << " other lines"
          << (std::regex_search(out, aliveAtExit) ? " (objects were left alive at exit)" : "")
          << "; the first ones:\n";
  for (size_t i = 0; i < other.size() && i < 12; ++i) failure << other[i].substr(0, 600) << "\n";
  return failure;
}

// A skip or a fatal assertion leaves this function at once, and GoogleTest then does not run the
// test's body. The server therefore starts last, when all it needs is there.
void PlayerOnDesktop::SetUp() {
  if (std::string why = MissingSdl(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(*VARN_XVFB) << "Xvfb was not found when the build was configured (package xvfb)";
  ASSERT_FALSE(dir_.path().empty()) << "cannot make a temporary directory";
  // The XDG specification wants the runtime directory open to its owner alone, hence mode 0700.
  ASSERT_EQ(mkdir(dir_.File("runtime").c_str(), 0700), 0) << "cannot make the runtime folder";
  ASSERT_TRUE(x_.Start(dir_.File("xvfb.log")));
}

// The list of variables starts from nothing instead of the test's own environment, so whatever the
// player needs from there has to be added by name here or through options.env.
testing::AssertionResult PlayerOnDesktop::StartPlayer(const Options& options) {
  std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",
      "XDG_RUNTIME_DIR=" + dir_.File("runtime"),
      "LD_PRELOAD=" VARN_HOOKS_LIB,
      "VARN_PRESENT_COUNT=" + dir_.File("frames"),
      "VARN_SWAPCHAIN_LOG=" + dir_.File("swapchains"),
  };
  // A fixture that starts no X server (a Wayland one) gives no display.
  if (!x_.name().empty()) env.push_back("DISPLAY=" + x_.name());
  if (options.validation) {
    const std::string settings = dir_.File("vk_layer_settings.txt");
    if (!WriteFile(settings, layerSettings())) {
      return testing::AssertionFailure() << "cannot write " << settings;
    }
    // The Vulkan loader adds the layers named here to the instance by itself, so the player need
    // not ask for them.
    env.push_back("VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation");
    env.push_back("VK_LAYER_SETTINGS_PATH=" + settings);
  }
  // GpuLines enumerates in the test process under these same choices; the player needs them too,
  // or the two lists could differ.
  for (const char* name : kVulkanChoices) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  // The caller's folders go before the configured SDL folder, so a library placed there is found
  // first.
  std::vector<std::string> folders = options.libraryPath;
  if (*VARN_SDL3_LIBDIR) folders.push_back(VARN_SDL3_LIBDIR);
  std::string libraryPath;
  for (const std::string& folder : folders) {
    // The colon goes only between folders, because an empty entry in LD_LIBRARY_PATH stands for
    // the current directory.
    libraryPath += (libraryPath.empty() ? "" : ":") + folder;
  }
  if (!libraryPath.empty()) env.push_back("LD_LIBRARY_PATH=" + libraryPath);
  for (const std::string& variable : options.env) {
    // The first of a name is the one a program reads.
    const std::string name = variable.substr(0, variable.find('=') + 1);
    // The name keeps its '=', so setting DISPLAY does not remove a longer name that begins the
    // same way. Entries must have the form NAME=value.
    std::erase_if(env, [&](const std::string& set) { return set.starts_with(name); });
    env.push_back(variable);
  }
  // A runner, such as valgrind with its options, comes first and gets the player as its last
  // argument.
  std::vector<std::string> argv = options.runner;
  argv.push_back(VARN_PLAYER);
  if (options.streams) return player_.Start(argv, env, *options.streams);
  return player_.Start(argv, env, dir_.File("stdout"), dir_.File("stderr"));
}

namespace {

// The 8-byte counter in slot of the file the hooks keep, 0 until it exists.
uint64_t counterSlot(const std::string& file, int slot) {
  uint64_t count = 0;
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // Slot 3, for example, is read at byte 24. A short read, from a file that does not reach that
  // far, gives 0 and not part of a number.
  if (pread(fd, &count, sizeof count, slot * sizeof count) != ssize_t(sizeof count)) count = 0;
  close(fd);
  return count;
}

// CPU time the process has used so far (user and system), nothing once it
// has gone.
std::optional<std::chrono::milliseconds> cpuTime(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may hold spaces; the fields after it are fixed.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Skips the parenthesis and the space after it, so the first field read is the state; the loop
  // then drops fields 3 to 13.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  // state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 13 && fields >> field; ++i) {
  }
  if (!(fields >> user >> system)) return std::nullopt;
  const long tick = sysconf(_SC_CLK_TCK);
  // Multiplied before dividing to keep the fraction: at 100 ticks a second, 7 ticks give 70 ms,
  // where 7 / 100 would give 0.
  return std::chrono::milliseconds((user + system) * 1000 / tick);
}

}  // namespace

uint64_t PlayerOnDesktop::Frames() const { return counterSlot(dir_.File("frames"), 0); }

// Reads slots 1 to 4 of the file whose slot 0 is the frame count. Each is read on its own, so
// while the player runs the numbers may come from slightly different moments.
std::string PlayerOnDesktop::ResizeAnswers() const {
  const auto slot = [this](int i) { return std::to_string(counterSlot(dir_.File("frames"), i)); };
  return "acquire: " + slot(1) + " suboptimal, " + slot(2) + " out of date; present: " + slot(3) +
         " suboptimal, " + slot(4) + " out of date";
}

// The total since the process started, or 0 when there is no stat file to read. Measure uses
// cpuTime instead, which tells a process that has gone from one that used no time.
milliseconds PlayerOnDesktop::CpuTime() const {
  // User and system time are the 14th and 15th fields of /proc/PID/stat; the
  // name in parentheses before them may hold spaces.
  const std::string stat = ReadFile("/proc/" + std::to_string(player_.pid()) + "/stat");
  const size_t name = stat.rfind(')');
  if (name == std::string::npos) return milliseconds(0);
  std::istringstream fields(stat.substr(name + 1));
  // Fields 3 to 13 come first.
  std::string field;
  for (int skipped = 0; skipped < 11; ++skipped) fields >> field;
  unsigned long long user = 0, system = 0;
  fields >> user >> system;
  return milliseconds((user + system) * 1000 / sysconf(_SC_CLK_TCK));
}

// One entry for each line of the hooks' log, in its order. "640x360 0" becomes "640x360", "640x360
// -1" becomes "640x360 (result -1)", and a line with no result gets a question mark. A failed
// creation thus never equals a bare extent, and callers can tell it by its space.
std::vector<std::string> PlayerOnDesktop::Swapchains() const {
  std::vector<std::string> made;
  for (const std::string& line : Lines(ReadFile(dir_.File("swapchains")))) {
    const size_t space = line.find(' ');
    const std::string extent = line.substr(0, space);
    const std::string result = space == std::string::npos ? "?" : line.substr(space + 1);
    made.push_back(result == "0" ? extent : extent + " (result " + result + ")");
  }
  return made;
}

// A failure whatever the exit status, for callers that found the player gone too early or ended
// the wrong way.
testing::AssertionResult PlayerOnDesktop::Ended(const std::string& what) {
  player_.Running();  // reaps it if it has ended
  return testing::AssertionFailure()
         << "the player ended " << what << " (" << player_.Outcome() << "); its output:\n"
         << Output().substr(0, 4000) << "its errors:\n"
         << Errors().substr(0, 4000);
}

testing::AssertionResult PlayerOnDesktop::AwaitWindow(Window& window) {
  WaitFor(kWindowLimit, [&] { return (window = x_.FindWindow(kTitle)) || !player_.Running(); });
  // The wait also stops when the player ends, so window itself is tested and not the answer of
  // WaitFor.
  if (window) return testing::AssertionSuccess();
  if (!player_.Running()) return Ended("before its window was mapped");
  // Which of the player and the window manager stopped short: a window
  // that is there but unmapped waits for the window manager.
  return testing::AssertionFailure()
         << "no viewable window \"" << kTitle << "\" after " << kWindowLimit.count()
         << " s; windows of that title: " << x_.DescribeWindows(kTitle) << "; the player waits in "
         << ReadFile("/proc/" + std::to_string(player_.pid()) + "/wchan");
}

// count is the total since the player started; to wait for new frames, pass Frames() plus their
// number.
testing::AssertionResult PlayerOnDesktop::AwaitFrames(uint64_t count, seconds limit) {
  WaitFor(limit, [&] { return Frames() >= count || !player_.Running(); });
  // Tested before whether the player still runs, so one that presented enough frames and then
  // ended passes.
  if (Frames() >= count) return testing::AssertionSuccess();
  if (!player_.Running()) return Ended("before frame " + std::to_string(count));
  return testing::AssertionFailure()
         << Frames() << " frames presented after " << limit.count() << " s, waiting for " << count;
}

// Repeats look until it succeeds, sets settled or runs out of time. last keeps the latest answer,
// so a failure describes what was seen at the end and not at the start.
testing::AssertionResult PlayerOnDesktop::AwaitSight(const Look& look, milliseconds step) {
  testing::AssertionResult last = testing::AssertionFailure() << "nothing seen yet";
  bool ended = false;
  WaitFor(
      kSettleLimit,
      [&] {
        // A player that has ended stops the watch before another look, and its end is reported in
        // place of what was seen last.
        if ((ended = !player_.Running())) return true;
        bool settled = false;
        last = look(settled);
        return bool(last) || settled;
      },
      step);
  if (ended) return Ended("while its window was watched");
  if (!last) last << "\nits errors so far:\n" << Errors().substr(0, 4000);
  return last;
}

// A wrong size, a failed grab or a wrong pixel may only mean that the resize or the repaint is
// still under way, so these are looked at again until the time is up.
testing::AssertionResult PlayerOnDesktop::AwaitClearColour(Window window, unsigned width,
                                                           unsigned height, Image* shown) {
  return AwaitSight(
      [&](bool& settled) -> testing::AssertionResult {
        std::optional<Rect> rect = x_.Geometry(window);
        if (!rect) return testing::AssertionFailure() << "the window is gone";
        if (rect->width != width || rect->height != height) {
          return testing::AssertionFailure() << "the window is " << rect->width << "x"
                                             << rect->height << ", not " << width << "x" << height;
        }
        if (!x_.OnScreen(*rect)) {
          // Waiting does not bring the window back onto the screen, so this ends the watch at
          // once.
          settled = true;
          return testing::AssertionFailure()
                 << "the window at (" << rect->x << ", " << rect->y
                 << ") does not fit on the screen, so part of it cannot be seen";
        }
        std::optional<Image> image = x_.Grab(*rect);
        if (!image) return testing::AssertionFailure() << "XGetImage failed";
        testing::AssertionResult all = AllPixelsNear(*image, kClearColour, kTolerance);
        // The image is handed over only on success; after a failure the caller's image is
        // unchanged.
        if (all && shown) *shown = std::move(*image);
        return all;
      },
      milliseconds(100));
}

testing::AssertionResult PlayerOnDesktop::ValidationLoaded() {
  // A presented frame proves that the instance was created and its layers loaded; read any
  // earlier, the memory map could still lack the layer.
  if (testing::AssertionResult presented = AwaitFrames(1); !presented) return presented;
  const std::string maps = ReadFile("/proc/" + std::to_string(player_.pid()) + "/maps");
  // A manifest that names its library by a full path (a layer unpacked
  // beside the system's) must bring that one, not the system's of the same
  // name.
  static const std::regex libraryPath(R"re("library_path"\s*:\s*"(/[^"]+)")re");
  std::smatch path;
  const std::string& manifest = layerManifest();
  // The pattern needs a leading slash, so a manifest with a bare or relative library name falls
  // back to the plain file name.
  const std::string wanted = std::regex_search(manifest, path, libraryPath)
                                 ? std::string(path[1])
                                 : "libVkLayer_khronos_validation.so";
  if (maps.find(wanted) != std::string::npos) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "the validation layer " << wanted << " is not loaded in the player";
}

// Returns the first step that fails. window is set by the second step, and the third expects the
// size the player opens with, 1280x720.
testing::AssertionResult PlayerOnDesktop::StartShowing(Window& window, const Options& options,
                                                       Image* shown) {
  if (testing::AssertionResult started = StartPlayer(options); !started) return started;
  if (testing::AssertionResult mapped = AwaitWindow(window); !mapped) return mapped;
  if (testing::AssertionResult blue = AwaitClearColour(window, 1280, 720, shown); !blue)
    return blue;
  if (options.validation) return ValidationLoaded();
  return testing::AssertionSuccess();
}

// Ending in time is not enough: the exit status must be 0 as well. After success the player has
// exited, so its output is complete.
testing::AssertionResult PlayerOnDesktop::Close(Window window) {
  x_.SendDeleteWindow(window);
  if (testing::AssertionResult ended = player_.WaitExit(kExitLimit); !ended) return ended;
  if (player_.Outcome() != "exit status 0") return Ended("on the close request");
  return testing::AssertionSuccess();
}

// The cpu figure is a share of one core: 1.5 s of CPU time in 3 s gives 0.5, and several busy
// threads can take it above 1. It is divided by the measured time, since a sleep may last longer
// than asked.
PlayerOnDesktop::Usage PlayerOnDesktop::Measure(seconds span) {
  const uint64_t frames = Frames();
  const auto cpu = cpuTime(player_.pid());
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(span);
  const auto cpuAfter = cpuTime(player_.pid());
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Usage usage{Frames() - frames, 0};
  // If either reading is missing, cpu stays 0 and looks like idleness, so callers must check that
  // the player still runs.
  if (cpu && cpuAfter) usage.cpu = std::chrono::duration<double>(*cpuAfter - *cpu).count() / wall;
  return usage;
}

// Quiet means one full second without a new frame, so limit has to be longer than that.
testing::AssertionResult PlayerOnDesktop::AwaitNoFrames(seconds limit) {
  using Clock = std::chrono::steady_clock;
  uint64_t last = Frames();
  auto since = Clock::now();
  const bool quiet = WaitFor(
      limit,
      [&] {
        if (!player_.Running()) return true;
        // Each new frame starts the second over.
        if (const uint64_t now = Frames(); now != last) last = now, since = Clock::now();
        return Clock::now() - since >= seconds(1);
      },
      milliseconds(100));
  if (!player_.Running()) return Ended("while its frames were expected to stop");
  if (quiet) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "still presenting after " << limit.count() << " s (" << Frames() << " frames so far)";
}

testing::AssertionResult PlayerOnDesktop::Idles(Usage& measured) {
  measured = Measure(seconds(3));
  // Comes before the figures are judged, because a player that has gone presents nothing and would
  // pass for an idle one.
  if (!player_.Running()) return Ended("while it was measured");
  // Below 0.1 of a core means less than about 0.3 s of CPU time in the 3 s.
  if (measured.frames == 0 && measured.cpu < 0.1) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << measured.frames << " frames and " << measured.cpu * 100 << " % of a core in 3 s";
}

// SIGTERM must lead to an ordinary exit with status 0, the GPU lines alone on standard output and
// nothing on standard error. took is set once the player has exited, even if a later check fails,
// and is left as it was when the wait for the exit fails.
testing::AssertionResult PlayerOnDesktop::EndsOnSigterm(milliseconds* took) {
  const auto start = std::chrono::steady_clock::now();
  player_.Signal(SIGTERM);
  if (testing::AssertionResult ended = player_.WaitExit(kSigtermLimit); !ended) return ended;
  if (took) {
    *took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  }
  if (player_.Outcome() != "exit status 0") return Ended("on SIGTERM");
  if (testing::AssertionResult clean = OnlyGpuLines(Output()); !clean) return clean;
  if (!Errors().empty()) return testing::AssertionFailure() << "its errors:\n" << Errors();
  return testing::AssertionSuccess();
}

}  // namespace support
