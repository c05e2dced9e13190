// The SQL page: one SELECT typed by the operator, run on the configuration database over a
// connection that cannot change anything, and its result as a table. Only users with the right
// to edit the configuration reach it (the server's logon gate). Statements that hold ';' (a
// second statement), that name the user table, or that use PostgreSQL's ways of reaching a table
// from a text (unicode-escaped names, the *_to_xml functions) are refused before they run.
#include <cstring>
#include <string>

#include "common/base/textcode.h"
#include "appbase/db/volmora_db.h"
#include "platform/os/ascii_text.h"
#include "platform/os/text_escape.h"
#include "web/pages/page_text.h"
#include "web/pages/pages.h"
#include "web/server/web.h"

using namespace vcommon;
using namespace vapp;

namespace webpages {

using vapp::volmora;

namespace {

constexpr size_t kQueryBytes = 1023;


// Why the statement is refused, or NULL.
const char* Refusal(const std::string& sql) {
  std::string low = vos::LowerAscii(sql);
  if (low.find(';') != std::string::npos) return "разрешён только один оператор (без ';')";
  if (low.find("tb_user") != std::string::npos) return "таблица пользователей недоступна";
  if (low.find("u&") != std::string::npos || low.find("_to_xml") != std::string::npos)
    return "такие обращения к таблицам не разрешены";
  return nullptr;
}

// Makes the connection read-only: SQLite's query_only, else PostgreSQL's read-only transactions.
bool ReadOnly(volmora& db) {
  return db.Execute("PRAGMA query_only=1") || db.Execute("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
}

}  // namespace

int SqlPage(web* c, const char* query) {
  std::string text;
  if (query != nullptr) {
    Query q(query);
    if (const char* v = q.Value("Query")) text = ToUtf8(UrlDecode(v, kQueryBytes));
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
    const char* refused = !read_only ? "соединение с базой не удалось сделать только читающим" : Refusal(text);
    if (refused != nullptr) {
      c->Say("<p>ОШИБКА: %s</p>", refused);
      return 1;
    }
    if (!db.Execute("SELECT %s", text.c_str())) {
      c->Say("<p>ОШИБКА: %s</p>", HtmlText(db.ErrorText()).c_str());
      return 1;
    }
    c->Say("<p>ВЫПОЛНЕНО</p>");
    c->Say("<TABLE Width='100%s' CellSpacing=0 CellPadding=0 Border=3>", "%");
    c->Say("<TR>");
    int n = db.ColNumbers();
    for (int i = 1; i <= n; ++i) c->Say("<TH>%s</TH>", HtmlText(db.ColumnName(i)).c_str());
    for (;;) {
      c->Say("</TR>");
      if (db.Fetch() != 0) break;
      c->Say("<TR>");
      for (int i = 1; i <= n; ++i) c->Say("<TD>%s</TD>", HtmlText(db.GetString(i)).c_str());
    }
  }
  c->Say("</TABLE>");
  c->Say("</BODY></HTML>");
  return 1;
}

}  // namespace webpages
