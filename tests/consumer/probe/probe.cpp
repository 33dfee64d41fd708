// A program of the consumer's own, linked with the wrapper.
#include <varn/vk/vk.h>

#include <cstdio>
#include <string>

int main() {
  if (varn::vk::Error err = varn::vk::Load()) {
    std::fprintf(stderr, "%s\n", std::string(err.Text()).c_str());
    return 1;
  }
  return 0;
}
