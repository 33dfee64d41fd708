/*
 * Runs weston or sway headless and turns its screen into an Image that the pixel helpers can
 * search and cut. Start launches the compositor and waits for its socket; it stores the kind, the
 * socket path and, for sway, the IPC path. Screenshot and Command build on these, so they need a
 * Start that returned "". Both kinds of screenshot end as one PPM file that ReadPpm loads. Stop
 * asks with a signal first and kills after a grace period.
 */
#include "tests/support/wayland.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/session.h"

namespace support {

using std::chrono::seconds;

namespace {

constexpr seconds kStartLimit{30};
constexpr seconds kToolLimit{30};
// weston's socket, in its own runtime folder; sway picks a name of the same
// pattern there.
constexpr char kWestonSocket[] = "wayland-varn";

// The Wayland socket that appeared in folder (a name without ".lock"), or "".
std::string socketIn(const std::string& folder) {
  // With an error code the iterator yields nothing for a folder that cannot be opened, instead of
  // throwing, and the result is then "".
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename();
    if (name.starts_with("wayland-") && !name.ends_with(".lock") && entry.is_socket(ignored)) {
      return entry.path();
    }
  }
  return "";
}

}  // namespace

const char* CompositorName(CompositorKind kind) {
  return kind == CompositorKind::kWeston ? "weston" : "sway";
}

std::string Compositor::Start(CompositorKind kind) {
  kind_ = kind;
  const std::string name = CompositorName(kind);
  if (dir_.path().empty() || run_.path().empty()) return "cannot make a temporary directory";
  const std::string program = FindProgram(name);
  if (program.empty()) return name + " is not installed (package " + name + ")";
  const std::string log = dir_.File("compositor.log");
  std::vector<std::string> argv,
      env = {"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + run_.path(), "HOME=" + run_.path()};

  if (kind == CompositorKind::kWeston) {
    // --no-config: nothing of the machine's weston.ini; --debug: the
    // screenshooter; --idle-time=0: the output never blanks.
    argv = {
        program,         "--backend=headless-backend.so",          "--use-pixman",  "--width=1920",
        "--height=1080", std::string("--socket=") + kWestonSocket, "--idle-time=0", "--no-config",
        "--debug"};
  } else {
    // swaymsg is needed for the readiness check and Command, grim for Screenshot. Looking now
    // gives the test a reason to skip before sway is started.
    for (const char* tool : {"swaymsg", "grim"}) {
      if (FindProgram(tool).empty()) return std::string(tool) + " is not installed";
    }
    ipc_ = run_.File("ipc.sock");
    const std::string config = run_.File("config");
    // No XWayland, no borders (the window's pixels are its content), one
    // output of a known size.
    std::ofstream(config) << "xwayland disable\n"
                             "default_border none\n"
                             "default_floating_border none\n"
                             "output * mode 1920x1080\n";
    // SWAYSOCK fixes where sway opens its IPC socket; RunTool hands the same path to swaymsg.
    env.insert(env.end(), {"SWAYSOCK=" + ipc_, "WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                           "WLR_LIBINPUT_NO_DEVICES=1", "WLR_HEADLESS_OUTPUTS=1"});
    argv = {program, "-c", config};
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (!nobody) return "sway refuses to run as root, and there is no user nobody to run it as";
      const std::string setpriv = FindProgram("setpriv");
      if (setpriv.empty()) return "setpriv (package util-linux) is not installed";
      // Its runtime folder must be its own; the client reaches the socket in
      // it as root. A change of user clears the parent-death signal, so
      // setpriv sets it again for sway.
      if (chown(run_.path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0 ||
          chown(config.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
        return "cannot give " + run_.path() + " to nobody";
      }
      // Put in front of sway's own arguments, which follow the "--". setpriv replaces itself with
      // sway, so the pid in server_ is sway's and Stop's signals reach it.
      argv.insert(argv.begin(), {setpriv, "--reuid=" + std::to_string(nobody->pw_uid),
                                 "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups",
                                 "--pdeathsig=SIGKILL", "--"});
    }
  }
  if (testing::AssertionResult started = server_.Start(argv, env, log, log); !started) {
    return started.message();
  }

  // Ready once its socket is there and, for sway, it answers on its IPC.
  bool ready = false;
  // socket_ is set on each try before RunTool, which passes it on through DisplayVariable. The
  // wait also ends when the compositor has exited, so a failed start need not use up the 30 s;
  // ready then tells the two outcomes apart.
  WaitFor(kStartLimit, [&] {
    socket_ = socketIn(run_.path());
    ready = !socket_.empty() &&
            (kind == CompositorKind::kWeston || RunTool({"swaymsg", "-t", "get_version"}, nullptr));
    return ready || !server_.Running();
  });
  // Asked before ready, so a compositor that died is reported by its outcome and not as a slow
  // start.
  if (!server_.Running()) {
    return name + " ended at start (" + server_.Outcome() + "); its log ends:\n" + Tail(Log(), 15);
  }
  if (!ready) {
    return name + " is not ready after " + std::to_string(kStartLimit.count()) +
           " s; its log ends:\n" + Tail(Log(), 15);
  }
  return "";
}

void Compositor::Stop(int sig) {
  server_.Signal(sig);
  if (!server_.WaitExit(seconds(10))) server_.Kill();
}

std::string Compositor::Log() const { return ReadFile(dir_.File("compositor.log")); }

testing::AssertionResult Compositor::RunTool(const std::vector<std::string>& argv,
                                             std::string* output) {
  // The qualified name is needed: inside the class, RunTool alone means this member. The tools get
  // dir_ as runtime folder while the compositor keeps run_, which works because WAYLAND_DISPLAY is
  // an absolute path.
  return support::RunTool(argv,
                          {"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + dir_.path(),
                           DisplayVariable(), "SWAYSOCK=" + ipc_},
                          dir_, output, kToolLimit);
}

testing::AssertionResult Compositor::Screenshot(Image& image) {
  const std::string ppm = dir_.File("shot.ppm");
  // Without this a tool that wrote nothing could leave the previous shot to be read as the new
  // one.
  std::filesystem::remove(ppm);
  if (kind_ == CompositorKind::kSway) {
    if (testing::AssertionResult shot = RunTool({"grim", "-t", "ppm", ppm}, nullptr); !shot) {
      return shot;
    }
  } else {
    // The screenshooter writes a PNG with a time-stamped name into the
    // current folder: a folder of its own per shot.
    const std::string folder = dir_.File("shot");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    if (testing::AssertionResult shot =
            RunTool({"env", "-C", folder, "weston-screenshooter"}, nullptr);
        !shot) {
      return shot;
    }
    std::string png;
    std::error_code ignored;
    // The folder was emptied before the shot, so what is found here is what the screenshooter
    // wrote; png stays empty if it wrote nothing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
      png = entry.path();
    }
    if (png.empty()) return testing::AssertionFailure() << "weston-screenshooter wrote no file";
    if (testing::AssertionResult converted = RunTool({"convert", png, ppm}, nullptr); !converted) {
      return converted;
    }
  }
  std::optional<Image> read = ReadPpm(ppm);
  if (!read) return testing::AssertionFailure() << "cannot read the screenshot " << ppm;
  // Reached after each step has succeeded, so the caller's image is untouched on failure.
  image = std::move(*read);
  return testing::AssertionSuccess();
}

testing::AssertionResult Compositor::Command(const std::string& command) {
  if (kind_ != CompositorKind::kSway)
    return testing::AssertionFailure() << "only sway takes commands";
  return RunTool({"swaymsg", command}, nullptr);
}

std::optional<Rect> RegionOf(const Image& image, Rgb want, int tolerance) {
  // The bounds start inverted and each matching pixel widens them. With no match in a 1920 pixel
  // wide image minX stays 1920, above maxX 0, which the test after the loops takes as none.
  unsigned minX = image.width, minY = image.height, maxX = 0, maxY = 0;
  for (unsigned y = 0; y < image.height; ++y) {
    for (unsigned x = 0; x < image.width; ++x) {
      const Rgb c = image.At(x, y);
      if (std::abs(c.r - want.r) > tolerance || std::abs(c.g - want.g) > tolerance ||
          std::abs(c.b - want.b) > tolerance) {
        continue;
      }
      minX = std::min(minX, x), minY = std::min(minY, y);
      maxX = std::max(maxX, x), maxY = std::max(maxY, y);
    }
  }
  if (minX > maxX) return std::nullopt;
  // Both bounds are inclusive, hence the + 1: matches in x 3..5 make a width of 3.
  return Rect{int(minX), int(minY), maxX - minX + 1, maxY - minY + 1};
}

Image Crop(const Image& image, const Rect& rect) {
  Image part{rect.width, rect.height, {}};
  part.rgb.reserve(size_t(rect.width) * rect.height * 3);
  for (unsigned y = 0; y < rect.height; ++y) {
    // Rows are addressed without clipping, so rect must lie within image. In an image 100 wide, a
    // rect at (10, 2) starts at byte (2 * 100 + 10) * 3 = 630.
    const auto row = image.rgb.begin() + (size_t(rect.y + y) * image.width + rect.x) * 3;
    part.rgb.insert(part.rgb.end(), row, row + rect.width * 3);
  }
  return part;
}

std::optional<Image> ReadPpm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  unsigned width = 0, height = 0, max = 0;
  in >> magic >> width >> height >> max;
  // One whitespace byte ends the header.
  in.get();
  if (!in || magic != "P6" || max != 255 || width == 0 || height == 0) return std::nullopt;
  Image image{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
  // A file cut short fails here, so an Image that is returned has its full width * height * 3
  // bytes.
  if (!in.read(reinterpret_cast<char*>(image.rgb.data()), std::streamsize(image.rgb.size()))) {
    return std::nullopt;
  }
  return image;
}

}  // namespace support
