// The device summary (see device_summary.h).
#include "shell/devices/device_summary.h"

#include <QDateTime>
#include <QFile>
#include <QFont>
#include <QTemporaryFile>
#include <cmath>
#include <vector>

#include "appbase/configuration/config_objects.h"
#include "components/data/kinds.h"
#include "components/data/tvolmora.h"

namespace stavlin::devices {
namespace {

// Collects what is known about a device and turns it into lines of text, then into a printable
// document. ReportLines puts four heading lines, filled through SummaryVariable, above the
// sections of SummaryLines, and ReportDocument sets the result in a font. Names, dependencies,
// properties and notes come from the first source, measured values and the event log from the
// second. SummaryVariable answers "?" when something fails, while SummaryLines lets errors go to
// its caller, apart from a failed read of the notes.
const QString kConfig = QStringLiteral("VolmoraCNF");
const QString kData = QStringLiteral("Volmora");

void OpenOn(vgui::TVolmora& db, const QString& server, const QString& source) {
  db.Server = server;
  db.Open(source);
}

// The mark is in seconds since the epoch and is shown in local time.
QString Local(uint32_t mark, const char* format) {
  return QDateTime::fromSecsSinceEpoch(mark).toString(QString::fromLatin1(format));
}

// A number of the first row of a query about one parameter (sums come as integers or decimals by
// engine); 0 for NULL.
double NumberOf(vgui::TVolmora& db, const QString& sql, int id) {
  db.ExecuteBound(sql, {id});
  if (db.Fetch() != 0) return 0;
  return db.GetString(1).toDouble();
}

QString ObjectCount(const QString& server, int dev) {
  vgui::TVolmora cnf, data;
  OpenOn(cnf, server, kConfig);
  OpenOn(data, server, kData);
  std::vector<int> ids;
  // Folder rows (Type 0) of the device's tree are no parameters of it.
  for (const vapp::config::Object& o : vapp::config::DeviceObjects(cnf.Database(), static_cast<uint32_t>(dev))) {
    if (o.type != 0) ids.push_back(static_cast<int>(o.id));
  }
  long long total = 0;
  // Opposite extremes, so the first parameter with values replaces both; they are printed only
  // when total is above 0.
  uint32_t first = 0xFFFFFFFF, last = 0;
  for (int id : ids) {
    auto count = std::llround(NumberOf(data, QStringLiteral("SELECT Sum(Cnt) FROM TREND2 WHERE ObjId=?"), id));
    // A parameter without values gives 0 here. It must be passed over, or its Min(Dt) of 0 would
    // pull the start of the range back to 1970.
    if (count <= 0) continue;
    total += count;
    auto from = static_cast<uint32_t>(std::llround(NumberOf(data, QStringLiteral("SELECT Min(Dt) FROM TREND2 WHERE ObjId=?"), id)));
    auto to = static_cast<uint32_t>(std::llround(NumberOf(data, QStringLiteral("SELECT Max(Dt) FROM TREND2 WHERE ObjId=?"), id)));
    first = std::min(first, from);
    last = std::max(last, to);
  }
  QString text = QStringLiteral("%1 параметров").arg(ids.size());
  if (total > 0) {
    text += QStringLiteral(", %1 значений [%2; %3]")
                .arg(total)
                .arg(Local(first, "dd/MM/yyyy hh:mm"), Local(last, "dd/MM/yyyy hh:mm"));
  } else if (!ids.empty()) {
    // Added only when the device has parameters; without them the text ends at "0 параметров".
    text += QStringLiteral(", значения в БД Volmora отсутствуют");
  }
  return text;
}

}  // namespace

QString SummaryVariable(const QString& server, int dev, const QString& name) {
  try {
    if (name.startsWith(QLatin1Char('@'))) {
      vgui::TVolmora cnf;
      OpenOn(cnf, server, kConfig);
      cnf.ExecuteBound(QStringLiteral("SELECT * FROM TB_Devices WHERE DevId=?"), {dev});
      if (cnf.Fetch() != 0) return QStringLiteral("?");
      // At most 20 characters after "@" are taken as a column name of TB_Devices, so "@NAME" gives
      // the column NAME.
      int column = cnf.Name2Num(name.mid(1, 20));
      return column > 0 ? cnf.GetString(column) : QStringLiteral("?");
    }
    if (name == QStringLiteral("TYPE")) {
      vgui::TVolmora cnf;
      OpenOn(cnf, server, kConfig);
      cnf.ExecuteBound(QStringLiteral("SELECT TB_Strings.Name FROM TB_Strings,TB_Devices WHERE TB_Devices.DevId=? AND "
                                      "TB_Devices.Type=TB_Strings.TextId AND TB_Strings.Part=2"),
                       {dev});
      return cnf.Fetch() == 0 ? cnf.GetString(1) : QStringLiteral("?");
    }
    if (name == QStringLiteral("NOBJ")) return ObjectCount(server, dev);
  } catch (const std::exception&) {
    // the variable stays unknown
  }
  return QStringLiteral("?");
}

QStringList SummaryLines(const QString& server, int dev) {
  QStringList lines;
  vgui::TVolmora cnf;
  OpenOn(cnf, server, kConfig);

  lines << QStringLiteral("Зависимости:");
  // The ids are gathered before any name is looked up, because the loop below runs new queries on
  // the same cnf and would lose the result being read.
  std::vector<uint32_t> users;
  // DISTINCT gives one line to an object that uses several parameters of the device.
  cnf.ExecuteBound(QStringLiteral("SELECT DISTINCT TB_Depend.ObjId FROM TB_Depend,TB_Objects WHERE TB_Objects.DevId=? AND "
                                  "TB_Objects.ObjId=TB_Depend.BaseId"),
                   {dev});
  while (cnf.Fetch() == 0) users.push_back(static_cast<uint32_t>(cnf.GetString(1).toLongLong()));
  for (uint32_t oid : users) {
    // A dependent id holds both a kind and a row number; the kind selects the table, the row
    // number the record in it.
    uint32_t row = vgui::RowOf(oid);
    QString sql, format;
    switch (vgui::KindOf(oid)) {
      case vgui::okParameter:
        sql = QStringLiteral("SELECT Name FROM TB_Objects WHERE ObjId=?");
        format = QStringLiteral("[Пармтр%1] %2");
        break;
      case vgui::okReport:
        sql = QStringLiteral("SELECT Name FROM TB_Reports WHERE RepId=?");
        format = QStringLiteral("[Шаблон%1] %2");
        break;
      case vgui::okJob:
        sql = QStringLiteral("SELECT ShName FROM TB_Sheduler WHERE DispId=?");
        format = QStringLiteral("[Опрос %1] %2");
        break;
      default:
        // Other kinds get no line, and as users is not empty, the line saying there are none is
        // not written either.
        continue;
    }
    cnf.ExecuteBound(sql, {row});
    // A user whose own row is missing is still listed, with an empty name.
    QString name = cnf.Fetch() == 0 ? cnf.GetString(1) : QString();
    // The number is padded to five digits: parameter 20 appears as "[Пармтр00020]" before its
    // name.
    lines << format.arg(row, 5, 10, QLatin1Char('0')).arg(name);
  }
  if (users.empty()) lines << QStringLiteral("<Объекты, зависящие от параметров устройства, отсутствуют>");

  lines << QString() << QStringLiteral("Свойства:");
  // The section is empty if the count has not grown since this point; the placeholder line depends
  // on that. The notes below use the same test.
  int before = static_cast<int>(lines.size());
  cnf.ExecuteBound(QStringLiteral("SELECT PRPKEY,PRPVAL FROM TB_Prop WHERE Id=?"), {vgui::okDevice + static_cast<uint32_t>(dev)});
  while (cnf.Fetch() == 0) lines << QStringLiteral("%1 = %2").arg(cnf.GetString(1), cnf.GetString(2));
  if (lines.size() == before) lines << QStringLiteral("<В БД VOLMORACNF свойства устройства отсутствуют>");

  // The notes pass through a file of this process's own (never a fixed shared name).
  lines << QString() << QStringLiteral("Заметки:");
  before = static_cast<int>(lines.size());
  QTemporaryFile notes;
  if (notes.open()) {
    // open() creates the file under a unique name. It is closed so the notes can be written by
    // that name, and it is removed when notes goes out of scope.
    notes.close();
    bool got = true;
    try {
      cnf.GetFileBound(QStringLiteral("SELECT Notes FROM TB_Devices WHERE (DevId=?)"), {dev}, notes.fileName());
    } catch (const vapp::DbError&) {
      got = false;  // a device without notes has nothing to write
    }
    QFile file(notes.fileName());
    if (got && file.open(QIODevice::ReadOnly)) {
      // Reads at most 1 MiB (1 << 20 bytes) of the notes.
      QString text = QString::fromUtf8(file.read(1 << 20));
      text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
      QStringList noteLines = text.split(QLatin1Char('\n'));
      // Text ending in a line break leaves an empty last piece: "a\nb\n" splits into "a", "b" and
      // "". An empty file gives only that piece, so nothing is added and the placeholder appears.
      if (!noteLines.isEmpty() && noteLines.back().isEmpty()) noteLines.removeLast();
      lines << noteLines;
    }
  }
  if (lines.size() == before) lines << QStringLiteral("<пусто>");

  lines << QString() << QStringLiteral("  ЖУРНАЛ СОБЫТИЙ");
  vgui::TVolmora data;
  OpenOn(data, server, kData);
  // Oldest events come first. CODE is selected but not printed, so the text is column 3.
  data.ExecuteBound(QStringLiteral("SELECT DT,CODE,TEXT FROM DEVLOGS WHERE DevId=? ORDER BY DT"), {dev});
  while (data.Fetch() == 0) {
    auto mark = static_cast<uint32_t>(data.GetString(1).toLongLong());
    lines << QStringLiteral("%1   %2").arg(Local(mark, "dd/MM/yyyy hh:mm:ss"), data.GetString(3));
  }
  return lines;
}

QStringList ReportLines(const QString& server, int dev) {
  QStringList lines;
  // Each SummaryVariable call opens its own connection, and one that fails leaves "?" on its line
  // without stopping the others.
  lines << QStringLiteral("Наименование устройства   ") + SummaryVariable(server, dev, QStringLiteral("@NAME"))
        << QStringLiteral("Серийный номер                 ") + SummaryVariable(server, dev, QStringLiteral("@SERIALNUMB"))
        << QStringLiteral("Тип                                     ") + SummaryVariable(server, dev, QStringLiteral("TYPE"))
        << QStringLiteral(" ") + SummaryVariable(server, dev, QStringLiteral("NOBJ"));
  lines << QString() << SummaryLines(server, dev);
  return lines;
}

vgui::PrintDocument ReportDocument(const QStringList& lines) {
  QFont font(QStringLiteral("Arial Cyr"), 10);
  // Lets Qt choose another sans serif font where the named family is not installed.
  font.setStyleHint(QFont::SansSerif);
  vgui::PrintDocument document(QStringLiteral("СВОДКА"));
  document.SetLines(lines, font);
  return document;
}

}  // namespace stavlin::devices
