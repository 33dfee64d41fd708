// Runs the real player binary against the test doubles and reads back what it
// did: exit status, standard output and error, and the doubles' call log.
#pragma once

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace exits {

// Which libraries the player finds under the names it opens.
enum class Libraries {
  Doubles,                  // the SDL and Vulkan doubles
  NoSdl,                    // no "libSDL3.so.0" anywhere
  SdlWithoutDestroyWindow,  // an SDL double that lacks SDL_DestroyWindow
  SdlWithoutWindowSize,     // an SDL double that lacks SDL_GetWindowSizeInPixels
  SdlWithoutWait,           // an SDL double without SDL_WaitEventTimeout and SDL_PushEvent
  VulkanSoOnly,             // only "libvulkan.so"
  NoVulkan,                 // neither Vulkan name
  VulkanWithoutLookup,      // a "libvulkan.so.1" without vkGetInstanceProcAddr
};

struct Run {
  Libraries libraries = Libraries::Doubles;
  bool started = false;
  int status = -1;  // the exit status, or -1 when the player did not exit
  bool timedOut = false;
  std::string out;
  std::string err;
  std::vector<std::string> log;
};

// Runs the player with only the doubles' variables in its environment, no
// standard input, and a time limit; scenario is the doubles' script. Its
// standard output goes to stdoutTo when given, and is not read.
Run RunPlayer(const std::string& scenario, Libraries libraries, const std::string& stdoutTo = "");

// Where a library double lives, for the dynamic loader's texts.
std::string SdlDouble(Libraries libraries);
std::string VulkanDouble(Libraries libraries);

using support::Lines;

}  // namespace exits
