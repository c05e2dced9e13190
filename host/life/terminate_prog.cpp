// Closing and ending the other processes of the installation that publish a cross-process pool
// "AppData_<pid>". The pool only says that a process wants to be told of the host's stop; what is
// done to it is decided here: a signal, and only to a process that runs one of the installation's
// programs (the host's own program folder) under the host's user. Nothing read from the pool is
// ever used as an address.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "common/memory/mmpool.h"
#include "common/base/thread_log.h"
#include "host/life/host.h"
#include "platform/core/volmora.h"
#include "platform/os/process.h"

using namespace vcommon;

namespace vhost {

namespace {

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string ProcessProgram(int pid) {
  char link[64], target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/%d/exe", pid);
  ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// The real and effective user ids of a process ("Uid:" of its status): both must be ours.
bool SameUser(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key != "Uid:") {
      status.ignore(4096, '\n');
      continue;
    }
    long real = -1, effective = -1;
    status >> real >> effective;
    return real == static_cast<long>(geteuid()) && effective == static_cast<long>(geteuid());
  }
  return false;
}

void Line(const std::string& text) { Log0(text.c_str()); }

// Calls `visit(pid, pool)` for every other process (not this one, not `spare`) that publishes a
// pool; the pool is closed after the call.
template <typename Visit>
void ForEachPoolProcess(int spare, Visit visit) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  const int self = static_cast<int>(getpid());
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid > INT_MAX || pid == self || pid == spare) continue;
    char pool_name[32];
    std::snprintf(pool_name, sizeof pool_name, "AppData_%ld", pid);
    mmappool* pool = MMPoolOpen(pool_name);
    if (pool == nullptr) continue;
    visit(static_cast<int>(pid), pool);
  }
  ::closedir(proc);
}

}  // namespace

void TerminateProg(int spare, int kill) {
  DebugMsg("TerminateProg(%d,%d)", spare, kill);  // a trace: the operator log shows what it does
  const std::string our_folder = Folder(vos::ExecutablePath());
  ForEachPoolProcess(spare, [&](int pid, mmappool* pool) {
    std::string program = ProcessProgram(pid);
    std::string name =
        program.empty() ? std::to_string(pid) : program.substr(program.rfind('/') + 1);
    if (program.empty() || Folder(program) != our_folder || !SameUser(pid)) {
      Line("TerminateProg(): '" + name + "' (" + std::to_string(pid) +
           ") is not a program of this installation under its user; left alone");
    } else {
      std::string head =
          kill ? "TerminateProcess('" + name + "') " : "Send WM_CLOSE to '" + name + "' ";
      bool sent = ::kill(static_cast<pid_t>(pid), kill ? SIGKILL : SIGTERM) == 0;
      Line(head + (sent ? "OK" : "got error " + std::to_string(errno)));
    }
    MMPoolDelete(pool);
  });
}

int ProgramsToTerminate(int spare) {
  const std::string our_folder = Folder(vos::ExecutablePath());
  int count = 0;
  ForEachPoolProcess(spare, [&](int pid, mmappool* pool) {
    std::string program = ProcessProgram(pid);
    if (!program.empty() && Folder(program) == our_folder && SameUser(pid)) ++count;
    MMPoolDelete(pool);
  });
  return count;
}

}  // namespace vhost
