// The two reports on both engines: the pivot as its text export (times down, parameters across,
// the four summary rows; seconds only when some time needs them; the column widths of the
// longest values; an empty column without a made-up minimum and maximum) and the table of one
// parameter (its title read from the parameter's own server, a line per value), printed as PDF
// with its page footer; values as stored in both; a pivot of wide columns printed with every value
// on its pages; nine columns whose captions name their meters, wrapped, printed at full size.
#include <gtest/gtest.h>

#include <QFile>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "components/app/screenshot.h"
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
  std::vector<objinf> listed = {Listed(10, "А+ 30 мин", day, next, {.device = "Счётчик 1", .unit = "кВт*ч"}),
                                Listed(40, "Мощность", day, next), Listed(32, "Ток", day, next)};
  ArchiveConnections archive;
  PivotTable pivot;
  pivot.Build(listed, archive);
  EXPECT_FALSE(pivot.Seconds());
  EXPECT_EQ(pivot.CalcColSz(0), 72) << "1234.5678: 9 characters";
  EXPECT_EQ(pivot.CalcColSz(1), 60);
  EXPECT_EQ(pivot.CalcColSz(2), 60);
  const QStringList text = ReportText(pivot.Report());
  // The captions wrapped over their columns, the meter on a line of its own.
  const QStringList expected = {
      QStringLiteral("Сводная таблица"),
      QString(),
      QStringLiteral("                 Счётчик 1:"),
      QStringLiteral("                 А+ 30 мин,"),
      QStringLiteral("                      кВт*ч  Мощность       Ток"),
      QStringLiteral("10:00 05мар24           1.5"),
      QStringLiteral("10:30 05мар24     1234.5678        -2"),
      QStringLiteral("11:00 05мар24                       3"),
      QStringLiteral("Сумма             1236.0678         1         0"),
      QStringLiteral("Среднее            618.0339       0.5         0"),
      QStringLiteral("Минимум                 1.5        -2"),
      QStringLiteral("Максимум          1234.5678         3"),
  };
  EXPECT_EQ(text, expected) << text.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(ReportCsv(pivot.Report())[0], QStringLiteral(";Счётчик 1: А+ 30 мин, кВт*ч;Мощность;Ток"));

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

// Values whose texts are easily got wrong, in the pivot and in the table: each the stored double
// to 15 significant digits, without an exponent.
TEST_P(Reports, ValuesAsStored) {
  const uint32_t day = At(2024, 3, 4, 23), next = At(2024, 3, 5, 23);
  StoreAwkward(10, day + 1800);
  const objinf p = Listed(10, "А+ 30 мин", day, next);
  ArchiveConnections archive;
  PivotTable pivot;
  pivot.Build({p}, archive);
  vgui::TVolmora cnf;
  const ReportTable table = TableReport(cnf, archive, p);
  ASSERT_EQ(pivot.Rows().size(), std::size(kAwkward));
  ASSERT_EQ(table.rows.size(), std::size(kAwkward));
  for (size_t r = 0; r < std::size(kAwkward); ++r) {
    EXPECT_EQ(pivot.Cell(static_cast<int>(r), 0), QString::fromLatin1(kAwkward[r].text));
    EXPECT_EQ(table.rows[r][1], QString::fromLatin1(kAwkward[r].text));
  }
  EXPECT_EQ(pivot.Summary(2, 0), QStringLiteral("-0.0000025")) << "the minimum";
  EXPECT_EQ(pivot.Summary(3, 0), QStringLiteral("12345678901.2345")) << "the maximum";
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

// The pivot of eleven wide columns printed: every value and every caption is on the pages, none
// cut at the page's edge.
TEST_P(Reports, APivotOfWideColumnsPrintsEveryValue) {
  const uint32_t day = At(2024, 3, 4, 23), next = At(2024, 3, 5, 23);
  const char* names[] = {"Активная энергия прямого направления, получасовая",
                         "Реактивная энергия обратного направления, получасовая",
                         "Потребление по вводу 2 секции шин 10 кВ подстанции"};
  std::vector<objinf> listed;
  std::vector<std::vector<double>> values;
  for (uint32_t k = 0; k < PivotTable::kColumns; ++k) {
    values.push_back(StoreReadings(101 + k, day + 60 * k, 20));
    listed.push_back(Listed(101 + k, names[k % 3], day, next, {.device = "Счётчик 1", .unit = "кВт*ч"}));
  }
  ArchiveConnections archive;
  PivotTable pivot;
  pivot.Build(listed, archive);
  vgui::PrintDocument doc = ReportDocument(pivot.Report());
  EXPECT_TRUE(doc.Wide());
  const QString pdf = dir.filePath(QStringLiteral("pivot.pdf"));
  ASSERT_TRUE(doc.WritePdf(pdf));
  // Each value a word of its own on the pages; every word of the captions there too.
  const QString printed = PdfText(pdf);
  const QStringList words = printed.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  for (const std::vector<double>& column : values) {
    for (double v : column) EXPECT_TRUE(words.contains(vgui::ValueText(v))) << vgui::ValueText(v).toStdString();
  }
  for (const objinf& p : listed) {
    const QString caption = p.DevName + QStringLiteral(": ") + p.Name + QStringLiteral(", ") + p.DimName;
    for (const QString& word : caption.split(QLatin1Char(' '))) {
      EXPECT_TRUE(words.contains(word)) << word.toStdString() << "\n" << printed.toStdString();
    }
  }
}

// The size of the printed text: the height of the first word `word` of a PDF file (0 when it is
// not there).
double WordHeight(const QString& file, const QString& word) {
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), file, QStringLiteral("-")});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return 0;
  const QRegularExpression box(QStringLiteral("<word xMin=\"[^\"]*\" yMin=\"([^\"]*)\" xMax=\"[^\"]*\" yMax=\"([^\"]*)\">%1</word>")
                                   .arg(QRegularExpression::escape(word)));
  const QRegularExpressionMatch m = box.match(QString::fromUtf8(p.readAllStandardOutput()));
  return m.hasMatch() ? m.captured(2).toDouble() - m.captured(1).toDouble() : 0;
}

// Nine columns, the same quantities of three meters: every caption names its meter, and the pivot
// prints as large as a pivot of one column (the captions wrap instead of the page shrinking).
TEST_P(Reports, NineColumnsNameTheirMetersAndPrintReadably) {
  const uint32_t day = At(2024, 3, 4, 23), next = At(2024, 3, 5, 23);
  const char* meters[] = {"ПС-1 ввод 1", "ПС-1 ввод 2", "ПС-2 ТСН"};
  const struct {
    const char* name;
    const char* unit;
  } quantities[] = {{"Активная мощность", "кВт"}, {"Реактивная мощность", "квар"}, {"Энергия А+ 30 мин", "кВт*ч"}};
  std::vector<objinf> listed;
  uint32_t oid = 101;
  for (const auto& q : quantities) {
    for (const char* meter : meters) {
      for (int i = 0; i < 12; ++i) Store(oid, day + 1800 * static_cast<uint32_t>(i + 1), 1000.0 * oid + 1.125 * i);
      listed.push_back(Listed(oid++, q.name, day, next, {.device = meter, .unit = q.unit}));
    }
  }
  ArchiveConnections archive;
  PivotTable pivot;
  pivot.Build(listed, archive);
  ASSERT_EQ(pivot.Columns(), 9);
  EXPECT_EQ(pivot.ColName(0), QStringLiteral("ПС-1 ввод 1:\nАктивная мощность, кВт"));
  EXPECT_EQ(pivot.ColName(1), QStringLiteral("ПС-1 ввод 2:\nАктивная мощность, кВт"));
  EXPECT_EQ(pivot.ColName(2), QStringLiteral("ПС-2 ТСН:\nАктивная мощность, кВт"));
  EXPECT_EQ(pivot.ColName(8), QStringLiteral("ПС-2 ТСН:\nЭнергия А+ 30 мин, кВт*ч"));
  // The captions stand wrapped over their columns, the meters on the first line; no caption line
  // is longer than the rows.
  const QStringList text = ReportText(pivot.Report());
  ASSERT_GT(text.size(), 6);
  const QString meters_line = QStringLiteral("  ПС-1 ввод 1:  ПС-1 ввод 2:     ПС-2 ТСН:");
  EXPECT_EQ(text[2], QString(13, QLatin1Char(' ')) + meters_line + meters_line + meters_line)
      << text.join(QLatin1Char('\n')).toStdString();
  int longest = 0;
  for (const QString& line : text) longest = std::max(longest, static_cast<int>(line.size()));
  EXPECT_EQ(longest, text.last().size()) << text.join(QLatin1Char('\n')).toStdString();

  vgui::PrintDocument nine = ReportDocument(pivot.Report());
  const QString pdf = dir.filePath(QStringLiteral("nine.pdf"));
  ASSERT_TRUE(nine.WritePdf(pdf));
  PivotTable one;
  one.Build({listed[0]}, archive);
  const QString one_pdf = dir.filePath(QStringLiteral("one.pdf"));
  ASSERT_TRUE(ReportDocument(one.Report()).WritePdf(one_pdf));
  const double height = WordHeight(pdf, QStringLiteral("Максимум")), one_height = WordHeight(one_pdf, QStringLiteral("Максимум"));
  ASSERT_GT(one_height, 0);
  EXPECT_NEAR(height, one_height, one_height * 0.02) << "the nine columns are printed at the size of one";

  // The preview for review.
  std::unique_ptr<QPrintPreviewDialog> preview(nine.MakePreview(nullptr));
  preview->resize(1400, 1000);
  preview->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(preview.get()));
  auto* pages = preview->findChild<QPrintPreviewWidget*>();
  ASSERT_NE(pages, nullptr);
  QTRY_VERIFY_WITH_TIMEOUT(pages->pageCount() >= 1, 60000);
  pages->fitToWidth();
  vgui::SaveScreenshot(preview.get(), QStringLiteral("quarvis-pivot-%1").arg(Pg() ? "pg" : "sqlite"));
}

}  // namespace
}  // namespace quarvis::testkit
