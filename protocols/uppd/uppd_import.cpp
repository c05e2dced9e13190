// Standard data into a data document: periods, attributes, parameter indexes and the document.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/xml/xmljob.h"
#include "platform/core/volmora.h"
#include "protocols/uppd/uppd_server.h"
#include "protocols/uppd/uppd_stddata.h"

using namespace vcommon;

namespace vuppd {
namespace {

// "%Y/%m/%d %H:%M:%S" of a mark in local time.
void LocalText(uint32_t ts, char* text, size_t size) {
  // localtime_r takes a pointer to time_t, so the 32-bit mark is widened first. With a four-digit
  // year the text is 19 characters and a terminator.
  time_t t = ts;
  struct tm local {};
  localtime_r(&t, &local);
  std::strftime(text, size, "%Y/%m/%d %H:%M:%S", &local);
}

}  // namespace

// The fract code, less one, indexes the table. Periods from 60 up are seconds, while 1 to 4 are
// codes for day, month, quarter and year: fract 7 gives 3600, fract 8 gives 1. The longest name,
// the quarter's, takes 14 bytes in UTF-8 and a terminator, so a buffer under 16 bytes can overflow
// in the strcpy.
int Fract2Period(uint32_t fract, char* name) {
  static const struct {
    int period;
    const char* name;
  } kPeriods[] = {{60, "1мин"},    {180, "3мин"},  {300, "5мин"}, {600, "10мин"},
                  {900, "15мин"},  {1800, "30мин"}, {3600, "60мин"}, {1, "сутки"},
                  {2, "месяц"},   {3, "квартал"},  {4, "год"}};
  if (fract >= 1 && fract <= 11) {
    std::strcpy(name, kPeriods[fract - 1].name);
    return kPeriods[fract - 1].period;
  }
  name[0] = '\0';
  return 0;
}

// The bits of the quality itself are tested, without taking 100 off first. 100 is 0x64 and gives
// 0; 121 is 0x79 and gives 8 + 1 + 2 + 4 = 15. Anything outside 100 to 199 gives 16 alone.
int32_t Qualit2Attr(uint8_t q) {
  if (q < 100 || q > 199) return 16;
  int32_t attr = 0;
  if (q & 1) attr += 8;
  if ((q & 6) == 0) attr += 1;
  if (q & 8) attr += 2;
  if (q & 16) attr += 4;
  return attr;
}

// Each mask keeps an oversized number out of its neighbour's bits. Energy of channel 3, fract 7,
// zone 2 gives 2 + (7 << 5) + (3 << 9) = 0x6E2, and with the kind 0x200006E2.
uint32_t MakeMemInd(uint32_t kind, uint32_t channel, uint32_t fract, uint32_t zone) {
  uint32_t k = kind == DTYPE_ENERGY ? 0x20000000u : kind == DTYPE_LP ? 0u : 0x40000000u;
  return (zone & 0x1F) | (fract & 0xF) << 5 | (channel & 0xFFFFF) << 9 | k;
}

// Walks the partitions once with a reader of its own, so it does not depend on the trace pass that
// tuppd::ParserStdData runs before it. A result of 0 is still a document, and the caller imports
// it; only a negative result stops the import.
int64_t StdDataDocument(const unsigned char* data, uint32_t length, mem* out) {
  StdDataReader reader(data, length);
  StdHead head;
  if (!reader.Head(&head)) return -1;
  zulxml doc;
  doc.SetCP("CP1251");
  JobDataNodes nodes = BuildData(doc, true);
  char serial[32];
  std::snprintf(serial, sizeof serial, "UPPD_%d", static_cast<int>(head.obj_id));
  xmlNodePtr device = JobDevice(doc, nodes.select, serial);
  doc.AddMessage(nodes.log, kJobInf, "data_id=%d group_id=%d obj_id=%d part_cnt=%d",
                 static_cast<int>(head.data_id), static_cast<int>(head.group_id), static_cast<int>(head.obj_id),
                 static_cast<int>(head.part_cnt));
  int64_t values = 0, skipped = 0;
  // One value of a parameter; a value that is not a number cannot be stored and is left out.
  auto value = [&](xmlNodePtr par, uint32_t t, double v, uint8_t q) {
    if (!std::isfinite(v)) {
      ++skipped;
      return;
    }
    char attr[32];
    Attr2Flags(Qualit2Attr(q), attr);
    AddJobValue(doc, par, t, v, attr, false);
    ++values;
  };
  Partition p;
  for (;;) {
    StdDataReader::Result r = reader.Next(&p);
    if (r == StdDataReader::kEnd) break;
    // An unsupported kind ends the loop just as a broken partition does: its layout is unknown, so
    // the start of the next one cannot be found.
    if (r != StdDataReader::kPart) {
      // What came before is imported; nothing after it is read.
      doc.AddMessage(nodes.log, kJobErr, "%s", reader.Problem());
      break;
    }
    char when[32];
    LocalText(p.ts, when, sizeof when);
    char period_name[16];
    // Meter readings carry no fract, so period_name stays unset for them; only the energy and load
    // profile names below may use it.
    int period = p.kind == DTYPE_METTVAL ? 0 : Fract2Period(p.fract, period_name);
    if (p.kind == DTYPE_METTVAL) {
      doc.AddMessage(nodes.log, kJobInf, "chan_cnt=%d tz_cnt=%d ts='%s'", static_cast<int>(p.chan_cnt),
                     static_cast<int>(p.count), when);
    } else if (p.kind == DTYPE_ENERGY) {
      doc.AddMessage(nodes.log, kJobInf, "chan_cnt=%d tz_cnt=%d ts='%s' fract=%d", static_cast<int>(p.chan_cnt),
                     static_cast<int>(p.count), when, static_cast<int>(p.fract));
    } else {
      doc.AddMessage(nodes.log, kJobInf, "chan_cnt=%d int_cnt=%d ts='%s' fract=%d", static_cast<int>(p.chan_cnt),
                     static_cast<int>(p.count), when, static_cast<int>(p.fract));
    }
    for (uint32_t c = 0; c < p.chan_cnt; ++c) {
      int channel = static_cast<int>(p.Channel(c));
      char name[160];
      if (p.kind == DTYPE_LP) {
        // A load profile has no zones: one parameter per channel, under zone 0, takes all the
        // intervals, each with a time worked out from ts, the period and its number.
        xmlNodePtr par = JobPar(doc, device, MakeMemInd(p.kind, p.Channel(c), p.fract, 0));
        std::snprintf(name, sizeof name, "Точка учета %d ГН %s", channel, period_name);
        doc.SetPropA(par, "period", period);
        doc.SetPropA(par, "unit", "kW*h");
        doc.SetPropA(par, "name", name);
        for (uint32_t i = 0; i < p.count; ++i) {
          value(par, ReduceSecond(p.ts, period, static_cast<int>(i)), p.Value(c, i), p.Quality(c, i));
        }
        continue;
      }
      // Here each zone is a parameter of its own and gets a single value, at the partition's mark.
      for (uint32_t z = 0; z < p.count; ++z) {
        int zone = p.Zone(z);
        xmlNodePtr par = JobPar(doc, device, MakeMemInd(p.kind, p.Channel(c), p.fract, p.Zone(z)));
        if (p.kind == DTYPE_METTVAL) {
          std::snprintf(name, sizeof name, "Точка учета %d Энергия нараст.итогом Зона%d", channel, zone);
        } else {
          std::snprintf(name, sizeof name, "Точка учета %d Энергия за %s Зона%d", channel, period_name, zone);
        }
        doc.SetPropA(par, "period", period);
        doc.SetPropA(par, "unit", "kW*h");
        doc.SetPropA(par, "name", name);
        value(par, p.ts, p.Value(c, z), p.Quality(c, z));
      }
    }
  }
  // Reported once for the whole message, so that a profile full of such values does not flood the
  // log.
  if (skipped > 0) {
    doc.AddMessage(nodes.log, kJobWarn, "%lld values that are not numbers left out", static_cast<long long>(skipped));
  }
  if (doc.Save2File(out) != 1) return -1;
  return values;
}

}  // namespace vuppd
