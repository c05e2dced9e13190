// The table report of one parameter (see table_report.h).
#include "tools/Quarvis/table_report.h"

#include <QDateTime>
#include <QLocale>
#include <cmath>

#include "appbase/configuration/config_objects.h"
#include "components/data/tvolmora.h"
#include "components/widgets/format_settings.h"
#include "tools/Quarvis/time_merge.h"

namespace quarvis {

// Builds the printed table of one parameter from two sources: the title from the configuration
// through `cnf`, the rows from the archive connection of the parameter's server. A database error
// in the title is swallowed and shortens it, while one in the archive read goes on to the caller.
// The times of values, of their entry and of printing all pass through TableTime, which converts
// to local time.
QString TableTime(uint32_t mark) {
  const QDateTime t = QDateTime::fromSecsSinceEpoch(mark).toLocalTime();
  return QLocale::system().toString(t.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
         t.time().toString(QStringLiteral("HH:mm:ss"));
}

QString TableTitle(vgui::TVolmora& cnf, const objinf& parameter) {
  QString device, name = parameter.Name, unit;
  try {
    cnf.Server = parameter.Server;
    cnf.Open(QStringLiteral("VolmoraCNF"));
    const auto oid = static_cast<uint32_t>(parameter.ObjId);
    // An object that is not found keeps the listed name, without device or unit.
    if (std::optional<vapp::config::Object> o = vapp::config::ReadObject(cnf.Database(), oid)) {
      name = QString::fromStdString(o->name);
      if (std::optional<vapp::config::Device> d = vapp::config::DeviceOfParameter(cnf.Database(), oid)) {
        device = QString::fromStdString(d->name) + QStringLiteral(" : ");
      }
      cnf.ExecuteBound(QStringLiteral("SELECT * FROM TB_Dim WHERE DimId=?"), {static_cast<qint64>(o->dim)});
      // Fetch() returning 0 means that a row was read.
      if (cnf.Fetch() == 0) unit = QStringLiteral(", ") + cnf.GetString2(QStringLiteral("Name"));
    }
  } catch (const vgui::DbError&) {
    // The title stays as far as it was read.
  }
  // Reached after a full read and after a caught DbError alike, so the caller's `cnf` is closed
  // either way.
  cnf.Close();
  return device + name + unit;
}

ReportTable TableReport(vgui::TVolmora& cnf, ArchiveConnections& archive, const objinf& parameter) {
  ReportTable t;
  t.title = TableTitle(cnf, parameter);
  t.header = QStringList{QStringLiteral("Время"), QStringLiteral("Значение"), QStringLiteral("Атрибуты"),
                         QStringLiteral("Внесено в БД")};
  vgui::TVolmora& data = archive.For(parameter.Server);
  // The reader works on `data`, which also words the attributes while the series is being walked.
  ArchiveSeries series(
      std::make_unique<ArchiveReader>(data, parameter.ObjId, parameter.TimeFrom, parameter.TimeTo, PeriodSeconds(parameter.Period)));
  for (; !series.Done(); series.Next()) {
    // A reference to the current row: its fields are used up before Next() moves the series on.
    const vapp::TrendRow& r = series.Current();
    t.rows.push_back({TableTime(r.time), vgui::ValueText(r.value),
                      data.Attr2Str(r.attribute), TableTime(r.entered)});
  }
  t.after << QStringLiteral("Распечатано ") + TableTime(static_cast<uint32_t>(QDateTime::currentSecsSinceEpoch()));
  t.footer = QStringLiteral("Стр %1 из %2");
  return t;
}

}  // namespace quarvis
