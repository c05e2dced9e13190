// The drawing of a chart read back from its files (chart_source.h) on Qt Charts: a time axis and
// a value axis; per graph a line (smoothed as a spline, with round bullets of its size), steps
// (each value held until the next) or columns, in the graph's colour and under its title; the
// device events as markers at the foot of the value axis, one marker series per event letter, each
// marker telling its time and description when the pointer rests on it.
#pragma once

#include <QString>

#include "tools/Quarvis/chart_source.h"

class QChart;

namespace quarvis {

// A new chart of `description` (the caller owns it).
QChart* DrawChart(const ChartDescription& description);

// The time range of a period of the period selector ending at the chart's last time `last`
// (milliseconds): [last - period, last]; "MAX" (or an unknown type) from `first`.
std::pair<qint64, qint64> PeriodRange(const ChartPeriod& period, qint64 first, qint64 last);

}  // namespace quarvis
