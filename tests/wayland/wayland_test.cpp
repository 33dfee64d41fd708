// The player on a headless Wayland compositor (weston, sway) through SDL3's
// Wayland driver, with the real Vulkan driver and the validation layer: the
// GPU lines it prints, every pixel of its window on the compositor's
// screenshots, rebuilds when the compositor sizes the window, and how it ends
// on SIGTERM. Nothing reaches the player from an X server: it has no DISPLAY.
//
// On Wayland the driver never reports a resize (every acquisition and
// presentation returns VK_SUCCESS, and the compositor scales the stale image
// to the window), so the swapchains the player creates are logged from inside
// it (tests/desktop/swapchain_log.cpp, preloaded) and counted, size by size.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "tests/support/wayland.h"

namespace wayland {
namespace {

using desktop::AllPixelsNear;
using desktop::kClearColour;
using desktop::kTolerance;
using desktop::Lines;
using desktop::ReadFile;
using desktop::WaitFor;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Generous: lavapipe takes 5-35 ms a frame, more on a busy machine.
constexpr seconds kWindowLimit{30};
constexpr seconds kExitLimit{30};

std::string typeText(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return "Integrated GPU";
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return "Discrete GPU";
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return "Virtual GPU";
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return "CPU";
    default:
      return "Other";
  }
}

// "name (type)\n" for every GPU, in the order the driver lists them to this
// process; the player must print exactly these lines.
std::string gpuLines() {
  void* lib = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return std::string("(cannot open libvulkan.so.1: ") + dlerror() + ")";
  auto getProcAddr =
      reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(lib, "vkGetInstanceProcAddr"));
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
  enumerate(instance, &count, nullptr);
  std::vector<VkPhysicalDevice> gpus(count);
  enumerate(instance, &count, gpus.data());
  std::string text;
  for (VkPhysicalDevice gpu : gpus) {
    VkPhysicalDeviceProperties p{};
    properties(gpu, &p);
    text += std::string(p.deviceName) + " (" + typeText(p.deviceType) + ")\n";
  }
  destroy(instance, nullptr);
  return text;
}

std::string extent(unsigned width, unsigned height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// One player on its own compositor, with the validation layer enabled.
class PlayerOnWayland : public testing::Test {
 protected:
  void StartCompositor(Kind kind) {
    if (std::string why = desktop::MissingSdl(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(dir_.path().empty()) << "cannot make a temporary directory";
    // A desktop session's private runtime folder, of the player's own.
    ASSERT_EQ(mkdir(dir_.File("runtime").c_str(), 0700), 0);
    if (std::string why = compositor_.Start(kind); !why.empty()) {
      GTEST_SKIP() << "no " << Name(kind) << " compositor: " << why;
    }
  }

  // Nothing of the test's own environment reaches the player but what is
  // listed here and in extra.
  testing::AssertionResult StartPlayer(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env = {
        "XDG_RUNTIME_DIR=" + dir_.File("runtime"),
        compositor_.DisplayVariable(),
        "SDL_VIDEO_DRIVER=wayland",
        "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation",
        // Hazards between the frame's commands, presentation and rebuilds.
        "VK_LAYER_ENABLES=VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT",
    };
    if (*VARN_SDL3_LIBDIR) env.push_back("LD_LIBRARY_PATH=" VARN_SDL3_LIBDIR);
    env.insert(env.end(), extra.begin(), extra.end());
    return player_.Start({VARN_PLAYER}, env, dir_.File("stdout"), dir_.File("stderr"));
  }

  // The player with its swapchains logged.
  testing::AssertionResult StartLoggedPlayer() {
    return StartPlayer({"LD_PRELOAD=" VARN_SWAPCHAIN_LOG_LIB, "VARN_SWAPCHAIN_LOG=" + Log()});
  }
  std::string Log() const { return dir_.File("swapchains"); }
  std::vector<std::string> Swapchains() const { return Lines(ReadFile(Log())); }

  std::string Output() const { return ReadFile(dir_.File("stdout")); }
  std::string Errors() const { return ReadFile(dir_.File("stderr")); }

  testing::AssertionResult Ended(const char* what) {
    return testing::AssertionFailure()
           << "the player ended " << what << " (" << player_.Outcome() << "); its output:\n"
           << Output() << "its errors:\n"
           << Errors();
  }

  // Waits until the compositor shows the clear colour over exactly a width
  // by height rectangle, and on every pixel of it: a window painted only in
  // part, or at another size, never passes.
  testing::AssertionResult AwaitClearWindow(unsigned width, unsigned height) {
    testing::AssertionResult last = testing::AssertionFailure() << "nothing seen yet";
    bool ended = false;
    WaitFor(
        kWindowLimit,
        [&] {
          if ((ended = !player_.Running())) return true;
          Image shot;
          if (!(last = compositor_.Screenshot(shot))) return false;
          const std::optional<Rect> region = RegionOf(shot, kClearColour, kTolerance);
          if (!region) {
            last = testing::AssertionFailure() << "no pixel of the clear colour on the screen";
            return false;
          }
          if (region->width != width || region->height != height) {
            last = testing::AssertionFailure()
                   << "the clear colour covers " << extent(region->width, region->height) << " at ("
                   << region->x << ", " << region->y << "), not " << extent(width, height);
            return false;
          }
          last = AllPixelsNear(Crop(shot, *region), kClearColour, kTolerance);
          return bool(last);
        },
        milliseconds(200));
    if (ended) return Ended("while its window was watched");
    if (!last) last << "\nits errors so far:\n" << Errors();
    return last;
  }

  // Waits until the latest swapchain is width by height and was made.
  testing::AssertionResult AwaitSwapchain(unsigned width, unsigned height) {
    const std::string want = extent(width, height) + " 0";
    if (WaitFor(seconds(10), [&] {
          const std::vector<std::string> made = Swapchains();
          return !made.empty() && made.back() == want;
        })) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "no swapchain " << want << "; made: " << testing::PrintToString(Swapchains());
  }

  // The validation layer is in the process, so its silence means something.
  testing::AssertionResult ValidationLoaded() const {
    const std::string maps = ReadFile("/proc/" + std::to_string(player_.pid()) + "/maps");
    if (maps.find("libVkLayer_khronos_validation.so") != std::string::npos) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "the validation layer is not loaded in the player";
  }

  // SIGTERM ends the player as a quit does: status 0, and nothing from the
  // validation layer or anyone else, at start, on a rebuild or at teardown.
  void EndsCleanlyOnSigterm() {
    player_.Signal(SIGTERM);
    ASSERT_TRUE(player_.WaitExit(kExitLimit)) << "after SIGTERM";
    EXPECT_EQ(player_.Outcome(), "exit status 0");
    EXPECT_EQ(Output(), gpuLines());
    EXPECT_EQ(Errors(), "");
  }

  std::string PidCriterion() const { return "[pid=" + std::to_string(player_.pid()) + "] "; }

  // Declared in this order so the player goes first, then its compositor,
  // then the files.
  TempDir dir_;
  Compositor compositor_;
  Process player_;
};

// weston leaves a new window at the size it asked for; sway tiles it over
// the whole output right after it appears, which the player must follow
// with a rebuild at the output's size.
struct Placement {
  Kind kind;
  unsigned width, height;
  std::vector<std::string> swapchains;
};

void PrintTo(const Placement& placement, std::ostream* out) {
  *out << Name(placement.kind) << " at " << extent(placement.width, placement.height);
}

class PlayerPlaced : public PlayerOnWayland, public testing::WithParamInterface<Placement> {};

TEST_P(PlayerPlaced, ClearsEveryPixelAtTheCompositorsSizeAndEndsOnSigterm) {
  const Placement& placement = GetParam();
  StartCompositor(placement.kind);
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(StartLoggedPlayer());

  ASSERT_TRUE(AwaitClearWindow(placement.width, placement.height));
  EXPECT_TRUE(ValidationLoaded());
  ASSERT_TRUE(AwaitSwapchain(placement.width, placement.height));
  EXPECT_EQ(Swapchains(), placement.swapchains);
  EndsCleanlyOnSigterm();
}

INSTANTIATE_TEST_SUITE_P(
    Compositors, PlayerPlaced,
    testing::Values(Placement{Kind::kWeston, 1280, 720, {"1280x720 0"}},
                    Placement{Kind::kSway, 1920, 1080, {"1280x720 0", "1920x1080 0"}}),
    [](const testing::TestParamInfo<Placement>& info) { return Name(info.param.kind); });

// sway sizes the window from outside, as a user dragging its edge would. The
// driver says nothing of it, so each size must come from SDL's report of the
// window's new size in pixels: one rebuild per size, at that size, and a
// grown window blue to its last pixel.
TEST_F(PlayerOnWayland, RebuildsOnceAtEverySizeSwaySets) {
  StartCompositor(Kind::kSway);
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(StartLoggedPlayer());
  ASSERT_TRUE(AwaitClearWindow(1920, 1080));
  ASSERT_TRUE(AwaitSwapchain(1920, 1080));

  // Floating, the window goes back to the size it asked for.
  ASSERT_TRUE(compositor_.Command(PidCriterion() + "floating enable"));
  ASSERT_TRUE(AwaitClearWindow(1280, 720));
  ASSERT_TRUE(AwaitSwapchain(1280, 720));
  std::vector<std::string> want = {"1280x720 0", "1920x1080 0", "1280x720 0"};

  struct Size {
    unsigned width, height;
  };
  // Grown, shrunk to odd sides, and to sway's smallest floating window.
  for (const Size size : {Size{1600, 900}, Size{641, 479}, Size{75, 50}, Size{1800, 1000}}) {
    SCOPED_TRACE("resized to " + extent(size.width, size.height));
    ASSERT_TRUE(compositor_.Command(PidCriterion() + "resize set " + std::to_string(size.width) +
                                    " " + std::to_string(size.height)));
    ASSERT_TRUE(AwaitClearWindow(size.width, size.height));
    ASSERT_TRUE(AwaitSwapchain(size.width, size.height));
    want.push_back(extent(size.width, size.height) + " 0");
  }
  EXPECT_EQ(Swapchains(), want);
  EXPECT_TRUE(ValidationLoaded());
  EndsCleanlyOnSigterm();
}

// With FIFO, presentation waits for the compositor's frame callback, which a
// hidden surface never gets: a player that keeps presenting while hidden
// never returns to its events, and SIGTERM goes unanswered until the window
// is shown again. Where SDL reports the window hidden, minimised or occluded,
// the player stops presenting and SIGTERM ends it. Where SDL reports none of
// them, the player cannot know, and the test says what SDL did report.
TEST_F(PlayerOnWayland, EndsOnSigtermWhileInSwaysScratchpadWithFifo) {
  StartCompositor(Kind::kSway);
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string events = dir_.File("events");
  ASSERT_TRUE(StartPlayer({"LD_PRELOAD=" VARN_EVENT_LOG_LIB, "VARN_EVENT_LOG=" + events,
                           "MESA_VK_WSI_PRESENT_MODE=fifo"}));
  ASSERT_TRUE(AwaitClearWindow(1920, 1080));

  ASSERT_TRUE(compositor_.Command(PidCriterion() + "move scratchpad"));
  const auto unseen = [&] {
    for (const std::string& event : Lines(ReadFile(events))) {
      if (event == "hidden" || event == "minimized" || event == "occluded") return true;
    }
    return false;
  };
  if (!WaitFor(seconds(3), unseen)) {
    std::string seen;
    for (const std::string& event : Lines(ReadFile(events)))
      seen += (seen.empty() ? "" : ", ") + event;
    GTEST_SKIP() << "SDL reported the window neither hidden, minimised nor occluded within 3 s of "
                    "its move to sway's scratchpad; the window events it reported from the start: "
                 << seen
                 << ". The player then keeps presenting, and with FIFO it blocks in presentation "
                    "until the window is shown again";
  }
  EndsCleanlyOnSigterm();
}

}  // namespace
}  // namespace wayland
