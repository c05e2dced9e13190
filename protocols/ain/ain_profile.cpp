// The load profile of a meter (class 17) from the archive of the data database, and the test
// whether the stored profile is current.
#include <cmath>
#include <cstring>
#include <ctime>

#include "common/time/timemod.h"
#include "platform/core/volmora.h"
#include "protocols/ain/ain.h"

using namespace vain;

namespace {
constexpr uint16_t kNoValue = 0x7FFF;
constexpr int kMaxCount = 32766;
}  // namespace

uint32_t ain::TmOfLastData(ddef* meter) {
  uint32_t now = Now();
  uint32_t from = ReduceSecond(now, 1, -50), to = ReduceSecond(now, 1, 1);
  uint32_t newest = 0;
  for (const LpChannel& c : meter->lp) {
    if (c.flg == 0) continue;
    try {
      db.Open("Volmora");
      db.Trend(c.ref.oid, from, to, 0);
      while (db.Fetch() == 0) {
        uint32_t t = static_cast<uint32_t>(db.GetInt(1));
        if (t > newest) newest = t;
      }
    } catch (const vapp::DbError&) {
      // a channel whose archive cannot be read adds no mark
    }
  }
  return newest;
}

int ain::IsData(ddef* meter, uint32_t* last) {
  uint32_t newest = TmOfLastData(meter);
  if (last != nullptr) *last = newest;
  uint32_t need = ReduceSecond(Now(), meter->period * 60, -1);
  if (newest >= need) return 1;
  char when[vcommon::kFormatTimeSize];
  vcommon::FormatTime(when, "%Y/%m/%d %H:%M", newest);
  Print("--- Time marker in DB Volmora is '%s'\n", when);
  return 0;
}

void ain::Class17(int days) {
  ddef& m = *current;
  Print("LP query for %d days\n", days);
  uint32_t newest = 0;
  int actual = IsData(&m, &newest);
  if (actual == 0 && (m.query & kQueryRefuse) != 0) {
    Print("NAK, data not actual\n");
    Send(static_cast<uint8_t>(0x06));
    Send0(1);
    return;
  }
  if ((m.query & kQueryLimitToStored) == 0) newest = 0xFFFFFFFFu;
  Send0(3);
  const int step = m.period * 60;
  const int intervals = kProfileSlots / m.period;
  bool negative_told = false, overflow_told = false;
  uint32_t now = Now();
  for (int k = -(days - 1); k <= 0; ++k) {
    uint32_t s = ReduceSecond(now, 1, k);
    time_t st = s;
    struct tm tm {};
    localtime_r(&st, &tm);
    const bool summer = tm.tm_isdst > 0;
    const uint32_t h = summer ? 3600 : 0;
    // The day block is built in place; its checksum is the last byte.
    const int start = tx_.Length();
    uint8_t head[6] = {};
    Int2BCD(tm.tm_year % 100, head, 1);
    Int2BCD(tm.tm_mon + 1, head + 1, 1);
    Int2BCD(tm.tm_mday, head + 2, 1);
    head[3] = static_cast<uint8_t>((((tm.tm_wday + 1) * 4) & 0x1C) + (summer ? 1 : 0));
    Send(head, 6);
    std::memset(m.profile, 0, sizeof m.profile);
    const int base = Second2IndGmt(s + h, step);
    const uint32_t to = ReduceSecond(s, 1, 1) + h;
    int k_used = 0;
    for (int slot = 0; slot < 8; ++slot) {
      const LpChannel& c = m.lp[slot];
      if (c.flg == 0) continue;
      try {
        db.Open("Volmora");
        db.Trend(c.ref.oid, s + h, to, 0);
        while (db.Fetch() == 0) {
          uint32_t t = static_cast<uint32_t>(db.GetInt(1));
          int i = Second2IndGmt(t, step) - base;
          double v = db.GetDouble(2) * c.koef;
          if (v < 0) {
            v = -v;
            if (!negative_told) {
              negative_told = true;
              LogSIM(1, "Отрицательное значение ГН (meter serial=%08d / lp n=%d", m.serial, slot + 1);
            }
          }
          if (i < 0 || i >= kProfileSlots) continue;
          m.profile[i].time = t;
          m.profile[i].sum[k_used] += v;
          m.profile[i].count[k_used] += 1;
        }
      } catch (const vapp::DbError&) {
        // the channel's intervals read stand; the others are missing
      }
      ++k_used;
    }
    bool stop = false;
    for (int n = 0; n < intervals; ++n) {
      if (newest < s + h + static_cast<uint32_t>(n) * static_cast<uint32_t>(step)) {
        stop = true;
        break;
      }
      int used = 0;
      for (int slot = 0; slot < 8; ++slot) {
        if (m.lp[slot].flg == 0) continue;
        const ProfileSlot& p = m.profile[n];
        uint16_t word = kNoValue;
        if (p.count[used] != 0) {
          double c = std::floor(p.sum[used] / m.uke + 0.5);
          if (!(c <= kMaxCount)) {
            c = kMaxCount;
            if (!overflow_told) {
              overflow_told = true;
              LogSIM(1, "Переполнение элемента ГН (meter serial=%08d / lp n=%d", m.serial, slot + 1);
            }
          }
          word = static_cast<uint16_t>(c);
        }
        const uint8_t w[2] = {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
        Send(w, 2);
        ++used;
      }
    }
    // The header's last byte is the checksum of the day block's other bytes (it is 0 until now).
    const int end = tx_.Length();
    if (end - start >= 6) tx_.Data()[start + 5] = CheckSum(tx_.Data() + start, static_cast<size_t>(end - start));
    // An answer that no longer fits is not built further: what was built is sent.
    if (stop || tx_.Overflowed()) break;
  }
}
