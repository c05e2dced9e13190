// A printable document of the windowed programs: a title and a body laid out on pages by Qt's
// text document, either plain lines in one font (a summary, a listing) or HTML (headings,
// tables). One document serves the three outputs: a print preview the operator prints from, a
// printer (or any paged device), and a PDF file. The title names the preview window and the
// printed or written document. A footer line with the page number and the page count may go
// under every page, and the preview may offer other ways of saving the document (text, CSV, HTML)
// beside the PDF.
//
// Nothing is cut at the page's edge: a body wider than a portrait page (a table of many columns,
// lines that must not wrap) is printed on landscape pages where the document chooses the
// orientation (the PDF, the preview's printer), and whatever is still wider than the page is
// scaled down to its width.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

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
  // The text document itself, for what the two setters do not cover (images, styles).
  QTextDocument& Text() { return *text_; }
  const QTextDocument& Text() const { return *text_; }
  // A line centred under the body of every page: `format` with %1 the page number and %2 the
  // number of pages ("Стр %1 из %2"). Empty (the default): Qt's own page numbers.
  void SetFooter(const QString& format) { footer_ = format; }
  const QString& Footer() const { return footer_; }

  // Another way of saving the document that the preview offers beside the PDF: the file dialog's
  // filter ("Текст (*.txt)") and the writer, which returns false when the file cannot be written.
  struct Export {
    QString filter;
    std::function<bool(const QString& file)> write;
  };
  void AddExport(const QString& filter, std::function<bool(const QString& file)> write) {
    exports_.push_back({filter, std::move(write)});
  }
  const std::vector<Export>& Exports() const { return exports_; }
  // Writes `file` by the export of `filter` (the PDF for "PDF (*.pdf)"); false when there is no
  // such export or the file cannot be written.
  bool Save(const QString& filter, const QString& file) const;

  // Whether the body is wider than an A4 portrait page leaves for it (its landscape pages then).
  bool Wide() const;

  // Lays the body out on the device's pages and paints it (a QPrinter, a QPdfWriter), scaled
  // down to the page's width when it is wider.
  void Print(QPagedPaintDevice* device) const;
  // Writes the document as an A4 PDF file (landscape when it is wide); false when the file cannot
  // be written.
  bool WritePdf(const QString& file) const;
  // A print preview of the document, not yet shown: the caller shows it (modally) and deletes
  // it. The preview keeps its own reference to the body, so it may outlive this object. With
  // exports, its tool bar has a save button (object name "SaveAs") that asks for a file and
  // writes it by the filter chosen. A wide document starts on landscape pages.
  QPrintPreviewDialog* MakePreview(QWidget* parent) const;

  // The filter of the PDF among the save choices.
  static QString PdfFilter();

 private:
  // The pages painted by the document itself: the body less the margins and the footer's lines,
  // scaled to the page's width when wider, each page with its footer (`footer`, or the page
  // number alone).
  void PrintPages(QPagedPaintDevice* device, const QString& footer) const;
  // The widest the body needs in the units of `device`'s layout, laid out `width` wide.
  double NeededWidth(QTextDocument& doc, double width) const;

  QString title_;
  std::shared_ptr<QTextDocument> text_;
  QString footer_;
  std::vector<Export> exports_;
};

}  // namespace vgui
