// The routes of dl_interpose.cpp, for a program linked with
// -Wl,--wrap=dlopen -Wl,--wrap=dlerror (the varn_test_fake_dl target adds both):
// every dlopen is recorded, and a name can be routed to another file or made
// to fail with a given dlerror text. Other names open as usual.
#pragma once

#include <string>
#include <vector>

extern "C" void* __real_dlopen(const char* file, int flags);

namespace fakedl {

struct Open {
  std::string name;
  int flags;
  friend bool operator==(const Open&, const Open&) = default;
};

// dlopen(name) opens path instead.
void Route(const std::string& name, const std::string& path);
// dlopen(name) fails and the next dlerror() reports text.
void Fail(const std::string& name, const std::string& text);
// Every dlopen so far, in order.
const std::vector<Open>& Opens();
void ForgetOpens();

}  // namespace fakedl
