// A child program's standard output through a pipe, read with a deadline.
#include "platform/os/program_output.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>

#include "platform/os/spawn_attr.h"

extern char** environ;

namespace vos {

namespace {

// Waits for the child; -1 when it has not ended (with `block` false).
int Reap(pid_t pid, bool block) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (r == pid) break;
    if (r == 0) return -1;
    if (errno != EINTR) return -errno;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -ECHILD;
}

}  // namespace

int RunProgramOutput(const std::vector<std::string>& argv, std::string* out, size_t max_bytes,
                     int limit_ms) {
  if (out != nullptr) out->clear();
  if (argv.empty()) return -EINVAL;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -errno;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  ChildSpawnAttr spawn;
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, &spawn.attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return -rc;
  }

  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms > 0 ? limit_ms : 0);
  bool timed_out = false;
  char buffer[4096];
  for (;;) {
    // Rounded up: the last part of a millisecond is waited for too.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                             std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{pipe_fds[0], POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;  // the deadline is looked at again
    ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // every writer has closed its end
    if (out != nullptr && out->size() < max_bytes) {
      out->append(buffer, std::min(static_cast<size_t>(got), max_bytes - out->size()));
    }
  }
  ::close(pipe_fds[0]);
  if (!timed_out) {
    // The output has ended; the program itself gets the rest of the time to end too.
    for (;;) {
      int status = Reap(pid, false);
      if (status != -1) return status;
      if (std::chrono::steady_clock::now() >= deadline) break;
      ::poll(nullptr, 0, 5);
    }
  }
  ::kill(pid, SIGKILL);
  Reap(pid, true);
  return -ETIMEDOUT;
}

}  // namespace vos
