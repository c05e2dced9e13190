// The values of computed parameters kind by kind, and the checks of their definitions (see
// calc_kinds.h and, for what each kind computes, calc_engine.h).
#include "platform/core/archive/calc_kinds.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/core/archive/archive.h"
#include "platform/core/db/odbc_handles.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace vcore::calc {
namespace {

using odbc::CellValue;
using odbc::Param;
using odbc::Statement;

using archive::kRowIdMask;

// Walks a series in time order: the value at exactly a mark, or the one held then.
class Cursor {
 public:
  // Keeps a reference, so the series must outlive the cursor and stay unchanged while it is used.
  explicit Cursor(const Series& s) : s_(s) {}
  const Sample* At(uint32_t t) {
    Move(t);
    return i_ > 0 && s_.rows[i_ - 1].t == t ? &s_.rows[i_ - 1] : nullptr;
  }
  // Before the first row of the window the value comes from s_.before, the last one stored
  // earlier. Null means that nothing was stored up to t.
  const Sample* Held(uint32_t t) {
    Move(t);
    if (i_ > 0) return &s_.rows[i_ - 1];
    return s_.before ? &*s_.before : nullptr;
  }

 private:
  // Leaves i_ at the number of rows with a mark at or before t, so row i_ - 1 is the candidate for
  // both At and Held. With rows at 10, 20 and 30, asking for 25 gives i_ = 2: Held finds 20, At
  // finds nothing. Rising marks walk the rows once in total.
  void Move(uint32_t t) {
    if (i_ > 0 && s_.rows[i_ - 1].t > t) i_ = 0;  // asked out of order: start again
    while (i_ < s_.rows.size() && s_.rows[i_].t <= t) ++i_;
  }
  const Series& s_;
  size_t i_ = 0;
};

// Only this bit passes from a source to a result; the source's other attribute bits are dropped.
int32_t Incomplete(int32_t attr) { return attr & rules::kAttrIncomplete; }

// The code of a function name among the TB_Strings rows with Part=`part` (see calc_formula.h)
// into *code, -1 when the name is none. false on a database failure.
bool FunctionCode(odbc::Connection& cnf, int part, const std::string& name, int* code) {
  Statement st(cnf);
  Param key[] = {Param::Int(part), Param::Text(name)};
  // -1 is also the default handed to QueryInt, so "no row" is told apart from any valid TextId.
  int64_t text_id = -1;
  if (!st.QueryInt("SELECT TextId FROM TB_Strings WHERE Part=? AND lower(Name)=lower(?) ORDER BY TextId", key, -1,
                   &text_id)) {
    return false;
  }
  // A row in TB_Strings wins over the core's own name. For Part 4 the code is one less than
  // TextId, so a row with TextId 5 means code 4.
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
  // A failed ParseGrouping may have left a partial list behind.
  out.clear();
  for (const rules::Depend& d : p.depend) out.push_back({1, d.base});
  return out;
}

// The preprocessor's formula: Formula's own after ":=", or the named function's. 1, 0 with the
// fault in `error`, -1 on a database failure.
int PreprocessorOf(odbc::Connection& cnf, const rules::Parameter& p, Formula* f, std::string* error) {
  std::string name, text;
  SplitPreprocessor(p.formula, &name, &text);
  // A formula after ":=" is used whatever the name before it is; the name is not even looked up
  // then.
  if (text.empty()) {
    int code = -1;
    if (!FunctionCode(cnf, 5, name, &code)) return -1;
    text = PreprocessorFormula(code);
    // Code 32 and unknown codes both have no text here, and the message tells them apart.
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
  // The lock lasts until the function returns, so the error text is read before another user of
  // the connection can replace it.
  auto c = odbc::LockConnection(config);
  if (!c) {
    *error = odbc::InvalidHandleText(config);
    return -1;
  }
  int r = read(c->conn);
  if (r < 0) *error = c->conn.Error();
  return r;
}

}  // namespace

// Two queries: the last value before `a`, needed for held values, then the rows of [a, b] in time
// order, which Cursor and the aggregation loop rely on. Rows with a NULL value are left out of
// both.
bool ReadSeries(int data, uint32_t id, uint32_t a, uint32_t b, Series* out, std::string* error) {
  out->rows.clear();
  out->before.reset();
  auto c = odbc::LockConnection(data);
  if (!c) {
    *error = odbc::InvalidHandleText(data);
    return false;
  }
  Statement st(c->conn);
  const int64_t hi = std::min<int64_t>(b, archive::kLastStorableMark);
  Param range[] = {Param::Int(static_cast<int32_t>(id)), Param::Int(a), Param::Int(hi)};
  auto read = [&](Sample* s) {
    CellValue t, v, attr;
    if (!st.Value(1, &t) || !st.Value(2, &v) || !st.Value(3, &attr)) return false;
    *s = {static_cast<uint32_t>(t.integer), v.real, static_cast<int32_t>(attr.integer)};
    return true;
  };
  int r = 0;
  // The first query has two placeholders, so it gets only the id and `a` from the three
  // parameters.
  if (!st.Execute("SELECT DT, Val, Attr FROM Trend WHERE ObjId=? AND DT<? AND Val IS NOT NULL ORDER BY DT DESC "
                  "LIMIT 1",
                  std::span<const Param>(range, 2))) {
    *error = c->conn.Error();
    return false;
  }
  if ((r = st.Fetch()) == 0) {
    Sample s{};
    if (!read(&s)) {
      *error = c->conn.Error();
      return false;
    }
    out->before = s;
  }
  // A negative r is a failed Fetch of the first query. 100 only means that nothing is stored
  // before `a`, and `before` stays empty.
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
  // A break on an unreadable row leaves r at 0, so it is reported here together with failed
  // fetches.
  if (r != 100) {
    *error = c->conn.Error();
    return false;
  }
  return true;
}

// The first mark is the start of the period that contains `a`, so it can lie before `a`. Hourly
// from 01:30 to 03:00 gives 01:00, 02:00 and 03:00.
std::vector<uint32_t> Grid(int period, uint32_t a, uint32_t b) {
  std::vector<uint32_t> out;
  for (uint32_t g = ReduceSecond(a, period, 0); g <= b;) {
    out.push_back(g);
    uint32_t next = ReduceSecond(g, period, 1);
    // A next start that is not later would make the loop endless, for instance where the 32-bit
    // mark wraps.
    if (next <= g) break;
    g = next;
  }
  return out;
}

// The last second of the period that holds b: hourly, 01:30 gives 01:59:59. If there is no later
// start, b itself is returned.
uint32_t PeriodEnd(int period, uint32_t b) {
  uint32_t next = ReduceSecond(b, period, 1);
  return next > b ? next - 1 : b;
}

std::vector<uint32_t> SourcesOf(const rules::Parameter& p) {
  std::vector<uint32_t> out;
  // CalcId comes first; the first TB_Depend row serves only when CalcId is 0.
  if (p.calc == 2 || p.calc == 6) {
    out.push_back(p.calc_id != 0 ? p.calc_id : (p.depend.empty() ? 0 : p.depend[0].base));
  } else if (p.calc == 3) {
    for (const Element& e : GroupElements(p)) out.push_back(e.id);
  } else if (p.calc == 1 || p.calc == 4) {
    for (const rules::Depend& d : p.depend) out.push_back(d.base);
  }
  for (uint32_t& id : out) id &= kRowIdMask;
  // An unset base leaves no entry, so an aggregation or link without one yields an empty list,
  // which Chunk reports.
  out.erase(std::remove(out.begin(), out.end(), 0u), out.end());
  return out;
}

bool IsComputed(int calc) { return (calc >= 1 && calc <= 4) || calc == 6; }

// Returns 1 when the window was computed, 0 when the definition is at fault, -1 on a database
// failure. `note` may also be set along with 1. `series` must hold at least one entry and follow
// the order of SourcesOf, because the kinds below address it by index.
int ComputeWindow(int config, const rules::Parameter& p, const std::vector<uint32_t>& grid,
                  const std::vector<Series>& series, uint32_t b, std::vector<Result>* results, std::string* note) {
  const bool periodic = p.period != 0;
  auto computed = [&](int32_t incomplete) {
    return (p.calc == 3 ? rules::kAttrGrouping : rules::kAttrComputed) | incomplete;
  };
  switch (p.calc) {
    case 6:  // link: a copy
      for (const Sample& s : series[0].rows) {
        if (s.t <= b) results->push_back({s.t, s.v, s.attr});
      }
      break;
    case 1: {
      Formula f;
      int r = WithConfig(config, note, [&](odbc::Connection& cnf) { return PreprocessorOf(cnf, p, &f, note); });
      if (r <= 0) return r;
      // @2 is read only when the formula mentions it, so a second source is not required
      // otherwise. @1 is needed at every mark even if the formula does not use it.
      const bool two = f.Uses(2);
      if (two && series.size() < 2) {
        *note = "не задан параметр @2";
        return 0;
      }
      Cursor one(series[0]);
      std::optional<Cursor> other;
      if (two) other.emplace(series[1]);
      std::vector<uint32_t> marks = grid;
      if (!periodic) {
        for (const Sample& s : series[0].rows) marks.push_back(s.t);
      }
      for (uint32_t t : marks) {
        const Sample* x1 = one.At(t);
        // Periodic parameters need both values at exactly the same mark. Otherwise @2 is held:
        // with @1 at 100 and 200 and @2 at 50 and 150, mark 100 uses the value from 50 and mark
        // 200 the one from 150.
        const Sample* x2 = two ? (periodic ? other->At(t) : other->Held(t)) : nullptr;
        if (x1 == nullptr || (two && x2 == nullptr)) continue;
        double v = f.Eval(x1->v, x2 ? x2->v : 0);
        // Only this mark is dropped. The note is overwritten each time, so a window reports it
        // once however many marks are affected.
        if (!std::isfinite(v)) {
          *note = "формула не даёт значения (деление на ноль)";
          continue;
        }
        results->push_back({t, v, computed(Incomplete(x1->attr) | (x2 ? Incomplete(x2->attr) : 0))});
      }
      break;
    }
    case 2: {
      if (!periodic) {
        *note = "агрегатирование требует периода";
        return 0;
      }
      int fn = -1;
      int r = WithConfig(config, note, [&](odbc::Connection& cnf) { return AggregateOf(cnf, p, &fn, note); });
      if (r <= 0) return r;
      int base_period = 0;
      // A base that cannot be read or has no period leaves base_period at 0, which turns off the
      // count check below.
      if (auto c = odbc::LockConnection(config)) {
        rules::Parameter base;
        bool found = false;
        if (rules::ReadParameter(c->conn, SourcesOf(p)[0], &base, &found) && found) base_period = base.period;
      }
      const std::vector<Sample>& rows = series[0].rows;
      size_t i = 0;
      std::optional<archive::Sample> held;
      // Starts with the value stored before the window, so that the first period also knows what
      // held at its start.
      if (series[0].before) held = archive::Sample{series[0].before->t, series[0].before->v, true};
      for (uint32_t g : grid) {
        const uint32_t next = ReduceSecond(g, p.period, 1);
        std::vector<archive::Sample> in;
        int32_t incomplete = 0;
        // Moves i to the first row of this period and remembers the last row passed. i only moves
        // forward, so each row is passed once over all periods.
        for (; i < rows.size() && rows[i].t < g; ++i) held = archive::Sample{rows[i].t, rows[i].v, true};
        // A row exactly at the start is the held value too, but i stays on it, so it is also
        // counted among the period's rows. With g = 01:00 and rows at 00:50, 01:00 and 01:30, held
        // is 01:00 and `in` receives 01:00 and 01:30.
        if (i < rows.size() && rows[i].t == g) held = archive::Sample{rows[i].t, rows[i].v, true};
        // A row at `next` belongs to the following period.
        for (size_t k = i; k < rows.size() && rows[k].t < next; ++k) {
          in.push_back({rows[k].t, rows[k].v, true});
          incomplete |= Incomplete(rows[k].attr);
        }
        if (base_period != 0) {
          // Grid counts the base's starts within the period: a 24-hour day of half hours expects
          // 48, so 47 rows make the result incomplete even when each of them is complete.
          size_t expected = Grid(base_period, g, next - 1).size();
          if (in.size() < expected) incomplete = rules::kAttrIncomplete;
        }
        archive::AggregateResult r = archive::ComputeAggregate(fn, g, next, in, held ? &*held : nullptr);
        // A period for which the function gives no finite value has no result; Chunk then
        // substitutes or removes it.
        if (r.result == 1 && std::isfinite(r.value)) results->push_back({g, r.value, computed(incomplete)});
      }
      break;
    }
    case 3: {
      const std::vector<Element> elements = GroupElements(p);
      std::vector<Cursor> cursors;
      for (const Series& s : series) cursors.emplace_back(s);
      std::vector<uint32_t> marks = grid;
      if (!periodic) {
        // The set yields every mark of any element once and in time order: rows at 10, 30 and at
        // 20, 30 give 10, 20, 30.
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
          // A missing element adds nothing but marks the sum. For "+12-34" with values 5 and 2 the
          // result is 3; without a value for 34 it is 5 and incomplete; without either there is no
          // result at all.
          if (x == nullptr) {
            incomplete = rules::kAttrIncomplete;
            continue;
          }
          ++have;
          sum += elements[k].sign * x->v;
          incomplete |= Incomplete(x->attr);
        }
        if (have > 0) results->push_back({t, sum, computed(incomplete)});
      }
      break;
    }
    case 4: {
      // Element k serves from its start until the next element's start.
      auto serves = [&](size_t k, uint32_t t) {
        // Compares with the next entry only, so p.depend must be in order of dt. With starts 0 and
        // 1000, mark 999 belongs to the first element and 1000 to the second. Of two equal starts
        // the later entry serves, and marks before the first start have no element.
        return t >= p.depend[k].dt && (k + 1 >= p.depend.size() || t < p.depend[k + 1].dt);
      };
      std::vector<Cursor> cursors;
      for (const Series& s : series) cursors.emplace_back(s);
      if (periodic) {
        for (uint32_t t : grid) {
          for (size_t k = 0; k < cursors.size() && k < p.depend.size(); ++k) {
            if (!serves(k, t)) continue;
            // The serving element alone decides: if it has no value at t, the mark stays without a
            // result and no other element stands in.
            if (const Sample* x = cursors[k].At(t)) results->push_back({t, x->v, computed(Incomplete(x->attr))});
            break;
          }
        }
      } else {
        for (size_t k = 0; k < series.size() && k < p.depend.size(); ++k) {
          for (const Sample& x : series[k].rows) {
            if (serves(k, x.t)) results->push_back({x.t, x.v, computed(Incomplete(x.attr))});
          }
        }
        // The rows were gathered element by element; this puts the whole window in time order.
        std::sort(results->begin(), results->end(), [](const Result& l, const Result& r) { return l.t < r.t; });
      }
      break;
    }
  }
  return 1;
}

// Faults go into the list and leave the result true. Only a negative r, a failed query, makes it
// false.
bool DefinitionFaults(odbc::Connection& cnf, const rules::Parameter& p, std::vector<std::string>* faults) {
  std::string error;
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
      if (r == 0) faults->push_back(error);
      if (r >= 0 && p.period == 0) faults->push_back("Агрегатирование требует периода");
      // Resetting r keeps the check at the end from adding the same fault twice. It was added
      // early so that a missing period can be listed beside it.
      if (r == 0) r = 1;  // the fault is listed
      break;
    }
    case 3: {
      std::vector<Element> elements;
      // A list that does not parse is a fault here, although GroupElements would fall back to
      // TB_Depend when computing.
      if (!ParseGrouping(p.formula, &elements)) {
        faults->push_back("Список элементов группы не читается: '" + p.formula.substr(0, 60) + "'");
        break;
      }
      // The comparison goes by position: "+12-34" matches bases 12, 34 but not 34, 12. Signs play
      // no part.
      bool same = elements.size() == p.depend.size();
      for (size_t k = 0; same && k < elements.size(); ++k) same = elements[k].id == (p.depend[k].base & kRowIdMask);
      if (!same) faults->push_back("Список элементов группы не совпадает с базовыми параметрами");
      break;
    }
    default:
      break;
  }
  if (r == 0) faults->push_back(error);
  return r >= 0;
}

}  // namespace vcore::calc
