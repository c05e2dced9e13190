// Archive figures on the embedded SQLite database and on a PostgreSQL server the program starts
// for itself:
//   archive_write_<engine>: one million values queued with ODBC_Add2Trend2 and written with
//     ODBC_FlushTrend ("ours": Current and the daily counts kept as well) beside the engine's own
//     fastest write of the same rows: on SQLite a prepared INSERT per value in one transaction
//     through SQLite's C API ("ref:sqlite3_api", with the synchronous mode the ODBC driver sets),
//     on PostgreSQL COPY ... FROM STDIN through libpq ("ref:libpq_copy");
//   trend_read_<engine>: a month of half-hour values of 1,000 parameters read through the
//     database class (Trend, Fetch, GetInt, GetDouble) beside the same rows (the columns the
//     class's Trend gives: time, value, attribute word, time of writing) read with a prepared
//     plain ODBC query ("ref:raw_odbc").
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <filesystem>
#include <memory>
#include <string>

#include "appbase/db/volmora_db.h"
#include "bench/bench_engines.h"
#include "bench/raw_odbc.h"
#include "platform/core/volmora.h"

using namespace vcommon;
using namespace vapp;

namespace {

constexpr uint32_t kBase = 1704067200;  // 2024-01-01 00:00 UTC
constexpr int kValuesPerParameter = 1000;
constexpr int kDaysRead = 31;
constexpr uint32_t kReadIds = 100000;  // the read figures' parameters: 100000, 100001, ...

int g_write_values = 1000000;
int g_read_parameters = 1000;

// One installation for the whole run with a "Volmora" per engine; the read rows are filled once.
class Fixture {
 public:
  Fixture() = default;
  ~Fixture() {
    for (auto* e : {&sqlite_, &pg_}) {
      if (e->handle) ODBC_Close(e->handle);
    }
  }

  struct Engine {
    std::string connection;
    int handle = 0;
    bool filled = false;
  };

  // Makes the engine's database the local "Volmora" (the setting the class's Open reads) and
  // gives its core handle; false with the reason.
  bool Use(bool pg, Engine** out, std::string* error) {
    Engine& e = pg ? pg_ : sqlite_;
    if (!engines_.UseAsLocal(pg, "Volmora", error)) return false;
    e.connection = engines_.Connection(pg, "Volmora", error);
    if (e.handle == 0) {
      int code = 0;
      e.handle = ODBC_Open("Volmora", &code);
      if (e.handle == 0) {
        *error = CoreError(code);
        return false;
      }
    }
    if (!e.filled && !Fill(pg, e.handle, error)) return false;
    e.filled = true;
    *out = &e;
    return true;
  }

 private:
  // A month of half-hour values per read parameter, written by the database itself.
  static bool Fill(bool pg, int h, std::string* error) {
    const int per = kDaysRead * 48;
    char sql[1024];
    if (pg) {
      std::snprintf(sql, sizeof sql,
                    "INSERT INTO Trend(ObjId, DT, Val, Attr, TmEnter) SELECT %u + p, %u + k * 1800, k * 0.5, 1, 0 "
                    "FROM generate_series(0, %d) p, generate_series(0, %d) k",
                    kReadIds, kBase, g_read_parameters - 1, per - 1);
    } else {
      std::snprintf(sql, sizeof sql,
                    "WITH RECURSIVE p(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM p WHERE x < %d), "
                    "k(y) AS (SELECT 0 UNION ALL SELECT y + 1 FROM k WHERE y < %d) "
                    "INSERT INTO Trend(ObjId, DT, Val, Attr, TmEnter) SELECT %u + x, %u + y * 1800, y * 0.5, 1, 0 "
                    "FROM p, k",
                    g_read_parameters - 1, per - 1, kReadIds, kBase);
    }
    if (ODBC_Execute(h, sql) != 0) return true;
    *error = CoreError(h);
    return false;
  }

  BenchEngines engines_;
  Engine sqlite_, pg_;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

bool Succeeded(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

// The engine of a figure, or nullptr after the figure was skipped with the reason.
Fixture::Engine* Engine(benchmark::State& state, bool pg) {
  Fixture::Engine* e = nullptr;
  std::string error;
  if (!Shared().Use(pg, &e, &error)) {
    state.SkipWithError(error.c_str());
    return nullptr;
  }
  return e;
}

// A plain connection to the engine's database, or nullptr after the figure was skipped.
std::unique_ptr<RawConnection> Raw(benchmark::State& state, const Fixture::Engine& e) {
  auto raw = std::make_unique<RawConnection>(e.connection);
  if (raw->ok()) return raw;
  state.SkipWithError("raw connect failed");
  return nullptr;
}

// Empties the write figures' part of the archive. On PostgreSQL a vacuum then takes the deleted
// rows away: else a run would write over the dead rows of the run before it, or beside the
// server's own vacuum of them, as chance has it. A checkpoint then writes out what the runs
// before left in the server's buffers and log, so that none of that falls inside a timed run.
bool ClearWritten(int h, bool pg) {
  return ODBC_Execute(h, "DELETE FROM Trend WHERE ObjId<100000") && ODBC_Execute(h, "DELETE FROM Current") &&
         ODBC_Execute(h, "DELETE FROM Trend2") &&
         (!pg || (ODBC_Execute(h, "VACUUM Trend, Current, Trend2") && ODBC_Execute(h, "CHECKPOINT")));
}

void WriteOurs(benchmark::State& state, bool pg) {
  Fixture::Engine* e = Engine(state, pg);
  if (e == nullptr) return;
  const int parameters = g_write_values / kValuesPerParameter;
  for (auto _ : state) {
    state.PauseTiming();
    if (!ClearWritten(e->handle, pg)) state.SkipWithError("clear failed");
    state.ResumeTiming();
    for (int p = 1; p <= parameters; ++p) {
      for (int k = 0; k < kValuesPerParameter; ++k) {
        ODBC_Add2Trend2(e->handle, static_cast<uint32_t>(p), kBase + static_cast<uint32_t>(k) * 1800, k * 0.25, 1);
      }
    }
    if (ODBC_FlushTrend(e->handle) != parameters * kValuesPerParameter) {
      char text[512];
      ODBC_GetError(e->handle, sizeof text, text);
      state.SkipWithError(text);
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * parameters * kValuesPerParameter);
}

// The value of `key` in an ODBC connection string ("" when it has none).
std::string OdbcItem(const std::string& cs, const std::string& key) {
  size_t at = 0;
  while (at < cs.size()) {
    size_t end = cs.find(';', at);
    if (end == std::string::npos) end = cs.size();
    std::string item = cs.substr(at, end - at);
    size_t eq = item.find('=');
    if (eq != std::string::npos && strcasecmp(item.substr(0, eq).c_str(), key.c_str()) == 0) return item.substr(eq + 1);
    at = end + 1;
  }
  return "";
}

// SQLite's C API on the same database file: a prepared INSERT per value in one transaction.
void WriteSqliteApi(benchmark::State& state) {
  Fixture::Engine* e = Engine(state, false);
  if (e == nullptr) return;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(OdbcItem(e->connection, "Database").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    state.SkipWithError("sqlite3_open failed");
    sqlite3_close(db);
    return;
  }
  sqlite3_busy_timeout(db, 10000);
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);  // as the ODBC driver sets it
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO Trend (ObjId, DT, Val, Attr, TmEnter) VALUES (?, ?, ?, ?, ?)", -1, &st, nullptr);
  const int parameters = g_write_values / kValuesPerParameter;
  for (auto _ : state) {
    state.PauseTiming();
    if (!ClearWritten(e->handle, false)) state.SkipWithError("clear failed");
    state.ResumeTiming();
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (int p = 1; p <= parameters && ok; ++p) {
      for (int k = 0; k < kValuesPerParameter && ok; ++k) {
        sqlite3_bind_int(st, 1, p);
        sqlite3_bind_int(st, 2, static_cast<int>(kBase + static_cast<uint32_t>(k) * 1800));
        sqlite3_bind_double(st, 3, k * 0.25);
        sqlite3_bind_int(st, 4, 1);
        sqlite3_bind_int(st, 5, static_cast<int>(kBase));
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
      }
    }
    ok = sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    if (!ok) {
      state.SkipWithError(sqlite3_errmsg(db));
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * parameters * kValuesPerParameter);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// libpq on the same database: COPY ... FROM STDIN of the same rows as text, sent in pieces.
void WriteLibpqCopy(benchmark::State& state) {
  Fixture::Engine* e = Engine(state, true);
  if (e == nullptr) return;
  const std::string& cs = e->connection;
  std::string info = "host=" + OdbcItem(cs, "Server") + " port=" + OdbcItem(cs, "Port") + " dbname=" +
                     OdbcItem(cs, "Database") + " user=" + OdbcItem(cs, "UID") + " password=" + OdbcItem(cs, "PWD");
  PGconn* pq = PQconnectdb(info.c_str());
  if (PQstatus(pq) != CONNECTION_OK) {
    state.SkipWithError(PQerrorMessage(pq));
    PQfinish(pq);
    return;
  }
  auto run = [&](const char* sql, ExecStatusType expected) {
    PGresult* r = PQexec(pq, sql);
    bool ok = PQresultStatus(r) == expected;
    PQclear(r);
    return ok;
  };
  const int parameters = g_write_values / kValuesPerParameter;
  std::string piece;
  for (auto _ : state) {
    state.PauseTiming();
    if (!ClearWritten(e->handle, true)) state.SkipWithError("clear failed");
    state.ResumeTiming();
    bool ok = run("COPY Trend (ObjId, DT, Val, Attr, TmEnter) FROM STDIN", PGRES_COPY_IN);
    char line[96];
    for (int p = 1; p <= parameters && ok; ++p) {
      piece.clear();
      for (int k = 0; k < kValuesPerParameter; ++k) {
        int n = std::snprintf(line, sizeof line, "%d\t%u\t%.17g\t1\t%u\n", p, kBase + static_cast<uint32_t>(k) * 1800,
                              k * 0.25, kBase);
        piece.append(line, static_cast<size_t>(n));
      }
      ok = PQputCopyData(pq, piece.data(), static_cast<int>(piece.size())) == 1;
    }
    ok = PQputCopyEnd(pq, ok ? nullptr : "cancelled") == 1 && ok;
    PGresult* r = PQgetResult(pq);
    ok = PQresultStatus(r) == PGRES_COMMAND_OK && ok;
    PQclear(r);
    while ((r = PQgetResult(pq)) != nullptr) PQclear(r);
    if (!ok) {
      state.SkipWithError(PQerrorMessage(pq));
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * parameters * kValuesPerParameter);
  PQfinish(pq);
}

constexpr uint32_t kReadTo = kBase + kDaysRead * 86400;

void ReadOurs(benchmark::State& state, bool pg) {
  Fixture::Engine* e = Engine(state, pg);
  if (e == nullptr) return;
  volmora db;
  int64_t rows = 0;
  try {
    db.Open("Volmora");
    for (auto _ : state) {
      double sum = 0;
      for (int p = 0; p < g_read_parameters; ++p) {
        db.Trend(kReadIds + static_cast<uint32_t>(p), kBase, kReadTo, 0);
        while (db.Fetch() == 0) {
          sum += db.GetInt(1) + db.GetDouble(2);
          ++rows;
        }
      }
      benchmark::DoNotOptimize(sum);
    }
  } catch (const vapp::DbError& e) {
    state.SkipWithError(e.what());
    return;
  }
  if (rows != state.iterations() * g_read_parameters * kDaysRead * 48) state.SkipWithError("wrong row count");
  state.SetItemsProcessed(rows);
}

void ReadRaw(benchmark::State& state, bool pg) {
  Fixture::Engine* e = Engine(state, pg);
  auto raw = e ? Raw(state, *e) : nullptr;
  if (raw == nullptr) return;
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, raw->dbc(), &st);
  SQLINTEGER oid = 0, from = static_cast<SQLINTEGER>(kBase), to = static_cast<SQLINTEGER>(kReadTo);
  SQLPrepare(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(
                     "SELECT DT, Val, Attr, TmEnter FROM Trend WHERE ObjId=? AND DT>=? AND DT<? ORDER BY DT")),
             SQL_NTS);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &oid, 0, nullptr);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &from, 0, nullptr);
  SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &to, 0, nullptr);
  SQLINTEGER dt = 0, attr = 0, entered = 0;
  double val = 0;
  SQLLEN ind[4] = {};
  SQLBindCol(st, 1, SQL_C_SLONG, &dt, 0, &ind[0]);
  SQLBindCol(st, 2, SQL_C_DOUBLE, &val, 0, &ind[1]);
  SQLBindCol(st, 3, SQL_C_SLONG, &attr, 0, &ind[2]);
  SQLBindCol(st, 4, SQL_C_SLONG, &entered, 0, &ind[3]);
  int64_t rows = 0;
  for (auto _ : state) {
    double sum = 0;
    for (int p = 0; p < g_read_parameters; ++p) {
      oid = static_cast<SQLINTEGER>(kReadIds) + p;
      if (!Succeeded(SQLExecute(st))) {
        state.SkipWithError("execute failed");
        return;
      }
      while (Succeeded(SQLFetch(st))) {
        sum += dt + val;
        ++rows;
      }
      SQLCloseCursor(st);
    }
    benchmark::DoNotOptimize(sum);
  }
  if (rows != state.iterations() * g_read_parameters * kDaysRead * 48) state.SkipWithError("wrong row count");
  state.SetItemsProcessed(rows);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

BENCHMARK_CAPTURE(WriteOurs, sqlite, false)->Name("archive_write_sqlite/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(WriteSqliteApi)->Name("archive_write_sqlite/ref:sqlite3_api")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WriteOurs, pg, true)->Name("archive_write_pg/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WriteLibpqCopy)->Name("archive_write_pg/ref:libpq_copy")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ReadOurs, sqlite, false)->Name("trend_read_sqlite/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadRaw, sqlite, false)->Name("trend_read_sqlite/ref:raw_odbc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadOurs, pg, true)->Name("trend_read_pg/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadRaw, pg, true)->Name("trend_read_pg/ref:raw_odbc")->Unit(benchmark::kMillisecond);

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
  g_write_values = std::max(kValuesPerParameter, g_write_values / divide);
  g_read_parameters = std::max(1, g_read_parameters / divide);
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
