// GATE line bridge figures: a TCP client and a line (a pseudo-terminal at the highest speed) joined
// by the bridge, against socat relaying the same pseudo-terminal to TCP. The program plays both
// peers: it drives the pty master and the TCP client.
//   relay_line_to_tcp_1MiB, relay_tcp_to_line_1MiB  a mebibyte through the relay in one direction
//   relay_both_ways_1MiB                            a mebibyte each way at once
//   relay_round_trip_1B                             one byte to the line and one back
// GATE runs as its service row in this process, with its console dump of every byte written;
// socat runs as a child process.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "host/tasks/service_table.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "tests/support/net.h"

using namespace vcommon;

using namespace vhost;

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBytes = 1 << 20;

void NonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

int Connect(int port, std::chrono::seconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      NonBlocking(fd);
      return fd;
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// Moves `n` bytes each from `from[i]` to `to[i]` (pairs of non-blocking descriptors) at once;
// false when the relay stalls for 5 s.
bool Transfer(const std::vector<std::pair<int, int>>& paths, size_t n) {
  std::vector<char> block(65536);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
  std::vector<size_t> sent(paths.size()), got(paths.size());
  std::vector<char> buf(65536);
  auto last = Clock::now();
  for (;;) {
    bool done = true;
    std::vector<pollfd> p;
    for (size_t i = 0; i < paths.size(); ++i) {
      if (sent[i] < n) p.push_back({paths[i].first, POLLOUT, 0});
      if (got[i] < n) p.push_back({paths[i].second, POLLIN, 0});
      done = done && got[i] >= n;
    }
    if (done) return true;
    ::poll(p.data(), p.size(), 100);
    for (size_t i = 0; i < paths.size(); ++i) {
      if (sent[i] < n) {
        ssize_t w = ::write(paths[i].first, block.data(), std::min(block.size(), n - sent[i]));
        if (w > 0) sent[i] += static_cast<size_t>(w);
      }
      ssize_t r = ::read(paths[i].second, buf.data(), buf.size());
      if (r > 0) {
        got[i] += static_cast<size_t>(r);
        last = Clock::now();
      }
    }
    if (Clock::now() - last > std::chrono::seconds(5)) return false;
  }
}

bool Exchange(int from, int to) {
  char c = 'x';
  if (::write(from, &c, 1) != 1) return false;
  pollfd p{to, POLLIN, 0};
  if (::poll(&p, 1, 5000) != 1) return false;
  return ::read(to, &c, 1) == 1;
}

// A relay between a pty and a TCP client: GATE or socat.
class Relay {
 public:
  virtual ~Relay() = default;
  int line() const { return pty_.master; }
  int client() const { return client_; }
  bool Ready() const { return client_ >= 0; }

 protected:
  Pty pty_;
  int port_ = testing_support::FreeTcpPort();
  int client_ = -1;
};

class GateRelay : public Relay {
 public:
  GateRelay() {
    MakeHostNodes();
    auto set = [](const char* name, vcore::StatusValue v) {
      vcore::StatusPut(0, (std::string("VOLMORAHOST%TASKS%GATE%") + name).c_str(), v);
    };
    set("Incom", {1, 0, "TCP:" + std::to_string(port_) + "/SOCKET:*"});
    set("Link", {1, 0, "SPEED:4000000/DEV:" + pty_.path});
    set("AutoOpen", {3, 1, ""});
    for (int i = 0; i < nDefSrvSRI; ++i) {
      if (std::string(DefSrvSRI[i].name) == "GATE") DefSrvSRI[i].count = 0;
    }
    if (AddService("GATE", "SERVICE=GATE") != 1) return;
    task_ = GetTaskByName("GATE");
    client_ = Connect(port_, std::chrono::seconds(10));
    if (client_ >= 0 && !LineUp()) {
      ::close(client_);
      client_ = -1;
    }
  }
  ~GateRelay() override {
    if (client_ >= 0) ::close(client_);
    if (task_ != nullptr) {
      TaskTerminate(task_);
      for (int i = 0; i < 500 && task_->state != kTaskEnded; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    StopTaskServ();
  }

 private:
  // The bridge dials the line when the client connects; bytes sent before the line is up are
  // dropped, so a byte is sent until one comes through, then what is left over is drained.
  bool LineUp() {
    auto end = Clock::now() + std::chrono::seconds(10);
    bool through = false;
    char c = 'x';
    while (!through && Clock::now() < end) {
      if (::write(client_, &c, 1) != 1) return false;
      pollfd p{pty_.master, POLLIN, 0};
      through = ::poll(&p, 1, 200) == 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    char buf[4096];
    while (::read(pty_.master, buf, sizeof buf) > 0) {
    }
    return through;
  }

  BenchHome home_;
  _task* task_ = nullptr;
};

class SocatRelay : public Relay {
 public:
  SocatRelay() {
    std::vector<std::string> args = {"socat", "-b", "65536", "FILE:" + pty_.path + ",rawer,b4000000",
                                     "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,nodelay"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "socat", nullptr, nullptr, argv.data(), environ) != 0) return;
    client_ = Connect(port_, std::chrono::seconds(10));
  }
  ~SocatRelay() override {
    if (client_ >= 0) ::close(client_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = 0;
};

template <class R>
void LineToTcp(benchmark::State& state) {
  R relay;
  if (!relay.Ready()) return state.SkipWithError("the relay did not start");
  for (auto _ : state) {
    if (!Transfer({{relay.line(), relay.client()}}, kBytes)) return state.SkipWithError("the relay stalled");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

template <class R>
void TcpToLine(benchmark::State& state) {
  R relay;
  if (!relay.Ready()) return state.SkipWithError("the relay did not start");
  for (auto _ : state) {
    if (!Transfer({{relay.client(), relay.line()}}, kBytes)) return state.SkipWithError("the relay stalled");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

template <class R>
void BothWays(benchmark::State& state) {
  R relay;
  if (!relay.Ready()) return state.SkipWithError("the relay did not start");
  for (auto _ : state) {
    if (!Transfer({{relay.line(), relay.client()}, {relay.client(), relay.line()}}, kBytes)) {
      return state.SkipWithError("the relay stalled");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes * 2));
}

template <class R>
void RoundTrip(benchmark::State& state) {
  R relay;
  if (!relay.Ready()) return state.SkipWithError("the relay did not start");
  for (auto _ : state) {
    if (!Exchange(relay.client(), relay.line()) || !Exchange(relay.line(), relay.client())) {
      return state.SkipWithError("a byte was lost");
    }
  }
}

#define RELAY_FIGURE(fn, figure)                                                                   \
  BENCHMARK(fn<GateRelay>)->Name(figure "/ours")->UseRealTime()->Unit(benchmark::kMillisecond);   \
  BENCHMARK(fn<SocatRelay>)->Name(figure "/ref:socat")->UseRealTime()->Unit(benchmark::kMillisecond)

RELAY_FIGURE(LineToTcp, "relay_line_to_tcp_1MiB");
RELAY_FIGURE(TcpToLine, "relay_tcp_to_line_1MiB");
RELAY_FIGURE(BothWays, "relay_both_ways_1MiB");
BENCHMARK(RoundTrip<GateRelay>)->Name("relay_round_trip_1B/ours")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(RoundTrip<SocatRelay>)->Name("relay_round_trip_1B/ref:socat")->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
