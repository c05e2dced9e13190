// The SQL page: one SELECT typed by the operator, run on the configuration database over a
// connection that cannot change anything, and its result as a table. Only users with the right
// to edit the configuration reach it (the server's logon gate). The page runs on a worker thread
// of the server within the page time limit (SQLite stops the statement, PostgreSQL's statement
// time-out ends it). Statements that hold ';' (a second statement), that name the user table,
// that use PostgreSQL's ways of reaching a table from a text (unicode-escaped names, the *_to_xml
// functions), or that call the engines' functions reaching outside the database (files,
// libraries, large objects, other servers and sessions, settings, sleeps) are refused before they
// run, as is a statement longer than the page takes (never cut); and the connection is confined
// to the data tables, so that a statement reaching the user table, the engines' catalogs or their
// statistics is refused by what it reads, however its text is spelled (ODBC_ConfineReads). On
// PostgreSQL the setting "Web.SqlRole" names a database role that the connection takes for the
// statement (one that cannot read TB_User). A result shows at most kMostRows rows, and no more
// than the server's answer limit; no value of it may be longer than the server's value limit, and
// the rows are read one by one (on PostgreSQL the statement is bounded on the server, which
// sends nothing larger). A statement stopped by the time or the value limit says so, never that
// it was done.
#include <cstring>
#include <string>

#include "common/base/textcode.h"
#include "appbase/db/sql_reach.h"
#include "appbase/db/volmora_db.h"
#include "platform/core/volmora.h"
#include "platform/os/text_escape.h"
#include "web/pages/page_text.h"
#include "web/pages/pages.h"
#include "web/server/server.h"
#include "web/server/web.h"

using namespace vcommon;
using namespace vapp;

namespace webpages {

using vapp::volmora;

namespace {

constexpr size_t kQueryBytes = 1023;
constexpr int kMostRows = 10000;
constexpr size_t kRowReserve = 256 * 1024;  // room kept for one more row and the page's end
constexpr int kShownChars = 512;             // a value shows no more characters than this (GetString)

// Why the statement is refused, or NULL.
const char* Refusal(const std::string& sql) {
  if (sql.find(';') != std::string::npos) return "разрешён только один оператор (без ';')";
  return SqlReachRefusal(sql);
}

enum class Engine { kNone, kSQLite, kPostgreSQL };

// Makes the connection read-only: SQLite's query_only, else PostgreSQL's read-only transactions.
// The engine it found, kNone when neither took.
Engine ReadOnly(volmora& db) {
  try {
    db.Execute("PRAGMA query_only=1");
    return Engine::kSQLite;
  } catch (const DbError&) {
  }
  try {
    db.Execute("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
    return Engine::kPostgreSQL;
  } catch (const DbError&) {
    return Engine::kNone;
  }
}

// A role name as the setting gives it: letters, digits and '_' only (it is put into the SQL).
bool PlainRoleName(const std::string& name) {
  if (name.empty() || name.size() > 63) return false;
  for (char ch : name) {
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_')) return false;
  }
  return true;
}

// Confines what the connection's statements may read, and takes the role of the setting
// "Web.SqlRole" on PostgreSQL. NULL, or why the page runs no statement.
const char* Confine(volmora& db, Engine engine) {
  if (engine == Engine::kPostgreSQL) {
    auto v = vcore::StoredSetting("Web.SqlRole");
    std::string role = v && v->type == vos::RegValue::kText ? v->text : "";
    const char* no_role = "роль базы данных из настройки Web.SqlRole недоступна";
    if (!role.empty()) {
      if (!PlainRoleName(role)) return no_role;
      try {
        db.Execute(("SET ROLE \"" + role + "\"").c_str());  // a plain name, checked above
      } catch (const DbError&) {
        return no_role;
      }
    }
  }
  return ODBC_ConfineReads(db.Connection()) ? nullptr : "соединение нельзя ограничить таблицами данных";
}

// The server's value limit (0: none).
size_t ValueLimit(web* c) { return c->Server() != nullptr ? c->Server()->options().value_limit : 0; }

// The refused or failed statement's reason in the server's log, with the user who sent it.
void Audit(web* c, const std::string& why) {
  if (c->Server() != nullptr) c->Server()->Audit(c, "SQL пользователя '%s': ОШИБКА: %s", c->user.c_str(), why.c_str());
}

// The database's error, or the server's bound that ended the statement: its time limit or the
// length of its values.
std::string Failure(web* c, volmora& db) {
  const webserver::ServerOptions* o = c->Server() != nullptr ? &c->Server()->options() : nullptr;
  if (ODBC_ThreadTimePassed()) {
    return "оператор остановлен: не выполнен за " + std::to_string(o != nullptr ? o->page_limit_ms / 1000 : 0) +
           " с (Web.PageTimeLimit)";
  }
  if (ODBC_ThreadValuePassed()) {
    return "оператор остановлен: значение длиннее " + std::to_string(o != nullptr ? o->value_limit : 0) +
           " байт (Web.ValueLimit)";
  }
  return db.ErrorText();
}

// A column name as a quoted identifier of PostgreSQL.
std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (char ch : name) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return out + "\"";
}

// PostgreSQL sends a result's rows whole, each with its values whole, and its driver takes the
// whole result before the first row is read: the statement is run inside one that cuts its texts
// to what the page shows of them (kShownChars), its binary values to one byte past the value
// limit (read, such a value is refused), its rows to those the page shows and its result to the
// rows that begin within `most_bytes` (0: any), so that nothing larger reaches this process. The
// statement is described first (run for no row) for its columns.
std::string BoundOnServer(volmora& db, const std::string& text, size_t value_limit, size_t most_bytes) {
  const std::string select = "(SELECT " + text + "\n)";  // a comment at its end ends there
  const std::string rows = std::to_string(kMostRows + 1);
  db.Execute(("SELECT * FROM " + select + " AS q LIMIT 0").c_str());
  int n = db.ColNumbers();
  if (n == 0) return "SELECT * FROM " + select + " AS q LIMIT " + rows;
  std::string names, cut, shown, bytes;
  for (int i = 1; i <= n; ++i) {
    std::string col = "c" + std::to_string(i), sep = i > 1 ? ", " : "";
    // The types the core reports (ODBC_GetData): numbers (4, 8), dates and times (9, 10, 11) and
    // binary values (-4); every other column is a text.
    int type = db.ColumnType(i);
    std::string value = col;
    if (type == -4) {
      value = "substring(" + col + " from 1 for " + std::to_string(value_limit + 1) + ")";
    } else if (type != 4 && type != 8 && type != 9 && type != 10 && type != 11) {
      value = "left(" + col + "::text, " + std::to_string(kShownChars) + ")";
    }
    names += sep + col;
    cut += sep + value + " AS " + col;
    shown += sep + col + " AS " + Quoted(db.ColumnName(i));
    if (value != col) bytes += std::string(bytes.empty() ? "" : " + ") + "coalesce(octet_length(" + col + "), 0)";
  }
  std::string inner = "SELECT " + cut + " FROM " + select + " AS q(" + names + ") LIMIT " + rows;
  if (most_bytes == 0 || bytes.empty()) return "SELECT " + shown + " FROM (" + inner + ") AS cut";
  return "SELECT " + shown + " FROM (SELECT *, sum(" + bytes +
         ") OVER (ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING) AS bytes_before FROM (" + inner +
         ") AS cut) AS w WHERE coalesce(w.bytes_before, 0) <= " + std::to_string(most_bytes);
}

// Whether the statement has a row after those read; a failure is no row.
bool MoreRows(volmora& db) {
  try {
    return db.Fetch() == 0;
  } catch (const DbError&) {
    return false;
  }
}

}  // namespace

int SqlPage(web* c, const char* query) {
  std::string text;
  bool too_long = false;
  if (query != nullptr) {
    Query q(query);
    if (const char* v = q.Value("Query")) {
      std::string bytes = UrlDecode(v);
      too_long = bytes.size() > kQueryBytes;
      text = ToUtf8(bytes);
    }
  }
  volmora db;
  try {
    db.Open("VolmoraCNF");
  } catch (const DbError&) {
    return 1;  // the answer stays empty
  }
  Engine engine = ReadOnly(db);
  const std::vector<std::string>& tables = db.Tables();  // read before the reads are confined
  const char* unconfined = engine == Engine::kNone ? nullptr : Confine(db, engine);
  using vos::HtmlText;
  FrameHead(c);
  c->Say("<p>Введите SQL-оператор, без ключевого слова SELECT</p>");
  c->Say("<form action='SQL' method='get' ENCTYPE=multipart/form-data>");
  c->Say("SELECT <input type='text' name='Query' value='%s' size=100>", HtmlText(text).c_str());
  c->Say("<input type='submit' value='Выполнить'>");
  c->Say("</form>");
  c->Say("<FONT  SIZE='-2' COLOR='#AA0000'>Список таблиц:");
  for (const std::string& name : tables) c->Say(" %s", HtmlText(name).c_str());
  c->Say("</FONT>");
  if (!text.empty()) {
    const char* refused = engine == Engine::kNone ? "соединение с базой не удалось сделать только читающим"
                          : unconfined != nullptr ? unconfined
                          : too_long             ? "оператор длиннее 1023 байт"
                                                 : Refusal(text);
    if (refused != nullptr) {
      c->Say("<p>ОШИБКА: %s</p>", refused);
      Audit(c, refused);
      return 1;
    }
    // A statement stopped by the server's bounds says so and never that it was done.
    auto fail = [&] {
      std::string why = Failure(c, db);
      c->Say("<p>ОШИБКА: %s</p>", HtmlText(why).c_str());
      Audit(c, why);
      return 1;
    };
    try {
      // The user's own read, confined above.
      std::string sql = engine == Engine::kPostgreSQL ? BoundOnServer(db, text, ValueLimit(c), c->answer_limit)
                                                      : "SELECT " + text;
      db.Execute(sql.c_str());
    } catch (const DbError&) {
      return fail();
    }
    if (ODBC_ThreadTimePassed()) return fail();
    const size_t result_at = MemLen(&c->answer);
    c->Say("<p>ВЫПОЛНЕНО</p>");
    c->Say("<TABLE Width='100%s' CellSpacing=0 CellPadding=0 Border=3>", "%");
    c->Say("<TR>");
    int n = db.ColNumbers();
    for (int i = 1; i <= n; ++i) c->Say("<TH>%s</TH>", HtmlText(db.ColumnName(i)).c_str());
    int rows = 0, fetched = 0;
    bool full = false;
    try {
      for (;;) {
        c->Say("</TR>");
        full = rows == kMostRows || c->AnswerFull(kRowReserve);
        if (full || (fetched = db.Fetch()) != 0) break;
        ++rows;
        c->Say("<TR>");
        for (int i = 1; i <= n; ++i) c->Say("<TD>%s</TD>", HtmlText(db.GetString(i)).c_str());
      }
    } catch (const DbError&) {
      fetched = -1;
    }
    if ((!full && fetched != 100) || ODBC_ThreadTimePassed()) {
      // The statement failed or was stopped while its rows were read: what it showed is taken back.
      c->CutAnswer(result_at);
      return fail();
    }
    if (full && MoreRows(db)) {
      c->Say("</TABLE>");
      c->Say("<p>Показаны первые %d строк</p>", rows);
      c->Say("</BODY></HTML>");
      return 1;
    }
  }
  c->Say("</TABLE>");
  c->Say("</BODY></HTML>");
  return 1;
}

}  // namespace webpages
