// The loader and the wrapper as another project takes them: the programs in
// project/ are built against this build's libraries from an installed prefix
// that has since moved, through pkg-config, and as a subfolder, on the
// system's own Vulkan headers, beside Debian's Dear ImGui and the system's
// Vulkan-Hpp. Each build lists the GPUs through the wrapper, calls a loader
// entry itself, starts ImGui's Vulkan backend and Vulkan-Hpp's dispatcher,
// and makes a newcomer's mistakes, which end in their errors.
// The project in probe/ shows what a consumer's configure and install see:
// the versions the package answers for, the definitions and libraries its
// targets carry, and what a subfolder build installs and compiles.

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/desktop.h"
#include "tests/support/process.h"

namespace support {
namespace {

namespace fs = std::filesystem;

// Generous: a subfolder build compiles the libraries again, on a busy machine.
constexpr seconds kStepLimit{300};

// A sanitizer build's objects keep the compiler's file names in the
// sanitizers' own records of source locations, which no prefix map changes:
// only a plain build's archives and program are held to naming no folder.
const bool kSanitized = std::string_view(VARN_CXX_FLAGS).find("-fsanitize") != std::string::npos;

// An archive or an ELF file (a program, a shared library).
bool Binary(const std::string& bytes) {
  return bytes.starts_with("!<arch>\n") || bytes.starts_with("\177ELF");
}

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

  // A file's bytes, with an ELF file's compressed debugging sections (the
  // player's line tables) expanded; "" when objcopy fails.
  std::string Readable(const std::string& path) {
    std::string bytes = ReadFile(path);
    if (!bytes.starts_with("\177ELF")) return bytes;
    const std::string expanded = dir_.File("expanded");
    if (!Run("objcopy", {VARN_OBJCOPY, "--decompress-debug-sections", path, expanded})) return "";
    return ReadFile(expanded);
  }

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

  // Configures and builds the consumer project (or another, source) with
  // this build's compiler.
  testing::AssertionResult Build(const std::vector<std::string>& options,
                                 const std::string& source = VARN_CONSUMER_DIR) {
    std::vector<std::string> configure = {
        VARN_CMAKE,
        "-S",
        source,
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

  // Every program, one compiler call each, with what pkg-config says of the
  // libraries it uses (env finds the .pc files), into the test's folder.
  testing::AssertionResult BuildEachThroughPkgConfig(const std::vector<std::string>& env) {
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
      if (auto built =
              Run(std::string("pkg-config ") + p.program,
                  {"/bin/sh", "-c",
                   compile + p.sources + " $(pkg-config --cflags --libs " + p.packages + ")", "sh",
                   dir_.File(p.program)},
                  env);
          !built) {
        return built;
      }
    }
    return testing::AssertionSuccess();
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
  // Every file, the archives' and the program's line tables included.
  for (const auto& entry : fs::recursive_directory_iterator(prefix_)) {
    if (!entry.is_regular_file()) continue;
    if (kSanitized && Binary(ReadFile(entry.path().string()))) continue;
    const std::string text = Readable(entry.path().string());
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

  ASSERT_TRUE(BuildEachThroughPkgConfig(env));
  ExpectAllRun(dir_.path());
}

// The tree copied to another folder and built there, its libraries installed
// into an absolute library folder as some distributions lay them out: the
// archives are this build's to the byte, and the .pc files, which cannot
// find the prefix from where they lie, name both folders as installed.
TEST_F(Consumer, BuildsTheSameArchivesElsewhereAndAnAbsoluteLibraryFolderThroughPkgConfig) {
  ASSERT_TRUE(InstallAndMove());
  const std::string source = dir_.File("source"), libdir = dir_.File("abs/lib64");
  fs::create_directory(source);
  for (const auto& entry : fs::directory_iterator(VARN_SOURCE_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name == "build" || name == ".git" || name == ".deps" ||
        fs::equivalent(entry.path(), VARN_BUILD_DIR)) {
      continue;
    }
    std::error_code error;
    fs::copy(entry.path(), source + "/" + name, fs::copy_options::recursive, error);
    ASSERT_FALSE(error) << "cannot copy " << entry.path() << ": " << error.message();
  }
  // What set-up fetched, where the tree looks for it.
  fs::create_directory_symlink(fs::path(VARN_SOURCE_DIR) / ".deps", source + "/.deps");
  ASSERT_TRUE(
      Run("configure elsewhere",
          {VARN_CMAKE, "-S", source, "-B", dir_.File("elsewhere"),
           "-DCMAKE_BUILD_TYPE=" VARN_BUILD_TYPE, "-DCMAKE_CXX_COMPILER=" VARN_CXX,
           "-DCMAKE_CXX_FLAGS=" VARN_CXX_FLAGS, "-DVARN_BUILD_PLAYER=OFF", "-DVARN_INSTALL=ON",
           "-DCMAKE_INSTALL_PREFIX=" + dir_.File("usr"), "-DCMAKE_INSTALL_LIBDIR=" + libdir}));
  ASSERT_TRUE(Run("build elsewhere", {VARN_CMAKE, "--build", dir_.File("elsewhere"), "-j", "4"}));
  ASSERT_TRUE(Run("install elsewhere", {VARN_CMAKE, "--install", dir_.File("elsewhere")}));
  for (const char* archive : {"libvarn-base.a", "libvarn-vulkan.a", "libvarn-vk.a"}) {
    const std::string here = ReadFile(prefix_ + "/" VARN_INSTALL_LIBDIR "/" + archive);
    ASSERT_FALSE(here.empty()) << archive;
    if (!kSanitized) {
      EXPECT_TRUE(ReadFile(libdir + "/" + archive) == here) << archive << " differs";
    }
  }

  ASSERT_TRUE(BuildEachThroughPkgConfig(Environment({"PKG_CONFIG_PATH=" + libdir + "/pkgconfig"})));
  ExpectAllRun(dir_.path());
}

// The lines of a file the probe project wrote, sorted, without empty ones.
std::vector<std::string> SortedLines(const std::string& path) {
  std::vector<std::string> lines;
  for (const std::string& line : Lines(ReadFile(path))) {
    if (!line.empty()) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A 0.x package's version file: a new minor version may change the
// interface, so find_package(Varn 0.N) takes 0.N alone, neither the minor
// version before it nor the next major one.
TEST_F(Consumer, PackageAnswersOnlyForItsOwnMinorVersion) {
  if (VARN_VERSION_MAJOR != 0) GTEST_SKIP() << "the rule of a 0.x version";
  ASSERT_TRUE(InstallAndMove());
  const auto version = [](int major, int minor) {
    return std::to_string(major) + "." + std::to_string(minor);
  };
  std::vector<std::pair<std::string, bool>> asked;
  if (VARN_VERSION_MINOR > 0) asked.emplace_back(version(0, VARN_VERSION_MINOR - 1), false);
  asked.emplace_back(version(1, 0), false);
  // Last: a version accepted loads the package's targets.
  asked.emplace_back(version(0, VARN_VERSION_MINOR), true);
  std::string versions, answers;
  for (const auto& [v, accepted] : asked) {
    versions += (versions.empty() ? "" : ";") + v;
    answers += v + (accepted ? " accepted\n" : " refused\n");
  }
  ASSERT_TRUE(Build(
      {"-DVARN_FROM=package", "-DCMAKE_PREFIX_PATH=" + prefix_, "-DVARN_VERSIONS=" + versions},
      VARN_PROBE_DIR));
  EXPECT_EQ(ReadFile(build_ + "/versions.txt"), answers);
}

// The installed targets carry the compile definitions this tree's carry,
// whichever they are: a consumer's units see Vulkan's headers as the
// libraries were built against them.
TEST_F(Consumer, InstalledTargetsCarryTheTreesDefinitions) {
  ASSERT_TRUE(InstallAndMove());
  ASSERT_TRUE(Build({"-DVARN_FROM=package", "-DCMAKE_PREFIX_PATH=" + prefix_,
                     "-DVARN_VERSIONS=" + std::to_string(VARN_VERSION_MAJOR) + "." +
                         std::to_string(VARN_VERSION_MINOR)},
                    VARN_PROBE_DIR));
  for (const std::string name : {"base", "vulkan", "vk"}) {
    const std::string file = "/definitions-" + name + ".txt";
    ASSERT_TRUE(fs::exists(VARN_TREE_DEFINITIONS_DIR + file)) << "the tree wrote no " << file;
    ASSERT_TRUE(fs::exists(build_ + file)) << "the package has no Varn::" << name;
    EXPECT_EQ(SortedLines(build_ + file), SortedLines(VARN_TREE_DEFINITIONS_DIR + file))
        << "Varn::" << name;
  }
}

// What the installed targets link is named, never a path on the machine that
// built them: libbacktrace is the one the consumer's compiler finds, as the
// tree's was.
TEST_F(Consumer, InstalledTargetsNameLibbacktraceByName) {
  ASSERT_TRUE(InstallAndMove());
  std::string targets;
  for (const auto& entry : fs::recursive_directory_iterator(prefix_)) {
    if (entry.path().filename() == "VarnTargets.cmake") targets = ReadFile(entry.path().string());
  }
  ASSERT_FALSE(targets.empty()) << "no VarnTargets.cmake in the package";
  std::vector<std::string> linked;
  static const std::regex property(R"re(INTERFACE_LINK_LIBRARIES "([^"]*)")re");
  static const std::regex linkOnly(R"(^\\\$<LINK_ONLY:(.*)>$)");
  for (std::sregex_iterator it(targets.begin(), targets.end(), property), end; it != end; ++it) {
    std::stringstream items((*it)[1].str());
    for (std::string item; std::getline(items, item, ';');) {
      linked.push_back(std::regex_replace(item, linkOnly, "$1"));
    }
  }
  EXPECT_TRUE(std::find(linked.begin(), linked.end(), "backtrace") != linked.end())
      << "libbacktrace is not linked by name: " << testing::PrintToString(linked);
  for (const std::string& item : linked) {
    EXPECT_TRUE(item.find('/') == std::string::npos) << "linked by its path: " << item;
  }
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

// The libraries taken in as a subfolder are the consumer's to build, not
// to install: its `cmake --install` installs its own files alone. Built
// without a build type, as a consumer often is, they keep the line tables
// (-g1) that the abort's trace reads.
TEST_P(ConsumerOfTheSourceTree, InstallsOnlyItsOwnFilesAndKeepsTheLineTables) {
  std::vector<std::string> options = {std::string("-DVARN_FROM=") + GetParam().name,
                                      "-DVARN_SOURCE_DIR=" VARN_SOURCE_DIR};
  options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
  ASSERT_TRUE(Build(options, VARN_PROBE_DIR));
  ASSERT_TRUE(Run("install", {VARN_CMAKE, "--install", build_, "--prefix", prefix_}));
  std::vector<std::string> installed;
  for (const auto& entry : fs::recursive_directory_iterator(prefix_)) {
    if (!entry.is_directory()) installed.push_back(fs::relative(entry.path(), prefix_).string());
  }
  std::sort(installed.begin(), installed.end());
  EXPECT_EQ(installed, std::vector<std::string>{"bin/varn-probe"});

  std::vector<std::string> archives;
  for (const auto& entry : fs::recursive_directory_iterator(build_)) {
    const std::string name = entry.path().filename().string();
    if (name == "libvarn-base.a" || name == "libvarn-vulkan.a" || name == "libvarn-vk.a") {
      archives.push_back(entry.path().string());
    }
  }
  EXPECT_EQ(archives.size(), 3u) << testing::PrintToString(archives);
  for (const std::string& archive : archives) {
    const std::string step = "readelf " + fs::path(archive).filename().string();
    ASSERT_TRUE(Run(step, {"/usr/bin/readelf", "-S", "-W", archive}));
    // One "File: archive(member.o)" and its sections per member.
    const std::string sections = Output(step);
    size_t members = 0;
    for (size_t at = sections.find("\nFile: "); at != std::string::npos; ++members) {
      const size_t next = sections.find("\nFile: ", at + 1);
      const std::string member = sections.substr(at, next - at);
      EXPECT_NE(member.find(" .debug_line "), std::string::npos)
          << "no line table in " << member.substr(1, member.find('\n', 1) - 1);
      at = next;
    }
    EXPECT_GT(members, 0u) << archive << ":\n" << sections;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ConsumerOfTheSourceTree,
    testing::Values(SourceTreeWay{"subfolder", {}},
                    // As a tree without the set-up step's .deps would.
                    SourceTreeWay{"fetchcontent", {"-DVARN_DEPS_DIR=/nonexistent"}}),
    [](const testing::TestParamInfo<SourceTreeWay>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace support
