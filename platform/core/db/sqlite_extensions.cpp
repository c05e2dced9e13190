// Extension loading of the embedded engine (see sqlite_extensions.h).
#include "platform/core/db/sqlite_extensions.h"

#include <sqlite3.h>

#include <mutex>

#include "platform/core/db/statement_limits.h"
#include "platform/os/ascii_text.h"

namespace vcore::odbc {
namespace {

thread_local sqlite3* t_last_open = nullptr;

void Refuse(sqlite3_context* context, int, sqlite3_value**) {
  sqlite3_result_error(context, "extension loading is switched off", -1);
}

int OnOpen(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  // Ours win over the built-in functions of the same name and argument count, whatever the
  // driver switches on afterwards.
  for (int args : {1, 2}) {
    sqlite3_create_function(db, "load_extension", args, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, Refuse, nullptr,
                            nullptr);
  }
  WatchDeadline(db);
  t_last_open = db;
  return SQLITE_OK;
}

}  // namespace

void GuardEngineOpens() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_auto_extension(reinterpret_cast<void (*)()>(OnOpen)); });
}

void* SwitchOffExtensionsOfLastOpen() {
  sqlite3* db = t_last_open;
  t_last_open = nullptr;
  return db != nullptr && sqlite3_enable_load_extension(db, 0) == SQLITE_OK ? db : nullptr;
}

void ForgetLastOpen() { t_last_open = nullptr; }

bool AsksForExtensions(std::string_view connection_string) {
  return vos::ContainsNoCase(connection_string, "loadext");
}

}  // namespace vcore::odbc
