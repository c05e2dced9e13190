// UPPD server figures on the embedded SQLite database: standard data sent by our own client over
// loopback to the server connection of the UPPD service (run on a thread of its own, as the
// service's task runs it), until the server has imported it:
//   uppd_64k: one 64 KiB message (64 fragments, 7,257 load-profile values) beside the same values
//     queued with ODBC_Add2Trend2 and written with one ODBC_FlushTrend ("ref:archive_write");
//   uppd_100small: 100 messages of one meter reading each, one after the other, beside 100 single
//     values each written with its own ODBC_FlushTrend ("ref:archive_write").
// Both are wall-clock figures: the server works on its own thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "protocols/uppd/uppd_server.h"
#include "tests/support/net.h"

namespace {

using namespace vuppd;

constexpr uint32_t kTs = 1704067200;  // 2024-01-01 00:00 UTC
constexpr int kObj = 77;

// The server connection of the service, counting its imports.
class BenchServer : public tuppd {
 public:
  BenchServer() : tuppd(nullptr, "bench", "bench-password") {}
  void print(const char*, ...) override {}
  int ParserStdData(const unsigned char* data, uint32_t length) override {
    int r = tuppd::ParserStdData(data, length);
    if (LastImport() <= 0) failed.store(true);
    imported.fetch_add(1);
    imported.notify_all();
    return r;
  }
  std::atomic<int> imported{0};
  std::atomic<bool> failed{false};
};

class Client : public uppd {
 public:
  void print(const char*, ...) override {}
};

std::string BE32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string Double(double v) {
  unsigned char b[8];
  swap(&v, b, 8);
  return std::string(reinterpret_cast<char*>(b), 8);
}
std::string Pad(std::string s) { return s + std::string((4 - s.size() % 4) % 4, '\0'); }
std::string Head(uint32_t parts, uint32_t data_id = 1) {
  return BE32(kStdData) + std::string(8, '\0') + BE32(data_id) + BE32(2) + BE32(kObj) + BE32(parts);
}

// A load profile of a channel: `count` half-hour values from kTs.
std::string Profile(uint32_t channel, uint32_t count) {
  std::string p = BE32(DTYPE_LP) + BE32(1) + BE32(count) + BE32(kTs) + BE32(6) + BE32(channel);
  for (uint32_t i = 0; i < count; ++i) p += Double(channel * 10000.0 + i);
  p += std::string(count, '\x64');
  return Pad(p);
}

// One message of exactly 64 KiB; the values go to `values` as (channel, count).
std::string Big(std::vector<std::pair<uint32_t, uint32_t>>* parts) {
  std::string body;
  size_t left = 65536 - 28;
  for (uint32_t channel = 1; left > 0; ++channel) {
    uint32_t count = static_cast<uint32_t>(std::min<size_t>(1000, (left - 24) / 9));
    while (Pad(std::string(24 + 9 * count, ' ')).size() > left) --count;
    body += Profile(channel, count);
    parts->emplace_back(channel, count);
    left = 65536 - 28 - body.size();
  }
  return Head(static_cast<uint32_t>(parts->size())) + body;
}

std::string Small(uint32_t i) {
  std::string p = BE32(DTYPE_METTVAL) + BE32(1) + BE32(1) + BE32(kTs + 1800 * i) + BE32(21) +
                  Pad(std::string(1, '\x01')) + Double(i) + std::string(1, '\x64');
  return Head(1, i) + Pad(p);
}

// A message whose delivery (its last fragment acknowledged) sets *delivered.
_data* Message(const std::string& bytes, std::atomic<bool>* delivered) {
  _data* m = DatAllocFnk(static_cast<uint32_t>(bytes.size()),
                         [](_data* b) {
                           if (b->status == 0) static_cast<std::atomic<bool>*>(b->context)->store(true);
                           return 0;
                         },
                         delivered);
  Add(m, bytes.data(), bytes.size());
  return m;
}

// One installation, the service's connection on its thread and a logged-on client.
class Fixture {
 public:
  Fixture() {
    auto store = vos::InstallationKeyStore();
    int code = 0;
    int cnf = ODBC_Open("VolmoraCNF", &code);
    ODBC_Execute(cnf, "INSERT INTO TB_Devices(DevId, Name, SerialNumb) VALUES(1, 'bench', 'UPPD_77')");
    ODBC_Close(cnf);
    data_ = ODBC_Open("Volmora", &code);
    port_ = testing_support::FreeTcpPort();
    thread_ = std::thread([this] {
      server_.Start("*127.0.0.1", port_, "", "");
      while (!stop_.load()) {
        server_.Process(100);
        if (server_.GetState() == kUppdDisconnected) server_.Start("*127.0.0.1", port_, "", "");
      }
    });
    testing_support::WaitForListener(port_);
    client_.Start("127.0.0.1", port_, "bench", "bench-password");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (client_.GetState() != kUppdLinked && std::chrono::steady_clock::now() < end) client_.Process(10);
  }
  ~Fixture() {
    stop_.store(true);
    thread_.join();
    ODBC_Close(data_);
    vcore::CloseDefaultArchive();
  }

  bool Linked() const { return client_.GetState() == kUppdLinked; }
  // Sends the message and waits until the server has imported it.
  bool Deliver(const std::string& bytes) {
    int before = server_.imported.load();
    std::atomic<bool> delivered{false};
    client_.SendMessage(Message(bytes, &delivered));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!delivered.load()) {  // the client's steps wait for the server's answers
      if (std::chrono::steady_clock::now() > end) return false;
      client_.Process(10);
    }
    server_.imported.wait(before);  // the server imports right after its last answer
    return !server_.failed.load();
  }
  // The parameter of a memind (made by the first import).
  uint32_t Oid(uint32_t memind) {
    int code = 0;
    int cnf = ODBC_Open("VolmoraCNF", &code);
    std::string sql = "SELECT ObjId FROM TB_Objects WHERE DevId=1 AND MemInd=" + std::to_string(memind);
    int oid = 0, cell = 4;
    if (ODBC_Execute(cnf, sql.c_str()) && ODBC_Fetch(cnf) == 0) ODBC_GetData(cnf, 1, &cell, &oid);
    ODBC_Close(cnf);
    return static_cast<uint32_t>(oid);
  }
  int data() const { return data_; }

 private:
  BenchHome home_;
  int data_ = 0;
  int port_ = 0;
  BenchServer server_;
  Client client_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void Big64kOurs(benchmark::State& state) {
  std::vector<std::pair<uint32_t, uint32_t>> parts;
  std::string message = Big(&parts);
  if (!Shared().Linked()) state.SkipWithError("the client did not log on");
  for (auto _ : state) {
    if (!Shared().Deliver(message)) state.SkipWithError("import failed");
  }
  state.counters["values"] = 7257;
}

void Big64kReference(benchmark::State& state) {
  std::vector<std::pair<uint32_t, uint32_t>> parts;
  std::string message = Big(&parts);
  if (!Shared().Deliver(message)) state.SkipWithError("import failed");  // makes the parameters
  struct Series {
    uint32_t oid, channel, count;
  };
  std::vector<Series> series;
  for (auto [channel, count] : parts) series.push_back({Shared().Oid(MakeMemInd(DTYPE_LP, channel, 6, 0)), channel, count});
  for (auto _ : state) {
    for (const Series& s : series) {
      for (uint32_t i = 0; i < s.count; ++i) ODBC_Add2Trend2(Shared().data(), s.oid, kTs + 1800 * i, s.channel * 10000.0 + i, 0);
    }
    if (ODBC_FlushTrend(Shared().data()) <= 0) state.SkipWithError("flush failed");
  }
}

void Small100Ours(benchmark::State& state) {
  if (!Shared().Linked()) state.SkipWithError("the client did not log on");
  for (auto _ : state) {
    for (uint32_t i = 0; i < 100; ++i) {
      if (!Shared().Deliver(Small(i))) state.SkipWithError("import failed");
    }
  }
}

void Small100Reference(benchmark::State& state) {
  if (!Shared().Deliver(Small(0))) state.SkipWithError("import failed");
  uint32_t oid = Shared().Oid(MakeMemInd(DTYPE_METTVAL, 21, 0, 1));
  for (auto _ : state) {
    for (uint32_t i = 0; i < 100; ++i) {
      ODBC_Add2Trend2(Shared().data(), oid, kTs + 1800 * i, i, 0);
      if (ODBC_FlushTrend(Shared().data()) <= 0) state.SkipWithError("flush failed");
    }
  }
}

BENCHMARK(Big64kOurs)->Name("uppd_64k/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Big64kReference)->Name("uppd_64k/ref:archive_write")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Small100Ours)->Name("uppd_100small/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Small100Reference)->Name("uppd_100small/ref:archive_write")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
