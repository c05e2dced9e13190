// XML job figures on the embedded SQLite database and on a PostgreSQL server the program starts
// for itself:
//   xml_import_<engine>: a data document of one million values (1,000 parameters of one device,
//     1,000 values each) imported from a file with VolmoraXML action 3 ("ours": read twice, stored
//     through the storage rules in batches) beside the same values queued with ODBC_Add2Trend2 and
//     written with ODBC_FlushTrend ("ref:archive_write", the archive's raw write);
//   xml_export_<engine>: the same values exported into a file with action 0 beside the same rows
//     read with a prepared plain ODBC query ("ref:raw_read").
// Figures are compared by wall-clock time: with PostgreSQL most of the work is the server's.
// Counters: peak_mb, the growth of the resident memory while the job ran (sampled at every
// progress text), and for the import peak_mb_tenth, the same for a document of the same
// parameters with a tenth of the values, which shows that the memory does not grow with the
// number of values.
// A short run (--benchmark_min_time below 0.5, as bench/run.sh --brief passes) uses 20,000
// values; VOLMORA_BENCH_SCALE=<n> divides the full figures by n instead.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_engines.h"
#include "bench/raw_odbc.h"
#include "common/xml/xmljob_texts.h"
#include "common/xml/xmltime.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace {

constexpr uint32_t kBase = 1704067200;  // 2024-01-01 00:00 UTC
constexpr int kValuesPerParameter = 1000;

int g_values = 1000000;

int Parameters(int values) { return std::max(1, values / kValuesPerParameter); }

// Resident memory in MiB.
double ResidentMb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// The largest resident memory seen by the progress callback.
double g_peak = 0;
int Sample(const char*) {
  g_peak = std::max(g_peak, ResidentMb());
  return 0;
}

// The data document of device "BENCH": `per` values of each of its parameters (memind 1.. of
// ObjId 1..).
void WriteDocument(const std::string& path, int per) {
  std::ofstream out(path);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<volmoraxml>\n  <data>\n    <select>\n"
         "      <device serialnumb=\"BENCH\">\n";
  char t[kXmlTimeTextSize];
  for (int p = 1; p <= Parameters(g_values); ++p) {
    out << "        <par memind=\"" << p << "\">\n";
    for (int k = 0; k < per; ++k) {
      FormatXmlTime(kBase + static_cast<uint32_t>(k) * 1800, t, sizeof t);
      out << "          <p t=\"" << t << "\" v=\"" << k * 0.25 << "\" a=\"O\"/>\n";
    }
    out << "        </par>\n";
  }
  out << "      </device>\n    </select>\n  </data>\n</volmoraxml>\n";
}

// One installation for the whole run with the two data sources of each engine, the device and its
// parameters, and the documents.
class Fixture {
 public:
  Fixture() {
    WriteDocument(Document(false), kValuesPerParameter);
    WriteDocument(Document(true), kValuesPerParameter / 10);
  }
  ~Fixture() {
    for (auto* e : {&sqlite_, &pg_}) {
      if (e->data) ODBC_Close(e->data);
    }
    vcore::CloseDefaultArchive();
  }

  std::string Document(bool tenth) const { return engines_.Home() + (tenth ? "/tenth.xml" : "/data.xml"); }
  std::string Output() const { return engines_.Home() + "/export.xml"; }

  struct Engine {
    bool pg = false;
    std::string data_connection;
    int data = 0;
  };

  // Makes the engine's databases the local ones; false with the reason.
  bool Use(bool pg, Engine** out, std::string* error) {
    Engine& e = pg ? pg_ : sqlite_;
    e.pg = pg;
    if (!engines_.UseAsLocal(pg, "VolmoraCNF", error) || !engines_.UseAsLocal(pg, "Volmora", error)) return false;
    e.data_connection = engines_.Connection(pg, "Volmora", error);
    if (e.data == 0) {
      int code = 0;
      int cnf = ODBC_Open("VolmoraCNF", &code);
      e.data = cnf != 0 ? ODBC_Open("Volmora", &code) : 0;
      if (e.data == 0 || !Configure(cnf)) {
        *error = CoreError(cnf != 0 ? cnf : code);
        return false;
      }
      ODBC_Close(cnf);
    }
    *out = &e;
    return true;
  }

  // Empties the archive. On PostgreSQL the tables are truncated: deleted rows would stay behind
  // until a vacuum, and a run would write over the dead rows of the run before it, or beside the
  // server's own vacuum of them, as chance has it. A checkpoint then writes out what the runs
  // before left in the server's buffers and log, so that none of that falls inside a timed run.
  static bool Clear(const Engine& e) {
    if (e.pg) return ODBC_Execute(e.data, "TRUNCATE Trend, Current, Trend2") && ODBC_Execute(e.data, "CHECKPOINT");
    return ODBC_Execute(e.data, "DELETE FROM Trend") && ODBC_Execute(e.data, "DELETE FROM Current") &&
           ODBC_Execute(e.data, "DELETE FROM Trend2");
  }

 private:
  static bool Configure(int cnf) {
    if (!ODBC_Execute(cnf, "INSERT INTO TB_Devices(DevId, Name, SerialNumb) VALUES(1, 'bench', 'BENCH')")) return false;
    for (int p = 1; p <= Parameters(g_values); ++p) {
      std::string sql = "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, DevId, MemInd, Period) VALUES(" +
                        std::to_string(p) + ", 'p', 1, 0, 1, " + std::to_string(p) + ", 1800)";
      if (!ODBC_Execute(cnf, sql.c_str())) return false;
    }
    return true;
  }

  BenchEngines engines_;
  Engine sqlite_, pg_;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

Fixture::Engine* Engine(benchmark::State& state, bool pg) {
  Fixture::Engine* e = nullptr;
  std::string error;
  if (!Shared().Use(pg, &e, &error)) {
    state.SkipWithError(error.c_str());
    return nullptr;
  }
  return e;
}

// The growth of the resident memory while `job` runs.
template <class Job>
double PeakGrowth(Job job) {
  double before = ResidentMb();
  g_peak = before;
  job();
  return std::max(g_peak, ResidentMb()) - before;
}

void ImportOurs(benchmark::State& state, bool pg) {
  Fixture::Engine* e = Engine(state, pg);
  if (e == nullptr) return;
  double peak = 0, tenth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!Fixture::Clear(*e)) state.SkipWithError("clear failed");
    state.ResumeTiming();
    int code = 0;
    peak = std::max(peak, PeakGrowth([&] {
      code = VolmoraXML(kXmlImportData, Shared().Document(false).c_str(), nullptr, Sample, nullptr);
    }));
    if (code != 1) {
      state.SkipWithError(("import failed with " + std::to_string(code)).c_str());
      return;
    }
  }
  // After the timed loop: the document a tenth the size.
  Fixture::Clear(*e);
  tenth = PeakGrowth([&] { VolmoraXML(kXmlImportData, Shared().Document(true).c_str(), nullptr, Sample, nullptr); });
  state.SetItemsProcessed(state.iterations() * Parameters(g_values) * kValuesPerParameter);
  state.counters["peak_mb"] = peak;
  state.counters["peak_mb_tenth"] = tenth;
}

void ImportRaw(benchmark::State& state, bool pg) {
  Fixture::Engine* e = Engine(state, pg);
  if (e == nullptr) return;
  const int parameters = Parameters(g_values);
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!Fixture::Clear(*e)) state.SkipWithError("clear failed");
    state.ResumeTiming();
    int written = 0;
    peak = std::max(peak, PeakGrowth([&] {
      for (int p = 1; p <= parameters; ++p) {
        for (int k = 0; k < kValuesPerParameter; ++k) {
          ODBC_Add2Trend2(e->data, static_cast<uint32_t>(p), kBase + static_cast<uint32_t>(k) * 1800, k * 0.25, 1);
        }
      }
      written = ODBC_FlushTrend(e->data);
      g_peak = std::max(g_peak, ResidentMb());
    }));
    if (written != parameters * kValuesPerParameter) {
      state.SkipWithError("archive write failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * parameters * kValuesPerParameter);
  state.counters["peak_mb"] = peak;
}

// Makes sure the archive holds the document's values.
bool Filled(Fixture::Engine* e) {
  if (ODBC_Execute(e->data, "SELECT count(*) FROM Trend") == 0 || ODBC_Fetch(e->data) != 0) return false;
  int n = 0, cell = 4;
  ODBC_GetData(e->data, 1, &cell, &n);
  ODBC_Fetch(e->data);
  if (n == Parameters(g_values) * kValuesPerParameter) return true;
  return Fixture::Clear(*e) &&
         VolmoraXML(kXmlImportData, Shared().Document(false).c_str(), nullptr, nullptr, nullptr) == 1;
}

const char* kQuery =
    "<volmoraxml><query from=\"2024/01/01\" to=\"2024/12/31\"><select><device serialnumb=\"BENCH\"/></select>"
    "</query></volmoraxml>";

void ExportOurs(benchmark::State& state, bool pg) {
  Fixture::Engine* e = Engine(state, pg);
  if (e == nullptr) return;
  if (!Filled(e)) {
    state.SkipWithError("the archive could not be filled");
    return;
  }
  double peak = 0;
  for (auto _ : state) {
    int code = 0;
    peak = std::max(peak, PeakGrowth([&] {
      code = VolmoraXML(kXmlExportData, kQuery, Shared().Output().c_str(), Sample, nullptr);
    }));
    if (code != 1) {
      state.SkipWithError(("export failed with " + std::to_string(code)).c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * Parameters(g_values) * kValuesPerParameter);
  state.counters["peak_mb"] = peak;
}

void ExportRaw(benchmark::State& state, bool pg) {
  Fixture::Engine* e = Engine(state, pg);
  if (e == nullptr || !Filled(e)) {
    if (e != nullptr) state.SkipWithError("the archive could not be filled");
    return;
  }
  RawConnection raw(e->data_connection);
  if (!raw.ok()) {
    state.SkipWithError("raw connect failed");
    return;
  }
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, raw.dbc(), &st);
  SQLINTEGER oid = 0, dt = 0, attr = 0;
  double val = 0;
  SQLLEN ind[3];
  SQLPrepare(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(
                     "SELECT DT, Val, Attr FROM Trend WHERE ObjId=? AND DT>=0 ORDER BY DT")),
             SQL_NTS);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &oid, 0, nullptr);
  SQLBindCol(st, 1, SQL_C_SLONG, &dt, 0, &ind[0]);
  SQLBindCol(st, 2, SQL_C_DOUBLE, &val, 0, &ind[1]);
  SQLBindCol(st, 3, SQL_C_SLONG, &attr, 0, &ind[2]);
  int64_t rows = 0;
  for (auto _ : state) {
    double sum = 0;
    for (int p = 1; p <= Parameters(g_values); ++p) {
      oid = p;
      SQLExecute(st);
      while (SQLFetch(st) == SQL_SUCCESS) {
        sum += dt + val + attr;
        ++rows;
      }
      SQLCloseCursor(st);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(rows);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

BENCHMARK_CAPTURE(ImportOurs, sqlite, false)->Name("xml_import_sqlite/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ImportRaw, sqlite, false)->Name("xml_import_sqlite/ref:archive_write")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ExportOurs, sqlite, false)->Name("xml_export_sqlite/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ExportRaw, sqlite, false)->Name("xml_export_sqlite/ref:raw_read")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ImportOurs, pg, true)->Name("xml_import_pg/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ImportRaw, pg, true)->Name("xml_import_pg/ref:archive_write")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ExportOurs, pg, true)->Name("xml_export_pg/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ExportRaw, pg, true)->Name("xml_export_pg/ref:raw_read")->Unit(benchmark::kMillisecond)->UseRealTime();

// The size of the run: full, brief (a short minimum time), or divided by VOLMORA_BENCH_SCALE.
void ChooseScale(int argc, char** argv) {
  int divide = 1;
  for (int i = 1; i < argc; ++i) {
    const char* flag = "--benchmark_min_time=";
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0 && std::atof(argv[i] + std::strlen(flag)) < 0.5) {
      divide = 50;
    }
  }
  if (const char* s = std::getenv("VOLMORA_BENCH_SCALE")) divide = std::max(1, std::atoi(s));
  g_values = std::max(kValuesPerParameter * 10, g_values / divide);
}

}  // namespace

int main(int argc, char** argv) {
  ChooseScale(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
