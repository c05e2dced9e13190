// The printable document (see print_document.h).
#include "components/print/print_document.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QMessageBox>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTextDocument>
#include <QToolBar>
#include <algorithm>

namespace vgui {

// Lays out a text body and sends it to a printer, a PDF file or a preview dialog. The body is set
// first by SetLines or SetHtml; the output paths then go through Print, which leaves paging to Qt
// unless there is a footer or the body is too wide, and otherwise uses PrintPages. Wide decides
// that choice and also turns PDF and preview pages to landscape. Layout work is done on clones of
// the text, so measuring does not disturb the stored body.
PrintDocument::PrintDocument(const QString& title) : title_(title), text_(std::make_shared<QTextDocument>()) {}

void PrintDocument::SetLines(const QStringList& lines, const QFont& font) {
  text_->setDefaultFont(font);
  // Each line becomes a paragraph of its own, and markup in it is kept as literal text.
  text_->setPlainText(lines.join(QLatin1Char('\n')));
}

void PrintDocument::SetHtml(const QString& html) { text_->setHtml(html); }

namespace {

constexpr double kMarginMm = 20;

}  // namespace

double PrintDocument::NeededWidth(QTextDocument& doc, double width) const {
  doc.setTextWidth(width);
  // The ideal width exceeds the given one when something cannot be broken, such as a long word or
  // a table. The call changes the layout of `doc`, so callers pass a clone.
  return std::max(width, doc.idealWidth());
}

bool PrintDocument::Wide() const {
  // Laid out for a 96 dpi device, as the A4 portrait page's text width is measured.
  constexpr double kDpi = 96;
  // The single pixel is never drawn on; the image only supplies the resolution for the layout.
  QImage device(1, 1, QImage::Format_RGB32);
  device.setDotsPerMeterX(static_cast<int>(kDpi / 0.0254));
  device.setDotsPerMeterY(static_cast<int>(kDpi / 0.0254));
  std::unique_ptr<QTextDocument> doc(text_->clone());
  doc->documentLayout()->setPaintDevice(&device);
  // A4 is 210 mm wide, less two margins of 20 mm leaves 170 mm, which is about 642.5 pixels at 96
  // dpi.
  const double width = (QPageSize(QPageSize::A4).size(QPageSize::Millimeter).width() - 2 * kMarginMm) / 25.4 * kDpi;
  // The half pixel keeps a rounding difference from counting as too wide.
  return NeededWidth(*doc, width) > width + 0.5;
}

void PrintDocument::Print(QPagedPaintDevice* device) const {
  if (auto* printer = dynamic_cast<QPrinter*>(device)) printer->setDocName(title_);
  if (footer_.isEmpty() && !Wide()) {
    text_->print(device);
  } else {
    // A wide body without a footer text still gets the bare page number.
    PrintPages(device, footer_.isEmpty() ? QStringLiteral("%1") : footer_);
  }
}

// The body laid out on the device's pages less a 2 cm margin and the footer's two lines, page by
// page, each with its footer; a body wider than the page is laid out as wide as it needs and
// drawn smaller.
void PrintDocument::PrintPages(QPagedPaintDevice* device, const QString& footer) const {
  QPainter painter(device);
  // If painting could not begin on the device, nothing is drawn and the caller gets no report.
  if (!painter.isActive()) return;
  std::unique_ptr<QTextDocument> doc(text_->clone());
  doc->documentLayout()->setPaintDevice(device);
  // Margins are in device units: at 1200 dpi, 20 mm is about 945.
  const double margin = device->logicalDpiY() * kMarginMm / 25.4;
  const QFont font = doc->defaultFont();
  const QFontMetricsF metrics(font, device);
  const QRectF body = QRectF(0, 0, device->width(), device->height())
                          .adjusted(margin, margin, -margin, -margin - 2 * metrics.height());
  const double needed = NeededWidth(*doc, body.width());
  // A body 1000 units wide that needs 1250 gets scale 0.8. The layout page is then 1250 wide and
  // its height is divided by 0.8 too, so a scaled page fills the body area exactly.
  const double scale = needed > body.width() ? body.width() / needed : 1.0;
  const QSizeF page(body.width() / scale, body.height() / scale);
  doc->setPageSize(page);
  const int pages = doc->pageCount();
  for (int p = 0; p < pages; ++p) {
    // The painter already starts on the first page, so a new one is needed only between pages.
    if (p > 0) device->newPage();
    const QRectF view(0, p * page.height(), page.width(), page.height());
    painter.save();
    // The transforms act on the drawing in reverse order: the page's slice moves up to the origin,
    // is shrunk, then is placed inside the margins.
    painter.translate(body.topLeft());
    painter.scale(scale, scale);
    painter.translate(0, -view.top());
    // The layout is one tall strip, so without the clip, lines of neighbouring pages could show in
    // the margins.
    painter.setClipRect(view);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = view;
    doc->documentLayout()->draw(&painter, context);
    // Drops the scale and the clip, so the footer is drawn at full size in device coordinates
    // below the body.
    painter.restore();
    painter.setFont(font);
    // Starting half a line down with a height of one and a half uses up the two lines reserved
    // under the body. "%1 / %2" on page 3 of 7 prints "3 / 7"; a footer without %2 gets the page
    // number only.
    painter.drawText(QRectF(body.left(), body.bottom() + metrics.height() * 0.5, body.width(), metrics.height() * 1.5),
                     Qt::AlignHCenter | Qt::AlignTop,
                     footer.contains(QLatin1String("%2")) ? footer.arg(p + 1).arg(pages) : footer.arg(p + 1));
  }
}

bool PrintDocument::WritePdf(const QString& file) const {
  {
    // The inner block destroys the writer, which finishes the file before its size is read.
    QPdfWriter writer(file);
    writer.setPageSize(QPageSize(QPageSize::A4));
    // The orientation must be set before Print begins painting, since the body area comes from the
    // page size.
    if (Wide()) writer.setPageOrientation(QPageLayout::Landscape);
    writer.setTitle(title_);
    Print(&writer);
  }
  // A missing file has size 0 and so counts as a failure.
  return QFile(file).size() > 0;
}

QString PrintDocument::PdfFilter() { return QStringLiteral("PDF (*.pdf)"); }

bool PrintDocument::Save(const QString& filter, const QString& file) const {
  // PDF is built in; other formats are found by their exact filter text, and an unknown filter
  // returns false.
  if (filter == PdfFilter()) return WritePdf(file);
  for (const Export& e : exports_) {
    if (e.filter == filter) return e.write(file);
  }
  return false;
}

QPrintPreviewDialog* PrintDocument::MakePreview(QWidget* parent) const {
  auto* preview = new QPrintPreviewDialog(parent);
  preview->setWindowTitle(title_);
  if (Wide()) preview->printer()->setPageOrientation(QPageLayout::Landscape);
  // The handler holds its own copy of the document, so the preview does not depend on this object
  // staying alive.
  QObject::connect(preview, &QPrintPreviewDialog::paintRequested, preview,
                   [document = *this](QPrinter* printer) { document.Print(printer); });
  // The save action goes into the dialog's own tool bar; without one, or without exports, the
  // preview is returned without it.
  auto* bar = preview->findChild<QToolBar*>();
  if (!exports_.empty() && bar != nullptr) {
    auto* save = new QAction(QStringLiteral("Сохранить"), preview);
    save->setObjectName(QStringLiteral("SaveAs"));
    QObject::connect(save, &QAction::triggered, preview, [document = *this, preview] {
      // The dialog returns the chosen filter as one of these same strings, which is what Save
      // compares against.
      QStringList filters{PdfFilter()};
      for (const Export& e : document.Exports()) filters << e.filter;
      QString chosen;
      const QString file =
          QFileDialog::getSaveFileName(preview, QStringLiteral("Сохранить"), QString(), filters.join(QStringLiteral(";;")), &chosen);
      // An empty name means the user cancelled, so no warning is shown.
      if (file.isEmpty()) return;
      if (!document.Save(chosen, file)) {
        QMessageBox::warning(preview, document.Title(), QStringLiteral("Файл %1 не записан").arg(file));
      }
    });
    bar->addSeparator();
    bar->addAction(save);
  }
  return preview;
}

}  // namespace vgui
