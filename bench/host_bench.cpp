// VolmoraHost as a whole, started as the service manager starts it under a throw-away
// installation (test ports for the listening services), every service of this build started.
//
// idle_cpu_1s: the CPU time the idle host uses per second (mean over a window of 60 s; 5 s in a
//   brief run). Goal: below 5 ms, i.e. 0.5 % of one core. The reference is a process that does
//   nothing but wake up as often as the host's own loops do (main loop every 200 ms, the core's
//   tick every second, the passes of IECSRV1 and UPPD every 100 ms; the other services block while
//   no client is connected):
//   the ratio is what the host's work on each wake-up costs beyond the wake-ups themselves.
// start_to_ready: from the program's start to its main loop; sigterm_to_exit: from SIGTERM to the
//   end of the process. The reference of both is the start-up's and the stop's own waits
//   (4.3 s and 6 s of sleep, in a process started the same way).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_host.h"
#include "bench/idle_window.h"
#include "tests/support/net.h"

namespace {

using bench_host::Clock;
using bench_host::CpuSeconds;

double g_idle_window_s = 60;

// A throw-away installation with test ports for the listening services, and the host running in it.
class Host {
 public:
  Host() : home_(MakeHome()), process_(std::make_unique<bench_host::HostProcess>(home_)) {}
  ~Host() {
    process_.reset();
    std::filesystem::remove_all(home_);
  }
  double WaitMainLoop() { return process_->WaitMainLoop(); }
  double Stop() { return process_->Stop(); }
  pid_t Pid() const { return process_->Pid(); }

 private:
  static std::string MakeHome() {
    char tmpl[] = "/tmp/volmora-bench-XXXXXX";
    std::string home = mkdtemp(tmpl);
    std::filesystem::create_directories(home + "/Settings");
    std::ofstream(home + "/Settings/registry.ini")
        << "[SOFTWARE\\Volmora]\nStart.CONSOLE=sz:SERVICE=CONSOLE PORT="
        << testing_support::FreeTcpPort()
        << "\nClientRequest.Port=dword:" << testing_support::FreeTcpPort() << "\n";
    return home;
  }

  std::string home_;
  std::unique_ptr<bench_host::HostProcess> process_;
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

int main(int argc, char** argv) { return RunIdleBenchmarks(argc, argv, &g_idle_window_s); }
