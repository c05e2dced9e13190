// CP56Time2a and DtTm to and from marks.
#include "common/time/cp56.h"

#include "common/time/civil_time.h"

namespace vcommon {

namespace {

void NoTime(DtTm* out) { *out = DtTm{1, 1, 70, 0, 0, 0}; }

}  // namespace

void Mrk2CP(CP56Time2a* cp, time_t t) {
  if (cp == nullptr) return;
  struct tm tm;
  // Negative times are refused here because localtime_r itself can convert them to dates before
  // 1970.
  if (t < 0 || localtime_r(&t, &tm) == nullptr) {
    *cp = CP56Time2a{{0, 0, kCp56Invalid, 0, 1, 1, 70}};
    return;
  }
  // The seconds go out as milliseconds in 16 bits: 59 s is 59000, or 0xE678, stored as 0x78 then
  // 0xE6. Even a leap second's 60000 fits.
  const unsigned ms = static_cast<unsigned>(tm.tm_sec) * 1000u;
  cp->b[0] = static_cast<uint8_t>(ms & 0xFF);
  cp->b[1] = static_cast<uint8_t>(ms >> 8);
  cp->b[2] = static_cast<uint8_t>(tm.tm_min);
  cp->b[3] = static_cast<uint8_t>(tm.tm_hour | (tm.tm_isdst > 0 ? kCp56Summer : 0));
  cp->b[4] = static_cast<uint8_t>(tm.tm_mday);
  cp->b[5] = static_cast<uint8_t>(tm.tm_mon + 1);
  // Keeps only the year of the century: tm_year 124 is 2024 and is stored as 24.
  cp->b[6] = static_cast<uint8_t>((tm.tm_year + 1900) % 100);
}

mrk CP2Mrk(const CP56Time2a* cp, int* invalid) {
  if (invalid != nullptr) *invalid = cp != nullptr && (cp->b[2] & kCp56Invalid) ? 1 : 0;
  if (cp == nullptr) return 0;
  const unsigned ms = cp->b[0] | (cp->b[1] << 8);
  // The masks strip the flag bits and the weekday, which shares its byte with the day of the
  // month.
  const mrk t = MakeSec(cp->b[6], cp->b[5] & 0x0F, cp->b[4] & 0x1F, cp->b[3] & 0x7F,
                        cp->b[2] & 0x3F, static_cast<int>(ms / 1000));
  if (t == 0) return 0;
  // A reading of the repeated autumn hour names two instants; the sender's summer-time bit says
  // which one it meant. Elsewhere the reading names one instant and the bit changes nothing.
  int64_t wall = 0, chosen = 0;
  const civil::Fold fold = (cp->b[3] & kCp56Summer) ? civil::Fold::kSummer : civil::Fold::kWinter;
  // Turns the mark back into its local reading and resolves that again with the sender's choice.
  // If the clock cannot be converted, or the result does not fit 32 unsigned bits, MakeSec's own
  // mark stands.
  if (!civil::LocalWall(t, &wall) || !civil::LocalInstant(wall, fold, &chosen)) return t;
  return chosen >= 0 && chosen <= 0xFFFFFFFFll ? static_cast<mrk>(chosen) : t;
}

// Fields are stored unmasked, so the caller must keep them in range or they reach the flag bits.
// Year 2024 becomes 124 here, whereas Mrk2CP stores 24.
void MakeCP56(CP56Time2a* cp, int year, int month, int day, int hour, int minute, int second) {
  if (cp == nullptr) return;
  const unsigned ms = static_cast<unsigned>(second) * 1000u;
  cp->b[0] = static_cast<uint8_t>(ms & 0xFF);
  cp->b[1] = static_cast<uint8_t>(ms >> 8);
  cp->b[2] = static_cast<uint8_t>(minute);
  cp->b[3] = static_cast<uint8_t>(hour);
  cp->b[4] = static_cast<uint8_t>(day);
  cp->b[5] = static_cast<uint8_t>(month);
  cp->b[6] = static_cast<uint8_t>(year > 255 ? year - 1900 : year);
}

void tm2DtTm(DtTm* out, const struct tm* tm) {
  if (out == nullptr) return;
  if (tm == nullptr) {
    NoTime(out);
    return;
  }
  out->day = static_cast<uint8_t>(tm->tm_mday);
  out->month = static_cast<uint8_t>(tm->tm_mon + 1);
  out->year = static_cast<uint8_t>(tm->tm_year);
  out->hour = static_cast<uint8_t>(tm->tm_hour);
  out->minute = static_cast<uint8_t>(tm->tm_min);
  out->second = static_cast<uint8_t>(tm->tm_sec);
}

void Mrk2DtTm(time_t t, DtTm* out) {
  struct tm tm;
  // The test for a negative t comes first, so tm is passed on only after localtime_r has filled
  // it; otherwise the null pointer selects the record for no time.
  tm2DtTm(out, t >= 0 && localtime_r(&t, &tm) != nullptr ? &tm : nullptr);
}

void _Mrk2DtTmGMT(time_t t, DtTm* out) {
  struct tm tm;
  tm2DtTm(out, t >= 0 && gmtime_r(&t, &tm) != nullptr ? &tm : nullptr);
}

}  // namespace vcommon
