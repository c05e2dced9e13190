// Archive reads: the values of an interval as a handle's result, current values one by one and
// many at once, and the values nearest to a mark.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/core/archive/archive.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace {

using vcore::archive::kLastStorableMark;
using vcore::odbc::CellValue;
using vcore::odbc::Param;
using vcore::odbc::Statement;

// Upper bound on the placeholders in one IN list of ODBC_OrderData: 1200 ids go out as queries of
// 500, 500 and 200.
constexpr size_t kIdsPerQuery = 500;

// The archive row nearest to `time` on one side, when within `limit` seconds of it (0: any).
struct Near {
  uint32_t t = 0;
  double v = 0;
  bool found = false;
};

// False means a database failure only. When no row matches, or the row lies beyond `limit`, the
// answer is true with `out` cleared, so callers must look at `found`.
bool ReadNear(Statement& st, const char* sql, std::span<const Param> params, uint32_t time, uint32_t limit,
              Near* out) {
  *out = Near{};
  if (!st.Execute(sql, params)) return false;
  int r = st.Fetch();
  if (r < 0) return false;
  if (r == 0) {
    CellValue t, v;
    if (!st.Value(1, &t) || !st.Value(2, &v)) return false;
    auto mark = static_cast<uint32_t>(t.integer);
    // The marks are unsigned, so the smaller is taken from the larger to avoid wrapping: time 100
    // and mark 130 give 30, which a limit of 20 rejects.
    uint32_t distance = mark > time ? mark - time : time - mark;
    if (limit == 0 || distance <= limit) *out = Near{mark, v.real, true};
  }
  return true;
}

// A pair that was not found is written as zeros, so the caller's old contents never pass for a
// result.
void Put(const Near& n, uint32_t* t, double* v) {
  if (t != nullptr) *t = n.t;
  if (v != nullptr) *v = n.v;
}

}  // namespace

// The result stays open on the handle's main statement, and Reset drops the previous one first.
// Unlike the other reads, this one takes the handle as given, without Resolve.
int ODBC_TrendPrepare(int handle, uint32_t oid, uint32_t from, uint32_t to, uint32_t after) {
  auto c = vcore::odbc::LockConnection(handle);
  if (!c) return 0;
  c->length_asked = 0;
  c->pump = vcore::odbc::PumpBuffer{};
  c->main->Reset();
  // The interval excludes its end, so the cap is one past the last storable mark; a `to` of
  // 4294967295 still includes a value at that mark.
  const int64_t hi = std::min<int64_t>(to, kLastStorableMark + 1);
  std::vector<Param> p = {Param::Int(static_cast<int32_t>(oid)), Param::Int(from), Param::Int(hi)};
  std::string sql = "SELECT DT, Val, Attr, TmEnter FROM Trend WHERE ObjId=? AND DT>=? AND DT<?";
  // This filters by the time of writing, not by the mark, so a value with an old mark that was
  // written late is still returned.
  if (after != 0) {
    sql += " AND TmEnter>=?";
    p.push_back(Param::Int(after));
  }
  sql += " ORDER BY DT";
  if (!c->main->Execute(sql, p)) {
    vcore::odbc::LogFailure("ODBC_TrendPrepare", sql, c->conn.Error());
    return 0;
  }
  return 1;
}

// Returns 1 with the outputs filled, 0 when there is no current value, -1 on failure; the outputs
// are touched only on 1.
int ODBC_GetCurrent(int handle, uint32_t oid, qdata* record, uint32_t* time, double* value) {
  auto c = vcore::odbc::LockConnection(vcore::archive::Resolve(handle));
  if (!c) return -1;
  Statement st(c->conn);
  Param p[] = {Param::Int(static_cast<int32_t>(oid))};
  if (!st.Execute("SELECT DT, Val, Attr FROM Current WHERE ObjId=? AND Val IS NOT NULL", p)) return -1;
  int r = st.Fetch();
  CellValue t, v, a;
  if (r < 0 || (r == 0 && (!st.Value(1, &t) || !st.Value(2, &v) || !st.Value(3, &a)))) {
    vcore::odbc::LogFailure("ODBC_GetCurrent", "", c->conn.Error());
    return -1;
  }
  if (r == 100) return 0;
  qdata q{oid, static_cast<uint32_t>(t.integer), static_cast<int32_t>(a.integer), v.real};
  if (record != nullptr) *record = q;
  if (time != nullptr) *time = q.Mark;
  if (value != nullptr) *value = q.Value;
  return 1;
}

// `records` is both input and output: the ObjId of each entry is the question, and the answers are
// packed to the front. Asking 7, 9, 7 when 9 has no value gives two records of 7 and a count of 2.
// On failure the count is 0 and the records are unchanged.
int ODBC_OrderData(int handle, int* count, int max, qdata* records) {
  if (count == nullptr) return 0;
  // Raising a negative `max` to 0 keeps the bounds in order, which std::clamp requires.
  int asked = std::clamp(*count, 0, std::max(max, 0));
  *count = 0;
  if (asked > 0 && records == nullptr) return 0;
  auto c = vcore::odbc::LockConnection(vcore::archive::Resolve(handle));
  if (!c) return 0;
  // Answers are collected here because rows arrive in no set order and later batches still read
  // their ids from `records`.
  std::unordered_map<uint32_t, qdata> found;
  Statement st(c->conn);
  for (int begin = 0; begin < asked; begin += static_cast<int>(kIdsPerQuery)) {
    int end = std::min(asked, begin + static_cast<int>(kIdsPerQuery));
    std::string sql = "SELECT ObjId, DT, Val, Attr FROM Current WHERE Val IS NOT NULL AND ObjId IN (";
    std::vector<Param> ids;
    for (int i = begin; i < end; ++i) {
      sql += i > begin ? ",?" : "?";
      ids.push_back(Param::Int(static_cast<int32_t>(records[i].ObjId)));
    }
    sql += ")";
    bool ok = st.Execute(sql, ids);
    int r = 0;
    while (ok && (r = st.Fetch()) == 0) {
      CellValue o, t, v, a;
      ok = st.Value(1, &o) && st.Value(2, &t) && st.Value(3, &v) && st.Value(4, &a);
      auto id = static_cast<uint32_t>(o.integer);
      found[id] = qdata{id, static_cast<uint32_t>(t.integer), static_cast<int32_t>(a.integer), v.real};
    }
    // The loop also ends at the normal end of rows, where `r` is positive; only a negative `r` or
    // a failed read is an error.
    if (!ok || r < 0) {
      vcore::odbc::LogFailure("ODBC_OrderData", sql, c->conn.Error());
      return 0;
    }
  }
  int filled = 0;
  for (int i = 0; i < asked; ++i) {  // in the order asked; records[filled] is never ahead of i
    auto it = found.find(records[i].ObjId);
    if (it != found.end()) records[filled++] = it->second;
  }
  *count = filled;
  return 1;
}

namespace {

// The pairs of ODBC_Nearest2; false on failure.
bool NearestPairs(int handle, uint32_t oid, uint32_t time, uint32_t limit, Near pairs[3]) {
  auto c = vcore::odbc::LockConnection(vcore::archive::Resolve(handle));
  if (!c) return false;
  Statement st(c->conn);
  const auto id = static_cast<int32_t>(oid);
  Param p1[] = {Param::Int(id), Param::Int(std::min<int64_t>(time, kLastStorableMark))};
  bool ok = ReadNear(st, "SELECT DT, Val FROM Trend WHERE ObjId=? AND DT<=? AND Val IS NOT NULL "
                         "ORDER BY DT DESC LIMIT 1", p1, time, limit, &pairs[0]);
  // Nothing can be stored after the last storable mark, so the second pair then stays empty.
  if (ok && time < kLastStorableMark) {
    ok = ReadNear(st, "SELECT DT, Val FROM Trend WHERE ObjId=? AND DT>? AND Val IS NOT NULL ORDER BY DT LIMIT 1",
                  p1, time, limit, &pairs[1]);
  }
  // The third pair is the value before the first one, yet its limit still counts from `time`: with
  // time 1000, limit 60 and marks 990 and 930, 930 is 70 away and is dropped.
  if (ok && pairs[0].found) {
    Param p3[] = {Param::Int(id), Param::Int(pairs[0].t)};
    ok = ReadNear(st, "SELECT DT, Val FROM Trend WHERE ObjId=? AND DT<? AND Val IS NOT NULL "
                      "ORDER BY DT DESC LIMIT 1", p3, time, limit, &pairs[2]);
  }
  if (!ok) {
    vcore::odbc::LogFailure("ODBC_Nearest2", "", c->conn.Error());
    return false;
  }
  c->conn.ClearError();
  return true;
}

}  // namespace

// The result is the number of pairs found, not which ones; a missing pair has mark 0. On -1
// nothing is written.
int ODBC_Nearest2(int handle, uint32_t oid, uint32_t time, uint32_t* t1, double* v1, uint32_t* t2, double* v2,
                  uint32_t* t3, double* v3, uint32_t limit) {
  Near pairs[3];
  if (!NearestPairs(handle, oid, time, limit, pairs)) return -1;
  Put(pairs[0], t1, v1);
  Put(pairs[1], t2, v2);
  Put(pairs[2], t3, v3);
  return int{pairs[0].found} + int{pairs[1].found} + int{pairs[2].found};
}

// The third pair is looked up here too and dropped, so a failure of that query also gives -1.
int ODBC_Nearest(int handle, uint32_t oid, uint32_t time, uint32_t* t1, double* v1, uint32_t* t2, double* v2,
                 uint32_t limit) {
  Near pairs[3];
  if (!NearestPairs(handle, oid, time, limit, pairs)) return -1;
  Put(pairs[0], t1, v1);
  Put(pairs[1], t2, v2);
  return int{pairs[0].found} + int{pairs[1].found};
}
