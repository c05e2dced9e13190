// The printable document (see print_document.h).
#include "components/print/print_document.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTextDocument>
#include <QTextFrame>

namespace vgui {

PrintDocument::PrintDocument(const QString& title) : title_(title), text_(std::make_shared<QTextDocument>()) {}

void PrintDocument::SetLines(const QStringList& lines, const QFont& font) {
  text_->setDefaultFont(font);
  text_->setPlainText(lines.join(QLatin1Char('\n')));
}

void PrintDocument::SetHtml(const QString& html) { text_->setHtml(html); }

void PrintDocument::Print(QPagedPaintDevice* device) const {
  if (auto* printer = dynamic_cast<QPrinter*>(device)) printer->setDocName(title_);
  if (footer_.isEmpty()) {
    text_->print(device);
  } else {
    PrintWithFooter(device);
  }
}

void PrintDocument::PrintWithFooter(QPagedPaintDevice* device) const {
  QPainter painter(device);
  if (!painter.isActive()) return;
  // A copy laid out for the device, its pages the device's page less a strip for the footer. The
  // layout scales the frame's margins (screen pixels) to the device; the footer is drawn in the
  // device's own units.
  std::unique_ptr<QTextDocument> doc(text_->clone());
  doc->documentLayout()->setPaintDevice(device);
  constexpr qreal kMargin = 38;  // 1 cm at 96 dpi
  const qreal margin = kMargin * device->logicalDpiX() / 96.0;
  const QFont font = doc->defaultFont();
  const QFontMetricsF metrics(font, device);
  const qreal strip = metrics.height() * 2;
  const QSizeF page(device->width(), device->height() - strip);
  QTextFrameFormat frame = doc->rootFrame()->frameFormat();
  frame.setMargin(kMargin);
  frame.setBottomMargin(0);
  doc->rootFrame()->setFrameFormat(frame);
  doc->setPageSize(page);
  const int pages = doc->pageCount();
  for (int i = 0; i < pages; ++i) {
    if (i > 0) device->newPage();
    painter.save();
    const QRectF view(0, i * page.height(), page.width(), page.height());
    painter.translate(0, -view.top());
    painter.setClipRect(view);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = view;
    doc->documentLayout()->draw(&painter, context);
    painter.restore();
    QString text = footer_;
    text.replace(QStringLiteral("[PAGE#]"), QString::number(i + 1));
    text.replace(QStringLiteral("[TOTALPAGES]"), QString::number(pages));
    painter.setFont(font);
    painter.drawText(QRectF(0, page.height(), page.width() - margin, strip), Qt::AlignRight | Qt::AlignVCenter, text);
  }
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
