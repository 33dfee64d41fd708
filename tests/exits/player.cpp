#include "player.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace exits {
namespace {

namespace fs = std::filesystem;

// Long enough for a sanitizer build on a busy machine; a healthy run takes
// milliseconds, so only a player that never ends gets here.
constexpr auto timeLimit = std::chrono::seconds(30);

// A file that cannot be opened reads as empty, so a log that was never written gives no lines.
std::string read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The library folders, in the order the dynamic loader searches them.
std::string libraryPath(Libraries libraries) {
  const std::string sdl = fs::path(SdlDouble(libraries)).parent_path();
  const std::string vulkan = fs::path(VulkanDouble(libraries)).parent_path();
  if (libraries == Libraries::NoSdl) return vulkan;
  if (libraries == Libraries::NoVulkan) return sdl;
  return sdl + ":" + vulkan;
}

// The names the shim makes fail: the machine's own loader is installed, so
// absence has to be shown.
std::string hidden(Libraries libraries) {
  // The double is then named libvulkan.so, so only a lookup of the unversioned name succeeds.
  if (libraries == Libraries::VulkanSoOnly) return "libvulkan.so.1";
  if (libraries == Libraries::NoVulkan) return "libvulkan.so.1,libvulkan.so";
  return "";
}

}  // namespace

std::string SdlDouble(Libraries libraries) {
  switch (libraries) {
    case Libraries::SdlWithoutDestroyWindow:
      return VARN_SDL_NO_DESTROY_DIR "/libSDL3.so.0";
    case Libraries::SdlWithoutWindowSize:
      return VARN_SDL_NO_SIZE_DIR "/libSDL3.so.0";
    // NoSdl lands here too: it still gets a path, but libraryPath leaves that folder out.
    default:
      return VARN_SDL_DIR "/libSDL3.so.0";
  }
}

std::string VulkanDouble(Libraries libraries) {
  switch (libraries) {
    case Libraries::VulkanSoOnly:
      return VARN_VULKAN_SO_DIR "/libvulkan.so";
    case Libraries::VulkanWithoutLookup:
      return VARN_VULKAN_NO_LOOKUP_DIR "/libvulkan.so.1";
    default:
      return VARN_VULKAN_DIR "/libvulkan.so.1";
  }
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  // A final newline adds no empty line, while one in the middle is kept: "a\n\nb\n" gives "a", ""
  // and "b".
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

Run RunPlayer(const std::string& scenario, Libraries libraries) {
  // mkdtemp writes the folder's name over the X's, so the string must be mutable.
  std::string pattern = (fs::temp_directory_path() / "varn-exits-XXXXXX").string();
  const fs::path dir = mkdtemp(pattern.data());
  {
    // The block closes the file, which flushes it, before the player can read it.
    std::ofstream file(dir / "scenario");
    file << scenario << "\nhide=" << hidden(libraries) << "\n";
  }

  // A sanitizer build of the player wants its runtime first among the
  // libraries; the preloaded shim comes before it and is harmless.
  std::string asan = "verify_asan_link_order=0";
  if (const char* inherited = std::getenv("ASAN_OPTIONS")) asan += std::string(":") + inherited;
  // This is the player's whole environment: apart from the sanitizer options, nothing is
  // inherited.
  std::vector<std::string> env = {
      "LD_LIBRARY_PATH=" + libraryPath(libraries),
      "LD_PRELOAD=" VARN_SHIM,
      "VARN_DOUBLE_SCENARIO=" + (dir / "scenario").string(),
      "VARN_DOUBLE_LOG=" + (dir / "log").string(),
      "ASAN_OPTIONS=" + asan,
  };
  for (const char* name : {"UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> envp;
  // These pointers lead into env's strings, so env must not change from here until the spawn.
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string outPath = dir / "out";
  const std::string errPath = dir / "err";
  // Files, unlike pipes, cannot fill up and block the player while this process only waits.
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  char player[] = VARN_PLAYER;
  char* argv[] = {player, nullptr};
  pid_t pid = -1;
  Run run;
  const int spawned = posix_spawn(&pid, player, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  run.started = spawned == 0;
  if (run.started) {
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    int wstatus = 0;
    // With WNOHANG, 0 means the player is still running.
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        run.timedOut = true;
        kill(pid, SIGKILL);
        // This wait blocks until the killed player is reaped, so no zombie remains.
        waitpid(pid, &wstatus, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // After a signal or a timeout, status keeps Run's initial value.
    if (!run.timedOut && WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  }
  run.out = read(dir / "out");
  run.err = read(dir / "err");
  run.log = Lines(read(dir / "log"));
  fs::remove_all(dir);
  return run;
}

}  // namespace exits
