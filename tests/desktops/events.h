// The window events SDL handed the player, as the preloaded hooks log them
// (VARN_EVENT_LOG, tests/support/player_hooks.cpp), one a line.
#pragma once

#include <string>

#include "tests/support/process.h"

namespace desktops {

// How many events the log holds so far.
inline size_t EventCount(const std::string& log) {
  return support::Lines(support::ReadFile(log)).size();
}

// The events from the from-th on, "shown, exposed, ..."; "none" when there
// are none.
inline std::string EventsFrom(const std::string& log, size_t from) {
  std::string seen;
  const std::vector<std::string> lines = support::Lines(support::ReadFile(log));
  for (size_t i = from; i < lines.size(); ++i) seen += (seen.empty() ? "" : ", ") + lines[i];
  return seen.empty() ? "none" : seen;
}

}  // namespace desktops
