// Reading the doubles' call log of a run (see tests/doubles for its lines).
#pragma once

#include <string>
#include <vector>

#include "player.h"

namespace exits {

using Seq = std::vector<std::string>;

Seq operator+(Seq a, const Seq& b);
Seq times(int n, const std::string& item);
// The parts with a space between each.
std::string join(const Seq& parts);

bool startsWith(const std::string& text, const std::string& prefix);

// The word after key= in a log line, or "" when there is none.
std::string field(const std::string& line, const std::string& key);
// The result a call line reports, or "" for VK_SUCCESS.
std::string result(const std::string& line);
// "semaphore#4" of "destroy semaphore#4 0x10180".
std::string object(const std::string& line);
// "semaphore" of "semaphore#4".
std::string kind(const std::string& label);
// 4 of "semaphore#4".
int ordinal(const std::string& label);

// The lines that begin with prefix.
Seq lines(const Run& run, const std::string& prefix);
// The object each line that begins with prefix names ("semaphore#4").
Seq objects(const Run& run, const std::string& prefix);
// The word after key= in each line that begins with prefix.
Seq fields(const Run& run, const std::string& prefix, const std::string& key);
// The first line that begins with prefix, or "" when there is none.
std::string first(const Run& run, const std::string& prefix);
// The first line at or after from that begins with prefix, or the log's size.
size_t find(const Run& run, const std::string& prefix, size_t from = 0);

// Every destroy call by kind, and every wait for idle, in order.
Seq destroys(const Run& run);
// Every swapchain request: what the player chose, and a failure's result.
Seq requests(const Run& run);
// The semaphore of each acquisition, in order.
Seq acquireSemaphores(const Run& run);

// The frame loop's calls as steps, from the first event poll on; a result
// other than VK_SUCCESS is appended after a colon.
Seq trace(const Run& run);
// Compared as text: a difference reads better in one line.
void expectTrace(const Run& run, const Seq& expected);

// A pass that shows nothing (the window unseen, at a zero size or past the
// device's limits) pauses before the next one: for each of these passes
// (counted from 1), one wait for SDL's next event of at most 500 ms comes
// between the end of its events and the end of the next pass's; without
// SDL's wait, at least 4 ms go by there (a sleep of about 5 ms, where a pass
// that does not pause takes microseconds).
void expectPausedAfter(const Run& run, const std::vector<int>& passes);

// The one instance request asked for these extensions.
void expectInstanceExtensions(const Run& run, const std::string& extensions);

// After every suboptimal acquisition the rebuild runs, then the semaphore it
// signalled is destroyed and a new one made, which the next acquisition uses.
void expectImageAvailableRenewed(const Run& run);

}  // namespace exits
