// The refusal of statements that reach further than the data they are meant for.
#include "appbase/db/sql_reach.h"

#include <cctype>
#include <string>

#include "platform/os/ascii_text.h"

namespace vapp {

namespace {

// Names (or the first letters of names) of functions that reach outside the database or the
// session: SQLite's library loading; PostgreSQL's files and folders, large objects, other servers,
// signals to sessions, settings, the server's own control, sleeps and statements run from a text.
constexpr const char* kOutsideCalls[] = {
    "load_extension", "fts3_tokenizer", "pg_read", "pg_ls_", "pg_stat_file", "pg_file", "lo_",
    "dblink", "pg_terminate", "pg_cancel", "pg_signal", "pg_reload", "pg_rotate", "pg_promote",
    "pg_sleep", "set_config", "pg_advisory", "pg_try_advisory", "pg_logical", "pg_replication",
    "pg_create", "pg_drop", "pg_switch", "pg_backup", "pg_start", "pg_stop", "pg_import",
    "pg_export", "pg_wal", "ts_stat", "ts_rewrite", "pg_notify"};

// True when a word of the statement (outside or inside double quotes) names such a function.
bool CallsOutside(const std::string& low) {
  std::string word;
  for (size_t i = 0; i <= low.size(); ++i) {
    char ch = i < low.size() ? low[i] : ' ';
    if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '$') {
      word += ch;
      continue;
    }
    for (const char* name : kOutsideCalls) {
      if (word.rfind(name, 0) == 0) return true;
    }
    word.clear();
  }
  return false;
}

}  // namespace

const char* SqlReachRefusal(std::string_view sql) {
  const std::string low = vos::LowerAscii(sql);
  if (low.find("tb_user") != std::string::npos) return "таблица пользователей недоступна";
  if (low.find("u&") != std::string::npos || low.find("_to_xml") != std::string::npos)
    return "такие обращения к таблицам не разрешены";
  if (CallsOutside(low)) return "функции, выходящие за пределы базы, не разрешены";
  return nullptr;
}

}  // namespace vapp
