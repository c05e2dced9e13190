// Client-request figures: EXEC round trips through the server (p50 and p99 with 1 and 10
// clients, against the simplest correct server of the same requests: a thread per connection with
// blocking reads and writes that runs the same statement in-process and answers with a frame of
// the server's answer's size; one round trip against the statement called in-process), and
// LZO1X-1 compression against the lzop program on the same data.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <lzo/lzo1x.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "host/clientreq/hostmsg.h"
#include "host/clientreq/hostsrv.h"
#include "platform/core/volmora.h"
#include "tests/support/net.h"

using namespace vcommon;

using namespace vhost;

namespace {

using Clock = std::chrono::steady_clock;

// A throw-away installation with the server on a free port, made once per program run.
struct Server {
  BenchHome home;
  int port = 0;
  Server() {
    port = testing_support::FreeTcpPort();
    StartClientRequestServer(port, 16);
  }
  static Server& Get() {
    static Server s;
    return s;
  }
};

int Connect(int port) {
  testing_support::WaitForListener(port);
  int fd = testing_support::ConnectTcp(port);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Sends a request and reads its whole reply frame; the reply's payload.
std::vector<uint8_t> RoundTrip(int fd, uint16_t code, const std::vector<uint8_t>& payload) {
  auto frame = BuildFrame(code, 0x20, payload.data(), payload.size());
  send(fd, frame.data(), frame.size(), 0);
  uint8_t head[8];
  size_t got = 0;
  while (got < 8) got += static_cast<size_t>(recv(fd, head + got, 8 - got, 0));
  uint32_t len = head[4] | head[5] << 8 | head[6] << 16 | static_cast<uint32_t>(head[7]) << 24;
  std::vector<uint8_t> rest(len + 2);
  got = 0;
  while (got < rest.size()) got += static_cast<size_t>(recv(fd, rest.data() + got, rest.size() - got, 0));
  rest.resize(len);
  return rest;
}

uint32_t OpenCnf(int fd) {
  std::vector<uint8_t> req(40, 0);
  std::memcpy(req.data(), "VolmoraCNF", 10);
  auto reply = RoundTrip(fd, 6, req);
  return reply[32] | reply[33] << 8 | reply[34] << 16 | static_cast<uint32_t>(reply[35]) << 24;
}

std::vector<uint8_t> ExecRequest(uint32_t handle) {
  std::vector<uint8_t> req(18, 0);
  for (int i = 0; i < 4; ++i) req[4 + i] = static_cast<uint8_t>(handle >> (8 * i));
  const char sql[] = "SELECT DimId FROM TB_Dim WHERE DimId=1";
  req.insert(req.end(), sql, sql + sizeof sql);
  return req;
}

// Reads `n` bytes from a blocking socket: false when the peer closed or the read failed.
bool ReadAll(int fd, uint8_t* to, size_t n) {
  for (size_t got = 0; got < n;) {
    ssize_t r = recv(fd, to + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// The reference server (see the head comment): started once per program run, after the server
// under test, whose answer to the statement gives the size of the reference's answer.
class PlainServer {
 public:
  int port = 0;
  static PlainServer& Get() {
    static PlainServer p;
    return p;
  }
  ~PlainServer() {
    ::shutdown(listener_, SHUT_RDWR);  // ends the acceptor's accept
    acceptor_.join();
    close(listener_);
  }

 private:
  PlainServer() {
    Server& s = Server::Get();
    int fd = Connect(s.port);
    std::vector<uint8_t> answer = RoundTrip(fd, 8, ExecRequest(OpenCnf(fd)));
    close(fd);
    reply_ = BuildFrame(8 | kReplyBit, 0x08, answer.data(), answer.size());
    listener_ = testing_support::ListenLoopback(&port, 16);
    acceptor_ = std::thread([this] {
      for (int c; (c = accept(listener_, nullptr, nullptr)) >= 0;) std::thread(Serve, c, reply_).detach();
    });
  }
  // One connection: each request frame is read whole, the statement run, the answer sent.
  static void Serve(int fd, std::vector<uint8_t> reply) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int code = 0;
    int h = ODBC_Open("VolmoraCNF", &code);
    std::vector<uint8_t> frame(kFrameHeader);
    while (ReadAll(fd, frame.data(), kFrameHeader)) {
      uint32_t len = frame[4] | frame[5] << 8 | frame[6] << 16 | static_cast<uint32_t>(frame[7]) << 24;
      frame.resize(kFrameHeader + len + 2);
      if (!ReadAll(fd, frame.data() + kFrameHeader, len + 2)) break;
      ODBC_Execute(h, "SELECT DimId FROM TB_Dim WHERE DimId=1");
      if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) break;
    }
    ODBC_Close(h);
    close(fd);
  }
  int listener_ = -1;
  std::vector<uint8_t> reply_;
  std::thread acceptor_;
};

// Round trips of `clients` connections at once to the server under test or the reference; the
// latencies in microseconds.
std::vector<double> Latencies(bool reference, int clients, int per_client) {
  int port = reference ? PlainServer::Get().port : Server::Get().port;
  std::vector<double> all;
  std::mutex lock;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      int fd = Connect(port);
      auto req = ExecRequest(reference ? 0 : OpenCnf(fd));
      std::vector<double> mine;
      for (int i = 0; i < per_client; ++i) {
        auto t0 = Clock::now();
        RoundTrip(fd, 8, req);
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
      close(fd);
      std::lock_guard<std::mutex> g(lock);
      all.insert(all.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  std::sort(all.begin(), all.end());
  return all;
}

void Percentile(benchmark::State& state, bool reference, int clients, double q) {
  for (auto _ : state) {
    auto lat = Latencies(reference, clients, 200);
    state.SetIterationTime(lat[static_cast<size_t>(q * static_cast<double>(lat.size() - 1))] / 1e6);
  }
}
#define EXEC_PERCENTILE(figure, clients, q)                                                                  \
  BENCHMARK_CAPTURE(Percentile, figure, false, clients, q)                                                  \
      ->Name(#figure "/ours")->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);               \
  BENCHMARK_CAPTURE(Percentile, figure##_ref, true, clients, q)                                             \
      ->Name(#figure "/ref:thread_per_conn")->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond)
EXEC_PERCENTILE(exec_p50_1client, 1, 0.50);
EXEC_PERCENTILE(exec_p99_1client, 1, 0.99);
EXEC_PERCENTILE(exec_p50_10clients, 10, 0.50);
EXEC_PERCENTILE(exec_p99_10clients, 10, 0.99);

// The same statement through one remote round trip, against the core call in-process.
void ExecRemote(benchmark::State& state) {
  Server& s = Server::Get();
  int fd = Connect(s.port);
  auto req = ExecRequest(OpenCnf(fd));
  for (auto _ : state) RoundTrip(fd, 8, req);
  close(fd);
}
BENCHMARK(ExecRemote)->Name("exec_round_trip/ours")->UseRealTime()->Unit(benchmark::kMicrosecond);

void ExecLocal(benchmark::State& state) {
  Server::Get();
  int code = 0;
  int h = ODBC_Open("VolmoraCNF", &code);
  for (auto _ : state) ODBC_Execute(h, "SELECT DimId FROM TB_Dim WHERE DimId=1");
  ODBC_Close(h);
}
BENCHMARK(ExecLocal)->Name("exec_round_trip/ref:in_process_call")->UseRealTime()->Unit(benchmark::kMicrosecond);

// 16 MB of text-like records, compressed in frames of the largest compressible size.
const std::vector<uint8_t>& Corpus() {
  static std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d;
    char line[128];
    for (int i = 0; d.size() < (16u << 20); ++i) {
      int n = std::snprintf(line, sizeof line, "<p t=\"%08X\" v=\"%d.%03d\" a=\"%d\"/>\n", 0x6000000 + i * 1800,
                            i % 9973, i % 1000, i % 7);
      d.insert(d.end(), line, line + n);
    }
    return d;
  }();
  return data;
}

void LzoOurs(benchmark::State& state) {
  const auto& data = Corpus();
  std::vector<uint8_t> out(kMaxCompressible + kMaxCompressible / 16 + 128);
  std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
  lzo_init();
  for (auto _ : state) {
    for (size_t pos = 0; pos < data.size(); pos += kMaxCompressible) {
      lzo_uint packed = 0;
      size_t n = std::min(kMaxCompressible, data.size() - pos);
      lzo1x_1_compress(data.data() + pos, n, out.data(), &packed, work.data());
      benchmark::DoNotOptimize(packed);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(LzoOurs)->Name("lzo1x_16MB/ours")->UseRealTime()->Unit(benchmark::kMillisecond);

void LzoLzop(benchmark::State& state) {
  const auto& data = Corpus();
  std::string file = "/tmp/volmora-lzo-corpus.txt";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                              static_cast<std::streamsize>(data.size()));
  std::string cmd = "lzop -1 -c " + file + " >/dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("lzop failed");
  }
  std::remove(file.c_str());
}
BENCHMARK(LzoLzop)->Name("lzo1x_16MB/ref:lzop")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
