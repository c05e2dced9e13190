// Marker moments and labels of the report fill.
#include "report_generator/fill/fill_markers.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/core/volmora.h"

using namespace vcommon;

namespace kalvor {

namespace {

// The calendar reading of an OLE date (days since 1899-12-30, the time of day as its fraction,
// subtracted for dates before it). False for a date outside the years 1..9999.
bool OleFields(double date, struct tm* out) {
  // The finite test is needed as well, since NaN passes both range comparisons.
  if (!std::isfinite(date) || date < -693593 || date > 2958466) return false;
  // Truncation goes toward zero and the fraction counts as positive: -1.25 is day -1 at 06:00,
  // which is 1899-12-29 06:00.
  double whole = std::trunc(date);
  int64_t seconds = std::llround(std::fabs(date - whole) * 86400.0);
  int64_t days = static_cast<int64_t>(whole);
  if (seconds >= 86400) {
    seconds -= 86400;
    days += date < 0 ? -1 : 1;
  }
  using namespace std::chrono;
  // The date comes from calendar arithmetic alone, so neither the time zone nor the range of
  // time_t affects it.
  const sys_days epoch = sys_days(year{1899} / December / 30);
  const year_month_day ymd(epoch + std::chrono::days(days));
  *out = {};
  // struct tm counts years from 1900 and months from 0; DefaultDateTime and OleDateToMark add both
  // back.
  out->tm_year = static_cast<int>(ymd.year()) - 1900;
  out->tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  out->tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  out->tm_hour = static_cast<int>(seconds / 3600);
  out->tm_min = static_cast<int>(seconds / 60 % 60);
  out->tm_sec = static_cast<int>(seconds % 60);
  out->tm_isdst = -1;
  out->tm_wday = static_cast<int>(weekday(sys_days(ymd)).c_encoding());
  return true;
}

// The system's one form of a date and time, dd.mm.yyyy HH:MM:SS, whatever the machine's locale.
std::string DefaultDateTime(const struct tm& tm) {
  char text[64];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

}  // namespace

// The date is passed on as calendar fields, which leaves the conversion from local time to
// SystemTime2Second.
uint32_t OleDateToMark(double date) {
  struct tm tm;
  if (!OleFields(date, &tm)) return 0;
  // The braces zero the fields that are not set below, the weekday and the milliseconds.
  SYSTEMTIME st{};
  st.wYear = static_cast<uint16_t>(tm.tm_year + 1900);
  st.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
  st.wDay = static_cast<uint16_t>(tm.tm_mday);
  st.wHour = static_cast<uint16_t>(tm.tm_hour);
  st.wMinute = static_cast<uint16_t>(tm.tm_min);
  st.wSecond = static_cast<uint16_t>(tm.tm_sec);
  return SystemTime2Second(&st);
}

// A number that OleFields refuses gives an empty label.
std::string MarkerLabel(const vauto::Variant& value) {
  if (value.Type() == vauto::VT_BSTR) return value.Text();
  struct tm tm;
  if (!OleFields(value.AsDouble(), &tm)) return {};
  return DefaultDateTime(tm);
}

std::string LocalTimeText(uint32_t mark) {
  // The mark is used directly as seconds since 1970. time_t is signed, but a 64-bit one holds
  // every 32-bit mark.
  time_t t = mark;
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr) return {};
  return DefaultDateTime(tm);
}

namespace {

void SelectMarkerSheet(vsheet::Spreadsheet& book, const dtrec& m, int* current_sheet) {
  // Selecting is skipped when the sheet is already current. The number is updated after the call,
  // so an exception does not leave it naming a sheet that was not selected.
  if (*current_sheet != m.Cell.Sheet) {
    book.SelectSheet(m.Cell.Sheet);
    *current_sheet = m.Cell.Sheet;
  }
}

}  // namespace

double MarkerCellDate(vsheet::Spreadsheet& book, const dtrec& m, bool strict) {
  // A1 carries no sheet, so the caller must have selected the marker's sheet.
  const vauto::Variant v = book.GetValue(m.Cell.A1);
  // Tested before the strict check, so an empty cell gives 0 in strict mode too.
  if (v.IsEmpty()) return 0;
  if (strict && !v.IsNumber()) {
    throw MarkerDateError(Format("%s : R%dC%d", book.GetSheetName().c_str(), m.Cell.Row, m.Cell.Column));
  }
  return v.AsDouble();
}

void GiveMarkerMoments(vsheet::Spreadsheet& book, FillTables& t, FillLog& log, int* current_sheet) {
  const FillSettings& s = log.Settings();
  for (dtrec& m : t.markers) {
    if (m.DontAsk != 0) continue;
    SelectMarkerSheet(book, m, current_sheet);
    uint32_t moment = 0;
    bool given = false;
    // The first entry with the marker's number wins; later ones with the same number are ignored.
    for (const auto& [number, mark] : s.dates) {
      if (number == m.Number) {
        moment = mark;
        given = true;
        break;
      }
    }
    // A clock supplied in the settings comes before the system time. It is asked again for each
    // marker without a date.
    if (!given) moment = s.now ? s.now() : static_cast<uint32_t>(std::time(nullptr));
    // From here on the marker's own Mark and Moment are used and not the raw moment, so the log
    // and the cell show what SetMarkerMoment made of it.
    vlinks::SetMarkerMoment(m, moment);
    log.Log(0, "use time marker DT%d (%s) %s", m.Number, m.Name.c_str(), LocalTimeText(m.Mark).c_str());
    book.SetValue(m.Cell.A1, vauto::Variant::Date(m.Moment));
  }
}

void ReadMarkerMoments(vsheet::Spreadsheet& book, FillTables& t, FillLog& log, int* current_sheet) {
  // The asked dates were just written into their cells; recalculating lets formulas that depend on
  // them give the other markers their dates.
  book.Calculate();
  for (dtrec& m : t.markers) {
    if (m.DontAsk == 0) continue;
    SelectMarkerSheet(book, m, current_sheet);
    m.Moment = MarkerCellDate(book, m, log.Settings().strict_numbers);
    m.Mark = OleDateToMark(m.Moment);
  }
  book.Calculate();
  for (dtrec& m : t.markers) {
    SelectMarkerSheet(book, m, current_sheet);
    // Asked markers are read back from their cells too, so a cell that holds text gives that text
    // as its label.
    m.Label = MarkerLabel(book.GetValue(m.Cell.A1));
  }
}

void SetMarkerMoments(vsheet::Spreadsheet& book, FillTables& t, FillLog& log, int* current_sheet) {
  // This order matters: the markers that are not asked may compute their dates from cells filled
  // here.
  GiveMarkerMoments(book, t, log, current_sheet);
  ReadMarkerMoments(book, t, log, current_sheet);
}

}  // namespace kalvor
