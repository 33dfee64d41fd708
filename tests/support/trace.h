// What makes an abort's stack trace useful to its reader, for the tests that
// make the player abort.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace support {

// Whether the stack trace of an abort (standard error: "panic: ", the
// message, an empty line, then one frame a line) reads as a sanitizer's
// does: every frame "#N 0xPC in function file:line" or "... (library+0xOFF)";
// no mangled name anywhere; the first frame in the program's own files (none
// of the trace's machinery in base/); a frame of `aborting` in the project's
// files and one of `main` in cmd/main.cpp; every frame up to `main` with a
// file of the project, named relative to it, and its line; every other frame
// with its library.
// Line numbers are not compared, so that an edit elsewhere changes nothing.
testing::AssertionResult UsefulTrace(const std::string& err, const std::string& aborting);

}  // namespace support
