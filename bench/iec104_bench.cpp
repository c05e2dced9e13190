// The controlled IEC 104 station (service IEC) under a counter interrogation of 200 objects x 96
// half-hours (19,200 ASDUs of type 36) from a master on loopback that acknowledges every 8
// I-frames, on the embedded SQLite database.
//
// ci_19200/ours: from the interrogation command to its termination, one station and one master;
//   counter asdu_per_s. Goal: at least 80,000 ASDU/s. Reference: a plain socket writer that sends
//   the same bytes to the same master as fast as the socket takes them (no window, no database).
// ci_19200_both/ours: both instances (UST=1 and UST=2) interrogated at once by two masters, until
//   both are terminated; the reference is two plain writers at once. Goal: the same rate per
//   station as one alone.
// idle_2s/ours: the CPU time of the process over 2 s while the station listens and no master is
//   connected; reference: a thread that wakes once a second as the station's status check does.
// idle_stations/ours: the CPU share of a core that the process uses over 60 s (5 s in a brief
//   run), read from its /proc ticks, while both kinds of station run with their peers idle: a
//   controlled station in mode 1 (spontaneous values of a meter) with an idle master connected,
//   a controlled station in mode 0 with the controlling station IECSRV1 as its master (which
//   interrogates it as it does, about every 10 s). Reference: the goal of 0.3 % of one core.
//
// Every iteration starts the stations afresh (their counter interrogation starts at the day
// before yesterday again); only the interrogation is timed.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/idle_window.h"
#include "host/tasks/service_table.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "platform/os/byte_order.h"
#include "platform/os/keystore.h"
#include "tests/support/net.h"

using namespace vhost;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kObjects = 200;
constexpr int kHalfHours = 96;
constexpr int kAsdus = kObjects * kHalfHours;

// The counter interrogation command (CA 0, IOA 0, QCC 1).
std::string Command(unsigned ns, unsigned nr) {
  std::string f = {0x68, 0x0E};
  vos::Append16(&f, ns);
  vos::Append16(&f, nr);
  f += std::string("\x65\x01\x06\x00\x00\x00\x00\x00\x00\x01", 10);
  return f;
}

std::string SFrame(unsigned nr) {
  std::string f = {0x68, 0x04, 0x01, 0x00};
  vos::Append16(&f, nr);
  return f;
}

// The master: sends the command and reads every frame up to the termination, acknowledging every
// 8 I-frames. Returns the number of type 36 ASDUs.
int Interrogate(int fd) {
  std::string cmd = Command(0, 0);
  std::vector<unsigned char> in(1 << 20);
  size_t begin = 0, end = 0;
  int asdus = 0, unacked = 0;
  bool sent = false;
  for (;;) {
    // The station first sends STARTDT act (mode 0); the command follows it.
    if (!sent && end - begin >= 6) {
      if (::send(fd, cmd.data(), cmd.size(), MSG_NOSIGNAL) < 0) return -1;
      begin += 6;
      sent = true;
    }
    while (sent && end - begin >= 2 && end - begin >= in[begin + 1] + 2u) {
      const unsigned char* p = in.data() + begin;
      begin += p[1] + 2u;
      if ((p[2] & 1) != 0) continue;
      unsigned nr = ((p[2] | p[3] << 8) + 2) & 0xFFFF;
      if (p[6] == 36) ++asdus;
      bool last = p[6] == 101 && (p[8] & 0x3F) == 10;
      if (++unacked == 8 || last) {
        std::string s = SFrame(nr);
        ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
        unacked = 0;
      }
      if (last) return asdus;
    }
    if (begin == end) begin = end = 0;
    if (in.size() - end < 65536) {
      std::memmove(in.data(), in.data() + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    ssize_t r = ::recv(fd, in.data() + end, in.size() - end, 0);
    if (r <= 0) return -1;
    end += static_cast<size_t>(r);
  }
}

int Connect(int port) {
  for (int i = 0; i < 2000; ++i) {
    int fd = testing_support::ConnectTcp(port);
    if (fd >= 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

class Installation {
 public:
  Installation() {
    MakeHostNodes();
    ports_[0] = testing_support::FreeTcpPort();
    ports_[1] = testing_support::FreeTcpPort();
    ports_[2] = testing_support::FreeTcpPort();
    ports_[3] = testing_support::FreeTcpPort();
    int code = 0;
    int h = ODBC_Open("Volmora", &code);
    uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    uint32_t from = ReduceSecond(now, 1, -2);
    for (int o = 0; o < kObjects; ++o) {
      for (int k = 0; k < kHalfHours; ++k) ODBC_Add2Trend2(h, 1000 + o, from + 1800 * k, o + k * 0.5, 0);
    }
    ODBC_FlushTrend(h);
    ODBC_Close(h);
    // The meter of the idle mode-1 station: type 7, its six spontaneous parameters with current
    // values.
    int cnf = ODBC_Open("VolmoraCNF", &code);
    ODBC_Execute(cnf, "INSERT INTO TB_Devices (DevId, Name, SerialNumb, Type) VALUES (1, 'meter', 'SN001', 7)");
    const unsigned kSpontaneous[] = {0x40808768, 0x40818768, 0x40900768, 0x409A0768, 0x40A40768, 0x40870768};
    for (int i = 0; i < 6; ++i) {
      ODBC_Execute(cnf, ("INSERT INTO TB_Objects (ObjId, Name, DevId, MemInd) VALUES (" + std::to_string(700 + i) +
                         ", 'p', 1, " + std::to_string(kSpontaneous[i]) + ")").c_str());
    }
    ODBC_Close(cnf);
    h = ODBC_Open("Volmora", &code);
    for (int i = 0; i < 6; ++i) ODBC_Add2Trend2(h, 700 + i, now - 60, 230 + i, 0);
    ODBC_FlushTrend(h);
    ODBC_Close(h);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<volmoraxml><profile>\n";
    for (int port : {ports_[0], ports_[1]}) {
      xml += "<iec104 wmin=\"0\" link=\"TCP:" + std::to_string(port) + "/SOCKET:*\"><asdu numb=\"1\">\n";
      for (int o = 0; o < kObjects; ++o) {
        xml += "<obj numb=\"" + std::to_string(10 * o + 1) + "\" oid1=\"" + std::to_string(1000 + o) + "\" k1=\"2\"/>\n";
      }
      xml += "</asdu></iec104>\n";
    }
    // Sections 3 and 4: the idle stations (mode 1 with the meter; mode 0 for IECSRV1).
    for (int i = 2; i < 4; ++i) {
      xml += "<iec104 wmin=\"0\" mode=\"" + std::to_string(i == 2 ? 1 : 0) + "\" link=\"TCP:" +
             std::to_string(ports_[i]) + "/SOCKET:*\"><asdu numb=\"1\">\n";
      xml += "<obj numb=\"1121\" sn=\"SN001\" oid1=\"1000\"/>\n</asdu></iec104>\n";
    }
    xml += "</profile></volmoraxml>\n";
    std::filesystem::create_directories(home_.Path() + "/Settings");
    FILE* f = std::fopen((home_.Path() + "/Settings/VolmoraHost.xml").c_str(), "w");
    std::fputs(xml.c_str(), f);
    std::fclose(f);
  }

  // Starts `n` instances (UST=1, 2).
  void Start(int n) {
    for (int i = 0; i < nDefSrvSRI; ++i) {
      if (DefSrvSRI[i].name != nullptr && std::string(DefSrvSRI[i].name) == "IEC") DefSrvSRI[i].count = 0;
    }
    for (int i = 0; i < n; ++i) AddService("IEC", i == 0 ? "SERVICE=IEC UST=1" : "SERVICE=IEC UST=2");
  }

  // The idle stations: IEC with sections 3 and 4, IECSRV1 dialling the second.
  void StartIdle() {
    for (int i = 0; i < nDefSrvSRI; ++i) {
      if (DefSrvSRI[i].name == nullptr) continue;
      std::string name = DefSrvSRI[i].name;
      if (name == "IEC" || name == "IECSRV1") DefSrvSRI[i].count = 0;
    }
    vos::InstallationKeyStore().Set(vcore::kSettingsKey, "IECSRV1.Port",
                                    vos::RegValue::Text(std::to_string(ports_[3])));
    AddService("IEC", "SERVICE=IEC UST=3");
    AddService("IEC", "SERVICE=IEC UST=4");
    AddService("IECSRV1", "SERVICE=IECSRV1");
  }

  void Stop() {
    TaskTerminate(nullptr);
    while (TaskCheckTerminate(nullptr, nullptr, 0) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    StopTaskServ();
  }

  int Port(int i) const { return ports_[i]; }

 private:
  BenchHome home_;
  int ports_[4] = {0, 0, 0, 0};
};

Installation& Setup() {
  static Installation installation;
  return installation;
}

// Interrogates `n` stations at once: the wall time until every one is terminated.
void StationCase(benchmark::State& state, int n) {
  Installation& inst = Setup();
  double total = 0;
  for (auto _ : state) {
    inst.Start(n);
    std::vector<int> fds;
    for (int i = 0; i < n; ++i) fds.push_back(Connect(inst.Port(i)));
    // Wait for STARTDT act of each: the station has taken the connection.
    for (int fd : fds) {
      char b[6];
      if (fd < 0 || ::recv(fd, b, 6, MSG_PEEK | MSG_WAITALL) != 6) state.SkipWithError("no station");
    }
    std::vector<int> counts(static_cast<size_t>(n), 0);
    auto t0 = Clock::now();
    std::vector<std::thread> masters;
    for (int i = 0; i < n; ++i) masters.emplace_back([&, i] { counts[i] = Interrogate(fds[i]); });
    for (auto& t : masters) t.join();
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(s);
    total += s;
    for (int c : counts) {
      if (c != kAsdus) state.SkipWithError("wrong ASDU count");
    }
    for (int fd : fds) ::close(fd);
    inst.Stop();
  }
  state.counters["asdu_per_s_per_station"] = kAsdus * static_cast<double>(state.iterations()) / total;
}

void PlainCase(benchmark::State& state, int n) {
  // The same bytes: confirmation, 19,200 frames of 27 bytes, termination.
  std::string frame(27, '\0');
  std::string stream;
  stream.reserve(static_cast<size_t>(kAsdus + 2) * 27);
  stream += std::string("\x68\x0E\x00\x00\x00\x00\x65\x01\x07\x00\x00\x00\x00\x00\x00\x01", 16);
  for (int i = 0; i < kAsdus; ++i) {
    frame[0] = 0x68;
    frame[1] = 25;
    frame[2] = static_cast<char>(((i + 1) * 2) & 0xFF);
    frame[3] = static_cast<char>((((i + 1) * 2) >> 8) & 0xFF);
    frame[6] = 36;
    frame[7] = 1;
    frame[8] = 5;
    stream += frame;
  }
  stream += std::string("\x68\x0E\x00\x00\x00\x00\x65\x01\x0A\x00\x00\x00\x00\x00\x00\x01", 16);
  double total = 0;
  for (auto _ : state) {
    std::vector<int> listeners, ports, fds;
    for (int i = 0; i < n; ++i) {
      int port = 0;
      listeners.push_back(testing_support::ListenLoopback(&port));
      ports.push_back(port);
    }
    std::vector<std::thread> writers;
    for (int i = 0; i < n; ++i) {
      writers.emplace_back([&, i] {
        int c = ::accept(listeners[i], nullptr, nullptr);
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::send(c, "\x68\x04\x07\x00\x00\x00", 6, MSG_NOSIGNAL);
        char cmd[16];
        ::recv(c, cmd, sizeof cmd, MSG_WAITALL);
        for (size_t done = 0; done < stream.size();) {
          ssize_t w = ::send(c, stream.data() + done, stream.size() - done, MSG_NOSIGNAL);
          if (w <= 0) break;
          done += static_cast<size_t>(w);
        }
        char sink[4096];
        while (::recv(c, sink, sizeof sink, 0) > 0) {
        }
        ::close(c);
      });
      fds.push_back(Connect(ports[i]));
    }
    std::vector<int> counts(static_cast<size_t>(n), 0);
    auto t0 = Clock::now();
    std::vector<std::thread> masters;
    for (int i = 0; i < n; ++i) masters.emplace_back([&, i] { counts[i] = Interrogate(fds[i]); });
    for (auto& t : masters) t.join();
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(s);
    total += s;
    for (int fd : fds) ::close(fd);
    for (auto& t : writers) t.join();
    for (int l : listeners) ::close(l);
  }
  state.counters["asdu_per_s_per_station"] = kAsdus * static_cast<double>(state.iterations()) / total;
}

double ProcessCpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void IdleStation(benchmark::State& state) {
  Installation& inst = Setup();
  inst.Start(1);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // configured and listening
  for (auto _ : state) {
    double before = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    state.SetIterationTime(ProcessCpuSeconds() - before);
  }
  inst.Stop();
}

void IdleWakeups(benchmark::State& state) {
  for (auto _ : state) {
    double before = ProcessCpuSeconds();
    std::thread t([] {
      for (int i = 0; i < 2; ++i) std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    t.join();
    state.SetIterationTime(ProcessCpuSeconds() - before);
  }
}

double g_idle_window_s = 60;

// The process's CPU time from its /proc ticks (user and system), in seconds.
double ProcTicksSeconds() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = text.rfind(')');
  if (at == std::string::npos) return 0;
  // After the command's closing parenthesis: state (field 3) ... utime (14), stime (15).
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(text.c_str() + at + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                  &stime) != 2)
    return 0;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// An idle master on the mode-1 station: acknowledges what comes (the meter's current values
// once), sends nothing else; it ends when its socket is shut down.
void IdleMaster(int fd) {
  unsigned char in[4096];
  size_t held = 0;
  for (;;) {
    ssize_t r = ::recv(fd, in + held, sizeof in - held, 0);
    if (r <= 0) return;
    held += static_cast<size_t>(r);
    size_t at = 0;
    unsigned nr = 0;
    bool iframes = false;
    while (held - at >= 2 && held - at >= in[at + 1] + 2u) {
      if ((in[at + 2] & 1) == 0) {
        nr = ((in[at + 2] | in[at + 3] << 8) + 2) & 0xFFFF;
        iframes = true;
      }
      at += in[at + 1] + 2u;
    }
    std::memmove(in, in + at, held - at);
    held -= at;
    if (iframes) {
      std::string s = SFrame(nr);
      ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    }
  }
}

void IdleStations(benchmark::State& state) {
  Installation& inst = Setup();
  inst.StartIdle();
  int fd = Connect(inst.Port(2));
  std::thread master(IdleMaster, fd);
  std::this_thread::sleep_for(std::chrono::seconds(3));  // configured, connected, first values sent
  for (auto _ : state) {
    double before = ProcTicksSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(g_idle_window_s));
    state.SetIterationTime((ProcTicksSeconds() - before) / g_idle_window_s);
  }
  ::shutdown(fd, SHUT_RDWR);
  master.join();
  ::close(fd);
  inst.Stop();
}

void IdleGoal(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(0.003);
}

}  // namespace

BENCHMARK_CAPTURE(StationCase, one, 1)->Name("ci_19200/ours")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlainCase, one, 1)->Name("ci_19200/ref:plain_socket")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StationCase, both, 2)->Name("ci_19200_both/ours")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlainCase, both, 2)->Name("ci_19200_both/ref:plain_sockets")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(IdleStation)->Name("idle_2s/ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(IdleWakeups)->Name("idle_2s/ref:same_wakeups")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(IdleStations)->Name("idle_stations/ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(IdleGoal)->Name("idle_stations/ref:goal_0.3pct")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return RunIdleBenchmarks(argc, argv, &g_idle_window_s); }
