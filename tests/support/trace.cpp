/*
 * Judges the text of an abort's stack trace and reports the first rule it breaks as a test
 * failure. UsefulTrace cuts the trace off after the first empty line, searches it whole for
 * mangled names, parses its lines into Frame records, then walks them once from the innermost
 * frame outwards. The walk changes its rule at main: project files are required up to it,
 * libraries after it.
 */
#include "tests/support/trace.h"

#include <regex>
#include <string_view>
#include <vector>

#include "tests/support/process.h"

namespace support {
namespace {

struct Frame {
  std::string line, function, file, library;
};

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// One of the project's own files, named relative to the project.
bool projectFile(const std::string& file) {
  for (const char* folder : {"cmd/", "vk/", "vulkan/", "base/"}) {
    if (startsWith(file, folder)) return true;
  }
  return false;
}

// "name" as the trace shows it: bare (a function of an unnamed namespace in
// the line tables), or qualified, or demangled with its parameters.
bool named(const std::string& function, const std::string& name) {
  // For "vk::Fail(int)" the groups are "vk::", "Fail" and "(int)", so m[2] is the bare name to
  // compare.
  static const std::regex form(R"(^(.*::)?([^:(]+)(\(.*)?$)");
  std::smatch m;
  return std::regex_match(function, m, form) && m[2] == name;
}

}  // namespace

testing::AssertionResult UsefulTrace(const std::string& err, const std::string& aborting) {
  const size_t blank = err.find("\n\n");
  if (!startsWith(err, "panic: ") || blank == std::string::npos) {
    return testing::AssertionFailure() << "no \"panic: \" line and empty line:\n" << err;
  }
  const std::string trace = err.substr(blank + 2);
  auto failure = [&] { return testing::AssertionFailure() << "in the trace\n" << trace << "\n"; };

  // The character before _Z must not belong to an identifier, so a name such as my_Zone passes
  // while " _ZN2vk" is caught.
  static const std::regex mangled(R"((^|[^A-Za-z0-9_])_Z[A-Za-z0-9_]+)");
  if (std::regex_search(trace, mangled)) return failure() << "a mangled name";

  // "#0 0x1f in Fail(int) vk/a.cpp:7 (player+0x2c)" gives Fail(int), vk/a.cpp and player. The
  // parts after the address are optional here and come out empty; the loop below decides which
  // frames need them.
  static const std::regex frameForm(
      R"(^#\d+ 0x[0-9a-f]+(?: in (.+?))?(?: ([^ ()]+):\d+)?(?: \(([^()]+)\+0x[0-9a-f]+\))?$)");
  std::vector<Frame> frames;
  for (const std::string& line : Lines(trace)) {
    std::smatch m;
    if (!std::regex_match(line, m, frameForm)) return failure() << "not a frame: " << line;
    frames.push_back({line, m[1], m[2], m[3]});
  }
  if (frames.empty()) return failure() << "no frames";
  if (!projectFile(frames[0].file)) {
    return failure() << "the first frame is not in the program's files: " << frames[0].line;
  }

  bool abortingSeen = false, mainSeen = false;
  for (const Frame& frame : frames) {
    // Tested apart because projectFile accepts base/ too.
    if (startsWith(frame.file, "base/")) {
      return failure() << "a frame of the abort's own machinery: " << frame.line;
    }
    if (!mainSeen) {
      if (frame.function.empty() || !projectFile(frame.file)) {
        return failure() << "a frame of the program without its function or project file: "
                         << frame.line;
      }
    } else if (frame.library.empty()) {
      return failure() << "a frame outside the program without its library: " << frame.line;
    }
    if (named(frame.function, aborting) && projectFile(frame.file)) abortingSeen = true;
    // Set last, so that main itself is still held to the rule for the program's own frames.
    if (frame.function == "main" && frame.file == "cmd/main.cpp") mainSeen = true;
  }
  if (!abortingSeen) return failure() << "no frame of " << aborting << " in the project's files";
  if (!mainSeen) return failure() << "no frame of main in cmd/main.cpp";
  return testing::AssertionSuccess();
}

}  // namespace support
