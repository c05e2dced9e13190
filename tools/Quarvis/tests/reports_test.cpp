// The two reports on both engines: the pivot as its text export (times down, parameters across,
// the four summary rows; seconds only when some time needs them; the column widths of the
// longest values; an empty column without a made-up minimum and maximum) and the table of one
// parameter (its title read from the parameter's own server, a line per value), printed as PDF
// with its page footer; a pivot of wide columns printed with every value on its pages.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "components/data/tvolmora.h"
#include "components/print/print_document.h"
#include "components/tests/support/qstring_print.h"
#include "components/widgets/format_settings.h"
#include "tools/Quarvis/pivot_table.h"
#include "tools/Quarvis/table_report.h"
#include "tools/Quarvis/tests/quarvis_fixture.h"
#include "tools/Quarvis/time_merge.h"

namespace quarvis::testkit {
namespace {

class Reports : public QuarvisDbTest {
 protected:
  QTemporaryDir dir;
};
VOLMORA_ON_BOTH_ENGINES(Reports);

TEST_P(Reports, ThePivotsTextExport) {
  const uint32_t day = At(2024, 3, 4, 23), next = At(2024, 3, 5, 23);
  Store(10, At(2024, 3, 5, 9, 0), 1.5);
  Store(10, At(2024, 3, 5, 9, 30), 1234.5678);
  Store(40, At(2024, 3, 5, 9, 30), -2);
  Store(40, At(2024, 3, 5, 10, 0), 3);
  std::vector<objinf> listed = {Listed(10, "А+ 30 мин", day, next, {.unit = "кВт*ч"}), Listed(40, "Мощность", day, next),
                                Listed(32, "Ток", day, next)};
  ArchiveConnections archive;
  PivotTable pivot;
  pivot.Build(listed, archive);
  EXPECT_FALSE(pivot.Seconds());
  EXPECT_EQ(pivot.CalcColSz(0), 72) << "1234.5678: 9 characters";
  EXPECT_EQ(pivot.CalcColSz(1), 60);
  EXPECT_EQ(pivot.CalcColSz(2), 60);
  const QStringList text = ReportText(pivot.Report());
  const QStringList expected = {
      QStringLiteral("Сводная таблица"),
      QString(),
      QStringLiteral("               А+ 30 мин, кВт*ч  Мощность       Ток"),
      QStringLiteral("10:00 05мар24               1.5"),
      QStringLiteral("10:30 05мар24         1234.5678        -2"),
      QStringLiteral("11:00 05мар24                           3"),
      QStringLiteral("Сумма                 1236.0678         1         0"),
      QStringLiteral("Среднее                618.0339       0.5         0"),
      QStringLiteral("Минимум                     1.5        -2"),
      QStringLiteral("Максимум              1234.5678         3"),
  };
  EXPECT_EQ(text, expected) << text.join(QLatin1Char('\n')).toStdString();

  // A time that is no whole minute switches every row to seconds; a wider value widens its column.
  Store(32, At(2024, 3, 5, 9, 0, 5), 123456789);
  Store(40, At(2024, 3, 5, 9, 45), -0.1234567);
  pivot.Build(listed, archive);
  EXPECT_TRUE(pivot.Seconds());
  EXPECT_EQ(pivot.RowDate(0), QStringLiteral("10:00:00 05мар24"));
  EXPECT_EQ(pivot.RowDate(1), QStringLiteral("10:00:05 05мар24"));
  EXPECT_EQ(pivot.CalcColSz(1), 80) << "-0.1234567: 10 characters";
  EXPECT_EQ(pivot.CalcColSz(2), 72) << "123456789: 9 characters";
}

// The text of a PDF file.
QString PdfText(const QString& file) {
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return QStringLiteral("<pdftotext failed>");
  return QString::fromUtf8(p.readAllStandardOutput());
}

TEST_P(Reports, TheTableOfOneParameter) {
  const uint32_t day = At(2024, 3, 4, 23), next = At(2024, 3, 5, 23);
  Store(10, At(2024, 3, 5, 9, 0), 1.5, 1, At(2024, 3, 5, 9, 5));
  Store(10, At(2024, 3, 5, 9, 30), std::nullopt, 0x10, At(2024, 3, 5, 9, 35));
  objinf p = Listed(10, "А+", day, next);
  vgui::TVolmora cnf;
  ArchiveConnections archive;
  ReportTable t = TableReport(cnf, archive, p);
  EXPECT_EQ(t.title, QStringLiteral("Счётчик 1 : А+ 30 мин, кВт*ч"));
  EXPECT_EQ(t.header, QStringList({"Время", "Значение", "Атрибуты", "Внесено в БД"}));
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0], QStringList({TableTime(At(2024, 3, 5, 9, 0)), "1.5", "O", TableTime(At(2024, 3, 5, 9, 5))}));
  EXPECT_EQ(t.rows[1], QStringList({TableTime(At(2024, 3, 5, 9, 30)), "", "?P", TableTime(At(2024, 3, 5, 9, 35))}));
  ASSERT_EQ(t.after.size(), 1);
  EXPECT_TRUE(t.after[0].startsWith(QStringLiteral("Распечатано ")));

  // A parameter of no device, and one the configuration does not know: the title as far as read.
  EXPECT_EQ(TableTitle(cnf, Listed(20, "x", day, next)), QStringLiteral("Сумма"));
  EXPECT_EQ(TableTitle(cnf, Listed(999, "Из списка", day, next)), QStringLiteral("Из списка"));
  objinf remote = Listed(10, "А+", day, next);
  remote.Server = QStringLiteral("NOSUCHSERVER");
  EXPECT_EQ(TableTitle(cnf, remote), QStringLiteral("А+")) << "a server that cannot be reached";

  // Printed: many values over several pages, each with its footer.
  const uint32_t t0 = At(2024, 1, 1);
  StoreMany(40, t0, 300, 3600);
  ReportTable many = TableReport(cnf, archive, Listed(40, "Мощность", t0, t0 + 300 * 3600));
  ASSERT_EQ(many.rows.size(), 300u);
  vgui::PrintDocument doc = ReportDocument(many);
  const QString pdf = dir.filePath(QStringLiteral("table.pdf"));
  ASSERT_TRUE(doc.WritePdf(pdf));
  const QString printed = PdfText(pdf);
  EXPECT_TRUE(printed.contains(QStringLiteral("Счётчик 1 : Мощность, кВт")));
  EXPECT_TRUE(printed.contains(QStringLiteral("Стр 1 из "))) << printed.left(2000).toStdString();
  EXPECT_TRUE(printed.contains(QStringLiteral("Распечатано")));
  // The exports of the preview.
  const QString txt = dir.filePath(QStringLiteral("table.txt"));
  ASSERT_TRUE(doc.Save(QStringLiteral("Текст (*.txt)"), txt));
  QFile f(txt);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
  EXPECT_EQ(lines[0], QStringLiteral("Счётчик 1 : Мощность, кВт"));
  EXPECT_EQ(lines.size(), 2 + 1 + 300 + 1 + 1) << "title, blank, captions, rows, the printing time, the last newline";
}

// The pivot of three wide columns printed: every value and every caption is on the pages, none
// cut at the page's edge.
TEST_P(Reports, APivotOfWideColumnsPrintsEveryValue) {
  const uint32_t day = At(2024, 3, 4, 23), next = At(2024, 3, 5, 23);
  const std::vector<double> first = StoreReadings(10, day, 40);
  const std::vector<double> second = StoreReadings(40, day + 600, 40);
  const std::vector<double> third = StoreReadings(32, day + 1200, 40);
  std::vector<objinf> listed = {
      Listed(10, "Активная энергия прямого направления, получасовая", day, next, {.unit = "кВт*ч"}),
      Listed(40, "Реактивная энергия обратного направления, получасовая", day, next, {.unit = "квар*ч"}),
      Listed(32, "Потребление по вводу 2 секции шин 10 кВ подстанции", day, next, {.unit = "кВт*ч"})};
  ArchiveConnections archive;
  PivotTable pivot;
  pivot.Build(listed, archive);
  vgui::PrintDocument doc = ReportDocument(pivot.Report());
  EXPECT_TRUE(doc.Wide());
  const QString pdf = dir.filePath(QStringLiteral("pivot.pdf"));
  ASSERT_TRUE(doc.WritePdf(pdf));
  // Each value a word of its own on the pages; the captions whole, blanks aside.
  const QString printed = PdfText(pdf);
  const QStringList words = printed.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  for (const std::vector<double>* values : {&first, &second, &third}) {
    for (double v : *values) EXPECT_TRUE(words.contains(vgui::ValueText(v))) << vgui::ValueText(v).toStdString();
  }
  const QString joined = words.join(QString());
  for (const objinf& p : listed) {
    QString caption = p.Name + QStringLiteral(", ") + p.DimName;
    EXPECT_TRUE(joined.contains(caption.remove(QLatin1Char(' ')))) << caption.toStdString() << "\n" << printed.toStdString();
  }
}

}  // namespace
}  // namespace quarvis::testkit
