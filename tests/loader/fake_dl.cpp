#include "fake_dl.h"

#include <map>
#include <optional>

extern "C" char* __real_dlerror();

namespace fakedl {
namespace {

struct Target {
  bool fails;
  std::string text;  // the path to open, or the failure's dlerror text
};

std::map<std::string, Target> routes;
std::vector<Open> opens;
// What the next dlerror() reports after a failure made here; reading it
// clears it, as dlerror's own state is.
std::optional<std::string> pending;

}  // namespace

void Route(const std::string& name, const std::string& path) { routes[name] = {false, path}; }

void Fail(const std::string& name, const std::string& text) { routes[name] = {true, text}; }

const std::vector<Open>& Opens() { return opens; }

void ForgetOpens() { opens.clear(); }

}  // namespace fakedl

extern "C" void* __wrap_dlopen(const char* file, int flags) {
  using namespace fakedl;
  opens.push_back({file ? file : "", flags});
  auto route = file ? routes.find(file) : routes.end();
  if (route == routes.end()) return __real_dlopen(file, flags);
  if (route->second.fails) {
    pending = route->second.text;
    return nullptr;
  }
  pending.reset();
  return __real_dlopen(route->second.text.c_str(), flags);
}

extern "C" char* __wrap_dlerror() {
  using fakedl::pending;
  static std::string shown;
  if (!pending) return __real_dlerror();
  shown = *pending;
  pending.reset();
  return shown.data();
}
