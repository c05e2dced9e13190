// The SQL page: one SELECT typed by the operator, run on the configuration database over a
// connection that cannot change anything, and its result as a table. Only users with the right
// to edit the configuration reach it (the server's logon gate). Statements that hold ';' (a
// second statement), that name the user table, that use PostgreSQL's ways of reaching a table
// from a text (unicode-escaped names, the *_to_xml functions), or that call the engines'
// functions reaching outside the database (files, libraries, large objects, other servers and
// sessions, settings, sleeps) are refused before they run, as is a statement longer than the page
// takes (never cut). A result shows at most kMostRows rows; PostgreSQL stops a statement after
// kStatementLimitMs.
#include <cstring>
#include <string>

#include "common/base/textcode.h"
#include "appbase/db/sql_reach.h"
#include "appbase/db/volmora_db.h"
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
constexpr int kStatementLimitMs = 30000;

// Why the statement is refused, or NULL.
const char* Refusal(const std::string& sql) {
  if (sql.find(';') != std::string::npos) return "разрешён только один оператор (без ';')";
  return SqlReachRefusal(sql);
}

// Makes the connection read-only: SQLite's query_only, else PostgreSQL's read-only transactions
// with a time limit on each statement.
bool ReadOnly(volmora& db) {
  if (db.Execute("PRAGMA query_only=1")) return true;
  return db.Execute("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY") &&
         db.Execute("SET statement_timeout = %d", kStatementLimitMs);
}

// The refused or failed statement's reason in the server's log, with the user who sent it.
void Audit(web* c, const std::string& why) {
  if (c->Server() != nullptr) c->Server()->Audit(c, "SQL пользователя '%s': ОШИБКА: %s", c->user.c_str(), why.c_str());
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
  db.SetThrow(false);
  if (!db.Open("VolmoraCNF")) return 1;  // the answer stays empty
  bool read_only = ReadOnly(db);
  using vos::HtmlText;
  FrameHead(c);
  c->Say("<p>Введите SQL-оператор, без ключевого слова SELECT</p>");
  c->Say("<form action='SQL' method='get' ENCTYPE=multipart/form-data>");
  c->Say("SELECT <input type='text' name='Query' value='%s' size=100>", HtmlText(text).c_str());
  c->Say("<input type='submit' value='Выполнить'>");
  c->Say("</form>");
  c->Say("<FONT  SIZE='-2' COLOR='#AA0000'>Список таблиц:");
  for (const std::string& name : db.Tables()) c->Say(" %s", HtmlText(name).c_str());
  c->Say("</FONT>");
  if (!text.empty()) {
    const char* refused = !read_only ? "соединение с базой не удалось сделать только читающим"
                          : too_long ? "оператор длиннее 1023 байт"
                                     : Refusal(text);
    if (refused != nullptr) {
      c->Say("<p>ОШИБКА: %s</p>", refused);
      Audit(c, refused);
      return 1;
    }
    if (!db.Execute("SELECT %s", text.c_str())) {
      c->Say("<p>ОШИБКА: %s</p>", HtmlText(db.ErrorText()).c_str());
      Audit(c, db.ErrorText());
      return 1;
    }
    c->Say("<p>ВЫПОЛНЕНО</p>");
    c->Say("<TABLE Width='100%s' CellSpacing=0 CellPadding=0 Border=3>", "%");
    c->Say("<TR>");
    int n = db.ColNumbers();
    for (int i = 1; i <= n; ++i) c->Say("<TH>%s</TH>", HtmlText(db.ColumnName(i)).c_str());
    int rows = 0;
    for (;;) {
      c->Say("</TR>");
      if (rows == kMostRows || db.Fetch() != 0) break;
      ++rows;
      c->Say("<TR>");
      for (int i = 1; i <= n; ++i) c->Say("<TD>%s</TD>", HtmlText(db.GetString(i)).c_str());
    }
    if (rows == kMostRows && db.Fetch() == 0) {
      c->Say("</TABLE>");
      c->Say("<p>Показаны первые %d строк</p>", kMostRows);
      c->Say("</BODY></HTML>");
      return 1;
    }
  }
  c->Say("</TABLE>");
  c->Say("</BODY></HTML>");
  return 1;
}

}  // namespace webpages
