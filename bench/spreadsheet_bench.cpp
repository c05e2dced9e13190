// The spreadsheet facade filling a report sheet in a headless Calc: 3,000 links of 48 values
// each (one row per link), written as the report fill writes them, one range per link.
//
// sheet_fill_vs_cells: the facade's fill of the whole sheet (its touching ranges go to the
//   office as one block), per link; the reference writes the same values cell by cell through
//   the facade (measured over the first 20 links). Goal: the sheet under 3 s, at least 50x
//   faster than cell by cell.
// sheet_fill_vs_block: the same fill against one block write of the whole sheet made directly
//   on the Calc object (the office's own limit), per link.
// office_start: a new office started with its own profile and connected, until the facade is
//   ready (goal: under 3 s). No reference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

#include <com/sun/star/uno/Sequence.hxx>

#include "report_generator/spreadsheet/calc_app.h"
#include "report_generator/spreadsheet/cell_names.h"
#include "report_generator/spreadsheet/office.h"
#include "report_generator/spreadsheet/uno_text.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLinks = 3000;
constexpr int kValues = 48;
constexpr int kCellLinks = 20;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

vsheet::xOffice& Office() {
  static std::unique_ptr<vsheet::xOffice> office = [] {
    auto o = std::make_unique<vsheet::xOffice>(1);
    if (!o->Started()) throw std::runtime_error("the office did not start: " + o->LastErrorText());
    return o;
  }();
  return *office;
}

double Value(int link, int j) { return link * 0.5 + j; }

// Every fill reports the same counters: the CSV output (bench/run.sh) takes its columns from the
// first case and refuses a counter that a later case adds. `links` links took `s` seconds; the
// sheet's time is projected to all kLinks links.
void FillCounters(benchmark::State& state, int links, double s) {
  state.counters["sheet_s"] = s / links * kLinks;
  state.counters["cells_per_s"] = links * kValues / s;
}

void NewSheet() {
  Office().NewWorkbook();
  Office().SelectSheet(1);
}

void FacadeFill(benchmark::State& state) {
  for (auto _ : state) {
    NewSheet();
    auto from = Clock::now();
    for (int link = 0; link < kLinks; ++link) {
      vauto::SafeArray row(0, 1, 0, kValues);
      for (int j = 0; j < kValues; ++j) row.At(0, j) = vauto::Variant::R8(Value(link, j));
      Office().SetRangeValues(vsheet::RangeAddr(link + 1, 1, 1, kValues), row);
    }
    Office().Flush();
    double s = Seconds(from);
    state.SetIterationTime(s / kLinks);
    FillCounters(state, kLinks, s);
    if (Office().GetValue(vsheet::CellAddr(kLinks, kValues)).AsDouble() != Value(kLinks - 1, kValues - 1))
      state.SkipWithError("the last cell is wrong");
  }
}

void CellByCell(benchmark::State& state) {
  for (auto _ : state) {
    NewSheet();
    auto from = Clock::now();
    for (int link = 0; link < kCellLinks; ++link)
      for (int j = 0; j < kValues; ++j)
        Office().SetValue(vsheet::CellAddr(link + 1, j + 1), vauto::Variant::R8(Value(link, j)));
    double s = Seconds(from);
    state.SetIterationTime(s / kCellLinks);
    FillCounters(state, kCellLinks, s);
  }
}

void OneBlock(benchmark::State& state) {
  using css::uno::Any;
  using css::uno::Sequence;
  for (auto _ : state) {
    NewSheet();
    vsheet::CalcApp& calc = *Office().Calc();
    auto from = Clock::now();
    Sequence<Sequence<Any>> rows(kLinks);
    for (int link = 0; link < kLinks; ++link) {
      Sequence<Any> row(kValues);
      for (int j = 0; j < kValues; ++j) row.getArray()[j] <<= Value(link, j);
      rows.getArray()[link] = row;
    }
    calc.SelectCellByName(vsheet::RangeAddr(1, 1, kLinks, kValues));
    calc.SetDataArray(Any(rows));
    double s = Seconds(from);
    state.SetIterationTime(s / kLinks);
    FillCounters(state, kLinks, s);
  }
}

void OfficeStart(benchmark::State& state) {
  for (auto _ : state) {
    auto from = Clock::now();
    vsheet::xOffice office(1);
    double s = Seconds(from);
    if (!office.Started()) state.SkipWithError("the office did not start");
    state.SetIterationTime(s);
  }
}

}  // namespace

BENCHMARK(FacadeFill)->Name("sheet_fill_vs_cells/ours")->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(CellByCell)->Name("sheet_fill_vs_cells/ref:cell_by_cell")->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(FacadeFill)->Name("sheet_fill_vs_block/ours")->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(OneBlock)->Name("sheet_fill_vs_block/ref:one_block")->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(OfficeStart)->Name("office_start/ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
