// The loader and the wrapper as another project takes them: the program in
// project/ is built against this build's libraries from an installed prefix
// that has since moved, through pkg-config, and as a subfolder, and each
// build lists the GPUs through the wrapper and calls a loader entry itself.
// The project in probe/ shows what a consumer's configure and install see:
// the versions the package answers for, the definitions and libraries its
// targets carry, and what a subfolder build installs and compiles.

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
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
    std::vector<std::string> configure = {VARN_CMAKE,
                                          "-S",
                                          source,
                                          "-B",
                                          build_,
                                          "-DCMAKE_CXX_COMPILER=" VARN_CXX,
                                          "-DCMAKE_CXX_FLAGS=" VARN_CXX_FLAGS,
                                          "-DCMAKE_EXE_LINKER_FLAGS=" VARN_EXE_LINKER_FLAGS};
    configure.insert(configure.end(), options.begin(), options.end());
    if (auto configured = Run("configure", configure); !configured) return configured;
    return Run("build", {VARN_CMAKE, "--build", build_, "-j", "4"});
  }

  // Both programs ran: the GPU lines, as the player prints them, and the
  // instance-level version that the loader's entry gave.
  void ExpectBothRun(const std::string& listGpus, const std::string& instanceVersion) {
    ASSERT_TRUE(Run("list-gpus", {listGpus}));
    EXPECT_EQ(Output("list-gpus"), GpuLines());
    ASSERT_TRUE(Run("instance-version", {instanceVersion}));
    EXPECT_TRUE(Output("instance-version").starts_with("Vulkan 1.")) << Output("instance-version");
  }

  TempDir dir_;
  const std::string prefix_ = dir_.File("moved");
  const std::string build_ = dir_.File("build");
};

// The installed package holds the libraries, the public headers and no
// header of the layers' own, and nothing in it names where it was built or
// first installed.
TEST_F(Consumer, BuildsAgainstTheInstalledPackageAfterItsPrefixMoves) {
  ASSERT_TRUE(InstallAndMove());
  std::vector<std::string> headers;
  for (const auto& entry : fs::recursive_directory_iterator(prefix_ + "/include/varn")) {
    const std::string path = fs::relative(entry.path(), prefix_ + "/include/varn").string();
    if (entry.is_regular_file() && !path.starts_with("vulkan-headers/")) headers.push_back(path);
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
  ExpectBothRun(build_ + "/list-gpus", build_ + "/instance-version");
}

// One compiler call a program, with what pkg-config says of each library.
TEST_F(Consumer, BuildsThroughPkgConfig) {
  ASSERT_TRUE(InstallAndMove());
  const std::string libdir = prefix_ + "/" VARN_INSTALL_LIBDIR "/pkgconfig";
  const std::string project = VARN_CONSUMER_DIR;
  const std::string compile = std::string(VARN_CXX) + " " + VARN_CXX_FLAGS + " " +
                              VARN_EXE_LINKER_FLAGS + " -std=c++20 -o \"$1\" ";
  ASSERT_TRUE(Run("pkg-config varn-vk",
                  {"/bin/sh", "-c",
                   compile + project + "/list_gpus.cpp " + project +
                       "/beside_vulkan_hpp.cpp $(pkg-config --cflags --libs varn-vk)",
                   "sh", dir_.File("list-gpus")},
                  Environment({"PKG_CONFIG_PATH=" + libdir})));
  ASSERT_TRUE(
      Run("pkg-config varn-vulkan",
          {"/bin/sh", "-c",
           compile + project + "/instance_version.cpp $(pkg-config --cflags --libs varn-vulkan)",
           "sh", dir_.File("instance-version")},
          Environment({"PKG_CONFIG_PATH=" + libdir})));
  ExpectBothRun(dir_.File("list-gpus"), dir_.File("instance-version"));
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

  const std::string project = VARN_CONSUMER_DIR;
  const std::string compile = std::string(VARN_CXX) + " " + VARN_CXX_FLAGS + " " +
                              VARN_EXE_LINKER_FLAGS + " -std=c++20 -o \"$1\" ";
  const auto env = Environment({"PKG_CONFIG_PATH=" + libdir + "/pkgconfig"});
  ASSERT_TRUE(Run("pkg-config varn-vk",
                  {"/bin/sh", "-c",
                   compile + project + "/list_gpus.cpp " + project +
                       "/beside_vulkan_hpp.cpp $(pkg-config --cflags --libs varn-vk)",
                   "sh", dir_.File("list-gpus")},
                  env));
  ASSERT_TRUE(
      Run("pkg-config varn-vulkan",
          {"/bin/sh", "-c",
           compile + project + "/instance_version.cpp $(pkg-config --cflags --libs varn-vulkan)",
           "sh", dir_.File("instance-version")},
          env));
  ExpectBothRun(dir_.File("list-gpus"), dir_.File("instance-version"));
}

// Against the system's own Vulkan headers, where they are older than the
// loader's entries need (Debian 12's and 13's are), the loader's header
// fails with one line that says which it needs.
TEST_F(Consumer, SaysWhichVulkanHeadersTheLoaderNeedsWhereTheSystemsAreOlder) {
  const std::string core = ReadFile("/usr/include/vulkan/vulkan_core.h");
  const size_t at = core.find("#define VK_HEADER_VERSION ");
  if (at == std::string::npos) GTEST_SKIP() << "no Vulkan headers in /usr/include";
  if (std::stoi(core.substr(at + 26)) >= 347) GTEST_SKIP() << "the system's headers are new enough";
  ASSERT_TRUE(InstallAndMove());
  ASSERT_TRUE(WriteFile(dir_.File("unit.cpp"), "#include <varn/vulkan/commands.h>\n"));
  EXPECT_FALSE(Run("compile", {VARN_CXX, "-std=c++20", "-fsyntax-only", "-DVK_NO_PROTOTYPES",
                               "-I" + prefix_ + "/include", dir_.File("unit.cpp")}));
  const std::vector<std::string> errors = Lines(ReadFile(dir_.File("compile.err")));
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors[1].find("#error \"the loader's entries need Vulkan headers 1.4.347 or newer\""),
            std::string::npos)
      << ReadFile(dir_.File("compile.err"));
  EXPECT_EQ(ReadFile(dir_.File("compile.err")).find("PFN_"), std::string::npos)
      << "more than the one error";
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
// looks for no GoogleTest). The FetchContent consumer names the Vulkan
// headers itself, as one without the set-up step's would.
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
  ExpectBothRun(build_ + "/list-gpus", build_ + "/instance-version");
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
                    SourceTreeWay{
                        "fetchcontent",
                        *VARN_VULKAN_INCLUDE
                            ? std::vector<std::string>{"-DVARN_DEPS_DIR=/nonexistent",
                                                       "-DVARN_VULKAN_HEADERS=" VARN_VULKAN_INCLUDE}
                            : std::vector<std::string>{}}),
    [](const testing::TestParamInfo<SourceTreeWay>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace support
