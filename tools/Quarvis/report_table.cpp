// The reports' document (see report_table.h).
#include "tools/Quarvis/report_table.h"

#include <QSaveFile>
#include <QTextDocument>
#include <algorithm>

#include "components/print/print_document.h"

namespace quarvis {
namespace {

// The room a caption's lines get over a column of narrower cells: a meter's name ("ПС-1 ввод 1")
// stays on one line, and a table of nine columns still fits a landscape page.
constexpr int kCaptionWidth = 12;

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

// The words of `text` on lines of at most `width` characters; a longer word on a line of its own,
// and a new line at each line feed.
QStringList Wrap(const QString& text, int width) {
  QStringList lines;
  for (const QString& part : text.split(QLatin1Char('\n'))) {
    QString line;
    for (const QString& word : part.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
        lines << line;
        line.clear();
      }
      line += line.isEmpty() ? word : QLatin1Char(' ') + word;
    }
    if (!line.isEmpty()) lines << line;
  }
  return lines;
}

// Table lines: the captions, wrapped to their columns and standing on the table, then the rows.
QStringList TableLines(const ReportTable& table) {
  int columns = static_cast<int>(table.header.size());
  for (const QStringList& row : table.rows) columns = std::max(columns, static_cast<int>(row.size()));
  std::vector<int> widths(static_cast<size_t>(columns), 0);
  std::vector<QStringList> captions(static_cast<size_t>(columns));
  size_t caption_lines = 1;
  for (int c = 0; c < columns; ++c) {
    int& w = widths[static_cast<size_t>(c)];
    if (static_cast<size_t>(c) < table.least_widths.size()) w = table.least_widths[static_cast<size_t>(c)];
    for (const QStringList& row : table.rows) w = std::max(w, static_cast<int>(Cell(row, c).size()));
    for (const QString& part : Cell(table.header, c).split(QLatin1Char('\n'))) {
      w = std::max(w, std::min(kCaptionWidth, static_cast<int>(part.size())));
      for (const QString& word : part.split(QLatin1Char(' '))) w = std::max(w, static_cast<int>(word.size()));
    }
    captions[static_cast<size_t>(c)] = Wrap(Cell(table.header, c), w);
    caption_lines = std::max(caption_lines, static_cast<size_t>(captions[static_cast<size_t>(c)].size()));
  }
  QStringList lines;
  for (size_t l = 0; l < caption_lines; ++l) {
    QStringList cells;
    for (const QStringList& caption : captions) {
      const size_t blank = caption_lines - static_cast<size_t>(caption.size());
      cells << (l < blank ? QString() : caption[static_cast<qsizetype>(l - blank)]);
    }
    lines << Line(cells, widths);
  }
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
  QStringList lines{QString(table.header.join(QLatin1Char(';'))).replace(QLatin1Char('\n'), QLatin1Char(' '))};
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
