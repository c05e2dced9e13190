// Load runs of a real VolmoraHost: ten clients at once for a window (60 s by default) against
//   clientreq: the client-request server, each client with mixed requests (open, query and
//     fetch, current values, archive writes, the status tree as an XML job) and a new connection
//     every 50 requests;
//   console: the control console, each client logging on and walking the menus (host control,
//     status, log viewer), a new connection every 5 rounds;
//   gate: GATE bridging its socket side to a TCP line (an echo peer of the run), opened when a
//     client connects: each client connects, waits for the line, sends 4 KiB, reads them back
//     through the line and leaves (GATE bridges one client at a time and closes the others,
//     which try again 100 ms later); a connection that waits 20 s for its line in vain is
//     counted as stalled and tried again, a block relayed short or changed is an error;
// with no error, and the host's resident size (VmRSS) sampled: start, peak and end are printed,
// and the end may not lie more than 10 % (plus 8 MiB) above the middle of the window unless the
// second half grew by less than half of what the first half grew (the host levels out).
//   reliability_load [--seconds S] [--clients N] [--only clientreq|console|gate]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/byte_order.h"
#include "tests/reliability/reliability.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"

using namespace reliability;

namespace {

int g_clients = 10;
constexpr uint32_t kBase = 1704067200;

// What the clients of one run found wrong (the first few texts kept).
class Errors {
 public:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> g(lock_);
    if (++count_ <= 5) texts_.push_back(what);
  }
  int Count() const { return count_; }
  const std::vector<std::string>& Texts() const { return texts_; }

 private:
  std::mutex lock_;
  std::atomic<int> count_{0};
  std::vector<std::string> texts_;
};

// One client-request client until `end`: rounds of mixed requests; the requests answered.
int64_t RequestClient(int port, int index, Clock::time_point end, Errors& errors) {
  int64_t answered = 0;
  uint32_t mark = kBase;  // each client writes its own object
  while (Clock::now() < end) {
    Client c(port);
    if (!c.Connected()) {
      errors.Add("no connection to the client-request server");
      return answered;
    }
    uint32_t cnf = c.Open("VolmoraCNF"), data = c.Open("Volmora");
    if (cnf == 0 || data == 0) {
      errors.Add("ODBCOPEN refused");
      return answered;
    }
    answered += 2;
    for (int r = 0; r < 48 && Clock::now() < end; r += 4) {
      std::vector<uint8_t> req, reply;
      // A query and its rows.
      req.assign(4, 0);
      vos::Append32(&req, cnf);
      req.resize(18, 0);
      const char sql[] = "SELECT ObjId, Name, DevId FROM TB_Objects";
      req.insert(req.end(), sql, sql + sizeof sql);
      if (!c.Call(8, req, &reply) || reply.size() < 18 || Get32At(reply, 14) != 1) {
        errors.Add("ODBCEXEC failed");
        return answered;
      }
      req.clear();
      vos::Append32(&req, cnf);
      req.resize(18, 0);
      if (!c.Call(9, req, &reply) || reply.size() < 18) {
        errors.Add("ODBCPUMP failed");
        return answered;
      }
      // Values written, then read as current values.
      std::vector<Client::Item> items;
      for (int i = 0; i < 10; ++i) items.push_back({static_cast<uint32_t>(1 + index), mark += 1800, i * 1.5});
      if (int n = c.AddTrend(data, items); n != 10) {
        errors.Add("ODBCADDTREND answered " + std::to_string(n));
        return answered;
      }
      req.clear();
      vos::Append32(&req, 0);
      vos::Append32(&req, static_cast<uint32_t>(1 + index));
      if (!c.Call(52, req, &reply) || reply.size() < 16) {
        errors.Add("ODBCGETCUR failed");
        return answered;
      }
      // The status tree as an XML job.
      if (int code = c.XmlJob(16, "", ""); code != 1) {
        errors.Add("XMLJOB 16 ended with " + std::to_string(code));
        return answered;
      }
      answered += 4;
    }
  }
  return answered;
}

// A telnet client of the control console.
class ConsoleClient {
 public:
  explicit ConsoleClient(int port) : fd_(testing_support::ConnectTcp(port)) {}
  ~ConsoleClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool Send(const std::string& text) { return fd_ >= 0 && testing_support::SendAll(fd_, text); }
  // Reads until `text` came (true) or the connection ended or `limit` passed (false).
  bool Until(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(120)) {
    auto end = Clock::now() + limit;
    for (;;) {
      size_t at = got_.find(text);
      if (at != std::string::npos) {
        got_.erase(0, at + text.size());
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (fd_ < 0 || left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      got_.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  std::string got_;
};

// One console client until `end`: logons and rounds of the menus; the menu answers seen.
int64_t ConsoleUser(int port, Clock::time_point end, Errors& errors) {
  int64_t answered = 0;
  while (Clock::now() < end) {
    ConsoleClient c(port);
    // The console may let one operator in at a time: the wait for the prompt may be long.
    auto limit = std::chrono::duration_cast<std::chrono::seconds>(end - Clock::now()) + std::chrono::seconds(60);
    if (!c.Until("User: ", limit) || !c.Send("operator\r\n") || !c.Until("Password: ") ||
        !c.Send("op-secret\r\n") || !c.Until("4 Chat\r\n")) {
      errors.Add("console logon failed");
      return answered;
    }
    ++answered;
    for (int round = 0; round < 5 && Clock::now() < end; ++round) {
      bool ok = c.Send("1\r\n") && c.Until("3 Shutdown\r\n") && c.Send("0\r\n") && c.Until("4 Chat\r\n") &&
                c.Send("3\r\n") && c.Until("--- Status and task consoles") && c.Send("1\r\n") &&
                c.Until("VERSLO=") && c.Send("0\r\n") && c.Until("4 Chat\r\n") && c.Send("2\r\n") &&
                c.Until("--- LOG viewer") && c.Send("0\r\n") && c.Until("4 Chat\r\n");
      if (!ok) {
        errors.Add("a console menu did not answer");
        return answered;
      }
      answered += 6;
    }
  }
  return answered;
}

// The far end of GATE's line: echoes every byte on each connection, until the object goes.
class EchoPeer {
 public:
  EchoPeer() : listener_(testing_support::ListenLoopback(&port_, 16)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~EchoPeer() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  int Port() const { return port_; }

 private:
  void Serve() {
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    while (!stop_) {
      if (poll(fds.data(), fds.size(), 200) <= 0) continue;
      for (size_t i = fds.size(); i-- > 0;) {
        if (fds[i].revents == 0) continue;
        if (i == 0) {
          int fd = accept(listener_, nullptr, nullptr);
          if (fd >= 0) fds.push_back({fd, POLLIN, 0});
          continue;
        }
        char buf[8192];
        ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
        if (n <= 0 || !testing_support::SendAll(fds[i].fd, std::string(buf, static_cast<size_t>(n)))) {
          close(fds[i].fd);
          fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) close(fds[i].fd);
  }

  int port_ = 0;
  int listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sets a value of GATE's node as an operator does, with the status program.
bool SetGate(const std::string& name, const std::string& value, bool number) {
  std::vector<std::string> argv = {testing_support::ProgramPath("volmora-status"), "set"};
  if (number) argv.push_back("--int");
  argv.push_back("VOLMORAHOST%TASKS%GATE%" + name);
  argv.push_back(value);
  return testing_support::RunProgram(argv).status == 0;
}

// One GATE client until `end`: exchanges of 4 KiB through the bridge; the exchanges done. What
// a client sends before GATE's line is up is not relayed, so the client first sends a ping byte
// every 200 ms until one comes back, then the block (which holds no ping byte).
// A client socket connected to 127.0.0.1:port within `ms` milliseconds, or -1 (a listener whose
// queue is full lets a blocking connect wait for minutes).
int ConnectWithin(int port, int ms) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int error = 0;
  socklen_t length = sizeof error;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    pollfd p{fd, POLLOUT, 0};
    if (errno != EINPROGRESS || poll(&p, 1, ms) <= 0 ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      close(fd);
      return -1;
    }
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::atomic<int64_t> g_gate_busy{0};
std::atomic<int64_t> g_gate_stalled{0};  // connections that waited 20 s for GATE's line in vain  // connections GATE closed or refused while it served another client

int64_t GateUser(int port, int index, Clock::time_point end, Errors& errors) {
  constexpr char kPing = 'P';
  int64_t done = 0;
  std::string block(4096, '\0');
  for (size_t i = 0; i < block.size(); ++i) {
    block[i] = static_cast<char>((i * 31 + static_cast<size_t>(index) * 7) & 0xFF);
    if (block[i] == kPing) block[i] = '-';
  }
  while (Clock::now() < end) {
    int fd = ConnectWithin(port, 1000);
    // While it serves a client GATE may not listen, or not take connections: like a closed one.
    bool busy = fd < 0;
    // A client that waits 20 s for its line counts as stalled and tries again.
    auto deadline = Clock::now() + std::chrono::seconds(20);
    bool up = false;
    while (!up && !busy && Clock::now() < deadline) {
      if (!testing_support::SendAll(fd, std::string(1, kPing))) {
        busy = true;
        break;
      }
      pollfd p{fd, POLLIN, 0};
      char c;
      if (poll(&p, 1, 200) > 0) (recv(fd, &c, 1, MSG_PEEK) > 0 ? up : busy) = true;
    }
    if (busy) {
      // GATE serves one client and closes the others: this one tries again a moment later.
      if (fd >= 0) close(fd);
      ++g_gate_busy;
      pollfd none{-1, 0, 0};
      poll(&none, 1, 100);
      continue;
    }
    if (!up) {
      close(fd);
      ++g_gate_stalled;
      continue;
    }
    deadline = Clock::now() + std::chrono::seconds(60);
    std::string back;
    if (testing_support::SendAll(fd, block)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // The echoed pings come first.
      while (Clock::now() < deadline && back.size() < block.size()) {
        std::string got = testing_support::ReceiveFor(fd, left, 1, block.size() - back.size());
        if (got.empty()) break;
        if (back.empty()) got.erase(0, got.find_first_not_of(kPing) == std::string::npos ? got.size() : got.find_first_not_of(kPing));
        back += got;
      }
    }
    close(fd);
    if (back != block) {
      errors.Add("GATE relayed " + std::to_string(back.size()) + " bytes of 4096" +
                 (back.size() == block.size() ? " (changed)" : ""));
      return done;
    }
    ++done;
  }
  return done;
}

// Runs `client` on ten threads for the window while the host's VmRSS is sampled; prints the
// figures and checks them.
void LoadRun(const char* name, Installation& inst, double seconds,
             const std::function<int64_t(int, Clock::time_point, Errors&)>& client, Verdict& v) {
  Errors errors;
  std::atomic<int64_t> answered{0};
  const pid_t pid = inst.Pid();
  const long start_kb = ResidentKb(pid);
  long peak_kb = start_kb, middle_kb = start_kb;
  auto from = Clock::now();
  auto end = from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int i = 0; i < g_clients; ++i) {
    threads.emplace_back([&, i] { answered += client(i, end, errors); });
  }
  bool middle_taken = false;
  while (Clock::now() < end) {
    struct timespec ts {0, 200 * 1000 * 1000};
    nanosleep(&ts, nullptr);
    long kb = ResidentKb(pid);
    peak_kb = std::max(peak_kb, kb);
    if (!middle_taken && Seconds(from) >= seconds / 2) {
      middle_kb = kb;
      middle_taken = true;
    }
  }
  for (auto& t : threads) t.join();
  const long end_kb = ResidentKb(pid);
  peak_kb = std::max(peak_kb, end_kb);
  const double took = Seconds(from);
  std::printf("== load %s: %d clients, %.0f s\n", name, g_clients, took);
  std::printf("   answers                  %lld (%.0f/s), errors %d\n", static_cast<long long>(answered.load()),
              static_cast<double>(answered.load()) / took, errors.Count());
  std::printf("   VmRSS                    start %.1f MiB, middle %.1f MiB, peak %.1f MiB, end %.1f MiB\n",
              start_kb / 1024.0, middle_kb / 1024.0, peak_kb / 1024.0, end_kb / 1024.0);
  std::fflush(stdout);
  for (const std::string& e : errors.Texts()) v.Check(false, std::string(name) + ": " + e);
  v.Check(answered > 0, std::string(name) + ": no answer at all");
  v.Check(end_kb > 0, std::string(name) + ": the host ended during the run");
  // A leak grows at the rate of the work: the second half adds about what the first added. A
  // host that is still filling its caches and pools in a short window adds less and less.
  const long first_half = middle_kb - start_kb, second_half = end_kb - middle_kb;
  v.Check(second_half <= middle_kb / 10 + 8192 || 2 * second_half <= first_half,
          std::string(name) + ": the resident size still grows in the second half of the window");
}

}  // namespace

int main(int argc, char** argv) {
  PrepareProcess();
  double seconds = 60;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1.0, std::atof(argv[i + 1]));
    else if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    else if (std::strcmp(argv[i], "--clients") == 0) g_clients = std::max(1, std::atoi(argv[i + 1]));
  }
  Verdict v;
  Installation inst("Start.GATE=sz:SERVICE=GATE\n");
  host_testing::AddConsoleUsers();
  double s = inst.Start();
  if (!v.Check(s >= 0, "the host reaches its main loop: " + inst.Why())) return 1;
  if (only.empty() || only == "clientreq") {
    const int port = inst.Ports().client;
    LoadRun("clientreq", inst, seconds,
            [port](int i, Clock::time_point end, Errors& e) { return RequestClient(port, i, end, e); }, v);
  }
  if (only.empty() || only == "console") {
    const int port = inst.Ports().console;
    LoadRun("console", inst, seconds,
            [port](int, Clock::time_point end, Errors& e) { return ConsoleUser(port, end, e); }, v);
  }
  if (only.empty() || only == "gate") {
    EchoPeer line;
    const int port = testing_support::FreeTcpPort();
    // The node is there once the task runs; the line first, then the socket side, then the mode.
    bool set = testing_support::WaitFor(
        [&] { return SetGate("Link", "TCP:" + std::to_string(line.Port()) + "/SOCKET:127.0.0.1", false); },
        std::chrono::seconds(60));
    set = set && SetGate("Incom", "TCP:" + std::to_string(port) + "/SOCKET:*", false) && SetGate("AutoOpen", "1", true);
    // Ready: the bridge waits for a client in the automatic mode (a probe connection would be
    // a client of its own).
    auto waiting = [] {
      auto r = testing_support::RunProgram(
          {testing_support::ProgramPath("volmora-status"), "get", "VOLMORAHOST%TASKS%GATE%LinkState"});
      return r.out.rfind("РАССОЕДИНЁН. Режим автоматического", 0) == 0;
    };
    if (v.Check(set, "GATE's values set") &&
        v.Check(testing_support::WaitFor(waiting, std::chrono::seconds(60)), "GATE waits for a client")) {
      LoadRun("gate", inst, seconds,
              [port](int i, Clock::time_point end, Errors& e) { return GateUser(port, i, end, e); }, v);
      std::printf("   busy                     %lld connections closed or refused while another client was served\n",
                  static_cast<long long>(g_gate_busy.load()));
      std::printf("   stalled                  %lld connections waited 20 s for the line in vain\n",
                  static_cast<long long>(g_gate_stalled.load()));
    }
  }
  v.Check(inst.Stop() == 0, "the host stops with SIGTERM");
  std::printf("   %s\n", v.ExitStatus() == 0 ? "no error" : "FAILED");
  return v.ExitStatus();
}
