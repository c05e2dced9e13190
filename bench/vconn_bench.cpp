// Socket link figures: echo round trips through a pair of links against plain blocking sockets,
// and the CPU an idle listening link takes against a bare poll loop.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "host/links/vconn.h"
#include "tests/support/net.h"

using namespace vcommon;

using namespace vhost;

namespace {

// Takes the next data message of a link, running its event pass until one comes.
int NextData(Vconn& c, char* out) {
  for (;;) {
    while (_msgque* m = c.que._get(-1)) {
      int n = 0;
      if (m->code == KX_CANREAD && m->pointer != nullptr) {
        uint32_t len;
        std::memcpy(&len, m->pointer, 4);
        std::memcpy(out, static_cast<char*>(m->pointer) + 4, len);
        n = static_cast<int>(len);
      }
      Free(m->pointer);
      std::free(m);
      if (n > 0) return n;
    }
    c.Processing(10, 1);
  }
}

void EchoVconn(benchmark::State& state) {
  int port = testing_support::FreeTcpPort();
  std::string link = "TCP:" + std::to_string(port) + "/SOCKET:*";
  std::atomic<bool> stop{false};
  std::atomic<bool> listening{false};
  std::thread server([&] {
    Vconn s;
    s._Vopen(link.c_str());
    listening = true;
    char buf[4096];
    while (!stop) {
      s.Processing(10, 1);
      while (_msgque* m = s.que._get(-1)) {
        if (m->code == KX_CANREAD) {
          uint32_t len;
          std::memcpy(&len, m->pointer, 4);
          std::memcpy(buf, static_cast<char*>(m->pointer) + 4, len);
          s.Vwrite(buf, static_cast<int>(len));
        }
        Free(m->pointer);
        std::free(m);
      }
    }
  });
  while (!listening) std::this_thread::yield();
  Vconn client;
  char text[256];
  client.Connect("TCP", "127.0.0.1", text, port);
  int one = 1;
  setsockopt(client.main_socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char msg[64] = "ping", back[4096];
  for (auto _ : state) {
    client.Vwrite(msg, sizeof msg);
    int got = 0;
    while (got < static_cast<int>(sizeof msg)) got += NextData(client, back);
  }
  stop = true;
  server.join();
}
BENCHMARK(EchoVconn)->Name("echo_64B/ours")->UseRealTime();

void EchoPlain(benchmark::State& state) {
  int port = 0;
  int l = testing_support::ListenLoopback(&port, 1);
  std::thread server([&] {
    int s = accept(l, nullptr, nullptr);
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char buf[4096];
    ssize_t n;
    while ((n = recv(s, buf, sizeof buf, 0)) > 0) send(s, buf, static_cast<size_t>(n), 0);
    close(s);
  });
  int c = testing_support::ConnectTcp(port);
  int one = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char msg[64] = "ping", back[64];
  for (auto _ : state) {
    send(c, msg, sizeof msg, 0);
    size_t got = 0;
    while (got < sizeof msg) got += static_cast<size_t>(recv(c, back + got, sizeof back - got, 0));
  }
  close(c);
  server.join();
  close(l);
}
BENCHMARK(EchoPlain)->Name("echo_64B/ref:plain_sockets")->UseRealTime();

// CPU time of one second of an idle listening link's passes (10 ms each).
void IdleVconn(benchmark::State& state) {
  Vconn s;
  std::string link = "TCP:" + std::to_string(testing_support::FreeTcpPort()) + "/SOCKET:*";
  s._Vopen(link.c_str());
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) s.Processing(10, 1);
  }
}
BENCHMARK(IdleVconn)->Name("idle_listen_1s/ours")->Iterations(2)->Unit(benchmark::kMillisecond);

void IdlePoll(benchmark::State& state) {
  int port = 0;
  int l = testing_support::ListenLoopback(&port);
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      pollfd p{l, POLLIN, 0};
      poll(&p, 1, 10);
    }
  }
  close(l);
}
BENCHMARK(IdlePoll)->Name("idle_listen_1s/ref:poll")->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
