// The exit matrix's rows: what a scenario is expected to end with, and the
// builders for the shapes that recur across the row groups. Each group of
// rows is a file of its own (*_rows.cpp) that instantiates Exits.Row.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "log.h"
#include "player.h"

namespace exits {

// ---------------------------------------------------------------------------
// What the player is expected to release.

// The swapchain state, released in this order: framebuffers, depth view,
// depth image and memory, colour views, render-finished semaphores, swapchain.
// An empty state (a zero-size window) releases nothing.
Seq swapchainState(int images);

// The releases in the order they are registered.
enum class Made {
  Instance,
  Surface,
  Device,
  RenderPass,
  CommandPool,
  SwapchainState,
  ImageAvailable,
  Fence,
  IdleWait,
};

// What the releases registered up to and including last do, newest first.
Seq releases(Made last, int images = 3);

// Every release of a run that got to the frame loop.
Seq all(int images = 3);

// A rebuild's wait for idle and its release of the old state.
Seq rebuild(int images = 3);

// A swapchain request as the Vulkan double logs it.
std::string request(const std::string& extent = "1280x720", int minImageCount = 3, int mode = 1,
                    int format = 50, unsigned colorSpace = 0, const std::string& transform = "0x1");

// The frame loop as steps (see trace). One frame: the fence wait, the
// acquisition, the fence reset, the recording, the submission, the
// presentation.
extern const Seq frame;
// A pass's events are all taken.
extern const Seq drained;
// The pass that takes a quit event renders nothing: the releases follow,
// beginning with the wait for idle.
extern const Seq quit;

// A pass whose acquisition answers result, which makes the loop rebuild: the
// rebuild's wait for idle follows.
Seq acquireAnswers(const std::string& result);

// One try at building the swapchain state at a window size.
Seq build(const std::string& size);

// The dynamic loader's text for a library it cannot find.
extern const std::string noSuchFile;

// ---------------------------------------------------------------------------
// The table.

// Unwritten: the normal end of a run whose standard output could not be
// written: every release, then one timestamped line and status 1.
enum class End { Normal, Fatal, Abort, Unwritten };

struct Row {
  std::string name;
  // The doubles' script (see tests/doubles).
  std::string scenario;
  Libraries libraries = Libraries::Doubles;
  End end = End::Normal;
  // The fatal exit's or the abort's message.
  std::string message;
  Seq out = {"double-gpu (CPU)"};
  // Every destroy and wait for idle, by kind (see destroys).
  Seq releases;
  Seq swapchains = {request()};
  // What else the row proves.
  std::function<void(const Run&)> check;
  // Where the player's standard output goes instead of a file the row reads
  // (out is then empty), e.g. /dev/full.
  std::string stdoutTo;
};

void PrintTo(const Row& row, std::ostream* os);

// A row that expects what shape expects, for another scenario; check, when
// given, is what else it proves.
Row variant(std::string name, std::string scenario, Row shape,
            std::function<void(const Run&)> check = nullptr);

// The same rows against an SDL without SDL_WaitEventTimeout and
// SDL_PushEvent, where the player sleeps to pause: each named with
// "WithoutWait" after its own name.
std::vector<Row> withoutWait(std::vector<Row> rows);

// The shapes that recur.

// Ends before a GPU is printed or anything is released.
Row early(End end, std::string message);
// Aborts with message after releasing what it names.
Row aborts(std::string message, Seq released);
// Aborts before a swapchain is asked for.
Row abortsBeforeBuild(std::string message, Seq released);
// No GPU to use: none printed, the surface and instance released.
Row noDevices();
// No queue family of the GPU has graphics.
Row noGraphics();
// The surface offers no format: the device is released, nothing built.
Row noFormats();
// Asks for its swapchain in a present mode, and quits before a frame.
Row quitsIn(int mode);
// Rebuilds once, at extent, and ends normally.
Row rebuildsAt(std::string extent);
// A suboptimal acquisition rebuilds once, at extent, and renews the
// semaphore it signalled; the run ends normally.
Row suboptimalAcquireRebuildsAt(std::string extent);
// A failing step of the first build: what the build had made is released,
// then what was made before it.
Row buildFails(std::string name, std::string scenario, std::string message, Seq built);

class Exits : public testing::TestWithParam<Row> {};

std::string RowName(const testing::TestParamInfo<Row>& info);

}  // namespace exits
