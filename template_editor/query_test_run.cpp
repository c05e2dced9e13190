// The query dialog's test run (see query_test_run.h).
#include "template_editor/query_test_run.h"

#include "components/data/tvolmora.h"
#include "components/data/unit_routines.h"
#include "platform/core/volmora.h"
#include "report_generator/fill/fill_queries.h"
#include "appbase/template_links/link_text.h"
#include "appbase/template_links/query_link.h"

namespace tavrin {

namespace {

// The session may read only: the SQL is the template's, and templates come from anywhere.
void ReadOnlySession(vgui::TVolmora& db) {
  try {
    db.Execute(QStringLiteral("PRAGMA query_only=1"));
  } catch (const vgui::DbError&) {
    try {
      db.Execute(QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"));
    } catch (const vgui::DbError& e) {
      throw vgui::DbError(e.code(), std::string("the data source cannot be made read-only: ") + e.what());
    }
  }
}

// A mark as the core's local date and time.
QString LocalDateTime(uint32_t mark) {
  vcommon::SYSTEMTIME t{};
  Second2SystemTime(mark, &t);
  // Pads with zeros: 5 March 2024, 7:08:09 gives "05.03.2024 07:08:09".
  return QString::asprintf("%02d.%02d.%04d %02d:%02d:%02d", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute, t.wSecond);
}

}  // namespace

// Database errors come back in status, not as exceptions; sql, columns and rows keep whatever was
// gathered before the failure.
QueryTestResult RunQueryTest(const QString& link, const std::vector<vlinks::dtdef>& markers, const QString& server,
                             int astime, int limit) {
  QueryTestResult result;
  if (limit <= 0) limit = kTestRowLimit;
  const std::string text = link.toStdString();
  std::optional<std::string> sql = vlinks::PrepareSQL(text, markers);
  if (!sql) {
    result.status = QStringLiteral("a marker reference in WHERE has a shift that is no integer");
    return result;
  }
  result.sql = QString::fromStdString(*sql);
  // One statement only, as the report generator runs query links.
  if (kalvor::HasSecondStatement(*sql)) {
    result.status = QStringLiteral("more than one statement in the query");
    return result;
  }
  vgui::TVolmora db;
  db.Server = server;
  try {
    db.Open(QString::fromStdString(vlinks::KeyValue(text, "DSN")));
    // Has to precede Execute, so that the template's SQL meets the read-only setting; a throw here
    // skips that SQL altogether.
    ReadOnlySession(db);
    db.Execute(result.sql);
    // A statement that reports no columns still counts as one, so the header and each row have at
    // least one entry.
    const int count = std::max(1, db.GetColNumber());
    for (int col = 1; col <= count; ++col) result.columns << db.GetColName(col);
    // Reads on past the limit just to count. With limit 100 and 250 rows, 100 are kept, fetched
    // ends at 250 and the overflow line names both numbers; a huge result is therefore read to its
    // end.
    while (db.Fetch() == 0) {
      if (result.fetched < limit) {
        QStringList row;
        for (int col = 1; col <= count; ++col) {
          row << (col == astime ? LocalDateTime(static_cast<uint32_t>(db.GetInt(col))) : db.GetString(col));
        }
        result.rows.push_back(std::move(row));
      }
      ++result.fetched;
    }
    // Exactly as many rows as the limit gives no overflow line.
    if (result.fetched > limit) {
      result.overflow = QStringLiteral("-- row limit (%1) overflow (%2) --").arg(limit).arg(result.fetched);
    }
    result.status = QStringLiteral("OK");
  } catch (const std::exception& e) {
    result.status = QString::fromUtf8(e.what());
  }
  return result;
}

}  // namespace tavrin
