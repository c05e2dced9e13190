// `ain::Execute`: the requests of the reading side (terminate, continue read, password,
// who-are-you, class read) and the answers of the data classes other than the load profile.
#include <cmath>
#include <cstring>
#include <ctime>

#include "platform/core/volmora.h"
#include "protocols/ain/ain.h"

using namespace vain;

namespace {

// Answers one received frame at a time: Execute picks the request by its command byte, builds the
// answer in tx_ and lets Say send the first packet. A who-are-you request must come first, because
// it sets `current`, the meter the class methods read; until then only 0x18 and terminate have an
// effect. A class answer starts with 02 05 from Execute, then takes either three zero bytes
// (status, room for seq and L) and the data, or the refusal 06 00. last_class_ and seq_ carry over
// to later continue reads.
constexpr int kHeader = AinSender::kHeader;
constexpr int kEnergyBytes = 7;
constexpr int kValuesLength = 366;
// Where the ekv values 1..4 go in the layout of classes 11 and 12.
constexpr int kEkvOffset[4] = {357, 350, 343, 336};

// Each energy has a 21-byte cell whose first 7 bytes hold the BCD: block 1, ref 2 starts at 21 * 6
// = 126. The last cell starts at 315, so its value ends before the ekv values at 336.
int EnergyOffset(int block, int ref) { return 21 * (4 * block + ref); }

void PutBcd(uint8_t* out, int64_t value, int n) { Int2BCD(value, out, n); }

}  // namespace

int ain::Execute(const uint8_t* frame, int length) {
  if (length < 4 || frame[0] != 0x02) return 1;
  uint8_t command = frame[1];
  if (command == 0x80) {
    db.Close();
    Print("<terminate session>\n");
    current = nullptr;
    return 1;
  }
  if (current == nullptr && command != 0x18) {
    Print("<ignore>\n");
    return 1;
  }
  if (command == 0x81) {
    Print("<Continue read>\n");
    // Only the profile numbers its packets: bits 4..6 step by one and wrap (0x00, 0x10 up to 0x70,
    // then 0x00), the other bits stay. Other classes repeat 0xE2.
    if (last_class_ == 17) seq_ = static_cast<uint8_t>((seq_ & 0x8F) | (((seq_ >> 4) + 1) & 7) << 4);
    Say();
    return 1;
  }
  if (command == 0x18 && length >= 7) {
    uint8_t sub = frame[2];
    int n = frame[4];
    if (sub == 1) {
      Print("<password check>\n");
      tx_.Clear();
      const uint8_t answer[] = {0x02, 0x18, 0x00, 0x00};
      Send(answer, sizeof answer);
      Say();
    } else if (sub == 6 && n >= 1) {
      // With n = 0 this position would hold the first CRC byte, hence the test for n >= 1.
      WhoAreYou(frame[5]);
    }
    return 1;
  }
  if (command == 0x05 && length >= 10) {
    int len = frame[3] << 8 | frame[4];
    int ofs = frame[5] << 8 | frame[6];
    int cls = frame[7];
    Print("<read class %d OFS=%d LEN=%d>\n", cls, ofs, len);
    tx_.Clear();
    const uint8_t head[] = {0x02, 0x05};
    Send(head, sizeof head);
    ClassAnswer(cls, len);
    // Byte 2 is the status, 0x06 in a refusal. A refusal has no data part, so LEN and OFS must not
    // touch it.
    bool positive = tx_.Length() > 2 && tx_.Data()[2] == 0x00;
    if (positive) {
      int data = tx_.Length() - kHeader;
      // For class 17 LEN was the number of days and is used up by now, so only OFS still cuts.
      // With LEN 0 the rest from OFS on is kept: 40 data bytes and OFS 30 give 10.
      if (cls == 17) len = 0;
      if (len == 0 && ofs != 0) len = data - ofs;  // a negative length keeps nothing
      // The kept part always lies within the data that was built.
      if (len != 0) tx_.Keep(len, ofs);
    }
    last_class_ = cls;
    seq_ = cls == 17 ? 0x00 : 0xE2;
    Say();
    return 1;
  }
  return 1;
}

void ain::WhoAreYou(int devnum) {
  Print("<Who are you? devnum=%d>\n", devnum);
  // Deselected first, so that after an unknown devnum no meter is selected and class reads are
  // ignored.
  current = nullptr;
  for (auto& m : meters) {
    if (m->devnum == devnum) {
      current = m.get();
      break;
    }
  }
  if (current == nullptr) {
    Print("<devnum=%d not supported>\n", devnum);
    return;
  }
  // The flag and the running poll are tested first, as IsData has to read the archive.
  if ((current->query & kQueryPoll) != 0 && current->running.load() == 0 && IsData(current) == 0) StartPoll(current);
  tx_.Clear();
  const uint8_t answer[] = {0x02, 0xFE, 0x08, 0x13, current->idbyte, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00};
  Send(answer, sizeof answer);
  Say();
}

void ain::ClassAnswer(int cls, int len) {
  switch (cls) {
    case 0: Class0(); return;
    case 2: Class2(); return;
    case 8: {
      uint8_t d[64] = {0x02, 0x00, 0x02, 0x12, 0x04, 0x00, 0xFF, 0x08};
      d[58] = 0x4E;
      d[59] = 0x20;
      Send0(3);
      Send(d, sizeof d);
      return;
    }
    case 9: Class9(); return;
    case 10: Class10(); return;
    case 11: Class11(); return;
    case 12: Class12(); return;
    case 14: Class14(); return;
    case 15: {
      uint8_t d[15] = {0x00, 0x28, 0x0F};
      d[14] = CheckSum(d, 14);
      Send0(3);
      Send(d, sizeof d);
      return;
    }
    case 16:
      Send0(3);
      Send0(7);
      return;
    case 17: Class17(len); return;
    default:
      Print("not supported :(\n");
      Send(static_cast<uint8_t>(0x06));
      Send0(1);
      return;
  }
}

void ain::Class0() {
  uint8_t d[40] = {};
  const ddef& m = *current;
  PutBcd(d, TruncToInt64(m.kfactor * m.uke * 1000 + 0.5), 3);
  PutBcd(d + 3, m.kfactor, 1);
  PutBcd(d + 4, TruncToInt64(m.uke * 1e6 + 0.5), 5);
  const uint8_t fixed[15] = {0x1E, 0x0F, m.scaleexp, 0x02, 0x1A, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
  std::memcpy(d + 9, fixed, sizeof fixed);
  d[39] = CheckSum(d, 39);
  Send0(3);
  Send(d, sizeof d);
}

void ain::Class2() {
  uint8_t d[104] = {};
  const ddef& m = *current;
  PutBcd(d, m.serial, 5);
  std::memcpy(d + 5, "volmora       ", 14);
  d[19] = 0x00;
  d[20] = 0x03;
  d[26] = 0x80;
  d[27] = 0x0C;
  d[30] = 0x01;
  d[49] = 0x05;
  d[50] = 0x08;
  d[51] = CheckSum(d, 51);
  d[52] = 0x01;
  d[53] = m.blk[0].cf;
  d[54] = m.blk[1].cf;
  const uint8_t block[7] = {0x00, 0x80, 0x8C, 0x1C, 0x05, 0x00, 0xE4};
  std::memcpy(d + 55, block, sizeof block);
  d[55 + 18] = 0x80;
  d[84] = m.blk[2].cf;
  d[85] = m.blk[3].cf;
  d[86 + 4] = 0x80;
  d[86 + 10] = 0x03;
  d[86 + 11] = 0x80;
  // Covers the inner checksum at byte 51 too, so that one must be filled in first.
  d[103] = CheckSum(d, 103);
  Send0(3);
  Send(d, sizeof d);
}

void ain::Class9() {
  uint8_t d[48] = {};
  d[0] = current->idbyte;
  time_t now = Now();
  struct tm tm {};
  localtime_r(&now, &tm);
  d[24] = tm.tm_isdst > 0 ? 0x80 : 0x00;
  const int clock[6] = {tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  for (int i = 0; i < 6; ++i) PutBcd(d + 27 + i, clock[i], 1);
  for (int i = 0; i < 3; ++i) d[35 + i] = d[27 + i];
  std::memcpy(d + 38, file_date, 3);
  Send0(3);
  Send(d, sizeof d);
}

void ain::Class10() {
  uint8_t d[24] = {0x00, 0x02, 0x00, 0x05, 0x00};
  PutBcd(d + 5, current->serial, 5);
  d[13] = 0x40;
  d[18] = 0x80;
  Send0(3);
  Send(d, sizeof d);
}

void ain::Energy(uint8_t* at, double value) {
  // Truncated, not rounded, into 14 digits: 12.5 with scaleexp 0 becomes 12500000, stored as 00 00
  // 00 12 50 00 00. The sign is lost, since the BCD holds the magnitude.
  double scaled = value * std::pow(10.0, current->scaleexp) * 1e6;
  PutBcd(at, TruncToInt64(scaled), kEnergyBytes);
}

void ain::Class11() {
  if (current->running.load() != 0) {
    Print("NAK, data not actual\n");
    Send(static_cast<uint8_t>(0x06));
    Send0(1);
    return;
  }
  uint8_t d[kValuesLength] = {};
  auto current_value = [](uint32_t oid) {
    double v = 0;
    if (oid == 0 || ODBC_GetCurrent(0, oid, nullptr, nullptr, &v) != 1) return 0.0;
    return v;
  };
  for (int b = 0; b < 4; ++b) {
    for (int r = 0; r < 4; ++r) {
      Energy(d + EnergyOffset(b, r), current_value(current->blk[b].ref[r].oid) * current->blk[b].koef);
    }
  }
  for (int r = 0; r < 4; ++r) Energy(d + kEkvOffset[r], current_value(current->ekv.ref[r].oid) * current->ekv.koef);
  Send0(3);
  Send(d, sizeof d);
}

void ain::Class12() {
  uint32_t start = ReduceSecond(Now(), 1, 0);
  bool missing = false;
  auto stored = [&](uint32_t oid) {
    if (oid == 0) return 0.0;
    try {
      db.Open("Volmora");
      db.Trend(oid, start, start + 1, 0);
      if (db.Fetch() == 0) return db.GetDouble(2);
    } catch (const vapp::DbError&) {
      // as a value not stored
    }
    // Reached when the archive gives no row or fails. An oid of 0 returns earlier and does not
    // count as missing.
    missing = true;
    return 0.0;
  };
  uint8_t d[2 + kValuesLength] = {0x10, 0x10};
  for (int b = 0; b < 4; ++b) {
    for (int r = 0; r < 4; ++r) Energy(d + 2 + EnergyOffset(b, r), stored(current->blk[b].ref[r].oid) * current->blk[b].koef);
  }
  for (int r = 0; r < 4; ++r) Energy(d + 2 + kEkvOffset[r], stored(current->ekv.ref[r].oid));
  // Nothing of the data is in tx_ yet, so the refusal can still take its place. Without the refuse
  // flag, missing values go out as zero.
  if (missing && (current->query & kQueryRefuse) != 0) {
    Print("DATA ABSENT!\n");
    Send(static_cast<uint8_t>(0x06));
    Send0(1);
    return;
  }
  Send0(3);
  Send(d, sizeof d);
}

void ain::Class14() {
  const ddef& m = *current;
  uint8_t d[42] = {};
  d[3] = 0x01;
  d[4] = m.period;
  // Despite the name a byte count: a full day block of class 17, 6 head bytes plus two bytes per
  // channel and interval. Four channels at 30 minutes give 4 * 2880 / 30 + 6 = 390, sent as 01 86.
  int words = m.nlp * 2880 / m.period + 6;
  d[5] = static_cast<uint8_t>(words >> 8);
  d[6] = static_cast<uint8_t>(words);
  d[7] = 0x64;
  d[8] = m.nlp;
  for (int i = 0; i < 8; ++i) d[9 + i] = m.lp[i].flg;
  d[41] = CheckSum(d, 41);
  Send0(3);
  Send(d, sizeof d);
}
