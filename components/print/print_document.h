// A printable document of the windowed programs: a title and a body laid out on pages by Qt's
// text document, either plain lines in one font (a summary, a listing) or HTML (headings,
// tables). One document serves the three outputs: a print preview the operator prints from, a
// printer (or any paged device), and a PDF file. The title names the preview window and the
// printed or written document. A page footer, when set, is drawn at the foot of every page with
// the page's number and the number of pages filled in.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QFont;
class QPagedPaintDevice;
class QPrintPreviewDialog;
class QTextDocument;
class QWidget;

namespace vgui {

class PrintDocument {
 public:
  explicit PrintDocument(const QString& title);

  const QString& Title() const { return title_; }
  // The body as plain lines, one paragraph each, in `font`.
  void SetLines(const QStringList& lines, const QFont& font);
  // The body as HTML.
  void SetHtml(const QString& html);
  // A footer line at the right of every page's foot: "[PAGE#]" becomes the page's number and
  // "[TOTALPAGES]" the number of pages ("Стр [PAGE#] из [TOTALPAGES]"). Empty (the default): the
  // text document's own page numbers.
  void SetPageFooter(const QString& pattern) { footer_ = pattern; }
  // The text document itself, for what the two setters do not cover (images, styles).
  QTextDocument& Text() { return *text_; }
  const QTextDocument& Text() const { return *text_; }

  // Lays the body out on the device's pages and paints it (a QPrinter, a QPdfWriter).
  void Print(QPagedPaintDevice* device) const;
  // Writes the document as an A4 PDF file; false when the file cannot be written.
  bool WritePdf(const QString& file) const;
  // A print preview of the document, not yet shown: the caller shows it (modally) and deletes
  // it. The preview keeps its own reference to the body, so it may outlive this object.
  QPrintPreviewDialog* MakePreview(QWidget* parent) const;

 private:
  // Lays the body out on the device's pages and paints it with the footer on each page.
  void PrintWithFooter(QPagedPaintDevice* device) const;

  QString title_;
  QString footer_;
  std::shared_ptr<QTextDocument> text_;
};

}  // namespace vgui
