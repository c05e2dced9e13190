// The trend chart's settings and data files (see chart_files.h).
#include "tools/Quarvis/chart_files.h"

#include <QDir>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "common/xml/zulxml.h"
#include "components/data/tvolmora.h"
#include "components/data/unit_routines.h"
#include "components/jobdoc/xml_helpers.h"
#include "components/widgets/format_settings.h"
#include "platform/core/volmora.h"
#include "tools/Quarvis/time_texts.h"

namespace quarvis {
namespace {

// The template of the settings: what the edits below leave as it is (the chart's looks).
constexpr const char* kSettingsTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<settings>
  <font>DejaVu Sans</font>
  <background>
    <color>FFFFFF</color>
  </background>
  <legend>
    <enabled>true</enabled>
  </legend>
</settings>
)";

// The limit is inclusive: a series of 1999 values stays whole, one of 2000 is thinned.
constexpr size_t kThinFrom = 2000;

using vcommon::zulxml;

// The direct child `name` of `parent`, appended when missing.
xmlNodePtr Child(zulxml& doc, xmlNodePtr parent, const char* name) { return doc.NodeCreate(parent, name, 0); }

// A new last child `name` of `parent` with the text.
xmlNodePtr Add(zulxml& doc, xmlNodePtr parent, const char* name, const QString& text) {
  xmlNodePtr node = doc.NodeCreate(parent, name, vcommon::kXmlAppend);
  doc.SetContent(node, text.toUtf8().constData());
  return node;
}

void SetText(zulxml& doc, xmlNodePtr node, const char* text) { doc.SetContent(node, text); }

// Takes away the first child until none is left. This relies on NodeDelete unlinking the node, so
// that the next one moves up to be first; otherwise the loop would not end.
void RemoveChildren(zulxml& doc, xmlNodePtr node) {
  while (node->children != nullptr) doc.NodeDelete(node->children);
}

// Steps of the settings' edit.
void EditSettings(zulxml& doc, const ChartData& data, const ChartOptions& options) {
  xmlNodePtr root = doc.Root();
  SetText(doc, Child(doc, root, "max_series"), "0");
  SetText(doc, Child(doc, root, "equal_spacing"), "false");
  SetText(doc, Child(doc, root, "redraw"), "true");
  xmlNodePtr menu = Child(doc, Child(doc, root, "context_menu"), "menu");
  doc.SetPropA(menu, "function_name", "printChart");
  doc.SetPropA(menu, "title", "Печать");

  xmlNodePtr sets = Child(doc, root, "data_sets");
  // Add appends without looking for an existing node, so the lists are emptied before they are
  // filled; running the edit on a filled document would otherwise double their entries.
  RemoveChildren(doc, sets);
  xmlNodePtr set = vjobdoc::FindOrAddChild(sets, "data_set", "did", "0");
  Add(doc, set, "title", QStringLiteral("Просмотр БД Вольмора в виде графиков"));
  Add(doc, set, "short", QStringLiteral("Просмотр БД"));
  Add(doc, set, "color", QStringLiteral("317dc9"));
  Add(doc, set, "file_name", QString::fromLatin1(kChartDataFile));
  // These settings describe the lines that WriteData produces, and ReadChart takes the separator,
  // date format and decimal sign from here. A change to the written format has to be made in both
  // places.
  xmlNodePtr csv = doc.NodeCreate(set, "csv", vcommon::kXmlAppend);
  Add(doc, csv, "reverse", QStringLiteral("false"));
  Add(doc, csv, "separator", QStringLiteral(","));
  Add(doc, csv, "date_format", QStringLiteral("YYYY/MM/DD hh:mm:ss"));
  Add(doc, csv, "decimal_separator", QStringLiteral("."));
  xmlNodePtr columns = doc.NodeCreate(csv, "columns", vcommon::kXmlAppend);
  // The order of the columns is the order of the fields in a data line: the date first, then c0,
  // c1 and so on in the order of data.series. The graphs below refer to the same names.
  Add(doc, columns, "column", QStringLiteral("date"));
  for (size_t k = 0; k < data.series.size(); ++k) Add(doc, columns, "column", QStringLiteral("c%1").arg(k));

  // The events of all devices go into one list, device after device, so the list as a whole need
  // not be in time order. The level becomes the letter by which DrawChart groups and colours the
  // markers.
  xmlNodePtr events = Child(doc, set, "events");
  for (const auto& device : data.devices) {
    for (const ChartEvent& e : device) {
      xmlNodePtr event = doc.NodeCreate(events, "event", vcommon::kXmlAppend);
      Add(doc, event, "graph_id", QStringLiteral("none"));
      Add(doc, event, "date", StampTime(e.time));
      Add(doc, event, "letter", QString::number(e.level));
      Add(doc, event, "description", e.text);
    }
  }

  xmlNodePtr months = Child(doc, Child(doc, root, "strings"), "months");
  RemoveChildren(doc, months);
  const char* const names[12][2] = {{"jan", "Янв"}, {"feb", "Фев"}, {"mar", "Мар"}, {"apr", "Апр"},
                                    {"may", "Май"}, {"jun", "Июн"}, {"jul", "Июл"}, {"aug", "Авг"},
                                    {"sep", "Сен"}, {"oct", "Окт"}, {"nov", "Ноя"}, {"dec", "Дек"}};
  for (const auto& m : names) Add(doc, months, m[0], QString::fromUtf8(m[1]));

  xmlNodePtr selector = Child(doc, root, "period_selector");
  SetText(doc, Child(doc, selector, "custom_period_enabled"), "true");
  xmlNodePtr periods = Child(doc, selector, "periods");
  RemoveChildren(doc, periods);
  const char* const kinds[5][2] = {{"hh", "Час"}, {"DD", "Сутки"}, {"MM", "Месяц"}, {"YYYY", "Год"}, {"MAX", "MAX"}};
  for (const auto& p : kinds) {
    xmlNodePtr period = Add(doc, periods, "period", QString::fromUtf8(p[1]));
    doc.SetPropA(period, "type", p[0]);
    // MAX carries no count, and ReadChart takes a missing count as 1. PeriodRange ignores the
    // count for this type.
    if (std::string(p[0]) == "MAX") {
      doc.SetPropA(period, "selected", "true");
    } else {
      doc.SetPropA(period, "count", "1");
    }
  }
  SetText(doc, Child(doc, selector, "custom_period_title"), "Показано за период:");

  xmlNodePtr chart = vjobdoc::FindOrAddChild(Child(doc, root, "charts"), "chart", "cid", "0");
  xmlNodePtr graphs = Child(doc, chart, "graphs");
  RemoveChildren(doc, graphs);
  // Only the line type is smoothed and gets bullets; steps and columns are written with "false"
  // and "none", and without a bullet size.
  const bool line = options.type == QLatin1String("line");
  for (size_t k = 0; k < data.series.size(); ++k) {
    xmlNodePtr graph = vjobdoc::FindOrAddChild(graphs, "graph", "gid", std::to_string(k).c_str());
    Add(doc, graph, "type", options.type);
    Add(doc, graph, "smoothed", line ? QStringLiteral("true") : QStringLiteral("false"));
    Add(doc, graph, "bullet", line ? QStringLiteral("round_outline") : QStringLiteral("none"));
    if (line) Add(doc, graph, "bullet_size", QStringLiteral("4"));
    Add(doc, graph, "connect", QStringLiteral("true"));
    Add(doc, graph, "title", data.series[k].name);
    Add(doc, graph, "color", GraphColour(k));
    // Ties graph k to the data column of the same number, which is how ReadData finds the graph
    // for a field. Title, colour and column thus all follow from one index.
    Add(doc, doc.NodeCreate(graph, "data_sources", vcommon::kXmlAppend), "close", QStringLiteral("c%1").arg(k));
    xmlNodePtr legend = doc.NodeCreate(graph, "legend", vcommon::kXmlAppend);
    for (const char* name : {"date", "period"}) {
      xmlNodePtr item = Add(doc, legend, name, QStringLiteral("{close}"));
      doc.SetPropA(item, "key", "true");
      doc.SetPropA(item, "title", "true");
    }
    Add(doc, graph, "hidden", QStringLiteral("false"));
  }
}

// Merges the parameters' rows and the events' times into lines ordered by time. QSaveFile writes
// to a temporary file and replaces the target only on commit, so an earlier data file stays intact
// until the new one is complete.
bool WriteData(const QString& file, const ChartData& data) {
  QSaveFile out(file);
  if (!out.open(QIODevice::WriteOnly)) return false;
  // Owns the series behind the plain pointers in fields and times, and must outlive the merge.
  // Since each series is held by its own pointer, growth of this vector does not move it.
  std::vector<std::unique_ptr<VectorSeries>> owned;
  std::vector<MergeSeries*> fields, times;
  for (const ChartSeries& s : data.series) {
    owned.push_back(std::make_unique<VectorSeries>(s.rows));
    fields.push_back(owned.back().get());
  }
  // The time lists are completed in this loop before the next one builds series on them, so no
  // list is moved by the growth of event_times once a series refers to it.
  std::vector<std::vector<TimeValue>> event_times;
  for (const auto& device : data.devices) {
    event_times.emplace_back();
    // The 0 is a filler: events only contribute times at which a line is written, and their series
    // are passed apart from the value fields.
    for (const ChartEvent& e : device) event_times.back().push_back({e.time, 0});
  }
  for (const auto& e : event_times) {
    owned.push_back(std::make_unique<VectorSeries>(e));
    times.push_back(owned.back().get());
  }
  const int lines = MergeByTime(fields, times, [&out](uint32_t time, const std::vector<std::optional<double>>& values) {
    QString line = StampTime(time);
    for (const auto& v : values) {
      // The comma is written even when there is no value, so that later fields keep their column.
      // With two series of which only the second has the value 7, the line is the time followed by
      // ",,7".
      line += QLatin1Char(',');
      if (v) line += vgui::ValueText(*v, QLatin1Char('.'));
    }
    out.write((line + QStringLiteral("\r\n")).toUtf8());
  });
  if (lines == 0) {
    // Nothing read: one line at the earliest time, which is then none at all.
    out.write((StampTime(0xFFFFFFFF) + QString(static_cast<qsizetype>(data.series.size()), QLatin1Char(',')) +
               QStringLiteral("\r\n"))
                  .toUtf8());
  }
  // QSaveFile remembers a failed write and then refuses to commit, so the results of the single
  // writes above need no check of their own.
  return out.commit();
}

// The serials of the devices a parameter reads from (the core's enumeration kind 11).
int AddSerial(const char* record, void* context) {
  // Both casts must match what ReadChartData passes: the query itself as context and, in its list,
  // a vector of QString.
  auto* query = static_cast<vcore::EnumDeviceQuery*>(context);
  static_cast<std::vector<QString>*>(query->list)->push_back(vgui::GetKeyValue(QString::fromUtf8(record), QStringLiteral("SERIAL")));
  return 1;
}

}  // namespace

QString GraphColour(size_t k) {
  static const char* const kColours[] = {"CC0000", "00CC00", "FFAE00", "0000CC", "00CCCC", "CC00CC", "CCCC00"};
  // The colour has no leading '#'; ReadChart puts it in front when it builds the QColor.
  return QString::fromLatin1(k < 7 ? kColours[k] : "CCCCCC");
}

ChartData ReadChartData(const std::vector<objinf>& parameters, const ChartOptions& options, ArchiveConnections& archive) {
  ChartData data;
  const size_t n = std::min(parameters.size(), kChartLimit);
  // Starting from the opposite extremes lets the first parameter set both ends. Spans of 100 to
  // 200 and 150 to 400 give 100 to 400, and every series is read over that whole range, not just
  // over its own span.
  uint32_t from = 0xFFFFFFFF, to = 0;
  for (size_t k = 0; k < n; ++k) {
    from = std::min(from, parameters[k].TimeFrom);
    to = std::max(to, parameters[k].TimeTo);
  }
  for (size_t k = 0; k < n; ++k) {
    const objinf& p = parameters[k];
    data.series.push_back({p.Name, p.Period, ReadSeries(archive.For(p.Server), p.ObjId, from, to, PeriodSeconds(p.Period))});
    data.total += static_cast<int>(data.series.back().rows.size());
  }
  // Set here because ThinSeries leaves the counts alone when thinning is off.
  data.kept = data.total;
  // The devices of the parameters, each once, with the server it is configured on.
  std::vector<std::pair<QString, QString>> devices;  // server, serial
  for (size_t k = 0; k < n; ++k) {
    std::vector<QString> serials;
    vcore::EnumDeviceQuery query{parameters[k].ObjId, 0, 0xFFFFFFFF, &serials};
    VolmoraEnum(AddSerial, 11, &query);
    for (const QString& s : serials) {
      // The server is part of the key: the same serial on two servers counts as two devices, while
      // two parameters of one device on one server give a single entry and so one set of events.
      std::pair<QString, QString> device{parameters[k].Server, s};
      if (std::find(devices.begin(), devices.end(), device) == devices.end()) devices.push_back(device);
    }
  }
  for (const auto& [server, serial] : devices) {
    vgui::TVolmora cnf;
    cnf.Server = server;
    cnf.Open(QStringLiteral("VolmoraCNF"));
    cnf.ExecuteBound(QStringLiteral("SELECT DevId FROM TB_Devices WHERE SerialNumb=?"), {serial});
    // Fetch gives 0 when it has delivered a row. DevId is looked up in the configuration database
    // of the device's own server, and the log query below uses it on the archive of that same
    // server.
    const int dev = cnf.Fetch() == 0 ? cnf.GetInt(1) : 0;
    vgui::TVolmora& db = archive.For(server);
    // The bounds are unsigned 32-bit times, widened before binding so that a value such as
    // 4294967295 is not passed as a negative number.
    db.ExecuteBound(QStringLiteral("SELECT Dt,Lev,Code,Text FROM DevLogs WHERE (Dt>=?) AND (Dt<=?) AND (DevId=?) ORDER BY Dt"),
                    {static_cast<qint64>(from), static_cast<qint64>(to), dev});
    // The list is added before the first row is fetched, so a device without events still has its
    // entry, an empty one.
    data.devices.emplace_back();
    while (db.Fetch() == 0) {
      const int level = db.GetInt(2);
      // Only levels 1 and 2 depend on the options; events of other levels are kept whatever is
      // chosen.
      if ((level == 1 && !options.level1) || (level == 2 && !options.level2)) continue;
      data.devices.back().push_back({static_cast<uint32_t>(db.GetInt(1)), level, db.GetString(4)});
    }
  }
  return data;
}

// Works in place: kept never passes j, so no unread row is overwritten. With eps 0.02, the values
// 100, 90, 91, 93, 92 become 100, 90, 93, 92: 90 is a new low, 91 is within 1.8 of 90, 93 is 3
// away from it, and 92 is the last.
void Thin(std::vector<TimeValue>& rows, double eps) {
  if (rows.empty()) return;
  double hi = rows[0].value, lo = hi, last = hi;
  size_t kept = 1;
  for (size_t j = 1; j < rows.size(); ++j) {
    const double v = rows[j].value;
    bool keep = false;
    if (v > hi) {
      hi = v;
      keep = true;
    }
    if (v < lo) {
      lo = v;
      keep = true;
    }
    // The distance is measured from the last kept value, not from the previous row, so a slow
    // drift is caught once it adds up. After a kept 0 the tolerance is 0, and any change is kept.
    if (j + 1 == rows.size() || std::fabs(v - last) > std::fabs(last) * eps) keep = true;
    if (keep) {
      rows[kept++] = rows[j];
      last = v;
    }
  }
  rows.resize(kept);
}

// Has to run before WriteChartFiles, since it shortens the rows that are written. A choice of 2
// percent becomes an eps of 0.02.
QString ThinSeries(ChartData& data, const ChartOptions& options) {
  if (!options.thin) return {};
  const double eps = options.percent / 100;
  data.kept = 0;
  for (ChartSeries& s : data.series) {
    // Series that are short or periodic skip the thinning, but all their rows still count as kept
    // in the label.
    if (s.rows.size() >= kThinFrom && s.period == 0) Thin(s.rows, eps);
    data.kept += static_cast<int>(s.rows.size());
  }
  return QStringLiteral("Выбрано %1 из %2").arg(data.kept).arg(data.total);
}

bool WriteChartFiles(const QString& folder, const ChartData& data, const ChartOptions& options) {
  if (!QDir().mkpath(folder)) return false;
  const QString settings = QDir(folder).filePath(QString::fromLatin1(kChartSettingsFile));
  {
    // The template is committed to disk first because zulxml opens the settings by their path. The
    // block makes sure that this writer is gone before the document is loaded.
    QSaveFile out(settings);
    if (!out.open(QIODevice::WriteOnly) || out.write(kSettingsTemplate) < 0 || !out.commit()) return false;
  }
  bool saved = true;
  {
    zulxml doc(settings.toUtf8().constData(), "settings");
    try {
      EditSettings(doc, data, options);
    } catch (const std::exception&) {
      // The settings keep what the edit reached.
    }
    saved = doc.Save() == 1;
  }
  // WriteData stands first in the condition, so the data file is written even when saving the
  // settings failed; the result is still false then.
  return WriteData(QDir(folder).filePath(QString::fromLatin1(kChartDataFile)), data) && saved;
}

}  // namespace quarvis
