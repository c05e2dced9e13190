// The chart as the chart window draws it, read back from the two files of the pattern folder:
// the graphs of the settings (type, smoothing, bullets, colour, title, the data column they draw),
// their points from the data file the settings name (in the columns, separator, date format and
// decimal separator the settings give), the device events, the period buttons and the looks
// (background, legend). The data file is read with bounds: lines of at most 64 KiB and at most
// 10,000,000 lines; a file beyond them is refused.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace quarvis {

struct ChartPoint {
  qint64 ms = 0;  // milliseconds since 1970 UTC
  double value = 0;
};

struct ChartGraph {
  QString title;
  QString type;  // "line", "column" or "step"
  bool smoothed = false;
  QString bullet;  // "none", "round_outline", ...
  int bullet_size = 0;
  QColor color;
  QString column;  // the data file's column it draws ("c0")
  bool hidden = false;
  std::vector<ChartPoint> points;
};

struct ChartMarker {
  qint64 ms = 0;
  QString letter;
  QString description;
};

struct ChartPeriod {
  QString type;  // "hh", "DD", "MM", "YYYY", "MAX"
  int count = 1;
  QString title;
  bool selected = false;
};

struct ChartDescription {
  QString title;
  QColor background = Qt::white;
  bool legend = true;
  std::vector<ChartGraph> graphs;
  std::vector<ChartMarker> events;
  std::vector<ChartPeriod> periods;
};

// Reads the settings file and the data file it names (beside it). Nothing, with `error` set, when
// either cannot be read.
std::optional<ChartDescription> ReadChart(const QString& settingsFile, QString* error);

}  // namespace quarvis
