// The storage rules of storage_rules.h: reading a parameter's columns, the arithmetic of
// multiplier, counters, rounding and limits, and the store that writes a run's values in batches
// and sends the reactions they cause.
#include "platform/core/archive/storage_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <system_error>
#include <type_traits>
#include <unordered_map>

#include "common/base/thread_log.h"
#include "platform/core/archive/archive.h"
#include "platform/core/archive/current_notice.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace vcore::rules {
namespace {

using odbc::CellValue;
using odbc::Param;
using odbc::Statement;

using archive::kRowIdMask;

// Reads parameters from the configuration and turns incoming values into stored ones. Store::Add
// takes a value, unless it is a link's copy, through counter digits, multiplier, rounding and the
// limit check, then queues it in batch_ and a reaction in pending_. Write puts a batch into the
// database, and SendReactions follows once it is committed. What the run knows of each parameter
// is kept in states_. A batch may be written on the thread writer_, which is joined before the
// store touches behind_batch_, behind_pending_ or behind_ again.
constexpr const char* kColumns =
    "ObjId, Name, Type, Calc, CalcId, Formula, DevId, MemInd, Period, Koeff, Max2, Max1, Min1, Min2, "
    "ReactAlrm, ReactWarn, ReactNorm, EnableReact, Time1, Time2, CountLim, HiCount, EnCarry, DcPoint, "
    "FillF, FillVal, DisableTrend, DimId";

// Fills the parameter from the current row of a query on kColumns. Each value is taken before
// the next is read: the texts of a row live in the statement's buffer, which later reads move.
bool FromRow(Statement& st, Parameter* p) {
  int column = 0;
  CellValue c;
  auto next = [&] { return st.Value(++column, &c); };
  auto integer = [&](auto* out) {
    if (!next()) return false;
    *out = static_cast<std::remove_reference_t<decltype(*out)>>(c.integer);
    return true;
  };
  auto real = [&](double* out) {
    if (!next()) return false;
    *out = c.real;
    return true;
  };
  auto text = [&](std::string* out) {
    if (!next()) return false;
    *out = std::string(c.bytes);
    return true;
  };
  int enable_react = 0, fill = 0;
  // Follows the order of kColumns: each call takes the next column, and && runs them left to right
  // up to the first failure. A column added to one list must be added at the same place in the
  // other.
  bool ok = integer(&p->id) && text(&p->name) && integer(&p->type) && integer(&p->calc) && integer(&p->calc_id) &&
            text(&p->formula) && integer(&p->dev_id) && integer(&p->mem_ind) && integer(&p->period) &&
            real(&p->koeff) && real(&p->max2) && real(&p->max1) && real(&p->min1) && real(&p->min2) &&
            integer(&p->react_alrm) && integer(&p->react_warn) && integer(&p->react_norm) && integer(&enable_react) &&
            integer(&p->time1) && integer(&p->time2) && integer(&p->count_lim) && integer(&p->hi_count) &&
            integer(&p->en_carry) && integer(&p->dc_point) && integer(&fill) && real(&p->fill_val) &&
            integer(&p->disable_trend) && integer(&p->dim_id);
  p->enable_react = enable_react == 1;
  p->fill = fill != 0;
  return ok;
}

bool ReadDepend(odbc::Connection& cnf, Parameter* p) {
  p->depend.clear();
  Statement st(cnf);
  Param id[] = {Param::Int(static_cast<int32_t>(p->id))};
  if (!st.Execute("SELECT BaseId, DT FROM TB_Depend WHERE ObjId=? ORDER BY VarNumb", id)) return false;
  int r;
  while ((r = st.Fetch()) == 0) {
    CellValue base, dt;
    if (!st.Value(1, &base) || !st.Value(2, &dt)) return false;
    p->depend.push_back({static_cast<uint32_t>(base.integer), static_cast<uint32_t>(dt.integer)});
  }
  return r == 100;
}

// A missing row is no failure: the result is true with *found false. Only the first row is taken,
// so the query's ORDER BY decides between several; FindParameter thus gets the lowest ObjId.
bool ReadOne(odbc::Connection& cnf, const std::string& sql, std::span<const Param> params, Parameter* p,
             bool* found) {
  *found = false;
  Statement st(cnf);
  if (!st.Execute(sql, params)) return false;
  int r = st.Fetch();
  if (r == 100) return true;
  if (r != 0 || !FromRow(st, p)) return false;
  *found = true;
  return ReadDepend(cnf, p);
}

// A text for the host's message records: in quotes, without the quote character, and without the
// host's reload keyword (a name must not make the host reload its services).
std::string RecordText(std::string text, size_t max) {
  for (char& c : text) {
    if (c == '"') c = '\'';
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  // Index 11 is the '=' of the keyword. Each pass turns one occurrence into ACTION2HOST: and so
  // the search ends.
  for (size_t at; (at = text.find("ACTION2HOST=")) != std::string::npos;) text[at + 11] = ':';
  if (text.size() > max) {
    // The limit is in bytes, and the cut moves back off UTF-8 continuation bytes: with max 255 and
    // a two-byte letter in bytes 254 and 255, 254 bytes remain. The two quotes come on top of max.
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return "\"" + text + "\"";
}

const char* ClassText(int limit_class) {
  switch (limit_class) {
    case 2: return "выше аварийной границы";
    case 1: return "выше предупредительной границы";
    case -1: return "ниже предупредительной границы";
    case -2: return "ниже аварийной границы";
    default: return "в норме";
  }
}

}  // namespace

bool ReadParameter(odbc::Connection& cnf, uint32_t id, Parameter* p, bool* found) {
  Param key[] = {Param::Int(static_cast<int32_t>(id & kRowIdMask))};
  return ReadOne(cnf, std::string("SELECT ") + kColumns + " FROM TB_Objects WHERE ObjId=?", key, p, found);
}

bool FindParameter(odbc::Connection& cnf, int32_t dev_id, uint32_t mem_ind, Parameter* p, bool* found) {
  Param key[] = {Param::Int(dev_id), Param::Int(static_cast<int32_t>(mem_ind))};
  return ReadOne(cnf,
                 std::string("SELECT ") + kColumns +
                     " FROM TB_Objects WHERE DevId=? AND MemInd=? AND Type>0 ORDER BY ObjId",
                 key, p, found);
}

bool DeviceParameters(odbc::Connection& cnf, int32_t dev_id, std::vector<Parameter>* out) {
  out->clear();
  Statement st(cnf);
  Param key[] = {Param::Int(dev_id)};
  if (!st.Execute(std::string("SELECT ") + kColumns + " FROM TB_Objects WHERE DevId=? AND Type>0 ORDER BY MemInd, ObjId",
                  key)) {
    return false;
  }
  int r;
  while ((r = st.Fetch()) == 0) {
    out->emplace_back();
    if (!FromRow(st, &out->back())) return false;
  }
  if (r != 100) return false;
  if (out->empty()) return true;
  // The dependencies of all of them in one query (one per parameter costs a round trip each).
  std::unordered_map<uint32_t, Parameter*> by_id;
  // The pointers into *out hold only because no parameter is added to it after this point.
  for (Parameter& p : *out) by_id[p.id] = &p;
  if (!st.Execute("SELECT d.ObjId, d.BaseId, d.DT FROM TB_Depend d, TB_Objects o "
                  "WHERE o.ObjId=d.ObjId AND o.DevId=? AND o.Type>0 ORDER BY d.ObjId, d.VarNumb",
                  key)) {
    return false;
  }
  while ((r = st.Fetch()) == 0) {
    CellValue id, base, dt;
    if (!st.Value(1, &id) || !st.Value(2, &base) || !st.Value(3, &dt)) return false;
    auto it = by_id.find(static_cast<uint32_t>(id.integer));
    if (it != by_id.end()) {
      it->second->depend.push_back({static_cast<uint32_t>(base.integer), static_cast<uint32_t>(dt.integer)});
    }
  }
  return r == 100;
}

// ---- Arithmetic --------------------------------------------------------------------------------

double Multiplier(const Parameter& p) { return p.koeff == 0 || !std::isfinite(p.koeff) ? 1 : p.koeff; }

// 10 means whole numbers: 12 gives two decimals, 8 gives hundreds.
bool Rounds(const Parameter& p) { return p.dc_point >= 1 && p.dc_point <= 19; }

// Bit 0 switches the carry on and bits 2 to 4 hold the period: EnCarry 13 (binary 1101) gives 3,
// while EnCarry 1 has index 0 and gives 7.
int CarryPeriod(const Parameter& p) {
  if (!Rounds(p) || (p.en_carry & 1) == 0) return 0;
  int index = (p.en_carry >> 2) & 7;
  return index == 0 ? 7 : index;
}

// With DcPoint 10 and carry, 1.4 three times gives 1, 2 and 1 with remainders 0.4, -0.2 and 0.2,
// so the sum 4 is off from 4.2 only by the last remainder. Without carry each gives 1, and *carry
// is left as it is.
double Round(const Parameter& p, double v, double* carry) {
  if (!Rounds(p)) return v;
  const bool carries = (p.en_carry & 1) != 0;
  const double x = carries ? v + *carry : v;
  const double scale = std::pow(10.0, p.dc_point - 10);
  const double scaled = x * scale;
  // A scaled value a hair below a whole number (0.29 * 100 = 28.999999999999996) counts as that
  // number; the tolerance is far below the smallest step of the rounding.
  const double nearest = std::round(scaled);
  // Matters above all when rounding down: floor would make 0.28 of 0.29 at DcPoint 12. Above 1 the
  // tolerance grows with the scaled value, as the error of a double does.
  const double whole = std::fabs(scaled - nearest) < 1e-9 * std::max(1.0, std::fabs(scaled)) ? nearest : scaled;
  const double r = ((p.en_carry & 2) != 0 ? std::floor(whole) : std::round(whole)) / scale;
  if (carries) *carry = x - r;
  return r;
}

bool HasLimits(const Parameter& p) { return p.max1 > p.min1 || p.max2 > p.min2; }

// The alarm pair is checked first, so it wins where both are passed. A value equal to a limit is
// still inside it: with lower limits of 0, Max1 80 and Max2 100, 80 is class 0, 100 is class 1 and
// 100.5 is class 2.
int LimitClass(const Parameter& p, double v) {
  if (p.max2 > p.min2) {
    if (v > p.max2) return 2;
    if (v < p.min2) return -2;
  }
  if (p.max1 > p.min1) {
    if (v > p.max1) return 1;
    if (v < p.min1) return -1;
  }
  return 0;
}

bool IsCounter(const Parameter& p) { return p.type == 6 && p.count_lim >= 1 && p.count_lim <= 9; }

// With CountLim 4 (m = 10000) and a previous value of 19990, high is 1 and low is 9990; a reading
// of 5 is below low, so the result is 10000 + 5 + 10000 = 20005. Without a previous value and with
// HiCount 3 it is 30005. A reading of 10000 is kept.
double ExtendCounter(const Parameter& p, double reading, std::optional<double> previous) {
  if (!IsCounter(p)) return reading;
  const double m = std::pow(10.0, p.count_lim);
  if (reading < 0 || reading >= m) return reading;  // it has its overflow digits already
  if (!previous) return p.hi_count * m + reading;
  const double high = std::floor(*previous / m);
  const double low = *previous - high * m;
  return high * m + reading + (reading < low ? m : 0);
}

// ---- Store --------------------------------------------------------------------------------------

Store::Store(int data, int config) : data_(data), config_(config) {}

// Destroying a joinable std::thread would end the process. Nothing is written here: values still
// in batch_ are lost unless the caller has flushed them.
Store::~Store() {
  if (writer_.joinable()) writer_.join();
}

bool Store::ReadStates(std::span<const Parameter> params) {
  constexpr size_t kChunk = 100;  // parameters a query
  std::vector<const Parameter*> unread;
  for (const Parameter& p : params) {
    if (!states_[p.id].newest_read) unread.push_back(&p);
  }
  if (unread.empty()) return true;
  auto c = odbc::LockConnection(data_);
  if (!c) {
    error_ = odbc::InvalidHandleText(data_);
    return false;
  }
  Statement st(c->conn);
  std::vector<Param> ids;
  std::map<uint32_t, const Parameter*> chunk;
  for (size_t at = 0; at < unread.size(); at += kChunk) {
    std::string sql = "SELECT ObjId, DT, Val FROM Current WHERE Val IS NOT NULL AND ObjId IN (";
    ids.clear();
    chunk.clear();
    for (size_t i = at; i < std::min(at + kChunk, unread.size()); ++i) {
      sql += i == at ? "?" : ",?";
      ids.push_back(Param::Int(static_cast<int32_t>(unread[i]->id)));
      chunk[unread[i]->id] = unread[i];
    }
    sql += ")";
    if (!st.Execute(sql, ids)) {
      error_ = c->conn.Error();
      return false;
    }
    int r;
    while ((r = st.Fetch()) == 0) {
      CellValue id, t, v;
      if (!st.Value(1, &id) || !st.Value(2, &t) || !st.Value(3, &v)) {
        r = -1;
        break;
      }
      auto it = chunk.find(static_cast<uint32_t>(id.integer));
      if (it == chunk.end()) continue;
      State& s = states_[it->first];
      s.has_newest = true;
      s.newest = static_cast<uint32_t>(t.integer);
      // The stored value gives the class to compare with, so a first new value in the same class
      // causes no reaction.
      s.limit_class = LimitClass(*it->second, v.real);
    }
    if (r < 0) {
      error_ = c->conn.Error();
      return false;
    }
    // Set for the whole chunk, also for parameters without a row in Current, which start as normal
    // and are not asked for again. After a failure the chunk stays unread, and Add asks once more.
    for (const auto& [id, p] : chunk) states_[id].newest_read = true;
  }
  return true;
}

bool Store::CounterValue(const Parameter& p, State& s, uint32_t t, double reading, double scale, double* out) {
  // In time order the last result serves as the previous value. The first value, and a mark at or
  // before the last one, need what was stored before that mark, so Trend is asked.
  if (!s.counter_read || t <= s.counter_mark) {
    auto c = odbc::LockConnection(data_);
    if (!c) {
      error_ = odbc::InvalidHandleText(data_);
      return false;
    }
    Statement st(c->conn);
    Param key[] = {Param::Int(static_cast<int32_t>(p.id)), Param::Int(t)};
    if (!st.Execute("SELECT Val FROM Trend WHERE ObjId=? AND DT<? AND Val IS NOT NULL ORDER BY DT DESC LIMIT 1",
                    key)) {
      error_ = c->conn.Error();
      return false;
    }
    int r = st.Fetch();
    CellValue v;
    if (r < 0 || (r == 0 && !st.Value(1, &v))) {
      error_ = c->conn.Error();
      return false;
    }
    s.counter.reset();
    if (r == 0) s.counter = v.real;
    s.counter_read = true;
  }
  // The state holds stored values; the counter's digits are those before the multiplier.
  std::optional<double> previous;
  if (s.counter) previous = *s.counter / scale;
  *out = ExtendCounter(p, reading, previous);
  s.counter = *out * scale;
  s.counter_mark = t;
  return true;
}

bool Store::Add(const Parameter& p, uint32_t t, double v, int32_t attr, Origin origin, uint32_t session_start) {
  uint32_t mark;
  double value;
  return Add(p, t, v, attr, origin, session_start, &mark, &value);
}

bool Store::Add(const Parameter& p, uint32_t t, double v, int32_t attr, Origin origin, uint32_t session_start,
                uint32_t* stored_mark, double* stored_value) {
  // Moved before all else, so that the range check, the carry period and the limits work with the
  // mark that is stored.
  if ((p.disable_trend & 2) != 0 && origin == Origin::kReading && session_start != 0) t = session_start;
  if (t > archive::kLastStorableMark || !std::isfinite(v)) return false;
  State& s = states_[p.id];
  if (!s.newest_read && !ReadStates(std::span(&p, 1))) return false;
  if (origin != Origin::kLink) {
    const bool reading = origin == Origin::kDocument || origin == Origin::kReading;
    const bool multiplied = origin == Origin::kReading || origin == Origin::kComputed;
    const double scale = multiplied ? Multiplier(p) : 1;
    // Comes before the multiplier, because CountLim counts digits of the reading, not of the
    // scaled value. A data document's values pass here too, with a scale of 1.
    if (reading && IsCounter(p) && !CounterValue(p, s, t, v, scale, &v)) return false;
    v *= scale;
    if (Rounds(p)) {
      const int period = CarryPeriod(p);
      if (period != 0) {
        const uint32_t start = ReduceSecond(t, period, 0);
        // The remainder is dropped at a new carry period and also when the mark repeats or goes
        // back, as values then no longer follow each other in time.
        if (start != s.carry_start || t <= s.carry_mark) s.carry = 0;
        s.carry_start = start;
        s.carry_mark = t;
      }
      v = Round(p, v, &s.carry);
    }
    // Takes the rounded value, the same that is stored, and comes before the DisableTrend check,
    // so that values kept out of the archive still react.
    React(p, s, t, v);
  }
  *stored_mark = t;
  *stored_value = v;
  if ((p.disable_trend & 1) != 0) {
    ++not_stored_;
    return true;
  }
  batch_.push_back({static_cast<int32_t>(p.id), static_cast<int32_t>(t), attr, v});
  return true;
}

void Store::React(const Parameter& p, State& s, uint32_t t, double v) {
  if (s.has_newest && t <= s.newest) return;  // history: no reaction
  s.has_newest = true;
  s.newest = t;
  const int cls = LimitClass(p, v);
  // Only a change of class goes on: starting from normal with Max1 80 as the upper warning limit,
  // 85, 90 and 70 give one warning and one return to normal.
  if (cls == s.limit_class) return;
  s.limit_class = cls;
  if (!p.enable_react || !HasLimits(p)) return;
  const int reaction = cls == 0 ? p.react_norm : (cls == 1 || cls == -1) ? p.react_warn : p.react_alrm;
  if (reaction > 0) pending_.push_back({reaction, p.name, p.dev_id, t, v, cls});
}

// Rows are kept by id for the life of the store, also when not found, so an id is looked up and
// logged once. The map has no lock: SendReactions runs either on the writer or after it was
// joined.
const Store::Reaction& Store::ReactionRow(int id) {
  auto it = reaction_rows_.find(id);
  if (it != reaction_rows_.end()) return it->second;
  Reaction row;
  if (auto c = odbc::LockConnection(config_)) {
    Statement st(c->conn);
    Param key[] = {Param::Int(id)};
    if (st.Execute("SELECT Name, RFlags, AlrId, EvType FROM TB_Reactions WHERE ReactId=?", key) && st.Fetch() == 0) {
      CellValue name, flags, group, type;
      if (st.Value(1, &name) && st.Value(2, &flags) && st.Value(3, &group) && st.Value(4, &type)) {
        row = {true, std::string(name.bytes), static_cast<int>(flags.integer), static_cast<int>(group.integer),
               static_cast<int>(type.integer)};
      }
    }
  }
  if (!row.found) ThreadLog("storage rules: reaction %d is not in TB_Reactions", id);
  return reaction_rows_[id] = row;
}

int64_t Store::SendReactions(std::vector<Pending>& pending) {
  int64_t sent = 0;
  for (const Pending& r : pending) {
    const Reaction& row = ReactionRow(r.reaction);
    if (!row.found) continue;
    char value[64];
    std::snprintf(value, sizeof value, "%.15g", r.v);
    std::string text = row.name + ": " + r.name + " = " + value + " (" + ClassText(r.limit_class) + ")";
    std::string record = "TM=" + std::to_string(r.t) + " GRP=" + std::to_string(row.alr_id) +
                         " PRN=" + ((row.rflags & 1) ? "1" : "0") + " SOUR=" + RecordText(r.name, 63) +
                         " TXT=" + RecordText(text, 255);
    if (PostHostMessage(record.c_str()) == 1) ++sent;
    if ((row.rflags & 2) != 0) {
      const int severity = row.ev_type == 2 ? 0 : row.ev_type == 1 ? 1 : 2;
      Log(5, ("@" + std::to_string(severity) + " " + text).c_str());
    }
    if ((row.rflags & 16) != 0 && r.dev_id != 0) {
      if (auto c = odbc::LockConnection(data_)) {
        const std::string journal = text.substr(0, 1000);
        Param row_params[] = {Param::Int(r.dev_id), Param::Int(r.t), Param::Int(row.ev_type), Param::Int(r.reaction),
                              Param::Text(journal)};
        if (!c->conn.Run("INSERT INTO DevLogs (DevId, DT, Lev, Code, Text) VALUES (?, ?, ?, ?, ?)", row_params)) {
          ThreadLog("storage rules: device journal not written: %s", c->conn.Error().c_str());
        }
      }
    }
  }
  pending.clear();
  return sent;
}

Store::Written Store::Write(std::vector<odbc::TrendValue>& batch, std::vector<Pending>& pending, bool holding) {
  Written w;
  {
    auto c = odbc::LockConnection(data_);
    if (!c) {
      w.ok = false;
      w.error = odbc::InvalidHandleText(data_);
      return w;
    }
    // The queue belongs to the handle, so values that were already waiting there go out in the
    // same write.
    c->trend_queue.insert(c->trend_queue.end(), batch.begin(), batch.end());
    batch.clear();
    // A held transaction begins with its first write: the reads before it see what is committed,
    // as without holding, and the first statement in it takes the write lock.
    bool ok = holding ? (c->trend_queue.empty() || c->conn.InTransaction() || c->conn.Begin()) &&
                            archive::FlushQueue(*c.record, &w.values, archive::FlushIn::kHeldTransaction)
                      : archive::FlushQueue(*c.record, &w.values);
    if (!ok) {
      w.ok = false;
      w.dropped = true;
      w.error = c->conn.Error();
      // Left in the queue, the failed values would go out again with the next write on this
      // handle.
      c->trend_queue.clear();
      return w;
    }
  }
  // Outside the block above, because SendReactions locks the data connection itself for DevLogs.
  // While holding, the reactions stay in pending until Release has committed.
  if (!holding) w.reactions = SendReactions(pending);
  return w;
}

bool Store::Settle(const Written& w) {
  reactions_ += w.reactions;
  if (w.ok) {
    written_ += w.values;
    return true;
  }
  if (w.dropped) {
    // Does nothing more unless holding; the writer is already joined here. It comes before error_
    // is set, since Release may set error_ itself and the cause of the failed write must win.
    Release(false);
    pending_.clear();
    batch_.clear();
  }
  error_ = w.error;
  return false;
}

bool Store::Flush() {
  if (!Wait()) return false;
  return Settle(Write(batch_, pending_, holding_));
}

bool Store::FlushBehind() {
  if (holding_) return Flush();
  // Only one batch is behind at a time: Wait joins the previous writer, and after the swap the
  // caller fills batch_ while the new writer works on the behind_ fields.
  if (!Wait()) return false;
  behind_batch_.swap(batch_);
  behind_pending_.swap(pending_);
  batch_.clear();
  pending_.clear();
  try {
    writer_ = std::thread([this] {
      try {
        behind_ = Write(behind_batch_, behind_pending_, false);
      } catch (const std::exception& e) {
        // An exception leaving a thread's function would end the process, so it becomes a failed
        // write that Wait settles on the caller's thread.
        behind_ = Written{false, 0, 0, std::string("archive write: ") + e.what(), true};
      }
    });
  } catch (const std::system_error&) {
    return Settle(Write(behind_batch_, behind_pending_, false));  // no thread: written here
  }
  return true;
}

bool Store::Wait() {
  if (!writer_.joinable()) return true;
  // The join comes first, because the writer fills behind_ without a lock. The result is then
  // reset, so that it is not counted twice.
  writer_.join();
  Written w = std::move(behind_);
  behind_ = Written{};
  return Settle(w);
}

// Flush must come before Release(true): values still in batch_ are not part of the commit, though
// their reactions in pending_ would be sent.
bool Store::Release(bool commit) {
  Wait();
  if (!holding_) return true;
  holding_ = false;
  auto c = odbc::LockConnection(data_);
  if (!c) {
    error_ = odbc::InvalidHandleText(data_);
    commit = false;
  } else if (c->conn.InTransaction()) {
    if (commit && !c->conn.Commit()) {
      error_ = c->conn.Error();
      commit = false;
    } else if (commit) {
      archive::NoteCurrentChanged();
    } else {
      // Rollback may replace the connection's error, so the cause is kept and put back after it.
      const std::string error = c->conn.Error();
      c->conn.Rollback();
      c->conn.SetError(error);
    }
  }
  if (c) c.lock.unlock();
  if (!commit) {
    // The run goes on from what is committed.
    written_ = held_from_.first;
    not_stored_ = held_from_.second;
    // The states hold marks, counters and classes of values that were just dropped. Once emptied,
    // they are read from the database again at the next Add, and carries start at 0.
    states_.clear();
    pending_.clear();
    batch_.clear();
    return false;
  }
  reactions_ += SendReactions(pending_);
  return true;
}

}  // namespace vcore::rules
