// The parser of received ASDUs for both modes of the controlling station.
#include "protocols/iecsrv/asdu_read.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/time/cp56.h"
#include "common/base/textcode.h"
#include "protocols/iec104/elements.h"
#include "protocols/iec104/frame.h"
#include "protocols/iec104/quality.h"

using namespace vcommon;

namespace iecsrv {

namespace {

using iec104::Get16;
using iec104::Get24;
using iec104::kElements;

// L counts what follows the start byte and the length byte, so the largest frame is 253 + 2 = 255
// bytes.
constexpr int kLongestApdu = 255;  // L at most 253
// Before it stand the start byte (0), the length (1), the control field (2-5), the type (6), the
// VSQ (7), the cause (8), the originator (9) and the common address (10-11).
constexpr int kFirstIoa = 12;      // APDU offset of the first object address

// False (with an error line) for a frame that cannot hold an ASDU with its first object address.
bool Sound(srv* s, int size) {
  // Both entry points check this first: they then read the header by fixed offsets, and Objects
  // needs it to keep its count from going negative.
  if (size < kElements) {
    s->Error("*** ASDU of %d bytes dropped: too short", size);
    return false;
  }
  if (size > kLongestApdu) {
    s->Error("*** ASDU of %d bytes dropped: longer than %d", size, kLongestApdu);
    return false;
  }
  return true;
}

// A refusal of the peer: the negative bit, or one of the causes "unknown type, cause, common
// address, object address".
bool Refused(uint8_t cause) {
  // The mask takes off the flag bits, so that the range test sees the bare cause. An activation
  // confirmation with P/N set, 0x47, is refused by the first test alone.
  uint8_t why = cause & iec104::kCauseMask;
  return (cause & iec104::kNegative) != 0 || (why >= iec104::kCauseUnknownType && why <= iec104::kCauseUnknownObject);
}

// A normalized value (NVA) as the fraction it stands for: -1 .. 1 - 2^-15.
double Normalized(const uint8_t* p) { return static_cast<int16_t>(Get16(p)) / 32768.0; }

// The number of objects to read: the VSQ count, cut to what the frame holds. Objects of
// `element` bytes, each after its own address (SQ = 0) or after the first one (SQ = 1).
int Objects(srv* s, const uint8_t* apdu, int size, int element) {
  int count = apdu[7] & 0x7F;
  bool sq = (apdu[7] & 0x80) != 0;
  // With SQ = 0 each object carries its own 3-byte address: a 20-byte frame of single points holds
  // (20 - 12) / 4 = 2 objects, whatever the VSQ claims. Division rounds down, so a partly received
  // object is not read.
  int held = sq ? (size - kElements) / element : (size - kFirstIoa) / (3 + element);
  if (count > held) {
    s->Error("*** ASDU holds %d of %d objects", held, count);
    count = held;
  }
  return count;
}

std::string TimeText(uint32_t t) {
  char text[kFormatTimeSize];
  FormatTime(text, "%c", t);
  return text;
}

void ReadSinglePoints(srv* s, zulxml* x, xmlNodePtr dev, const uint8_t* apdu, int size, uint32_t now) {
  bool sq = (apdu[7] & 0x80) != 0;
  int n = Objects(s, apdu, size, 1);
  for (int i = 0; i < n; ++i) {
    // SQ = 1 sends one address and the following objects count up from it; SQ = 0 steps by 4
    // bytes, the address and the SIQ.
    uint32_t ioa = sq ? Get24(apdu + kFirstIoa) + i : Get24(apdu + kFirstIoa + 4 * i);
    uint8_t siq = sq ? apdu[kElements + i] : apdu[kFirstIoa + 4 * i + 3];
    s->Print("Single-point information: O%d := %d", static_cast<int>(ioa), siq);
    // Only bit 0 of the SIQ is the state, the rest goes into the attribute: SIQ 0x81 is traced as
    // 129 and stored as 1.
    PrintV(x, dev, ioa, now, siq & 1, iec104::QualityAttr(siq, false, false), "Дискретные входы//DI%d",
           static_cast<int>(ioa));
  }
}

void ReadNormalized(srv* s, zulxml* x, xmlNodePtr dev, const uint8_t* apdu, int size, uint32_t now) {
  bool sq = (apdu[7] & 0x80) != 0;
  int n = Objects(s, apdu, size, 3);
  for (int i = 0; i < n; ++i) {
    uint32_t ioa = sq ? Get24(apdu + kFirstIoa) + i : Get24(apdu + kFirstIoa + 6 * i);
    const uint8_t* e = sq ? apdu + kElements + 3 * i : apdu + kFirstIoa + 6 * i + 3;
    // The raw integer is for the trace only; the document gets the fraction. NVA 0xC000 is traced
    // as -16384 and stored as -0.5.
    int nva = static_cast<int16_t>(Get16(e));
    s->Print("Normalized value: O%d := %d", static_cast<int>(ioa), nva);
    // The offset keeps this par apart from the single point of the same address, which
    // ReadSinglePoints files under the address itself: address 5 becomes memind 10005, still named
    // AI5.
    PrintV(x, dev, ioa + 10000, now, Normalized(e), iec104::QualityAttr(e[2], true, false), "Аналоговые входы//AI%d",
           static_cast<int>(ioa));
  }
}

// Types 30, 34 and 36: objects {IOA, element, CP56Time2a}, SQ = 0 only.
void ReadTimed(srv* s, zulxml* x, xmlNodePtr dev, const uint8_t* apdu, int size) {
  uint8_t type = apdu[6];
  // The loop below expects an address in front of every object, so a sequence is dropped whole.
  if (apdu[7] & 0x80) {
    s->Print("*** Тип данных %d (SQ=1) не поддерживается", type);
    return;
  }
  // Bytes before the time tag: the SIQ alone, NVA with QDS, or a 4-byte float with QDS. With the
  // address and the 7-byte tag an object takes 11, 13 or 15 bytes.
  int value_size = type == iec104::M_SP_TB_1 ? 1 : type == iec104::M_ME_TD_1 ? 3 : 5;
  int object = 3 + value_size + 7;
  // Objects adds the 3 address bytes itself, so the element passed here is the value and its tag
  // without them.
  int n = Objects(s, apdu, size, value_size + 7);
  for (int i = 0; i < n; ++i) {
    const uint8_t* o = apdu + kFirstIoa + object * i;
    uint32_t ioa = Get24(o);
    CP56Time2a cp;
    std::memcpy(cp.b, o + 3 + value_size, sizeof cp.b);
    int time_invalid = 0;
    // The value is filed under the sender's time, not the time of reception; an invalid tag does
    // not drop it but marks its attribute.
    uint32_t t = CP2Mrk(&cp, &time_invalid);
    std::string when = TimeText(t);
    int io = static_cast<int>(ioa);
    uint8_t quality = o[3 + value_size - 1];  // the SIQ, or the QDS after the value
    int32_t attr = iec104::QualityAttr(quality, type != iec104::M_SP_TB_1, time_invalid != 0);
    if (type == iec104::M_SP_TB_1) {
      s->Print("Single-point information: O%d := %d (%s)", io, o[3], when.c_str());
      PrintV(x, dev, ioa, t, o[3] & 1, attr, "Дискретные входы//DI%d", io);
    } else if (type == iec104::M_ME_TD_1) {
      int nva = static_cast<int16_t>(Get16(o + 3));
      s->Print("Normalized value value: O%d := %d (%s)", io, nva, when.c_str());
      PrintV(x, dev, ioa, t, Normalized(o + 3), attr, "Аналоговые входы//AI%d", io);
    } else {
      float f = iec104::GetF32(o + 3);
      s->Print("Float value: O%d := %f (%s)", io, static_cast<double>(f), when.c_str());
      PrintV(x, dev, ioa, t, f, attr, "Аналоговые входы//AI%d", io);
    }
  }
}

// True when the frame holds the whole element of `bytes` after the first object address.
bool Holds(srv* s, int size, int bytes, uint8_t type) {
  // Sound has already ensured that size is not below kElements, so the difference is zero or more.
  if (size - kElements >= bytes) return true;
  s->Error("*** Type %d element of %d bytes cut to %d: dropped", type, bytes, size - kElements);
  return false;
}

// %g keeps six significant digits: 0.123456789 becomes 0.123457.
void Value(char* v, size_t n, double x) { std::snprintf(v, n, "%g", x); }

// True while the document takes another frame of values; traced once when it stops.
bool Room(srv* s, DataDoc* doc) {
  // DataDoc::Room sets this on the first refusal only, which keeps a peer that goes on sending
  // from filling the log.
  bool first = false;
  if (doc->Room(&first)) return true;
  if (first)
    s->Error("*** data document full (%d frames): values dropped until it is finished", DataDoc::kMaxFrames);
  return false;
}

}  // namespace

bool ReadInterrogation(srv* s, DataDoc* doc, DataDoc* at_once, const uint8_t* apdu, int size, uint32_t now) {
  if (!Sound(s, size)) return false;
  uint8_t type = apdu[6], cause = apdu[8];
  uint16_t ca = Get16(apdu + 10);
  bool values = type == iec104::M_SP_NA_1 || type == iec104::M_ME_NA_1 || type == iec104::M_SP_TB_1 ||
                type == iec104::M_ME_TD_1 || type == iec104::M_ME_TF_1;
  uint8_t why = cause & iec104::kCauseMask;
  bool interrogated = why >= iec104::kCauseInterrogated && why <= iec104::kCauseLastInterrogated;
  // Frames without values, the interrogation's own confirmation and termination among them, stay
  // with `doc`. As it is opened below before the type is looked at, the caller finds an open
  // document when this returns true, even if no value came.
  DataDoc* into = values && !interrogated && at_once != nullptr ? at_once : doc;
  zulxml& x = into->Open();
  char serial[16];
  std::snprintf(serial, sizeof serial, "ASDU%05d", ca);
  xmlNodePtr dev = into->Device(serial);
  s->Print("Type=%d Numb=%d Cause=%d Ora=%d Asdu=0x%04X SQ=%d", type, apdu[7] & 0x7F, cause, apdu[9], ca,
           (apdu[7] & 0x80) != 0 ? 1 : 0);
  // Only value frames are counted and refused, so a termination still gets through to a full
  // document.
  if (values && !Room(s, into)) return false;
  switch (type) {
    case iec104::M_SP_NA_1:
      ReadSinglePoints(s, &x, dev, apdu, size, now);
      break;
    case iec104::M_ME_NA_1:
      ReadNormalized(s, &x, dev, apdu, size, now);
      break;
    case iec104::M_SP_TB_1:
    case iec104::M_ME_TD_1:
    case iec104::M_ME_TF_1:
      ReadTimed(s, &x, dev, apdu, size);
      break;
    case iec104::C_IC_NA_1:
      // Tested before the termination, so a termination with the negative bit is traced as a
      // refusal; both end the interrogation.
      if (Refused(cause)) {
        s->Error("*** Interrogation of ASDU %d refused (cause %d%s)", ca, why,
                 (cause & iec104::kNegative) ? " P/N" : "");
        s->InterrogationDone();
        return true;
      }
      if (why == iec104::kCauseActTerm) {
        s->InterrogationDone();
        return true;
      }
      // Any other cause, such as the positive confirmation, leaves the interrogation running.
      break;
    default:
      s->Print("*** Тип данных %d не поддерживается", type);
      break;
  }
  return false;
}

bool ReadAnswer(srv* s, DataDoc* doc, const uint8_t* apdu, int size) {
  if (!Sound(s, size)) return false;
  uint8_t type = apdu[6], cause = apdu[8];
  uint16_t ca = Get16(apdu + 10);
  s->Print("Type=%d Numb=%d Cause=%d Ora=%d Asdu=0x%04X", type, apdu[7], cause, apdu[9], ca);
  if (Refused(cause)) {
    int code = size > kElements ? apdu[kElements] : 0;  // a mirrored request holds its code
    s->Error("*** Request %d refused (cause %d%s)", code, cause & iec104::kCauseMask,
             (cause & iec104::kNegative) ? " P/N" : "");
    s->request_pending = 0;
    // Values gathered before the refusal are not lost: true makes the caller finish the document
    // if one is open.
    return doc->IsOpen();
  }
  if ((cause & 0x3F) == iec104::kCauseActTerm && doc->IsOpen()) return true;

  s->NoteAsdu(ca);
  zulxml& x = doc->Open();
  // The object address packs three numbers: 1234567 is device 123456 (serial "PQE0123456"), index
  // 7 into Ch, and group 1234 ("ASDU1234").
  uint32_t d = Get24(apdu + kFirstIoa);
  char text[128];
  std::snprintf(text, sizeof text, "PQE%07u", d / 10);
  xmlNodePtr dev = doc->Device(text);
  std::string group = [&] {
    char g[16];
    std::snprintf(g, sizeof g, "ASDU%04u", d / 1000);
    std::string s_group = g;
    // Names are kept under address / 10, so the group's name is the one sent for its address
    // ending in 000: group 1234 looks up 123400, set by a text for address 1234000.
    if (const char* name = s->GetName(d / 1000 * 100)) s_group += std::string(" ") + name;
    return s_group;
  }();
  x.SetPropA(dev, "group", group.c_str());
  // A text frame stores its name further down, after this lookup, so the name shows on the device
  // from a later frame on.
  if (const char* name = s->GetName(d / 10)) x.SetPropA(dev, "name", name);

  const uint8_t* e = apdu + kElements;
  const char* ch = Ch[d % 10];
  // Text frames are not counted, so names are still learned while the document is full.
  bool values = type == iec104::kDayProfile || type == iec104::kClockDiff || type == iec104::kReadings;
  if (values && !Room(s, doc)) return false;
  char v[64];
  switch (type) {
    case iec104::kDayProfile: {
      if (!Holds(s, size, iec104::DayProfile::kSize, type)) break;
      iec104::DayProfile p;
      p.Decode(e);
      std::snprintf(text, sizeof text, "График %s", ch);
      xmlNodePtr par = Par(&x, dev, 1000 + d % 10, 1800, text, "Графики нагрузки");
      uint32_t day = CP2Mrk(&p.day);
      // The received count is capped at the slots the structure has.
      int n = p.count < iec104::DayProfile::kSlots ? p.count : iec104::DayProfile::kSlots;
      for (int i = 0; i < n; ++i) {
        // A slot that is not present leaves a gap; the later ones keep their own times, since the
        // time comes from the index: slot 3 is day + 5400 s.
        if (p.slot[i].status != iec104::kSlotPresent) continue;
        Value(v, sizeof v, p.Value(i));
        AddValue(&x, par, day + static_cast<uint32_t>(i) * 1800, v);
      }
      break;
    }
    case iec104::kClockDiff: {
      if (!Holds(s, size, iec104::ClockDiff::kSize, type)) break;
      iec104::ClockDiff c;
      c.Decode(e);
      uint32_t t1 = CP2Mrk(&c.t1), t2 = CP2Mrk(&c.t2);
      xmlNodePtr par = Par(&x, dev, 500, 0, "Рассинхронизация", "Разное");
      // Subtracted as signed 64-bit: t1 = 100 and t2 = 103 give -3, where uint32_t would wrap
      // round. The result is filed at t2.
      Value(v, sizeof v, static_cast<double>(static_cast<int64_t>(t1) - static_cast<int64_t>(t2)));
      AddValue(&x, par, t2, v);
      break;
    }
    case iec104::kReadings: {
      if (!Holds(s, size, iec104::Readings::kSize, type)) break;
      iec104::Readings r;
      r.Decode(e);
      uint32_t t = CP2Mrk(&r.time);
      for (int j = 0; j < 5; ++j) {
        std::snprintf(text, sizeof text, "Показания %s, %s", ch, Zone[j]);
        // One par per index and zone: index 7 and zone 2 give memind 2000 + 70 + 2 = 2072. Zones
        // stay below 10, so two indexes cannot meet.
        xmlNodePtr par =
            Par(&x, dev, 2000 + 10 * (d % 10) + static_cast<uint32_t>(j), 0, text, "Показания счётчика");
        std::snprintf(v, sizeof v, "%d", static_cast<int>(r.value[j]));
        AddValue(&x, par, t, v);
      }
      break;
    }
    case iec104::kText: {
      // At most 32 bytes, as far as the frame holds them; always terminated (31 characters).
      char name[iec104::Text::kSize] = {};
      int n = size - kElements < iec104::Text::kSize - 1 ? size - kElements : iec104::Text::kSize - 1;
      std::memcpy(name, e, static_cast<size_t>(n));
      s->SetName(d / 10, ToUtf8(name).c_str());
      break;
    }
    default:
      break;
  }
  return false;
}

}  // namespace iecsrv
