// Time limits and confined reads of statements (see statement_limits.h).
#include "platform/core/db/statement_limits.h"

#include <sqlite3.h>

#include <chrono>
#include <vector>

#include "platform/core/db/odbc_connection.h"
#include "platform/os/ascii_text.h"

namespace vcore::odbc {
namespace {

// SQLite calls the progress handler every this many steps of a statement's program: often enough
// to stop within milliseconds, seldom enough to cost nothing measurable.
constexpr int kProgressSteps = 1000;

thread_local int64_t t_deadline_ms = 0;  // of the steady clock; 0: none
thread_local size_t t_value_limit = 0;    // bytes; 0: none
thread_local bool t_value_limit_met = false;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int PastDeadline(void*) { return t_deadline_ms != 0 && NowMs() >= t_deadline_ms ? 1 : 0; }

int AuthorizeRead(void*, int action, const char* table, const char*, const char*, const char*) {
  return action == SQLITE_READ && table != nullptr && ConfinedOut(table) ? SQLITE_DENY : SQLITE_OK;
}

// A dollar-quoting tag ("$vm<n>$", `kind` for <n>'s start) that does not occur in the text.
std::string QuoteTag(std::string_view text, char kind) {
  for (int n = 0;; ++n) {
    std::string tag = std::string("$vm") + kind + std::to_string(n) + "$";
    if (text.find(tag) == std::string_view::npos) return tag;
  }
}

}  // namespace

void SetThreadDeadline(int ms) { t_deadline_ms = ms > 0 ? NowMs() + ms : 0; }

int64_t ThreadTimeLeft() {
  if (t_deadline_ms == 0) return -1;
  int64_t left = t_deadline_ms - NowMs();
  return left > 0 ? left : 0;
}

bool ThreadDeadlinePassed() { return t_deadline_ms != 0 && NowMs() >= t_deadline_ms; }

void SetThreadValueLimit(size_t bytes) {
  t_value_limit = bytes;
  t_value_limit_met = false;
}

size_t ThreadValueLimit() { return t_value_limit; }

bool ThreadValueLimitMet() { return t_value_limit_met; }

void MeetThreadValueLimit() { t_value_limit_met = t_value_limit != 0; }

void FollowValueLimit(void* db, bool confined) {
  // Past the engine's own maximum the engine keeps its maximum.
  size_t limit = !confined || t_value_limit == 0 || t_value_limit > 0x7FFFFFFF ? 0x7FFFFFFF : t_value_limit;
  sqlite3_limit(static_cast<sqlite3*>(db), SQLITE_LIMIT_LENGTH, static_cast<int>(limit));
}

void WatchDeadline(void* db) {
  sqlite3_progress_handler(static_cast<sqlite3*>(db), kProgressSteps, PastDeadline, nullptr);
}

bool ConfinedOut(std::string_view table) {
  return vos::EqualNoCase(table, "tb_user") || vos::StartsWithNoCase(table, "sqlite_");
}

bool ConfineSqliteReads(void* db) {
  return db != nullptr && sqlite3_set_authorizer(static_cast<sqlite3*>(db), AuthorizeRead, nullptr) == SQLITE_OK;
}

bool PlanReachesDataOnly(Connection& conn, std::string_view sql, std::string* why) {
  // The plan is looked at where it is made: it may be large (the planner writes the constants it
  // folds, a value of any size, into it), and nothing of it comes here but the refusal.
  std::string block = QuoteTag(sql, 'b'), text = QuoteTag(sql, 't');
  std::string check =
      "DO " + block + "\nDECLARE plan json; reached text;\nBEGIN\n"
      "EXECUTE 'EXPLAIN (VERBOSE, FORMAT JSON) ' || " + text + std::string(sql) + text + " INTO plan;\n"
      "SELECT string_agg(coalesce(n->>'Schema', '?') || '.' || (n->>'Relation Name'), ' ') INTO reached "
      "FROM jsonb_path_query(plan::jsonb, 'strict $.**') AS n "
      "WHERE jsonb_typeof(n) = 'object' AND n->>'Relation Name' IS NOT NULL AND (n->>'Schema' IS NULL "
      "OR lower(n->>'Schema') IN ('pg_catalog', 'information_schema', 'pg_toast') "
      "OR lower(n->>'Relation Name') = 'tb_user');\n"
      "IF reached IS NOT NULL THEN\n"
      "RAISE EXCEPTION 'the statement reaches %, which is not open to it', reached;\n"
      "END IF;\nEND\n" + block;
  Statement probe(conn);
  if (probe.Execute(check)) return true;
  *why = conn.Error();
  return false;
}

}  // namespace vcore::odbc
