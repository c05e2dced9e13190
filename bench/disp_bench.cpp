// Scheduler figures on the embedded SQLite database: a full load of 500 jobs that repeat every
// minute all day (rows, job documents, status nodes and each job's next start) beside the same
// rows and documents read with the core's ODBC calls alone; and the next starts of those 500 jobs
// late in the day beside a walk that steps minute by minute from each window's first start.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "common/time/dtvalue.h"
#include "common/memory/mem.h"
#include "host/disp/disp.h"
#include "platform/core/volmora.h"

using namespace vcommon;

using namespace vhost;

namespace {

constexpr int kJobs = kMaxJobs;

// One installation for the whole run, with the 500 jobs in its configuration.
class Fixture {
 public:
  Fixture() {
    MakeHostNodes();
    row_.node = MyRegCrKey(mrServices, "DISP", 1, "%s", "Диспетчер назначенных заданий");
    int code = 0;
    cnf_ = ODBC_Open("VolmoraCNF", &code);
    std::string document = "<?xml version=\"1.0\"?><volmoraxml><query from=\"DAY1\" to=\"CURRENT\"><select>";
    for (int d = 0; d < 10; ++d) {
      document += "<device serialnumb=\"SN" + std::to_string(d) + "\"><par memind=\"1\"/><par memind=\"2\"/></device>";
    }
    document += "</select></query></volmoraxml>";
    mem m;
    MemInit(&m);
    MemAdd(&m, document.data(), document.size());
    for (int id = 1; id <= kJobs && cnf_ > 0; ++id) {
      // Daily from 00:00 to 23:59 every minute, an export with its document.
      std::string sql = "INSERT INTO TB_Sheduler (DispId, Parent, IsBranch, ShName, Name, IsActive, StartMode, "
                        "StartTime, StopTime, TryEvery, TryRetry, TryAfter, XmlAction, XmlOption) VALUES (" +
                        std::to_string(id) + ", 0, 0, 'job" + std::to_string(id) + "', 'Задание " +
                        std::to_string(id) + "', 1, 0, 0, 86340, 1, 2, 5, 0, 'FINFO=1')";
      ODBC_Execute(cnf_, sql.c_str());
      ODBC_PutLongData(cnf_, ("UPDATE TB_Sheduler SET DocInput=? WHERE DispId=" + std::to_string(id)).c_str(), &m);
    }
    MemFree(&m);
    ODBC_Flush(cnf_);
  }
  ~Fixture() {
    DeleteJobList();
    if (cnf_ > 0) ODBC_Close(cnf_);
  }
  bool ok() const { return cnf_ > 0; }
  int cnf() const { return cnf_; }
  sriserv* row() { return &row_; }

 private:
  BenchHome home_;
  sriserv row_;
  int cnf_ = 0;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// 23:30 today: late in the day, so that a walk from 00:00 takes 1,410 steps.
uint32_t LateToday() {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  tm.tm_hour = 23;
  tm.tm_min = 30;
  tm.tm_sec = 30;
  return static_cast<uint32_t>(mktime(&tm));
}

uint32_t g_clock = 0;
uint32_t BenchClock() { return g_clock; }

void Load(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.ok()) return state.SkipWithError("no database");
  DispClock = BenchClock;
  g_clock = LateToday();
  for (auto _ : state) {
    if (LoadJobList(f.row()) != 1 || nDisp != kJobs) return state.SkipWithError("load failed");
  }
  state.counters["jobs"] = nDisp;
}

// The same rows and documents through the core's ODBC calls, nothing made of them.
void LoadRef(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.ok()) return state.SkipWithError("no database");
  mem m;
  MemInit(&m);
  for (auto _ : state) {
    int rows = 0;
    int code = 0;
    int h = ODBC_Open("VolmoraCNF", &code);
    ODBC_Execute(h, "SELECT * FROM TB_Sheduler WHERE DispId>0 ORDER BY Parent,ShName");
    int columns = 0, cell = 4;
    ODBC_GetData(h, 0, &cell, &columns);
    while (ODBC_Fetch(h) == 0) {
      for (int c = 1; c <= columns; ++c) {
        char value[512];
        int size = sizeof value;
        ODBC_GetData(h, c, &size, value);
      }
      ++rows;
    }
    for (int id = 1; id <= rows; ++id) {
      ODBC_GetLongData(h, ("SELECT DocInput FROM TB_Sheduler WHERE DispId=" + std::to_string(id)).c_str(), &m);
    }
    ODBC_Close(h);
    benchmark::DoNotOptimize(rows);
  }
  MemFree(&m);
}

// The 500 jobs loaded at 23:30; false (and the benchmark skipped) when they cannot be.
bool Loaded(benchmark::State& state) {
  Fixture& f = Shared();
  DispClock = BenchClock;
  g_clock = LateToday();
  if (f.ok() && LoadJobList(f.row()) == 1 && nDisp == kJobs) return true;
  state.SkipWithError("the jobs cannot be loaded");
  return false;
}

void Calc(benchmark::State& state) {
  if (!Loaded(state)) return;
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int i = 0; i < nDisp; ++i) sum += CalcStart(&DispTbl[i]);
    benchmark::DoNotOptimize(sum);
  }
}

// The window walked start by start from its first start, with the local clock's conversions of
// the time module for each period.
uint32_t Walk(const disp& d, uint32_t now) {
  for (int i = 0; i < 3; ++i) {
    uint32_t base = ReduceSecond(now, d.period, i);
    mrk first = ToGrinv(ToLocal(ReduceSecond(base, 1, d.start_day)) + d.start_second);
    mrk last = d.repeat ? ToGrinv(ToLocal(ReduceSecond(base, 1, d.stop_day)) + d.stop_second) : first + 1;
    for (uint32_t t = first; t < last; t += static_cast<uint32_t>(d.repeat > 0 ? d.repeat : 1)) {
      if (t >= now) return t;
      if (d.repeat == 0) break;
    }
  }
  return 0;
}

void CalcRef(benchmark::State& state) {
  if (!Loaded(state)) return;
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int i = 0; i < nDisp; ++i) sum += Walk(DispTbl[i], g_clock);
    benchmark::DoNotOptimize(sum);
  }
}

BENCHMARK(Load)->Name("disp_load_500/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(LoadRef)->Name("disp_load_500/ref:core_odbc")->Unit(benchmark::kMillisecond);
BENCHMARK(Calc)->Name("calc_start_500/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(CalcRef)->Name("calc_start_500/ref:minute_walk")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
