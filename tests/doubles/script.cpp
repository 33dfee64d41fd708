/*
 * Answers lookups from a scenario file of key=value lines and appends lines to a log file. Get is
 * the base of it: ForCall fetches its value through Get, cuts it with Split and reads the call
 * numbers with Number, to be compared with the number a caller got from Count. The scenario, the
 * log's descriptor and the counters are function-local statics, each set up on first use.
 */
#include "script.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

namespace varn_double {
namespace {

// Read once, on first use: the scenario does not change during a run.
const std::map<std::string, std::string, std::less<>>& scenario() {
  static const std::map<std::string, std::string, std::less<>> values = [] {
    std::map<std::string, std::string, std::less<>> read;
    const char* path = std::getenv("VARN_DOUBLE_SCENARIO");
    if (!path) return read;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
      if (line.empty() || line[0] == '#') continue;
      // The first '=' divides the line, so a value may hold more: "sdl.events.1=0x207=800x600"
      // gives the value "0x207=800x600".
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      read[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return read;
  }();
  return values;
}

}  // namespace

std::optional<std::string> Get(std::string_view key) {
  const auto& values = scenario();
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

std::string Get(std::string_view key, std::string_view fallback) {
  return Get(key).value_or(std::string(fallback));
}

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    // At the last part end is npos, and substr clips the huge length to what is left. "a,,b" keeps
    // its empty middle part.
    parts.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

int64_t Number(std::string_view text, int64_t fallback) {
  const std::string copy(text);
  char* end = nullptr;
  const long long value = std::strtoll(copy.c_str(), &end, 0);
  // The whole text must be a number: "12x" leaves *end at 'x' and gives the fallback.
  return (copy.empty() || *end) ? fallback : value;
}

bool ParseSize(std::string_view text, int64_t& width, int64_t& height) {
  const size_t x = text.find('x');
  if (x == std::string_view::npos) return false;
  width = Number(text.substr(0, x), -1);
  height = Number(text.substr(x + 1), -1);
  return width >= 0 && height >= 0;
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

void Log(std::string_view line) {
  static const int fd = [] {
    const char* path = std::getenv("VARN_DOUBLE_LOG");
    return path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  }();
  if (fd < 0) return;
  std::string text(line);
  text += '\n';
  // One write per line keeps whole lines when both doubles append.
  (void)!write(fd, text.data(), text.size());
}

int Count(std::string_view function) {
  static std::map<std::string, int, std::less<>> calls;
  auto it = calls.find(function);
  if (it == calls.end()) it = calls.emplace(std::string(function), 0).first;
  return ++it->second;
}

std::optional<std::string> ForCall(std::string_view key, int n) {
  const std::optional<std::string> value = Get(key);
  if (!value) return std::nullopt;
  for (const std::string& part : Split(*value, ',')) {
    const size_t at = part.find('@');
    if (at == std::string::npos) return part;
    // The first match wins, so "A@2,B" gives A for call 2 and B otherwise, while "B,A@2" gives B
    // for each call.
    if (Number(std::string_view(part).substr(at + 1), -1) == n) return part.substr(0, at);
  }
  return std::nullopt;
}

}  // namespace varn_double
