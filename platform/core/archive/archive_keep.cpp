// Depths of the archive and the backup of the data database (see archive_keep.h).
#include "platform/core/archive/archive_keep.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <tuple>
#include <vector>

#include "common/base/files.h"
#include "platform/core/archive/archive.h"
#include "platform/core/volmora.h"
#include "platform/os/byte_order.h"

using namespace vcommon;

namespace vcore::archive {
namespace {

using odbc::CellValue;
using odbc::Connection;
using odbc::Param;
using odbc::Statement;

// Thins out old archive data and compacts the data database. ApplyDepths reads the two depths of
// each parameter from the configuration, turns them into cut times and gives each parameter a
// transaction of its own in ApplyOne. Rows older than the second cut are deleted; days that end by
// the first are folded by PackDays into one binary value per Trend2 row. PackValues and Unpack are
// the two ends of that format and must change together. Compact stands apart: it vacuums and,
// except on PostgreSQL, leaves a dated copy.
constexpr int kBackupsKept = 5;
// Size of one packed value: the time at offset 0, the bits of the double at 4 and the attribute at
// 12.
constexpr size_t kPacked = 16;

using Value = std::tuple<uint32_t, double, int32_t>;

using vos::Get32;
using vos::Get64;

void Unpack(std::string_view data, std::map<uint32_t, std::pair<double, int32_t>>* out) {
  // A tail shorter than one whole value is ignored, and a time that is already in the map is
  // overwritten.
  for (size_t at = 0; at + kPacked <= data.size(); at += kPacked) {
    uint64_t bits = Get64(data.data() + at + 4);
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    (*out)[Get32(data.data() + at)] = {v, static_cast<int32_t>(Get32(data.data() + at + 12))};
  }
}

// The cut of a depth: the start of the local day `days` days before now; 0 for no depth.
uint32_t Cut(uint32_t now, int days) {
  if (days <= 0) return 0;
  int64_t t = int64_t{now} - int64_t{days} * 86400;
  // A depth reaching back past 1970 also gives 0, which ApplyOne takes as nothing to do.
  return t <= 0 ? 0 : ReduceSecond(static_cast<uint32_t>(t), 1, 0);
}

// Moves the values of the parameter's days that end by `cut` into their Trend2 rows.
bool PackDays(Connection& data, int32_t id, uint32_t cut, int64_t* packed) {
  struct Day {
    int64_t start, end;
  };
  std::vector<Day> days;
  Statement st(data);
  Param key[] = {Param::Int(id), Param::Int(cut)};
  // Only days that still have rows in Trend are picked, so a day already packed is not rewritten
  // on each run. A day that ends after the cut stays unpacked as a whole.
  if (!st.Execute("SELECT t2.DT, t2.DtEnd FROM Trend2 t2 WHERE t2.ObjId=? AND t2.DtEnd<=? AND EXISTS (SELECT 1 "
                  "FROM Trend t WHERE t.ObjId=t2.ObjId AND t.DT>=t2.DT AND t.DT<t2.DtEnd) ORDER BY t2.DT",
                  key)) {
    return false;
  }
  int r;
  while ((r = st.Fetch()) == 0) {
    CellValue a, b;
    if (!st.Value(1, &a) || !st.Value(2, &b)) return false;
    // The days are collected first because the loop below runs its own queries on the same
    // statement.
    days.push_back({a.integer, b.integer});
  }
  // Fetch gives 100 at the end of the rows; anything else that ends the loop is a failure.
  if (r != 100) return false;
  for (const Day& d : days) {
    std::map<uint32_t, std::pair<double, int32_t>> values;
    Param day[] = {Param::Int(id), Param::Int(d.start)};
    if (!st.Execute("SELECT Data FROM Trend2 WHERE ObjId=? AND DT=?", day)) return false;
    CellValue old;
    // Values packed earlier are loaded first, so rows that came in late are merged into the day
    // instead of replacing it.
    if (st.Fetch() == 0 && st.Value(1, &old) && !old.null) Unpack(old.bytes, &values);
    Param range[] = {Param::Int(id), Param::Int(d.start), Param::Int(d.end)};
    if (!st.Execute("SELECT DT, Val, Attr FROM Trend WHERE ObjId=? AND DT>=? AND DT<? ORDER BY DT", range)) return false;
    while ((r = st.Fetch()) == 0) {
      CellValue t, v, attr;
      if (!st.Value(1, &t) || !st.Value(2, &v) || !st.Value(3, &attr)) return false;
      // A Trend row wins over a packed value of the same time. The packed form has no mark for
      // null, so NaN stands for it.
      values[static_cast<uint32_t>(t.integer)] = {v.null ? NAN : v.real, static_cast<int32_t>(attr.integer)};
      ++*packed;
    }
    if (r != 100) return false;
    std::vector<Value> list;
    for (const auto& [t, va] : values) list.emplace_back(t, va.first, va.second);
    std::string blob = PackValues(list);
    Param update[] = {Param::Binary(blob), Param::Int(static_cast<int64_t>(list.size())), Param::Int(id),
                      Param::Int(d.start)};
    if (!data.Run("UPDATE Trend2 SET Data=?, Cnt=? WHERE ObjId=? AND DT=?", update)) return false;
  }
  return true;
}

bool ApplyOne(Connection& data, int32_t id, uint32_t cut1, uint32_t cut2, KeepCounts* counts) {
  if (!data.Begin()) return false;
  Statement st(data);
  bool ok = true;
  // What is older than Time2 goes first, so that only what stays is packed.
  if (cut2 != 0) {
    Param older[] = {Param::Int(id), Param::Int(cut2)};
    ok = st.Execute("DELETE FROM Trend WHERE ObjId=? AND DT<?", older);
    if (ok) counts->removed += std::max<int64_t>(st.RowCount(), 0);
    ok = ok && st.Execute("DELETE FROM Trend2 WHERE ObjId=? AND DtEnd<=?", older);
  }
  if (ok && cut1 != 0) {
    Param older[] = {Param::Int(id), Param::Int(cut1)};
    // The rows go only after PackDays has succeeded, and in the same transaction, so a failure
    // brings back both the rows and the earlier Trend2 data.
    ok = PackDays(data, id, cut1, &counts->packed) && st.Execute("DELETE FROM Trend WHERE ObjId=? AND DT<?", older);
  }
  if (ok && data.Commit()) return true;
  // Kept across the rollback, which could replace it, so that the caller sees the error that came
  // first.
  std::string error = data.Error();
  if (data.InTransaction()) data.Rollback();
  data.SetError(error);
  return false;
}

}  // namespace

std::string PackValues(const std::vector<std::tuple<uint32_t, double, int32_t>>& values) {
  std::string out;
  out.reserve(values.size() * kPacked);
  for (const auto& [t, v, attr] : values) {
    uint64_t bits = 0;
    // Copying the bits keeps each double exact, including the NaN that PackDays stores for a null.
    std::memcpy(&bits, &v, sizeof bits);
    vos::Append32(&out, t);
    vos::Append64(&out, bits);
    vos::Append32(&out, static_cast<uint32_t>(attr));
  }
  return out;
}

bool ApplyDepths(Connection& cnf, Connection& data, uint32_t now, KeepCounts* counts,
                 const std::function<bool()>& tick) {
  struct Depth {
    int32_t id;
    int time1, time2;
  };
  std::vector<Depth> depths;
  {
    Statement st(cnf);
    if (!st.Execute("SELECT ObjId, Time1, Time2 FROM TB_Objects WHERE Type>0 AND (Time1>0 OR Time2>0) ORDER BY ObjId")) {
      // The text is moved to `data`, where the caller finds the failures of both connections.
      data.SetError("configuration: " + cnf.Error());
      return false;
    }
    int r;
    while ((r = st.Fetch()) == 0) {
      CellValue id, t1, t2;
      // Leaving the loop here keeps `r` at 0, so the check after it reports the unreadable row as
      // a failure.
      if (!st.Value(1, &id) || !st.Value(2, &t1) || !st.Value(3, &t2)) break;
      depths.push_back({static_cast<int32_t>(id.integer), static_cast<int>(t1.integer), static_cast<int>(t2.integer)});
    }
    if (r != 100) {
      data.SetError("configuration: " + cnf.Error());
      return false;
    }
  }
  for (const Depth& d : depths) {
    // A stop is not an error: the parameters done so far stay committed, and counts->parameters
    // tells how many there were.
    if (!tick()) break;
    if (!ApplyOne(data, d.id, Cut(now, d.time1), Cut(now, d.time2), counts)) return false;
    ++counts->parameters;
  }
  return true;
}

bool Compact(Connection& data, uint32_t now, std::string* backup) {
  backup->clear();
  if (data.engine() == odbc::Engine::kPostgreSQL) return data.Run("VACUUM");
  std::string folder = DataPath() + "/Archive";
  if (CreatePath(folder.data()) != 0) {
    data.SetError("folder '" + folder + "' cannot be made");
    return false;
  }
  time_t t = now;
  struct tm local {};
  localtime_r(&t, &local);
  char name[64];
  std::strftime(name, sizeof name, "Volmora_%Y%m%d_%H%M%S.db", &local);
  const std::string path = folder + "/" + name;
  // The copy is written before the database itself is compacted. SQLite refuses a target file that
  // already has content, hence a name exact to the second.
  if (!data.Run("VACUUM INTO " + SqlQuote(path)) || !data.Run("VACUUM")) return false;
  *backup = path;
  // The newest copies stay (their names sort by time).
  std::vector<std::string> copies;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string n = e->d_name;
      // Length, prefix and ending must all fit, so that other files in the folder are neither
      // counted nor deleted.
      if (n.size() == std::strlen("Volmora_yyyymmdd_hhmmss.db") && n.rfind("Volmora_", 0) == 0 &&
          n.compare(n.size() - 3, 3, ".db") == 0) {
        copies.push_back(n);
      }
    }
    closedir(dir);
  }
  // Sorting through reverse iterators puts the newest name first. With seven copies, the loop
  // below removes indexes 5 and 6, the two oldest.
  std::sort(copies.rbegin(), copies.rend());
  for (size_t i = kBackupsKept; i < copies.size(); ++i) std::remove((folder + "/" + copies[i]).c_str());
  return true;
}

}  // namespace vcore::archive
