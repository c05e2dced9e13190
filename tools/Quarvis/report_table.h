// The trend viewer's two reports (the pivot and the table of one parameter) as one kind of
// document: a title, a table of texts with its column captions, lines after the table and a page
// footer. The table is laid out in a fixed-width font, the first column to the left and the others
// to the right, each as wide as its widest cell (or its least width, or the longest word of its
// caption); captions are wrapped at blanks to their columns, so that long ones do not widen a
// table of many columns beyond its page. The same lines are the text export. The print module
// shows the document (preview, printer, PDF) and saves it as text, CSV (';' between fields) or
// HTML.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace vgui {
class PrintDocument;
}

namespace quarvis {

struct ReportTable {
  QString title;
  QStringList header;             // column captions (wrapped by the layout; '\n' starts a new line)
  std::vector<int> least_widths;  // the least width of columns in characters (missing: 0)
  std::vector<QStringList> rows;
  QStringList after;  // lines after the table
  QString footer;     // the page footer: %1 the page, %2 the pages
};

// The table as text lines: the title, an empty line, the captions' lines, the rows, then the
// lines after.
QStringList ReportText(const ReportTable& table);
// The table as CSV lines: the captions (a blank for each '\n'), then the rows.
QStringList ReportCsv(const ReportTable& table);
// The printable document of the table, with its text, CSV and HTML exports.
vgui::PrintDocument ReportDocument(const ReportTable& table);

}  // namespace quarvis
