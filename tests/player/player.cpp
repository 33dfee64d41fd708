#include "player.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace exits {
namespace {

namespace fs = std::filesystem;

// Long enough for a sanitizer build on a busy machine; a healthy run takes
// milliseconds, so only a player that never ends gets here.
constexpr auto timeLimit = std::chrono::seconds(30);

// What the player finds under each set: the double it opens for each name,
// whether that double's folder is on the library path, and the names the
// shim makes fail (the machine's own SDL3 and Vulkan loader may be
// installed, so absence has to be shown).
struct Found {
  std::string sdl = VARN_SDL_DIR "/libSDL3.so.0";
  std::string vulkan = VARN_VULKAN_DIR "/libvulkan.so.1";
  bool sdlOnPath = true, vulkanOnPath = true;
  std::string hidden;
};

Found found(Libraries libraries) {
  switch (libraries) {
    case Libraries::Doubles:
      return {};
    case Libraries::NoSdl:
      return {.sdlOnPath = false, .hidden = "libSDL3.so.0"};
    case Libraries::SdlWithoutDestroyWindow:
      return {.sdl = VARN_SDL_NO_DESTROY_DIR "/libSDL3.so.0"};
    case Libraries::SdlWithoutWindowSize:
      return {.sdl = VARN_SDL_NO_SIZE_DIR "/libSDL3.so.0"};
    case Libraries::SdlWithoutWait:
      return {.sdl = VARN_SDL_NO_WAIT_DIR "/libSDL3.so.0"};
    case Libraries::VulkanSoOnly:
      return {.vulkan = VARN_VULKAN_SO_DIR "/libvulkan.so", .hidden = "libvulkan.so.1"};
    case Libraries::NoVulkan:
      return {.vulkanOnPath = false, .hidden = "libvulkan.so.1,libvulkan.so"};
    case Libraries::VulkanWithoutLookup:
      return {.vulkan = VARN_VULKAN_NO_LOOKUP_DIR "/libvulkan.so.1"};
  }
  return {};
}

// The library folders, in the order the dynamic loader searches them.
std::string libraryPath(const Found& libs) {
  const std::string sdl = fs::path(libs.sdl).parent_path();
  const std::string vulkan = fs::path(libs.vulkan).parent_path();
  if (!libs.sdlOnPath) return vulkan;
  if (!libs.vulkanOnPath) return sdl;
  return sdl + ":" + vulkan;
}

}  // namespace

std::string SdlDouble(Libraries libraries) { return found(libraries).sdl; }

std::string VulkanDouble(Libraries libraries) { return found(libraries).vulkan; }

Run RunPlayer(const std::string& scenario, Libraries libraries, const std::string& stdoutTo) {
  Run run;
  run.libraries = libraries;
  const support::TempDir dir;
  const Found libs = found(libraries);
  if (dir.path().empty() ||
      !support::WriteFile(dir.File("scenario"), scenario + "\nhide=" + libs.hidden + "\n")) {
    return run;
  }

  // A sanitizer build of the player wants its runtime first among the
  // libraries; the preloaded shim comes before it and is harmless.
  std::string asan = "verify_asan_link_order=0";
  if (const char* inherited = std::getenv("ASAN_OPTIONS")) asan += std::string(":") + inherited;
  std::vector<std::string> env = {
      "LD_LIBRARY_PATH=" + libraryPath(libs),
      "LD_PRELOAD=" VARN_SHIM,
      "VARN_DOUBLE_SCENARIO=" + dir.File("scenario"),
      "VARN_DOUBLE_LOG=" + dir.File("log"),
      "ASAN_OPTIONS=" + asan,
  };
  for (const char* name : {"UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }

  support::Process player;
  run.started = bool(player.Start({VARN_PLAYER}, env, stdoutTo.empty() ? dir.File("out") : stdoutTo,
                                  dir.File("err")));
  if (run.started) {
    run.timedOut = !player.WaitExit(timeLimit);
    player.Kill();
    run.status = run.timedOut ? -1 : player.ExitStatus();
  }
  run.out = support::ReadFile(dir.File("out"));
  run.err = support::ReadFile(dir.File("err"));
  run.log = Lines(support::ReadFile(dir.File("log")));
  return run;
}

}  // namespace exits
