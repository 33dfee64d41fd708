// Preloaded into the player by the early-signal test: closes the descriptor
// named by VARN_STARTED_FD from a constructor, which runs once the dynamic
// loader has loaded and set up every library and just before the program's
// own code. The test sees the moment as the end of a pipe, and so tells a
// signal the program could not yet act on from one it should have.

#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void programStarts() {
  if (const char* fd = std::getenv("VARN_STARTED_FD")) close(std::atoi(fd));
}

}  // namespace
