/*
 * Turns a run's call log into short lists of words that can be compared with expected ones, and
 * checks orders of calls that a plain comparison can't express. Small parsers cut one line into
 * its key=value words, its result and its object label, and the searches pick the log lines to
 * parse. The summaries built on them use the same words as the expected lists in rows.cpp, so both
 * sides must change together.
 */
#include "log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>

namespace exits {

Seq operator+(Seq a, const Seq& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// n must not be negative: the cast would turn it into a huge count.
Seq times(int n, const std::string& item) { return Seq(size_t(n), item); }

std::string join(const Seq& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
  return text;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string field(const std::string& line, const std::string& key) {
  // The space before key keeps it from matching the tail of a longer key. In "vkCreateInstance
  // api=1.3.0" that space is at 16, so the value starts at 16 + 3 + 2 = 21. The last word of a
  // line has no space after it, and substr then runs to the end.
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const size_t start = at + key.size() + 2;
  return line.substr(start, line.find(' ', start) - start);
}

std::string result(const std::string& line) {
  const size_t at = line.find(" -> ");
  return at == std::string::npos ? "" : line.substr(at + 4);
}

std::string object(const std::string& line) {
  // With no space in the line, npos + 1 wraps to 0 and the whole line comes back.
  const size_t start = line.find(' ') + 1;
  return line.substr(start, line.find(' ', start) - start);
}

std::string kind(const std::string& label) { return label.substr(0, label.find('#')); }

int ordinal(const std::string& label) {
  const size_t hash = label.find('#');
  return hash == std::string::npos ? 0 : std::stoi(label.substr(hash + 1));
}

// This compares plain text: a prefix without a trailing space also takes longer call names that
// begin with it.
Seq lines(const Run& run, const std::string& prefix) {
  Seq found;
  for (const std::string& line : run.log) {
    if (startsWith(line, prefix)) found.push_back(line);
  }
  return found;
}

Seq objects(const Run& run, const std::string& prefix) {
  Seq found;
  for (const std::string& line : lines(run, prefix)) found.push_back(object(line));
  return found;
}

// A line without key still adds "", so the entries stay in step with the matching lines.
Seq fields(const Run& run, const std::string& prefix, const std::string& key) {
  Seq found;
  for (const std::string& line : lines(run, prefix)) found.push_back(field(line, key));
  return found;
}

std::string first(const Run& run, const std::string& prefix) {
  const Seq found = lines(run, prefix);
  return found.empty() ? "" : found[0];
}

// A miss gives the log's size, which is itself a valid from, so a chain of searches needs only one
// check at its end.
size_t find(const Run& run, const std::string& prefix, size_t from) {
  for (size_t i = from; i < run.log.size(); ++i) {
    if (startsWith(run.log[i], prefix)) return i;
  }
  return run.log.size();
}

Seq destroys(const Run& run) {
  Seq seq;
  for (const std::string& line : run.log) {
    if (startsWith(line, "destroy ")) seq.push_back(kind(object(line)));
    if (startsWith(line, "vkDeviceWaitIdle")) seq.push_back("waitIdle");
  }
  return seq;
}

Seq requests(const Run& run) {
  Seq seq;
  for (const std::string& line : lines(run, "vkCreateSwapchainKHR ")) {
    // Cuts out the span that request() in rows.cpp spells, so the order and spacing of its words
    // must match the log's.
    const size_t start = line.find("minImageCount=");
    std::string choice = line.substr(start, line.find(" usage=") - start);
    if (!result(line).empty()) choice += " -> " + result(line);
    seq.push_back(choice);
  }
  return seq;
}

Seq trace(const Run& run) {
  static const std::map<std::string, std::string> steps = {
      {"vkWaitForFences", "wait"},
      {"vkAcquireNextImageKHR", "acquire"},
      {"vkResetFences", "reset"},
      {"vkResetCommandBuffer", "resetCmd"},
      {"vkBeginCommandBuffer", "beginCmd"},
      {"vkCmdBeginRenderPass", "beginPass"},
      {"vkCmdEndRenderPass", "endPass"},
      {"vkEndCommandBuffer", "endCmd"},
      {"vkQueueSubmit", "submit"},
      {"vkQueuePresentKHR", "present"},
      {"vkDeviceWaitIdle", "waitIdle"},
      {"vkGetPhysicalDeviceSurfaceCapabilitiesKHR", "caps"},
      {"vkCreateSwapchainKHR", "swapchain"},
  };
  Seq seq;
  for (size_t i = find(run, "SDL_PollEvent"); i < run.log.size(); ++i) {
    const std::string& line = run.log[i];
    const std::string call = line.substr(0, line.find(' '));
    // A line that is only a call name has no space, and call.size() + 1 would lie past its end,
    // where substr throws; min makes rest empty instead.
    const std::string rest = line.substr(std::min(line.size(), call.size() + 1));
    if (call == "SDL_PollEvent") {
      seq.push_back(startsWith(rest, "end") ? "drained" : "event:" + rest);
    } else if (call == "SDL_GetWindowSizeInPixels") {
      seq.push_back("size:" + (rest == "-> fail" ? std::string("fail") : rest));
    } else if (auto step = steps.find(call); step != steps.end()) {
      seq.push_back(step->second);
      if (const std::string r = result(line); !r.empty()) seq.back() += ":" + r;
    }
  }
  return seq;
}

void expectTrace(const Run& run, const Seq& expected) {
  EXPECT_EQ(join(trace(run)), join(expected));
}

Seq acquireSemaphores(const Run& run) { return fields(run, "vkAcquireNextImageKHR", "semaphore"); }

void expectPausedAfter(const Run& run, const std::vector<int>& passes) {
  // Where each pass's events end, in the log and in time.
  std::vector<size_t> at;
  std::vector<int64_t> ends;
  for (size_t i = 0; i < run.log.size(); ++i) {
    if (!startsWith(run.log[i], "SDL_PollEvent end")) continue;
    at.push_back(i);
    ends.push_back(std::stoll(field(run.log[i], "at")));
  }
  // Passes count from 1 and the vectors from 0: pass 2 ends at index 1 and the pass after it at
  // index 2. The assertion makes sure that later entry exists before it is read. A pass below 1
  // would index before the start.
  for (int pass : passes) {
    ASSERT_LT(size_t(pass), ends.size()) << "no pass after pass " << pass;
    if (run.libraries == Libraries::SdlWithoutWait) {
      const int64_t gap = ends[size_t(pass)] - ends[size_t(pass) - 1];
      EXPECT_GE(gap, 4000) << "microseconds from the end of pass " << pass
                           << "'s events to the end of the next pass's: the loop did not pause";
      continue;
    }
    // One wait for SDL's next event, which leaves it queued, no longer than
    // until the display check is due.
    std::vector<std::string> waits;
    for (size_t i = at[size_t(pass) - 1]; i < at[size_t(pass)]; ++i) {
      if (startsWith(run.log[i], "SDL_WaitEventTimeout")) waits.push_back(run.log[i]);
    }
    ASSERT_EQ(waits.size(), 1u) << "waits between the end of pass " << pass
                                << "'s events and the next pass's";
    EXPECT_EQ(field(waits[0], "event"), "null") << waits[0];
    const int timeout = std::stoi(field(waits[0], "timeout"));
    // A timeout of 0 would return at once, which is no pause.
    EXPECT_GE(timeout, 1) << waits[0];
    EXPECT_LE(timeout, 500) << waits[0];
  }
}

void expectInstanceExtensions(const Run& run, const std::string& extensions) {
  const Seq made = lines(run, "vkCreateInstance");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(field(made[0], "extensions"), extensions);
}

void expectImageAvailableRenewed(const Run& run) {
  size_t renewals = 0;
  for (size_t i = find(run, "vkAcquireNextImageKHR"); i < run.log.size();
       i = find(run, "vkAcquireNextImageKHR", i + 1)) {
    if (result(run.log[i]) != "VK_SUBOPTIMAL_KHR") continue;
    const std::string old = field(run.log[i], "semaphore");
    const size_t idle = find(run, "vkDeviceWaitIdle", i);
    const size_t size = find(run, "SDL_GetWindowSizeInPixels", idle);
    // Each search starts where the one before it ended, which enforces the order idle, size,
    // destroy. A miss in any of them carries the log's size into gone, and the assertion below
    // stops there before the three lines after gone are read. The space after old keeps
    // semaphore#1 from matching semaphore#10.
    const size_t gone = find(run, "destroy " + old + " ", size);
    ASSERT_LT(gone + 3, run.log.size()) << old << " is not destroyed after the rebuild";
    // The last thing of the pass: the next line begins the next pass.
    EXPECT_EQ(run.log[gone + 1], "vkCreateSemaphore");
    const std::string renewed = object(run.log[gone + 2]);
    EXPECT_EQ(kind(renewed), "semaphore");
    EXPECT_TRUE(startsWith(run.log[gone + 3], "SDL_PollEvent")) << run.log[gone + 3];
    const size_t next = find(run, "vkAcquireNextImageKHR", gone);
    // The run may end before another acquisition, and then there is nothing to compare.
    if (next < run.log.size()) {
      EXPECT_EQ(field(run.log[next], "semaphore"), renewed);
    }
    EXPECT_EQ(lines(run, "destroy " + old + " ").size(), 1u);
    ++renewals;
  }
  // Without this, a run with no suboptimal acquisition would pass with nothing checked.
  EXPECT_GT(renewals, 0u);
}

}  // namespace exits
