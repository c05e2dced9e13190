// The printable document offscreen: plain lines and HTML written as PDF files and read back with
// poppler's pdftotext and pdfinfo (texts, title, page count); the same document printed on a
// printer that writes PDF; an unwritable file refused; a footer with page numbers on every page;
// the exports chosen by their filter; the preview paints the pages of a document that is gone by
// the time it is shown.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QFont>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "components/app/screenshot.h"
#include "components/print/print_document.h"

namespace vgui {
namespace {

// The text of a PDF file as pdftotext lays it out.
QString PdfText(const QString& file) {
  QProcess p;
  // The "-" sends the text to standard output, where the line below reads it, and "-layout" keeps
  // words at their place on the page.
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
  // waitForFinished is also false when the program could not be started. The text returned then
  // holds none of the expected pieces, so the caller's check fails and prints it.
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return QStringLiteral("<pdftotext failed>");
  return QString::fromUtf8(p.readAllStandardOutput());
}

// A field of pdfinfo's report ("Title", "Pages").
QString PdfInfo(const QString& file, const QString& field) {
  QProcess p;
  p.start(QStringLiteral("pdfinfo"), {file});
  if (!p.waitForFinished(60000)) return {};
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
    // The colon makes the whole field name match, so "Page" would not pick up the "Page size"
    // line. From "Pages:   5" the part after the colon, trimmed, is "5".
    if (line.startsWith(field + QLatin1Char(':'))) return line.mid(field.size() + 1).trimmed();
  }
  // A missing field reads as an empty string, which toInt() turns into 0, so the page count checks
  // fail on it.
  return {};
}

// Each line carries its own number, so a test can tell whether a line from the start, the middle
// or the end of the body survived the page breaks.
QStringList Numbered(int count) {
  QStringList lines;
  for (int i = 1; i <= count; ++i) lines << QStringLiteral("строка %1").arg(i);
  return lines;
}

PrintDocument Lines(const QString& title, const QStringList& lines) {
  PrintDocument d(title);
  d.SetLines(lines, QFont(QStringLiteral("Sans Serif"), 10));
  return d;
}

TEST(PrintDocument, WrittenAsPdf) {
  QTemporaryDir dir;
  PrintDocument html(QStringLiteral("Данные XML"));
  html.SetHtml(QStringLiteral("<h1>Данные</h1><table border=1><tr><td>А+</td><td>12,5</td></tr>"
                              "<tr><td>Р-</td><td>0,75</td></tr></table>"));
  // Copying a PrintDocument copies its shared pointer to the body, so the copy of `html` in this
  // table prints the very same text document.
  struct Case {
    const char* name;
    PrintDocument document;
    QStringList texts;
    bool many_pages;
  } cases[] = {
      {"lines", Lines(QStringLiteral("СВОДКА"), {QStringLiteral("Наименование устройства   Счётчик 1"), QString(),
                                                 QStringLiteral("  ЖУРНАЛ СОБЫТИЙ")}),
       {QStringLiteral("Наименование устройства"), QStringLiteral("Счётчик 1"), QStringLiteral("ЖУРНАЛ СОБЫТИЙ")}, false},
      {"html", html, {QStringLiteral("Данные"), QStringLiteral("А+"), QStringLiteral("12,5"), QStringLiteral("0,75")}, false},
      {"many lines", Lines(QStringLiteral("Тренд"), Numbered(300)),
       {QStringLiteral("строка 1"), QStringLiteral("строка 150"), QStringLiteral("строка 300")}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes a file named after itself, so no case reads back the output of another.
    const QString file = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".pdf"));
    ASSERT_TRUE(c.document.WritePdf(file));
    const QString text = PdfText(file);
    for (const QString& piece : c.texts) EXPECT_TRUE(text.contains(piece)) << piece.toStdString() << "\n" << text.toStdString();
    // The title is set only in the constructor here, so finding it in the file shows that WritePdf
    // passes it on, Cyrillic letters included.
    EXPECT_EQ(PdfInfo(file, QStringLiteral("Title")), c.document.Title());
    EXPECT_TRUE(PdfInfo(file, QStringLiteral("Page size")).contains(QStringLiteral("A4")));
    const int pages = PdfInfo(file, QStringLiteral("Pages")).toInt();
    if (c.many_pages) {
      EXPECT_GT(pages, 1);
    } else {
      EXPECT_EQ(pages, 1);
    }
  }

  // A file that cannot be written.
  EXPECT_FALSE(cases[0].document.WritePdf(dir.filePath(QStringLiteral("no/such/folder/x.pdf"))));
}

// A footer counts the pages of the whole document on each page, on a PDF file and a printer.
TEST(PrintDocument, AFooterOnEveryPage) {
  QTemporaryDir dir;
  // 200 lines at 10 points are meant to fill more than two pages, which gives a first, a middle
  // and a last page to look at.
  PrintDocument d = Lines(QStringLiteral("Данные"), Numbered(200));
  d.SetFooter(QStringLiteral("Стр %1 из %2"));
  const QString file = dir.filePath(QStringLiteral("footer.pdf"));
  ASSERT_TRUE(d.WritePdf(file));
  const int pages = PdfInfo(file, QStringLiteral("Pages")).toInt();
  ASSERT_GT(pages, 2);
  const QString text = PdfText(file);
  // pdftotext ends each page with a form feed. Skipping empty parts drops the piece after the last
  // one, so there is one entry per page.
  const QStringList sheets = text.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
  // Must stop the test on a mismatch, because the loop below indexes `sheets` up to `pages`.
  ASSERT_EQ(sheets.size(), pages) << text.toStdString();
  for (int i = 0; i < pages; ++i) {
    // The first arg() fills %1 and the second fills %2: on the first of 5 pages the text is "Стр 1
    // из 5".
    EXPECT_TRUE(sheets[i].contains(QStringLiteral("Стр %1 из %2").arg(i + 1).arg(pages))) << sheets[i].toStdString();
  }
  // The line break after "строка 1" keeps it from matching "строка 10" or "строка 100".
  for (const QString& line : {QStringLiteral("строка 1\n"), QStringLiteral("строка 100"), QStringLiteral("строка 200")}) {
    EXPECT_TRUE(text.contains(line)) << line.toStdString();
  }
  // No page may show the footer's format with its placeholder unfilled.
  EXPECT_FALSE(text.contains(QStringLiteral("%1")));

  QPrinter printer(QPrinter::HighResolution);
  // With the PDF format the printer writes to a file, so the test needs no real device and the
  // result can be read back as text.
  printer.setOutputFormat(QPrinter::PdfFormat);
  const QString printed = dir.filePath(QStringLiteral("printed.pdf"));
  printer.setOutputFileName(printed);
  d.Print(&printer);
  // The total is left open, since the pages of this second output are not counted here.
  EXPECT_TRUE(PdfText(printed).contains(QStringLiteral("Стр 1 из ")));
}

TEST(PrintDocument, PrintedOnAPrinter) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("printed.pdf"));
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(file);
  // The temporary document lives until the end of this statement, so it is still there while Print
  // runs.
  Lines(QStringLiteral("Журнал"), Numbered(120)).Print(&printer);
  const QString text = PdfText(file);
  EXPECT_TRUE(text.contains(QStringLiteral("строка 1"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("строка 120"))) << text.toStdString();
  EXPECT_EQ(PdfInfo(file, QStringLiteral("Title")), QStringLiteral("Журнал"));
  // The test sets no document name itself, so the name on the printer can only come from Print.
  EXPECT_EQ(printer.docName(), QStringLiteral("Журнал"));
}

TEST(PrintDocument, SavedByTheChosenExport) {
  QTemporaryDir dir;
  PrintDocument d = Lines(QStringLiteral("Тренд"), Numbered(3));
  d.AddExport(QStringLiteral("Текст (*.txt)"), [](const QString& file) {
    QFile f(file);
    // The file is closed when `f` goes out of scope, so its bytes are on disk before Save returns
    // and can be read back below.
    return f.open(QIODevice::WriteOnly) && f.write("три строки\n") > 0;
  });
  const QString text = dir.filePath(QStringLiteral("a.txt")), pdf = dir.filePath(QStringLiteral("a.pdf"));
  EXPECT_TRUE(d.Save(QStringLiteral("Текст (*.txt)"), text));
  QFile f(text);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("три строки\n"));
  // The PDF filter works without an AddExport call of its own.
  EXPECT_TRUE(d.Save(PrintDocument::PdfFilter(), pdf));
  EXPECT_TRUE(PdfText(pdf).contains(QStringLiteral("строка 3")));
  // No export was added under this filter, so Save has nothing to write with and returns false.
  EXPECT_FALSE(d.Save(QStringLiteral("HTML (*.htm)"), dir.filePath(QStringLiteral("a.htm"))));
  // The filter is known, but the folder does not exist: the writer's open() fails and its false
  // comes back through Save.
  EXPECT_FALSE(d.Save(QStringLiteral("Текст (*.txt)"), dir.filePath(QStringLiteral("no/such/a.txt"))));
  // The preview offers the save button.
  std::unique_ptr<QPrintPreviewDialog> preview(d.MakePreview(nullptr));
  // The button depends on the export added above; a document without exports is not promised one.
  EXPECT_NE(preview->findChild<QAction*>(QStringLiteral("SaveAs")), nullptr);
}

TEST(PrintDocument, ThePreviewPaintsTheDocumentItWasMadeFrom) {
  // Declared outside the block, because the preview has to outlive the document that makes it.
  QPrintPreviewDialog* preview = nullptr;
  {
    // `d` is destroyed at the end of this block, before the preview is shown. The pages can then
    // be painted only if the preview holds its own reference to the body.
    PrintDocument d = Lines(QStringLiteral("Тренд"), Numbered(300));
    preview = d.MakePreview(nullptr);
  }
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->windowTitle(), QStringLiteral("Тренд"));
  preview->resize(800, 600);
  preview->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(preview));
  auto* pages = preview->findChild<QPrintPreviewWidget*>();
  ASSERT_NE(pages, nullptr);
  // The pages appear while events are processed, so the count is polled for up to a minute. The
  // 300 lines are known from the PDF case to need more than one page.
  QTRY_VERIFY_WITH_TIMEOUT(pages->pageCount() > 1, 60000);
  SaveScreenshot(preview, QStringLiteral("print-preview"));
  // The preview was made without a parent, so nobody else deletes it.
  delete preview;
}

}  // namespace
}  // namespace vgui
