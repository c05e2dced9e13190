// The trend chart's two files in the pattern folder (<DataPath>/Patterns/): the chart settings
// "amstock_settings.xml", written from the chart's template and then edited to describe the
// charted parameters (data set, columns, device events, month names, periods, one graph per
// parameter with its type, colour and title), and the data file "data.csv" that the settings name:
// one line per distinct time of the parameters and the events, "yyyy/mm/dd hh:mm:ss" and then
// ",<value>" (the shared value text with '.' decimals) per parameter, empty where it has no value then; lines end with
// CR LF. Up to 64 parameters are charted over one span (the earliest start and the latest end of
// their spans). Series of 2000 values or more of non-periodic parameters may be thinned.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "tools/Quarvis/listed_parameters.h"
#include "tools/Quarvis/time_merge.h"

namespace quarvis {

inline constexpr size_t kChartLimit = 64;
inline constexpr const char* kChartSettingsFile = "amstock_settings.xml";
inline constexpr const char* kChartDataFile = "data.csv";

// The chart window's choices.
struct ChartOptions {
  bool level1 = false;  // show events of level 1 ("Уровень1") and 2
  bool level2 = false;
  QString type = QStringLiteral("step");  // "line", "column" or "step"
  bool thin = true;                       // "Децимация,%"
  double percent = 2;                     // its parameter
};

struct ChartEvent {
  uint32_t time = 0;
  int level = 0;
  QString text;
};

struct ChartSeries {
  QString name;
  int period = -1;
  std::vector<TimeValue> rows;
};

struct ChartData {
  std::vector<ChartSeries> series;               // at most kChartLimit
  std::vector<std::vector<ChartEvent>> devices;  // the events of each device, in time order
  int total = 0;                                 // values read
  int kept = 0;                                  // values after thinning
};

// The colour of graph k: "CC0000", "00CC00", "FFAE00", "0000CC", "00CCCC", "CC00CC", "CCCC00",
// then "CCCCCC".
QString GraphColour(size_t k);

// Reads the series of the first kChartLimit parameters over their common span, and the events of
// the devices they read from (the core's device enumeration; levels 1 and 2 only as the options
// say) from each parameter's server. Database failures throw.
ChartData ReadChartData(const std::vector<objinf>& parameters, const ChartOptions& options, ArchiveConnections& archive);

// Thins a series: the first and last values, each new highest and lowest, and each value more
// than `eps` × |last kept| away from the last kept value stay.
void Thin(std::vector<TimeValue>& rows, double eps);
// With thinning chosen, thins the series of 2000 values or more of non-periodic parameters
// (period 0) by percent / 100 and counts what stays. The label "Выбрано <kept> из <total>", or
// "" without thinning.
QString ThinSeries(ChartData& data, const ChartOptions& options);

// Writes the two files into `folder` (made when missing). False when a file cannot be written.
bool WriteChartFiles(const QString& folder, const ChartData& data, const ChartOptions& options);

}  // namespace quarvis
