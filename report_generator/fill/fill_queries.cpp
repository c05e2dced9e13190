// Property and query links of the report fill.
#include "report_generator/fill/fill_queries.h"

#include <algorithm>
#include <memory>

#include "platform/core/volmora.h"
#include "report_generator/fill/fill_collect.h"
#include "report_generator/links/link_text.h"
#include "report_generator/links/query_link.h"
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
  if (db.Execute("PRAGMA query_only=1")) return;
  if (db.Execute("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY")) return;
  throw FillDbError(std::string("the data source cannot be made read-only: ") + db.ErrorText());
}

}  // namespace

std::string BuildQuery(std::string_view comment, const std::vector<dtrec>& markers) {
  vlinks::QueryLink q;
  q.Select = vlinks::KeyValue(comment, "SELECT");
  q.From = vlinks::KeyValue(comment, "FROM");
  q.Where = vlinks::KeyValue(comment, "WHERE");
  q.OrderBy = vlinks::KeyValue(comment, "ORDERBY");
  auto sql = vlinks::QuerySql(
      q, [&](std::string_view name, int shift) { return MarkerMoment(markers, name, shift); },
      vlinks::ShiftRule::kLeading);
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

void FillPropertyLinks(vsheet::Spreadsheet& book, FillTables& t, FillLog& log, int* current_sheet) {
  if (t.props.empty()) return;
  volmora cnf;
  for (const proprec& p : t.props) {
    Select(book, p.Cell.Sheet, current_sheet);
    OpenOnServer(cnf, log.Settings(), "VOLMORACNF");
    // Key and serial number come from the template: quoted literals, never SQL.
    Check(cnf, cnf.Execute("SELECT PrpVal FROM TB_Prop,TB_Devices WHERE (PrpKey=%s) AND (SerialNumb=%s) AND "
                           "(Id=(DevId+%d))",
                           SqlQuote(p.PropKey).c_str(), SqlQuote(p.SN).c_str(), 0x10000000));
    int r = cnf.Fetch();
    if (r == 100) continue;
    if (r != 0) throw FillDbError(cnf.ErrorText());
    book.SetValue(vsheet::CellAddr(p.Cell.Row, p.Cell.Column), vauto::Variant::Str(cnf.GetString(1)));
  }
}

void FillQueryLinks(vsheet::Spreadsheet& book, FillTables& t, FillLog& log, int* current_sheet) {
  if (t.queries.empty()) return;
  volmora db;
  for (const dsnrec& q : t.queries) {
    Select(book, q.Cell.Sheet, current_sheet);
    const int as_time = Decimal(vlinks::KeyValue(q.Text, "ASTIME"));
    int limit = Decimal(vlinks::KeyValue(q.Text, "LIMIT"));
    if (limit <= 0) limit = kDefaultQueryLimit;
    OpenReadOnly(db, log.Settings(), vlinks::KeyValue(q.Text, "DSN"));
    const std::string sql = BuildQuery(q.Text, t.markers);
    if (HasSecondStatement(sql)) throw FillDbError("more than one statement in the query: " + sql);
    Check(db, db.Execute("%s", sql.c_str()));
    const int columns = std::max(1, db.ColNumbers());
    const bool shift = Decimal(vlinks::KeyValue(q.Text, "SHIFT")) != 0;

    // The rows within the limit go to the sheet as one block; the rows past it are counted.
    std::vector<std::vector<vauto::Variant>> rows;
    int j = 0;
    int r;
    while ((r = db.Fetch()) == 0) {
      if (j < limit) {
        std::vector<vauto::Variant>& row = rows.emplace_back();
        row.reserve(static_cast<size_t>(columns));
        for (int c = 1; c <= columns; ++c) {
          if (c == as_time) {
            row.push_back(vauto::Variant::R8(Second2OleDate(static_cast<uint32_t>(db.GetInt(c)))));
          } else {
            row.push_back(vauto::Variant::Str(db.GetString(c)));
          }
        }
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
    if (r != 100) throw FillDbError(db.ErrorText());
    if (j > limit) {
      book.SetValue(vsheet::CellAddr(q.Cell.Row + limit, q.Cell.Column),
                    vauto::Variant::Str(Format("-- row limit (%d) overflow (%d) --", limit, j)));
    }
  }
}

}  // namespace kalvor
