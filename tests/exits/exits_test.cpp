// Every way out of the player, on the real binary with the test doubles: one
// row per scenario, each asserting the exit status, the exact standard error
// and output, every destroy call in order, and the swapchains requested. The
// doubles' log (see tests/doubles) is the evidence; its own complaints about
// Vulkan misuse fail every row. No X server, GPU or real SDL is involved, and
// a row takes milliseconds.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "player.h"

namespace exits {
namespace {

using Seq = std::vector<std::string>;

Seq operator+(Seq a, const Seq& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Seq times(int n, const std::string& item) { return Seq(size_t(n), item); }

std::string join(const Seq& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
  return text;
}

// ---------------------------------------------------------------------------
// What the player is expected to release.

// The swapchain state, released in this order: framebuffers, depth view,
// depth image and memory, colour views, render-finished semaphores, swapchain.
// An empty state (a zero-size window) releases nothing.
Seq swapchainState(int images) {
  if (images == 0) return {};
  return times(images, "framebuffer") + Seq{"imageView", "image", "memory"} +
         times(images, "imageView") + times(images, "semaphore") + Seq{"swapchain"};
}

// The releases in the order they are registered.
enum class Made {
  Instance,
  Surface,
  Device,
  RenderPass,
  CommandPool,
  SwapchainState,
  ImageAvailable,
  Fence,
  IdleWait,
};

// What the releases registered up to and including last do, newest first.
Seq releases(Made last, int images = 3) {
  const Seq each[] = {{"instance"},   {"surface"},     {"device"},
                      {"renderPass"}, {"commandPool"}, swapchainState(images),
                      {"semaphore"},  {"fence"},       {"waitIdle"}};
  Seq chain;
  for (int i = int(last); i >= 0; --i) chain = chain + each[i];
  return chain;
}

// Every release of a run that got to the frame loop.
Seq all(int images = 3) { return releases(Made::IdleWait, images); }

// A rebuild's wait for idle and its release of the old state.
Seq rebuild(int images = 3) { return Seq{"waitIdle"} + swapchainState(images); }

// A swapchain request as the Vulkan double logs it.
std::string request(const std::string& extent = "1280x720", int minImageCount = 3, int mode = 1,
                    int format = 50, unsigned colorSpace = 0,
                    const std::string& transform = "0x1") {
  return "minImageCount=" + std::to_string(minImageCount) + " extent=" + extent +
         " mode=" + std::to_string(mode) + " format=" + std::to_string(format) +
         " colorSpace=" + std::to_string(colorSpace) + " transform=" + transform;
}

// The frame loop as steps (see trace below). One frame: the fence wait, the
// acquisition, the fence reset, the recording, the submission, the
// presentation.
const Seq frame = {"wait",      "acquire", "reset",  "resetCmd", "beginCmd",
                   "beginPass", "endPass", "endCmd", "submit",   "present"};
// A pass's events are all taken.
const Seq drained = {"drained"};
// The pass that takes a quit event renders nothing: the releases follow,
// beginning with the wait for idle.
const Seq quit = {"event:0x100", "drained", "waitIdle"};

// One try at building the swapchain state at a window size.
Seq build(const std::string& size) { return {"caps", "size:" + size, "swapchain"}; }

// ---------------------------------------------------------------------------
// Reading the log.

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The word after key= in a log line, or "" when there is none.
std::string field(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const size_t start = at + key.size() + 2;
  return line.substr(start, line.find(' ', start) - start);
}

// The result a call line reports, or "" for VK_SUCCESS.
std::string result(const std::string& line) {
  const size_t at = line.find(" -> ");
  return at == std::string::npos ? "" : line.substr(at + 4);
}

// "semaphore#4" of "destroy semaphore#4 0x10180".
std::string object(const std::string& line) {
  const size_t start = line.find(' ') + 1;
  return line.substr(start, line.find(' ', start) - start);
}

std::string kind(const std::string& label) { return label.substr(0, label.find('#')); }

int ordinal(const std::string& label) {
  const size_t hash = label.find('#');
  return hash == std::string::npos ? 0 : std::stoi(label.substr(hash + 1));
}

Seq lines(const Run& run, const std::string& prefix) {
  Seq found;
  for (const std::string& line : run.log) {
    if (startsWith(line, prefix)) found.push_back(line);
  }
  return found;
}

// The first line that begins with prefix, or "" when there is none.
std::string first(const Run& run, const std::string& prefix) {
  const Seq found = lines(run, prefix);
  return found.empty() ? "" : found[0];
}

// The first line at or after from that begins with prefix, or the log's size.
size_t find(const Run& run, const std::string& prefix, size_t from = 0) {
  for (size_t i = from; i < run.log.size(); ++i) {
    if (startsWith(run.log[i], prefix)) return i;
  }
  return run.log.size();
}

// Every destroy call by kind, and every wait for idle, in order.
Seq destroys(const Run& run) {
  Seq seq;
  for (const std::string& line : run.log) {
    if (startsWith(line, "destroy ")) seq.push_back(kind(object(line)));
    if (startsWith(line, "vkDeviceWaitIdle")) seq.push_back("waitIdle");
  }
  return seq;
}

// Every swapchain request: what the player chose, and a failure's result.
Seq requests(const Run& run) {
  Seq seq;
  for (const std::string& line : lines(run, "vkCreateSwapchainKHR ")) {
    const size_t start = line.find("minImageCount=");
    std::string choice = line.substr(start, line.find(" usage=") - start);
    if (!result(line).empty()) choice += " -> " + result(line);
    seq.push_back(choice);
  }
  return seq;
}

// The frame loop's calls as steps, from the first event poll on; a result
// other than VK_SUCCESS is appended after a colon.
Seq trace(const Run& run) {
  static const std::map<std::string, std::string> steps = {
      {"vkWaitForFences", "wait"},
      {"vkAcquireNextImageKHR", "acquire"},
      {"vkResetFences", "reset"},
      {"vkResetCommandBuffer", "resetCmd"},
      {"vkBeginCommandBuffer", "beginCmd"},
      {"vkCmdBeginRenderPass", "beginPass"},
      {"vkCmdEndRenderPass", "endPass"},
      {"vkEndCommandBuffer", "endCmd"},
      {"vkQueueSubmit", "submit"},
      {"vkQueuePresentKHR", "present"},
      {"vkDeviceWaitIdle", "waitIdle"},
      {"vkGetPhysicalDeviceSurfaceCapabilitiesKHR", "caps"},
      {"vkCreateSwapchainKHR", "swapchain"},
  };
  Seq seq;
  for (size_t i = find(run, "SDL_PollEvent"); i < run.log.size(); ++i) {
    const std::string& line = run.log[i];
    const std::string call = line.substr(0, line.find(' '));
    const std::string rest = line.substr(std::min(line.size(), call.size() + 1));
    if (call == "SDL_PollEvent") {
      seq.push_back(rest == "end" ? "drained" : "event:" + rest);
    } else if (call == "SDL_GetWindowSizeInPixels") {
      seq.push_back("size:" + (rest == "-> fail" ? std::string("fail") : rest));
    } else if (auto step = steps.find(call); step != steps.end()) {
      seq.push_back(step->second + (result(line).empty() ? "" : ":" + result(line)));
    }
  }
  return seq;
}

// Compared as text: a difference reads better in one line.
void expectTrace(const Run& run, const Seq& expected) {
  EXPECT_EQ(join(trace(run)), join(expected));
}

// ---------------------------------------------------------------------------
// The table.

enum class End { Normal, Fatal, Abort };

struct Row {
  std::string name;
  // The doubles' script (see tests/doubles).
  std::string scenario;
  Libraries libraries = Libraries::Doubles;
  End end = End::Normal;
  // The fatal exit's or the abort's message.
  std::string message;
  Seq out = {"double-gpu (CPU)"};
  // Every destroy and wait for idle, by kind (see destroys).
  Seq releases;
  Seq swapchains = {request()};
  // What else the row proves.
  std::function<void(const Run&)> check;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// A row that expects what shape expects, for another scenario.
Row variant(std::string name, std::string scenario, Row shape) {
  shape.name = std::move(name);
  shape.scenario = std::move(scenario);
  return shape;
}

// Checks that hold for every row.

// Each list of the swapchain state is destroyed in list order, which is the
// order of creation: within a run of one kind the numbers rise.
void expectListOrder(const Run& run) {
  std::string previous;
  for (const std::string& line : lines(run, "destroy ")) {
    const std::string label = object(line);
    if (kind(label) == kind(previous)) {
      EXPECT_LT(ordinal(previous), ordinal(label)) << previous << " before " << label;
    }
    previous = label;
  }
}

// Every object made is destroyed exactly once, unless the fatal exit left
// them all to the end of the process.
void expectReleased(const Run& run, End end) {
  std::multiset<std::string> made;
  std::multiset<std::string> destroyed;
  for (const std::string& line : lines(run, "create ")) made.insert(object(line));
  for (const std::string& line : lines(run, "destroy ")) destroyed.insert(object(line));
  if (end == End::Fatal) {
    EXPECT_TRUE(destroyed.empty()) << "a fatal exit runs no release";
  } else {
    EXPECT_EQ(made, destroyed);
  }
}

// The fence is waited on right before every acquisition and reset only right
// after a successful one, so a pass that ends in a rebuild leaves it signalled.
void expectFenceAroundAcquire(const Run& run) {
  for (size_t i = 0; i < run.log.size(); ++i) {
    if (startsWith(run.log[i], "vkAcquireNextImageKHR")) {
      EXPECT_TRUE(i > 0 && startsWith(run.log[i - 1], "vkWaitForFences"))
          << "acquisition at log line " << i << " without a fence wait right before";
    }
    if (startsWith(run.log[i], "vkResetFences")) {
      EXPECT_TRUE(i > 0 && startsWith(run.log[i - 1], "vkAcquireNextImageKHR") &&
                  result(run.log[i - 1]).empty())
          << "fence reset at log line " << i << " not right after a successful acquisition";
    }
  }
}

// Each submission waits on the semaphore the acquisition signalled and signals
// the render-finished semaphore of the acquired image, one per image, which
// the presentation of that image waits on.
void expectRenderFinishedPerImage(const Run& run) {
  std::string swapchain, image, available, finished;
  std::map<std::string, std::string> byImage;  // "swapchain#k/i" -> semaphore
  for (const std::string& line : run.log) {
    if (startsWith(line, "vkAcquireNextImageKHR")) {
      swapchain = object(line);
      image = field(line, "image");
      available = field(line, "semaphore");
    } else if (startsWith(line, "vkQueueSubmit")) {
      finished = field(line, "signal");
      EXPECT_EQ(field(line, "wait"), available) << line;
      EXPECT_NE(finished, available) << line;
      const std::string key = swapchain + "/" + image;
      for (const auto& [other, semaphore] : byImage) {
        if (other != key && startsWith(other, swapchain + "/")) {
          EXPECT_NE(semaphore, finished) << "images " << other << " and " << key << " share it";
        }
      }
      auto [known, inserted] = byImage.emplace(key, finished);
      EXPECT_EQ(known->second, finished) << "image " << key << " changed its semaphore";
    } else if (startsWith(line, "vkQueuePresentKHR")) {
      EXPECT_EQ(object(line), swapchain) << line;
      EXPECT_EQ(field(line, "image"), image) << line;
      EXPECT_EQ(field(line, "wait"), finished) << line;
    }
  }
}

class Exits : public testing::TestWithParam<Row> {};

TEST_P(Exits, Row) {
  const Row& row = GetParam();
  const exits::Run run = RunPlayer(row.scenario, row.libraries);
  ASSERT_TRUE(run.started) << "cannot start " VARN_PLAYER;
  ASSERT_FALSE(run.timedOut) << "the player did not end";

  switch (row.end) {
    case End::Normal:
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      break;
    case End::Fatal: {
      EXPECT_EQ(run.status, 1);
      // "YYYY/MM/DD HH:MM:SS " and the message, one line.
      static const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
      ASSERT_GE(run.err.size(), 20u) << run.err;
      EXPECT_TRUE(std::regex_match(run.err.substr(0, 20), stamp)) << run.err;
      EXPECT_EQ(run.err.substr(20), row.message + "\n");
      break;
    }
    case End::Abort: {
      EXPECT_EQ(run.status, 2);
      const std::string head = "panic: " + row.message + "\n\n";
      EXPECT_EQ(run.err.substr(0, head.size()), head);
      // The trace's form is the implementation's: only that there is one.
      EXPECT_NE(run.err.find("varn-player", head.size()), std::string::npos)
          << "no stack trace after the message:\n"
          << run.err;
      break;
    }
  }
  EXPECT_EQ(Lines(run.out), row.out);
  EXPECT_EQ(join(destroys(run)), join(row.releases));
  EXPECT_EQ(requests(run), row.swapchains);
  for (const std::string& line : lines(run, "vkCreateSwapchainKHR ")) {
    EXPECT_NE(line.find(" usage=0x10 alpha=0x1 layers=1 clipped=1 old=null"), std::string::npos)
        << line;
  }
  EXPECT_EQ(lines(run, "error:"), Seq{});
  EXPECT_EQ(lines(run, "SDL_DestroyWindow"), Seq{}) << "the window is left to the process's end";
  expectListOrder(run);
  expectReleased(run, row.end);
  expectFenceAroundAcquire(run);
  expectRenderFinishedPerImage(run);
  if (row.check) row.check(run);
  if (HasFailure()) {
    std::string log;
    for (const std::string& line : run.log) log += line + "\n";
    ADD_FAILURE() << "stderr:\n" << run.err << "log:\n" << log;
  }
}

std::string rowName(const testing::TestParamInfo<Row>& info) { return info.param.name; }

// ---------------------------------------------------------------------------
// Binding SDL and opening the window.

const std::string noSuchFile = ": cannot open shared object file: No such file or directory";

std::vector<Row> windowRows() {
  const Seq none;
  // Binding aborts at the missing symbol, before anything is called.
  const auto unbound = [none](Libraries libraries, std::string symbol) {
    return Row{
        .name = "SdlLacks" + symbol,
        .libraries = libraries,
        .end = End::Abort,
        .message = SdlDouble(libraries) + ": undefined symbol: " + symbol,
        .out = none,
        .swapchains = none,
        .check = [](const Run& run) { EXPECT_EQ(lines(run, "SDL_"), Seq{}); },
    };
  };
  return {
      {
          .name = "NoSdlLibrary",
          .libraries = Libraries::NoSdl,
          .end = End::Abort,
          .message = "win: load SDL3: libSDL3.so.0" + noSuchFile,
          .out = none,
          .swapchains = none,
          .check = [](const Run& run) { EXPECT_EQ(lines(run, "SDL_"), Seq{}); },
      },
      unbound(Libraries::SdlWithoutDestroyWindow, "SDL_DestroyWindow"),
      unbound(Libraries::SdlWithoutWindowSize, "SDL_GetWindowSizeInPixels"),
      {
          .name = "SdlInitFails",
          .scenario = "sdl.init=fail\nsdl.error=No available video device",
          .end = End::Fatal,
          .message = "SDL_Init: No available video device",
          .out = none,
          .swapchains = none,
          .check =
              [](const Run& run) {
                EXPECT_EQ(lines(run, "SDL_"), (Seq{"SDL_Init flags=0x20", "SDL_GetError"}));
              },
      },
      {
          .name = "SdlInitFailsWithoutErrorText",
          .scenario = "sdl.init=fail",
          .end = End::Fatal,
          .message = "SDL_Init: ",
          .out = none,
          .swapchains = none,
      },
      {
          .name = "WindowCreationFails",
          .scenario = "sdl.window=fail\nsdl.error=Could not create window",
          .end = End::Fatal,
          .message = "SDL_CreateWindow: Could not create window",
          .out = none,
          .swapchains = none,
          .check =
              [](const Run& run) {
                // SDL's error is read after SDL_Quit; nothing of Vulkan is touched.
                EXPECT_EQ(lines(run, "SDL_"),
                          (Seq{"SDL_Init flags=0x20",
                               "SDL_CreateWindow title=Varn Player w=1280 h=720 "
                               "flags=0x10000020",
                               "SDL_Quit", "SDL_GetError"}));
                EXPECT_EQ(lines(run, "dlopen libvulkan"), Seq{});
              },
      },
      {
          .name = "ClosingTheWindowEndsNormally",
          .scenario = "sdl.events.3=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                EXPECT_EQ(lines(run, "dlopen libSDL3"), Seq{"dlopen libSDL3.so.0 flags=258 -> ok"});
                EXPECT_EQ(lines(run, "SDL_CreateWindow"),
                          Seq{"SDL_CreateWindow title=Varn Player w=1280 h=720 flags=0x10000020"});
                EXPECT_EQ(lines(run, "SDL_Quit"), Seq{}) << "SDL is left to the process's end";
                expectTrace(run, drained + frame + drained + frame + quit);
              },
      },
  };
}

INSTANTIATE_TEST_SUITE_P(Window, Exits, testing::ValuesIn(windowRows()), rowName);

// ---------------------------------------------------------------------------
// Instance, surface, GPU and device.

void expectInstanceExtensions(const Run& run, const std::string& extensions) {
  const Seq made = lines(run, "vkCreateInstance");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(field(made[0], "extensions"), extensions);
}

// 256 printable bytes, the whole of Vulkan's deviceName array.
const std::string unterminatedName = [] {
  std::string name;
  while (name.size() < 256) name += "0123456789abcdefghijklmnopqrstuvwxyz";
  return name.substr(0, 256);
}();

std::vector<Row> bringUpRows() {
  const Seq none;
  const Seq gpu = {"double-gpu (CPU)"};
  const Seq nothingBuilt = releases(Made::Surface);
  const Row noDevices = {
      .end = End::Abort,
      .message = "No Vulkan devices",
      .out = none,
      .releases = nothingBuilt,
      .swapchains = none,
  };
  const Row noGraphics = {
      .end = End::Abort,
      .message = "vk: no graphics queue family",
      .releases = nothingBuilt,
      .swapchains = none,
  };
  return {
      {
          .name = "NoExtensionArray",
          .scenario = "sdl.extensions=none",
          .end = End::Fatal,
          .message = "sdlVulkanGetInstanceExtensions is 0",
          .out = none,
          .swapchains = none,
          .check = [](const Run& run) { EXPECT_EQ(lines(run, "vkCreateInstance"), Seq{}); },
      },
      {
          .name = "EmptyExtensionListAsksForDebugUtilsOnly",
          .scenario = "sdl.extensions=\nsdl.events.1=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                expectInstanceExtensions(run, "VK_EXT_debug_utils");
                EXPECT_EQ(lines(run, "vkCreateInstance"),
                          Seq{"vkCreateInstance app=Varn Player engine=no engine api=1.3.0 layers= "
                              "extensions=VK_EXT_debug_utils"});
              },
      },
      {
          .name = "NullExtensionEntryIsAnEmptyName",
          .scenario = "sdl.extensions=VK_KHR_surface,(null)",
          .end = End::Fatal,
          .message = "vkCreateInstance: VK_ERROR_EXTENSION_NOT_PRESENT",
          .out = none,
          .swapchains = none,
          .check =
              [](const Run& run) {
                expectInstanceExtensions(run, "VK_KHR_surface,,VK_EXT_debug_utils");
              },
      },
      {
          .name = "DebugUtilsNotOffered",
          .scenario = "instanceExtensions=VK_KHR_surface,VK_KHR_xlib_surface",
          .end = End::Fatal,
          .message = "vkCreateInstance: VK_ERROR_EXTENSION_NOT_PRESENT",
          .out = none,
          .swapchains = none,
          .check =
              [](const Run& run) {
                expectInstanceExtensions(run,
                                         "VK_KHR_surface,VK_KHR_xlib_surface,VK_EXT_debug_utils");
              },
      },
      {
          .name = "InstanceCreationFails",
          .scenario = "result.vkCreateInstance=VK_ERROR_INCOMPATIBLE_DRIVER",
          .end = End::Fatal,
          .message = "vkCreateInstance: VK_ERROR_INCOMPATIBLE_DRIVER",
          .out = none,
          .swapchains = none,
      },
      {
          .name = "SurfaceCreationFails",
          .scenario = "sdl.surface=fail\nsdl.error=Vulkan surface unavailable",
          .end = End::Fatal,
          .message = "SDL_Vulkan_CreateSurface: Vulkan surface unavailable",
          .out = none,
          .swapchains = none,
          .check =
              [](const Run& run) {
                // The instance is left to the end of the process.
                EXPECT_EQ(lines(run, "create "), Seq{"create instance#1 0x10000"});
                EXPECT_EQ(lines(run, "SDL_Vulkan_CreateSurface"),
                          Seq{"SDL_Vulkan_CreateSurface window=ok allocator=0x0"});
              },
      },
      // An enumeration error and an empty list read the same.
      variant("GpuEnumerationFails",
              "result.vkEnumeratePhysicalDevices=VK_ERROR_INITIALIZATION_FAILED@1", noDevices),
      variant("GpuListFails", "result.vkEnumeratePhysicalDevices=VK_ERROR_OUT_OF_HOST_MEMORY@2",
              noDevices),
      variant("NoGpus", "gpus=", noDevices),
      // VK_INCOMPLETE from the list call is a failure like any other here.
      variant("GpuListIncomplete", "result.vkEnumeratePhysicalDevices=VK_INCOMPLETE@2", noDevices),
      // Refused rather than allocated.
      variant("HugeGpuCount", "count.vkEnumeratePhysicalDevices=0xFFFFFFFF", noDevices),
      // One GPU announced, none written: the list is empty, not a null GPU.
      variant("GpuListWritesNone", "written.vkEnumeratePhysicalDevices=0", noDevices),
      {
          // Two announced, one written: one line, and the one written is used;
          // a second, null, GPU would be printed as " (Other)".
          .name = "GpuListWritesFewerThanAnnounced",
          .scenario = "count.vkEnumeratePhysicalDevices=2\ngpus=llvmpipe:cpu\nsdl.events.2=0x100",
          .out = {"llvmpipe (CPU)"},
          .releases = all(),
          .check =
              [](const Run& run) {
                EXPECT_EQ(lines(run, "vkEnumeratePhysicalDevices"),
                          (Seq{"vkEnumeratePhysicalDevices count=2",
                               "vkEnumeratePhysicalDevices list=1"}));
                EXPECT_EQ(field(first(run, "vkCreateDevice"), "gpu"), "llvmpipe");
              },
      },
      {
          // A count written back above the room given is no licence to read
          // past the list.
          .name = "GpuListClaimsMoreThanItWrote",
          .scenario = "written.vkEnumeratePhysicalDevices=9\ngpus=a:cpu,b:discrete\n"
                      "sdl.events.1=0x100",
          .out = {"a (CPU)", "b (Discrete GPU)"},
          .releases = all(),
      },
      {
          // deviceName filled to its end: the name is its 256 bytes, and what
          // follows the array in the properties (printable bytes, put there by
          // the double) is not part of it.
          .name = "DeviceNameWithoutZeroByte",
          .scenario = "gpus=" + unterminatedName + ":cpu\nsdl.events.1=0x100",
          .out = {unterminatedName + " (CPU)"},
          .releases = all(),
      },
      {
          .name = "TwoGpusPrintedAndTheFirstUsed",
          .scenario = "gpus=llvmpipe:cpu,Big GPU:discrete\nsdl.events.2=0x100",
          .out = {"llvmpipe (CPU)", "Big GPU (Discrete GPU)"},
          .releases = all(),
          .check =
              [](const Run& run) {
                EXPECT_EQ(field(first(run, "vkCreateDevice"), "gpu"), "llvmpipe");
              },
      },
      {
          .name = "EveryGpuTypeNamed",
          .scenario = "gpus=a:integrated,b:discrete,c:virtual,d:cpu,e:other\nsdl.events.1=0x100",
          .out = {"a (Integrated GPU)", "b (Discrete GPU)", "c (Virtual GPU)", "d (CPU)",
                  "e (Other)"},
          .releases = all(),
      },
      {
          .name = "FirstGraphicsFamilyUsed",
          .scenario = "families=0x4,0x3,0x1\nsdl.events.2=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                EXPECT_EQ(field(first(run, "vkGetPhysicalDeviceSurfaceSupportKHR"), "family"), "1");
                EXPECT_EQ(field(first(run, "vkCreateDevice"), "family"), "1");
                EXPECT_EQ(lines(run, "vkGetDeviceQueue"), Seq{"vkGetDeviceQueue family=1 index=0"});
                EXPECT_EQ(field(first(run, "vkCreateCommandPool"), "family"), "1");
              },
      },
      variant("NoGraphicsFamily", "families=0x2,0x4", noGraphics),
      variant("NoQueueFamilies", "families=", noGraphics),
      variant("TooManyQueueFamilies", "count.vkGetPhysicalDeviceQueueFamilyProperties=70000",
              noGraphics),
      {
          .name = "GraphicsFamilyCannotPresent",
          .scenario = "families=0x1,0x1\npresentFamilies=1",
          .end = End::Fatal,
          .message = "graphics queue cannot present",
          .out = gpu,
          .swapchains = none,
          .check =
              [](const Run& run) {
                // No other family is tried.
                EXPECT_EQ(lines(run, "vkGetPhysicalDeviceSurfaceSupportKHR"),
                          Seq{"vkGetPhysicalDeviceSurfaceSupportKHR family=0 surface#1 "
                              "supported=0"});
              },
      },
      {
          .name = "PresentSupportQueryFails",
          .scenario = "result.vkGetPhysicalDeviceSurfaceSupportKHR=VK_ERROR_SURFACE_LOST_KHR",
          .end = End::Fatal,
          .message = "graphics queue cannot present",
          .out = gpu,
          .swapchains = none,
      },
      {
          .name = "DeviceCreationFails",
          .scenario = "result.vkCreateDevice=VK_ERROR_FEATURE_NOT_PRESENT",
          .end = End::Abort,
          .message = "vkCreateDevice: VK_ERROR_FEATURE_NOT_PRESENT",
          .releases = nothingBuilt,
          .swapchains = none,
      },
      {
          .name = "DeviceRequest",
          .scenario = "sdl.events.1=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                EXPECT_EQ(lines(run, "vkCreateDevice"),
                          Seq{"vkCreateDevice gpu=double-gpu family=0 queues=1 priority=1 "
                              "extensions=VK_KHR_swapchain features=null"});
              },
      },
  };
}

INSTANTIATE_TEST_SUITE_P(BringUp, Exits, testing::ValuesIn(bringUpRows()), rowName);

// ---------------------------------------------------------------------------
// Surface format, present mode, render pass, command pool and buffer,
// semaphores and fence, and the releases.

std::vector<Row> renderingRows() {
  const Seq none;
  const Seq afterDevice = releases(Made::Device);
  const Row noFormats = {
      .end = End::Abort,
      .message = "no surface formats",
      .releases = afterDevice,
      .swapchains = none,
  };
  // A run that asked for a swapchain in mode (and quits before a frame).
  const auto quits = [](int mode) {
    return Row{
        .releases = all(),
        .swapchains = {request("1280x720", 3, mode)},
    };
  };
  const auto formatTaken = [](std::string format) {
    return [format](const Run& run) {
      EXPECT_EQ(field(first(run, "vkCreateRenderPass"), "formats"), format + ",126");
    };
  };
  return {
      {
          .name = "NormalExitReleasesEverything",
          .scenario = "sdl.events.3=0x100",
          .releases = all(),
      },
      {
          .name = "SrgbPairTakenAlsoWhenLast",
          .scenario = "formats=44:0,50:1000104001,37:0,50:0\nsdl.events.1=0x100",
          .releases = all(),
          .check = formatTaken("50"),
      },
      {
          .name = "SrgbWithOtherColorSpaceTakesFirstEntry",
          .scenario = "formats=44:1000104001,50:1000104002\nsdl.events.1=0x100",
          .releases = all(),
          .swapchains = {request("1280x720", 3, 1, 44, 1000104001)},
          .check = formatTaken("44"),
      },
      {
          .name = "FormatListIncompleteIsUsed",
          .scenario = "result.vkGetPhysicalDeviceSurfaceFormatsKHR=VK_INCOMPLETE@2\n"
                      "formats=44:0,50:0\nsdl.events.1=0x100",
          .releases = all(),
      },
      {
          .name = "NoSurfaceFormats",
          .scenario = "formats=",
          .end = End::Abort,
          .message = "no surface formats",
          .releases = afterDevice,
          .swapchains = none,
          .check = [](const Run& run) { EXPECT_EQ(lines(run, "vkCreateRenderPass"), Seq{}); },
      },
      // The formats query's error is not examined: what it leaves is empty.
      variant("FormatQueryFailsLeavesNoFormats",
              "result.vkGetPhysicalDeviceSurfaceFormatsKHR=VK_ERROR_SURFACE_LOST_KHR@1", noFormats),
      variant("TooManyFormatsLeavesNoFormats", "count.vkGetPhysicalDeviceSurfaceFormatsKHR=70000",
              noFormats),
      // A failing list call leaves no entries of the driver's to choose from.
      variant("FormatListCallFailsLeavesNoFormats",
              "result.vkGetPhysicalDeviceSurfaceFormatsKHR=VK_ERROR_SURFACE_LOST_KHR@2", noFormats),
      variant("FifoAndMailboxGiveMailbox", "presentModes=2,1\nsdl.events.1=0x100", quits(1)),
      variant("MailboxAndFifoGiveMailbox", "presentModes=1,2\nsdl.events.1=0x100", quits(1)),
      variant("FifoAndImmediateGiveFifo", "presentModes=2,0\nsdl.events.1=0x100", quits(2)),
      variant("NoPresentModesGiveFifo", "presentModes=\nsdl.events.1=0x100", quits(2)),
      variant("PresentModeQueryFailsGivesFifo",
              "result.vkGetPhysicalDeviceSurfacePresentModesKHR=VK_ERROR_SURFACE_LOST_KHR@1\n"
              "sdl.events.1=0x100",
              quits(2)),
      variant("PresentModeListIncompleteIsUsed",
              "result.vkGetPhysicalDeviceSurfacePresentModesKHR=VK_INCOMPLETE@2\npresentModes=2,1\n"
              "sdl.events.1=0x100",
              quits(1)),
      // The largest count taken: the list is made that long, then shortened to
      // the four modes written.
      variant("PresentModeCountAtTheLimit",
              "count.vkGetPhysicalDeviceSurfacePresentModesKHR=65536\nsdl.events.1=0x100",
              quits(1)),
      variant("HugePresentModeCountGivesFifo",
              "count.vkGetPhysicalDeviceSurfacePresentModesKHR=0xFFFFFFFF\nsdl.events.1=0x100",
              quits(2)),
      {
          .name = "RenderPassFails",
          .scenario = "result.vkCreateRenderPass=VK_ERROR_OUT_OF_HOST_MEMORY",
          .end = End::Abort,
          .message = "vkCreateRenderPass: VK_ERROR_OUT_OF_HOST_MEMORY",
          .releases = afterDevice,
          .swapchains = none,
      },
      {
          .name = "CommandPoolFails",
          .scenario = "result.vkCreateCommandPool=VK_ERROR_OUT_OF_DEVICE_MEMORY",
          .end = End::Abort,
          .message = "vkCreateCommandPool: VK_ERROR_OUT_OF_DEVICE_MEMORY",
          .releases = releases(Made::RenderPass),
          .swapchains = none,
      },
      {
          .name = "CommandBufferFails",
          .scenario = "result.vkAllocateCommandBuffers=VK_ERROR_OUT_OF_DEVICE_MEMORY",
          .end = End::Abort,
          .message = "vkAllocateCommandBuffers: VK_ERROR_OUT_OF_DEVICE_MEMORY",
          .releases = releases(Made::CommandPool),
          .swapchains = none,
      },
      {
          // Three render-finished semaphores come with the swapchain state.
          .name = "ImageAvailableSemaphoreFails",
          .scenario = "result.vkCreateSemaphore=VK_ERROR_OUT_OF_HOST_MEMORY@4",
          .end = End::Abort,
          .message = "vkCreateSemaphore: VK_ERROR_OUT_OF_HOST_MEMORY",
          .releases = releases(Made::SwapchainState),
      },
      {
          .name = "FenceFails",
          .scenario = "result.vkCreateFence=VK_ERROR_OUT_OF_HOST_MEMORY",
          .end = End::Abort,
          .message = "vkCreateFence: VK_ERROR_OUT_OF_HOST_MEMORY",
          .releases = releases(Made::ImageAvailable),
      },
      {
          .name = "FenceCreatedSignalled",
          .scenario = "sdl.events.2=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                EXPECT_EQ(lines(run, "vkCreateFence"), Seq{"vkCreateFence flags=0x1"});
              },
      },
  };
}

INSTANTIATE_TEST_SUITE_P(Rendering, Exits, testing::ValuesIn(renderingRows()), rowName);

// ---------------------------------------------------------------------------
// The swapchain state's build and release.

// The semaphore of each acquisition, in order.
Seq acquireSemaphores(const Run& run) {
  Seq seq;
  for (const std::string& line : lines(run, "vkAcquireNextImageKHR")) {
    seq.push_back(field(line, "semaphore"));
  }
  return seq;
}

// After every suboptimal acquisition the rebuild runs, then the semaphore it
// signalled is destroyed and a new one made, which the next acquisition uses.
void expectImageAvailableRenewed(const Run& run) {
  size_t renewals = 0;
  for (size_t i = find(run, "vkAcquireNextImageKHR"); i < run.log.size();
       i = find(run, "vkAcquireNextImageKHR", i + 1)) {
    if (result(run.log[i]) != "VK_SUBOPTIMAL_KHR") continue;
    const std::string old = field(run.log[i], "semaphore");
    const size_t idle = find(run, "vkDeviceWaitIdle", i);
    const size_t size = find(run, "SDL_GetWindowSizeInPixels", idle);
    const size_t gone = find(run, "destroy " + old + " ", size);
    ASSERT_LT(gone + 3, run.log.size()) << old << " is not destroyed after the rebuild";
    // The last thing of the pass: the next line begins the next pass.
    EXPECT_EQ(run.log[gone + 1], "vkCreateSemaphore");
    const std::string renewed = object(run.log[gone + 2]);
    EXPECT_EQ(kind(renewed), "semaphore");
    EXPECT_TRUE(startsWith(run.log[gone + 3], "SDL_PollEvent")) << run.log[gone + 3];
    const size_t next = find(run, "vkAcquireNextImageKHR", gone);
    if (next < run.log.size()) {
      EXPECT_EQ(field(run.log[next], "semaphore"), renewed);
    }
    EXPECT_EQ(lines(run, "destroy " + old + " ").size(), 1u);
    ++renewals;
  }
  EXPECT_GT(renewals, 0u);
}

std::vector<Row> swapchainRows() {
  const Seq none;
  const Seq beforeBuild = releases(Made::CommandPool);
  const Seq views = times(3, "imageView");
  // A failing step of the first build: what the build had made is released,
  // then what was made before it.
  const auto fails = [beforeBuild](std::string name, std::string scenario, std::string message,
                                   Seq built) {
    return Row{
        .name = std::move(name),
        .scenario = std::move(scenario),
        .end = End::Abort,
        .message = std::move(message),
        .releases = built + beforeBuild,
    };
  };
  const auto builtAt = [](std::string extent) {
    return Row{.releases = all(), .swapchains = {request(extent)}};
  };
  return {
      {
          .name = "CapabilitiesFail",
          .scenario = "result.vkGetPhysicalDeviceSurfaceCapabilitiesKHR=VK_ERROR_SURFACE_LOST_KHR",
          .end = End::Abort,
          // Not one of the results with a name of its own.
          .message = "vkGetPhysicalDeviceSurfaceCapabilitiesKHR: VkResult(-1000000000)",
          .releases = beforeBuild,
          .swapchains = none,
      },
      {
          .name = "WindowSizeFails",
          .scenario = "sdl.sizes=fail\nsdl.error=Invalid window",
          .end = End::Abort,
          .message = "SDL_GetWindowSizeInPixels: Invalid window",
          .releases = beforeBuild,
          .swapchains = none,
      },
      {
          .name = "SwapchainCreationFails",
          .scenario = "result.vkCreateSwapchainKHR=VK_ERROR_OUT_OF_DEVICE_MEMORY",
          .end = End::Abort,
          .message = "vkCreateSwapchainKHR: VK_ERROR_OUT_OF_DEVICE_MEMORY",
          .releases = beforeBuild,
          .swapchains = {request() + " -> VK_ERROR_OUT_OF_DEVICE_MEMORY"},
      },
      fails("ImageCountFails", "result.vkGetSwapchainImagesKHR=VK_ERROR_OUT_OF_HOST_MEMORY@1",
            "vkGetSwapchainImagesKHR(count): VK_ERROR_OUT_OF_HOST_MEMORY", Seq{"swapchain"}),
      fails("ImageListFails", "result.vkGetSwapchainImagesKHR=VK_ERROR_OUT_OF_HOST_MEMORY@2",
            "vkGetSwapchainImagesKHR(list): VK_ERROR_OUT_OF_HOST_MEMORY", Seq{"swapchain"}),
      fails("NoSwapchainImages", "images=0", "vk: vkGetSwapchainImagesKHR(count): 0 entries",
            Seq{"swapchain"}),
      fails("TooManySwapchainImages", "count.vkGetSwapchainImagesKHR=70000",
            "vk: vkGetSwapchainImagesKHR(count): 70000 entries", Seq{"swapchain"}),
      fails("ImageListIncomplete", "result.vkGetSwapchainImagesKHR=VK_INCOMPLETE@2",
            "vkGetSwapchainImagesKHR(list): VK_INCOMPLETE", Seq{"swapchain"}),
      fails("SecondColourViewFails", "result.vkCreateImageView=VK_ERROR_OUT_OF_HOST_MEMORY@2",
            "vkCreateImageView: VK_ERROR_OUT_OF_HOST_MEMORY", Seq{"imageView", "swapchain"}),
      fails("DepthImageFails", "result.vkCreateImage=VK_ERROR_OUT_OF_DEVICE_MEMORY",
            "vkCreateImage: VK_ERROR_OUT_OF_DEVICE_MEMORY", views + Seq{"swapchain"}),
      // The image is made, then given back when no memory type fits.
      fails("NoDeviceLocalMemoryForDepth", "memoryTypes=0x6",
            "vk: no memory type for bits 0x1 props 0x1", Seq{"image"} + views + Seq{"swapchain"}),
      fails("DepthMemoryFails", "result.vkAllocateMemory=VK_ERROR_OUT_OF_DEVICE_MEMORY",
            "vkAllocateMemory: VK_ERROR_OUT_OF_DEVICE_MEMORY",
            Seq{"image"} + views + Seq{"swapchain"}),
      fails("DepthBindFails", "result.vkBindImageMemory=VK_ERROR_OUT_OF_DEVICE_MEMORY",
            "vkBindImageMemory: VK_ERROR_OUT_OF_DEVICE_MEMORY",
            Seq{"image", "memory"} + views + Seq{"swapchain"}),
      fails("DepthViewFails", "result.vkCreateImageView=VK_ERROR_OUT_OF_HOST_MEMORY@4",
            "vkCreateImageView: VK_ERROR_OUT_OF_HOST_MEMORY",
            Seq{"image", "memory"} + views + Seq{"swapchain"}),
      fails(
          "ThirdFramebufferFails", "result.vkCreateFramebuffer=VK_ERROR_OUT_OF_HOST_MEMORY@3",
          "vkCreateFramebuffer: VK_ERROR_OUT_OF_HOST_MEMORY",
          times(2, "framebuffer") + Seq{"imageView", "image", "memory"} + views + Seq{"swapchain"}),
      fails("SecondRenderFinishedSemaphoreFails",
            "result.vkCreateSemaphore=VK_ERROR_OUT_OF_HOST_MEMORY@2",
            "vkCreateSemaphore: VK_ERROR_OUT_OF_HOST_MEMORY",
            times(3, "framebuffer") + Seq{"imageView", "image", "memory"} + views +
                Seq{"semaphore", "swapchain"}),
      // The window's size, clamped to the surface's minimum first, then to its
      // maximum.
      variant("NarrowWindowTakesMinimumExtent",
              "sdl.sizes=100x50\ncaps.minExtent=200x100\nsdl.events.2=0x100", builtAt("200x100")),
      variant("LargeWindowTakesMaximumExtent",
              "sdl.sizes=5000x9000\ncaps.maxExtent=4096x2000\nsdl.events.2=0x100",
              builtAt("4096x2000")),
      variant("ZeroWindowTakesMinimumExtent",
              "sdl.sizes=0x0\ncaps.minExtent=64x48\nsdl.events.2=0x100", builtAt("64x48")),
      variant("MaximumBelowMinimumWins",
              "sdl.sizes=100x100\ncaps.minExtent=300x300\ncaps.maxExtent=200x250\n"
              "sdl.events.2=0x100",
              builtAt("200x250")),
      {
          // The window's size is used, not the surface's current extent; the
          // depth image, framebuffers and render area all follow it.
          .name = "WindowSizeNotCurrentExtent",
          .scenario = "sdl.sizes=800x600\ncaps.currentExtent=1024x768\nsdl.events.2=0x100",
          .releases = all(),
          .swapchains = {request("800x600")},
          .check =
              [](const Run& run) {
                EXPECT_EQ(field(first(run, "vkCreateImage "), "extent"), "800x600x1");
                for (const std::string& line : lines(run, "vkCreateFramebuffer")) {
                  EXPECT_EQ(field(line, "extent"), "800x600");
                }
                EXPECT_EQ(field(first(run, "vkCmdBeginRenderPass"), "area"), "0,0,800x600");
              },
      },
      {
          .name = "MinimumImageCountAndTransformPassedOn",
          .scenario = "caps.minImageCount=2\ncaps.maxImageCount=2\ncaps.transform=0x4\n"
                      "sdl.events.4=0x100",
          .releases = all(2),
          .swapchains = {request("1280x720", 2, 1, 50, 0, "0x4")},
      },
      {
          // A swapchain may have more images than asked for: each gets its
          // view, framebuffer and render-finished semaphore.
          .name = "MoreImagesThanRequested",
          .scenario = "images=5\nsdl.events.7=0x100",
          .releases = all(5),
      },
      {
          // Five announced, three written: three views, framebuffers and
          // render-finished semaphores, none for a null image.
          .name = "ImageListWritesFewerThanAnnounced",
          .scenario = "count.vkGetSwapchainImagesKHR=5\nsdl.events.5=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                EXPECT_EQ(lines(run, "vkGetSwapchainImagesKHR"),
                          (Seq{"vkGetSwapchainImagesKHR swapchain#1 count=5",
                               "vkGetSwapchainImagesKHR swapchain#1 list=3"}));
              },
      },
      {
          // The swapchain has three images but lists two: the image it hands
          // out third has no framebuffer, and the loop refuses it.
          .name = "ImageListHidesAnImage",
          .scenario = "written.vkGetSwapchainImagesKHR=2",
          .end = End::Abort,
          .message = "acquire: image index 2 of 2 images",
          .releases = all(2),
          .check =
              [](const Run& run) {
                expectTrace(run, drained + frame + drained + frame + drained +
                                     Seq{"wait", "acquire", "waitIdle"});
              },
      },
      // Three announced, none written: as empty as a count of 0.
      fails("ImageListWritesNone", "written.vkGetSwapchainImagesKHR=0",
            "vk: vkGetSwapchainImagesKHR(list): 0 entries", Seq{"swapchain"}),
      {
          .name = "BuildOrder",
          .scenario = "sdl.events.1=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                Seq made;
                for (const std::string& line : lines(run, "create ")) made.push_back(object(line));
                EXPECT_EQ(join(made),
                          "instance#1 surface#1 device#1 renderPass#1 commandPool#1 swapchain#1 "
                          "imageView#1 imageView#2 imageView#3 image#1 memory#1 imageView#4 "
                          "framebuffer#1 framebuffer#2 framebuffer#3 semaphore#1 semaphore#2 "
                          "semaphore#3 semaphore#4 fence#1");
                const Seq framebuffers = lines(run, "vkCreateFramebuffer");
                ASSERT_EQ(framebuffers.size(), 3u);
                EXPECT_EQ(framebuffers[1],
                          "vkCreateFramebuffer renderPass#1 attachments=imageView#2,imageView#4 "
                          "extent=1280x720 layers=1");
              },
      },
      {
          // A minimised window: nothing is built, the loop keeps taking
          // events and tries again until the size has no zero side.
          .name = "ZeroSizeWindowBuildsWhenRestored",
          .scenario = "caps.minExtent=0x0\nsdl.sizes=0x0,640x0,800x600\nsdl.events.4=0x100",
          .releases = all(),
          .swapchains = {request("800x600")},
          .check =
              [](const Run& run) {
                expectTrace(run, drained + Seq{"caps", "size:640x0"} + drained + build("800x600") +
                                     drained + frame + quit);
              },
      },
      {
          .name = "ZeroSizeWindowQuitEndsNormally",
          .scenario = "caps.minExtent=0x0\nsdl.sizes=0x0\nsdl.events.3=0x300,0x100",
          .releases = all(0),
          .swapchains = none,
          .check =
              [](const Run& run) {
                expectTrace(run, drained + Seq{"caps", "size:0x0"} + drained +
                                     Seq{"caps", "size:0x0", "event:0x300"} + quit);
              },
      },
      {
          // A surface whose largest extent is 0x0 clamps every window to a
          // zero size: like a minimised window, nothing is built and a quit
          // ends the run normally.
          .name = "ZeroMaximumExtentBuildsNothing",
          .scenario = "caps.maxExtent=0x0\nsdl.events.3=0x100",
          .releases = all(0),
          .swapchains = none,
          .check =
              [](const Run& run) {
                expectTrace(run, drained + Seq{"caps", "size:1280x720"} + drained +
                                     Seq{"caps", "size:1280x720"} + quit);
              },
      },
      {
          // A failing retry aborts like any failed build, on an empty state.
          .name = "ZeroSizeRetryFails",
          .scenario = "caps.minExtent=0x0\nsdl.sizes=0x0\n"
                      "result.vkGetPhysicalDeviceSurfaceCapabilitiesKHR=VK_ERROR_DEVICE_LOST@3",
          .end = End::Abort,
          .message = "vkGetPhysicalDeviceSurfaceCapabilitiesKHR: VK_ERROR_DEVICE_LOST",
          .releases = all(0),
          .swapchains = none,
          .check =
              [](const Run& run) {
                expectTrace(run, drained + Seq{"caps", "size:0x0"} + drained +
                                     Seq{"caps:VK_ERROR_DEVICE_LOST", "waitIdle"});
              },
      },
      {
          .name = "MinimisedDuringRun",
          .scenario = "caps.minExtent=0x0\nsdl.sizes=1280x720,0x0,0x0,1024x768\n"
                      "result.vkAcquireNextImageKHR=VK_SUBOPTIMAL_KHR@2\nsdl.events.6=0x100",
          .releases = rebuild() + Seq{"semaphore"} + all(),
          .swapchains = {request(), request("1024x768")},
          .check =
              [](const Run& run) {
                expectTrace(run, drained + frame + drained +
                                     Seq{"wait", "acquire:VK_SUBOPTIMAL_KHR", "waitIdle", "caps",
                                         "size:0x0"} +
                                     drained + Seq{"caps", "size:0x0"} + drained +
                                     build("1024x768") + drained + frame + quit);
                expectImageAvailableRenewed(run);
              },
      },
  };
}

INSTANTIATE_TEST_SUITE_P(Swapchain, Exits, testing::ValuesIn(swapchainRows()), rowName);

// ---------------------------------------------------------------------------
// The frame loop.

std::vector<Row> frameLoopRows() {
  const Seq none;
  // An abort in the loop, after which every release runs.
  const auto aborts = [](std::string message) {
    return Row{.end = End::Abort, .message = std::move(message), .releases = all()};
  };
  const Seq firstSteps = {"wait", "acquire", "reset", "resetCmd", "beginCmd"};
  return {
      {
          .name = "QuitAmongOtherEventsEndsAfterAllAreTaken",
          .scenario = "sdl.events.3=0x300,0x100,0x400,0x200",
          .releases = all(),
          .check =
              [](const Run& run) {
                expectTrace(run, drained + frame + drained + frame +
                                     Seq{"event:0x300", "event:0x100", "event:0x400", "event:0x200",
                                         "drained", "waitIdle"});
              },
      },
      {
          .name = "QuitBeforeTheFirstFrame",
          .scenario = "sdl.events.1=0x100",
          .releases = all(),
          .check = [](const Run& run) { expectTrace(run, quit); },
      },
      {
          .name = "OtherEventsAreIgnored",
          .scenario = "sdl.events.2=0x300,0x401,0x200\nsdl.events.4=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                expectTrace(run, drained + frame +
                                     Seq{"event:0x300", "event:0x401", "event:0x200"} + drained +
                                     frame + drained + frame + quit);
              },
      },
      {
          // Ten frames round the three images; each frame's render pass uses
          // the acquired image's framebuffer with the clear values.
          .name = "QuitAfterTenFrames",
          .scenario = "sdl.events.11=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                EXPECT_EQ(lines(run, "vkQueuePresentKHR").size(), 10u);
                const Seq passes = lines(run, "vkCmdBeginRenderPass");
                ASSERT_EQ(passes.size(), 10u);
                EXPECT_EQ(passes[3],
                          "vkCmdBeginRenderPass renderPass#1 framebuffer#1 area=0,0,1280x720 "
                          "clears=2:0,0.4,0.7,1/1,0 contents=0");
                EXPECT_EQ(first(run, "vkBeginCommandBuffer"),
                          "vkBeginCommandBuffer commandBuffer#1 flags=0x1");
                EXPECT_EQ(first(run, "vkWaitForFences"),
                          "vkWaitForFences fence#1 all=1 timeout=max");
                EXPECT_EQ(field(first(run, "vkAcquireNextImageKHR"), "timeout"), "max");
                EXPECT_EQ(field(first(run, "vkQueueSubmit"), "stage"), "0x400");
              },
      },
      {
          // The render-finished semaphores belong to the swapchain images: made
          // after the framebuffers, each signalled for its image and waited on
          // by that image's presentation.
          .name = "RenderFinishedSemaphorePerImage",
          .scenario = "sdl.events.7=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                EXPECT_LT(find(run, "create framebuffer#3"), find(run, "create semaphore#1"));
                Seq signalled;
                Seq waited;
                for (const std::string& line : lines(run, "vkQueueSubmit")) {
                  signalled.push_back(field(line, "signal"));
                }
                for (const std::string& line : lines(run, "vkQueuePresentKHR")) {
                  waited.push_back(field(line, "wait"));
                }
                const Seq cycle = {"semaphore#1", "semaphore#2", "semaphore#3"};
                EXPECT_EQ(signalled, cycle + cycle);
                EXPECT_EQ(waited, cycle + cycle);
                EXPECT_EQ(acquireSemaphores(run), times(6, "semaphore#4"));
              },
      },
      {
          // Waiting before acquiring; an out-of-date acquisition rebuilds and
          // leaves the fence signalled, so the next pass's wait returns.
          .name = "AcquireOutOfDateRebuilds",
          .scenario = "result.vkAcquireNextImageKHR=VK_ERROR_OUT_OF_DATE_KHR@2\n"
                      "sdl.sizes=1280x720,1024x768\nsdl.events.4=0x100",
          .releases = rebuild() + all(),
          .swapchains = {request(), request("1024x768")},
          .check =
              [](const Run& run) {
                expectTrace(run, drained + frame + drained +
                                     Seq{"wait", "acquire:VK_ERROR_OUT_OF_DATE_KHR", "waitIdle"} +
                                     build("1024x768") + drained + frame + quit);
                // It signalled nothing, so the semaphore stays.
                EXPECT_EQ(acquireSemaphores(run), times(3, "semaphore#4"));
              },
      },
      {
          .name = "AcquireSuboptimalRebuildsAndSkipsThePass",
          .scenario = "result.vkAcquireNextImageKHR=VK_SUBOPTIMAL_KHR@2\n"
                      "sdl.sizes=1280x720,1024x768\nsdl.events.4=0x100",
          .releases = rebuild() + Seq{"semaphore"} + all(),
          .swapchains = {request(), request("1024x768")},
          .check =
              [](const Run& run) {
                expectTrace(run, drained + frame + drained +
                                     Seq{"wait", "acquire:VK_SUBOPTIMAL_KHR", "waitIdle"} +
                                     build("1024x768") + drained + frame + quit);
                expectImageAvailableRenewed(run);
              },
      },
      {
          .name = "ImageAvailableRenewedOnEverySuboptimalAcquisition",
          .scenario = "result.vkAcquireNextImageKHR=VK_SUBOPTIMAL_KHR@2,VK_SUBOPTIMAL_KHR@3\n"
                      "sdl.events.5=0x100",
          .releases = rebuild() + Seq{"semaphore"} + rebuild() + Seq{"semaphore"} + all(),
          .swapchains = {request(), request(), request()},
          .check = expectImageAvailableRenewed,
      },
      {
          .name = "PresentSuboptimalRebuildsAfterTheFrame",
          .scenario = "result.vkQueuePresentKHR=VK_SUBOPTIMAL_KHR@1\n"
                      "sdl.sizes=1280x720,1024x768\nsdl.events.3=0x100",
          .releases = rebuild() + all(),
          .swapchains = {request(), request("1024x768")},
          .check =
              [](const Run& run) {
                Seq presented = frame;
                presented.back() = "present:VK_SUBOPTIMAL_KHR";
                expectTrace(run, drained + presented + Seq{"waitIdle"} + build("1024x768") +
                                     drained + frame + quit);
                EXPECT_EQ(acquireSemaphores(run), times(2, "semaphore#4"));
              },
      },
      {
          .name = "PresentOutOfDateRebuildsAfterTheFrame",
          .scenario = "result.vkQueuePresentKHR=VK_ERROR_OUT_OF_DATE_KHR@2\n"
                      "sdl.sizes=1280x720,640x480\nsdl.events.4=0x100",
          .releases = rebuild() + all(),
          .swapchains = {request(), request("640x480")},
          .check =
              [](const Run& run) {
                Seq presented = frame;
                presented.back() = "present:VK_ERROR_OUT_OF_DATE_KHR";
                expectTrace(run, drained + frame + drained + presented + Seq{"waitIdle"} +
                                     build("640x480") + drained + frame + quit);
              },
      },
      {
          // The state is intact: the exit's release finds it complete.
          .name = "RebuildWaitForIdleFails",
          .scenario = "result.vkAcquireNextImageKHR=VK_ERROR_OUT_OF_DATE_KHR@2\n"
                      "result.vkDeviceWaitIdle=VK_ERROR_DEVICE_LOST@1",
          .end = End::Abort,
          .message = "vkDeviceWaitIdle: VK_ERROR_DEVICE_LOST",
          .releases = Seq{"waitIdle"} + all(),
      },
      {
          // The state is empty: the exit's release finds nothing.
          .name = "RebuildCapabilitiesFail",
          .scenario = "result.vkAcquireNextImageKHR=VK_SUBOPTIMAL_KHR@2\n"
                      "result.vkGetPhysicalDeviceSurfaceCapabilitiesKHR=VK_ERROR_DEVICE_LOST@2",
          .end = End::Abort,
          .message = "vkGetPhysicalDeviceSurfaceCapabilitiesKHR: VK_ERROR_DEVICE_LOST",
          .releases = rebuild() + all(0),
      },
      {
          // The window's size cannot be read on the rebuild after a
          // suboptimal presentation: the exit's release finds an empty state.
          .name = "RebuildWindowSizeFails",
          .scenario = "result.vkQueuePresentKHR=VK_SUBOPTIMAL_KHR@1\n"
                      "sdl.sizes=1280x720,fail\nsdl.error=Window is gone",
          .end = End::Abort,
          .message = "SDL_GetWindowSizeInPixels: Window is gone",
          .releases = rebuild() + all(0),
          .check =
              [](const Run& run) {
                Seq presented = frame;
                presented.back() = "present:VK_SUBOPTIMAL_KHR";
                expectTrace(run, drained + presented + Seq{"waitIdle", "caps", "size:fail"} +
                                     Seq{"waitIdle"});
              },
      },
      {
          .name = "RebuildAfterPresentFailsAtAFramebuffer",
          .scenario = "result.vkQueuePresentKHR=VK_ERROR_OUT_OF_DATE_KHR@1\n"
                      "result.vkCreateFramebuffer=VK_ERROR_OUT_OF_HOST_MEMORY@5",
          .end = End::Abort,
          .message = "vkCreateFramebuffer: VK_ERROR_OUT_OF_HOST_MEMORY",
          .releases = rebuild() + Seq{"framebuffer", "imageView", "image", "memory"} +
                      times(3, "imageView") + Seq{"swapchain"} + all(0),
          .swapchains = {request(), request()},
      },
      {
          // The old semaphore is gone and its replacement never made: the
          // exit destroys no stale handle.
          .name = "ImageAvailableRenewalFails",
          .scenario = "result.vkAcquireNextImageKHR=VK_SUBOPTIMAL_KHR@2\n"
                      "result.vkCreateSemaphore=VK_ERROR_OUT_OF_HOST_MEMORY@8",
          .end = End::Abort,
          .message = "vkCreateSemaphore: VK_ERROR_OUT_OF_HOST_MEMORY",
          .releases = rebuild() + Seq{"semaphore", "waitIdle", "fence"} + swapchainState(3) +
                      releases(Made::CommandPool),
          .swapchains = {request(), request()},
      },
      variant("AcquireNotReady", "result.vkAcquireNextImageKHR=VK_NOT_READY@1",
              aborts("acquire: VK_NOT_READY")),
      variant("AcquireTimeout", "result.vkAcquireNextImageKHR=VK_TIMEOUT@2",
              aborts("acquire: VK_TIMEOUT")),
      variant("AcquireDeviceLost", "result.vkAcquireNextImageKHR=VK_ERROR_DEVICE_LOST@1",
              aborts("acquire: VK_ERROR_DEVICE_LOST")),
      variant("AcquireUnnamedResult", "result.vkAcquireNextImageKHR=VK_ERROR_SURFACE_LOST_KHR@1",
              aborts("acquire: VkResult(-1000000000)")),
      variant("AcquiredIndexOutOfRange", "acquireIndex=7@2",
              aborts("acquire: image index 7 of 3 images")),
      {
          // The wait comes first in a pass: a failing one acquires nothing.
          .name = "FenceWaitFails",
          .scenario = "result.vkWaitForFences=VK_ERROR_DEVICE_LOST@2",
          .end = End::Abort,
          .message = "vkWaitForFences: VK_ERROR_DEVICE_LOST",
          .releases = all(),
          .check =
              [](const Run& run) {
                expectTrace(
                    run, drained + frame + drained + Seq{"wait:VK_ERROR_DEVICE_LOST", "waitIdle"});
              },
      },
      variant("FenceResetFails", "result.vkResetFences=VK_ERROR_OUT_OF_DEVICE_MEMORY@1",
              aborts("vkResetFences: VK_ERROR_OUT_OF_DEVICE_MEMORY")),
      variant("CommandBufferResetFails",
              "result.vkResetCommandBuffer=VK_ERROR_OUT_OF_HOST_MEMORY@2",
              aborts("vkResetCommandBuffer: VK_ERROR_OUT_OF_HOST_MEMORY")),
      {
          .name = "CommandBufferBeginFails",
          .scenario = "result.vkBeginCommandBuffer=VK_ERROR_OUT_OF_HOST_MEMORY@1",
          .end = End::Abort,
          .message = "vkBeginCommandBuffer: VK_ERROR_OUT_OF_HOST_MEMORY",
          .releases = all(),
          .check =
              [firstSteps](const Run& run) {
                Seq steps = firstSteps;
                steps.back() = "beginCmd:VK_ERROR_OUT_OF_HOST_MEMORY";
                expectTrace(run, drained + steps + Seq{"waitIdle"});
              },
      },
      variant("CommandBufferEndFails", "result.vkEndCommandBuffer=VK_ERROR_OUT_OF_DEVICE_MEMORY@1",
              aborts("vkEndCommandBuffer: VK_ERROR_OUT_OF_DEVICE_MEMORY")),
      variant("SubmitFails", "result.vkQueueSubmit=VK_ERROR_DEVICE_LOST@3",
              aborts("vkQueueSubmit: VK_ERROR_DEVICE_LOST")),
      variant("PresentDeviceLost", "result.vkQueuePresentKHR=VK_ERROR_DEVICE_LOST@2",
              aborts("present: VK_ERROR_DEVICE_LOST")),
      variant("PresentUnnamedResult", "result.vkQueuePresentKHR=VK_ERROR_SURFACE_LOST_KHR@1",
              aborts("present: VkResult(-1000000000)")),
  };
}

INSTANTIATE_TEST_SUITE_P(FrameLoop, Exits, testing::ValuesIn(frameLoopRows()), rowName);

// ---------------------------------------------------------------------------
// Opening the Vulkan library.

std::vector<Row> loaderRows() {
  const Seq none;
  return {
      {
          .name = "LibvulkanSo1Used",
          .scenario = "sdl.events.2=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                EXPECT_EQ(lines(run, "dlopen libvulkan"),
                          Seq{"dlopen libvulkan.so.1 flags=258 -> ok"});
              },
      },
      {
          .name = "OnlyLibvulkanSo",
          .scenario = "sdl.events.2=0x100",
          .libraries = Libraries::VulkanSoOnly,
          .releases = all(),
          .check =
              [](const Run& run) {
                EXPECT_EQ(lines(run, "dlopen libvulkan"),
                          (Seq{"dlopen libvulkan.so.1 flags=258 -> hidden",
                               "dlopen libvulkan.so flags=258 -> ok"}));
              },
      },
      {
          // The text is that of the last name tried.
          .name = "NoVulkanLibrary",
          .libraries = Libraries::NoVulkan,
          .end = End::Abort,
          .message = "vk: vulkan: load loader: libvulkan.so" + noSuchFile,
          .out = none,
          .swapchains = none,
          .check =
              [](const Run& run) {
                EXPECT_EQ(lines(run, "dlopen libvulkan"),
                          (Seq{"dlopen libvulkan.so.1 flags=258 -> hidden",
                               "dlopen libvulkan.so flags=258 -> hidden"}));
                EXPECT_EQ(lines(run, "SDL_CreateWindow").size(), 1u);
              },
      },
      {
          .name = "LibraryWithoutLookup",
          .libraries = Libraries::VulkanWithoutLookup,
          .end = End::Abort,
          .message = VulkanDouble(Libraries::VulkanWithoutLookup) +
                     ": undefined symbol: vkGetInstanceProcAddr",
          .out = none,
          .swapchains = none,
          .check =
              [](const Run& run) {
                EXPECT_EQ(lines(run, "dlopen libvulkan"),
                          Seq{"dlopen libvulkan.so.1 flags=258 -> ok"});
              },
      },
      {
          // vkEnumerateInstanceVersion stays unbound and is never needed.
          .name = "Vulkan10Loader",
          .scenario = "apiVersion=1.0\nsdl.events.2=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                EXPECT_EQ(field(first(run, "vkCreateInstance"), "api"), "1.3.0");
                EXPECT_EQ(lines(run, "vkEnumerateInstanceVersion"), Seq{});
              },
      },
  };
}

INSTANTIATE_TEST_SUITE_P(Loader, Exits, testing::ValuesIn(loaderRows()), rowName);

}  // namespace
}  // namespace exits
