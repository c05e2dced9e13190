// The recalculation of computed parameters described in calc_engine.h: the closure of the named
// parameters and what is built on them, their order, and the values of each kind, computed in
// windows of about a month so that a long interval needs little memory.
#include "platform/core/calc_engine.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "platform/core/archive.h"
#include "platform/core/calc_formula.h"
#include "platform/core/volmora.h"

namespace core::calc {
namespace {

using odbc::CellValue;
using odbc::Param;
using odbc::Statement;

// Brings stored values of computed parameters up to date after an interval of their sources has
// changed. Add collects the intervals and Run drives the rest: Closure loads the definitions into
// params_ and orders them, Compute widens an interval to whole periods and splits it, and Chunk
// reads sources, computes, stores and finally drops outdated marks. spans_ hands the interval a
// parameter covered on to those built on it, which works only because sources come first. Faults
// go to report_, and a false answer from tick_ sets stopped_ and ends the run.
constexpr uint32_t kRowIdMask = 0x0FFFFFFF;
// 31 days are 2678400 seconds; the 64-bit type keeps a window's end from wrapping when it is added
// to a late mark.
constexpr int64_t kWindow = 31 * 86400;
constexpr int64_t kLastMark = 0xFFFFFFFFll;

struct Sample {
  uint32_t t;
  double v;
  int32_t attr;
};

// The values of a parameter with marks in [a, b], oldest first, and the last one before a.
struct Series {
  std::vector<Sample> rows;
  // Needed where a value holds until the next mark: at the start of a window the value in force
  // may be older than the window.
  std::optional<Sample> before;
};

bool ReadSeries(int data, uint32_t id, uint32_t a, uint32_t b, Series* out, std::string* error) {
  out->rows.clear();
  out->before.reset();
  auto c = odbc::LockConnection(data);
  if (!c) {
    *error = odbc::InvalidHandleText(data);
    return false;
  }
  Statement st(c->conn);
  // The bound is compared in 64 bits and limited to the last mark the archive can store.
  const int64_t hi = std::min<int64_t>(b, archive::kLastStorableMark);
  Param range[] = {Param::Int(static_cast<int32_t>(id)), Param::Int(a), Param::Int(hi)};
  auto read = [&](Sample* s) {
    CellValue t, v, attr;
    if (!st.Value(1, &t) || !st.Value(2, &v) || !st.Value(3, &attr)) return false;
    *s = {static_cast<uint32_t>(t.integer), v.real, static_cast<int32_t>(attr.integer)};
    return true;
  };
  int r = 0;
  // Only the id and a are bound here. The strict DT<a keeps this row apart from the second query,
  // which starts at a itself.
  if (!st.Execute("SELECT DT, Val, Attr FROM Trend WHERE ObjId=? AND DT<? AND Val IS NOT NULL ORDER BY DT DESC "
                  "LIMIT 1",
                  std::span<const Param>(range, 2))) {
    *error = c->conn.Error();
    return false;
  }
  // Fetch gives 0 for a row and 100 at the end of the rows. No earlier value is no fault, so 100
  // just leaves `before` empty.
  if ((r = st.Fetch()) == 0) {
    Sample s{};
    if (!read(&s)) {
      *error = c->conn.Error();
      return false;
    }
    out->before = s;
  }
  if (r < 0 || !st.Execute("SELECT DT, Val, Attr FROM Trend WHERE ObjId=? AND DT>=? AND DT<=? AND Val IS NOT NULL "
                           "ORDER BY DT",
                           range)) {
    *error = c->conn.Error();
    return false;
  }
  while ((r = st.Fetch()) == 0) {
    Sample s{};
    if (!read(&s)) break;
    out->rows.push_back(s);
  }
  // A row that could not be read leaves the loop with r still 0, so this test catches it as well
  // as a failed fetch.
  if (r != 100) {
    *error = c->conn.Error();
    return false;
  }
  return true;
}

// The starts of the periods of `period` from the one holding a up to b.
std::vector<uint32_t> Grid(int period, uint32_t a, uint32_t b) {
  std::vector<uint32_t> out;
  for (uint32_t g = ReduceSecond(a, period, 0); g <= b;) {
    out.push_back(g);
    uint32_t next = ReduceSecond(g, period, 1);
    // Near the end of the 32-bit range the next start may not lie after this one; without this
    // exit the loop would not end.
    if (next <= g) break;
    g = next;
  }
  return out;
}

// The end (last second) of the period that holds b.
uint32_t PeriodEnd(int period, uint32_t b) {
  uint32_t next = ReduceSecond(b, period, 1);
  // When no later period start can be told, b itself is the end.
  return next > b ? next - 1 : b;
}

// Walks a series in time order: the value at exactly a mark, or the one held then.
class Cursor {
 public:
  // Only a reference is kept, so the series must outlive the cursor and must not move or change
  // its rows meanwhile.
  explicit Cursor(const Series& s) : s_(s) {}
  const Sample* At(uint32_t t) {
    Move(t);
    return i_ > 0 && s_.rows[i_ - 1].t == t ? &s_.rows[i_ - 1] : nullptr;
  }
  const Sample* Held(uint32_t t) {
    Move(t);
    if (i_ > 0) return &s_.rows[i_ - 1];
    return s_.before ? &*s_.before : nullptr;
  }

 private:
  // Afterwards i_ counts the rows with marks up to t, so the row in force is the one before it.
  // With marks 10, 20 and 30, Move(25) leaves i_ at 2: At(25) finds nothing and Held(25) gives the
  // row of 20. Rising requests cost one pass over the rows in total.
  void Move(uint32_t t) {
    if (i_ > 0 && s_.rows[i_ - 1].t > t) i_ = 0;  // asked out of order: start again
    while (i_ < s_.rows.size() && s_.rows[i_].t <= t) ++i_;
  }
  const Series& s_;
  size_t i_ = 0;
};

struct Result {
  uint32_t t;
  double v;
  int32_t attr;
};

// Of a source's attribute only this flag passes on to a computed value.
int32_t Incomplete(int32_t attr) { return attr & rules::kAttrIncomplete; }

// The code of a function name among the TB_Strings rows with Part=`part` (see calc_formula.h)
// into *code, -1 when the name is none. false on a database failure.
bool FunctionCode(odbc::Connection& cnf, int part, const std::string& name, int* code) {
  Statement st(cnf);
  Param key[] = {Param::Int(part), Param::Text(name)};
  int64_t text_id = -1;
  if (!st.QueryInt("SELECT TextId FROM TB_Strings WHERE Part=? AND lower(Name)=lower(?) ORDER BY TextId", key, -1,
                   &text_id)) {
    return false;
  }
  // A row in the database goes before the built-in names. For part 4 the stored number is one
  // above the code, so TextId 1 means code 0.
  if (text_id >= 0) {
    *code = part == 4 ? static_cast<int>(text_id) - 1 : static_cast<int>(text_id);
  } else {
    *code = part == 4 ? AggregateCode(name) : PreprocessorCode(name);
  }
  return true;
}

// The elements of a grouping: Formula's signed list when it parses, else TB_Depend with '+'.
std::vector<Element> GroupElements(const rules::Parameter& p) {
  std::vector<Element> out;
  if (ParseGrouping(p.formula, &out)) return out;
  // Drops whatever a failed parse left behind before the dependencies are taken instead.
  out.clear();
  for (const rules::Depend& d : p.depend) out.push_back({1, d.base});
  return out;
}

// The sources a parameter's values are computed from.
std::vector<uint32_t> SourcesOf(const rules::Parameter& p) {
  std::vector<uint32_t> out;
  if (p.calc == 2 || p.calc == 6) {
    // CalcId has priority, then the first dependency; with neither, the 0 pushed here is removed
    // at the end.
    out.push_back(p.calc_id != 0 ? p.calc_id : (p.depend.empty() ? 0 : p.depend[0].base));
  } else if (p.calc == 3) {
    for (const Element& e : GroupElements(p)) out.push_back(e.id);
  } else if (p.calc == 1 || p.calc == 4) {
    for (const rules::Depend& d : p.depend) out.push_back(d.base);
  }
  // Masking comes before the removal, so an id whose low 28 bits are all zero is dropped as well.
  for (uint32_t& id : out) id &= kRowIdMask;
  out.erase(std::remove(out.begin(), out.end(), 0u), out.end());
  return out;
}

// Parameters of the other kinds are not calculated here, but their changed interval still reaches
// their dependents.
bool IsComputed(int calc) { return (calc >= 1 && calc <= 4) || calc == 6; }

// The preprocessor's formula: Formula's own after ":=", or the named function's. 1, 0 with the
// fault in `error`, -1 on a database failure.
int PreprocessorOf(odbc::Connection& cnf, const rules::Parameter& p, Formula* f, std::string* error) {
  std::string name, text;
  SplitPreprocessor(p.formula, &name, &text);
  // A formula written out in the definition wins, and the function name is looked up only without
  // one.
  if (text.empty()) {
    int code = -1;
    if (!FunctionCode(cnf, 5, name, &code)) return -1;
    text = PreprocessorFormula(code);
    if (text.empty()) {
      *error = code == kFormulaFunction ? "Функция формулы без формулы"
               : name.empty()           ? "Не задана функция препроцессора"
                                        : "Неизвестная функция препроцессора '" + name + "'";
      return 0;
    }
  }
  if (f->Parse(text, error)) return 1;
  *error = "Ошибка в формуле '" + text.substr(0, 80) + "': " + *error;
  return 0;
}

// The aggregate function of an aggregation. 1, 0 with the fault in `error`, -1 on a database
// failure.
int AggregateOf(odbc::Connection& cnf, const rules::Parameter& p, int* fn, std::string* error) {
  std::string name, text;
  SplitPreprocessor(p.formula, &name, &text);
  if (!FunctionCode(cnf, 4, name, fn)) return -1;
  if (archive::IsAggregateFunction(*fn)) return 1;
  *error = "Неизвестная функция агрегатирования '" + name + "'";
  return 0;
}

// Runs a definition reader on the configuration handle: its result, -1 when the handle is gone
// or the database failed (the reason in `error`).
template <class Read>
int WithConfig(int config, std::string* error, Read read) {
  auto c = odbc::LockConnection(config);
  if (!c) {
    *error = odbc::InvalidHandleText(config);
    return -1;
  }
  // The connection stays locked until the reader is done, so the reader must not depend on another
  // thread getting the same handle.
  int r = read(c->conn);
  // Only a negative result takes the connection's error; with 0 the fault text written by the
  // reader stays.
  if (r < 0) *error = c->conn.Error();
  return r;
}

}  // namespace

Recalc::Recalc(int config, int data, Report report, Tick tick)
    : config_(config), data_(data), report_(std::move(report)), tick_(std::move(tick)), store_(data, config) {}

void Recalc::Add(uint32_t id, uint32_t from, uint32_t to) {
  id &= kRowIdMask;
  if (from > to) std::swap(from, to);
  auto it = asked_.find(id);
  if (it == asked_.end()) {
    asked_[id] = {from, to};
  } else {
    // One interval is kept for an id, gaps included: 10 to 20 and then 50 to 60 become 10 to 60.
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
  // Ids are entered here when they are queued, not when they are read, so a parameter reached by
  // several ways is read once and a cycle cannot keep the search going.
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
    if (!found) {
      report_(1, "параметр " + std::to_string(id) + " отсутствует");
      // A missing parameter is only reported; the search goes on with the others but not through
      // this one.
      continue;
    }
    params_[id] = p;
    Param key[] = {Param::Int(static_cast<int32_t>(id)), Param::Int(static_cast<int32_t>(id))};
    // CalcId counts only for kinds 2 and 6, matching SourcesOf, where the other kinds take their
    // sources from the dependencies.
    if (!st.Execute("SELECT ObjId FROM TB_Depend WHERE BaseId=? UNION SELECT ObjId FROM TB_Objects WHERE CalcId=? "
                    "AND (Calc=2 OR Calc=6)",
                    key)) {
      report_(2, c->conn.Error());
      return false;
    }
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
  // Depth first, so an id is appended only after its sources. It is a std::function because the
  // lambda calls itself.
  std::function<bool(uint32_t)> visit = [&](uint32_t id) {
    auto p = params_.find(id);
    // A source outside params_ is not being recalculated; its stored values are used as they are,
    // so it does not hold back its dependents.
    if (p == params_.end() || mark[id] == 2) return true;
    if (mark[id] == 1) return false;
    mark[id] = 1;
    bool ok = true;
    // The call stands before `&& ok` so that the remaining sources are visited even after one has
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
    if (auto a = asked_.find(id); a != asked_.end()) widen(a->second);
    // Sources were handled earlier in the order, so their entries in spans_ already hold the
    // widened intervals.
    for (uint32_t s : SourcesOf(p)) {
      if (auto done = spans_.find(s); done != spans_.end()) widen(done->second);
    }
    // Neither asked for nor built on something that was processed in this run, so there is nothing
    // to compute.
    if (!span) continue;
    if (!Compute(p, *span)) return false;
    // Compute returns true on a stop, and stopped_ is what tells it from a failure.
    if (stopped_) return false;
  }
  return true;
}

bool Recalc::Compute(const rules::Parameter& p, Span span) {
  if (!IsComputed(p.calc)) {
    // Nothing is computed, but the interval is recorded so that dependents are recalculated over
    // it.
    spans_[p.id] = span;
    return true;
  }
  uint32_t a = span.from, b = span.to;
  if (p.period != 0) {
    // A period's value depends on the whole period. With hourly periods, 10:20 to 11:05 becomes
    // 10:00:00 to 11:59:59.
    a = ReduceSecond(a, p.period, 0);
    b = PeriodEnd(p.period, b);
  }
  // The start may only move back, to the beginning of the carry period that holds it.
  if (int carry = rules::CarryPeriod(p); carry != 0) a = std::min(a, ReduceSecond(a, carry, 0));
  spans_[p.id] = {a, b};
  ++parameters_;
  for (int64_t start = a; start <= b;) {
    int64_t end = std::min<int64_t>(b, start + kWindow - 1);
    if (p.period != 0 && end < b) {
      // Windows end at a period's end, and hold at least one period.
      uint32_t cut = ReduceSecond(static_cast<uint32_t>(end + 1), p.period, 0);
      // If the period holding the next second began after the window did, the window stops just
      // before that period. Otherwise one period is longer than the window: with yearly periods
      // from 1 January the cut falls back to 1 January, so the window runs to the end of the year.
      end = cut > start ? cut - 1 : PeriodEnd(p.period, static_cast<uint32_t>(start));
    }
    if (!Chunk(p, static_cast<uint32_t>(start), static_cast<uint32_t>(end))) return false;
    if (!tick_()) {
      stopped_ = true;
      return true;
    }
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
  if (sources.empty()) {
    report_(1, who + ": не заданы базовые параметры");
    // Without sources no mark can be produced, so the empty list clears the stored values of the
    // window.
    return RemoveStale(p.id, a, b, {});
  }
  const bool periodic = p.period != 0;
  std::vector<uint32_t> grid = periodic ? Grid(p.period, a, b) : std::vector<uint32_t>{};
  // Aggregations read their base up to the end of the last period.
  const uint32_t read_to = p.calc == 2 && !grid.empty() ? PeriodEnd(p.period, grid.back()) : b;
  // Sized once and not resized afterwards, because the cursors below hold references to its
  // elements.
  std::vector<Series> series(sources.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    if (!ReadSeries(data_, sources[i], a, read_to, &series[i], &error)) {
      report_(2, who + ": " + error);
      return false;
    }
  }
  auto computed = [&](int32_t incomplete) { return (p.calc == 3 ? rules::kAttrGrouping : rules::kAttrComputed) | incomplete; };

  switch (p.calc) {
    case 6:  // link: a copy
      for (const Sample& s : series[0].rows) {
        // The source's attribute is copied whole, unlike the computed kinds, which pass on only
        // the incomplete flag.
        if (s.t <= b) results.push_back({s.t, s.v, s.attr});
      }
      break;
    case 1: {
      Formula f;
      int r = WithConfig(config_, &error, [&](odbc::Connection& cnf) { return PreprocessorOf(cnf, p, &f, &error); });
      if (r <= 0) {
        report_(r < 0 ? 2 : 1, who + ": " + error);
        // A database failure ends the run. A faulty definition only leaves the results empty, so
        // the steps after the switch still fill in substitutes or remove outdated marks.
        if (r < 0) return false;
        break;
      }
      const bool two = f.Uses(2);
      if (two && sources.size() < 2) {
        report_(1, who + ": не задан параметр @2");
        break;
      }
      Cursor one(series[0]);
      std::optional<Cursor> other;
      if (two) other.emplace(series[1]);
      std::vector<uint32_t> marks = grid;
      if (!periodic) {
        for (const Sample& s : series[0].rows) marks.push_back(s.t);
      }
      bool warned = false;
      for (uint32_t t : marks) {
        const Sample* x1 = one.At(t);
        // With a period both values must stand at the very mark. Without one the marks come from
        // the first source and the second gives the value in force: for a first value at 100 and
        // second values at 90 and 110, the one of 90 is used.
        const Sample* x2 = two ? (periodic ? other->At(t) : other->Held(t)) : nullptr;
        if (x1 == nullptr || (two && x2 == nullptr)) continue;
        double v = f.Eval(x1->v, x2 ? x2->v : 0);
        // Such a mark gets no result, and the report is made once for the window, not once for a
        // mark.
        if (!std::isfinite(v)) {
          if (!warned) report_(1, who + ": формула не даёт значения (деление на ноль)");
          warned = true;
          continue;
        }
        results.push_back({t, v, computed(Incomplete(x1->attr) | (x2 ? Incomplete(x2->attr) : 0))});
      }
      break;
    }
    case 2: {
      if (!periodic) {
        report_(1, who + ": агрегатирование требует периода");
        break;
      }
      int fn = -1;
      int r = WithConfig(config_, &error, [&](odbc::Connection& cnf) { return AggregateOf(cnf, p, &fn, &error); });
      if (r <= 0) {
        report_(r < 0 ? 2 : 1, who + ": " + error);
        if (r < 0) return false;
        break;
      }
      int base_period = 0;
      if (auto c = odbc::LockConnection(config_)) {
        rules::Parameter base;
        bool found = false;
        // When the base cannot be read its period stays 0, which turns off the completeness check
        // below.
        if (rules::ReadParameter(c->conn, sources[0], &base, &found) && found) base_period = base.period;
      }
      const std::vector<Sample>& rows = series[0].rows;
      size_t i = 0;
      std::optional<archive::Sample> held;
      if (series[0].before) held = archive::Sample{series[0].before->t, series[0].before->v, true};
      for (uint32_t g : grid) {
        const uint32_t next = ReduceSecond(g, p.period, 1);
        std::vector<archive::Sample> in;
        int32_t incomplete = 0;
        // Moves i to the first row of this period while held follows the last row before it. Both
        // go on from the period before, so the rows are not searched again from the start.
        for (; i < rows.size() && rows[i].t < g; ++i) held = archive::Sample{rows[i].t, rows[i].v, true};
        // A row exactly at the start replaces the older held value and still counts among the
        // period's own rows.
        if (i < rows.size() && rows[i].t == g) held = archive::Sample{rows[i].t, rows[i].v, true};
        // A separate index is used, so i stays at the period's first row until the loop above
        // advances it for the next period.
        for (size_t k = i; k < rows.size() && rows[k].t < next; ++k) {
          in.push_back({rows[k].t, rows[k].v, true});
          incomplete |= Incomplete(rows[k].attr);
        }
        if (base_period != 0) {
          // For an hourly base in a daily period 24 rows are expected on an ordinary day; with 23
          // the result is still computed but marked incomplete.
          size_t expected = Grid(base_period, g, next - 1).size();
          if (in.size() < expected) incomplete = rules::kAttrIncomplete;
        }
        archive::AggregateResult r = archive::ComputeAggregate(fn, g, next, in, held ? &*held : nullptr);
        if (r.result == 1 && std::isfinite(r.value)) results.push_back({g, r.value, computed(incomplete)});
      }
      break;
    }
    case 3: {
      const std::vector<Element> elements = GroupElements(p);
      std::vector<Cursor> cursors;
      for (const Series& s : series) cursors.emplace_back(s);
      std::vector<uint32_t> marks = grid;
      if (!periodic) {
        // The set merges the marks of the sources in time order and keeps a mark shared by several
        // of them once.
        std::set<uint32_t> all;
        for (const Series& s : series) {
          for (const Sample& x : s.rows) all.insert(x.t);
        }
        marks.assign(all.begin(), all.end());
      }
      for (uint32_t t : marks) {
        double sum = 0;
        int32_t incomplete = 0;
        size_t have = 0;
        for (size_t k = 0; k < cursors.size() && k < elements.size(); ++k) {
          const Sample* x = periodic ? cursors[k].At(t) : cursors[k].Held(t);
          if (x == nullptr) {
            // A missing element leaves the sum to the others and marks it incomplete; a mark where
            // no element has a value gives no result.
            incomplete = rules::kAttrIncomplete;
            continue;
          }
          ++have;
          sum += elements[k].sign * x->v;
          incomplete |= Incomplete(x->attr);
        }
        if (have > 0) results.push_back({t, sum, computed(incomplete)});
      }
      break;
    }
    case 4: {
      // Element k serves from its start until the next element's start.
      auto serves = [&](size_t k, uint32_t t) {
        // The start belongs to the element and the next start does not: with starts 0 and 100,
        // mark 99 is served by the first and mark 100 by the second. The last element has no end.
        return t >= p.depend[k].dt && (k + 1 >= p.depend.size() || t < p.depend[k + 1].dt);
      };
      std::vector<Cursor> cursors;
      for (const Series& s : series) cursors.emplace_back(s);
      if (periodic) {
        for (uint32_t t : grid) {
          for (size_t k = 0; k < cursors.size() && k < p.depend.size(); ++k) {
            if (!serves(k, t)) continue;
            if (const Sample* x = cursors[k].At(t)) results.push_back({t, x->v, computed(Incomplete(x->attr))});
            // The search ends with the element in charge even if it has no value at this mark;
            // another element does not step in.
            break;
          }
        }
      } else {
        for (size_t k = 0; k < series.size() && k < p.depend.size(); ++k) {
          for (const Sample& x : series[k].rows) {
            if (serves(k, x.t)) results.push_back({x.t, x.v, computed(Incomplete(x.attr))});
          }
        }
        // The rows were gathered element by element, and this brings the results into time order.
        std::sort(results.begin(), results.end(), [](const Result& l, const Result& r) { return l.t < r.t; });
      }
      break;
    }
  }

  // A period without a result gets the substitute.
  if (periodic && p.fill && p.calc != 6) {
    // Grid and results both rise in time, so one pass merges them and no period gets both a result
    // and a substitute.
    std::vector<Result> filled;
    size_t k = 0;
    for (uint32_t g : grid) {
      while (k < results.size() && results[k].t < g) filled.push_back(results[k++]);
      if (k < results.size() && results[k].t == g) {
        filled.push_back(results[k++]);
      } else {
        // The substitute carries the incomplete flag, which tells it from a value computed from
        // full data.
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
    if (!store_.Add(p, r.t, r.v, r.attr, origin)) {
      if (!store_.error().empty()) {
        report_(2, who + ": " + store_.error());
        return false;
      }
      continue;  // a mark beyond what the archive holds
    }
    produced.push_back(r.t);
    // A stop can also come within a window, after 4096 results. The values added so far are still
    // flushed below.
    if (k % 4096 == 4095 && !tick_()) {
      stopped_ = true;
      break;
    }
  }
  // Flushing comes before RemoveStale, which reads the marks back from the database.
  if (!store_.Flush()) {
    report_(2, who + ": " + store_.error());
    return false;
  }
  // With the low bit of disable_trend set no mark counts as produced, so the stored values of the
  // window are removed.
  if ((p.disable_trend & 1) != 0) produced.clear();
  // After a stop `produced` is only partly filled, and cleaning by it would delete older values
  // that were not yet recomputed.
  return stopped_ || RemoveStale(p.id, a, b, produced);
}

bool Recalc::RemoveStale(uint32_t id, uint32_t a, uint32_t b, const std::vector<uint32_t>& produced) {
  auto c = odbc::LockConnection(data_);
  if (!c) return false;
  std::vector<uint32_t> existing;
  {
    // The reading statement ends with this block, before the deletes begin on the same connection.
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
    // With stored marks 10, 20, 30 and 40 of which only 30 was produced, one delete covers 10 to
    // 20 and another covers 40.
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

bool DefinitionFaults(odbc::Connection& cnf, const rules::Parameter& p, std::vector<std::string>* faults) {
  std::string error;
  // The readers' convention holds here too: 1 is good, 0 has its fault in `error`, and -1 is a
  // database failure.
  int r = 1;
  switch (p.calc) {
    case 1: {
      Formula f;
      r = PreprocessorOf(cnf, p, &f, &error);
      break;
    }
    case 2: {
      int fn = -1;
      r = AggregateOf(cnf, p, &fn, &error);
      // Listed at once so that a missing period can be reported beside an unknown function.
      if (r == 0) faults->push_back(error);
      if (r >= 0 && p.period == 0) faults->push_back("Агрегатирование требует периода");
      if (r == 0) r = 1;  // the fault is listed
      break;
    }
    case 3: {
      std::vector<Element> elements;
      // Chunk would quietly use the dependencies with a plus sign in this case; here the
      // unreadable list is reported as a fault.
      if (!ParseGrouping(p.formula, &elements)) {
        faults->push_back("Список элементов группы не читается: '" + p.formula.substr(0, 60) + "'");
        break;
      }
      bool same = elements.size() == p.depend.size();
      // The comparison goes by position, so the same ids in another order count as a mismatch.
      for (size_t k = 0; same && k < elements.size(); ++k) same = elements[k].id == (p.depend[k].base & kRowIdMask);
      if (!same) faults->push_back("Список элементов группы не совпадает с базовыми параметрами");
      break;
    }
    default:
      break;
  }
  if (r == 0) faults->push_back(error);
  // False means only that the database failed; a definition with faults still returns true, with
  // the faults in the list.
  return r >= 0;
}

}  // namespace core::calc
