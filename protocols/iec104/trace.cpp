// Frame traces and the per-day trace file.
#include "protocols/iec104/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "common/time/cp56.h"
#include "common/base/textcode.h"
#include "platform/os/file_io.h"
#include "protocols/iec104/elements.h"
#include "protocols/iec104/frame.h"

using namespace vcommon;

namespace iec104 {

namespace {

// Turns raw APDUs into readable trace lines and appends lines to a log file named after the task
// and the local day. FormatFrame decodes a frame step by step, going only as far as its size
// allows, and hands the information element to AddElements. FormatControlling shows I-frames as
// hex bytes instead. Both build their text through Add, and AppendDayLog puts TimePrefix before
// each line it writes. No state is kept between calls.
void Add(std::string* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Add(std::string* s, const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  // vsnprintf returns the length the full text would need, so a result of 512 or more means that
  // the buffer holds just 511 characters: a 600-character text is cut to 511. A negative result
  // appends nothing.
  if (n > 0) s->append(buf, static_cast<size_t>(n < static_cast<int>(sizeof buf) ? n : sizeof buf - 1));
}

// Each value prints all that the one before it does and more, which is why AddTime tests for "not
// kDay" before the minutes: kSecond needs them too.
enum class Show { kDay, kMinute, kSecond };

// `prefix`, then the local reading that the tag carries ("%d/%m/%Y", " %H:%M", ":%S" as `show`
// asks) and two blanks. Read from the tag's own fields: it is a local reading already, so no
// zone lookup is made per frame.
void AddTime(std::string* s, const char* prefix, const CP56Time2a& cp, Show show) {
  s->append(prefix);
  // The masks strip the flag and weekday bits that share these octets with the date and time. The
  // year is stored as two digits, so 24 prints as 2024.
  Add(s, "%02d/%02d/%04d", cp.b[4] & 0x1F, cp.b[5] & 0x0F, 2000 + (cp.b[6] & 0x7F));
  if (show != Show::kDay) Add(s, " %02d:%02d", cp.b[3] & 0x1F, cp.b[2] & 0x3F);
  // The first two octets count milliseconds within the minute, low octet first: 0x82 0x91 is 37250
  // and prints as :37.
  if (show == Show::kSecond) Add(s, ":%02d", (cp.b[0] | cp.b[1] << 8) / 1000 % 60);
  s->append("  ");
}

// Expects size to be at least kElements, which FormatFrame checks first. Each case then compares
// the remaining bytes with what it reads, so a truncated element adds nothing. One element is
// decoded per frame.
void AddElements(std::string* s, const uint8_t* apdu, int size) {
  const uint8_t* e = apdu + kElements;
  int have = size - kElements;
  switch (apdu[6]) {
    case M_ME_TF_1:
    case M_IT_TB_1:
      // This one check covers both types, so CounterTimed must not need more bytes than
      // FloatTimed.
      if (have >= FloatTimed::kSize) {
        if (apdu[6] == M_ME_TF_1) {
          FloatTimed v;
          v.Decode(e);
          AddTime(s, "", v.time, Show::kMinute);
          Add(s, "%g", v.value);
        } else {
          CounterTimed v;
          v.Decode(e);
          AddTime(s, "", v.time, Show::kMinute);
          Add(s, "%ld:%d", static_cast<long>(v.counter), v.sequence);
        }
      }
      break;
    case C_CI_NA_1:
      if (have >= 1) Add(s, "Inf=%d", e[0]);
      break;
    case P_ME_NA_1:
      if (have >= 3) Add(s, "NVA=0x%04X QPM=0x%02X", Get16(e), e[2]);
      break;
    case kDayProfile:
      if (have >= DayProfile::kSize) {
        DayProfile d;
        d.Decode(e);
        AddTime(s, "", d.day, Show::kDay);
        // The count is decoded from the frame, so it is capped here to keep the loop inside the
        // slot array.
        int n = d.count < DayProfile::kSlots ? d.count : DayProfile::kSlots;
        for (int i = 0; i < n; ++i) Add(s, "%g:%d ", d.Value(i), d.slot[i].status);
      }
      break;
    case kInstant:
      if (have >= Instant::kSize) {
        Instant v;
        v.Decode(e);
        AddTime(s, "T=", v.time, Show::kSecond);
        Add(s, "Ua=%g Ub=%g Uc=%g Ia=%g Ib=%g Ic=%g Fx=%g", v.value[0], v.value[1], v.value[2],
            v.value[3], v.value[4], v.value[5], v.value[11]);
      }
      break;
    case kLogbook:
    case kLogbook2:
      if (have >= Logbook::kSize) {
        // Entries lie 8 bytes apart and the first byte of each is printed, so entry 2 is read from
        // e[16].
        for (int i = 0; i < Logbook::kEntries; ++i) Add(s, "%d ", e[8 * i]);
      }
      break;
    case kClockDiff:
      if (have >= ClockDiff::kSize) {
        ClockDiff v;
        v.Decode(e);
        AddTime(s, "T1=", v.t1, Show::kSecond);
        AddTime(s, "T2=", v.t2, Show::kSecond);
      }
      break;
    case kReadings:
      if (have >= Readings::kSize) {
        Readings v;
        v.Decode(e);
        AddTime(s, "T=", v.time, Show::kSecond);
        for (int i = 0; i < 5; ++i) Add(s, "V[%d]=%ld  ", i, static_cast<long>(v.value[i]));
      }
      break;
    case kText:
      if (have >= Text::kSize) {
        Text v;
        v.Decode(e);
        Add(s, "Str=%s", ToUtf8(v.text).c_str());
      }
      break;
    case kRequest:
      if (have >= Request::kSize) {
        Request v;
        v.Decode(e);
        AddTime(s, "", v.time, Show::kDay);
        Add(s, "code=%d flg=0x%02X status=%d live=%d", v.code, v.flags, v.status, v.live);
      }
      break;
    default:
      break;
  }
}

void AddBytes(std::string* s, const uint8_t* apdu, int size) {
  for (int i = 0; i < size; ++i) Add(s, " %02X", apdu[i]);
}

}  // namespace

// Sequence numbers sit above the lowest bit of their control field, hence the halving: a field of
// 2 prints as NR=1. A frame shorter than its header yields just the direction and a blank.
std::string FormatFrame(const char* direction, const uint8_t* apdu, int size) {
  std::string s = direction;
  s += ' ';
  if (size < kHeader) return s;
  uint16_t c1 = Get16(apdu + 2), c2 = Get16(apdu + 4);
  switch (KindOf(apdu[2])) {
    case Kind::kS:
      Add(&s, "S(NR=%d)", c2 / 2);
      return s;
    case Kind::kU:
      Add(&s, "U(0x%02X)", c1);
      return s;
    case Kind::kI:
      break;
  }
  Add(&s, "[NS=%d NR=%d] ", c1 / 2, c2 / 2);
  if (size < kHeader + kAsduHeader) return s;
  // The cause octet is printed whole, with its test and negative bits: a negative confirmation of
  // cause 7 is 0x47 and shows as 71.
  Add(&s, "T%03d ASDU=%04X Cause=%02d ", apdu[6], Get16(apdu + 10), apdu[8]);
  if (size < kElements) return s;
  Add(&s, "Obj=%d ", static_cast<int>(Get24(apdu + 12)));
  AddElements(&s, apdu, size);
  return s;
}

// Unlike FormatFrame, this returns an empty string for a frame shorter than its header. An I-frame
// takes two lines, the numbers and then the bytes; the second marker has no trailing blank because
// AddBytes puts one before each byte.
std::string FormatControlling(bool received, const uint8_t* apdu, int size) {
  std::string s;
  if (size < kHeader) return s;
  uint16_t c1 = Get16(apdu + 2), c2 = Get16(apdu + 4);
  const char* dir = received ? "<<<" : ">>>";
  switch (KindOf(apdu[2])) {
    case Kind::kS:
      Add(&s, "%s S(NR=%d)", dir, c2 / 2);
      break;
    case Kind::kU:
      Add(&s, "%s U(0x%02X)", dir, c1);
      break;
    case Kind::kI:
      if (received) {
        Add(&s, "<<< I(NS=%d,NR=%d)\n<<<", c1 / 2, c2 / 2);
      } else {
        Add(&s, ">>> I(NS=%d,NR=%d,Len=%d)\n>>>", c1 / 2, c2 / 2, size);
      }
      AddBytes(&s, apdu, size);
      break;
  }
  return s;
}

// Seconds and nanoseconds come from a single clock reading, so they belong together. The division
// truncates, so the milliseconds stay within 000..999.
std::string TimePrefix() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "[%02d:%02d:%02d.%03d] ", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ts.tv_nsec / 1000000));
  return buf;
}

// The file is opened and closed for each line, so a new day moves to a new file without any
// rollover step. Returns false if the file cannot be opened or the line is not written in full.
bool AppendDayLog(const std::string& data_path, const char* task, const std::string& text) {
  time_t now = std::time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char name[512];
  std::snprintf(name, sizeof name, "%s/Logs/%s_%04d_%02d_%02d.LOG", data_path.c_str(), task,
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  int fd = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, vos::kDataFileMode);
  // The directory is created only after a failed open, which spares the usual path that work. The
  // error code overload keeps a failure from throwing, and the second open decides the outcome.
  if (fd < 0) {
    std::error_code ec;
    std::filesystem::create_directories(data_path + "/Logs", ec);
    fd = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, vos::kDataFileMode);
  }
  if (fd < 0) return false;
  std::string line = TimePrefix() + text + "\n";
  // Prefix, text and newline go out in one write on an O_APPEND descriptor, so the line is added
  // at the current end of the file even when others append too.
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return ok;
}

}  // namespace iec104
