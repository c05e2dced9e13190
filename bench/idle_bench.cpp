// VolmoraHost idle on a demo installation: the installation of scripts/demo.sh (folders, key
// store, both databases on the embedded default with the demo's meters, parameters, scheduled jobs
// and user), its listening services moved to free ports, every service of this build started.
//
// idle_cpu_demo: the CPU time the idle host uses per second, over a window of 60 s (5 s in a brief
// run), after its start has settled. The reference is the goal: 0.3 % of one core (3 ms of CPU per
// second). The counter wakeups_per_s counts the context switches of all its threads per second;
// a hand run prints them and the CPU share per thread on the standard error.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/bench_host.h"
#include "bench/idle_window.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"

namespace {

constexpr double kGoalCpuShare = 0.003;
double g_window_s = 60;

// What a thread has used so far: context switches and CPU time.
struct ThreadUse {
  long switches = 0;
  double cpu_s = 0;
};

// The use of each thread of the process, by "<tid> <name>".
std::map<std::string, ThreadUse> Threads(pid_t pid) {
  std::map<std::string, ThreadUse> out;
  for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream comm(t.path() / "comm"), status(t.path() / "status"), sched(t.path() / "schedstat");
    std::string name, line;
    std::getline(comm, name);
    long n = 0;
    unsigned long long ns = 0;
    sched >> ns;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        n += std::atol(line.substr(line.find(':') + 1).c_str());
    }
    out[t.path().filename().string() + " " + name] = {n, static_cast<double>(ns) / 1e9};
  }
  return out;
}

// The demo installation in a throw-away folder, made by the same programs as scripts/demo.sh.
class DemoHome {
 public:
  DemoHome() {
    char tmpl[] = "/tmp/volmora-bench-XXXXXX";
    path_ = mkdtemp(tmpl);
    std::filesystem::create_directories(path_ + "/Settings");
    // The demo's key store, with every listening service on a free port.
    std::ofstream(path_ + "/Settings/registry.ini")
        << "[SOFTWARE\\Volmora]\n"
        << "Start.CONSOLE=sz:SERVICE=CONSOLE PORT=" << testing_support::FreeTcpPort() << "\n"
        << "ClientRequest.Port=dword:" << testing_support::FreeTcpPort() << "\n"
        << "Start.IPT=sz:SERVICE=IPT PORT=" << testing_support::FreeTcpPort() << " USR=10\n"
        << "Start.WEB2=sz:SERVICE=WEB2 PORT=" << testing_support::FreeTcpPort() << "\n"
        << "Start.UPPD=sz:SERVICE=UPPD PORT=" << testing_support::FreeTcpPort() << "\n"
        << "Printer.LPT1=sz:" << path_ << "/Printer.LPT1\n"
        << "[SYSTEM\\CurrentControlSet\\Services\\VolmoraHost\\Parameters]\nStart=dword:0\nInc=dword:1\n";
    Run({"/bin/bash", std::string(VOLMORA_SCRIPTS) + "/create-installation.sh", "--demo", path_});
    Run({bench_host::ProgramFolder() + "/../bin/volmora-demo"});
  }
  ~DemoHome() { std::filesystem::remove_all(path_); }
  const std::string& Path() const { return path_; }

 private:
  void Run(const std::vector<std::string>& argv) {
    testing_support::RunResult r = testing_support::RunProgram(argv, {{"VOLMORA_HOME", path_}});
    if (r.status != 0) throw std::runtime_error(argv[0] + " failed: " + r.out + r.err);
  }
  std::string path_;
};

struct IdleRun {
  double cpu_share = 0;
  double wakeups_per_s = 0;
};

const IdleRun& Measured() {
  static const IdleRun run = [] {
    IdleRun r;
    DemoHome home;
    {
      bench_host::HostProcess host(home.Path());
      host.WaitMainLoop();
      std::this_thread::sleep_for(std::chrono::seconds(3));  // the start-up's own work is done
      auto before = Threads(host.Pid());
      double cpu = bench_host::CpuSeconds(host.Pid());
      std::this_thread::sleep_for(std::chrono::duration<double>(g_window_s));
      r.cpu_share = (bench_host::CpuSeconds(host.Pid()) - cpu) / g_window_s;
      long total = 0;
      for (const auto& [thread, now] : Threads(host.Pid())) {
        auto then = before.find(thread);
        ThreadUse was = then != before.end() ? then->second : ThreadUse{};
        long d = now.switches - was.switches;
        total += d;
        std::fprintf(stderr, "%-28s %8.1f wake-ups/s %8.3f %% CPU\n", thread.c_str(), static_cast<double>(d) / g_window_s,
                     (now.cpu_s - was.cpu_s) / g_window_s * 100);
      }
      r.wakeups_per_s = static_cast<double>(total) / g_window_s;
      host.Stop();
    }
    return r;
  }();
  return run;
}

void IdleDemoHost(benchmark::State& state) {
  for (auto _ : state) {
    state.SetIterationTime(Measured().cpu_share);
    state.counters["cpu_percent"] = Measured().cpu_share * 100;
    state.counters["wakeups_per_s"] = Measured().wakeups_per_s;
  }
}
BENCHMARK(IdleDemoHost)->Name("idle_cpu_demo/ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void Goal(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(kGoalCpuShare);
}
BENCHMARK(Goal)->Name("idle_cpu_demo/ref:goal_0.3pct")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunIdleBenchmarks(argc, argv, &g_window_s); }
