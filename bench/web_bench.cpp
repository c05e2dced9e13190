// Web server figures: wrk with 10 connections against a 4 KB static page (wrk's own run, whose
// HTTP/1.1 connections stay open, and a new connection for each request, each without a logon and
// with HTTP Basic) and the main page, our server against nginx (nginx-light, two workers, the same
// folder, the same user and password, started here on free ports): time per request and the 99th
// percentile latency; the worst 99th
// percentile of the logon figures on its own; 200 logged-on clients connecting at once, the time
// until the last has its answer; and the gzip writer on a 1 MB page against Python's zlib with the
// same parameters.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "common/memory/mem.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "platform/os/process.h"
#include "tests/support/net.h"
#include "web/server/gzip.h"
#include "web/server/server.h"

using namespace vhost;

namespace {

struct Load {
  double seconds_per_request = 0;
  double p99_seconds = 0;
};
std::map<std::string, Load> g_loads;   // "<figure>/<who>"
double g_logon_p99 = 0;                // seconds: the worst 99th percentile with a logon (ours)
double g_crowd = 0;                    // seconds until the last of 200 logged-on clients is answered

constexpr char kUser[] = "bench";
constexpr char kPassword[] = "bench-pw";
constexpr char kBasic[] = "Authorization: Basic YmVuY2g6YmVuY2gtcHc=";  // bench:bench-pw
double g_gzip_python = 0;              // seconds per 1 MB member
std::string g_page;                    // the 1 MB page

int BenchSeconds() {
  const char* s = std::getenv("VOLMORA_BENCH_SECONDS");
  return s != nullptr && std::atoi(s) > 0 ? std::atoi(s) : 5;
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a program with its standard output in a file; returns that output.
std::string Output(const std::vector<std::string>& argv, const std::string& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = vos::SpawnProgram(argv, fd);
  ::close(fd);
  if (pid < 0) return "";
  vos::WaitProgram(pid, 0, {});
  return Read(file);
}

// "1.23ms" and the like, in seconds.
double Duration(const std::string& text) {
  double v = std::atof(text.c_str());
  if (text.find("us") != std::string::npos) return v / 1e6;
  if (text.find("ms") != std::string::npos) return v / 1e3;
  if (text.find('s') != std::string::npos) return v;
  return v;
}

// wrk with 10 connections; `logon` adds the Basic credentials; `keep` leaves wrk's requests as
// they are (HTTP/1.1 without a Connection header: the connections stay open), else every request
// asks for a connection of its own.
Load Wrk(const std::string& url, const std::string& home, bool logon = false, bool keep = true) {
  std::vector<std::string> argv = {"/usr/bin/wrk", "-t2", "-c10", "-d" + std::to_string(BenchSeconds()) + "s",
                                   "--latency"};
  if (!keep) argv.insert(argv.end(), {"-H", "Connection: close"});
  if (logon) argv.insert(argv.end(), {"-H", kBasic});
  argv.push_back(url);
  std::string out = Output(argv, home + "/wrk.txt");
  Load load;
  size_t rps = out.find("Requests/sec:");
  if (rps != std::string::npos) load.seconds_per_request = 1.0 / std::atof(out.c_str() + rps + 13);
  size_t p99 = out.find(" 99%");
  if (p99 != std::string::npos) {
    std::istringstream line(out.substr(p99 + 4));
    std::string value;
    line >> value;
    load.p99_seconds = Duration(value);
  }
  if (rps == std::string::npos) std::fprintf(stderr, "wrk gave no figures for %s:\n%s\n", url.c_str(), out.c_str());
  return load;
}

// 200 clients connect at once and ask for the page with credentials: seconds until the last has
// its whole answer (-1 when one got none, or not the page).
double Crowd(int port, const std::string& target) {
  constexpr int kClients = 200;
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: bench\r\n" + kBasic + "\r\n\r\n";
  struct Client {
    int fd = -1;
    bool sent = false, done = false;
    std::string got;
  };
  std::vector<Client> clients(kClients);
  auto start = std::chrono::steady_clock::now();
  for (Client& c : clients) {
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  int left = kClients;
  auto deadline = start + std::chrono::seconds(60);
  while (left > 0 && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> fds;
    for (Client& c : clients) {
      if (!c.done) fds.push_back({c.fd, static_cast<short>(c.sent ? POLLIN : POLLOUT), 0});
    }
    if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
    size_t i = 0;
    for (Client& c : clients) {
      if (c.done) continue;
      short ready = fds[i++].revents;
      if (ready == 0) continue;
      if (!c.sent) {
        c.sent = ::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
        if (!c.sent) return -1;
        continue;
      }
      char bytes[8192];
      ssize_t n = ::recv(c.fd, bytes, sizeof bytes, 0);
      if (n > 0) c.got.append(bytes, static_cast<size_t>(n));
      size_t head = c.got.find("\r\n\r\n"), length = c.got.find("Content-Length: ");
      bool whole = head != std::string::npos && length != std::string::npos &&
                   c.got.size() >= head + 4 + std::stoul(c.got.substr(length + 16));
      if (whole || n <= 0) {
        if (!whole || c.got.rfind("HTTP/1.1 200 OK", 0) != 0) return -1;
        c.done = true;
        ::close(c.fd);
        --left;
      }
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (Client& c : clients) {
    if (!c.done) ::close(c.fd);
  }
  return left == 0 ? seconds : -1;
}

void WebServerBody(void* options) {
  webserver::WebServer server(*static_cast<webserver::ServerOptions*>(options), 0);
  server.Run();
}

// nginx on `port` for everyone and on `logon_port` for the bench user (auth_basic).
pid_t StartNginx(const std::string& home, const std::string& root, int port, int logon_port) {
  std::string prefix = home + "/nginx";
  ::mkdir(prefix.c_str(), 0755);
  std::string conf = prefix + "/nginx.conf";
  Write(conf, std::string(getuid() == 0 ? "user root;\n" : "") +
                  "daemon off;\nworker_processes 2;\nerror_log " + prefix + "/error.log;\npid " +
                  prefix + "/nginx.pid;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
                  "  client_body_temp_path " + prefix + "/body;\n  proxy_temp_path " + prefix + "/proxy;\n"
                  "  fastcgi_temp_path " + prefix + "/fastcgi;\n  uwsgi_temp_path " + prefix + "/uwsgi;\n"
                  "  scgi_temp_path " + prefix + "/scgi;\n  keepalive_requests 100000000;\n"
                  "  default_type text/html;\n  server {\n    listen 127.0.0.1:" + std::to_string(port) +
                  ";\n    root " + root + ";\n  }\n  server {\n    listen 127.0.0.1:" + std::to_string(logon_port) +
                  ";\n    root " + root + ";\n    auth_basic \"Volmora\";\n    auth_basic_user_file " + prefix +
                  "/users;\n  }\n}\n");
  Write(prefix + "/users", std::string(kUser) + ":{PLAIN}" + kPassword + "\n");
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t pid = vos::SpawnProgram({"/usr/sbin/nginx", "-p", prefix, "-c", conf}, null_fd);
  ::close(null_fd);
  return pid;
}

void Measure() {
  static BenchHome home;
  std::string root = home.Path() + "/WebRoot";
  ::mkdir(root.c_str(), 0755);
  ::mkdir((home.Path() + "/Settings").c_str(), 0755);
  Write(root + "/bench4k.htm", "<html><body>" + std::string(4096 - 28, 'x') + "</body></html>");
  Write(root + "/default.htm", "<html><body><h1>Volmora</h1><p>" + std::string(1000, 'm') + "</p></body></html>");
  for (int i = 0; g_page.size() < 1'000'000; ++i) {
    g_page += "<tr><td>" + std::to_string(i) + "</td><td>" + std::to_string(i * 7919 % 100003) + "</td></tr>\r\n";
  }
  Write(home.Path() + "/page.htm", g_page);
  if (AddUser(kUser, "b", kPassword, rtReports, 1) <= 0) {
    std::fprintf(stderr, "the bench user cannot be made\n");
    std::exit(1);
  }
  // One server opens its pages to everyone, the other asks for a logon (the setting is read when
  // a server starts).
  auto store = vos::InstallationKeyStore();
  static webserver::ServerOptions options, logon_options;
  store.Set(vcore::kSettingsKey, "Web.AnonymousPages", vos::RegValue::Text("*"));
  options.port = testing_support::FreeTcpPort();
  _task* task = TaskInstall(WebServerBody, 0, &options, "WEBBENCH", 1);
  bool up = task != nullptr && testing_support::WaitForListener(options.port);
  store.Set(vcore::kSettingsKey, "Web.AnonymousPages", vos::RegValue::Text(""));
  logon_options.port = testing_support::FreeTcpPort();
  _task* logon_task = TaskInstall(WebServerBody, 0, &logon_options, "WEBLOGON", 1);
  int nginx_port = testing_support::FreeTcpPort(), nginx_logon_port = testing_support::FreeTcpPort();
  pid_t nginx = StartNginx(home.Path(), root, nginx_port, nginx_logon_port);
  if (!up || logon_task == nullptr || !testing_support::WaitForListener(logon_options.port) ||
      !testing_support::WaitForListener(nginx_port) || !testing_support::WaitForListener(nginx_logon_port)) {
    std::fprintf(stderr, "the servers did not start\n");
    std::exit(1);
  }
  auto url = [](int port) { return "http://127.0.0.1:" + std::to_string(port); };
  std::string ours = url(options.port), ref = url(nginx_port);
  std::string ours_logon = url(logon_options.port), ref_logon = url(nginx_logon_port);
  g_loads["static4k/ours"] = Wrk(ours + "/bench4k.htm", home.Path());
  g_loads["static4k/ref:nginx"] = Wrk(ref + "/bench4k.htm", home.Path());
  g_loads["static4k_close/ours"] = Wrk(ours + "/bench4k.htm", home.Path(), false, false);
  g_loads["static4k_close/ref:nginx"] = Wrk(ref + "/bench4k.htm", home.Path(), false, false);
  g_loads["static4k_logon/ours"] = Wrk(ours_logon + "/bench4k.htm", home.Path(), true);
  g_loads["static4k_logon/ref:nginx"] = Wrk(ref_logon + "/bench4k.htm", home.Path(), true);
  g_loads["static4k_logon_close/ours"] = Wrk(ours_logon + "/bench4k.htm", home.Path(), true, false);
  g_loads["static4k_logon_close/ref:nginx"] = Wrk(ref_logon + "/bench4k.htm", home.Path(), true, false);
  g_loads["mainpage/ours"] = Wrk(ours + "/", home.Path());
  g_loads["mainpage/ref:nginx"] = Wrk(ref + "/default.htm", home.Path());
  g_logon_p99 = std::max(g_loads["static4k_logon/ours"].p99_seconds, g_loads["static4k_logon_close/ours"].p99_seconds);
  // The crowd's first run meets an empty memory of passed logons; the worst of three counts.
  for (int run = 0; run < 3; ++run) {
    double t = Crowd(logon_options.port, "/bench4k.htm");
    g_crowd = t < 0 || g_crowd < 0 ? -1 : std::max(g_crowd, t);
  }
  if (g_crowd < 0) std::fprintf(stderr, "a client of the crowd got no answer\n");
  ::kill(nginx, SIGQUIT);
  vos::WaitProgram(nginx, 10000, {});
  for (_task* t : {task, logon_task}) TaskTerminate(t);
  while (task->state != kTaskEnded || logon_task->state != kTaskEnded) ::usleep(10000);

  // Python's zlib: the same raw deflate at the default level, timed by Python itself.
  std::string py = Output({"/usr/bin/python3", "-c",
                           "import sys,time,zlib\n"
                           "d=open(sys.argv[1],'rb').read()\n"
                           "n=20;t=time.perf_counter()\n"
                           "for _ in range(n):\n"
                           "  c=zlib.compressobj(-1,8,-15);c.compress(d);c.flush();zlib.crc32(d)\n"
                           "print((time.perf_counter()-t)/n)\n",
                           home.Path() + "/page.htm"},
                          home.Path() + "/py.txt");
  g_gzip_python = std::atof(py.c_str());
}

void Report(benchmark::State& state, double seconds) {
  for (auto _ : state) state.SetIterationTime(seconds);
}

void GzipOurs(benchmark::State& state) {
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    webserver::CA2GZIPT<10, -1, 0> gz(g_page.data(), g_page.size());
    benchmark::DoNotOptimize(gz.Length);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_page.size()));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Measure();
  for (const auto& [name, load] : g_loads) {
    double per = load.seconds_per_request, p99 = load.p99_seconds;
    benchmark::RegisterBenchmark(name.c_str(), [per](benchmark::State& s) { Report(s, per); })
        ->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
    std::string tail = name.substr(0, name.find('/')) + "_p99" + name.substr(name.find('/'));
    benchmark::RegisterBenchmark(tail.c_str(), [p99](benchmark::State& s) { Report(s, p99); })
        ->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
  }
  double logon_p99 = g_logon_p99, crowd = g_crowd;
  benchmark::RegisterBenchmark("logon_p99/ours", [logon_p99](benchmark::State& s) { Report(s, logon_p99); })
      ->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
  if (crowd > 0) {
    benchmark::RegisterBenchmark("crowd200_logon/ours", [crowd](benchmark::State& s) { Report(s, crowd); })
        ->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("gzip1mb/ours", GzipOurs)->UseManualTime()->Unit(benchmark::kMicrosecond);
  double py = g_gzip_python;
  benchmark::RegisterBenchmark("gzip1mb/ref:python_zlib", [py](benchmark::State& s) { Report(s, py); })
      ->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
