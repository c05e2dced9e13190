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
// than the server's answer limit.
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

// The refused or failed statement's reason in the server's log, with the user who sent it.
void Audit(web* c, const std::string& why) {
  if (c->Server() != nullptr) c->Server()->Audit(c, "SQL пользователя '%s': ОШИБКА: %s", c->user.c_str(), why.c_str());
}

// The database's error, or the time limit when that is what ended the statement.
std::string Failure(web* c, volmora& db) {
  if (!ODBC_ThreadTimePassed()) return db.ErrorText();
  int seconds = c->Server() != nullptr ? c->Server()->options().page_limit_ms / 1000 : 0;
  return "оператор не выполнен за " + std::to_string(seconds) + " с (Web.PageTimeLimit)";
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
    try {
      db.Execute(("SELECT " + text).c_str());  // the user's own read, confined above
    } catch (const DbError&) {
      std::string why = Failure(c, db);
      c->Say("<p>ОШИБКА: %s</p>", HtmlText(why).c_str());
      Audit(c, why);
      return 1;
    }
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
    if (!full && fetched != 100) {  // the statement failed while its rows were read
      std::string why = Failure(c, db);
      c->Say("</TABLE>");
      c->Say("<p>ОШИБКА: %s</p>", HtmlText(why).c_str());
      c->Say("</BODY></HTML>");
      Audit(c, why);
      return 1;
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
