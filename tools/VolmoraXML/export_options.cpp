// The export's option string (see export_options.h).
#include "tools/VolmoraXML/export_options.h"

#include "common/time/timemod.h"
#include "platform/core/volmora.h"
#include "tools/VolmoraXML/console_jobs.h"

namespace volmoraxml {

// Turns the dialog's choices into the text that the data export takes, without touching a widget.
// BuildExportSetting returns either an error alone or both the options and the output file.
// DayIndex puts dates on the core's day count, so that a difference of two gives the days back
// from today.
ExportChoice DefaultExportChoice(const QString& folder, const QDate& today) {
  ExportChoice c;
  c.folder = folder;
  c.to = today;
  c.from = today.addDays(-2);
  return c;
}

int DayIndex(const QDate& date) {
  vcommon::SYSTEMTIME st{};
  st.wYear = static_cast<uint16_t>(date.year());
  st.wMonth = static_cast<uint16_t>(date.month());
  st.wDay = static_cast<uint16_t>(date.day());
  // Qt numbers Monday 1 to Sunday 7, SYSTEMTIME Sunday 0 to Saturday 6, so the remainder changes
  // only Sunday.
  st.wDayOfWeek = static_cast<uint16_t>(date.dayOfWeek() % 7);
  return Second2Ind(SystemTime2Second(&st), 1);
}

ExportSetting BuildExportSetting(const ExportChoice& c, const QDate& today) {
  ExportSetting s;
  if (c.by_mask) {
    // A later failing check replaces the text of an earlier one.
    if (!c.periodic && !c.non_periodic) s.error = QStringLiteral("Не выбрано периодичные/НЕпериодичные");
    if (!c.source && !c.computed) s.error = QStringLiteral("Не выбрано исходные/вычисляемые");
    if (c.from > c.to) s.error = QStringLiteral("Неправильго указан интервал выборки");
  }
  if (!s.error.isEmpty()) return s;
  int mask = 0;
  if (c.by_mask) {
    mask = 1;
    if (c.listed_devices) mask += 2;
    if (c.periodic) mask += 4;
    if (c.non_periodic) mask += 8;
    if (c.source) mask += 16;
    if (c.computed) mask += 32;
  }
  // By mask with the default boxes the sum is 1 + 4 + 8 + 16 = 29, or 93 in the simplified format.
  // For the job's own list it is 0 or 64.
  if (c.simplified) mask += 64;
  const int now = DayIndex(today);
  s.output = ExportFile(c.folder);
  s.options = QStringLiteral("ACTION=10 FINFO=%1 FALLPAR=%2 LIMIT=%3 FROM=DAY%4")
                  .arg(c.descriptions ? 1 : 0)
                  .arg(mask)
                  .arg(static_cast<qint64>(c.limit_thousands) * 1000)
                  .arg(now - DayIndex(c.from));
  s.options += c.up_to_now ? QStringLiteral(" TO=CURRENT") : QStringLiteral(" TO=DAY%1").arg(now - DayIndex(c.to));
  return s;
}

}  // namespace volmoraxml
