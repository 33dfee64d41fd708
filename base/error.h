// The error value shared by every layer: null on success, otherwise a text
// and, for errors that wrap another, that error as the cause.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace varn::base {

// [[nodiscard]]: an error dropped unread is a failure gone unnoticed.
class [[nodiscard]] Error {
 public:
  // No error. Costs nothing: only failures allocate.
  Error() = default;

  static Error New(std::string text);
  // An error that also carries a code a program can branch on (for the
  // wrapper, the Vulkan result it was made from); code 0 means none.
  static Error WithCode(std::string text, int32_t code);
  // The text is prefix followed by the cause's text; the cause is kept.
  static Error Wrap(std::string_view prefix, Error cause);

  explicit operator bool() const { return node_ != nullptr; }
  // Empty for no error.
  std::string_view Text() const;
  // The wrapped error, or no error.
  Error Cause() const;
  // True when this error or one of its causes is target (the same value).
  bool Is(const Error& target) const;
  // The code of this error or of the first of its causes that has one, else 0.
  int32_t Code() const;

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// printf-style formatting into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Lower-case hexadecimal with a "0x" prefix, zero included: printf's "%#x"
// prints zero as a bare "0".
std::string Hex(uint64_t value);

}  // namespace varn::base
