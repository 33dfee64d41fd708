#include "tests/hostile/hostile.h"

namespace support {

// A pipe whose ends the test keeps; children get copies only as they are
// given them.
Pipe makePipe() {
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  return {Fd(fds[0]), Fd(fds[1])};
}

void setNonBlocking(int fd, bool on) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// Shrinks the pipe to one page and fills it; the count of bytes written, all
// 'x'. The write end is left blocking unless nonBlocking: the flag belongs to
// the open pipe, so a child handed the end shares it.
size_t fillPipe(const Pipe& pipe, bool nonBlocking) {
  fcntl(pipe.write.get(), F_SETPIPE_SZ, 4096);
  setNonBlocking(pipe.write.get(), true);
  const std::string block(4096, 'x');
  size_t filled = 0;
  for (;;) {
    const ssize_t n = write(pipe.write.get(), block.data(), block.size());
    if (n > 0) filled += size_t(n);
    if (n <= 0 && errno != EINTR) break;
  }
  setNonBlocking(pipe.write.get(), nonBlocking);
  return filled;
}

// What the pipe holds now, without waiting.
std::string readAvailable(int fd) {
  setNonBlocking(fd, true);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  return text;
}

// Everything until every write end is closed, or limit has passed.
std::string readToEnd(int fd, milliseconds limit) {
  setNonBlocking(fd, true);
  std::string text;
  const auto deadline = Clock::now() + limit;
  char buffer[4096];
  while (Clock::now() < deadline) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, size_t(n));
    } else if (n == 0) {
      break;
    } else if (errno == EAGAIN) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 100);
    } else if (errno != EINTR) {
      break;
    }
  }
  return text;
}

// The player's descriptor fd while it runs: what it names and its access
// mode (O_RDONLY, O_WRONLY or O_RDWR), or "" and -1 when it is not open.
std::pair<std::string, int> descriptorOf(pid_t pid, int fd) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::error_code error;
  const std::string target =
      std::filesystem::read_symlink(base + "/fd/" + std::to_string(fd), error);
  if (error) return {"", -1};
  std::istringstream info(ReadFile(base + "/fdinfo/" + std::to_string(fd)));
  for (std::string line; std::getline(info, line);) {
    if (line.starts_with("flags:")) {
      return {target, int(std::strtol(line.c_str() + 6, nullptr, 8) & O_ACCMODE)};
    }
  }
  return {target, -1};
}

const char* modeName(int mode) {
  return mode == O_RDONLY ? "read-only" : mode == O_WRONLY ? "write-only" : "read-write";
}

// ---------------------------------------------------------------------------
// What the player said.

const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

std::string escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

Said nothing() { return {Said::kNothing, ""}; }
Said fatal(std::string text) { return {Said::kFatal, std::move(text)}; }
Said panic(std::string text) { return {Said::kPanic, std::move(text)}; }
Said panicOfLibc(std::string text) { return {Said::kPanicOfLibc, std::move(text)}; }
Said unread() { return {Said::kUnread, ""}; }

testing::AssertionResult saidExactly(const Said& said, const std::string& errors) {
  bool ok = true;
  std::string want;
  switch (said.kind) {
    case Said::kNothing:
      ok = errors.empty();
      want = "nothing";
      break;
    case Said::kFatal: {
      std::string text = escaped(said.text);
      if (!said.endings.empty()) {
        std::string any;
        for (const std::string& ending : said.endings)
          any += (any.empty() ? "" : "|") + escaped(ending);
        text += "(" + any + ")";
      }
      ok = std::regex_match(errors, std::regex(kStamp + text + "\n"));
      want = "the one line \"YYYY/MM/DD hh:mm:ss " + said.text + "\"";
      for (const std::string& ending : said.endings) want += " + \"" + ending + "\"";
      break;
    }
    case Said::kPanic: {
      const std::string head = "panic: " + said.text + "\n\n";
      // The trace begins right after the empty line, at its first frame
      // ("#0 0x..."), and ends with a whole line.
      ok = errors.starts_with(head) && errors.compare(head.size(), 5, "#0 0x") == 0 &&
           errors.ends_with("\n");
      want = "\"panic: " + said.text + "\", an empty line and a stack trace";
      break;
    }
    case Said::kPanicOfLibc: {
      const std::string head = "panic: " + said.text + "\n\n";
      static const std::regex frame(R"(\S+\(\S*\) \[0x[0-9a-f]+\]\n)");
      ok = errors.starts_with(head) && errors.size() > head.size() &&
           std::regex_search(
               errors.substr(head.size(), errors.find('\n', head.size()) + 1 - head.size()), frame);
      want = "\"panic: " + said.text + "\", an empty line and the C library's stack trace";
      break;
    }
    case Said::kUnread:
      return testing::AssertionSuccess();
  }
  if (ok) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "standard error should be " << want << ", but is:\n"
                                     << errors.substr(0, 3000);
}

// The first line of text, for the record of a run.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The first line without the fatal exit's time stamp, to count runs by.
std::string firstText(const std::string& text) {
  return std::regex_replace(firstLine(text), std::regex("^" + kStamp), "");
}

// ---------------------------------------------------------------------------
// Processes of a run.

// Every run's environment carries a mark of its own; a process that still
// carries it after the run (the player, or anything it started) is left over.
std::string newMark() {
  static int runs = 0;
  return "VARN_HOSTILE_RUN=" + std::to_string(getpid()) + "." + std::to_string(++runs);
}

testing::AssertionResult noProcessLeft(const std::string& mark) {
  const std::string entry = mark + '\0';
  std::vector<std::string> left;
  std::error_code error;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = proc.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Entries end with a zero byte; one more in front finds the first too.
    const std::string environ = '\0' + ReadFile(proc.path().string() + "/environ");
    if (environ.find('\0' + entry) == std::string::npos) continue;
    left.push_back(name + " (" + firstLine(ReadFile(proc.path().string() + "/cmdline")) + ")");
  }
  if (left.empty()) return testing::AssertionSuccess();
  testing::AssertionResult failure = testing::AssertionFailure();
  failure << "processes of the run are left:";
  for (const std::string& process : left) failure << " " << process;
  return failure;
}

// The system call the process's main thread is in: "running", or its number
// and arguments as /proc shows them.
std::string systemCall(pid_t pid) {
  return firstLine(ReadFile("/proc/" + std::to_string(pid) + "/syscall"));
}

// True while the main thread waits to write to its standard error: blocked
// in write(2, ...), or in poll or ppoll with descriptor 2 among those it
// waits for.
bool waitsOnStandardError(pid_t pid) {
  std::istringstream call(systemCall(pid));
  long number = -1;
  unsigned long args[2] = {0, 0};
  call >> number >> std::hex >> args[0] >> args[1];
  if (!call) return false;
  if (number == SYS_write) return args[0] == 2;
  if (number != SYS_poll && number != SYS_ppoll) return false;
  // The pollfd list, read from the player's memory (the test runs as its
  // parent, which may).
  std::vector<pollfd> fds(std::min(args[1], 16ul));
  const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return false;
  const ssize_t n = pread(mem, fds.data(), fds.size() * sizeof(pollfd), off_t(args[0]));
  close(mem);
  if (n != ssize_t(fds.size() * sizeof(pollfd))) return false;
  for (const pollfd& p : fds) {
    if (p.fd == 2) return true;
  }
  return false;
}

}  // namespace support
