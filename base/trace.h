// The call stack as the abort prints it.
#pragma once

#include <string>

namespace varn::base {

// The frames above the caller of the function that calls this, innermost
// first, one a line: "#N 0xPC in function file:line" from the line tables
// (an inlined call is a frame of its own, at the same PC), else
// "#N 0xPC in function (library+0xOFFSET)" from the symbol tables. The
// program's files are named relative to the project. Empty when the stack
// cannot be read or the text cannot be made.
[[gnu::noinline]] std::string StackTrace() noexcept;

}  // namespace varn::base
