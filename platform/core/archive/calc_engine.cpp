// The recalculation of computed parameters described in calc_engine.h: the closure of the named
// parameters and what is built on them, their order, and their values (calc_kinds.h) computed in
// windows of about a month, so that a long interval needs little memory, and stored through the
// storage rules.
#include "platform/core/archive/calc_engine.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

#include "platform/core/archive/archive.h"
#include "platform/core/archive/calc_kinds.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace vcore::calc {
namespace {

using odbc::CellValue;
using odbc::Param;
using odbc::Statement;

using archive::kRowIdMask;
// A window covers at most 31 * 86400 = 2678400 seconds, except when a single period is longer (see
// Compute).
constexpr int64_t kWindow = 31 * 86400;
constexpr int64_t kLastMark = 0xFFFFFFFFll;

}  // namespace

// The store takes the data handle first and the configuration handle second, the reverse of this
// constructor's order.
Recalc::Recalc(int config, int data, Report report, Tick tick)
    : config_(config), data_(data), report_(std::move(report)), tick_(std::move(tick)), store_(data, config) {}

// Keeps one span per id, so two requests merge into the smallest span that covers both, gap
// included: [100, 200] and then [500, 600] become [100, 600]. Reversed ends are swapped first,
// because the min and max below rely on from <= to.
void Recalc::Add(uint32_t id, uint32_t from, uint32_t to) {
  id &= kRowIdMask;
  if (from > to) std::swap(from, to);
  auto it = asked_.find(id);
  if (it == asked_.end()) {
    asked_[id] = {from, to};
  } else {
    it->second = {std::min(it->second.from, from), std::max(it->second.to, to)};
  }
}

bool Recalc::Closure(std::vector<uint32_t>* order) {
  auto c = odbc::LockConnection(config_);
  if (!c) {
    report_(2, odbc::InvalidHandleText(config_));
    return false;
  }
  // Everything built on the named parameters.
  std::vector<uint32_t> todo;
  for (const auto& [id, span] : asked_) todo.push_back(id);
  // An id enters `seen` when it is queued, so a parameter reached by several paths, or through a
  // cycle, is read once and the loop ends.
  std::set<uint32_t> seen(todo.begin(), todo.end());
  Statement st(c->conn);
  while (!todo.empty()) {
    uint32_t id = todo.back();
    todo.pop_back();
    rules::Parameter p;
    bool found = false;
    if (!rules::ReadParameter(c->conn, id, &p, &found)) {
      report_(2, "чтение параметра " + std::to_string(id) + ": " + c->conn.Error());
      return false;
    }
    // A missing parameter is a warning, not a failure. It stays out of params_, and its dependents
    // are not looked up from here.
    if (!found) {
      report_(1, "параметр " + std::to_string(id) + " отсутствует");
      continue;
    }
    params_[id] = p;
    Param key[] = {Param::Int(static_cast<int32_t>(id)), Param::Int(static_cast<int32_t>(id))};
    // CalcId counts as a dependency only for kinds 2 and 6, the kinds for which SourcesOf reads
    // it. UNION drops an id found in both tables.
    if (!st.Execute("SELECT ObjId FROM TB_Depend WHERE BaseId=? UNION SELECT ObjId FROM TB_Objects WHERE CalcId=? "
                    "AND (Calc=2 OR Calc=6)",
                    key)) {
      report_(2, c->conn.Error());
      return false;
    }
    // Fetch gives 0 for a row and 100 at the end. A break on a failed Value leaves r at 0, so the
    // check after the loop reports that as well.
    int r;
    while ((r = st.Fetch()) == 0) {
      CellValue v;
      if (!st.Value(1, &v)) break;
      auto dependent = static_cast<uint32_t>(v.integer);
      if (dependent == 0 || dependent > kRowIdMask) continue;  // jobs and templates depend too
      if (seen.insert(dependent).second) todo.push_back(dependent);
    }
    if (r != 100) {
      report_(2, c->conn.Error());
      return false;
    }
  }
  // Sources before what is built on them; a cycle leaves its members out.
  std::map<uint32_t, int> mark;  // 1 on the path, 2 done
  std::function<bool(uint32_t)> visit = [&](uint32_t id) {
    auto p = params_.find(id);
    // A source that is not in params_ counts as ready: nothing named leads to it, so its stored
    // values are used as they are.
    if (p == params_.end() || mark[id] == 2) return true;
    if (mark[id] == 1) return false;
    mark[id] = 1;
    bool ok = true;
    // visit(s) stands before `&& ok` so that the remaining sources are still visited after one has
    // failed.
    for (uint32_t s : SourcesOf(p->second)) ok = visit(s) && ok;
    mark[id] = 2;
    if (ok) {
      order->push_back(id);
    } else {
      report_(2, "параметр " + std::to_string(id) + " [" + p->second.name + "] входит в циклическую зависимость");
    }
    return ok;
  };
  for (const auto& [id, p] : params_) visit(id);
  return true;
}

bool Recalc::Run() {
  std::vector<uint32_t> order;
  if (!Closure(&order)) return false;
  for (uint32_t id : order) {
    const rules::Parameter& p = params_[id];
    // The interval: the one asked for it, and what its sources changed.
    std::optional<Span> span;
    auto widen = [&](Span s) {
      span = span ? Span{std::min(span->from, s.from), std::max(span->to, s.to)} : s;
    };
    // The order from Closure puts sources first, so the spans_ entries of sources recalculated in
    // this run are already final here. A parameter with neither a request nor a changed source is
    // passed over.
    if (auto a = asked_.find(id); a != asked_.end()) widen(a->second);
    for (uint32_t s : SourcesOf(p)) {
      if (auto done = spans_.find(s); done != spans_.end()) widen(done->second);
    }
    if (!span) continue;
    if (!Compute(p, *span)) return false;
    if (stopped_) return false;
  }
  return true;
}

bool Recalc::Compute(const rules::Parameter& p, Span span) {
  // A parameter that is not computed is only passed through: its span is recorded unwidened, so
  // that what is built on it learns which interval changed.
  if (!IsComputed(p.calc)) {
    spans_[p.id] = span;
    return true;
  }
  uint32_t a = span.from, b = span.to;
  if (p.period != 0) {
    // Both ends move out to whole periods. An hourly parameter asked for 10:20 to 10:40 is
    // recalculated from 10:00:00 to 10:59:59, and it is this wider span that its dependents take
    // from spans_.
    a = ReduceSecond(a, p.period, 0);
    b = PeriodEnd(p.period, b);
  }
  if (int carry = rules::CarryPeriod(p); carry != 0) a = std::min(a, ReduceSecond(a, carry, 0));
  spans_[p.id] = {a, b};
  ++parameters_;
  for (int64_t start = a; start <= b;) {
    int64_t end = std::min<int64_t>(b, start + kWindow - 1);
    if (p.period != 0 && end < b) {
      // Windows end at a period's end, and hold at least one period.
      uint32_t cut = ReduceSecond(static_cast<uint32_t>(end + 1), p.period, 0);
      // `cut` is the start of the period that holds the second after the window, so ending at cut
      // - 1 leaves that period whole for the next window. If one period outlasts the window, cut
      // falls at or before start, and the window stretches to that period's end instead. Without
      // this the loop would not advance.
      end = cut > start ? cut - 1 : PeriodEnd(p.period, static_cast<uint32_t>(start));
    }
    if (!Chunk(p, static_cast<uint32_t>(start), static_cast<uint32_t>(end))) return false;
    if (!tick_()) {
      // A stop returns true here, since false means a failure that was reported; Run tests
      // stopped_ separately.
      stopped_ = true;
      return true;
    }
    // Without this, start would step beyond the 32-bit range of marks.
    if (end >= kLastMark) break;
    start = end + 1;
  }
  return true;
}

bool Recalc::Chunk(const rules::Parameter& p, uint32_t a, uint32_t b) {
  std::string error;
  std::vector<Result> results;
  const std::vector<uint32_t> sources = SourcesOf(p);
  const std::string who = "параметр " + std::to_string(p.id) + " [" + p.name + "]";
  // With no sources nothing can be computed, so the stored values of the window are all removed as
  // stale.
  if (sources.empty()) {
    report_(1, who + ": не заданы базовые параметры");
    return RemoveStale(p.id, a, b, {});
  }
  const bool periodic = p.period != 0;
  std::vector<uint32_t> grid = periodic ? Grid(p.period, a, b) : std::vector<uint32_t>{};
  // Aggregations read their base up to the end of the last period.
  const uint32_t read_to = p.calc == 2 && !grid.empty() ? PeriodEnd(p.period, grid.back()) : b;
  std::vector<Series> series(sources.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    if (!ReadSeries(data_, sources[i], a, read_to, &series[i], &error)) {
      report_(2, who + ": " + error);
      return false;
    }
  }
  std::string note;
  // A result of 0 is a faulty definition, not a failure. The work goes on with empty results, so
  // the window's stored values are replaced by the substitute or deleted.
  int computed = ComputeWindow(config_, p, grid, series, b, &results, &note);
  if (!note.empty()) report_(computed < 0 ? 2 : 1, who + ": " + note);
  if (computed < 0) return false;

  // A period without a result gets the substitute.
  if (periodic && p.fill && p.calc != 6) {
    // Merges results and grid, both in time order. With grid marks 10:00, 11:00, 12:00 and results
    // at 10:00 and 12:00, 11:00 gets fill_val marked incomplete. Results off the grid are kept in
    // their place.
    std::vector<Result> filled;
    size_t k = 0;
    for (uint32_t g : grid) {
      while (k < results.size() && results[k].t < g) filled.push_back(results[k++]);
      if (k < results.size() && results[k].t == g) {
        filled.push_back(results[k++]);
      } else {
        filled.push_back({g, p.fill_val, rules::kAttrComputed | rules::kAttrIncomplete});
      }
    }
    while (k < results.size()) filled.push_back(results[k++]);
    results.swap(filled);
  }

  std::vector<uint32_t> produced;
  const rules::Origin origin = p.calc == 6 ? rules::Origin::kLink : rules::Origin::kComputed;
  for (size_t k = 0; k < results.size(); ++k) {
    const Result& r = results[k];
    // Add also returns false without an error text; such a mark is skipped and does not count as
    // produced.
    if (!store_.Add(p, r.t, r.v, r.attr, origin)) {
      if (!store_.error().empty()) {
        report_(2, who + ": " + store_.error());
        return false;
      }
      continue;  // a mark beyond what the archive holds
    }
    produced.push_back(r.t);
    if (k % 4096 == 4095 && !tick_()) {
      stopped_ = true;
      break;
    }
  }
  // Also runs after a stop, so that the results already added are written.
  if (!store_.Flush()) {
    report_(2, who + ": " + store_.error());
    return false;
  }
  // With the lowest bit set no mark counts as produced, so RemoveStale clears the window's rows
  // from Trend.
  if ((p.disable_trend & 1) != 0) produced.clear();
  // After a stop `produced` covers only part of the window. Removing stale marks then would delete
  // values that were merely not reached yet.
  return stopped_ || RemoveStale(p.id, a, b, produced);
}

bool Recalc::RemoveStale(uint32_t id, uint32_t a, uint32_t b, const std::vector<uint32_t>& produced) {
  auto c = odbc::LockConnection(data_);
  if (!c) return false;
  // The marks are read completely and the statement is closed before the first delete, so no
  // cursor is open on the rows being removed.
  std::vector<uint32_t> existing;
  {
    Statement st(c->conn);
    const int64_t hi = std::min<int64_t>(b, archive::kLastStorableMark);
    Param range[] = {Param::Int(static_cast<int32_t>(id)), Param::Int(a), Param::Int(hi)};
    if (!st.Execute("SELECT DT FROM Trend WHERE ObjId=? AND DT>=? AND DT<=? ORDER BY DT", range)) {
      report_(2, c->conn.Error());
      return false;
    }
    int r;
    while ((r = st.Fetch()) == 0) {
      CellValue t;
      if (!st.Value(1, &t)) break;
      existing.push_back(static_cast<uint32_t>(t.integer));
    }
    if (r != 100) {
      report_(2, c->conn.Error());
      return false;
    }
  }
  std::set<uint32_t> kept(produced.begin(), produced.end());
  // Runs of stale marks with no produced mark between them go in one delete each.
  for (size_t i = 0; i < existing.size();) {
    if (kept.count(existing[i])) {
      ++i;
      continue;
    }
    // The run grows over neighbouring stale marks. With stored marks 10, 20, 30, 40 and 20
    // produced, the deletes are 10 to 10 and 30 to 40. This depends on the ORDER BY above.
    size_t j = i;
    while (j + 1 < existing.size() && !kept.count(existing[j + 1])) ++j;
    Statement st(c->conn);
    int64_t deleted = 0;
    if (!archive::DeleteValues(c->conn, st, id, existing[i], existing[j], &deleted)) {
      report_(2, "удаление устаревших значений параметра " + std::to_string(id) + ": " + c->conn.Error());
      return false;
    }
    deleted_ += deleted;
    i = j + 1;
  }
  return true;
}

}  // namespace vcore::calc
