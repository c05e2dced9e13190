// `epqs::Execute`: one request of a reader answered from the addressed meter's tables: the load
// profile of a channel, monthly and daily energies, the time, fixed instantaneous values and the
// identification. Measured values travel as raw integers with the coefficient that scales them.
#include <cstring>

#include "platform/core/volmora.h"
#include "protocols/epqs/epqs.h"

namespace vepqs {

using vapp::volmora;

namespace {

constexpr uint16_t kMissing16 = 0xFFFF;
constexpr uint32_t kMissing32 = 0xFFFFFFFF;
// Without a lower limit, an answer with no values or only zeros would get a coefficient of 0, by
// which CalcVal could not divide.
constexpr double kLeast = 100;  // the scale covers at least this value

}  // namespace

// Takes the first archive value between the two times. On false (no parameter, simulation, no row,
// database error) the count stays as it was, 0 after the clearing in Execute, and the answer shows
// a missing value. The count is therefore set last, after the reads that may fail.
bool epqs::ReadFirst(int32_t oid, uint32_t from, uint32_t to, WorkEntry* e) {
  if (oid == 0 || service->settings.simul != 0) return false;
  volmora& db = service->db;
  try {
    db.Trend(static_cast<uint32_t>(oid), from, to, 0);
    if (db.Fetch() != 0) return false;
    e->time = static_cast<uint32_t>(db.GetInt(1));
    e->value = db.GetDouble(2);
  } catch (const vapp::DbError&) {
    return false;  // as no value
  }
  e->count = 1;
  return true;
}

// Answers one request: 1 when an answer was made, also for an unsupported table, and 0 when the
// frame is too short or the serial is unknown. The header is laid down first, the handler chosen
// by the table number appends its data or calls NotSupported, and Say ends the answer.
int epqs::Execute(const uint8_t* frame, int length) {
  if (length < kMinFrame) return 0;
  // Six BCD bytes hold twelve digits, more than 32 bits can; the low 32 bits are compared with the
  // meter's serial.
  const int32_t serial = static_cast<int32_t>(static_cast<uint32_t>(BCD2Int(frame + 1, 6)));
  const int tab = frame[9];
  Print("SN=%06d COM=%02d TAB=0x%02X IDX0=0x%02X IDX1=0x%02X\n", serial, frame[8], tab, frame[10], frame[11]);
  current = service->Find(serial);
  if (current == nullptr) {
    Print("Meter %d absent in VolmoraCNF\n", serial);
    return 0;
  }
  tx_len_ = 0;
  // Byte 0 is kept for the length, so that the repeated request bytes stand at the same offsets as
  // in the request.
  Data(1);
  Append(frame + 1, 7);
  const uint8_t answered = 0x02;
  Append(&answered, 1);
  // The handlers add to these entries and take a count of 0 as missing, so values left from an
  // earlier request would show up in this answer.
  std::memset(current->work, 0, sizeof current->work);
  // Read once, so that the time sent and the day or month counted back from it agree within one
  // answer.
  now_ = Now();
  try {
    if (service->settings.simul == 0) service->db.Open("Volmora");
  } catch (const vapp::DbError&) {
    // Every archive read then fails: the answer's values are missing.
  }
  // The index word has its high byte first, unlike the other numbers in a frame: 0x0B, 0x00 gives
  // 0x0B00.
  const int w = frame[10] << 8 | frame[11];
  if (tab >= 0x10 && tab <= 0x1F) {
    LoadProfile(tab - 0x10, w);
  } else if (tab >= 0x20 && tab <= 0x24) {
    Monthly(tab, w);
  } else if (tab == 0x30 || tab == 0x31 || tab == 0x35 || tab == 0x3A) {
    Daily(tab, w);
  } else if (tab == 0x50) {
    uint8_t* d = Data(14);
    SetEmpDTime(d, now_);
    Put16(d + 4, 1);
    SetEmpDTime(d + 6, now_);
  } else if (tab == 0x70) {
    Instant(frame);
  } else if (tab == 0x80) {
    Identification(frame);
  } else if (tab == 0x90) {
    SetEmpDTime(Data(50), now_);
  } else {
    NotSupported();
  }
  Say();
  return 1;
}

// Sums the archive values of one day into work entries by interval, reduces them to what is sent,
// and derives the coefficient from the largest. In w the low six bits lessen the interval count
// and the bits from 7 up count days back: 0x0085 with a period of 1800 gives 48 - 5 = 43 intervals
// of yesterday.
void epqs::LoadProfile(int channel, int w) {
  Meter& m = *current;
  const Channel& ch = m.channels[channel];
  // A day holds at most 48 intervals in an answer; an index past the day's end leaves none.
  int n = 86400 / m.period - (w & 0x3F);
  n = n < 0 ? 0 : n > 48 ? 48 : n;
  const uint32_t start = ReduceSecond(now_, 1, -(w >> 7));
  const int base = Second2Ind(start, m.period);
  volmora& db = service->db;
  if (ch.oid != 0 && service->settings.simul == 0) {
    try {
      db.Trend(static_cast<uint32_t>(ch.oid), start, ReduceSecond(start, 1, 1), 0);
      while (db.Fetch() == 0) {
        uint32_t t = static_cast<uint32_t>(db.GetInt(1));
        int i = Second2Ind(t, m.period) - base;
        // Short periods give more intervals than there are entries: 7 seconds make 12342 in a day.
        if (i < 0 || i >= kWorkEntries) continue;
        WorkEntry& e = m.work[i];
        e.time = t;
        e.value += db.GetDouble(2);
        e.count += 1;
      }
    } catch (const vapp::DbError&) {
      // The intervals read stand; the others are missing.
    }
  }
  double most = kLeast;
  for (int i = 0; i < n; ++i) {
    WorkEntry& e = m.work[i];
    if (channel < 8 && e.count != 0) e.value /= e.count;  // a power: the mean of the interval
    // Averaging and factor come before the comparison, because the scale must cover the values as
    // they are sent, not as they were read.
    e.value *= ch.factor;
    if (e.count != 0 && e.value > most) most = e.value;
  }
  mltplf k;
  // Half as much again leaves headroom: a largest value of 100 gives a scale up to 150 and is sent
  // as about 21845 of 32767, well clear of the missing mark 0xFFFF.
  SetKoef(&k, m.pt, most * 1.5, 2);
  // 18 bytes precede the values: time 4, period 2, four more bytes and the coefficient 8. With 48
  // intervals that makes 114.
  uint8_t* d = Data(18 + 2 * n);
  SetEmpDTime(d, now_);
  Put16(d + 4, static_cast<uint32_t>(m.period));
  d[6] = 1;
  d[7] = 0;
  Put16(d + 8, 2000);
  k.Put(d + 10);
  for (int i = 0; i < n; ++i) {
    const WorkEntry& e = m.work[i];
    Put16(d + 18 + 2 * i, e.count != 0 ? static_cast<uint32_t>(CalcVal(k, e.value)) : kMissing16);
  }
}

// In w the low three bits are the channel and the rest the months back: 0x000A means channel 2,
// one month ago. Tables 0x22 and 0x23 both read mon_p; 0x23 sends the times of its values instead
// of the values.
void epqs::Monthly(int tab, int w) {
  Meter& m = *current;
  const int32_t* table = tab == 0x20 ? m.mon_w : tab == 0x21 ? m.mon_dw : tab == 0x24 ? m.table4 : m.mon_p;
  const int n = tab <= 0x21 ? m.tarw : m.tarp;
  const int channel = w & 7;
  const int back = w >> 3;
  const uint32_t start = ReduceSecond(now_, 2, -back);
  const uint32_t next = ReduceSecond(start, 2, 1);
  volmora& db = service->db;
  double most = kLeast;
  for (int j = 0; j < n; ++j) {
    const int32_t oid = table[j + 5 * channel];
    if (oid == 0 || service->settings.simul != 0) continue;
    // The current month's last value; of an earlier month the first.
    WorkEntry& e = m.work[j];
    try {
      db.Trend(static_cast<uint32_t>(oid), start, next, 0);
      while (db.Fetch() == 0) {
        e.time = static_cast<uint32_t>(db.GetInt(1));
        e.value = db.GetDouble(2);
        e.count += 1;
        // For the current month this sees values that later ones replace, so the scale may be
        // wider than needed but still covers the one sent.
        if (e.value > most) most = e.value;
        if (back != 0) break;
      }
    } catch (const vapp::DbError&) {
      // The value read last stands, or the tariff's value is missing.
    }
  }
  mltplf k;
  SetKoef(&k, 4, most * 1.5, 4);
  uint8_t* d = Data(15 + 4 * n);
  SetEmpDTime(d, now_);
  d[4] = static_cast<uint8_t>(n);
  Put16(d + 5, static_cast<uint32_t>(n));
  k.Put(d + 7);
  const bool at_start_only = tab == 0x20 || tab == 0x21 || tab == 0x24;
  for (int j = 0; j < n; ++j) {
    const WorkEntry& e = m.work[j];
    uint32_t raw = kMissing32;
    // For these three tables an earlier month's value counts only when it is stamped exactly at
    // the month's start; a later first value is sent as missing.
    if (e.count != 0 && !(at_start_only && back != 0 && e.time != start)) {
      // With a null buffer the packed time is just returned, and Put32 stores it.
      raw = tab == 0x23 ? SetEmpDTime(nullptr, e.time) : static_cast<uint32_t>(CalcVal(k, e.value));
    }
    Put32(d + 15 + 4 * j, raw);
  }
}

// Shares the word layout of Monthly, with days for months. For tables other than 0x31, back = 1
// leads to today's start, which is the end of yesterday. Table 0x35 accepts channels 2 to 5 and
// sends each tariff as missing, since nothing is read for it.
void epqs::Daily(int tab, int w) {
  Meter& m = *current;
  const int channel = w & 7;
  const int back = w >> 3;
  if (tab == 0x35 && (channel < 2 || channel > 5)) {
    NotSupported();
    return;
  }
  // The end of the day asked for (the start of the next one); table 6 at the day's start.
  const uint32_t at = ReduceSecond(now_, 1, tab == 0x31 ? -back : -back + 1);
  const int n = tab == 0x3A ? 1 : m.tarw;
  const int32_t* table = tab == 0x31 ? m.table6 : m.day_w;
  double most = kLeast;
  if (tab != 0x35) {
    for (int j = 0; j < n; ++j) {
      WorkEntry& e = m.work[j];
      // The window is one second wide, so a value has to lie at the day boundary itself. `most` is
      // compared only after a successful read.
      if (ReadFirst(table[j + 5 * channel], at, at + 1, &e) && e.value > most) most = e.value;
    }
  }
  mltplf k;
  SetKoef(&k, m.pt, most * 1.5, 4);
  uint8_t* d = Data(15 + 4 * n);
  SetEmpDTime(d, now_);
  d[4] = static_cast<uint8_t>(n);
  Put16(d + 5, static_cast<uint32_t>(n));
  k.Put(d + 7);
  for (int j = 0; j < n; ++j) {
    const WorkEntry& e = m.work[j];
    Put32(d + 15 + 4 * j, e.count != 0 ? static_cast<uint32_t>(CalcVal(k, e.value)) : kMissing32);
  }
}

// Sends constants, not archive values, so the scales are fixed too: each pair is the exponent and
// the largest value covered. Frequency 50 on a scale to 55 goes out as 29788. The five
// coefficients fill bytes 4 to 43 of the data.
void epqs::Instant(const uint8_t* frame) {
  if (frame[10] != 2) {
    NotSupported();
    return;
  }
  uint8_t* d = Data(97);
  SetEmpDTime(d, now_);
  struct Scale {
    int e;
    double x;
  };
  constexpr Scale kScales[5] = {{2, 55}, {1, 230}, {3, 10}, {1, 100}, {4, 1}};
  mltplf k[5];
  for (int i = 0; i < 5; ++i) {
    SetKoef(&k[i], kScales[i].e, kScales[i].x, 2);
    k[i].Put(d + 4 + 8 * i);
  }
  auto put = [&](int at, int scale, double v, int times) {
    for (int i = 0; i < times; ++i) Put16(d + at + 2 * i, static_cast<uint32_t>(CalcVal(k[scale], v)));
  };
  put(52, 0, 50, 1);    // frequency
  put(54, 1, 220, 3);   // voltages
  put(60, 2, 1, 3);     // currents
  put(66, 3, 50, 3);    // powers
  put(72, 3, 60, 3);
  put(78, 3, 70, 3);
  put(84, 4, 0.5, 3);   // power factors
}

void epqs::Identification(const uint8_t* frame) {
  const Meter& m = *current;
  auto text = [&](const char* field, int n) {
    uint8_t* d = Data(n);
    // strncpy fills the rest with zeros, as a fixed-width field needs, and writes no terminator
    // when the text has n bytes or more: a 31-byte name is sent as its first 16 bytes.
    std::strncpy(reinterpret_cast<char*>(d), field, static_cast<size_t>(n));
  };
  switch (frame[10]) {
    case 0x0A: text(m.tpname, 16); return;
    case 0x0B: text("RORIru 1.1", 12); return;
    case 0x0C: Append(frame + 1, 4); return;
    case 0x0D: text(m.user, 16); return;
    case 0x0E: text(m.place, 16); return;
    case 0x10: {
      const uint8_t d[] = {0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 0, 0x01, 0};
      Append(d, sizeof d);
      return;
    }
    case 0x11: {
      const uint8_t d[] = {0xE0, 0x2E, 0xE8, 0x03, 0x88, 0x13, 0x88, 0x13, 0x10, 0x27, 0xB0, 0x36, 0x24, 0x13, 0xEC, 0x13};
      Append(d, sizeof d);
      return;
    }
    case 0x12: std::memset(Data(8), 0xFF, 8); return;
    case 0x14: {
      uint8_t* d = Data(4);
      Put16(d, static_cast<uint32_t>(m.period));
      d[2] = d[3] = 0x01;
      return;
    }
    case 0x15: {
      uint8_t* d = Data(2);
      // One digit of four bits each: tarp 2 and tarw 5 give 0x25. The limits set by Tariffs keep
      // both within their half.
      d[0] = static_cast<uint8_t>(m.tarp * 16 + m.tarw);
      return;
    }
    case 0x16: {
      const uint8_t d[] = {0x08, 0x07};
      Append(d, sizeof d);
      return;
    }
    default: NotSupported(); return;
  }
}

}  // namespace vepqs
