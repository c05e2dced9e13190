// IP-T server figures with fifty modems and fifty clients paired (the server's hundred users):
// relay throughput with every pair sending both ways at once, and the round trip of a small
// block through one pair while the others are idle; against fifty socat processes relaying the
// same pairs. The data holds no 0x1B bytes, so both relays pass it unchanged.
//
// One driver thread plays all hundred peers with poll; the figures are wall-clock times.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "host/ipt/ipt.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "tests/support/net.h"

using namespace vcommon;

using namespace vhost;

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPairs = 50;
constexpr size_t kBlock = 64 * 1024;  // each direction of each pair, per iteration
constexpr size_t kPing = 64;

// A connection to 127.0.0.1:port, tried for a while (socat listens on its second port only once
// its first has a peer).
int Connect(int port) {
  for (int i = 0; i < 500; ++i) {
    int fd = testing_support::ConnectTcp(port);
    if (fd >= 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    usleep(10000);
  }
  throw std::runtime_error("cannot connect");
}

void Send(int fd, const std::string& bytes) {
  if (!testing_support::SendAll(fd, bytes)) throw std::runtime_error("send");
}

// Reads until `pattern` has come (the bytes read so far are kept in `seen`).
void ReadUntil(int fd, const std::string& pattern, std::string* seen) {
  auto end = Clock::now() + std::chrono::seconds(10);
  char buf[4096];
  while (seen->find(pattern) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (Clock::now() > end || poll(&p, 1, 100) < 0) throw std::runtime_error("no answer");
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) throw std::runtime_error("closed");
    if (n > 0) seen->append(buf, static_cast<size_t>(n));
  }
}

// Reads what arrives until the line has been quiet for a moment.
void Drain(int fd) {
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 100) > 0 && recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

std::string Message(uint16_t code, uint8_t mark1, uint8_t mark2, const std::string& data,
                    bool esc) {
  std::string m;
  if (esc) m += '\x1b';
  uint32_t length = static_cast<uint32_t>(data.size() + kIptHeader);
  uint8_t header[kIptHeader];
  IptPutHeader(header, code, mark1, mark2, length);
  m.append(reinterpret_cast<char*>(header), kIptHeader);
  return m + data;
}

struct Pair {
  int client = -1;
  int modem = -1;
};

// Fifty pairs connected through one relay; the relay's own start and stop are the owner's.
struct Pairs {
  std::vector<Pair> pairs;
  ~Pairs() {
    for (Pair& p : pairs) {
      close(p.client);
      close(p.modem);
    }
  }
};

// The server in a throw-away installation with fifty accounts, and its fifty pairs.
struct IptRelay : Pairs {
  BenchHome home;
  int port = 0;
  IptRelay() {
    vos::KeyStore store = vos::InstallationKeyStore();
    std::string hash = vcore::HashPassword("bench-secret");
    for (int i = 0; i < kPairs; ++i) {
      store.Set(kIptAccountsKey, "8" + std::to_string(1000000 + i), vos::RegValue::Text(hash));
    }
    port = testing_support::FreeTcpPort();
    MakeHostNodes();
    if (AddService("IPT", ("SERVICE=IPT PORT=" + std::to_string(port)).c_str()) != 1) {
      throw std::runtime_error("the server did not start");
    }
    for (int i = 0; i < kPairs; ++i) {
      std::string account = "8" + std::to_string(1000000 + i);
      Pair p;
      p.modem = Connect(port);
      Send(p.modem, Message(0xC001, 0, 0, account + '\0' + "bench-secret" + '\0', false));
      std::string seen;
      ReadUntil(p.modem, std::string("\x01\x40", 2), &seen);  // the login's answer
      p.client = Connect(port);
      Send(p.client, "<PROT:1 TELNB:7" + std::to_string(100000 + i) + ">");
      Send(p.client, Message(0x8007, 'N', 'K', account + '\0', true));
      ReadUntil(p.modem, std::string("\x1b\x03\x90", 3), &seen);  // the connect request
      Send(p.modem, Message(0x1003, 1, 0, std::string(1, '\x01'), true));
      std::string answer;
      ReadUntil(p.client, std::string("\x1b\x07\x00", 3), &answer);
      pairs.push_back(p);
    }
    for (Pair& p : pairs) {
      Drain(p.modem);
      Drain(p.client);
    }
  }
  ~IptRelay() {
    _task* task = GetTaskByName("IPT");
    TaskTerminate(task);
    for (int i = 0; i < 500 && task != nullptr && task->state != kTaskEnded; ++i) usleep(10000);
  }
  // One server per program: its row starts once.
  static IptRelay& Get() {
    static IptRelay relay;
    return relay;
  }
};

// Fifty socat processes, each relaying one pair between two listening ports.
struct SocatRelay : Pairs {
  std::vector<pid_t> pids;
  SocatRelay() {
    for (int i = 0; i < kPairs; ++i) {
      int a = testing_support::FreeTcpPort(), b = testing_support::FreeTcpPort();
      std::vector<std::string> args = {
          "socat", "TCP-LISTEN:" + std::to_string(a) + ",bind=127.0.0.1,reuseaddr,nodelay",
          "TCP-LISTEN:" + std::to_string(b) + ",bind=127.0.0.1,reuseaddr,nodelay"};
      std::vector<char*> argv;
      for (auto& s : args) argv.push_back(s.data());
      argv.push_back(nullptr);
      pid_t pid = 0;
      if (posix_spawnp(&pid, "socat", nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("socat cannot be started");
      }
      pids.push_back(pid);
      Pair p;
      p.client = Connect(a);  // socat opens its second address once the first has a peer
      p.modem = Connect(b);
      pairs.push_back(p);
    }
  }
  ~SocatRelay() {
    for (pid_t pid : pids) kill(pid, SIGTERM);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  }
  static SocatRelay& Get() {
    static SocatRelay relay;
    return relay;
  }
};

std::string Block(size_t n, int seed) {
  std::string b(n, '\0');
  for (size_t i = 0; i < n; ++i)
    b[i] = static_cast<char>('a' + (i * 7 + static_cast<size_t>(seed)) % 26);
  return b;
}

// Every pair sends kBlock bytes each way at once; returns when every byte has come.
bool Exchange(const Pairs& relay) {
  struct End {
    int fd;
    size_t sent = 0, received = 0;
  };
  std::vector<End> ends;
  for (const Pair& p : relay.pairs) {
    ends.push_back({p.client});
    ends.push_back({p.modem});
  }
  static const std::string data = Block(kBlock, 3);
  std::vector<pollfd> fds(ends.size());
  char buf[65536];
  size_t done = 0;
  auto last = Clock::now();
  while (done < ends.size()) {
    for (size_t i = 0; i < ends.size(); ++i) {
      fds[i] = {ends[i].fd, static_cast<short>(POLLIN | (ends[i].sent < kBlock ? POLLOUT : 0)), 0};
    }
    if (poll(fds.data(), fds.size(), 1000) <= 0 && Clock::now() - last > std::chrono::seconds(10))
      return false;
    for (size_t i = 0; i < ends.size(); ++i) {
      End& e = ends[i];
      if ((fds[i].revents & POLLOUT) && e.sent < kBlock) {
        ssize_t n = send(e.fd, data.data() + e.sent, kBlock - e.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) e.sent += static_cast<size_t>(n);
      }
      if (fds[i].revents & POLLIN) {
        ssize_t n = recv(e.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
          bool was_done = e.received >= kBlock;
          e.received += static_cast<size_t>(n);
          if (!was_done && e.received >= kBlock) ++done;
          last = Clock::now();
        }
      }
    }
  }
  return true;
}

// A block from the client to the modem, and back from the modem to the client.
bool PingPong(const Pair& p) {
  static const std::string ping = Block(kPing, 5);
  char buf[kPing];
  for (auto [from, to] : {std::pair{p.client, p.modem}, std::pair{p.modem, p.client}}) {
    if (send(from, ping.data(), kPing, MSG_NOSIGNAL) != static_cast<ssize_t>(kPing)) return false;
    size_t got = 0;
    while (got < kPing) {
      ssize_t n = recv(to, buf, kPing - got, 0);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
  }
  return true;
}

template <class Relay>
void Throughput(benchmark::State& state) {
  try {
    Relay& relay = Relay::Get();
    for (auto _ : state) {
      if (!Exchange(relay)) {
        state.SkipWithError("the relay stalled");
        break;
      }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kPairs *
                            static_cast<int64_t>(kBlock));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

template <class Relay>
void Latency(benchmark::State& state) {
  try {
    Relay& relay = Relay::Get();
    const Pair& p = relay.pairs[kPairs / 2];
    for (auto _ : state) {
      if (!PingPong(p)) {
        state.SkipWithError("the relay stalled");
        break;
      }
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

BENCHMARK(Throughput<IptRelay>)
    ->Name("ipt_relay_50pairs/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Throughput<SocatRelay>)
    ->Name("ipt_relay_50pairs/ref:socat")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Latency<IptRelay>)
    ->Name("ipt_round_trip/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Latency<SocatRelay>)
    ->Name("ipt_round_trip/ref:socat")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
