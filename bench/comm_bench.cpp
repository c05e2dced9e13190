// Communications library figures: bytes per second through a pseudo-terminal line at the
// highest speed. The far end (the pty master) sends 1 MiB per iteration and reads it back;
// on the line side either our library echoes it (a data callback that reads and writes back)
// or socat relays the same line into a pipe and back.
//
// The driving thread polls without sleeping, so that its CPU time, which bench/run.sh compares,
// is the wall time of the transfer (the relaying itself runs in other threads or processes).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "platform/comm/comm.h"

extern char** environ;

namespace {

constexpr size_t kBytes = 1 << 20;
constexpr size_t kChunk = 4096;

// Sends `n` bytes into the master and reads as many back; false when the echo stalls.
bool RoundTrip(int master, const std::vector<char>& block, size_t n) {
  size_t sent = 0, got = 0;
  char buf[65536];
  auto last = std::chrono::steady_clock::now();
  while (got < n) {
    if (sent < n) {
      size_t at = sent % block.size();
      ssize_t w = ::write(master, block.data() + at, std::min({kChunk, n - sent, block.size() - at}));
      if (w > 0) sent += static_cast<size_t>(w);
    }
    ssize_t r = ::read(master, buf, sizeof buf);
    if (r > 0) {
      got += static_cast<size_t>(r);
      last = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - last > std::chrono::seconds(5)) {
      return false;
    }
  }
  return true;
}

std::vector<char> Block() {
  std::vector<char> b(kChunk * 16);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 31 + 7);
  return b;
}

// Times round trips of kBytes through the line whose far end is `master`.
void TimeRoundTrips(benchmark::State& state, int master) {
  auto block = Block();
  if (!RoundTrip(master, block, 1)) {
    state.SkipWithError("no echo");
    return;
  }
  for (auto _ : state) {
    if (!RoundTrip(master, block, kBytes)) {
      state.SkipWithError("the echo stalled");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void Echo(int handle, void*) {
  char buf[16384];
  int n;
  while ((n = Vread(handle, buf, sizeof buf)) > 0) Vwrite(handle, buf, n);
}

void PtyEchoOurs(benchmark::State& state) {
  Pty pty;
  int h = Vopen(("SPEED:4000000/DEV:" + pty.path).c_str());
  if (h < 0) {
    state.SkipWithError("Vopen failed");
    return;
  }
  Vsetevent(h, kVEventRead, Echo, nullptr);
  TimeRoundTrips(state, pty.master);
  Vclose(h);
}
BENCHMARK(PtyEchoOurs)->Name("pty_echo_1MiB/ours")->UseRealTime()->Unit(benchmark::kMillisecond);

void PtyEchoSocat(benchmark::State& state) {
  Pty pty;
  std::string address = "FILE:" + pty.path + ",rawer,b4000000";
  std::vector<std::string> args = {"socat", "-b", "16384", address, "PIPE"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "socat", nullptr, nullptr, argv.data(), environ) != 0) {
    state.SkipWithError("socat cannot be started");
    return;
  }
  TimeRoundTrips(state, pty.master);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}
BENCHMARK(PtyEchoSocat)->Name("pty_echo_1MiB/ref:socat")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
