// The write-back of calculated cells into the archive.
#include "report_generator/kalvor/kalvor_writeback.h"

#include <chrono>
#include <cmath>

#include "appbase/db/volmora_db.h"
#include "platform/core/volmora.h"
#include "report_generator/kalvor/kalvor_args.h"
#include "report_generator/kalvor/kalvor_log.h"
#include "report_generator/spreadsheet/cell_names.h"

using namespace vcommon;
using namespace vapp;

namespace kalvor {

using vapp::volmora;

namespace {

constexpr int32_t kWrittenAttribute = 3;

// The local calendar reading of an OLE date (days since 1899-12-30); false before 1900.
bool OleToSystemTime(double date, SYSTEMTIME* st) {
  if (!(date >= 1.0) || date > 2958465.0) return false;
  using namespace std::chrono;
  double whole = std::floor(date);
  auto seconds = static_cast<int64_t>(std::llround((date - whole) * 86400.0));
  sys_days day = sys_days(year{1899} / December / 30) + days(static_cast<int64_t>(whole) + seconds / 86400);
  seconds %= 86400;
  year_month_day ymd(day);
  st->wYear = static_cast<uint16_t>(static_cast<int>(ymd.year()));
  st->wMonth = static_cast<uint16_t>(static_cast<unsigned>(ymd.month()));
  st->wDay = static_cast<uint16_t>(static_cast<unsigned>(ymd.day()));
  st->wHour = static_cast<uint16_t>(seconds / 3600);
  st->wMinute = static_cast<uint16_t>(seconds / 60 % 60);
  st->wSecond = static_cast<uint16_t>(seconds % 60);
  st->wMilliseconds = 0;
  st->wDayOfWeek = static_cast<uint16_t>(weekday(day).c_encoding());
  return true;
}

}  // namespace

bool RepeatedHourEnd(int year, int month, int day, int hour, int minute, int second) {
  static const int kDays[][3] = {{2010, 10, 31}, {2011, 10, 30}, {2012, 10, 28},
                                 {2013, 10, 27}, {2014, 10, 26}, {2015, 10, 25}};
  if (hour != 3 || minute != 0 || second != 0) return false;
  for (const auto& d : kDays) {
    if (d[0] == year && d[1] == month && d[2] == day) return true;
  }
  return false;
}

int Write2Volmora(vsheet::Spreadsheet& book, const FillTables& t) {
  if (t.writes.empty()) return 1;
  if (Args().cgi) {
    LogMessage(1, "Write-back links are not written for a web request (%zu links)", t.writes.size());
    return 1;
  }
  book.Calculate();
  volmora db;
  try {
    db.SetServer(Args().server.c_str());
    db.Open("Volmora");
    for (const wrrec& w : t.writes) {
      ShowStatus("%s", FillText(ML("Write data for oid=%d"), {std::to_string(w.ObjId)}).c_str());
      book.SelectSheet(w.Cell.Sheet);
      for (int i = 0; i < w.NRow; ++i) {
        std::string cell = vsheet::CellAddr(w.Cell.Row + i, w.Cell.Column);
        vauto::Variant value = book.GetValue(cell);
        if (value.IsEmpty()) break;
        if (!value.IsNumber()) {
          LogMessage(1, "Write2Volmora(): value error in %s", cell.c_str());
          break;
        }
        vauto::Variant when = book.GetValue(vsheet::CellAddr(w.Cell.Row + i, w.Cell.Column + 1));
        SYSTEMTIME st{};
        if (!when.IsNumber() || !OleToSystemTime(when.AsDouble(), &st) || st.wYear <= 1970) break;
        uint32_t mark = SystemTime2Second(&st);
        double v = value.AsDouble();
        if (w.Period != 0 && RepeatedHourEnd(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond)) {
          v /= 2;
          db.Add2Trend(w.ObjId, mark - 3600, v, kWrittenAttribute);
        }
        db.Add2Trend(w.ObjId, mark, v, kWrittenAttribute);
      }
    }
    db.FlushTrend();
  } catch (const vapp::Error& e) {
    LogMessage(2, "Write2Volmora(): %s", e.what());
    db.SetThrow(false);
    db.Close();
    return 0;
  }
  db.Close();
  return 1;
}

}  // namespace kalvor
