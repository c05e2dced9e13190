// The printable document (see print_document.h).
#include "components/print/print_document.h"

#include <QFile>
#include <QFont>
#include <QPageSize>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTextDocument>

namespace vgui {

PrintDocument::PrintDocument(const QString& title) : title_(title), text_(std::make_shared<QTextDocument>()) {}

void PrintDocument::SetLines(const QStringList& lines, const QFont& font) {
  text_->setDefaultFont(font);
  text_->setPlainText(lines.join(QLatin1Char('\n')));
}

void PrintDocument::SetHtml(const QString& html) { text_->setHtml(html); }

void PrintDocument::Print(QPagedPaintDevice* device) const {
  if (auto* printer = dynamic_cast<QPrinter*>(device)) printer->setDocName(title_);
  text_->print(device);
}

bool PrintDocument::WritePdf(const QString& file) const {
  {
    QPdfWriter writer(file);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setTitle(title_);
    Print(&writer);
  }
  return QFile(file).size() > 0;
}

QPrintPreviewDialog* PrintDocument::MakePreview(QWidget* parent) const {
  auto* preview = new QPrintPreviewDialog(parent);
  preview->setWindowTitle(title_);
  QObject::connect(preview, &QPrintPreviewDialog::paintRequested, preview,
                   [document = *this](QPrinter* printer) { document.Print(printer); });
  return preview;
}

}  // namespace vgui
