// A headless Wayland compositor for one test, with the few things a test asks
// of it: the socket a client connects to, screenshots, and (sway) commands
// that move and size a client's window from outside. The compositor is
// stopped when its Compositor is dropped, also after a failed assertion, and
// dies with the test process if that ends first.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/xserver.h"

namespace support {

enum class CompositorKind {
  // weston 10's headless backend with its software renderer; --debug offers
  // its screenshooter. It cannot move or size a client from outside.
  kWeston,
  // sway's headless backend with wlroots' software renderer. It refuses to
  // run as root, so as root it runs as nobody.
  kSway,
};

const char* CompositorName(CompositorKind kind);

class Compositor {
 public:
  Compositor() = default;
  ~Compositor() { Stop(); }
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

  // Starts the compositor with one 1920x1080 output and waits until clients
  // can connect. Returns "" once it runs, else why it cannot run here (a
  // missing program, no user to run it as, or its own last words), for the
  // test to skip with.
  std::string Start(CompositorKind kind);
  // Ends it with sig (SIGKILL: as a crash) and waits for it, killing it
  // when it outlives sig by 10 s.
  void Stop(int sig = SIGTERM);
  pid_t pid() const { return server_.pid(); }

  CompositorKind kind() const { return kind_; }
  // What a client needs in its environment to reach this compositor:
  // WAYLAND_DISPLAY as an absolute path, so the client keeps its own
  // XDG_RUNTIME_DIR and needs no access to the compositor's.
  std::string DisplayVariable() const { return "WAYLAND_DISPLAY=" + socket_; }
  std::string Log() const;

  // The whole output as it is shown now.
  testing::AssertionResult Screenshot(Image& image);
  // A sway command (swaymsg), such as "[pid=N] resize set 800 600"; fails
  // with sway's answer when sway did not do it.
  testing::AssertionResult Command(const std::string& command);

 private:
  // Runs a tool of the compositor's with the client environment and waits
  // for it; output receives what it printed.
  testing::AssertionResult RunTool(const std::vector<std::string>& argv, std::string* output);

  CompositorKind kind_ = CompositorKind::kWeston;
  TempDir dir_;  // its log, screenshots, and the tools' XDG_RUNTIME_DIR
  TempDir run_;  // its own XDG_RUNTIME_DIR
  Process server_;
  std::string socket_, ipc_;
};

// The bounding box of the pixels within tolerance of want; nullopt when there
// are none.
std::optional<Rect> RegionOf(const Image& image, Rgb want, int tolerance);
Image Crop(const Image& image, const Rect& rect);
// Reads a binary PPM (P6, 8 bits a channel), as grim and ImageMagick write.
std::optional<Image> ReadPpm(const std::string& path);

}  // namespace support
