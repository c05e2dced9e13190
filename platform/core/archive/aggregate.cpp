// ODBC_Aggregate: the aggregate functions of volmora.h over the archive rows of an interval,
// read in time order and computed here, so that both engines give the same results.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/core/archive/archive.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace vcore::archive {
namespace {

// Computes one aggregate of a parameter's archive rows in two stages. ODBC_Aggregate reads the
// rows of [from, to) in time order, or for FN_VALUE the newest non-null row up to `from`, and
// ComputeAggregate does the arithmetic without touching the database. Result 1 carries a value, 0
// means there is none, and ODBC_Aggregate adds -1 for failures. Results tied to a row carry its
// mark, the summaries carry `from`, and the projection carries `to`.
AggregateResult Value(uint32_t time, double value) { return {1, time, value}; }

// Each value held until the next value's mark, the last until `to`: calls hold(value, seconds).
template <class Hold>
void ForEachHold(const std::vector<Sample>& values, uint32_t to, Hold hold) {
  for (size_t i = 0; i < values.size(); ++i) {
    // The marks are widened to 64 bits so that the difference is not taken in unsigned arithmetic.
    // Values at 100 and 160 with `to` at 200 are held for 60 and 40 seconds.
    int64_t end = i + 1 < values.size() ? values[i + 1].t : to;
    hold(values[i].v, static_cast<double>(end - int64_t{values[i].t}));
  }
}

}  // namespace

bool IsAggregateFunction(int f) { return (f >= FN_MIN && f <= FN_SHARP) || f == FN_VALUE; }

AggregateResult ComputeAggregate(int function, uint32_t from, uint32_t to, std::span<const Sample> rows,
                                 const Sample* held) {
  std::vector<Sample> values;
  values.reserve(rows.size());
  for (const Sample& s : rows) {
    // Dropping null rows means that a value is held across a null mark that follows it;
    // FN_POINT_CNT still counts such rows because it uses `rows`.
    if (s.has_value) values.push_back(s);
  }
  const auto n = static_cast<double>(values.size());
  switch (function) {
    // The counts are answered before the check for an empty list, so an interval without rows
    // gives a real 0 and not "no value".
    case FN_CNT: return Value(from, n);
    case FN_POINT_CNT: return Value(from, static_cast<double>(rows.size()));
    case FN_CNT0:
    case FN_CNT1: {
      double zeros = 0;
      for (const Sample& s : values) zeros += s.v == 0 ? 1 : 0;
      return Value(from, function == FN_CNT0 ? zeros : n - zeros);
    }
    case FN_VALUE:
      return held != nullptr && held->has_value ? Value(held->t, held->v) : AggregateResult{};
    default:
      break;
  }
  if (values.empty()) return {};
  const Sample& first = values.front();
  const Sample& last = values.back();
  switch (function) {
    case FN_MIN:
    case FN_MAX: {
      const Sample* best = &first;
      for (const Sample& s : values) {
        // The strict comparison keeps the earliest of equal extremes.
        if (function == FN_MIN ? s.v < best->v : s.v > best->v) best = &s;
      }
      return Value(best->t, best->v);
    }
    case FN_SUM:
    case FN_AVG:
    case FN_ROUND: {
      double sum = 0;
      for (const Sample& s : values) sum += s.v;
      if (function == FN_AVG) sum /= n;
      // The sum is rounded, not each value, with halves going away from zero: 1.25 and 1.25 give
      // 3.
      if (function == FN_ROUND) sum = std::round(sum);
      return Value(from, sum);
    }
    case FN_INTG:
    case FN_AVGTM: {
      double integral = 0;  // value-seconds
      ForEachHold(values, to, [&](double v, double seconds) { integral += v * seconds; });
      // Value-seconds become value-hours: 10 held for 1800 seconds gives 5.
      if (function == FN_INTG) return Value(from, integral / 3600);
      // The average starts at the first value, not at `from`, as nothing is known before it. With
      // 10 at 100, 20 at 160 and `to` at 200 it is (600 + 800) / 100 = 14.
      return Value(from, integral / static_cast<double>(int64_t{to} - first.t));
    }
    case FN_TM0:
    case FN_TM1: {
      double seconds_at_zero = 0, seconds = 0;
      ForEachHold(values, to, [&](double v, double s) {
        seconds += s;
        if (v == 0) seconds_at_zero += s;
      });
      return Value(from, function == FN_TM0 ? seconds_at_zero : seconds - seconds_at_zero);
    }
    case FN_FIRST: return Value(first.t, first.v);
    case FN_LAST: return Value(last.t, last.v);
    case FN_DIF: return Value(last.t, last.v - first.v);
    case FN_TM_FIRST: return Value(first.t, first.t);
    case FN_TM_LAST: return Value(last.t, last.t);
    case FN_PROJ: {
      if (values.size() < 2) return Value(to, first.v);
      double slope = (last.v - first.v) / static_cast<double>(int64_t{last.t} - first.t);
      // The line through the first and last values is extended to `to`: 10 at 100 and 16 at 160
      // have a slope of 0.1, which gives 20 at 200.
      return Value(to, last.v + slope * static_cast<double>(int64_t{to} - last.t));
    }
    case FN_SHARP: {
      if (values.size() < 2) return {};
      size_t at = 1;
      for (size_t i = 2; i < values.size(); ++i) {
        // `at` is the later row of the steepest step, and the earliest such step wins a tie. The
        // result keeps its sign: 5, 9, 2 gives -7.
        if (std::fabs(values[i].v - values[i - 1].v) > std::fabs(values[at].v - values[at - 1].v)) at = i;
      }
      return Value(values[at].t, values[at].v - values[at - 1].v);
    }
    default:
      return {};
  }
}

}  // namespace vcore::archive

using vcore::archive::Sample;

int ODBC_Aggregate(int handle, uint32_t oid, uint32_t from, uint32_t to, int function, uint32_t* time,
                   double* value) {
  auto c = vcore::odbc::LockConnection(vcore::archive::Resolve(handle));
  if (!c) return -1;
  if (!vcore::archive::IsAggregateFunction(function)) {
    c->conn.SetError("Aggregate: unknown function " + std::to_string(function));
    return -1;
  }
  using vcore::odbc::Param;
  vcore::odbc::Statement st(c->conn);
  std::vector<Sample> rows;
  Sample held;
  bool have_held = false;
  // The upper bound is exclusive, so the limit is one past the last storable mark; otherwise a row
  // at that very mark could not be read.
  const int64_t lo = from, hi = std::min<int64_t>(to, vcore::archive::kLastStorableMark + 1);
  const auto id = static_cast<int32_t>(oid);
  bool ok;
  if (function == FN_VALUE) {
    Param p[] = {Param::Int(id), Param::Int(std::min<int64_t>(from, vcore::archive::kLastStorableMark))};
    ok = st.Execute("SELECT DT, Val FROM Trend WHERE ObjId=? AND DT<=? AND Val IS NOT NULL "
                    "ORDER BY DT DESC LIMIT 1", p);
  } else {
    Param p[] = {Param::Int(id), Param::Int(lo), Param::Int(hi)};
    ok = st.Execute("SELECT DT, Val FROM Trend WHERE ObjId=? AND DT>=? AND DT<? ORDER BY DT", p);
  }
  int r = 0;
  while (ok && (r = st.Fetch()) == 0) {
    vcore::odbc::CellValue t, v;
    ok = st.Value(1, &t) && st.Value(2, &v);
    Sample s{static_cast<uint32_t>(t.integer), v.real, !v.null};
    if (function == FN_VALUE) {
      held = s;
      have_held = true;
    } else {
      rows.push_back(s);
    }
  }
  if (!ok || r < 0) {
    vcore::odbc::LogFailure("ODBC_Aggregate", "", c->conn.Error());
    return -1;
  }
  // The caller's `to` is passed, not the limited `hi`, so the last value is held until the end
  // that was asked for.
  auto a = vcore::archive::ComputeAggregate(function, from, to, rows, have_held ? &held : nullptr);
  // Without a value the caller's variables stay as they were.
  if (a.result == 1) {
    if (time != nullptr) *time = a.time;
    if (value != nullptr) *value = a.value;
  }
  c->conn.ClearError();
  return a.result;
}
