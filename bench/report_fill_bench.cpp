// The report fill of a 3,000-link template, 48 half-hour values per link (one row per link, as
// SPLIT=1 lays it out), on the embedded SQLite archive. The links are collected and resolved
// once; each figure times the parameter pass: archive read, layout and the range writes.
//
// fill_memory: the pass into a sheet held in memory, against the raw archive read of the
//   same 144,000 values through the database class (Trend, Fetch, GetInt, GetDouble).
//   Goal: at most 1.5x the raw read.
// fill_calc: the pass into a headless Calc (the facade gathers the touching ranges), against
//   one block write of the same values through the facade. Goal: the fill under 5 s.
// report_run: a whole report in Calc as the generator runs it: the office started, a real
//   workbook file with the 3,000 linked cells' comments opened, the links collected from its
//   comments and resolved, the marker set, the values filled, the workbook saved. Goal: under 4 s.
// A short run (--benchmark_min_time below 0.5, as bench/run.sh --brief passes) fills 300 links.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "appbase/db/volmora_db.h"
#include "platform/core/volmora.h"
#include "report_generator/fill/fill_collect.h"
#include "report_generator/fill/fill_markers.h"
#include "report_generator/fill/fill_params.h"
#include "report_generator/fill/fill_report.h"
#include "report_generator/spreadsheet/cell_names.h"
#include "report_generator/spreadsheet/office.h"
#include "report_generator/spreadsheet/test_workbook.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kDay = 1706742000;  // 2024-02-01 00:00 in central Europe
constexpr int kValues = 48;
int g_links = 3000;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

bool Exec(int h, const std::string& sql) {
  if (ODBC_Execute(h, sql.c_str()) != 0) return true;
  char text[512];
  ODBC_GetError(h, sizeof text, text);
  std::fprintf(stderr, "%s: %s\n", sql.c_str(), text);
  return false;
}

// One installation: one device with a parameter per link, a day of half-hour values each, and
// the template's links collected and resolved.
class Fixture {
 public:
  Fixture() {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    int code = 0;
    int cnf = ODBC_Open("VolmoraCNF", &code);
    int data = ODBC_Open("Volmora", &code);
    const std::string n = std::to_string(g_links);
    bool ok = cnf && data && Exec(cnf, "INSERT INTO TB_Devices (DevId, DevNum, SerialNumb) VALUES (1, 1, '0812345')") &&
              Exec(cnf, "WITH RECURSIVE p(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM p WHERE x < " + n +
                            ") INSERT INTO TB_Objects (ObjId, DevId, MemInd, Period) SELECT x, 1, x, 1800 FROM p") &&
              Exec(data, "WITH RECURSIVE p(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM p WHERE x < " + n +
                             "), k(y) AS (SELECT 0 UNION ALL SELECT y + 1 FROM k WHERE y < 47) "
                             "INSERT INTO Trend (ObjId, DT, Val, Attr, TmEnter) SELECT x, " +
                             std::to_string(kDay) + " + y * 1800, x + y * 0.5, 0, 0 FROM p, k");
    if (cnf) ODBC_Close(cnf);
    if (data) ODBC_Close(data);
    if (!ok) throw std::runtime_error("the fixture could not be written");

    vsheet::TestWorkbook book;
    book.NewWorkbook();
    book.SetComment("A1", "DATE=DT1 NAME=\"DT1\" TYPE=1 DONTASK=0", false);
    for (int i = 1; i <= g_links; ++i) {
      book.SetComment("A" + std::to_string(i + 1),
                      "OID=" + std::to_string(i) + " NAME=\"p\" SN=0812345 MEMIND=" + std::to_string(i) +
                          " PERIOD=1800 FROM=DT1:0 TO=DT1:1 VIEW=1 MLTLINE=1 SPLIT=1",
                      false);
    }
    settings_.dates = {{1, kDay}};
    // The same template as a workbook file, its links in its cells' comments (written by the
    // office itself, as the template editor writes them).
    template_ = home_.Path() + "/template.xls";
    {
      vsheet::xOffice office(1);
      if (!office.Started()) throw std::runtime_error("the office did not start: " + office.LastErrorText());
      office.NewWorkbook();
      office.SelectSheet(1);
      for (int row = 1; row <= g_links + 1; ++row) {
        const std::string cell = "A" + std::to_string(row);
        office.SetComment(cell, book.GetComment(cell), false);
      }
      office.SaveAs(template_, vsheet::kFormatXls);
    }
    kalvor::FillLog log(settings_);
    int sheet = 0;
    kalvor::CollectLinks(book, tables_, log, &sheet);
    kalvor::ResolveLinks(tables_, log);
    kalvor::SetMarkerMoments(book, tables_, log, &sheet);
    if (static_cast<int>(tables_.cells.size()) != g_links) throw std::runtime_error("links not collected");
  }

  // One parameter pass into `book`; the number of values read.
  int Pass(vsheet::Spreadsheet& book) {
    vapp::volmora data;
    kalvor::OpenOnServer(data, settings_, "Volmora");
    kalvor::FillLog log(settings_);
    int sheet = 0, count = 0;
    if (kalvor::ParameterPass(book, tables_, data, log, &sheet, &count) != 0) throw std::runtime_error("a link failed");
    return count;
  }

  const kalvor::FillSettings& Settings() const { return settings_; }
  const std::string& Template() const { return template_; }

  // The same values read through the database class; their sum.
  double RawRead() {
    vapp::volmora data;
    data.Open("Volmora");
    double sum = 0;
    for (int oid = 1; oid <= g_links; ++oid) {
      data.Trend(static_cast<uint32_t>(oid), kDay, kDay + 86400, 0);
      while (data.Fetch() == 0) {
        benchmark::DoNotOptimize(data.GetInt(1));
        sum += data.GetDouble(2);
      }
    }
    return sum;
  }

 private:
  BenchHome home_;
  kalvor::FillSettings settings_;
  kalvor::FillTables tables_;
  std::string template_;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// A sheet in memory as a flat grid of values, for the figure that measures the fill without an
// office (the test workbook's map of cells would weigh more than the fill itself).
class MemorySheet : public vsheet::TestWorkbook {
 public:
  MemorySheet() : cells_(static_cast<size_t>(g_links + 1) * kValues) { NewWorkbook(); }
  void SetRangeValues(const std::string& range, const vauto::SafeArray& values) override {
    auto r = vsheet::ParseRange(range);
    if (!r || r->top < 2 || r->bottom > g_links + 1 || r->right > kValues) throw std::runtime_error("range " + range);
    for (int i = 0; i < values.Count(1); ++i)
      for (int j = 0; j < values.Count(2); ++j)
        cells_[static_cast<size_t>(r->top - 1 + i) * kValues + static_cast<size_t>(r->left - 1 + j)] = values.At(i, j);
  }
  const vauto::Variant& At(int row, int column) const {
    return cells_[static_cast<size_t>(row - 1) * kValues + static_cast<size_t>(column - 1)];
  }

 private:
  std::vector<vauto::Variant> cells_;
};

vsheet::xOffice& Office() {
  static std::unique_ptr<vsheet::xOffice> office = [] {
    auto o = std::make_unique<vsheet::xOffice>(1);
    if (!o->Started()) throw std::runtime_error("the office did not start: " + o->LastErrorText());
    return o;
  }();
  return *office;
}

void FillMemory(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    state.PauseTiming();
    MemorySheet book;
    state.ResumeTiming();
    if (f.Pass(book) != g_links * kValues) state.SkipWithError("values missing");
    if (book.At(g_links + 1, kValues).AsDouble() != g_links + 47 * 0.5) state.SkipWithError("the last cell is wrong");
  }
  state.SetItemsProcessed(state.iterations() * g_links * kValues);
}

void RawRead(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(f.RawRead());
  state.SetItemsProcessed(state.iterations() * g_links * kValues);
}

void FillCalc(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    Office().NewWorkbook();
    Office().SelectSheet(1);
    auto from = Clock::now();
    f.Pass(Office());
    Office().Flush();
    state.SetIterationTime(Seconds(from));
    if (Office().GetValue(vsheet::CellAddr(g_links + 1, kValues)).AsDouble() != g_links + 47 * 0.5)
      state.SkipWithError("the last cell is wrong");
  }
}

void ReportRun(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    const std::string copy = f.Template() + ".run.xls";
    std::filesystem::copy_file(f.Template(), copy, std::filesystem::copy_options::overwrite_existing);
    auto from = Clock::now();
    {
      vsheet::xOffice office(1);
      std::string path = copy;
      if (!office.Started() || !office.OpenWorkbook(path, 1)) {
        state.SkipWithError("the office did not open the workbook");
        break;
      }
      kalvor::FillTables tables;
      if (kalvor::FillReport(office, f.Settings(), tables) != 1 || static_cast<int>(tables.cells.size()) != g_links) {
        state.SkipWithError("the report was not filled");
        break;
      }
      office.Save();
      state.SetIterationTime(Seconds(from));
      if (office.GetValue(vsheet::CellAddr(g_links + 1, kValues)).AsDouble() != g_links + 47 * 0.5)
        state.SkipWithError("the last cell is wrong");
    }
    std::filesystem::remove(copy);
  }
}

void BlockWrite(benchmark::State& state) {
  for (auto _ : state) {
    Office().NewWorkbook();
    Office().SelectSheet(1);
    auto from = Clock::now();
    vauto::SafeArray block(0, g_links, 0, kValues);
    for (int i = 0; i < g_links; ++i)
      for (int j = 0; j < kValues; ++j) block.At(i, j) = vauto::Variant::R8(i + 1 + j * 0.5);
    Office().SetRangeValues(vsheet::RangeAddr(2, 1, g_links, kValues), block);
    Office().Flush();
    state.SetIterationTime(Seconds(from));
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--benchmark_min_time=", 21) == 0 && std::atof(argv[i] + 21) < 0.5) g_links = 300;
  }
  benchmark::RegisterBenchmark("fill_memory/ours", FillMemory)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("fill_memory/ref:raw_read", RawRead)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("fill_calc/ours", FillCalc)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("fill_calc/ref:block_write", BlockWrite)
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("report_run/ours", ReportRun)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
