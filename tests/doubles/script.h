// What the test doubles share: the scenario a test hands them and the log they
// write. Two environment variables, read by the doubles alone (the player has
// none of its own):
//   VARN_DOUBLE_SCENARIO  a file of "key=value" lines; '#' starts a comment line
//   VARN_DOUBLE_LOG       a file that every call the doubles see is appended to
// Each double is a separate shared library with its own copy of this code, so
// both read the same scenario and append to the same log, one write per line:
// the log keeps the order of the calls even when the player ends with _exit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn_double {

// The value of key, or nothing when the scenario has no line for it.
std::optional<std::string> Get(std::string_view key);
std::string Get(std::string_view key, std::string_view fallback);

// The parts of text between separators; an empty text has no parts.
std::vector<std::string> Split(std::string_view text, char separator);

// "800x600" as (800, 600); false for anything else.
bool ParseSize(std::string_view text, int64_t& width, int64_t& height);

// Parses a number in C notation (decimal, 0x hexadecimal); fallback otherwise.
int64_t Number(std::string_view text, int64_t fallback = 0);

// "0x" and lower-case hexadecimal digits, zero included ("0x0").
std::string Hex(uint64_t value);

// Appends one line to the log.
void Log(std::string_view line);

// Counts the calls of one function: the first call is number 1.
int Count(std::string_view function);

// A scripted value for call number n of a function: the scenario's value is a
// comma list of "value@call" (that call only) or "value" (every call), e.g.
// "VK_SUBOPTIMAL_KHR@2,VK_ERROR_OUT_OF_DATE_KHR@5".
std::optional<std::string> ForCall(std::string_view key, int n);

}  // namespace varn_double
