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

// Reads the JSON string that begins at text[*pos] (its opening quote): *pos ends after it.
std::string JsonString(std::string_view text, size_t* pos) {
  std::string out;
  size_t i = *pos + 1;
  for (; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    char e = text[++i];
    if (e == 'u' && i + 4 < text.size()) {
      unsigned v = static_cast<unsigned>(std::stoul(std::string(text.substr(i + 1, 4)), nullptr, 16));
      out += v < 0x80 ? static_cast<char>(v) : '?';  // names that matter here are ASCII
      i += 4;
    } else {
      out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
    }
  }
  *pos = i + 1;
  return out;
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

void FollowValueLimit(void* db) {
  // Past the engine's own maximum the engine keeps its maximum.
  size_t limit = t_value_limit == 0 || t_value_limit > 0x7FFFFFFF ? 0x7FFFFFFF : t_value_limit;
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

std::string PlannedRelations(std::string_view plan) {
  // Keys come in the order the planner writes them: a scan node's "Relation Name" is followed by
  // its "Schema" (VERBOSE) inside the same object.
  std::string out, key, relation;
  bool have_relation = false;
  auto emit = [&](const std::string& schema) {
    if (!out.empty()) out += ' ';
    out += schema + "." + relation;
    have_relation = false;
  };
  for (size_t i = 0; i < plan.size();) {
    char ch = plan[i];
    if (ch == '"') {
      std::string text = JsonString(plan, &i);
      size_t next = plan.find_first_not_of(" \t\r\n", i);
      if (next != std::string_view::npos && plan[next] == ':') {
        key = text;
        i = next + 1;
        continue;
      }
      if (key == "Relation Name") {
        if (have_relation) emit("?");
        relation = text;
        have_relation = true;
      } else if (key == "Schema" && have_relation) {
        emit(text);
      }
      key.clear();
      continue;
    }
    if ((ch == '{' || ch == '}') && have_relation) emit("?");
    ++i;
  }
  if (have_relation) emit("?");
  return out;
}

bool PlanReachesDataOnly(Connection& conn, std::string_view sql, std::string* why) {
  Statement probe(conn);
  CellValue plan;
  if (!probe.Execute("EXPLAIN (VERBOSE, FORMAT JSON) " + std::string(sql)) || probe.Fetch() != 0 ||
      !probe.Value(1, &plan)) {
    *why = conn.Error();
    return false;
  }
  std::string relations = PlannedRelations(plan.bytes);
  size_t start = 0;
  while (start < relations.size()) {
    size_t end = relations.find(' ', start);
    if (end == std::string::npos) end = relations.size();
    std::string_view one(relations.data() + start, end - start);
    size_t dot = one.find('.');
    std::string_view schema = one.substr(0, dot), name = one.substr(dot + 1);
    if (schema == "?" || vos::EqualNoCase(schema, "pg_catalog") || vos::EqualNoCase(schema, "information_schema") ||
        vos::EqualNoCase(schema, "pg_toast") || ConfinedOut(name)) {
      *why = "the statement reaches " + std::string(one) + ", which is not open to it";
      return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace vcore::odbc
