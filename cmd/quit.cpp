#include "cmd/quit.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "base/exit.h"
#include "cmd/display.h"
#include "cmd/sdl_abi.h"

using namespace varn;

namespace quit {
namespace {

// The quit signals this process takes: SIGINT only where it was not
// inherited ignored.
sigset_t taken() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  struct sigaction interrupt;
  if (sigaction(SIGINT, nullptr, &interrupt) == 0 && interrupt.sa_handler != SIG_IGN) {
    sigaddset(&signals, SIGINT);
  }
  return signals;
}

// Before every library's initialisation, preloaded ones included: the first
// code of the program's own that runs, before any thread exists, so every
// thread inherits them held. An ignored SIGINT is left unheld, so the kernel
// goes on discarding it.
void holdQuitSignals() {
  const sigset_t signals = taken();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}
[[gnu::used, gnu::section(".preinit_array")]] void (*const holdBeforeMain)() = holdQuitSignals;

// Where the main thread is, as the quit thread may act on it.
enum Phase : int {
  // Before SDL_CreateWindow has returned: nothing is released or printed yet.
  starting,
  // SDL_CreateWindow has returned: the frame loop ends the process.
  windowMade,
  // The quit thread has taken the end of the process.
  ending,
};
std::atomic<int> phase{starting};
std::atomic<bool> requested{false};
// Set before phase turns windowMade, read after.
bool (*push)(void* event) = nullptr;

int signals = -1;
bool takesInt = false;
// The quit signals this process holds, which no process it forks inherits.
sigset_t held;
// Written once when the window's making begins; its writing end closed when
// it ends, which the quit thread sees as a hang-up and closes its end.
int wakeRead = -1, wakeWrite = -1;
std::atomic<bool> creating{false};

// The first quit: acted on by whoever can end the process from here.
void onQuit() {
  requested.store(true);
  int expected = starting;
  if (phase.compare_exchange_strong(expected, ending)) {
    // Another way out under way (a fatal exit writing its line) goes on,
    // under the bound.
    const int status = base::EndUnlessEnding();
    if (status >= 0) _exit(status);
    return;
  }
  if (expected == windowMade && push) {
    alignas(8) uint8_t event[sdl::sdlEventSize];
    std::memset(event, 0, sizeof event);
    std::memcpy(event, &sdl::sdlEventQuit, sizeof sdl::sdlEventQuit);
    push(event);
  }
}

void* quitThread(void*) {
  bool quitting = false;
  const char* name = "SIGTERM";
  std::chrono::steady_clock::time_point deadline;
  for (;;) {
    pollfd fds[3] = {
        {.fd = signals, .events = POLLIN, .revents = 0},
        {.fd = wakeRead, .events = POLLIN, .revents = 0},
        // No events asked: poll reports the hang-up of a closed connection
        // whatever is asked, and nothing else wakes it.
        {.fd = creating.load() ? display::WaylandSocket() : -1, .events = 0, .revents = 0},
    };
    int timeout = -1;
    if (quitting) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      timeout = int(std::max<int64_t>(0, left.count()));
    }
    const int ready = poll(fds, 3, timeout);
    if (quitting && std::chrono::steady_clock::now() >= deadline) {
      base::Forsake(std::string("quit: not done ") + std::to_string(quitBound.count()) +
                    " s after " + name + ": ended without the releases");
    }
    if (ready <= 0) continue;
    if (fds[1].revents & POLLIN) {
      char bytes[16];
      while (read(wakeRead, bytes, sizeof bytes) > 0) {
      }
    }
    if (fds[1].revents & POLLHUP) {
      close(wakeRead);
      wakeRead = -1;
    }
    // An exit the main thread has begun goes on; this one then waits.
    if ((fds[2].revents & (POLLHUP | POLLERR)) && phase.load() == starting) {
      display::CheckWaylandSocket();
    }
    if (fds[0].revents & POLLIN) {
      // Marked before it is read, so that Requested() never misses it.
      requested.store(true);
      signalfd_siginfo info;
      uint32_t first = 0;
      while (read(signals, &info, sizeof info) == ssize_t(sizeof info)) {
        if (!first) first = info.ssi_signo;
      }
      if (first && !quitting) {
        quitting = true;
        name = first == SIGINT ? "SIGINT" : "SIGTERM";
        deadline = std::chrono::steady_clock::now() + quitBound;
        onQuit();
      }
    }
  }
}

// In a child that a library forks (libdbus's dbus-launch, any helper): the
// mask would survive its exec, and a helper that holds SIGTERM outlives every
// ordinary way to end it. Only async-signal-safe calls here.
void releaseInChild() { sigprocmask(SIG_UNBLOCK, &held, nullptr); }

}  // namespace

void Start() {
  const sigset_t quits = taken();
  takesInt = sigismember(&quits, SIGINT);
  held = quits;
  pthread_atfork(nullptr, nullptr, releaseInChild);
  signals = signalfd(-1, &quits, SFD_CLOEXEC | SFD_NONBLOCK);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) wakeRead = fds[0], wakeWrite = fds[1];
  // Started with the quit signals held, which it keeps. A quit that came
  // before is read at once.
  pthread_t thread;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  if (signals < 0 || pthread_create(&thread, &attributes, quitThread, nullptr) != 0) {
    // Without the thread, the quit signals are SDL's, whose handlers turn
    // them into its quit event, as the held ones do once released.
    for (int* fd : {&signals, &wakeRead, &wakeWrite}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    pthread_sigmask(SIG_UNBLOCK, &quits, nullptr);
    sigemptyset(&held);
  } else {
    pthread_setname_np(thread, "varn-quit");
  }
  pthread_attr_destroy(&attributes);
}

void EnterWindowCreation() {
  creating.store(true);
  const char byte = 'w';
  if (wakeWrite >= 0) (void)!write(wakeWrite, &byte, 1);
}

void LeaveWindowCreation(bool (*pushEvent)(void* event)) {
  push = pushEvent;
  int expected = starting;
  if (!phase.compare_exchange_strong(expected, windowMade)) {
    // The quit thread is ending the process.
    for (;;) pause();
  }
  creating.store(false);
  if (wakeWrite >= 0) close(wakeWrite);
  wakeWrite = -1;
}

bool Requested() {
  if (requested.load(std::memory_order_relaxed)) return true;
  // One that has come and is not read yet counts already: a quit signal sent
  // before a pass's check ends the loop at that pass, as a handler would.
  sigset_t pending;
  if (signals < 0 || sigpending(&pending) != 0) return false;
  return sigismember(&pending, SIGTERM) || (takesInt && sigismember(&pending, SIGINT));
}

}  // namespace quit
