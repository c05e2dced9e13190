// Bounds on what statements of outside origin may do: a time limit for the statements a thread
// runs, and connections whose statements may read the data tables only. The web server's pages
// run under both: a page that runs long ends at its limit whatever the engine, and the page that
// runs typed SQL reaches neither the user table nor the engines' catalogs and statistics.
//
// SQLite is reached through the handle the engine's open hook remembers (sqlite_extensions.h):
// its progress handler ends a statement past the thread's deadline, its authorizer refuses reads
// as a statement is prepared, its length limit bounds the values a confined statement makes. PostgreSQL
// gets the time left as the statement_timeout of each statement the thread runs, and each
// statement's plan is looked at before the statement runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vcore::odbc {

class Connection;

// ---- Time ------------------------------------------------------------------------------------
// Statements that the calling thread runs end with an error once `ms` milliseconds from now have
// passed (0: no bound). On SQLite a running statement stops at its next steps; on PostgreSQL the
// connection gives the server the time left as the statement begins (Connection::FollowDeadline).
void SetThreadDeadline(int ms);
// Milliseconds until the calling thread's deadline (0 when it has passed), -1 without one.
int64_t ThreadTimeLeft();
// True when the calling thread has a deadline and it has passed.
bool ThreadDeadlinePassed();

// ---- Size ------------------------------------------------------------------------------------
// No value that the calling thread's statements on a confined connection (statements of outside
// origin) make or read may be longer than `bytes` (0: no bound): SQLite refuses to make one
// ("string or blob too big"), a longer value is refused as it is read, never read whole
// (Statement::Value). The system's own statements on other connections are not bounded.
void SetThreadValueLimit(size_t bytes);
// The calling thread's value limit (0: none).
size_t ThreadValueLimit();
// Whether a statement of the calling thread has met its value limit since the limit was set.
bool ThreadValueLimitMet();
// A statement of the calling thread has met its value limit.
void MeetThreadValueLimit();

// Installs the deadline check on a SQLite database handle (sqlite3*) as it is opened.
void WatchDeadline(void* sqlite_db);
// Gives a SQLite database handle the calling thread's value limit when the connection is
// confined, else (or without a limit) the engine's own.
void FollowValueLimit(void* sqlite_db, bool confined);

// ---- Reads -----------------------------------------------------------------------------------
// True for a table that no confined statement may read: the user table, and SQLite's own tables
// (sqlite_master and the statistics tables, whose samples are rows of other tables).
bool ConfinedOut(std::string_view table);
// SQLite: the engine refuses ("not authorized") every statement that reads such a table, through
// a view too, as the statement is prepared. False when the handle is not SQLite's.
bool ConfineSqliteReads(void* sqlite_db);
// PostgreSQL: whether the statement's plan reaches only data tables: none of the relations of the
// schemas pg_catalog, information_schema and pg_toast (the catalogs and the statistics views
// stand on them), and not the user table. The server looks at the plan; false with the reason in
// `why` (or the planner's error).
bool PlanReachesDataOnly(Connection& conn, std::string_view sql, std::string* why);

}  // namespace vcore::odbc
