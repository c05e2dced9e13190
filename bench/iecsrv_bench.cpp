// The dialling IEC 104 controlling station (service IECSRV1) against a controlled station on
// loopback that answers each general interrogation with 10,000 normalized values in 125 frames
// of 80 consecutive objects (SQ = 1), on the embedded SQLite database.
//
// gi_10000/ours: from the interrogation reaching the controlled station to the next
//   interrogation, which the service sends only after it has imported the answer into the
//   archive (the controlled station asks for it with a TESTFR act right after the termination):
//   the interrogation-to-archive latency; counter values_per_s. Reference "archive_write": the
//   same 10,000 values of the same parameters queued with ODBC_Add2Trend2 and written with
//   ODBC_FlushTrend, the archive's own write. Goal: the archive write is what limits it.
// gi_10000_doc/ours: the same interrogation. Reference "xml_import": the data document of the
//   same values imported from memory with the XML job entry, as the service hands it over; the
//   ratio is what the station adds to the import (receive, parse, document).
//
// Every iteration starts in a new second, so that the values stamped "now" are new archive rows.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "common/memory/mem.h"
#include "common/xml/xmltime.h"
#include "host/tasks/service_table.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "platform/os/byte_order.h"
#include "platform/os/keystore.h"
#include "tests/support/net.h"

using namespace vcommon;
using namespace vhost;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kValues = 10000;
constexpr int kPerFrame = 80;
constexpr uint32_t kFirstObjId = 100001;

// An I-frame with our send number and the receive field.
std::string IFrame(unsigned ns, unsigned nr, const std::string& asdu) {
  std::string f = {0x68, static_cast<char>(asdu.size() + 4)};
  vos::Append16(&f, ns * 2);
  vos::Append16(&f, nr * 2);
  return f + asdu;
}

std::string Interrogation(uint8_t cause) {
  return std::string("\x64\x01", 2) + static_cast<char>(cause) +
         std::string("\x00\x01\x00\x00\x00\x00\x14", 7);
}

class Bench {
 public:
  Bench() {
    MakeHostNodes();
    int code = 0;
    int cnf = ODBC_Open("VolmoraCNF", &code);
    ODBC_Execute(cnf,
                 "INSERT INTO TB_Devices (DevId, Name, SerialNumb, Type) VALUES (1, 'КП', 'ASDU00001', 0)");
    for (int at = 0; at < kValues; at += 500) {
      std::string sql = "INSERT INTO TB_Objects (ObjId, Name, Type, DevId, MemInd) VALUES ";
      for (int i = at; i < at + 500; ++i) {
        sql += (i > at ? ",(" : "(") + std::to_string(kFirstObjId + i) + ",'AI',1,1," +
               std::to_string(10001 + i) + ")";
      }
      if (!ODBC_Execute(cnf, sql.c_str())) throw std::runtime_error("TB_Objects");
    }
    ODBC_Close(cnf);
    data_ = ODBC_Open("Volmora", &code);
    int port = 0;
    int listener = testing_support::ListenLoopback(&port);
    vos::InstallationKeyStore().Set(vcore::kSettingsKey, "IECSRV1.Port",
                                    vos::RegValue::Text(std::to_string(port)));
    AddService("IECSRV1", "SERVICE=IECSRV1");
    fd_ = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char b[16];
    if (::recv(fd_, b, 6, MSG_WAITALL) != 6) throw std::runtime_error("no STARTDT act");
    ::send(fd_, "\x68\x04\x0B\x00\x00\x00", 6, MSG_NOSIGNAL);
    if (!NextInterrogation()) throw std::runtime_error("no interrogation");
  }
  ~Bench() {
    ::close(fd_);
    ODBC_Close(data_);
    TaskTerminate(nullptr);
    while (TaskCheckTerminate(nullptr, nullptr, 0) != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    StopTaskServ();
  }

  // One interrogation answered; the seconds from its arrival (the previous call's end) to the
  // next one. Negative on a failure.
  double Answer(Clock::time_point start) {
    std::string out = IFrame(ns_++, nr_, Interrogation(7));
    for (int at = 0; at < kValues; at += kPerFrame) {
      std::string asdu =
          std::string("\x09", 1) + static_cast<char>(0x80 | kPerFrame) + std::string("\x14\x00\x01\x00", 4);
      asdu += static_cast<char>((at + 1) & 0xFF);
      asdu += static_cast<char>(((at + 1) >> 8) & 0xFF);
      asdu += '\0';
      for (int i = 0; i < kPerFrame; ++i) {
        vos::Append16(&asdu, static_cast<unsigned>((at + i) * 3 - 15000));
        asdu += '\0';
      }
      out += IFrame(ns_++, nr_, asdu);
    }
    out += IFrame(ns_++, nr_, Interrogation(10));
    for (size_t done = 0; done < out.size();) {
      ssize_t w = ::send(fd_, out.data() + done, out.size() - done, MSG_NOSIGNAL);
      if (w <= 0) return -1;
      done += static_cast<size_t>(w);
    }
    if (!NextInterrogation()) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  // Reads S-frames until the termination is acknowledged, asks with TESTFR act, then reads up
  // to the next interrogation.
  bool NextInterrogation() {
    bool asked = ns_ == 0;
    for (;;) {
      while (in_.size() >= 2 && in_.size() >= static_cast<size_t>(static_cast<uint8_t>(in_[1])) + 2) {
        size_t n = static_cast<uint8_t>(in_[1]) + 2u;
        std::string f = in_.substr(0, n);
        in_.erase(0, n);
        uint8_t c1 = static_cast<uint8_t>(f[2]);
        if ((c1 & 1) == 0) {
          ++nr_;
          return f.size() == 16 && f[6] == 100;
        }
        if ((c1 & 3) == 1 && !asked) {
          unsigned acked = (static_cast<uint8_t>(f[4]) | static_cast<uint8_t>(f[5]) << 8) / 2;
          if (acked == ns_) {
            ::send(fd_, "\x68\x04\x43\x00\x00\x00", 6, MSG_NOSIGNAL);
            asked = true;
          }
        }
      }
      char b[65536];
      ssize_t r = ::recv(fd_, b, sizeof b, 0);
      if (r <= 0) return false;
      in_.append(b, static_cast<size_t>(r));
    }
  }

  int64_t Rows(uint32_t from) {
    std::string sql = "SELECT COUNT(*) FROM Trend WHERE ObjId>=" + std::to_string(kFirstObjId) +
                      " AND ObjId<" + std::to_string(kFirstObjId + kValues) +
                      " AND DT>=" + std::to_string(from);
    if (!ODBC_Execute(data_, sql.c_str()) || ODBC_Fetch(data_) != 0) return -1;
    double n = 0;
    int cell = 8;
    ODBC_GetData(data_, 1, &cell, &n);
    return static_cast<int64_t>(n);
  }

  int data_ = 0;
  uint32_t next_mark_ = 1500000000;  // the references' own marks, one new second per iteration

 private:
  BenchHome home_;
  int fd_ = -1;
  unsigned ns_ = 0, nr_ = 0;
  std::string in_;
};

Bench& Setup() {
  static Bench bench;
  return bench;
}

// Waits for the next second of the clock (outside the timed part).
void NextSecond() {
  time_t now = std::time(nullptr);
  while (std::time(nullptr) == now) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void Ours(benchmark::State& state) {
  Bench& b = Setup();
  uint32_t from = static_cast<uint32_t>(std::time(nullptr)) + 1;
  double total = 0;
  for (auto _ : state) {
    NextSecond();
    double s = b.Answer(Clock::now());
    if (s < 0) {
      state.SkipWithError("the exchange failed");
      break;
    }
    state.SetIterationTime(s);
    total += s;
  }
  int64_t rows = b.Rows(from);
  if (rows != static_cast<int64_t>(state.iterations()) * kValues) {
    state.SkipWithError(("archive rows " + std::to_string(rows)).c_str());
  }
  state.counters["values_per_s"] = kValues * static_cast<double>(state.iterations()) / total;
}

void ArchiveWrite(benchmark::State& state) {
  Bench& b = Setup();
  for (auto _ : state) {
    uint32_t t = b.next_mark_++;
    auto t0 = Clock::now();
    for (int i = 0; i < kValues; ++i) ODBC_Add2Trend2(b.data_, kFirstObjId + i, t, i * 0.5, 0);
    ODBC_FlushTrend(b.data_);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  state.counters["values_per_s"] = benchmark::Counter(kValues, benchmark::Counter::kIsIterationInvariantRate);
}

void XmlImport(benchmark::State& state) {
  Bench& b = Setup();
  mem buffer;
  MemInit(&buffer);
  for (auto _ : state) {
    uint32_t t = b.next_mark_++;
    MemReset(&buffer);
    MemPrintf(&buffer,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<volmoraxml><data><log/><select><device "
              "serialnumb=\"ASDU00001\">");
    char when[kXmlTimeTextSize];
    FormatXmlTime(t, when, sizeof when);
    for (int i = 0; i < kValues; ++i) {
      MemPrintf(
          &buffer,
          "<par memind=\"%d\" period=\"0\" name=\"Аналоговые входы//AI%d\"><p t=\"%s\" v=\"%d\"/></par>",
          10001 + i, 1 + i, when, i * 3 - 15000);
    }
    MemPrintf(&buffer, "</device></select></data></volmoraxml>");
    auto t0 = Clock::now();
    int r = VolmoraXML2(3, &buffer, nullptr, nullptr, nullptr, nullptr);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (r != 1) state.SkipWithError(("import result " + std::to_string(r)).c_str());
  }
  MemFree(&buffer);
}

BENCHMARK(Ours)->Name("gi_10000/ours")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(ArchiveWrite)->Name("gi_10000/ref:archive_write")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(Ours)->Name("gi_10000_doc/ours")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(XmlImport)->Name("gi_10000_doc/ref:xml_import")->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
