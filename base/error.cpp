/*
 * Builds each error as an immutable node linked to its cause, so copies share one chain and
 * queries walk it outermost first.
 */
#include "base/error.h"

#include <cstdarg>
#include <cstdio>

namespace varn::base {

struct Error::Node {
  std::string text;
  Error cause;
  int32_t code = 0;
};

Error Error::New(std::string text) {
  return Error(std::make_shared<const Node>(Node{std::move(text), Error(), 0}));
}

Error Error::WithCode(std::string text, int32_t code) {
  return Error(std::make_shared<const Node>(Node{std::move(text), Error(), code}));
}

Error Error::Wrap(std::string_view prefix, Error cause) {
  std::string text(prefix);
  text += cause.Text();
  return Error(std::make_shared<const Node>(Node{std::move(text), std::move(cause), 0}));
}

std::string_view Error::Text() const { return node_ ? std::string_view(node_->text) : ""; }

Error Error::Cause() const { return node_ ? node_->cause : Error(); }

// Compares node identity, not text; a null target gives false, since the loop stops before
// comparing a null node.
bool Error::Is(const Error& target) const {
  for (const Error* e = this; e->node_; e = &e->node_->cause) {
    if (e->node_ == target.node_) return true;
  }
  return false;
}

int32_t Error::Code() const {
  for (const Error* e = this; e->node_; e = &e->node_->cause) {
    // Wrap stores 0, so a cause's code -4 still shows through two wrappers.
    if (e->node_->code != 0) return e->node_->code;
  }
  return 0;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass consumes args, so the writing pass needs its own copy.
  va_copy(again, args);
  int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // A formatting error (negative size) yields an empty string.
  std::string out(size > 0 ? size : 0, '\0');
  if (size > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
  va_end(again);
  return out;
}

std::string Hex(uint64_t value) { return Format("0x%llx", static_cast<unsigned long long>(value)); }

}  // namespace varn::base
