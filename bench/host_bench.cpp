// VolmoraHost as a whole, started as the service manager starts it under a throw-away
// installation (test ports for the listening services), every service of this build started.
//
// idle_cpu_1s: the CPU time the idle host uses per second (mean over a window of 60 s; 5 s in a
//   brief run). Goal: below 5 ms, i.e. 0.5 % of one core. The reference is a process that does
//   nothing but wake up as often as the host's own loops do (main loop every 200 ms, the core's
//   tick every second, the console's pass and the waiting client-request acceptor every 100 ms):
//   the ratio is what the host's work on each wake-up costs beyond the wake-ups themselves.
// start_to_ready: from the program's start to its main loop; sigterm_to_exit: from SIGTERM to the
//   end of the process. The reference of both is the start-up's and the stop's own waits
//   (4.3 s and 6 s of sleep, in a process started the same way).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/net.h"

namespace {

using Clock = std::chrono::steady_clock;

double g_idle_window_s = 60;

std::string ProgramFolder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

// CPU time of all threads of a process, in seconds (the scheduler's nanoseconds).
double CpuSeconds(pid_t pid) {
  double total = 0;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& t : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(t.path() / "schedstat");
    unsigned long long ns = 0;
    if (in >> ns) total += static_cast<double>(ns) / 1e9;
  }
  return total;
}

// A throw-away installation and the host running in it.
class Host {
 public:
  Host() {
    char tmpl[] = "/tmp/volmora-bench-XXXXXX";
    home_ = mkdtemp(tmpl);
    std::filesystem::create_directories(home_ + "/Settings");
    std::ofstream(home_ + "/Settings/registry.ini")
        << "[SOFTWARE\\Volmora]\nStart.CONSOLE=sz:SERVICE=CONSOLE PORT="
        << testing_support::FreeTcpPort()
        << "\nClientRequest.Port=dword:" << testing_support::FreeTcpPort() << "\n";
    notify_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/notify", home_.c_str());
    bind(notify_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    started_ = Clock::now();
    pid_ = fork();
    if (pid_ == 0) {
      setenv("VOLMORA_HOME", home_.c_str(), 1);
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
  ~Host() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(notify_);
    std::filesystem::remove_all(home_);
  }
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
  std::string home_;
  int notify_ = -1;
  pid_t pid_ = -1;
  Clock::time_point started_;
};

double IdleCpuPerSecond(pid_t pid) {
  double before = CpuSeconds(pid);
  std::this_thread::sleep_for(std::chrono::duration<double>(g_idle_window_s));
  return (CpuSeconds(pid) - before) / g_idle_window_s;
}

// One life of the host gives the three figures: its start, its idle window, its stop.
struct HostRun {
  double ready_s = 0, idle_cpu = 0, stop_s = 0;
};
const HostRun& Measured() {
  static const HostRun run = [] {
    HostRun r;
    Host host;
    r.ready_s = host.WaitMainLoop();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the first statistics pass is done
    r.idle_cpu = IdleCpuPerSecond(host.Pid());
    r.stop_s = host.Stop();
    return r;
  }();
  return run;
}

void IdleHost(benchmark::State& state) {
  for (auto _ : state) {
    state.SetIterationTime(Measured().idle_cpu);
    state.counters["cpu_percent"] = Measured().idle_cpu * 100;
  }
}
BENCHMARK(IdleHost)
    ->Name("idle_cpu_1s/ours")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void IdleWakeups(benchmark::State& state) {
  pid_t child = fork();
  if (child == 0) {
    std::vector<std::thread> loops;
    for (int ms : {200, 1000, 100, 100}) {
      loops.emplace_back([ms] {
        for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      });
    }
    for (auto& t : loops) t.join();
    _exit(0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (auto _ : state) {
    double cpu = IdleCpuPerSecond(child);
    state.SetIterationTime(cpu);
    state.counters["cpu_percent"] = cpu * 100;
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}
BENCHMARK(IdleWakeups)
    ->Name("idle_cpu_1s/ref:same_wakeups")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void StartToReady(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(Measured().ready_s);
}
void SigtermToExit(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(Measured().stop_s);
}
BENCHMARK(StartToReady)
    ->Name("start_to_ready/ours")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SigtermToExit)
    ->Name("sigterm_to_exit/ours")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A process that only sleeps the given seconds, started and waited for the same way.
void Sleeps(benchmark::State& state, const char* seconds) {
  for (auto _ : state) {
    auto from = Clock::now();
    pid_t child = fork();
    if (child == 0) {
      execl("/bin/sleep", "sleep", seconds, nullptr);
      _exit(127);
    }
    waitpid(child, nullptr, 0);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - from).count());
  }
}
void StartSleeps(benchmark::State& state) { Sleeps(state, "4.3"); }
void StopSleeps(benchmark::State& state) { Sleeps(state, "6"); }
BENCHMARK(StartSleeps)
    ->Name("start_to_ready/ref:part_sleeps")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(StopSleeps)
    ->Name("sigterm_to_exit/ref:part_sleeps")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // bench/run.sh --brief runs each case for a moment: the idle window is shortened too.
  for (int i = 1; i < argc; ++i) {
    const char* flag = "--benchmark_min_time=";
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0 &&
        std::atof(argv[i] + std::strlen(flag)) < 1) {
      g_idle_window_s = 5;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
