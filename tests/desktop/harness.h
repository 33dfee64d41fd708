// What the desktop tests need around the player: child processes with a
// controlled environment, a private X server, and Xlib queries for the
// player's window and what it shows. Every wait is bounded.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Xlib's own header stays out: its macros (None, Status, Bool) clash with
// GoogleTest's names.
struct _XDisplay;

namespace desktop {

using std::chrono::milliseconds;
using Display = _XDisplay;
using Window = unsigned long;  // Xlib's XID

// Polls ready() every step until it holds or limit has passed; true when it
// held. ready() is always asked once more at the end, so a slow machine never
// fails a check that became true while it slept.
bool WaitFor(milliseconds limit, const std::function<bool()>& ready,
             milliseconds step = milliseconds(50));

std::string ReadFile(const std::string& path);

// A directory of its own under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A program run with exactly the environment given, standard input from
// /dev/null and standard output and error into files. Every signal starts at
// its default action, whatever the test process inherited. The child dies
// with the test process, and a child still running when its Process is
// dropped is killed and reaped.
class Process {
 public:
  Process() = default;
  ~Process() { Kill(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // argv[0] is the program's path. passFd, when not -1, becomes fd 3.
  testing::AssertionResult Start(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env, const std::string& outPath,
                                 const std::string& errPath, int passFd = -1);
  pid_t pid() const { return pid_; }
  // True while the child has not ended; reaps it when it has.
  bool Running();
  testing::AssertionResult WaitExit(milliseconds limit);
  void Signal(int sig) const;
  void Kill();
  // "exit status N" or "killed by signal N" once ended, else "running".
  std::string Outcome() const;

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

struct Rgb {
  int r, g, b;
};

// The player's window title, and its clear colour (0, 0.4, 0.7) through the
// sRGB format; the UNORM format would show (0, 102, 178).
inline constexpr char kTitle[] = "Varn Player";
inline constexpr Rgb kClearColour{0, 170, 218};
inline constexpr int kTolerance = 3;

// Why the player cannot open a window here, or "" when it can.
std::string MissingSdl();

std::vector<std::string> Lines(const std::string& text);

// What the screen shows over a rectangle, three bytes per pixel.
struct Image {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> rgb;
  Rgb At(unsigned x, unsigned y) const;
};

struct Rect {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
};

// Xvfb on a display it picks itself, and one Xlib connection to it. Stopped
// when dropped, also after a failed assertion.
class XServer {
 public:
  XServer() = default;
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // logPath receives the server's own output.
  testing::AssertionResult Start(const std::string& logPath);
  Display* display() const { return display_; }
  const std::string& name() const { return name_; }

  // A viewable window with this title (_NET_WM_NAME or WM_NAME), or 0.
  Window FindWindow(const std::string& title) const;
  // The window's rectangle in root coordinates, if it still exists.
  std::optional<Rect> Geometry(Window window) const;
  // True when the window's rectangle lies on the screen.
  bool OnScreen(const Rect& rect) const;
  // What the screen shows over rect (the root window's contents, so what
  // the user sees, not what the window was last asked to draw).
  std::optional<Image> Grab(const Rect& rect) const;
  void Resize(Window window, unsigned width, unsigned height) const;
  // True when the window lists WM_DELETE_WINDOW in WM_PROTOCOLS, so a
  // window manager would send it.
  bool AcceptsDeleteWindow(Window window) const;
  // The close request a window manager sends when the user closes the window.
  void SendDeleteWindow(Window window) const;

 private:
  Process server_;
  Display* display_ = nullptr;
  std::string name_;
};

// Succeeds when every pixel is within tolerance of want on every channel;
// else tells how many are not, where they lie and what the first one is.
testing::AssertionResult AllPixelsNear(const Image& image, Rgb want, int tolerance);

bool WritePpm(const Image& image, const std::string& path);

}  // namespace desktop
