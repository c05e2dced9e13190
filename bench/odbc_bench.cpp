// Database figures: one million archive rows read through the core's ODBC_Fetch/ODBC_GetData
// ("<figure>/ours") beside the same query read with plain ODBC calls on a connection of its own
// ("<figure>/ref:raw_odbc"), on the embedded SQLite database and on a PostgreSQL server that the
// program starts for itself.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_engines.h"
#include "bench/raw_odbc.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace {

// Times reading the same million rows two ways on each engine. Ours goes through the core's
// handle, while Raw makes direct ODBC calls on its own connection. Both first call Prepare on the
// one shared Fixture, outside the timed loop, so whichever benchmark runs first on an engine pays
// for the fill and later ones reuse the handle and connection string. Both run kQuery, sum the two
// columns and check the row count, which keeps the work comparable.
constexpr int kRows = 1000000;
constexpr const char* kQuery = "SELECT DT, Val FROM Trend WHERE ObjId=1";

// One installation for the whole run: its own folder, both engines' data sources filled once.
class Fixture {
 public:
  Fixture() = default;
  ~Fixture() {
    // This body runs before the members are destroyed, so the handles are closed while engines_
    // still exists.
    for (int h : handles_) ODBC_Close(h);
  }

  // The core's handle and the connection string of the engine's "Volmora", with the rows in it.
  bool Prepare(bool pg, int* handle, std::string* connection, std::string* error) {
    // A reference, so what is stored below is kept for later calls; handle 0 marks an engine not
    // yet opened.
    auto& slot = pg ? pg_ : sqlite_;
    if (slot.handle == 0) {
      std::string cs = engines_.Connection(pg, "Volmora", error);
      if (cs.empty() || !engines_.UseAsLocal(pg, "Volmora", error)) return false;
      int code = 0;
      slot.handle = ODBC_Open("Volmora", &code);
      if (slot.handle <= 0) {
        *error = CoreError(code);
        return false;
      }
      handles_.push_back(slot.handle);
      // Both statements write rows 1 to kRows with DT = n and Val = n / 2, so row 3 holds DT 3 and
      // Val 1.5. The recursive form stops because x < kRows admits its last step at kRows - 1.
      std::string fill = pg ? "INSERT INTO Trend(ObjId, DT, Val, Attr, TmEnter) "
                              "SELECT 1, g, g * 0.5, 0, g FROM generate_series(1, " + std::to_string(kRows) + ") g"
                            : "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                                  std::to_string(kRows) + ") INSERT INTO Trend(ObjId, DT, Val, Attr, TmEnter) "
                                  "SELECT 1, x, x * 0.5, 0, x FROM c";
      if (!ODBC_Execute(slot.handle, fill.c_str())) {
        *error = CoreError(slot.handle);
        return false;
      }
      slot.connection = cs;
    }
    *handle = slot.handle;
    *connection = slot.connection;
    return true;
  }

 private:
  struct Slot {
    int handle = 0;
    std::string connection;
  };
  BenchEngines engines_;
  Slot sqlite_, pg_;
  std::vector<int> handles_;
};

// Built on the first call and shared by the benchmarks until the program exits.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void Ours(benchmark::State& state, bool pg) {
  int h = 0;
  std::string cs, error;
  if (!Shared().Prepare(pg, &h, &cs, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    if (!ODBC_Execute(h, kQuery)) {
      state.SkipWithError("execute failed");
      return;
    }
    int rows = 0;
    double sum = 0;
    while (ODBC_Fetch(h) == 0) {
      int32_t dt = 0;
      double val = 0;
      // The size passed must match the target variable: 4 bytes for the int32_t, then 8 for the
      // double.
      int cell = 4;
      ODBC_GetData(h, 1, &cell, &dt);
      cell = 8;
      ODBC_GetData(h, 2, &cell, &val);
      sum += dt + val;
      ++rows;
    }
    // The fetch loop ends on any nonzero result, so an early stop shows up here as a short count.
    if (rows != kRows) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void Raw(benchmark::State& state, bool pg) {
  int h = 0;
  std::string cs, error;
  if (!Shared().Prepare(pg, &h, &cs, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  RawConnection raw(cs);
  if (!raw.ok()) {
    state.SkipWithError("raw connect failed");
    return;
  }
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, raw.dbc(), &st);
  for (auto _ : state) {
    // Closes the cursor left by the previous iteration, as the statement can't be executed again
    // while it is open. On the first pass there is none and the call does nothing.
    SQLFreeStmt(st, SQL_CLOSE);
    if (SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kQuery)), SQL_NTS) != SQL_SUCCESS) {
      state.SkipWithError("execute failed");
      // Leaves by break, not return, so that the statement is still freed below.
      break;
    }
    int rows = 0;
    double sum = 0;
    while (SQLFetch(st) == SQL_SUCCESS) {
      SQLINTEGER dt = 0;
      double val = 0;
      SQLLEN ind;
      SQLGetData(st, 1, SQL_C_SLONG, &dt, sizeof dt, &ind);
      SQLGetData(st, 2, SQL_C_DOUBLE, &val, sizeof val, &ind);
      sum += dt + val;
      ++rows;
    }
    if (rows != kRows) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  // Runs before raw goes out of scope and disconnects.
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

BENCHMARK_CAPTURE(Ours, sqlite, false)->Name("fetch_1M_sqlite/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Raw, sqlite, false)->Name("fetch_1M_sqlite/ref:raw_odbc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, pg, true)->Name("fetch_1M_pg/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Raw, pg, true)->Name("fetch_1M_pg/ref:raw_odbc")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
