// The printed list of a data document: its rows from a sample file (a log before the selection,
// elements of other names passed over, a device without parameters, a parameter without values,
// a unit written as "dim", times of 8, 11, 13 and 15 characters), exported as text and compared
// line by line, as CSV and HTML, written as PDF and read back with pdftotext (with the page
// footer counting the pages), the preview with its export actions, and the files that cannot be
// printed.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include "components/app/screenshot.h"
#include "components/tests/support/qstring_print.h"
#include "components/tests/support/scripted_prompter.h"
#include "tests/support/temp_home.h"
#include "tools/VolmoraXML/xml_print.h"
#include "tools/VolmoraXML/xml_report.h"

namespace volmoraxml {
namespace {

// Gives 11 printed rows: 3 devices, 3 parameters and 5 values. The attributes dim, a and memind
// are never read, so they leave no trace in the list; period="0" is a non-empty text and still
// prints as "(0)". Adding or removing a "p" here also changes the row numbers and the "<tr>" count
// the tests below compare.
const char kSample[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<volmoraxml><data><log><inf>0.0  экспорт</inf></log><select>\n"
    "  <device serialnumb=\"0812345\" name=\"Счётчик 1\">\n"
    "    <par memind=\"10\" name=\"А+ 30 мин\" unit=\"кВт*ч\" period=\"1800\">\n"
    "      <p t=\"20150326\" v=\"12.5\"/><p t=\"20150326T10\" v=\"13\" a=\"CP\"/>\n"
    "      <note/><p t=\"20150326T1030\" v=\"-0.25\"/><p t=\"20150326T103015\" v=\"1e+20\"/>\n"
    "    </par>\n"
    "    <par memind=\"11\" name=\"Ток; фаза &quot;A&quot;\" dim=\"А\" period=\"0\"/>\n"
    "    <other/>\n"
    "  </device>\n"
    "  <group/>\n"
    "  <device serialnumb=\"77\" name=\"УСПД\"/>\n"
    "  <device serialnumb=\"SIM4\"><par memind=\"1\" name=\"U\"><p t=\"20150327T0000\" v=\"220\"/></par></device>\n"
    "</select></data></volmoraxml>\n";

// The times are 3 hours later than those in the sample ("20150326T10" prints as 13:00:00), so
// these lines hold only where local time is UTC+3. Devices are indented by 4 spaces, parameters
// and times by 14; a time ends at column 33 and 5 spaces bring the value to column 38. The device
// without a name keeps the blank after its bracket.
const char* const kTextLines[] = {
    "    Устройство  [0812345] Счётчик 1",
    "              А+ 30 мин  [кВт*ч]  (1800)",
    "              26.03.2015 03:00:00     12.5",
    "              26.03.2015 13:00:00     13",
    "              26.03.2015 13:30:00     -0.25",
    "              26.03.2015 13:30:15     1e+20",
    "              Ток; фаза \"A\"  (0)",
    "    Устройство  [77] УСПД",
    "    Устройство  [SIM4] ",
    "              U",
    "              27.03.2015 03:00:00     220",
};

// Runs pdftotext with "-" as the output file, so the text arrives on standard output, each page
// ending with a form feed. A program that does not start, takes over 60 seconds or fails gives a
// marker text, which makes the caller's comparisons fail with a readable reason.
QString PdfText(const QString& file) {
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return QStringLiteral("<pdftotext failed>");
  return QString::fromUtf8(p.readAllStandardOutput());
}

// Each test gets a new fixture object, hence its own temporary folder with a newly written sample;
// no test sees another's exports.
class XmlConsolePrintedList : public testing::Test {
 protected:
  void SetUp() override {
    sample_ = dir_.filePath(QStringLiteral("data.xml"));
    Write(sample_, kSample);
  }
  // The ASSERT leaves only this function, not the calling test: after a failed open the failure is
  // recorded and the test goes on. The file is closed, and so flushed, when f goes out of scope.
  static void Write(const QString& file, const QByteArray& bytes) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // A file that does not open gives an empty text, so a missing export shows up as a failed
  // comparison in the caller.
  static QString Read(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  testing_support::TempHome home_;
  QTemporaryDir dir_;
  QString sample_;
};

TEST_F(XmlConsolePrintedList, ExportedAsTextLineByLine) {
  const XmlReport report = ReadXmlReport(sample_);
  ASSERT_TRUE(report.error.isEmpty()) << report.error.toStdString();
  const QString file = dir_.filePath(QStringLiteral("list.txt"));
  ASSERT_TRUE(TXML2REP::ExportText(report, file));
  const QStringList lines = Read(file).split(QLatin1Char('\n'));
  const size_t expected = std::size(kTextLines);
  // One more than expected: the export ends with a line break, and splitting there leaves an empty
  // last piece, which is checked after the loop. Stopping here on a mismatch keeps the loop's
  // indexes in range.
  ASSERT_EQ(static_cast<size_t>(lines.size()), expected + 1) << Read(file).toStdString();
  for (size_t i = 0; i < expected; ++i) EXPECT_EQ(lines[static_cast<int>(i)], QString::fromUtf8(kTextLines[i])) << "line " << i + 1;
  EXPECT_TRUE(lines.last().isEmpty());
  // The folder "no/such" does not exist, so the file cannot be opened for writing and the export
  // must return false.
  EXPECT_FALSE(TXML2REP::ExportText(report, dir_.filePath(QStringLiteral("no/such/list.txt"))));
}

TEST_F(XmlConsolePrintedList, ExportedAsCsvAndHtml) {
  const XmlReport report = ReadXmlReport(sample_);
  const QString csv = dir_.filePath(QStringLiteral("list.csv"));
  ASSERT_TRUE(TXML2REP::ExportCsv(report, csv));
  const QStringList rows = Read(csv).split(QStringLiteral("\r\n"));
  // Guards the indexes used below: row 0 is the device, 1 its first parameter, 2 to 5 the four
  // values and 6 the second parameter.
  ASSERT_GE(rows.size(), 7);
  EXPECT_EQ(rows[0], QStringLiteral("Устройство  [0812345] Счётчик 1;;;"));
  EXPECT_EQ(rows[1], QStringLiteral(";А+ 30 мин  [кВт*ч]  (1800);;"));
  EXPECT_EQ(rows[2], QStringLiteral(";;26.03.2015 03:00:00;12.5"));
  // The name holds both a semicolon and quotes, so the field is enclosed in quotes and its inner
  // quotes are doubled. The separators around it stay outside the quotes.
  EXPECT_EQ(rows[6], QStringLiteral(";\"Ток; фаза \"\"A\"\"  (0)\";;"));

  const QString html = dir_.filePath(QStringLiteral("list.htm"));
  ASSERT_TRUE(TXML2REP::ExportHtml(report, QStringLiteral("data.xml"), html));
  const QString page = Read(html);
  EXPECT_TRUE(page.contains(QStringLiteral("<title>data.xml</title>")));
  EXPECT_TRUE(page.contains(QStringLiteral("Устройство  [77] УСПД")));
  EXPECT_TRUE(page.contains(QStringLiteral("Ток; фаза &quot;A&quot;")));  // escaped
  // One table row per value, four of the first device and one of the third; devices and parameters
  // are paragraphs and add none.
  EXPECT_EQ(page.count(QStringLiteral("<tr>")), 5);
}

TEST_F(XmlConsolePrintedList, WrittenAsPdfWithThePageFooter) {
  // Enough values for several pages.
  QByteArray big = "<volmoraxml><data><select><device serialnumb=\"0812345\" name=\"Счётчик 1\"><par name=\"A+\" period=\"1800\">";
  // One value every ten minutes for a whole day: i / 6 is the hour and i % 6 * 10 the minute.
  // Adding 100 and keeping the last two digits pads with a zero: i = 7 gives 101 and 110, hence
  // "T0110", and i = 143 gives "T2350".
  for (int i = 0; i < 144; ++i) {
    big += "<p t=\"20150326T" + QByteArray::number(100 + i / 6).right(2) + QByteArray::number(100 + i % 6 * 10).right(2) +
           "\" v=\"" + QByteArray::number(i) + "\"/>";
  }
  big += "</par></device></select></data></volmoraxml>";
  const QString file = dir_.filePath(QStringLiteral("big.xml"));
  Write(file, big);
  const XmlReport report = ReadXmlReport(file);
  ASSERT_TRUE(report.error.isEmpty()) << report.error.toStdString();
  const QString pdf = dir_.filePath(QStringLiteral("list.pdf"));
  ASSERT_TRUE(TXML2REP::Document(report, QStringLiteral("big.xml")).WritePdf(pdf));
  const QString text = PdfText(pdf);
  // The form feed after the last page would leave an empty piece that counts as a page, so empty
  // parts are skipped.
  const QStringList pages = text.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
  ASSERT_GT(pages.size(), 1) << text.toStdString();
  for (int i = 0; i < pages.size(); ++i) {
    // Both numbers are checked on each page: the page's own, counted from 1, and the total, which
    // can be known only after the whole document is laid out.
    EXPECT_TRUE(pages[i].contains(QStringLiteral("Стр %1 из %2").arg(i + 1).arg(pages.size()))) << pages[i].toStdString();
  }
  // HTML layout folds a run of blanks into one, while the extracted text may space words
  // differently, so one and two blanks are both accepted.
  EXPECT_TRUE(pages[0].contains(QStringLiteral("Устройство [0812345] Счётчик 1")) ||
              pages[0].contains(QStringLiteral("Устройство  [0812345] Счётчик 1")))
      << pages[0].toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("A+ (1800)")) || text.contains(QStringLiteral("A+  (1800)")));
  EXPECT_TRUE(text.contains(QStringLiteral("26.03.2015 03:00:00")));

  // The sample: one page.
  const QString one = dir_.filePath(QStringLiteral("sample.pdf"));
  ASSERT_TRUE(TXML2REP::Document(ReadXmlReport(sample_), QStringLiteral("data.xml")).WritePdf(one));
  const QString sample_text = PdfText(one);
  EXPECT_TRUE(sample_text.contains(QStringLiteral("Стр 1 из 1"))) << sample_text.toStdString();
  // Pieces from the first, second and third device, so the text is known to reach the end of the
  // sample.
  for (const char* piece : {"Счётчик 1", "26.03.2015 13:30:15", "1e+20", "УСПД", "27.03.2015 03:00:00"}) {
    EXPECT_TRUE(sample_text.contains(QString::fromUtf8(piece))) << piece;
  }
}

TEST_F(XmlConsolePrintedList, ThePreviewOffersTheExports) {
  // Without a parent nothing else deletes the dialog; the test does so at its end.
  QPrintPreviewDialog* preview = TXML2REP::MakePreview(ReadXmlReport(sample_), QStringLiteral("data.xml"), nullptr);
  preview->resize(900, 700);
  preview->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(preview));
  EXPECT_EQ(preview->windowTitle(), QStringLiteral("data.xml"));
  EXPECT_NE(preview->findChild<QAction*>(QStringLiteral("SaveAs")), nullptr);
  const vgui::PrintDocument document = TXML2REP::Document(ReadXmlReport(sample_), QStringLiteral("data.xml"));
  QStringList filters;
  for (const auto& e : document.Exports()) filters << e.filter;
  // The filters come in the order in which Document adds the exports; changing that order breaks
  // this comparison.
  EXPECT_EQ(filters, (QStringList{QStringLiteral("Текст (*.txt)"), QStringLiteral("CSV (*.csv)"),
                                  QStringLiteral("HTML (*.htm *.html)")}));
  auto* pages = preview->findChild<QPrintPreviewWidget*>();
  ASSERT_NE(pages, nullptr);
  // The page count is polled while events are processed, because the preview lays out its pages
  // from the event loop and may not have them right after it is shown. The screenshot is taken
  // only once the page is there.
  QTRY_VERIFY_WITH_TIMEOUT(pages->pageCount() == 1, 60000);
  vgui::SaveScreenshot(preview, QStringLiteral("volmoraxml-print-preview"));
  delete preview;
}

// Each case stops the reading at a different stage: opening the file, parsing it, finding
// "select", and reading a time. In the last one the year 2015 and the month 03 are read and the
// day "2X" fails, after a device and a parameter row were already collected; the check for empty
// rows shows that these are dropped.
TEST_F(XmlConsolePrintedList, FilesThatCannotBePrinted) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    const char* error;
  } cases[] = {
      {"missing.xml", nullptr, "не найден"},
      {"broken.xml", "<volmoraxml><data><select></data>", "не является XML-документом"},
      {"query.xml", "<volmoraxml><query from=\"DAY1\"/></volmoraxml>", "нет элемента select"},
      {"badtime.xml", "<volmoraxml><data><select><device serialnumb=\"1\"><par name=\"x\"><p t=\"2015032X\" v=\"1\"/>"
                      "</par></device></select></data></volmoraxml>", "Время t=\"2015032X\": '2X' не число"},
  };
  for (const Case& c : cases) {
    const QString file = dir_.filePath(QString::fromLatin1(c.name));
    // An empty content pointer leaves the file unwritten, which is the missing-file case.
    if (c.content != nullptr) Write(file, c.content);
    const XmlReport report = ReadXmlReport(file);
    EXPECT_TRUE(report.error.contains(QString::fromUtf8(c.error))) << c.name << ": " << report.error.toStdString();
    EXPECT_TRUE(report.rows.empty()) << c.name;
    // Printing it shows the error box and no preview.
    vgui::testkit::ScriptedPrompter prompter;
    // The prompter is new for each case, so exactly one call is expected. PrintXMLFile reads the
    // file again by itself and must arrive at the same error text.
    EXPECT_FALSE(TXML2REP::PrintXMLFile(file, nullptr));
    ASSERT_EQ(prompter.Calls().size(), 1u) << c.name;
    EXPECT_EQ(prompter.Calls()[0].text, report.error);
  }
}

}  // namespace
}  // namespace volmoraxml
