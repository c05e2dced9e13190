// SOAP exchange figures on the embedded SQLite databases: a REQML call for 100 points of 48
// half-hour values each (4,800 rows in the answer), with its time split into the database work,
// the XML and the HTTP around it. Reference: the same database work alone (both databases
// opened, the bound lookup of each point, its archive query and every row read through the
// database class), so each ratio is that part's time over the database time:
//   reqml_call:  the whole call over HTTP on loopback (goal: at most 2, i.e. the overhead beyond
//                the database at most once the database time)
//   reqml_xml:   the call without HTTP minus the database work (request parsing, answer building
//                and saving)
//   reqml_http:  the HTTP call minus the call without HTTP (MIME split and framing, the server)
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "appbase/db/volmora_db.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "tests/support/net.h"
#include "web/server/server.h"
#include "web/soap/exchange.h"
#include "web/soap/soap_page.h"

using namespace vhost;

namespace {

vsoap::DefineSoapService g_pages;

constexpr int kPoints = 100;
constexpr int kValues = 48;
constexpr int32_t kMemInd = 0x40900768;  // ML_ID 54 on a device of type 7
constexpr uint32_t kDay = 1793480400;     // 2026-11-01 00:00 MSK
constexpr int kRounds = 31;
constexpr char kBoundary[] = "BenchBoundary";

double g_db = 0, g_direct = 0, g_call = 0;  // seconds per call

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Serial(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "M%03d", i);
  return text;
}

void Fill() {
  int code = 0;
  int cnf = ODBC_Open("VolmoraCNF", &code);
  int data = ODBC_Open("Volmora", &code);
  if (cnf == 0 || data == 0) {
    std::fprintf(stderr, "the databases cannot be opened\n");
    std::exit(1);
  }
  ODBC_Execute(cnf, "INSERT INTO TB_Dim (DimId, Name, Code) VALUES (1, 'kWh', 245)");
  for (int i = 1; i <= kPoints; ++i) {
    char sql[512];
    std::snprintf(sql, sizeof sql, "INSERT INTO TB_Devices (DevId, Type, Name, SerialNumb) VALUES (%d, 7, 'Meter %d', '%s')",
                  i, i, Serial(i).c_str());
    ODBC_Execute(cnf, sql);
    std::snprintf(sql, sizeof sql,
                  "INSERT INTO TB_Objects (ObjId, Type, DevId, MemInd, DimId, Period, Name) VALUES (%d, 1, %d, %d, 1, 1800, 'P')",
                  1000 + i, i, kMemInd);
    ODBC_Execute(cnf, sql);
    for (int k = 0; k < kValues; ++k) ODBC_Add2Trend2(data, 1000 + i, kDay + 1800u * k, 100 + k * 0.25, 0);
  }
  ODBC_FlushTrend(data);
  ODBC_Close(cnf);
  ODBC_Close(data);
}

std::string Envelope() {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
         "<NS1:TransferEMCOSData xmlns:NS1=\"urn:ST_ExchWebServiceIntf-IST_ExchWebService\"><aDProperty>"
         "<UserId>bench</UserId><aPacked>false</aPacked><Func>REQML</Func><Reserved/><AttType>1</AttType>"
         "</aDProperty></NS1:TransferEMCOSData></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string Packet() {
  std::string rows;
  for (int i = 1; i <= kPoints; ++i) {
    rows += "<ROW PPOINT_CODE=\"" + Serial(i) + "\" PML_ID=\"54\" PBT=\"2026/11/01\" PET=\"2026/11/02\"/>";
  }
  return "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS/>"
         "</METADATA><ROWDATA>" + rows + "</ROWDATA></DATAPACKET>";
}

std::string Body() {
  std::string b = kBoundary;
  return "--" + b + "\r\nContent-Type: text/xml\r\nContent-ID: <root>\r\n\r\n" + Envelope() + "\r\n--" + b +
         "\r\nContent-Type: application/binary\r\nContent-ID: <aData>\r\n\r\n" + Packet() + "\r\n--" + b +
         "\r\nContent-Type: application/binary\r\nContent-ID: <answer>\r\n\r\n\r\n--" + b + "--\r\n";
}

// The database work of the call alone, through the same class and statements.
size_t DatabaseWork() {
  vapp::volmora cnf, dat;
  cnf.Open("VOLMORACNF");
  dat.Open("VOLMORA");
  size_t rows = 0;
  for (int i = 1; i <= kPoints; ++i) {
    std::string code = Serial(i);
    const vcore::odbc::Param params[] = {vcore::odbc::Param::Int(kMemInd), vcore::odbc::Param::Int(7),
                                        vcore::odbc::Param::Text(code)};
    cnf.ExecuteBound("SELECT ObjId,Period FROM TB_Objects,TB_Devices WHERE (TB_Devices.DevId=TB_Objects.DevId) "
                     "AND (MemInd=?) AND (TB_Devices.Type=?) AND (SerialNumb=?)",
                     params, 3);
    if (cnf.Fetch() != 0) continue;
    uint32_t oid = static_cast<uint32_t>(cnf.GetInt(1));
    dat.Trend(oid, kDay, kDay + 86400, 0);
    while (dat.Fetch() == 0) {
      benchmark::DoNotOptimize(dat.GetInt(1));
      benchmark::DoNotOptimize(dat.GetDouble(2));
      benchmark::DoNotOptimize(dat.GetInt(3));
      ++rows;
    }
  }
  return rows;
}

size_t DirectCall(const std::string& body) {
  vsoap::soapblk request[vsoap::kMaxParts], answer[vsoap::kMaxParts];
  int n = vsoap::SplitParts(body.data(), body.size(), kBoundary, request);
  vsoap::SOAP_ExchWebService(request, n, answer, "127.0.0.1");
  return answer[1].data.size();
}

// One POST on a kept connection: the answer's body size, or 0.
size_t HttpCall(int fd, const std::string& body) {
  std::string head = "POST /soap/IST_ExchWebService HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n"
                     "Content-Type: multipart/related; boundary=\"" + std::string(kBoundary) +
                     "\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  if (!testing_support::SendAll(fd, head + body)) return 0;
  std::string in;
  char buffer[65536];
  size_t need = std::string::npos;
  while (need == std::string::npos || in.size() < need) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return 0;
    in.append(buffer, static_cast<size_t>(n));
    size_t end = in.find("\r\n\r\n");
    if (need == std::string::npos && end != std::string::npos) {
      size_t cl = in.find("Content-Length: ");
      if (cl == std::string::npos || cl > end) return 0;
      need = end + 4 + std::stoul(in.substr(cl + 16));
    }
  }
  return in.size();
}

template <class F>
double Seconds(F work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void WebServerBody(void* options) {
  webserver::WebServer server(*static_cast<webserver::ServerOptions*>(options), 0);
  server.Run();
}

void Measure() {
  static BenchHome home;
  ::mkdir((home.Path() + "/Settings").c_str(), 0755);
  ::mkdir((home.Path() + "/WebRoot").c_str(), 0755);
  setenv("TZ", "MSK-3", 1);
  tzset();
  Write(home.Path() + "/Settings/WebService.xml",
        "<?xml version=\"1.0\"?><volmoraxml><profile><webservice users=\"bench\"/></profile></volmoraxml>");
  vos::InstallationKeyStore().Set(vcore::kSettingsKey, "Web.AnonymousPages", vos::RegValue::Text("SOAP"));
  Fill();
  std::string body = Body();
  if (DatabaseWork() != static_cast<size_t>(kPoints * kValues)) {
    std::fprintf(stderr, "the fixture holds other rows than expected\n");
    std::exit(1);
  }
  static webserver::ServerOptions options;
  options.port = testing_support::FreeTcpPort();
  _task* task = TaskInstall(WebServerBody, 0, &options, "SOAPBENCH", 1);
  if (task == nullptr || !testing_support::WaitForListener(options.port)) {
    std::fprintf(stderr, "the server did not start\n");
    std::exit(1);
  }
  int fd = testing_support::ConnectTcp(options.port);
  if (fd < 0 || HttpCall(fd, body) < static_cast<size_t>(kPoints * kValues * 50)) {
    std::fprintf(stderr, "the call over HTTP gave no full answer\n");
    std::exit(1);
  }
  // The three in turn, round by round, so that a change of the machine's load touches each alike;
  // on a thread of their own, as the server's page runs on its task (the main thread's heap is
  // shaped by the fixture's filling).
  std::vector<double> db, direct, call;
  std::thread rounds([&] {
    for (int i = 0; i < kRounds; ++i) {
      call.push_back(Seconds([&] { HttpCall(fd, body); }));
      direct.push_back(Seconds([&] { DirectCall(body); }));
      db.push_back(Seconds([] { DatabaseWork(); }));
    }
  });
  rounds.join();
  g_db = Median(db);
  g_direct = Median(direct);
  g_call = Median(call);
  ::close(fd);
  TaskTerminate(task);
  while (task->state != kTaskEnded) ::usleep(10000);
}

void Report(benchmark::State& state, double seconds) {
  for (auto _ : state) state.SetIterationTime(seconds);
}

void Register(const char* name, double seconds) {
  benchmark::RegisterBenchmark(name, [seconds](benchmark::State& s) { Report(s, seconds); })
      ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Measure();
  Register("reqml_call/ours", g_call);
  Register("reqml_call/ref:database", g_db);
  Register("reqml_xml/ours", std::max(0.0, g_direct - g_db));
  Register("reqml_xml/ref:database", g_db);
  Register("reqml_http/ours", std::max(0.0, g_call - g_direct));
  Register("reqml_http/ref:database", g_db);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
