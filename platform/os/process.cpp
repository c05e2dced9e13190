// Program path and child processes started without a shell.
#include "platform/os/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/os/spawn_attr.h"

// Finds the running program through /proc and runs a child to its end, folding exit, signal and
// failed start into one number. RunProgram blocks without a time limit.
extern char** environ;

namespace vos {

std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

int RunProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return -EINVAL;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  ChildSpawnAttr spawn;
  pid_t pid = 0;
  // The error is the return value, not errno.
  int rc = posix_spawnp(&pid, args[0], nullptr, &spawn.attr, args.data(), environ);
  if (rc != 0) return -rc;

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -errno;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL (9) gives 137, the same number as a plain exit with 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -ECHILD;
}

}  // namespace vos
