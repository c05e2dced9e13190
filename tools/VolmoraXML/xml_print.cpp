// The printing of a data document (see xml_print.h).
#include "tools/VolmoraXML/xml_print.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QPrintPreviewDialog>
#include <QSaveFile>
#include <QTextDocument>
#include <QToolBar>

#include "components/app/prompter.h"

namespace volmoraxml {
namespace {

bool WriteText(const QString& file, const QString& text) {
  QSaveFile f(file);
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write(text.toUtf8());
  return f.commit();
}

// Asks for a file of one kind and writes it; a failure is shown in the error box.
void ExportAs(QWidget* parent, const QString& caption, const QString& filter, const QString& suffix,
              const std::function<bool(const QString&)>& write) {
  QFileDialog dialog(parent, caption, QString(), filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(suffix);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString file = dialog.selectedFiles().first();
  if (!write(file)) vgui::ShowError(QStringLiteral("Не удалось записать файл %1").arg(file));
}

}  // namespace

vgui::PrintDocument TXML2REP::Document(const XmlReport& report, const QString& title) {
  vgui::PrintDocument doc(title);
  doc.Text().setDefaultFont(QFont(QStringLiteral("Arial"), 10));
  doc.SetHtml(ReportPageBody(report));
  doc.SetPageFooter(QString::fromUtf8(kPageFooter));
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
  delete preview;
  return true;
}

QPrintPreviewDialog* TXML2REP::MakePreview(const XmlReport& report, const QString& title, QWidget* parent) {
  QPrintPreviewDialog* preview = Document(report, title).MakePreview(parent);
  preview->setObjectName(QStringLiteral("XML2REP"));
  if (auto* bar = preview->findChild<QToolBar*>()) {
    bar->addSeparator();
    auto add = [&](const char* text, const char* name, std::function<void()> run) {
      QAction* action = bar->addAction(QString::fromUtf8(text));
      action->setObjectName(QString::fromLatin1(name));
      QObject::connect(action, &QAction::triggered, preview, std::move(run));
    };
    add("PDF", "ExportPdf", [=] {
      ExportAs(preview, QStringLiteral("Сохранить в PDF"), QStringLiteral("PDF (*.pdf)"), QStringLiteral("pdf"),
               [&](const QString& f) { return Document(report, title).WritePdf(f); });
    });
    add("Текст", "ExportText", [=] {
      ExportAs(preview, QStringLiteral("Экспорт в текст"), QStringLiteral("Текст (*.txt)"), QStringLiteral("txt"),
               [&](const QString& f) { return ExportText(report, f); });
    });
    add("CSV", "ExportCsv", [=] {
      ExportAs(preview, QStringLiteral("Экспорт в CSV"), QStringLiteral("CSV (*.csv)"), QStringLiteral("csv"),
               [&](const QString& f) { return ExportCsv(report, f); });
    });
    add("HTML", "ExportHtml", [=] {
      ExportAs(preview, QStringLiteral("Экспорт в HTML"), QStringLiteral("HTML (*.htm *.html)"), QStringLiteral("htm"),
               [&](const QString& f) { return ExportHtml(report, title, f); });
    });
  }
  return preview;
}

bool TXML2REP::ExportText(const XmlReport& report, const QString& file) {
  return WriteText(file, ReportTextLines(report).join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

bool TXML2REP::ExportCsv(const XmlReport& report, const QString& file) { return WriteText(file, ReportCsv(report)); }

bool TXML2REP::ExportHtml(const XmlReport& report, const QString& title, const QString& file) {
  return WriteText(file, ReportHtml(report, title));
}

}  // namespace volmoraxml
