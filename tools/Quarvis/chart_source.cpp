// Reading the chart back from its files (see chart_source.h).
#include "tools/Quarvis/chart_source.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <map>
#include <memory>

#include "common/xml/zulxml.h"

namespace quarvis {
namespace {

using vcommon::zulxml;

// The bounds ReadData keeps: the first limits the memory one line can take, the second the number
// of lines, blank and unreadable ones included.
constexpr qint64 kMaxLine = 64 * 1024;
constexpr qint64 kMaxLines = 10'000'000;

xmlNodePtr Find(xmlNodePtr node, const char* name) { return zulxml::FindChild(node, name, 0); }

// GetContent hands over a copy that has to be released with xmlFree. A missing node and an empty
// one both give an empty string, so callers cannot tell them apart.
QString Text(xmlNodePtr node) {
  if (node == nullptr) return {};
  char* text = zulxml::GetContent(node);
  QString out = QString::fromUtf8(text != nullptr ? text : "").trimmed();
  xmlFree(text);
  return out;
}

QString Text(xmlNodePtr node, const char* child) { return Text(Find(node, child)); }

QString Attribute(xmlNodePtr node, const char* name) {
  // xmlGetProp also returns a copy to be freed; an absent attribute gives null and so an empty
  // string.
  xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  QString out = QString::fromUtf8(v != nullptr ? reinterpret_cast<const char*>(v) : "");
  xmlFree(v);
  return out;
}

// Every direct child element `name` of `node`.
std::vector<xmlNodePtr> Children(xmlNodePtr node, const char* name) {
  std::vector<xmlNodePtr> out;
  for (xmlNodePtr c = zulxml::Children(node); c != nullptr; c = c->next) {
    // The child list also holds the white space between elements as text nodes; the type test
    // drops those.
    if (c->type == XML_ELEMENT_NODE && QByteArray(zulxml::Name(c)) == name) out.push_back(c);
  }
  return out;
}

// The Qt form of the settings' date format ("YYYY/MM/DD hh:mm:ss").
QString QtDateFormat(QString format) {
  // Only these three parts differ: MM and mm already mean month and minutes in Qt. "YYYY/MM/DD
  // hh:mm:ss" becomes "yyyy/MM/dd HH:mm:ss".
  format.replace(QStringLiteral("YYYY"), QStringLiteral("yyyy"));
  format.replace(QStringLiteral("DD"), QStringLiteral("dd"));
  format.replace(QStringLiteral("hh"), QStringLiteral("HH"));
  return format;
}

// Adds points to the graphs already in the description, so ReadChart must have filled them in
// first. Lines without a valid date and fields that are not numbers are skipped; only an
// unreadable or too large file fails.
bool ReadData(const QString& file, const QString& separator, const QString& decimal, const QString& dateFormat,
              const QStringList& columns, ChartDescription& description, QString* error) {
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("%1: %2").arg(file, in.errorString());
    return false;
  }
  std::map<QString, ChartGraph*> by_column;
  // Keeps pointers into description.graphs, so that vector must not grow or shrink while the data
  // is read.
  for (ChartGraph& g : description.graphs) by_column[g.column] = &g;
  const QString format = QtDateFormat(dateFormat);
  qint64 lines = 0;
  while (!in.atEnd()) {
    const QByteArray raw = in.readLine(kMaxLine);
    // A piece without a line end that is not the end of the file means the line was longer than
    // kMaxLine. The last line may lack its line end.
    if ((!raw.endsWith('\n') && !in.atEnd()) || ++lines > kMaxLines) {
      *error = QStringLiteral("%1: the file is larger than a chart takes").arg(file);
      return false;
    }
    // Trimming removes the CR LF but not a trailing separator, so a line ending in "1.5," still
    // yields an empty last field for its column.
    const QStringList fields = QString::fromUtf8(raw).trimmed().split(separator);
    if (fields.isEmpty() || fields[0].isEmpty()) continue;
    const QDateTime t = QDateTime::fromString(fields[0], format);
    if (!t.isValid()) continue;
    // Field 0 is the date, hence the start at 1. Fields beyond the listed columns are ignored, and
    // a short line leaves the remaining graphs without a point at that time.
    for (int c = 1; c < fields.size() && c < columns.size(); ++c) {
      auto graph = by_column.find(columns[c]);
      if (graph == by_column.end() || fields[c].isEmpty()) continue;
      QString number = fields[c];
      if (decimal != QLatin1String(".")) number.replace(decimal, QStringLiteral("."));
      bool ok = false;
      const double v = number.toDouble(&ok);
      if (ok) graph->second->points.push_back({t.toMSecsSinceEpoch(), v});
    }
  }
  return true;
}

}  // namespace

std::optional<ChartDescription> ReadChart(const QString& settingsFile, QString* error) {
  if (!QFileInfo(settingsFile).isFile()) {
    *error = QStringLiteral("%1: no such file").arg(settingsFile);
    return std::nullopt;
  }
  std::unique_ptr<zulxml> doc;
  try {
    doc = std::make_unique<zulxml>(settingsFile.toUtf8().constData(), "settings");
  } catch (const std::exception& e) {
    *error = QString::fromUtf8(e.what());
    return std::nullopt;
  }
  ChartDescription description;
  xmlNodePtr root = doc->Root();
  const QString background = Text(Find(root, "background"), "color");
  if (!background.isEmpty()) description.background = QColor(QLatin1Char('#') + background);
  // Only the word "false" hides the legend; a missing element leaves it visible.
  description.legend = Text(Find(root, "legend"), "enabled") != QLatin1String("false");

  xmlNodePtr set = Find(Find(root, "data_sets"), "data_set");
  description.title = Text(set, "title");
  xmlNodePtr csv = Find(set, "csv");
  QStringList columns;
  for (xmlNodePtr c : Children(Find(csv, "columns"), "column")) columns << Text(c);
  for (xmlNodePtr e : Children(Find(set, "events"), "event")) {
    const QDateTime t = QDateTime::fromString(Text(e, "date"), QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    // Event dates are read in the fixed form, not in the csv date format. Like the data times they
    // are taken as local time, so markers and points line up on the axis.
    if (t.isValid()) description.events.push_back({t.toMSecsSinceEpoch(), Text(e, "letter"), Text(e, "description")});
  }
  for (xmlNodePtr p : Children(Find(Find(root, "period_selector"), "periods"), "period")) {
    const QString count = Attribute(p, "count");
    description.periods.push_back({Attribute(p, "type"), count.isEmpty() ? 1 : count.toInt(), Text(p),
                            Attribute(p, "selected") == QLatin1String("true")});
  }
  for (xmlNodePtr g : Children(Find(Find(Find(root, "charts"), "chart"), "graphs"), "graph")) {
    ChartGraph graph;
    graph.title = Text(g, "title");
    graph.type = Text(g, "type");
    graph.smoothed = Text(g, "smoothed") == QLatin1String("true");
    graph.bullet = Text(g, "bullet");
    graph.bullet_size = Text(g, "bullet_size").toInt();
    graph.color = QColor(QLatin1Char('#') + Text(g, "color"));
    graph.column = Text(Find(g, "data_sources"), "close");
    graph.hidden = Text(g, "hidden") == QLatin1String("true");
    description.graphs.push_back(graph);
  }
  // Only the file name is used and any folder in the setting is dropped: "other/data.csv" is read
  // as "data.csv" beside the settings file.
  const QString data = QFileInfo(settingsFile).dir().filePath(QFileInfo(Text(set, "file_name")).fileName());
  // Comes last because it needs the columns and the finished list of graphs.
  if (!ReadData(data, Text(csv, "separator"), Text(csv, "decimal_separator"), Text(csv, "date_format"), columns, description,
                error)) {
    return std::nullopt;
  }
  return description;
}

}  // namespace quarvis
