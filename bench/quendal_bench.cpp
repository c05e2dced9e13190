// The completeness checker's grid opened over 500 parameters (100 devices of 5) and 199 days,
// on the embedded SQLite database and on a PostgreSQL server the program starts for itself:
//   quendal_screen_<engine>: from the window's making (its settings document read and checked
//     against the configuration) to its first painted screen, offscreen, in its default mode
//     (device rows, 21 days): "ours" counts the rows and days the screen shows, beside
//     "ref:every_count", the same window reading every count of the list (every row, all 200
//     days) at once. The counter "queries" is the statements the counts took.
// The counts are the archive's values (Trend) counted by the database per parameter and local
// day: 200 days of half-hour values of each parameter, 48 a day, a day missing now and then
// (4.8 million values, written once per engine). The zone is fixed (UTC+3, no summer time), so
// every day has 48 values.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "bench/bench_engines.h"
#include "components/data/unit_routines.h"
#include "platform/core/volmora.h"
#include "tools/Quendal/quendal_window.h"
#include "tools/Quendal/settings_document.h"

namespace {

constexpr int kDevices = 100;
constexpr int kPerDevice = 5;
constexpr int kDaysStored = 200;

class Fixture {
 public:
  // Makes the engine's databases the local ones and fills them once; false with the reason.
  bool Use(bool pg, std::string* error) {
    if (!engines_.UseAsLocal(pg, "VolmoraCNF", error) || !engines_.UseAsLocal(pg, "Volmora", error)) return false;
    vcore::CloseDefaultArchive();
    RefreshCash(0);
    bool& filled = pg ? pg_filled_ : sqlite_filled_;
    if (!filled && !Fill(pg, error)) return false;
    filled = true;
    const QString settings = QString::fromStdString(engines_.Home()) + QStringLiteral("/Settings/Quendal.xml");
    QString written = quendal::BuildSettingsFile(settings);
    if (!written.isEmpty()) {
      *error = written.toStdString();
      return false;
    }
    return true;
  }
  QString DataPath() const { return QString::fromStdString(engines_.Home()); }

 private:
  static bool Run(int h, const std::string& sql, std::string* error) {
    if (ODBC_Execute(h, sql.c_str()) != 0) return true;
    *error = CoreError(h) + " in " + sql.substr(0, 200);
    return false;
  }

  bool Fill(bool pg, std::string* error) {
    int code = 0;
    int cnf = ODBC_Open("VolmoraCNF", &code);
    int data = ODBC_Open("Volmora", &code);
    if (cnf == 0 || data == 0) {
      *error = CoreError(code);
      return false;
    }
    std::string devices = "INSERT INTO TB_Devices(DevId, Parent, IsBranch, Name, SerialNumb, ConnId) VALUES";
    std::string params = "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period) VALUES";
    for (int d = 1; d <= kDevices; ++d) {
      devices += (d > 1 ? "," : "") + std::string("(") + std::to_string(d) + ",0,0,'Счётчик " + std::to_string(d) +
                 "','S" + std::to_string(d) + "',1)";
      for (int k = 0; k < kPerDevice; ++k) {
        const int id = 1000 + d * kPerDevice + k;
        params += (d > 1 || k > 0 ? "," : "") + std::string("(") + std::to_string(id) + ",0,'Канал " +
                  std::to_string(k + 1) + "',1," + std::to_string(d) + "," + std::to_string(k + 1) + ",1800)";
      }
    }
    // The last 200 local days up to today, half-hourly; a day missing every 31 days, shifted
    // per parameter.
    const auto today = ReduceSecond(static_cast<uint32_t>(std::time(nullptr)), 1, 0);
    const uint32_t first = today - (kDaysStored - 1) * 86400u;
    const int halves = kDaysStored * 48;
    char days[1024];
    if (pg) {
      std::snprintf(days, sizeof days,
                    "INSERT INTO Trend(ObjId, DT, Val, Attr, TmEnter) SELECT p, %u + h * 1800, h, 1, %u "
                    "FROM generate_series(%d, %d) p, generate_series(0, %d) h WHERE (p + h / 48) %% 31 <> 0",
                    first, first, 1000 + kPerDevice, 1000 + (kDevices + 1) * kPerDevice - 1, halves - 1);
    } else {
      std::snprintf(days, sizeof days,
                    "WITH RECURSIVE p(x) AS (SELECT %d UNION ALL SELECT x + 1 FROM p WHERE x < %d), "
                    "h(y) AS (SELECT 0 UNION ALL SELECT y + 1 FROM h WHERE y < %d) "
                    "INSERT INTO Trend(ObjId, DT, Val, Attr, TmEnter) SELECT x, %u + y * 1800, y, 1, %u "
                    "FROM p, h WHERE (x + y / 48) %% 31 <> 0",
                    1000 + kPerDevice, 1000 + (kDevices + 1) * kPerDevice - 1, halves - 1, first, first);
    }
    bool ok = Run(cnf, devices, error) && Run(cnf, params, error) && Run(data, days, error);
    ODBC_Close(cnf);
    ODBC_Close(data);
    RefreshCash(0);
    return ok;
  }

  BenchEngines engines_;
  bool sqlite_filled_ = false, pg_filled_ = false;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// One opening of the window: the time to its first painted screen and the statements of its
// counts.
void OpenGrid(benchmark::State& state, bool pg, bool every_count) {
  std::string error;
  if (!Shared().Use(pg, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  int queries = 0;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    {
      quendal::QuendalWindow window(Shared().DataPath());
      window.resize(1000, 640);
      window.show();
      if (every_count) {
        window.Counter().batch_rows = quendal::kMaxRows;
        window.Counter().SetShownDays(quendal::kDays);
      }
      QImage painted = window.grab().toImage();
      benchmark::DoNotOptimize(painted);
      state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
      queries = window.Counter().Queries();
      if (window.Counter().Failed()) {
        state.SkipWithError(window.Counter().Error().toStdString().c_str());
        return;
      }
    }
  }
  state.counters["queries"] = queries;
}

}  // namespace

BENCHMARK_CAPTURE(OpenGrid, sqlite, false, false)->Name("quendal_screen_sqlite/ours")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(OpenGrid, sqlite_every, false, true)->Name("quendal_screen_sqlite/ref:every_count")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(OpenGrid, pg, true, false)->Name("quendal_screen_pg/ours")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(OpenGrid, pg_every, true, true)->Name("quendal_screen_pg/ref:every_count")->Unit(benchmark::kMillisecond)->UseManualTime();

int main(int argc, char** argv) {
  setenv("TZ", "MSK-3", 1);
  tzset();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
