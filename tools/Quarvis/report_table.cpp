// The reports' document (see report_table.h).
#include "tools/Quarvis/report_table.h"

#include <QSaveFile>
#include <QTextDocument>
#include <algorithm>

#include "components/print/print_document.h"

namespace quarvis {
namespace {

QString Cell(const QStringList& row, int c) { return c < row.size() ? row[c] : QString(); }

QString Line(const QStringList& cells, const std::vector<int>& widths) {
  QString line;
  for (int c = 0; c < static_cast<int>(widths.size()); ++c) {
    if (c > 0) line += QStringLiteral("  ");
    const QString text = Cell(cells, c);
    line += c == 0 ? text.leftJustified(widths[0]) : text.rightJustified(widths[static_cast<size_t>(c)]);
  }
  // Trailing blanks of the first column's padding stay out of the text.
  while (line.endsWith(QLatin1Char(' '))) line.chop(1);
  return line;
}

// Table lines: the captions, then the rows.
QStringList TableLines(const ReportTable& table) {
  int columns = static_cast<int>(table.header.size());
  for (const QStringList& row : table.rows) columns = std::max(columns, static_cast<int>(row.size()));
  std::vector<int> widths(static_cast<size_t>(columns), 0);
  for (int c = 0; c < columns; ++c) {
    int& w = widths[static_cast<size_t>(c)];
    if (static_cast<size_t>(c) < table.least_widths.size()) w = table.least_widths[static_cast<size_t>(c)];
    w = std::max(w, static_cast<int>(Cell(table.header, c).size()));
    for (const QStringList& row : table.rows) w = std::max(w, static_cast<int>(Cell(row, c).size()));
  }
  QStringList lines{Line(table.header, widths)};
  for (const QStringList& row : table.rows) lines << Line(row, widths);
  return lines;
}

bool WriteLines(const QString& file, const QStringList& lines) {
  QSaveFile out(file);
  if (!out.open(QIODevice::WriteOnly)) return false;
  for (const QString& l : lines) out.write((l + QLatin1Char('\n')).toUtf8());
  return out.commit();
}

}  // namespace

QStringList ReportText(const ReportTable& table) {
  QStringList lines{table.title, QString()};
  lines << TableLines(table) << table.after;
  return lines;
}

QStringList ReportCsv(const ReportTable& table) {
  QStringList lines{table.header.join(QLatin1Char(';'))};
  for (const QStringList& row : table.rows) lines << row.join(QLatin1Char(';'));
  return lines;
}

vgui::PrintDocument ReportDocument(const ReportTable& table) {
  vgui::PrintDocument doc(table.title);
  QString html = QStringLiteral("<p style=\"font-size:12pt; font-weight:bold\">%1</p><pre style=\"font-size:8pt\">")
                     .arg(table.title.toHtmlEscaped());
  html += TableLines(table).join(QLatin1Char('\n')).toHtmlEscaped();
  html += QStringLiteral("</pre>");
  for (const QString& line : table.after) html += QStringLiteral("<p>%1</p>").arg(line.toHtmlEscaped());
  doc.SetHtml(html);
  doc.SetFooter(table.footer);
  doc.AddExport(QStringLiteral("Текст (*.txt)"), [text = ReportText(table)](const QString& file) { return WriteLines(file, text); });
  doc.AddExport(QStringLiteral("CSV (*.csv)"), [csv = ReportCsv(table)](const QString& file) { return WriteLines(file, csv); });
  doc.AddExport(QStringLiteral("HTML (*.htm)"), [doc](const QString& file) {
    return WriteLines(file, {doc.Text().toHtml()});
  });
  return doc;
}

}  // namespace quarvis
