/*
 * Forks and runs child programs for tests, collects how they ended, and supplies the polling, file
 * and line helpers around that. Both Start overloads lead to start, which forks: the child goes
 * into execChild and never comes back, while the parent records the pid. The wait status is
 * collected in Running, which WaitExit polls, or in Kill after a blocking wait. Signal, Outcome
 * and ExitStatus only read the recorded state, so they learn of a child's end only after one of
 * those calls has noticed it.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace support {

using Clock = std::chrono::steady_clock;

bool WaitFor(milliseconds limit, const std::function<bool()>& ready, milliseconds step) {
  const auto deadline = Clock::now() + limit;
  // With a limit of 100 ms and a step of 50, ready() is asked at about 0 and 50 ms and then by the
  // final return. A limit of zero skips the loop and asks once.
  while (Clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(step);
  }
  return ready();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), std::streamsize(text.size()));
  return bool(out);
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // "a\n\nb" gives "a", "" and "b", but "a\n" gives only "a": a final line feed starts no
    // further line.
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/varn-test-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // Passing an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {

// The pointers borrow from texts, which must stay alive and unchanged while they are used; execve
// needs the closing null.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (std::string& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

// Runs in the child between fork and exec: async-signal-safe calls only.
// Each of in, out and err becomes descriptor 0, 1 or 2, or that one is
// closed for kClosed.
[[noreturn]] void execChild(pid_t parent, Streams streams, int passFd, char* const* argv,
                            char* const* envp) {
  // Killed with the test process, even by SIGKILL, so no server or player
  // outlives a crashed test.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent ended before prctl took effect, no death signal would come; a changed parent pid
  // reveals that.
  if (getppid() != parent) _exit(127);
  // A test run from a background job inherits SIGINT ignored; the player
  // must see every signal as a user's shell would deliver it.
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
  // The signal mask survives fork and exec, so a signal blocked in the test would stay blocked in
  // the program.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  // Copied above 2 first, so that no source is overwritten before it is used.
  const int wanted[3] = {streams.in, streams.out, streams.err};
  int source[3];
  for (int fd = 0; fd < 3; ++fd) {
    // With out = 2 and err = 1, copying straight to 1 would destroy err's source. The copies at 10
    // or above close themselves at exec.
    source[fd] = wanted[fd] == kClosed ? kClosed : fcntl(wanted[fd], F_DUPFD_CLOEXEC, 10);
    if (wanted[fd] != kClosed && source[fd] < 0) _exit(127);
  }
  for (int fd = 0; fd < 3; ++fd) {
    if (source[fd] == kClosed) {
      close(fd);
    } else if (dup2(source[fd], fd) < 0) {
      _exit(127);
    }
  }
  // dup2 onto itself would keep close-on-exec set.
  if (passFd == 3 && fcntl(3, F_SETFD, 0) < 0) _exit(127);
  if (passFd >= 0 && passFd != 3 && dup2(passFd, 3) < 0) _exit(127);
  // Returns only on failure, which the parent sees as exit status 127, not as a failed Start.
  execve(argv[0], argv, envp);
  static const char failed[] = "exec failed\n";
  (void)!write(2, failed, sizeof failed - 1);
  _exit(127);
}

}  // namespace

testing::AssertionResult Process::Start(const std::vector<std::string>& argv,
                                        const std::vector<std::string>& env,
                                        const std::string& outPath, const std::string& errPath,
                                        int passFd) {
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  testing::AssertionResult started = testing::AssertionFailure()
                                     << "cannot open /dev/null, " << outPath << " or " << errPath;
  if (in >= 0 && out >= 0 && err >= 0) started = start(argv, env, {in, out, err}, passFd);
  for (int fd : {in, out, err}) {
    if (fd >= 0) close(fd);
  }
  return started;
}

testing::AssertionResult Process::Start(const std::vector<std::string>& argv,
                                        const std::vector<std::string>& env, Streams streams) {
  return start(argv, env, streams, -1);
}

testing::AssertionResult Process::start(const std::vector<std::string>& argv,
                                        const std::vector<std::string>& env, Streams streams,
                                        int passFd) {
  // Copied before fork, because the child may not allocate memory.
  std::vector<std::string> args = argv, vars = env;
  std::vector<char*> argp = pointers(args), envp = pointers(vars);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) execChild(parent, streams, passFd, argp.data(), envp.data());
  if (pid < 0) return testing::AssertionFailure() << "fork: " << std::strerror(errno);
  pid_ = pid;
  ended_ = false;
  return testing::AssertionSuccess();
}

bool Process::Running() {
  if (pid_ < 0 || ended_) return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  // ECHILD means there is no child left to wait for; counting it as ended keeps WaitExit from
  // polling until its limit.
  if (r == pid_ || (r < 0 && errno == ECHILD)) {
    ended_ = true;
    status_ = status;
    return false;
  }
  return true;
}

// Succeeds at once for a process never started; on a timeout the child is left running.
testing::AssertionResult Process::WaitExit(milliseconds limit) {
  // A short step: the exit matrix waits for hundreds of runs that each take
  // milliseconds.
  const auto ended = [this] { return !Running(); };
  if (WaitFor(limit, ended, milliseconds(2))) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "process " << pid_ << " still running after " << limit.count() << " ms";
}

void Process::Signal(int sig) const {
  // Once reaped, the pid may belong to another process, and kill with -1 would reach every process
  // it may signal.
  if (pid_ > 0 && !ended_) kill(pid_, sig);
}

void Process::Kill() {
  // Running reaps a child that has already ended, so its own status is kept.
  if (!Running()) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  ended_ = true;
  status_ = status;
}

std::string Process::Outcome() const {
  if (pid_ < 0) return "not started";
  if (!ended_) return "running";
  if (WIFEXITED(status_)) return "exit status " + std::to_string(WEXITSTATUS(status_));
  if (WIFSIGNALED(status_)) return "killed by signal " + std::to_string(WTERMSIG(status_));
  return "ended with wait status " + std::to_string(status_);
}

int Process::ExitStatus() const {
  return pid_ >= 0 && ended_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

}  // namespace support
