// The controlled station's answers to received commands: general interrogation (in mode 1 with
// the current values of the station's spontaneous objects, so that a master that connects again
// gets its whole picture; otherwise confirmation and termination only), the parameter command
// (confirmation and termination only), counter interrogation (half-hour values since t1, day
// counters since t2) and the requests of type 160 (names, clock difference, day profile,
// readings, logbook, instantaneous values, day counters), read from the data database; and the
// spontaneous values of mode 1.
//
// Current values go out as type 36 frames of at most 5 objects, all of one common address.
//
// Half-hour values, day counters and spontaneous values carry the quality that their archive
// attribute gives. Every command that is confirmed is also terminated: an error of the database while answering is
// traced and ends the answering of that command only. What the station does not serve is refused
// with the standard negative confirmation, the command mirrored with the negative bit and the
// cause that says why: 44 a type it does not serve, 45 a cause other than activation (a
// deactivation gets a negative deactivation confirmation: nothing runs that it could stop), 46 a
// common address it does not have, 47 an object address that selects none of its objects; a
// counter interrogation without a qualifier it serves is confirmed negatively.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "appbase/db/volmora_db.h"
#include "common/time/cp56.h"
#include "common/base/textcode.h"
#include "platform/core/volmora.h"
#include "protocols/iec104/day_profile.h"
#include "protocols/iec104/elements.h"
#include "protocols/iec104/iec_station.h"
#include "protocols/iec104/quality.h"

using namespace vcommon;
using namespace vapp;

namespace iec104 {

using vapp::volmora;

namespace {

uint32_t Now() { return static_cast<uint32_t>(std::time(nullptr)); }

int32_t Truncated(double v) {
  double t = std::trunc(v);
  if (!(t >= -2147483648.0)) return INT32_MIN;  // NaN too
  if (t > 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(t);
}

CP56Time2a Tag(uint32_t t) {
  CP56Time2a cp;
  Mrk2CP(&cp, static_cast<time_t>(t));
  return cp;
}

// A spontaneous slot's current value as a type 36 object (quality from its archive attribute),
// its time and the value as stored: false when it has none.
bool SlotValue(volmora* db, const DeviceRecord& d, int slot, FloatTimed* e, uint32_t* t, double* stored = nullptr) {
  if (d.spont_oid[slot] == 0) return false;
  double v = 0;
  qdata record{};
  if (db->GetCurrent(d.spont_oid[slot], &record, t, &v) != 1) return false;
  if (stored != nullptr) *stored = v;
  e->value = static_cast<float>(v);
  e->qds = AttrQuality(record.Attribute);
  e->time = Tag(*t);
  return true;
}

uint32_t SlotIoa(const DeviceRecord& d, int slot) { return d.key * 100 + static_cast<uint32_t>(d.spont_code[slot]); }

// One type 36 frame being filled: at most 5 objects, all of one common address.
class ValueFrame {
 public:
  static constexpr int kObjects = 5;

  // True when an object of common address `asdu` may join the frame.
  bool Fits(uint32_t asdu) const { return count_ == 0 || (count_ < kObjects && asdu == asdu_); }
  void Add(uint32_t asdu, uint32_t ioa, const FloatTimed& e) {
    uint8_t* p = f_.b + 12 + count_ * (3 + FloatTimed::kSize);
    Put24(p, ioa);
    e.Encode(p + 3);
    asdu_ = asdu;
    ++count_;
  }
  // Queues the frame with `cause` when it holds objects, and starts an empty one: the count.
  int Queue(IECinfo* s, uint8_t cause) {
    int n = count_;
    if (n == 0) return 0;
    uint8_t first[3];
    std::memcpy(first, f_.b + 12, 3);
    f_.SetAsdu(M_ME_TF_1, static_cast<uint8_t>(n), cause, 0, static_cast<uint16_t>(asdu_), Get24(first));
    QueueAnswer(s, &f_, n * (3 + FloatTimed::kSize));
    f_ = frm{};
    count_ = 0;
    return n;
  }

 private:
  frm f_;
  int count_ = 0;
  uint32_t asdu_ = 0;
};

class Answer {
 public:
  Answer(IECinfo* s, volmora* db, const uint8_t* apdu, int size) : s_(s), db_(db), size_(size) {
    cmd_.Assign(apdu, size);
  }

  void Run() {
    if (size_ < kElements) {
      s_->Error("*** ASDU of %d bytes ignored", size_);
      return;
    }
    if (cmd_.Type() == kRequest && size_ < kElements + Request::kSize) {
      s_->Error("*** request of %d bytes ignored", size_);
      return;
    }
    if (!Served()) return;
    switch (cmd_.Type()) {
      case C_IC_NA_1:
        Confirm(kCauseActCon, 14);
        if (cmd_.Elements()[0] == kCauseInterrogated) Guarded([this] { CurrentValues(); });
        Confirm(kCauseActTerm, 14);
        break;
      case P_ME_NA_1:
        Confirm(kCauseActCon, 16);
        Confirm(kCauseActTerm, 16);
        break;
      case C_CI_NA_1:
        if (!CountersServed()) {
          Confirm(kCauseActCon | kNegative, 14);
          break;
        }
        Confirm(kCauseActCon, 14);
        Guarded([this] { Counters(); });
        Confirm(kCauseActTerm, 14);
        break;
      case kRequest:
        Confirm(kCauseActCon, 24);
        Guarded([this] { Request160(); });
        Confirm(kCauseActTerm, 24);
        break;
      default:
        break;
    }
  }

 private:
  // The common address for the selection of objects: the global address selects all, as 0 does.
  uint16_t Ca() const { return cmd_.Asdu() == kGlobalAsdu ? 0 : cmd_.Asdu(); }

  // True when the command is one the station answers; otherwise it is refused here.
  bool Served() {
    uint8_t type = cmd_.Type();
    if (type != C_IC_NA_1 && type != P_ME_NA_1 && type != C_CI_NA_1 && type != kRequest) {
      s_->Print("UNKNOWN Msg.H.Type=%d", type);
      return Refuse(kCauseUnknownType);
    }
    uint8_t cause = cmd_.Cause() & kCauseMask;
    if (cause == kCauseDeactivation) return Refuse(kCauseDeactCon);
    if (cause != kCauseActivation) return Refuse(kCauseUnknownCause);
    bool known = Ca() == 0;
    for (const AsduRecord& r : s_->asdus) known = known || r.address == Ca();
    if (!known) return Refuse(kCauseUnknownAsdu);
    if (!KnownObject()) return Refuse(kCauseUnknownObject);
    return true;
  }

  // A general interrogation addresses the station (object address 0); the other commands
  // address 0 or at least one of its objects (a counter interrogation with any of its objects).
  bool KnownObject() const {
    if (cmd_.Type() == C_IC_NA_1) return cmd_.Ioa() == 0;
    int count = cmd_.Type() == C_CI_NA_1 ? std::max(cmd_.Count(), 1) : 1;
    for (int i = 0; i < count && 12 + 4 * i + 3 <= size_; ++i) {
      uint32_t ioa = Get24(cmd_.b + 12 + 4 * i);
      if (ioa == 0) return true;
      for (const obj_def& o : s_->objects) {
        if (IsObj(&o, Ca(), ioa)) return true;
      }
    }
    return false;
  }

  // The command mirrored whole with the negative bit and `cause` (its test bit kept). False.
  bool Refuse(uint8_t cause) {
    frm f = cmd_;
    f.b[8] = static_cast<uint8_t>((cmd_.Cause() & 0x80) | kNegative | cause);
    QueueAnswer(s_, &f, std::min(size_, 255) - 12);
    return false;
  }

  // True when an object of the counter interrogation asks for what the station serves (QCC 1:
  // half-hour values, QCC 2: day counters); the others are traced.
  bool CountersServed() {
    bool any = false;
    for (int i = 0; i < cmd_.Count() && 12 + 4 * i + 4 <= size_; ++i) {
      uint8_t qcc = cmd_.b[12 + 4 * i + 3];
      if (qcc == 1 || qcc == 2) {
        any = true;
      } else {
        s_->Print("UNKNOWN Msg.O101[%d].Inf=%d", i, qcc);
      }
    }
    return any;
  }

  template <class Body>
  void Guarded(Body body) {
    try {
      body();
    } catch (const std::exception& e) {
      s_->Error("ERROR '%s'", e.what());
    }
  }

  // The command with its cause replaced, cut to L (type 160: its status octet cleared too).
  void Confirm(uint8_t cause, int length) {
    frm f = cmd_;
    f.b[8] = cause;
    if (f.Type() == kRequest) f.b[kElements + 2] = 0;
    std::memset(f.b + length + 2, 0, sizeof f.b - static_cast<size_t>(length + 2));
    QueueAnswer(s_, &f, length - 10);
  }

  template <class Element>
  void SendElement(uint8_t type, uint32_t asdu, uint32_t ioa, const Element& e, uint8_t vsq = 1) {
    frm f;
    f.SetAsdu(type, vsq, kCauseRequested, 0, static_cast<uint16_t>(asdu), ioa);
    e.Encode(f.Elements());
    QueueAnswer(s_, &f, 3 + Element::kSize);
  }

  // Archive rows {time, value} of [from, to); their attribute words into *attrs when given.
  std::vector<std::pair<uint32_t, double>> Rows(uint32_t oid, uint32_t from, uint32_t to,
                                                std::vector<int32_t>* attrs = nullptr) {
    std::vector<std::pair<uint32_t, double>> rows;
    if (oid == 0) return rows;
    db_->Open("Volmora");
    db_->Trend(oid, from, to, 0);
    while (db_->Fetch() == 0) {
      rows.emplace_back(static_cast<uint32_t>(db_->GetInt(1)), db_->GetDouble(2));
      if (attrs != nullptr) attrs->push_back(db_->GetInt(3));
    }
    return rows;
  }

  void Counters() {
    int count = cmd_.Count();
    for (int i = 0; i < count; ++i) {
      int at = 12 + 4 * i;
      if (at + 4 > size_) break;
      uint32_t ioa = Get24(cmd_.b + at);
      uint8_t qcc = cmd_.b[at + 3];
      if (qcc != 1 && qcc != 2) continue;  // traced by CountersServed
      for (obj_def& o : s_->objects) {
        if (!IsObj(&o, Ca(), ioa)) continue;
        // Each value carries the quality its archive attribute gives.
        std::vector<int32_t> attrs;
        if (qcc == 1) {
          auto rows = Rows(o.oid1, o.t1, Now(), &attrs);
          for (size_t r = 0; r < rows.size(); ++r) {
            auto [t, v] = rows[r];
            if (ReduceSecond(t, 1800, 0) != t) continue;
            FloatTimed e;
            e.value = static_cast<float>(v * o.k1);
            e.qds = AttrQuality(attrs[r]);
            e.time = Tag(t);
            SendElement(M_ME_TF_1, o.asdu, o.numb, e);
            if (t > o.t1) o.t1 = t;
          }
        } else {
          auto rows = Rows(o.oid2, o.t2, Now(), &attrs);
          for (size_t r = 0; r < rows.size(); ++r) {
            auto [t, v] = rows[r];
            if (ReduceSecond(t, 1, 0) != t) continue;
            CounterTimed e;
            e.counter = Truncated(v * o.k2);
            e.sequence = AttrQuality(attrs[r]) & kInvalid;  // a counter reading has only IV
            e.time = Tag(t);
            SendElement(M_IT_TB_1, o.asdu, o.numb, e);
            if (t > o.t2) o.t2 = t;
          }
        }
      }
    }
  }

  // The station interrogation: the current value of every spontaneous object of the addressed
  // devices (none outside mode 1), with cause 20. Each value sent counts as sent spontaneously.
  void CurrentValues() {
    ValueFrame frame;
    bool opened = false;
    for (DeviceRecord& d : s_->devices) {
      if (Ca() != 0 && d.asdu != Ca()) continue;
      for (int i = 0; i < kSpontaneousSlots; ++i) {
        if (d.spont_oid[i] == 0) continue;
        if (!opened) db_->Open("Volmora");
        opened = true;
        FloatTimed e;
        uint32_t t = 0;
        if (!SlotValue(db_, d, i, &e, &t)) continue;
        if (!frame.Fits(d.asdu)) frame.Queue(s_, kCauseInterrogated);
        frame.Add(d.asdu, SlotIoa(d, i), e);
        d.spont_time[i] = t;
      }
    }
    frame.Queue(s_, kCauseInterrogated);
  }

  const DeviceRecord& Device(const obj_def& o) const { return s_->devices[o.dev]; }

  void Request160() {
    Request q;
    q.Decode(cmd_.Elements());
    uint32_t T = CP2Mrk(&q.time);
    uint32_t ioa = cmd_.Ioa();
    bool first = true;
    for (obj_def& o : s_->objects) {
      if (!IsObj(&o, Ca(), ioa)) continue;
      switch (q.code) {
        case 11:
          if (first) AsduNames(o);
          Name(o.asdu, o.numb, Device(o).name);
          break;
        case 12:
          if (ClockDifference(o)) return;
          break;
        case 13: DayValues(o, T); break;
        case 26: CurrentReadings(o); break;
        case 27: DayReadings(o, T); break;
        case 30:
          if (ioa % 10 != 0 || o.numb % 10 == 1) LogbookOf(o, ioa);
          break;
        case 32:
          if (ioa % 10 != 0 || o.numb % 10 == 1) Instantaneous(o, ioa);
          break;
        case 33: DayCounters(o, T); break;
        default: break;
      }
      first = false;
    }
  }

  void Name(uint32_t asdu, uint32_t ioa, const std::string& name) {
    Text e;
    e.Set(Utf8ToCp1251(name));
    SendElement(kText, asdu, ioa, e);
  }

  void AsduNames(const obj_def& o) {
    for (const AsduRecord& r : s_->asdus) {
      if (r.name.empty() || (Ca() != 0 && r.address != Ca())) continue;
      Name(o.asdu, static_cast<uint32_t>(AsduAsInt(static_cast<int>(r.address))) * 1000, r.name);
    }
  }

  bool ClockDifference(const obj_def& o) {
    auto rows = Rows(Device(o).clock_oid, 0, Now());
    if (rows.empty()) return false;
    uint32_t t = rows.back().first;
    int64_t v = static_cast<int64_t>(rows.back().second);
    int64_t t1 = static_cast<int64_t>(t) + v;
    if (t1 == 0) return false;
    ClockDiff e;
    e.t1 = Tag(static_cast<uint32_t>(t1 < 0 ? 0 : t1 > 0xFFFFFFFFLL ? 0xFFFFFFFFLL : t1));
    e.t2 = Tag(t);
    SendElement(kClockDiff, o.asdu, o.numb, e);
    return true;
  }

  void DayValues(const obj_def& o, uint32_t T) {
    uint32_t day = ReduceSecond(T, 1, 0), next = ReduceSecond(day, 1, 1);
    DayProfile e;
    if (!BuildDayProfile(day, next, Rows(o.oid1, day, next), o.k1, &e)) {
      s_->Print("Data absent for obj=0x%06X (%d)", o.numb, o.numb);
      return;
    }
    SendElement(kDayProfile, o.asdu, o.numb, e);
  }

  void CurrentReadings(const obj_def& o) {
    Readings e;
    bool any = false;
    uint32_t last = 0;
    db_->Open("Volmora");
    for (int i = 2; i <= 6; ++i) {
      if (o.Oid(i) == 0) continue;
      db_->Execute("SELECT DT,Val FROM Current WHERE ObjId=?", o.Oid(i));
      if (db_->Fetch() != 0) continue;
      last = static_cast<uint32_t>(db_->GetInt(1));
      e.value[i - 2] = Truncated(db_->GetDouble(2) * o.K(i));
      any = true;
    }
    if (!any) return;
    e.time = Tag(last);
    SendElement(kReadings, o.asdu, o.numb, e);
  }

  void DayReadings(const obj_def& o, uint32_t T) {
    uint32_t day = ReduceSecond(T, 1, 0);
    Readings e;
    bool any = false;
    for (int i = 2; i <= 6; ++i) {
      auto rows = Rows(o.Oid(i), day, day + 1);
      if (rows.empty()) continue;
      e.value[i - 2] = Truncated(rows.front().second * o.K(i));
      any = true;
    }
    if (!any) return;
    e.time = Tag(day);
    SendElement(kReadings, o.asdu, o.numb, e);
  }

  void LogbookOf(const obj_def& o, uint32_t ioa) {
    const DeviceRecord& d = Device(o);
    s_->Print("Logbook SN=%s", d.serial.c_str());
    Logbook e;
    int filled = 0;
    db_->Open("Volmora");
    db_->Execute("SELECT DT,Code FROM DevLogs WHERE DevId=? ORDER BY DT DESC", d.dev_id);
    if (d.logbook != nullptr) {
      for (int i = 0; i < Logbook::kEntries && db_->Fetch() == 0; ++i) {
        uint32_t t = static_cast<uint32_t>(db_->GetInt(1));
        int code = LogbookCode(d.logbook, static_cast<uint32_t>(db_->GetInt(2)));
        if (code == 0) continue;
        e.entry[i].code = static_cast<uint8_t>(code);
        e.entry[i].time = Tag(t);
        ++filled;
      }
    }
    SendElement(kLogbook, o.asdu, ioa, e, static_cast<uint8_t>(filled));
  }

  void Instantaneous(const obj_def& o, uint32_t ioa) {
    const DeviceRecord& d = Device(o);
    Instant e;
    uint32_t last = 0;
    db_->Open("Volmora");
    for (int j = 0; j < Instant::kValues; ++j) {
      uint32_t t = 0;
      double v = 0;
      if (d.instant[j] != 0 && db_->GetCurrent(d.instant[j], nullptr, &t, &v) == 1) {
        e.value[j] = static_cast<float>(v);
        last = t;
      }
    }
    e.time = Tag(last != 0 ? last : Now());
    SendElement(kInstant, o.asdu, ioa, e);
  }

  void DayCounters(const obj_def& o, uint32_t T) {
    uint32_t day = ReduceSecond(T, 1, 0), next = ReduceSecond(day, 1, 1);
    for (const auto& [t, v] : Rows(o.oid2, day, next + 1)) {
      if (ReduceSecond(t, 1, 0) != t) continue;
      CounterTimed e;
      e.counter = Truncated(v * o.k2);
      e.sequence = 100;
      e.time = Tag(t);
      SendElement(M_IT_TB_1, o.asdu, o.numb, e);
    }
  }

  IECinfo* s_;
  volmora* db_;
  frm cmd_;
  int size_;
};

}  // namespace

void AnswerCommand(IECinfo* s, volmora* db, const uint8_t* apdu, int size) {
  Answer(s, db, apdu, size).Run();
}

int SpontaneousValues(IECinfo* s, volmora* db) {
  db->Open("Volmora");
  ValueFrame frame;
  for (DeviceRecord& d : s->devices) {
    for (int i = 0; i < kSpontaneousSlots; ++i) {
      FloatTimed e;
      uint32_t t = 0;
      double v = 0;
      if (!SlotValue(db, d, i, &e, &t, &v) || t == d.spont_time[i]) continue;
      // A full frame, or a value of another common address: it is found again next time.
      if (!frame.Fits(d.asdu)) return frame.Queue(s, kCausePeriodic);
      d.spont_time[i] = t;
      uint32_t ioa = SlotIoa(d, i);
      frame.Add(d.asdu, ioa, e);
      s->Print("%d: %f", ioa, v);
    }
  }
  return frame.Queue(s, kCausePeriodic);
}

}  // namespace iec104
