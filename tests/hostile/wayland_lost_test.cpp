// A Wayland compositor that goes away while the player runs.

#include "tests/hostile/hostile.h"

namespace support {
namespace {

class HostileWayland : public Hostile {
 protected:
  void SetUp() override {
    if (std::string why = MissingSdl(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(dir_.path().empty()) << "cannot make a temporary directory";
    ASSERT_EQ(mkdir(dir_.File("runtime").c_str(), 0700), 0) << "cannot make the runtime folder";
    if (std::string why = compositor_.Start(CompositorKind::kWeston); !why.empty()) {
      GTEST_SKIP() << "no weston compositor: " << why;
    }
  }
  void TearDown() override {
    player_.Kill();
    Hostile::TearDown();
  }

  Compositor compositor_;
};

TEST_F(HostileWayland, CompositorStoppedIsFatal) {
  const std::string mark = newMark();
  ASSERT_TRUE(StartPlayer(
      optionsFor(mark, "", true, {compositor_.DisplayVariable(), "SDL_VIDEO_DRIVER=wayland"})));
  ASSERT_TRUE(AwaitFrames(10));
  compositor_.Stop();
  ASSERT_TRUE(player_.WaitExit(kExitLimit))
      << "the player did not end; in system call " << systemCall(player_.pid());
  std::cout << "[ record   ] CompositorStopped: " << player_.Outcome() << "; "
            << firstLine(Errors()) << "\n";
  EXPECT_TRUE(Status(1));
  // SDL logs the loss itself first; the player's own line comes last.
  const std::string sdlLine = "ERROR: Wayland display connection closed by server (fatal)\n";
  std::string errors = Errors();
  if (errors.starts_with(sdlLine)) errors.erase(0, sdlLine.size());
  EXPECT_TRUE(saidExactly(fatal("Wayland: lost the connection to the display"), errors));
  EXPECT_TRUE(OnlyGpuLines(Output()));
  EXPECT_TRUE(noProcessLeft(mark));
}

// The compositor goes while the player acquires, which answers out of date
// (the hooks' VARN_LOSE_DISPLAY_AT=acquire-out-of-date): on Wayland the
// rebuild that follows succeeds on the dead connection, so only the rebuild's
// own question can say what happened.
TEST_F(HostileWayland, CompositorLostBeforeARebuild) {
  const std::string mark = newMark();
  const std::string lose = dir_.File("lose");
  ASSERT_TRUE(StartPlayer(
      optionsFor(mark, "", false,
                 {compositor_.DisplayVariable(), "SDL_VIDEO_DRIVER=wayland",
                  "VARN_LOSE_DISPLAY_IN=" + lose, "VARN_LOSE_DISPLAY_AT=acquire-out-of-date"})));
  ASSERT_TRUE(AwaitFrames(10));
  const std::vector<std::string> built = Swapchains();
  ASSERT_TRUE(WriteFile(lose + ".new", std::to_string(compositor_.pid())));
  ASSERT_EQ(rename((lose + ".new").c_str(), lose.c_str()), 0);
  ASSERT_TRUE(WaitFor(kSettleLimit, [&] {
    return access((lose + ".held").c_str(), F_OK) == 0 || !player_.Running();
  }));
  compositor_.Stop(SIGKILL);
  ASSERT_TRUE(player_.WaitExit(kExitLimit))
      << "the player did not end; in system call " << systemCall(player_.pid());
  std::cout << "[ record   ] CompositorLostBeforeARebuild: " << player_.Outcome() << "; "
            << firstLine(Errors()) << "\n";
  EXPECT_TRUE(Status(1));
  const std::string sdlLine = "ERROR: Wayland display connection closed by server (fatal)\n";
  std::string errors = Errors();
  if (errors.starts_with(sdlLine)) errors.erase(0, sdlLine.size());
  EXPECT_TRUE(saidExactly(fatal(kLostWayland), errors));
  // The rebuild asked before it built: no swapchain after the loss, where a
  // later check would have let one be made on the dead connection.
  EXPECT_EQ(Swapchains(), built);
  EXPECT_TRUE(OnlyGpuLines(Output()));
  EXPECT_TRUE(noProcessLeft(mark));
}

}  // namespace
}  // namespace support
