// The query dialog's test run: the SQL of the link (marker references replaced by the moments
// last asked), run on a read-only connection to the chosen data source of the template's server,
// with at most `limit` rows kept (100000 when 0) and an overflow line when more came.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "appbase/template_links/time_marker.h"

namespace tavrin {

inline constexpr int kTestRowLimit = 100000;

struct QueryTestResult {
  QString sql;                        // the prepared SQL ("" when it could not be prepared)
  QStringList columns;                // column names (at least one column)
  std::vector<QStringList> rows;      // the rows kept, the ASTIME column as local date and time
  int fetched = 0;                    // rows that came
  QString overflow;                   // "-- row limit (%d) overflow (%d) --" when more came than kept
  QString status;                     // "OK" or the error text
};

// `link` is a query link text (data source and texts); `astime` the 1-based column of marks.
QueryTestResult RunQueryTest(const QString& link, const std::vector<vlinks::dtdef>& markers, const QString& server,
                             int astime, int limit);

}  // namespace tavrin
