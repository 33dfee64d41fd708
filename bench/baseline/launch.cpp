// bench-launch OUT PROGRAM [ARG...]: runs PROGRAM and writes what the kernel
// says of the run to OUT. The child stamps the monotonic clock into
// VARN_BENCH_EXEC_NS right before it executes PROGRAM, so the forwarding
// libvulkan.so.1 can tell the time from exec to the first presentation.
//
// A small launcher rather than the benchmark's script: the peak resident
// size the kernel reports for a child also counts the process it was forked
// from, which must be small and the same for every run.

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int64_t nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t timevalNs(const timeval& tv) { return int64_t(tv.tv_sec) * 1000000000 + tv.tv_usec * 1000; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s OUT PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  FILE* out = fopen(argv[1], "w");
  if (!out) {
    perror(argv[1]);
    return 2;
  }
  const int64_t start = nowNs();
  const pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 2;
  }
  if (pid == 0) {
    fclose(out);
    setenv("VARN_BENCH_EXEC_NS", std::to_string(nowNs()).c_str(), 1);
    execv(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0) {
    perror("wait4");
    return 2;
  }
  const int64_t wall = nowNs() - start;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  fprintf(out, "status=%d\nwall_ns=%" PRId64 "\nuser_ns=%" PRId64 "\nsys_ns=%" PRId64 "\n", code,
          wall, timevalNs(usage.ru_utime), timevalNs(usage.ru_stime));
  fprintf(out, "maxrss_kb=%ld\nminflt=%ld\nnvcsw=%ld\nnivcsw=%ld\n", usage.ru_maxrss,
          usage.ru_minflt, usage.ru_nvcsw, usage.ru_nivcsw);
  fclose(out);
  return code;
}
