// Programs run as jobs: started without a shell in a session of their own with only the three
// standard descriptors, waited for with a time limit and a stop request, and stopped as a whole
// process group.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/os/process.h"
#include "platform/os/spawn_attr.h"
#include "platform/os/thread_name.h"

extern char** environ;

namespace vos {
namespace {

constexpr int kStepMs = 100;

// Rests at most ms, or until the child ends.
void Rest(int pidfd, int ms) {
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    ::poll(&p, 1, ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 20)));
  }
}

}  // namespace

int ChildEndFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // close-on-exec by itself
#else
  (void)pid;
  return -1;
#endif
}

bool ReapIfEnded(pid_t pid, int* status) {
  for (;;) {
    pid_t r = ::waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {  // not our child (any more): nothing to wait for
      *status = -1;
      return true;
    }
    return false;
  }
}

pid_t SpawnProgram(const std::vector<std::string>& argv, int stdout_fd,
                   const std::vector<std::string>* environment) {
  if (argv.empty() || argv[0].empty()) return -EINVAL;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  if (stdout_fd >= 0 && stdout_fd != STDOUT_FILENO) {
    posix_spawn_file_actions_adddup2(&files, stdout_fd, STDOUT_FILENO);
  }
  // The host's sockets, lock files and databases stay with the host.
  posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);

  ChildSpawnAttr spawn;
  short flags = 0;
  posix_spawnattr_getflags(&spawn.attr, &flags);
  posix_spawnattr_setflags(&spawn.attr, static_cast<short>(flags | POSIX_SPAWN_SETSID));
  std::vector<char*> env;
  if (environment != nullptr) {
    for (const auto& e : *environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
  }
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &files, &spawn.attr, args.data(),
                        environment != nullptr ? env.data() : environ);
  posix_spawn_file_actions_destroy(&files);
  return rc != 0 ? -rc : pid;
}

ProgramEnd WaitProgram(pid_t pid, int limit_ms, const std::function<bool()>& stop, int grace_ms) {
  ProgramEnd end;
  const int pidfd = ChildEndFd(pid);
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point killed_at{};
  bool term_sent = false, kill_sent = false;
  while (!(end.ended = ReapIfEnded(pid, &end.status))) {
    const auto now = std::chrono::steady_clock::now();
    if (!term_sent) {
      if (limit_ms > 0 && now - start >= std::chrono::milliseconds(limit_ms)) end.timed_out = true;
      if (!end.timed_out && stop && stop()) end.stopped = true;
      if (end.timed_out || end.stopped) {
        ::kill(-pid, SIGTERM);  // the child leads its own group: its children go with it
        term_sent = true;
        killed_at = now;
      }
    } else if (!kill_sent && now - killed_at >= std::chrono::milliseconds(grace_ms)) {
      ::kill(-pid, SIGKILL);
      kill_sent = true;
    }
    Rest(pidfd, kStepMs);
  }
  if (pidfd >= 0) ::close(pidfd);
  if (end.status == -1) end.ended = false;
  return end;
}

bool PollProgram(pid_t pid, int* status) {
  int s = -1;
  if (ReapIfEnded(pid, &s)) {
    if (status != nullptr) *status = s;
    return true;
  }
  std::thread([pid] {
    NameThisThread("reap " + std::to_string(pid));
    int ignored;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return false;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -(128 + WTERMSIG(status));
  return -1;
}

}  // namespace vos
