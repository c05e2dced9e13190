// Property and query links of the report fill.
#include "report_generator/fill/fill_queries.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "appbase/db/sql_reach.h"
#include "platform/core/volmora.h"
#include "report_generator/fill/fill_collect.h"
#include "appbase/template_links/link_text.h"
#include "report_generator/spreadsheet/cell_names.h"

namespace kalvor {

using vapp::volmora;

namespace {

void Select(vsheet::Spreadsheet& book, int sheet, int* current) {
  if (*current != sheet) {
    book.SelectSheet(sheet);
    *current = sheet;
  }
}

// The session refuses every write: SQLite's query-only switch, or PostgreSQL's read-only
// transactions. Set again before every query, so no query can leave it off for the next.
void ReadOnlySession(volmora& db) {
  try {
    db.Execute("PRAGMA query_only=1");
  } catch (const vapp::DbError&) {
    try {
      db.Execute("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
    } catch (const vapp::DbError& e) {
      throw vapp::DbError(e.code(), std::string("the data source cannot be made read-only: ") + e.what());
    }
  }
}

// An integer key of a query link: absent reads 0; a text that is no integer is refused when the
// settings say so, else read as its leading number.
int IntegerKey(std::string_view text, const char* key, bool strict) {
  const std::string value = vlinks::KeyValue(text, key);
  if (!strict || value.empty()) return Decimal(value);
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(value.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) {
    throw vapp::DbError(std::string("the query link's ") + key + " is no number: " + std::string(text));
  }
  return static_cast<int>(v);
}

// One value of a query's row for its cell: the ASTIME column's mark as a date, a number column's
// value as the very number the database gives (NULL as an empty cell), anything else as its text.
// A number never passes through a text, which the cell would keep as text and a locale misread.
vauto::Variant CellValue(volmora& db, int column, int as_time) {
  constexpr int kIntegerColumn = 4, kNumberColumn = 8;  // the database class's column types
  if (column == as_time) return vauto::Variant::Date(Second2OleDate(static_cast<uint32_t>(db.GetInt(column))));
  const int type = db.ColumnType(column);
  if (type == kIntegerColumn || type == kNumberColumn) {
    const double value = db.GetDouble(column);
    return db.DataLength() > 0 ? vauto::Variant::R8(value) : vauto::Variant();
  }
  return vauto::Variant::Str(db.GetString(column));
}

// Runs `fill` for one link; a failure is thrown on (without mark_bad_links), or logged and shown
// in the link's cell. 1 when the link failed.
template <class Fill>
int OneLink(vsheet::Spreadsheet& book, FillLog& log, const LinkCell& cell, Fill fill) {
  try {
    fill();
    return 0;
  } catch (const vapp::DbError& e) {
    if (!log.Settings().mark_bad_links) throw;
    log.Log(1, "Error while direct SQL execution - %s", e.what());
    if (log.failure.empty()) log.failure = e.what();
    const std::string text = *e.what() != '\0' ? e.what() : "Error while direct SQL execution";
    book.SetValue(vsheet::CellAddr(cell.Row, cell.Column), vauto::Variant::Str(text));
    book.SetColor(vsheet::CellAddr(cell.Row, cell.Column), kBadLinkColour);
    return 1;
  }
}

}  // namespace

std::optional<std::string> BuildQuery(std::string_view comment, const std::vector<dtrec>& markers,
                                      vlinks::ShiftRule rule) {
  vlinks::QueryLink q;
  q.Select = vlinks::KeyValue(comment, "SELECT");
  q.From = vlinks::KeyValue(comment, "FROM");
  q.Where = vlinks::KeyValue(comment, "WHERE");
  q.OrderBy = vlinks::KeyValue(comment, "ORDERBY");
  return vlinks::QuerySql(
      q, [&](std::string_view name, int shift) { return MarkerMoment(markers, name, shift); }, rule);
}

std::string BuildQuery(std::string_view comment, const std::vector<dtrec>& markers) {
  auto sql = BuildQuery(comment, markers, vlinks::ShiftRule::kLeading);
  return sql ? *sql : std::string();
}

bool HasSecondStatement(std::string_view sql) {
  // Quotes, escapes and comments are not followed: a ";" with anything but blanks after it is
  // refused wherever it stands, so no way of writing a literal can hide a second statement.
  size_t semicolon = sql.find(';');
  return semicolon != std::string_view::npos && sql.find_first_not_of(" \t\r\n;", semicolon) != std::string_view::npos;
}

void OpenReadOnly(volmora& db, const FillSettings& settings, const std::string& dsn) {
  OpenOnServer(db, settings, dsn.c_str());
  ReadOnlySession(db);
}

int FillPropertyLinks(vsheet::Spreadsheet& book, FillTables& t, FillLog& log, int* current_sheet) {
  if (t.props.empty()) return 0;
  volmora cnf;
  int bad = 0;
  for (const proprec& p : t.props) {
    Select(book, p.Cell.Sheet, current_sheet);
    bad += OneLink(book, log, p.Cell, [&] {
      OpenOnServer(cnf, log.Settings(), "VOLMORACNF");
      // Key and serial number come from the template: bound values, never SQL.
      cnf.Execute("SELECT PrpVal FROM TB_Prop,TB_Devices WHERE (PrpKey=?) AND (SerialNumb=?) AND (Id=(DevId+?))",
                  p.PropKey, p.SN, 0x10000000);
      const int r = cnf.Fetch();
      const std::string value = r == 0 ? std::string(cnf.GetString(1)) : log.Settings().missing_property;
      if (r == 0 || !value.empty()) {
        book.SetValue(vsheet::CellAddr(p.Cell.Row, p.Cell.Column), vauto::Variant::Str(value));
      }
    });
  }
  return bad;
}

int FillQueryLinks(vsheet::Spreadsheet& book, FillTables& t, FillLog& log, int* current_sheet) {
  if (t.queries.empty()) return 0;
  const FillSettings& settings = log.Settings();
  const bool strict = settings.strict_numbers;
  volmora db;
  int bad = 0;
  for (const dsnrec& q : t.queries) {
    Select(book, q.Cell.Sheet, current_sheet);
    bad += OneLink(book, log, q.Cell, [&] {
      const int as_time = IntegerKey(q.Text, "ASTIME", strict);
      int limit = IntegerKey(q.Text, "LIMIT", strict);
      if (limit <= 0) limit = settings.query_limit;
      const bool shift = IntegerKey(q.Text, "SHIFT", strict) != 0;
      const std::optional<std::string> built =
          BuildQuery(q.Text, t.markers, strict ? vlinks::ShiftRule::kStrict : vlinks::ShiftRule::kLeading);
      if (!built) throw vapp::DbError("a marker reference of the query has a shift that is no integer: " + q.Text);
      const std::string& sql = *built;
      if (HasSecondStatement(sql)) throw vapp::DbError("more than one statement in the query: " + sql);
      // The report's reader may be a user who could never read these: refused as the SQL page does.
      if (const char* why = vapp::SqlReachRefusal(sql)) throw vapp::DbError(std::string(why) + ": " + sql);
      OpenReadOnly(db, settings, vlinks::KeyValue(q.Text, "DSN"));
      db.Execute(sql.c_str());
      const int columns = std::max(1, db.ColNumbers());

      // The rows within the limit go to the sheet as one block; the rows past it are counted.
      std::vector<std::vector<vauto::Variant>> rows;
      int j = 0;
      while (db.Fetch() == 0) {
        if (j < limit) {
          std::vector<vauto::Variant>& row = rows.emplace_back();
          row.reserve(static_cast<size_t>(columns));
          for (int c = 1; c <= columns; ++c) row.push_back(CellValue(db, c, as_time));
        }
        ++j;
      }
      const int written = static_cast<int>(rows.size());
      if (written > 0) {
        // The cells below the first row move down, so that the template's cells under the link
        // stay below the result.
        if (shift) {
          for (int k = 1; k < written; ++k) {
            for (int c = 0; c < columns; ++c) book.InsertCell(q.Cell.Row + k, q.Cell.Column + c);
          }
        }
        vauto::SafeArray block(0, written, 0, columns);
        for (int k = 0; k < written; ++k) {
          for (int c = 0; c < columns; ++c) {
            block.At(k, c) = std::move(rows[static_cast<size_t>(k)][static_cast<size_t>(c)]);
          }
        }
        book.SetRangeValues(vsheet::RangeAddr(q.Cell.Row, q.Cell.Column, written, columns), block);
      }
      if (j > limit) {
        book.SetValue(vsheet::CellAddr(q.Cell.Row + limit, q.Cell.Column),
                      vauto::Variant::Str(Format("-- row limit (%d) overflow (%d) --", limit, j)));
      }
    });
  }
  return bad;
}

}  // namespace kalvor
