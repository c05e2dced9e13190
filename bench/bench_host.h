// VolmoraHost as the benchmarks start it: the program of <build>/bin under a throw-away
// installation, started as the service manager starts it (a notification socket of our own), and
// what the kernel counts of its threads.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace bench_host {

using Clock = std::chrono::steady_clock;

// The folder of the running benchmark program (<build>/bench).
inline std::string ProgramFolder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

// CPU time of all threads of a process, in seconds (the scheduler's nanoseconds).
inline double CpuSeconds(pid_t pid) {
  double total = 0;
  for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream in(t.path() / "schedstat");
    unsigned long long ns = 0;
    if (in >> ns) total += static_cast<double>(ns) / 1e9;
  }
  return total;
}

// The host started in `home` (which holds its key store); killed when the object goes.
class HostProcess {
 public:
  explicit HostProcess(const std::string& home) {
    notify_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/notify", home.c_str());
    bind(notify_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    started_ = Clock::now();
    pid_ = fork();
    if (pid_ == 0) {
      setenv("VOLMORA_HOME", home.c_str(), 1);
      setenv("INVOCATION_ID", "bench", 1);
      setenv("NOTIFY_SOCKET", addr.sun_path, 1);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      std::string program = ProgramFolder() + "/../bin/VolmoraHost";
      execl(program.c_str(), program.c_str(), nullptr);
      _exit(127);
    }
  }
  ~HostProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(notify_);
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Waits for the main loop; the seconds since the start.
  double WaitMainLoop() {
    char buf[512];
    for (;;) {
      timeval tv{60, 0};
      setsockopt(notify_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ssize_t n = recv(notify_, buf, sizeof buf, 0);
      if (n <= 0) throw std::runtime_error("VolmoraHost did not reach its main loop");
      if (std::string(buf, static_cast<size_t>(n)).find("STATUS=Main loop") != std::string::npos)
        break;
    }
    return std::chrono::duration<double>(Clock::now() - started_).count();
  }
  // SIGTERM, and the seconds until the process ended.
  double Stop() {
    auto from = Clock::now();
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return std::chrono::duration<double>(Clock::now() - from).count();
  }
  pid_t Pid() const { return pid_; }

 private:
  int notify_ = -1;
  pid_t pid_ = -1;
  Clock::time_point started_;
};

}  // namespace bench_host
