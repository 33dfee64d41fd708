// Binding SDL and opening the window.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log.h"
#include "rows.h"

namespace exits {
namespace {

// Nothing of SDL is called.
void expectNoSdlCall(const Run& run) { EXPECT_EQ(lines(run, "SDL_"), Seq{}); }

// Rows for loading SDL, starting it and opening the window, up to a run closed by its user. A
// missing library or symbol is an abort; a call that SDL itself reports as failed is a fatal exit
// whose message ends in SDL's error text. All the failures use early, since they come before a GPU
// is printed or anything is released.
std::vector<Row> windowRows() {
  // Binding aborts at the missing symbol, before anything is called.
  const auto unbound = [](Libraries libraries, std::string symbol) {
    // The script is empty because the fault lies in the library loaded, not in an answer from a
    // double. The symbol serves both the row's name and the loader's message.
    Row row = variant("SdlLacks" + symbol, "",
                      early(End::Abort, SdlDouble(libraries) + ": undefined symbol: " + symbol),
                      expectNoSdlCall);
    // Must be the same value SdlDouble was given above, or the message would name a different
    // library from the one loaded.
    row.libraries = libraries;
    return row;
  };
  Row noSdl =
      variant("NoSdlLibrary", "", early(End::Abort, "win: load SDL3: libSDL3.so.0" + noSuchFile),
              expectNoSdlCall);
  // Replaces the default doubles, with which SDL would load.
  noSdl.libraries = Libraries::NoSdl;
  return {
      noSdl,
      unbound(Libraries::SdlWithoutDestroyWindow, "SDL_DestroyWindow"),
      unbound(Libraries::SdlWithoutWindowSize, "SDL_GetWindowSizeInPixels"),
      variant("SdlInitFails", "sdl.init=fail\nsdl.error=No available video device",
              early(End::Fatal, "SDL_Init: No available video device"),
              [](const Run& run) {
                // The full list also proves that no window is tried and SDL_Quit is not called
                // after a failed start. The extra parentheses keep the macro from splitting at the
                // comma.
                EXPECT_EQ(lines(run, "SDL_"), (Seq{"SDL_Init flags=0x20", "SDL_GetError"}));
              }),
      variant("SdlInitFailsWithoutErrorText", "sdl.init=fail", early(End::Fatal, "SDL_Init: ")),
      variant("WindowCreationFails", "sdl.window=fail\nsdl.error=Could not create window",
              early(End::Fatal, "SDL_CreateWindow: Could not create window"),
              [](const Run& run) {
                // SDL's error is read before SDL_Quit clears it; nothing of
                // Vulkan is touched.
                EXPECT_EQ(lines(run, "SDL_"),
                          (Seq{"SDL_Init flags=0x20",
                               "SDL_CreateWindow title=Varn Player w=1280 h=720 "
                               "flags=0x10000020",
                               "SDL_GetError", "SDL_Quit"}));
                EXPECT_EQ(lines(run, "dlopen libvulkan"), Seq{});
              }),
      {
          .name = "ClosingTheWindowEndsNormally",
          .scenario = "sdl.events.3=0x100",
          .releases = all(),
          .check =
              [](const Run& run) {
                // Comparing the whole list means a second opening of the library would fail the
                // row.
                EXPECT_EQ(lines(run, "dlopen libSDL3"), Seq{"dlopen libSDL3.so.0 flags=258 -> ok"});
                EXPECT_EQ(lines(run, "SDL_CreateWindow"),
                          Seq{"SDL_CreateWindow title=Varn Player w=1280 h=720 flags=0x10000020"});
                EXPECT_EQ(lines(run, "SDL_Quit"), Seq{}) << "SDL is left to the process's end";
                // The quit arrives on pass 3, so two frames are drawn first.
                expectTrace(run, drained + frame + drained + frame + quit);
              },
      },
  };
}

INSTANTIATE_TEST_SUITE_P(Window, Exits, testing::ValuesIn(windowRows()), RowName);

}  // namespace
}  // namespace exits
