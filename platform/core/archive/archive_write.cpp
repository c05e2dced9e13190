// Archive writes: values queued per connection and written in one transaction per flush, with
// the newest value of each parameter kept in Current and the number of values per parameter and
// local day in Trend2; deletes over an interval with the same upkeep; the core's own connection
// behind handle 0 and its flusher.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "common/base/thread_log.h"
#include "platform/core/archive/archive.h"
#include "platform/core/archive/current_notice.h"
#include "platform/core/db/sql_batch.h"
#include "platform/core/volmora.h"
#include "platform/os/thread_name.h"

using namespace vcommon;

namespace vcore::archive {
namespace {

using odbc::BatchCell;
using odbc::BatchColumn;
using odbc::Connection;
using odbc::CoreConnection;
using odbc::LockConnection;
using odbc::Param;
using odbc::Statement;
using odbc::TrendQueue;
using odbc::TrendValue;

constexpr size_t kQueueLimit = 2000000;
constexpr size_t kDefaultFlushAt = 10000;
constexpr BatchColumn kInt = BatchColumn::kInteger;
// ObjId, DT, Val, Attr, TmEnter (one time of writing a flush)
constexpr BatchColumn kTrendColumns[] = {kInt, kInt, BatchColumn::kReal, kInt, BatchColumn::kSame};
constexpr BatchColumn kDayColumns[] = {kInt, kInt, kInt};           // ObjId, DT, DtEnd
constexpr BatchColumn kNewDayColumns[] = {kInt, kInt, kInt, kInt};  // ObjId, DT, DtEnd, Cnt

int32_t StorableMark(int64_t t) { return static_cast<int32_t>(std::clamp<int64_t>(t, 0, kLastStorableMark)); }

// A local day of a parameter, [start, end) as stored in Trend2, with the number of values a flush
// writes into it.
struct Day {
  int32_t oid;
  int32_t start;
  int32_t end;
  int32_t written = 0;
};

// The marks [lo, hi] of a parameter.
struct Span {
  int32_t oid;
  int32_t lo;
  int32_t hi;
};

// Counts the values of each day anew (a replaced value must not count twice).
bool RecountDays(Connection& conn, const std::vector<Day>& days) {
  if (days.empty()) return true;
  bool ok = odbc::RunBatches(
      conn, "INSERT INTO Trend2 (ObjId, DT, DtEnd, Cnt) SELECT d.column1, d.column2, d.column3, "
            "(SELECT count(*) FROM Trend t WHERE t.ObjId=d.column1 AND t.DT>=d.column2 AND t.DT<d.column3) "
            "FROM (",
      ") AS d WHERE 1=1 ON CONFLICT (ObjId, DT) DO UPDATE SET DtEnd=excluded.DtEnd, Cnt=excluded.Cnt",
      kDayColumns, days.size(),
      [&](size_t i, BatchCell* cells) {
        cells[0].integer = days[i].oid;
        cells[1].integer = days[i].start;
        cells[2].integer = days[i].end;
      });
  return ok;
}

// Sets the count of days known to have held no value before this transaction wrote theirs: the
// values written. A day that has a Trend2 row all the same (its values packed, or another
// connection's written meanwhile) is counted anew.
bool CountNewDays(Connection& conn, const std::vector<Day>& days) {
  if (days.empty()) return true;
  return odbc::RunBatches(
      conn, "INSERT INTO Trend2 (ObjId, DT, DtEnd, Cnt) ",
      "ON CONFLICT (ObjId, DT) DO UPDATE SET DtEnd=excluded.DtEnd, Cnt=(SELECT count(*) FROM Trend t "
      "WHERE t.ObjId=excluded.ObjId AND t.DT>=excluded.DT AND t.DT<excluded.DtEnd)",
      kNewDayColumns, days.size(), [&](size_t i, BatchCell* cells) {
        cells[0].integer = days[i].oid;
        cells[1].integer = days[i].start;
        cells[2].integer = days[i].end;
        cells[3].integer = days[i].written;
      });
}

// The local day of a parameter's mark.
Day DayOf(int32_t oid, int32_t mark) {
  auto m = static_cast<uint32_t>(mark);
  Day day{oid, StorableMark(ReduceSecond(m, 1, 0)), StorableMark(ReduceSecond(m, 1, 1))};
  if (day.end <= mark) day.end = StorableMark(int64_t{mark} + 1);
  return day;
}

// The local days of the sorted values, each once, with the values of each.
std::vector<Day> DaysOf(const TrendQueue& values) {
  std::vector<Day> days;
  for (const TrendValue& v : values) {
    if (days.empty() || days.back().oid != v.oid || v.mark < days.back().start || v.mark >= days.back().end) {
      days.push_back(DayOf(v.oid, v.mark));
    }
    ++days.back().written;
  }
  return days;
}

// Keeps the daily counts of the sorted values; `fresh` holds, sorted, the spans of marks that held
// no value before they were written: a day wholly inside one is counted from the values, the
// others are counted anew in Trend.
bool KeepDays(Connection& conn, const TrendQueue& values, const std::vector<Span>& fresh) {
  std::vector<Day> recount, counted;
  size_t s = 0;
  for (const Day& d : DaysOf(values)) {
    while (s < fresh.size() && (fresh[s].oid < d.oid || (fresh[s].oid == d.oid && fresh[s].hi < d.start))) ++s;
    bool inside = s < fresh.size() && fresh[s].oid == d.oid && fresh[s].lo <= d.start && d.end - 1 <= fresh[s].hi;
    (inside ? counted : recount).push_back(d);
  }
  return CountNewDays(conn, counted) && RecountDays(conn, recount);
}

// Orders the queue by parameter and mark; of values queued for the same mark the last wins.
void SortQueue(TrendQueue* q) {
  auto before = [](const TrendValue& a, const TrendValue& b) {
    return a.oid != b.oid ? a.oid < b.oid : a.mark < b.mark;
  };
  bool strictly_sorted = true;
  for (size_t i = 1; i < q->size() && strictly_sorted; ++i) strictly_sorted = before((*q)[i - 1], (*q)[i]);
  if (strictly_sorted) return;
  std::stable_sort(q->begin(), q->end(), before);
  size_t out = 0;
  for (size_t i = 0; i < q->size(); ++i) {
    if (out > 0 && !before((*q)[out - 1], (*q)[i])) {
      (*q)[out - 1] = (*q)[i];
    } else {
      (*q)[out++] = (*q)[i];
    }
  }
  q->resize(out);
}

constexpr char kTrendInsert[] = "INSERT INTO Trend (ObjId, DT, Val, Attr, TmEnter) ";
constexpr char kTrendReplace[] =
    "ON CONFLICT (ObjId, DT) DO UPDATE SET Val=excluded.Val, Attr=excluded.Attr, TmEnter=excluded.TmEnter";
// Savepoints a transaction takes for new values at most: PostgreSQL keeps 64 of a transaction in
// its cache, beyond which the other connections' reads of its rows cost more.
constexpr int kMostSavepoints = 32;

// Writes values[first, first + count) into Trend; `tail` is kTrendReplace, or empty for values
// that are known to be new.
bool WriteTrend(Connection& conn, const TrendQueue& values, size_t first, size_t count, int32_t entered,
                std::string_view tail) {
  return odbc::RunBatches(conn, kTrendInsert, tail, kTrendColumns, count, [&](size_t i, BatchCell* cells) {
    const TrendValue& v = values[first + i];
    cells[0].integer = v.oid;
    cells[1].integer = v.mark;
    cells[2].real = v.value;
    cells[3].integer = v.attr;
    cells[4].integer = entered;
  });
}

// The first and the last mark of each parameter of the sorted values[first, first + count).
std::vector<Span> SpansOf(const TrendQueue& values, size_t first, size_t count) {
  std::vector<Span> spans;
  for (size_t i = first, end = first + count; i < end; ++i) {
    if (i > first && values[i].oid == values[i - 1].oid) {
      spans.back().hi = values[i].mark;
    } else {
      spans.push_back({values[i].oid, values[i].mark, values[i].mark});
    }
  }
  return spans;
}

// Whether Trend holds a value of a parameter within its span (PostgreSQL: one query, one range a
// parameter).
bool AnyStored(Connection& conn, const std::vector<Span>& spans, bool* any) {
  std::string oids = "{", from = "{", to = "{";
  for (const Span& span : spans) {
    const char* comma = &span == spans.data() ? "" : ",";
    oids.append(comma).append(std::to_string(span.oid));
    from.append(comma).append(std::to_string(span.lo));
    to.append(comma).append(std::to_string(span.hi));
  }
  oids += '}';
  from += '}';
  to += '}';
  Statement q(conn);
  Param ranges[] = {Param::Text(oids), Param::Text(from), Param::Text(to)};
  int64_t found = 1;
  bool ok = q.QueryInt(
      "SELECT count(*) FROM (SELECT 1 FROM unnest(CAST(? AS INTEGER[]), CAST(? AS INTEGER[]), "
      "CAST(? AS INTEGER[])) AS r(o, lo, hi) WHERE EXISTS (SELECT 1 FROM Trend t WHERE t.ObjId=r.o AND "
      "t.DT>=r.lo AND t.DT<=r.hi) LIMIT 1) AS x",
      ranges, 1, &found);
  *any = found != 0;
  return ok;
}

// The values into Trend, a batch at a time. On PostgreSQL a batch none of whose marks is stored
// yet goes in by a plain INSERT, which costs the server about a third less than the upsert (that
// looks each key up before it inserts, and logs the insert's confirmation). It stands in a
// savepoint: should another connection store one of its marks meanwhile (the look-up sees only
// what is committed), the batch goes again as the upsert. The spans known to have held nothing
// before the batches that went in plainly are added to `fresh`: the whole days of each parameter's
// marks when they held nothing, else the marks from its first to its last.
bool WriteTrendValues(Connection& conn, const TrendQueue& values, int32_t entered, std::vector<Span>* fresh) {
  if (conn.engine() != odbc::Engine::kPostgreSQL) {
    return WriteTrend(conn, values, 0, values.size(), entered, kTrendReplace);
  }
  for (size_t first = 0; first < values.size(); first += odbc::kArrayBatchRows) {
    const size_t count = std::min(odbc::kArrayBatchRows, values.size() - first);
    bool stored = true;
    std::vector<Span> spans;
    if (conn.InTransaction() && conn.savepoints < kMostSavepoints) {
      spans = SpansOf(values, first, count);
      std::vector<Span> days = spans;
      for (Span& d : days) {
        d.lo = DayOf(d.oid, d.lo).start;
        d.hi = DayOf(d.oid, d.hi).end - 1;
      }
      if (!AnyStored(conn, days, &stored)) return false;
      if (!stored) {
        spans = std::move(days);
      } else if (!AnyStored(conn, spans, &stored)) {
        return false;
      }
    }
    if (!stored) {
      ++conn.savepoints;
      if (!conn.Run("SAVEPOINT new_values")) return false;
      if (WriteTrend(conn, values, first, count, entered, "")) {
        if (!conn.Run("RELEASE SAVEPOINT new_values")) return false;
        fresh->insert(fresh->end(), spans.begin(), spans.end());
        continue;
      }
      const std::string why = conn.Error();
      if (!conn.Run("ROLLBACK TO SAVEPOINT new_values") || !conn.Run("RELEASE SAVEPOINT new_values")) {
        conn.SetError(why);
        return false;
      }
    }
    if (!WriteTrend(conn, values, first, count, entered, kTrendReplace)) return false;
  }
  return true;
}

bool WriteValues(Connection& conn, const TrendQueue& values) {
  const auto entered = StorableMark(std::time(nullptr));
  std::vector<Span> fresh;
  bool ok = WriteTrendValues(conn, values, entered, &fresh);
  if (!ok) return false;
  // The newest value of each parameter, unless Current holds a newer one.
  std::vector<size_t> newest;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i + 1 == values.size() || values[i + 1].oid != values[i].oid) newest.push_back(i);
  }
  ok = odbc::RunBatches(
      conn, "INSERT INTO Current (ObjId, DT, Val, Attr, TmEnter) ",
      "ON CONFLICT (ObjId) DO UPDATE SET DT=excluded.DT, Val=excluded.Val, Attr=excluded.Attr, "
      "TmEnter=excluded.TmEnter WHERE Current.DT <= excluded.DT",
      kTrendColumns, newest.size(), [&](size_t i, BatchCell* cells) {
        const TrendValue& v = values[newest[i]];
        cells[0].integer = v.oid;
        cells[1].integer = v.mark;
        cells[2].real = v.value;
        cells[3].integer = v.attr;
        cells[4].integer = entered;
      });
  return ok && KeepDays(conn, values, fresh);
}

// Runs `work` in a transaction of its own: committed when it succeeds, else rolled back with its
// error kept.
template <class Work>
bool InTransaction(Connection& conn, Work work) {
  if (!conn.Begin()) return false;
  if (work() && conn.Commit()) return true;
  std::string error = conn.Error();
  if (conn.InTransaction()) conn.Rollback();
  conn.SetError(error);
  return false;
}

// Runs `work` under a savepoint of the open transaction: released when it succeeds, else what it
// wrote is undone and the rest of the transaction stays, with its error kept.
template <class Work>
bool InSavepoint(Connection& conn, Work work) {
  ++conn.savepoints;
  if (!conn.Run("SAVEPOINT flush_trend")) return false;
  if (work() && conn.Run("RELEASE SAVEPOINT flush_trend")) return true;
  std::string error = conn.Error();
  if (conn.Run("ROLLBACK TO SAVEPOINT flush_trend")) conn.Run("RELEASE SAVEPOINT flush_trend");
  conn.SetError(error);
  return false;
}

// ---- The core's own connection (handle 0) ----------------------------------------------------

struct DefaultConnection {
  std::mutex mu;
  int handle = 0;
  std::string open_error = "NO ERROR";
  // The flusher: wakes every second, writes what handle 0 queued.
  std::mutex flusher_mu;
  std::condition_variable wake;
  std::thread flusher;
  bool stop = false;
};

DefaultConnection& Default() {
  static auto* d = new DefaultConnection;  // lives through exit: the flusher may still run
  return *d;
}

int CurrentDefaultHandle() {
  std::lock_guard lock(Default().mu);
  return Default().handle;
}

void FlushDefault() {
  int h = CurrentDefaultHandle();
  if (h == 0) return;
  auto c = LockConnection(h);
  if (!c || c->trend_queue.empty()) return;
  int written = 0;
  if (!FlushQueue(*c.record, &written)) {
    ThreadLog("archive: %zu values of the core's own connection wait: %s", c->trend_queue.size(),
              c->conn.Error().c_str());
  }
}

void StopFlusher() {
  DefaultConnection& d = Default();
  {
    std::lock_guard lock(d.flusher_mu);
    d.stop = true;
  }
  d.wake.notify_all();
  if (d.flusher.joinable()) d.flusher.join();
  CloseDefaultArchive();
}

void StartFlusher() {
  DefaultConnection& d = Default();
  std::lock_guard lock(d.flusher_mu);
  if (d.flusher.joinable() || d.stop) return;
  d.flusher = std::thread([&d] {
    vos::NameThisThread("ArchiveFlush");
    std::unique_lock lock(d.flusher_mu);
    while (!d.stop) {
      d.wake.wait_for(lock, std::chrono::seconds(1));
      if (d.stop) break;
      lock.unlock();
      FlushDefault();
      lock.lock();
    }
  });
  std::atexit(StopFlusher);  // what is still queued is written when the program ends
}

}  // namespace

bool FlushQueue(CoreConnection& c, int* written, FlushIn where) {
  *written = 0;
  if (c.trend_queue.empty()) {
    c.conn.ClearError();
    return true;
  }
  SortQueue(&c.trend_queue);
  auto write = [&] { return WriteValues(c.conn, c.trend_queue); };
  const bool ok = where == FlushIn::kOwnTransaction    ? InTransaction(c.conn, write)
                  : where == FlushIn::kOpenTransaction ? InSavepoint(c.conn, write)
                                                       : write();
  if (!ok) {
    odbc::LogFailure("ODBC_FlushTrend", "", c.conn.Error());
    return false;
  }
  *written = static_cast<int>(c.trend_queue.size());
  // Others learn of the values once they are committed: now, or at the caller's commit.
  if (where == FlushIn::kOwnTransaction) NoteCurrentChanged();
  if (where == FlushIn::kOpenTransaction) c.trend_in_transaction = true;
  c.trend_queue.clear();
  c.trend_queue.shrink_to_fit();
  c.conn.ClearError();
  return true;
}

bool DeleteValues(Connection& conn, Statement& st, uint32_t oid, int64_t from, int64_t to, int64_t* deleted) {
  *deleted = 0;
  const auto id = static_cast<int32_t>(oid);
  const int64_t lo = std::max<int64_t>(from, 0), hi = std::min(to, kLastStorableMark);
  const bool ok = InTransaction(conn, [&] {
    std::vector<Day> days;
    Statement q(conn);
    Param range[] = {Param::Int(id), Param::Int(lo), Param::Int(hi)};
    if (!q.Execute("SELECT DT, DtEnd FROM Trend2 WHERE ObjId=? AND DtEnd>? AND DT<=?", range)) return false;
    int r;
    while ((r = q.Fetch()) == 0) {
      odbc::CellValue s, e;
      if (!q.Value(1, &s) || !q.Value(2, &e)) return false;
      days.push_back({id, static_cast<int32_t>(s.integer), static_cast<int32_t>(e.integer)});
    }
    if (r != 100 || !st.Execute("DELETE FROM Trend WHERE ObjId=? AND DT>=? AND DT<=?", range)) return false;
    *deleted = std::max<int64_t>(st.RowCount(), 0);
    Param one[] = {Param::Int(id)};
    Param three[] = {Param::Int(id), Param::Int(id), Param::Int(id)};
    // Days left without values go; a current value that was deleted gives way to the newest value
    // left.
    return RecountDays(conn, days) && conn.Run("DELETE FROM Trend2 WHERE ObjId=? AND Cnt=0", one) &&
           conn.Run("DELETE FROM Current WHERE ObjId=? AND DT>=? AND DT<=?", range) &&
           conn.Run("INSERT INTO Current (ObjId, DT, Val, Attr, TmEnter) SELECT ObjId, DT, Val, Attr, TmEnter "
                    "FROM Trend WHERE ObjId=? AND DT=(SELECT max(DT) FROM Trend WHERE ObjId=?) "
                    "AND NOT EXISTS (SELECT 1 FROM Current WHERE ObjId=?)",
                    three);
  });
  if (ok) NoteCurrentChanged();
  return ok;
}

int DefaultHandle() {
  DefaultConnection& d = Default();
  std::lock_guard lock(d.mu);
  if (d.handle != 0 && LockConnection(d.handle)) return d.handle;
  int code = 0;
  d.handle = odbc::OpenHandle("Volmora", &code);
  if (d.handle == 0) {
    std::string text;
    odbc::OpenErrorText(code, &text);
    d.open_error = "the core's own connection: " + text.substr(0, 1023);
  }
  return d.handle;
}

std::string DefaultError() {
  int h = CurrentDefaultHandle();
  if (h == 0) {
    std::lock_guard lock(Default().mu);
    return Default().open_error;
  }
  auto c = LockConnection(h);
  return c ? c->conn.Error() : "NO ERROR";
}

}  // namespace vcore::archive

namespace vcore {

int CloseDefaultArchive() {
  auto& d = archive::Default();
  std::lock_guard lock(d.mu);
  int written = 0;
  if (d.handle != 0) {
    if (std::shared_ptr<odbc::CoreConnection> record = odbc::TakeHandle(d.handle)) {
      std::lock_guard record_lock(record->mu);
      if (!archive::FlushQueue(*record, &written)) {
        ThreadLog("ODBC_Close(%d): %zu archive values lost: %s", d.handle, record->trend_queue.size(),
                  record->conn.Error().c_str());
        written = -1;
      }
      odbc::CloseRecord(*record);
    }
    d.handle = 0;
  }
  d.open_error = "NO ERROR";
  return written;
}

}  // namespace vcore

using vcore::archive::kLastStorableMark;

int ODBC_Add2Trend2(int handle, uint32_t oid, uint32_t time, double value, int32_t attr) {
  auto c = vcore::odbc::LockConnection(vcore::archive::Resolve(handle));
  if (!c) return 0;
  if (time > kLastStorableMark) {
    c->conn.SetError("Add2Trend: the time mark " + std::to_string(time) + " lies beyond 2038-01-19");
    return 0;
  }
  if (!std::isfinite(value)) {
    c->conn.SetError("Add2Trend: the value is not a number");
    return 0;
  }
  if (c->trend_queue.size() >= vcore::archive::kQueueLimit) {
    c->conn.SetError("Add2Trend: " + std::to_string(c->trend_queue.size()) + " values wait; FlushTrend first");
    return 0;
  }
  c->trend_queue.push_back({static_cast<int32_t>(oid), static_cast<int32_t>(time), attr, value});
  if (handle == 0) {
    if (c->trend_queue.size() >= vcore::archive::kDefaultFlushAt) {
      int written = 0;
      vcore::archive::FlushQueue(*c.record, &written);  // on failure they wait for the flusher
    }
    vcore::archive::StartFlusher();
  }
  return 1;
}

int ODBC_Add2Trend(int handle, uint32_t oid, uint32_t time, double value, const char* attr) {
  int32_t word = 0;
  if (!Flags2Attr(attr != nullptr ? attr : "", &word)) {
    if (auto c = vcore::odbc::LockConnection(vcore::archive::Resolve(handle))) {
      c->conn.SetError(std::string("Add2Trend: bad attribute text '") + std::string(attr).substr(0, 40) + "'");
    }
    return 0;
  }
  return ODBC_Add2Trend2(handle, oid, time, value, word);
}

int ODBC_FlushTrend(int handle) {
  auto c = vcore::odbc::LockConnection(vcore::archive::Resolve(handle));
  if (!c) return -1;
  int written = 0;
  // In a transaction opened by ODBC_Begin the values join it: its end decides about them.
  const auto where = c->conn.InTransaction() ? vcore::archive::FlushIn::kOpenTransaction
                                             : vcore::archive::FlushIn::kOwnTransaction;
  return vcore::archive::FlushQueue(*c.record, &written, where) ? written : -1;
}

int ODBC_Func(uint32_t oid, uint32_t from, uint32_t to, int operation) {
  auto c = vcore::odbc::LockConnection(vcore::archive::DefaultHandle());
  if (!c) return -1;
  if (operation != 1) {
    c->conn.SetError("Func: unknown archive operation " + std::to_string(operation));
    return -1;
  }
  vcore::odbc::Statement st(c->conn);
  int64_t deleted = 0;
  if (!vcore::archive::DeleteValues(c->conn, st, oid, from, to, &deleted)) {
    vcore::odbc::LogFailure("ODBC_Func", "delete", c->conn.Error());
    return -1;
  }
  return static_cast<int>(std::min<int64_t>(deleted, INT32_MAX));
}
