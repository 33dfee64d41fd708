// The loader and the wrapper as another project takes them: the programs in
// project/ are built against this build's libraries from an installed prefix
// that has since moved, through pkg-config, and as a subfolder, on the
// system's own Vulkan headers, beside Debian's Dear ImGui and the system's
// Vulkan-Hpp. Each build lists the GPUs through the wrapper, calls a loader
// entry itself, starts ImGui's Vulkan backend and Vulkan-Hpp's dispatcher,
// and makes a newcomer's mistakes, which end in their errors.

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/desktop.h"
#include "tests/support/process.h"

namespace support {
namespace {

namespace fs = std::filesystem;

// Generous: a subfolder build compiles the libraries again, on a busy machine.
constexpr seconds kStepLimit{300};

// What the consumers run with; a sanitizer build's programs report the
// driver's own leaks, which the suppressions name.
std::vector<std::string> Environment(std::vector<std::string> more = {}) {
  std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",
      "LSAN_OPTIONS=fast_unwind_on_malloc=0:suppressions=" + std::string(VARN_LSAN_SUPPRESSIONS)};
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

class Consumer : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty()) << "cannot make a temporary directory";
  }

  // Runs argv to its end; succeeds on status 0, else says what it printed.
  testing::AssertionResult Run(const std::string& step, const std::vector<std::string>& argv,
                               const std::vector<std::string>& env = Environment()) {
    Process process;
    const std::string out = dir_.File(step + ".out"), err = dir_.File(step + ".err");
    if (testing::AssertionResult started = process.Start(argv, env, out, err); !started) {
      return started;
    }
    if (!process.WaitExit(kStepLimit))
      return testing::AssertionFailure() << step << ": still running";
    if (process.Outcome() == "exit status 0") return testing::AssertionSuccess();
    return testing::AssertionFailure() << step << ": " << process.Outcome() << "\n"
                                       << ReadFile(out) << ReadFile(err);
  }

  std::string Output(const std::string& step) { return ReadFile(dir_.File(step + ".out")); }

  // cmake --install into one prefix, which then moves to another.
  testing::AssertionResult InstallAndMove() {
    const std::string first = dir_.File("first");
    if (auto installed =
            Run("install", {VARN_CMAKE, "--install", VARN_BUILD_DIR, "--prefix", first});
        !installed) {
      return installed;
    }
    std::error_code error;
    fs::rename(first, prefix_, error);
    if (error)
      return testing::AssertionFailure() << "cannot move " << first << ": " << error.message();
    return testing::AssertionSuccess();
  }

  // Configures and builds the consumer project with this build's compiler.
  testing::AssertionResult Build(const std::vector<std::string>& options) {
    std::vector<std::string> configure = {
        VARN_CMAKE,
        "-S",
        VARN_CONSUMER_DIR,
        "-B",
        build_,
        "-DCMAKE_CXX_COMPILER=" VARN_CXX,
        "-DCMAKE_CXX_FLAGS=" VARN_CXX_FLAGS,
        "-DCMAKE_EXE_LINKER_FLAGS=" VARN_EXE_LINKER_FLAGS,
        "-DVARN_SDL3_INCLUDE=" VARN_SDL3_INCLUDE,
        "-DVARN_SYSTEM_VK_HEADER_VERSION=" + SystemHeaderVersion()};
    configure.insert(configure.end(), options.begin(), options.end());
    if (auto configured = Run("configure", configure); !configured) return configured;
    return Run("build", {VARN_CMAKE, "--build", build_, "-j", "4"});
  }

  // VK_HEADER_VERSION of the system's headers, the only ones in any build.
  static std::string SystemHeaderVersion() {
    const std::string core = ReadFile(VARN_VULKAN_CORE_H);
    const size_t at = core.find("#define VK_HEADER_VERSION ");
    return at == std::string::npos ? "" : std::to_string(std::stoi(core.substr(at + 26)));
  }

  // Every program ran, from the folder they were built in: the GPU lines, as
  // the player prints them; the instance-level version that the loader's
  // entry gave; ImGui's backend and Vulkan-Hpp's dispatcher on a device the
  // wrapper made; each mistake's error, with no signal.
  void ExpectAllRun(const std::string& dir) {
    ASSERT_TRUE(Run("list-gpus", {dir + "/list-gpus"}));
    EXPECT_EQ(Output("list-gpus"), GpuLines());
    ASSERT_TRUE(Run("instance-version", {dir + "/instance-version"}));
    EXPECT_TRUE(Output("instance-version").starts_with("Vulkan 1.")) << Output("instance-version");
    ASSERT_TRUE(Run("imgui-backend", {dir + "/imgui-backend"}));
    EXPECT_EQ(Output("imgui-backend"),
              "ImGui_ImplVulkan_LoadFunctions: true\nImGui_ImplVulkan_Init: true\n");
    ASSERT_TRUE(Run("hpp-dispatcher", {dir + "/hpp-dispatcher"}));
    EXPECT_TRUE(Output("hpp-dispatcher").starts_with("GPUs through the dispatcher: the same\n"))
        << Output("hpp-dispatcher");
    const std::pair<std::string, std::string> mistakes[] = {
        {"no-load", "vk: vkCreateInstance: not bound\n"},
        {"no-device", "vk: vkCreateFence: not bound\n"},
        {"no-surface-extension", "vk: vkGetPhysicalDeviceSurfaceFormatsKHR: not bound\n"},
        {"no-swapchain-extension", "vk: vkCreateSwapchainKHR: not bound\n"},
        // VK_ERROR_LAYER_NOT_PRESENT, which has no text of its own.
        {"missing-layer", "vkCreateInstance: VkResult(-6)\nResultOf: -6\nResultOf(no error): 0\n"},
    };
    for (const auto& [mistake, text] : mistakes) {
      SCOPED_TRACE(mistake);
      EXPECT_TRUE(Run(mistake, {dir + "/mistakes", mistake}));
      EXPECT_EQ(Output(mistake), text);
    }
  }

  TempDir dir_;
  const std::string prefix_ = dir_.File("moved");
  const std::string build_ = dir_.File("build");
};

// The installed package holds the libraries, the public headers and no
// header of the layers' own nor any Vulkan header, and nothing in it names
// where it was built or first installed.
TEST_F(Consumer, BuildsAgainstTheInstalledPackageAfterItsPrefixMoves) {
  ASSERT_TRUE(InstallAndMove());
  std::vector<std::string> headers;
  for (const auto& entry : fs::recursive_directory_iterator(prefix_ + "/include")) {
    const std::string path = fs::relative(entry.path(), prefix_ + "/include/varn").string();
    if (entry.is_regular_file()) headers.push_back(path);
  }
  std::sort(headers.begin(), headers.end());
  EXPECT_EQ(headers, (std::vector<std::string>{"base/error.h", "vk/vk.h", "vulkan/commands.def",
                                               "vulkan/commands.h", "vulkan/loader.h"}));
  for (const auto& entry : fs::recursive_directory_iterator(prefix_)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".cmake") && !name.ends_with(".pc")) continue;
    const std::string text = ReadFile(entry.path().string());
    for (const std::string& path :
         {std::string(VARN_BUILD_DIR), std::string(VARN_SOURCE_DIR), dir_.File("first")}) {
      EXPECT_EQ(text.find(path), std::string::npos) << entry.path() << " names " << path;
    }
  }

  ASSERT_TRUE(Build({"-DVARN_FROM=package", "-DCMAKE_PREFIX_PATH=" + prefix_}));
  ExpectAllRun(build_);
}

// One compiler call a program, with what pkg-config says of each library.
// Neither .pc file changes what the consumer's units compile: no definition,
// no include folder but the package's.
TEST_F(Consumer, BuildsThroughPkgConfig) {
  ASSERT_TRUE(InstallAndMove());
  const std::string libdir = prefix_ + "/" VARN_INSTALL_LIBDIR "/pkgconfig";
  const std::vector<std::string> env = Environment({"PKG_CONFIG_PATH=" + libdir});
  ASSERT_TRUE(Run("cflags", {"/bin/sh", "-c", "pkg-config --cflags varn-vk varn-vulkan"}, env));
  // One flag: the package's include folder.
  std::istringstream flags(Output("cflags"));
  const std::vector<std::string> cflags{std::istream_iterator<std::string>(flags), {}};
  ASSERT_EQ(cflags.size(), 1u) << Output("cflags");
  EXPECT_TRUE(cflags[0].starts_with("-I") && cflags[0].ends_with("/include")) << cflags[0];

  const std::string project = VARN_CONSUMER_DIR;
  const std::string compile =
      std::string(VARN_CXX) + " " + VARN_CXX_FLAGS + " " + VARN_EXE_LINKER_FLAGS +
      " -std=c++20 -DVARN_SYSTEM_VK_HEADER_VERSION=" + SystemHeaderVersion() + " -o \"$1\" ";
  const std::string sdl = *VARN_SDL3_INCLUDE ? " -isystem " VARN_SDL3_INCLUDE : "";
  const struct {
    const char* program;
    std::string sources;
    const char* packages;
  } programs[] = {
      {"list-gpus", project + "/list_gpus.cpp " + project + "/beside_vulkan_hpp.cpp", "varn-vk"},
      {"instance-version", project + "/instance_version.cpp " + project + "/sdl_first.cpp" + sdl,
       "varn-vulkan"},
      // Debian's imgui.pc leaves out the Vulkan library its backend calls.
      {"imgui-backend", project + "/imgui_backend.cpp", "varn-vk varn-vulkan imgui vulkan"},
      {"hpp-dispatcher", project + "/hpp_dispatcher.cpp", "varn-vk varn-vulkan"},
      {"mistakes", project + "/mistakes.cpp", "varn-vk"},
  };
  for (const auto& p : programs) {
    ASSERT_TRUE(Run(
        std::string("pkg-config ") + p.program,
        {"/bin/sh", "-c", compile + p.sources + " $(pkg-config --cflags --libs " + p.packages + ")",
         "sh", dir_.File(p.program)},
        env));
  }
  ExpectAllRun(dir_.path());
}

// The same targets from the source tree, which builds only the libraries for
// a tree that takes it in (the project checks it makes no other target and
// looks for no GoogleTest), on the system's Vulkan headers with no hint.
struct SourceTreeWay {
  const char* name;
  std::vector<std::string> options;
  friend void PrintTo(const SourceTreeWay& way, std::ostream* out) { *out << way.name; }
};

class ConsumerOfTheSourceTree : public Consumer,
                                public testing::WithParamInterface<SourceTreeWay> {};

TEST_P(ConsumerOfTheSourceTree, BuildsTheLibrariesAlone) {
  std::vector<std::string> options = {std::string("-DVARN_FROM=") + GetParam().name,
                                      "-DVARN_SOURCE_DIR=" VARN_SOURCE_DIR};
  options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
  ASSERT_TRUE(Build(options));
  ExpectAllRun(build_);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ConsumerOfTheSourceTree,
    testing::Values(SourceTreeWay{"subfolder", {}},
                    // As a tree without the set-up step's .deps would.
                    SourceTreeWay{"fetchcontent", {"-DVARN_DEPS_DIR=/nonexistent"}}),
    [](const testing::TestParamInfo<SourceTreeWay>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace support
