// Trend viewer figures on the embedded SQLite database and on a PostgreSQL server the program
// starts for itself:
//   quarvis_first_screen_<1y|10y>_<engine>: a parameter with one or ten years of half-hour values
//     (17,520 or 175,200 archive rows) picked as the viewer picks it on the connections it keeps
//     open: the parameter read from the configuration, the value list set up in gap mode, and its
//     first screen of 40 rows made into their texts. The goal is a time, the same for one and ten
//     years.
// Counters: held_kb, the heap in use (glibc's count) after the first screen, beside all_held_kb
//   and all_ms, the same list with every row of the span read at once (as a list that holds its
//   whole query does): ours stays the same for one and ten years, the other grows with the
//   archive; count_ms, the count of the values that the viewer runs in the background.
// A short run (--benchmark_min_time below 0.5, as bench/run.sh --brief passes) keeps the figures
// whole: filling the archive is done once per engine.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QString>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_engines.h"
#include "components/data/tvolmora.h"
#include "tools/Quarvis/parameter_pick.h"
#include "tools/Quarvis/value_texts.h"
#include "tools/Quarvis/value_rows.h"

namespace {

constexpr uint32_t kEnd = 1735686000;  // 2024-12-31 23:00 UTC
constexpr uint32_t kHalfHour = 1800;
constexpr int kScreen = 40;
constexpr int kRowsPerYear = 365 * 48;

// The archive of each engine: parameter 1 with a year of values, parameter 10 with ten years,
// both ending at kEnd.
class Fixture {
 public:
  ~Fixture() { vcore::CloseDefaultArchive(); }

  bool Use(bool pg, std::string* error) {
    if (!engines_.UseAsLocal(pg, "VolmoraCNF", error) || !engines_.UseAsLocal(pg, "Volmora", error)) return false;
    bool& filled = pg ? pg_filled_ : sqlite_filled_;
    if (filled) return true;
    int code = 0;
    const int cnf = ODBC_Open("VolmoraCNF", &code);
    const int data = cnf != 0 ? ODBC_Open("Volmora", &code) : 0;
    bool ok = data != 0 && ODBC_Execute(cnf, "INSERT INTO TB_Devices(DevId, Name, SerialNumb) VALUES(1, 'bench', 'B')");
    for (int years : {1, 10}) {
      const std::string sql = "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, DevId, MemInd, Period) VALUES(" +
                              std::to_string(years) + ", 'p', 1, 0, 1, " + std::to_string(years) + ", 1800)";
      ok = ok && ODBC_Execute(cnf, sql.c_str());
      const int rows = years * kRowsPerYear;
      for (int k = 0; ok && k < rows; ++k) {
        ok = ODBC_Add2Trend2(data, static_cast<uint32_t>(years), Start(years) + static_cast<uint32_t>(k) * kHalfHour,
                             k * 0.25, 1) == 1;
      }
      ok = ok && ODBC_FlushTrend(data) == rows;
    }
    if (!ok) *error = CoreError(data != 0 ? data : cnf != 0 ? cnf : code);
    if (data != 0) ODBC_Close(data);
    if (cnf != 0) ODBC_Close(cnf);
    filled = ok;
    return ok;
  }

  static uint32_t Start(int years) { return kEnd - static_cast<uint32_t>(years * kRowsPerYear) * kHalfHour; }

 private:
  BenchEngines engines_;
  bool sqlite_filled_ = false, pg_filled_ = false;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

size_t HeapInUse() { return mallinfo2().uordblks; }

// The pick and the first screen, on the connections the viewer keeps open from pick to pick: the
// texts of the screen's rows into `texts`. (The count of the values runs in the background.)
void FirstScreen(int years, vgui::TVolmora& cnf, vgui::TVolmora& data, quarvis::ValueRows& rows,
                 std::vector<QStringList>& texts) {
  const uint32_t from = Fixture::Start(years), to = kEnd;
  data.Open(QStringLiteral("$$Volmora"));
  const quarvis::ParameterInfo info = quarvis::ReadParameterInfo(cnf, QString(), static_cast<uint32_t>(years));
  rows.Open(std::make_unique<quarvis::ArchiveReader>(data, static_cast<uint32_t>(years), from, to,
                                                     quarvis::PeriodSeconds(info.period)),
            quarvis::RowSetup(info.period, true, from, to, -1));
  for (int i = 0; i < kScreen; ++i) {
    if (const quarvis::rezitm* r = rows.Row(i)) texts.push_back(quarvis::ValueTexts(*r, data));
  }
}

// The same list with every row of the span read at once: the heap it holds, and the time.
void ReadAll(int years, double* held_kb, double* ms) {
  const auto start = std::chrono::steady_clock::now();
  const size_t before = HeapInUse();
  vgui::TVolmora data;
  data.Open(QStringLiteral("$$Volmora"));
  vapp::TrendCursor cursor{{static_cast<uint32_t>(years)}, Fixture::Start(years), kEnd};
  std::vector<vapp::TrendRow> all;
  data.ReadTrendRows(cursor, static_cast<size_t>(years) * kRowsPerYear + 1, all);
  std::vector<QStringList> texts;
  for (int i = 0; i < kScreen && i < static_cast<int>(all.size()); ++i) {
    quarvis::rezitm r{all[static_cast<size_t>(i)].time, all[static_cast<size_t>(i)].value,
                      all[static_cast<size_t>(i)].attribute, all[static_cast<size_t>(i)].entered};
    texts.push_back(quarvis::ValueTexts(r, data));
  }
  *held_kb = (static_cast<double>(HeapInUse()) - static_cast<double>(before)) / 1024;
  *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void FirstScreenFigure(benchmark::State& state, int years, bool pg) {
  std::string error;
  if (!Shared().Use(pg, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  vgui::TVolmora cnf, data;
  cnf.Open(QStringLiteral("$$VolmoraCNF"));
  data.Open(QStringLiteral("$$Volmora"));
  double held = 0;
  for (auto _ : state) {
    const size_t before = HeapInUse();
    quarvis::ValueRows rows;
    std::vector<QStringList> texts;
    FirstScreen(years, cnf, data, rows, texts);
    if (static_cast<int>(texts.size()) != kScreen) {
      state.SkipWithError("the first screen is not full");
      return;
    }
    held = std::max(held, (static_cast<double>(HeapInUse()) - static_cast<double>(before)) / 1024);
  }
  // The count that follows in the background, for the record.
  const auto start = std::chrono::steady_clock::now();
  quarvis::CountValues(data, static_cast<uint32_t>(years), Fixture::Start(years), kEnd);
  state.counters["count_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  double all_held = 0, all_ms = 0;
  ReadAll(years, &all_held, &all_ms);
  state.counters["held_kb"] = held;
  state.counters["all_held_kb"] = all_held;
  state.counters["all_ms"] = all_ms;
}

}  // namespace

BENCHMARK_CAPTURE(FirstScreenFigure, sqlite_1y, 1, false)
    ->Name("quarvis_first_screen_1y_sqlite/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(FirstScreenFigure, sqlite_10y, 10, false)
    ->Name("quarvis_first_screen_10y_sqlite/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(FirstScreenFigure, pg_1y, 1, true)
    ->Name("quarvis_first_screen_1y_pg/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(FirstScreenFigure, pg_10y, 10, true)
    ->Name("quarvis_first_screen_10y_pg/ours")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
