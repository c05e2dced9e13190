// The printing of a data document (see xml_print.h).
#include "tools/VolmoraXML/xml_print.h"

#include <QFileInfo>
#include <QFont>
#include <QPrintPreviewDialog>
#include <QSaveFile>
#include <QTextDocument>

#include "components/app/prompter.h"

namespace volmoraxml {
namespace {

// QSaveFile writes to a temporary file and commit puts it in place of the target, so a failed
// export leaves an earlier file as it was. The result of write needs no check: commit returns
// false after a write error. The file is not opened in text mode, so the line ends given by the
// caller are kept.
bool WriteText(const QString& file, const QString& text) {
  QSaveFile f(file);
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write(text.toUtf8());
  return f.commit();
}

}  // namespace

vgui::PrintDocument TXML2REP::Document(const XmlReport& report, const QString& title) {
  vgui::PrintDocument doc(title);
  doc.Text().setDefaultFont(QFont(QStringLiteral("Arial"), 10));
  doc.SetHtml(ReportPageBody(report));
  doc.SetFooter(QString::fromUtf8(kPageFooter));
  // The exports capture the report by value: they run later, from the preview, when the caller's
  // report may be gone.
  doc.AddExport(QStringLiteral("Текст (*.txt)"), [report](const QString& f) { return ExportText(report, f); });
  doc.AddExport(QStringLiteral("CSV (*.csv)"), [report](const QString& f) { return ExportCsv(report, f); });
  doc.AddExport(QStringLiteral("HTML (*.htm *.html)"),
                [report, title](const QString& f) { return ExportHtml(report, title, f); });
  return doc;
}

bool TXML2REP::PrintXMLFile(const QString& file, QWidget* parent) {
  const XmlReport report = ReadXmlReport(file);
  if (!report.error.isEmpty()) {
    vgui::ShowError(report.error);
    return false;
  }
  QPrintPreviewDialog* preview = MakePreview(report, QFileInfo(file).fileName(), parent);
  preview->exec();
  // The caller of MakePreview owns the dialog. Left alone, it would stay until its parent is
  // destroyed, or for good without one.
  delete preview;
  return true;
}

// The preview's save button offers the PDF and the three exports of the document.
QPrintPreviewDialog* TXML2REP::MakePreview(const XmlReport& report, const QString& title, QWidget* parent) {
  QPrintPreviewDialog* preview = Document(report, title).MakePreview(parent);
  preview->setObjectName(QStringLiteral("XML2REP"));
  return preview;
}

bool TXML2REP::ExportText(const XmlReport& report, const QString& file) {
  // Join puts breaks only between lines, so the last one gets its own here. CSV rows already end
  // with theirs.
  return WriteText(file, ReportTextLines(report).join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

bool TXML2REP::ExportCsv(const XmlReport& report, const QString& file) { return WriteText(file, ReportCsv(report)); }

bool TXML2REP::ExportHtml(const XmlReport& report, const QString& title, const QString& file) {
  return WriteText(file, ReportHtml(report, title));
}

}  // namespace volmoraxml
