// The chart drawing (see chart_drawing.h).
#include "tools/Quarvis/chart_drawing.h"

#include <QAreaSeries>
#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QScatterSeries>
#include <QSplineSeries>
#include <QToolTip>
#include <QValueAxis>
#include <algorithm>
#include <limits>
#include <map>

namespace quarvis {
namespace {

// The step outline of a graph: each value held until the next point.
QLineSeries* Steps(const std::vector<ChartPoint>& points) {
  auto* s = new QLineSeries;
  for (size_t i = 0; i < points.size(); ++i) {
    // From the second point on, the previous value is appended again at the new time, so the line
    // runs flat and then jumps upright. Points (0, 5) and (10, 8) become (0, 5), (10, 5), (10, 8).
    if (i > 0) s->append(static_cast<qreal>(points[i].ms), points[i - 1].value);
    s->append(static_cast<qreal>(points[i].ms), points[i].value);
  }
  return s;
}

// Columns: a filled area between the value axis' zero and the top of a column at each point,
// the columns as wide as 60 % of the shortest distance between points.
QAreaSeries* Columns(const std::vector<ChartPoint>& points) {
  qint64 gap = std::numeric_limits<qint64>::max();
  for (size_t i = 1; i < points.size(); ++i) gap = std::min(gap, points[i].ms - points[i - 1].ms);
  // Half a column's width is 0.3 of the gap: points 60000 ms apart give 18000 ms to each side,
  // 36000 ms in all. A single point, or two points at the same time (gap 0), falls back to 30
  // minutes to each side.
  const qreal half = points.size() > 1 && gap > 0 ? gap * 0.3 : 30 * 60 * 1000.0;
  auto* upper = new QLineSeries;
  auto* lower = new QLineSeries;
  for (const ChartPoint& p : points) {
    const qreal x = static_cast<qreal>(p.ms);
    // The upper edge returns to zero at both sides of a column. Between columns it therefore lies
    // on the lower edge, and nothing is filled there.
    upper->append(x - half, 0);
    upper->append(x - half, p.value);
    upper->append(x + half, p.value);
    upper->append(x + half, 0);
    lower->append(x - half, 0);
    lower->append(x + half, 0);
  }
  return new QAreaSeries(upper, lower);
}

}  // namespace

std::pair<qint64, qint64> PeriodRange(const ChartPeriod& period, qint64 first, qint64 last) {
  const QDateTime end = QDateTime::fromMSecsSinceEpoch(last);
  // This stays invalid for a type that none of the tests below match, which selects the whole
  // range. Days, months and years are counted on the calendar, so one month back from 31 March is
  // the last day of February.
  QDateTime start;
  if (period.type == QLatin1String("hh")) start = end.addSecs(-3600LL * period.count);
  if (period.type == QLatin1String("DD")) start = end.addDays(-period.count);
  if (period.type == QLatin1String("MM")) start = end.addMonths(-period.count);
  if (period.type == QLatin1String("YYYY")) start = end.addYears(-period.count);
  if (!start.isValid()) return {first, last};
  // A start before the first point is cut to it: with three hours of data, a period of one day
  // gives just those three hours.
  return {std::max(first, start.toMSecsSinceEpoch()), last};
}

QChart* DrawChart(const ChartDescription& description) {
  auto* chart = new QChart;
  chart->setTitle(description.title);
  chart->setBackgroundBrush(description.background);
  chart->legend()->setVisible(description.legend);
  auto* time = new QDateTimeAxis;
  time->setFormat(QStringLiteral("dd.MM.yy HH:mm"));
  auto* values = new QValueAxis;
  chart->addAxis(time, Qt::AlignBottom);
  chart->addAxis(values, Qt::AlignLeft);
  // The extremes are swapped on purpose: if neither a point nor an event narrows them, first stays
  // above last, which is the test for an empty chart further down.
  qint64 first = std::numeric_limits<qint64>::max(), last = std::numeric_limits<qint64>::min();
  double lo = 0, hi = 1;
  bool any = false;
  for (const ChartGraph& g : description.graphs) {
    for (const ChartPoint& p : g.points) {
      first = std::min(first, p.ms);
      last = std::max(last, p.ms);
      // The first value replaces the default range 0 to 1 instead of being merged with it;
      // otherwise 0 and 1 would always count as data. Hidden graphs take part too, since they are
      // skipped only after this loop.
      lo = any ? std::min(lo, p.value) : p.value;
      hi = any ? std::max(hi, p.value) : p.value;
      any = true;
    }
    if (g.hidden || g.points.empty()) continue;
    QAbstractSeries* series = nullptr;
    if (g.type == QLatin1String("column")) {
      auto* area = Columns(g.points);
      area->setColor(g.color);
      area->setBorderColor(g.color.darker(120));
      series = area;
    } else {
      QLineSeries* line = nullptr;
      if (g.type == QLatin1String("step")) {
        line = Steps(g.points);
      } else {
        line = g.smoothed ? new QSplineSeries : new QLineSeries;
        for (const ChartPoint& p : g.points) line->append(static_cast<qreal>(p.ms), p.value);
      }
      line->setColor(g.color);
      if (g.bullet != QLatin1String("none") && g.bullet_size > 0) {
        line->setPointsVisible(true);
        line->setMarkerSize(g.bullet_size);
      }
      series = line;
    }
    series->setName(g.title);
    // The series joins the chart before its axes are attached, because Qt Charts attaches an axis
    // only when both belong to the same chart.
    chart->addSeries(series);
    series->attachAxis(time);
    series->attachAxis(values);
  }
  for (const ChartMarker& e : description.events) {
    first = std::min(first, e.ms);
    last = std::max(last, e.ms);
  }
  // Data wholly above zero is shown from zero, where the columns stand. Values from 5 to 8 give 0
  // to 8, and with the margin below an axis from -0.4 to 8.4.
  if (lo > 0 && any) lo = 0;
  // Keeps the axis from having no height: when all values are 0, it runs from 0 to 1 before the
  // margin.
  if (hi <= lo) hi = lo + 1;
  // Events: one marker series per letter, at the foot of the value axis.
  std::map<QString, QScatterSeries*> letters;
  for (const ChartMarker& e : description.events) {
    // A letter seen for the first time gets a null entry in the map; through the reference, the
    // series made below is stored there.
    QScatterSeries*& s = letters[e.letter];
    if (s == nullptr) {
      s = new QScatterSeries;
      s->setName(QStringLiteral("События %1").arg(e.letter));
      s->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
      s->setMarkerSize(9);
      s->setColor(e.letter == QLatin1String("3") ? QColor(Qt::red) : e.letter == QLatin1String("2") ? QColor(255, 140, 0) : QColor(Qt::darkGray));
    }
    // The markers' height is the final lo, so this loop has to come after the corrections of the
    // range above.
    s->append(static_cast<qreal>(e.ms), lo);
  }
  for (auto& [letter, s] : letters) {
    std::vector<ChartMarker> own;
    for (const ChartMarker& e : description.events) {
      if (e.letter == letter) own.push_back(e);
    }
    // The handler runs long after this function has returned, so it holds its own copy of the
    // letter's events rather than a reference to the description. With the series as context, the
    // connection ends when the series is deleted.
    QObject::connect(s, &QXYSeries::hovered, s, [own](const QPointF& point, bool state) {
      if (!state) return;
      for (const ChartMarker& e : own) {
        // Exact comparison works because the marker's x came from the same conversion of the same
        // milliseconds. Of several events at one time, the first in the list is shown.
        if (static_cast<qreal>(e.ms) == point.x()) {
          QToolTip::showText(QCursor::pos(), QDateTime::fromMSecsSinceEpoch(e.ms).toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")) +
                                                 QLatin1Char('\n') + e.description);
          return;
        }
      }
    });
    chart->addSeries(s);
    s->attachAxis(time);
    s->attachAxis(values);
  }
  if (first > last) {
    first = QDateTime::currentMSecsSinceEpoch();
    last = first + 3600 * 1000;
  }
  // A single moment would give the time axis no width, so it gets one minute.
  if (first == last) last = first + 60 * 1000;
  time->setRange(QDateTime::fromMSecsSinceEpoch(first), QDateTime::fromMSecsSinceEpoch(last));
  const double margin = (hi - lo) * 0.05;
  values->setRange(lo - margin, hi + margin);
  return chart;
}

}  // namespace quarvis
