// The core library: the operations every program of the system calls for logging, settings,
// key texts and translation. Results follow the system's convention: 1 (or a count) on success,
// 0 or a negative code on failure.
//
// Where things live: settings in the installation's key store (key "SOFTWARE\Volmora" of
// <home>/Settings/registry.ini), the operator log in "<DataPath>/Logs/volmora.log", thread logs
// in memory (common/thread_log.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/memory/mem.h"
#include "common/time/timemod.h"
#include "common/xml/xmljob_texts.h"
#include "platform/os/keystore.h"

// ---- Logging -------------------------------------------------------------------------------

// Appends one line to the operator log and to syslog. A text beginning "@0", "@1" or "@2"
// carries its severity for the operator (0 alarm, 1 warning, 2 notice); `level` says which part
// of the system wrote it. Line breaks inside the text become blanks.
void Log(int level, const char* text);
// The same without a level.
void Log0(const char* text);

// Appends a line to the calling thread's log.
void ThrLog(int level, const char* text);
// Writes all thread logs into the open file `fd` at its position.
void ThrPrintLog(int fd);

// ---- Settings ------------------------------------------------------------------------------

// Reads the setting `name` into `buffer` (size bytes): a text with its NUL, a 32-bit integer as 4
// bytes, or a list of texts each ended by NUL plus a final NUL. Returns 1 when present, else 0
// and the buffer stays as the caller preset it. "DataPath", "PattPath" and "WebRoot" are always
// present: they default to the installation folder, its "Patterns" and its "WebRoot" folders.
// With size -1 the text in `buffer` is written as the setting's new value (1 on success).
int RgGet(const char* name, void* buffer, int size);

namespace vcore {

// The key of the core's settings in the installation's key store.
inline constexpr const char* kSettingsKey = "SOFTWARE\\Volmora";

// A stored setting, or nothing when it is absent.
std::optional<vos::RegValue> StoredSetting(std::string_view name);

// A number setting (a dword, or a decimal text): its value when it is stored and above 0 (at
// most `most`), else `fallback`.
long long PositiveSetting(std::string_view name, long long fallback, long long most = 1LL << 50);

// The listening side of a TCP link for a service whose listen address is the text setting
// `name`: "*" (every address) when the setting is "*" or empty, else "*<address>". Without the
// setting the address is `fallback` ("*" or empty: every address).
std::string ListenSocket(std::string_view name, std::string_view fallback);

// The data folder: the setting "DataPath" with '\' turned to '/', else the installation folder.
std::string DataPath();

// "<DataPath>/Logs/volmora.log".
std::string OperatorLogPath();

}  // namespace vcore

// ---- Key texts -----------------------------------------------------------------------------

// KEY=VALUE texts with the grammar of parameter strings (keys without regard to case).
// StrGetKey: copies the value of `key` into `value` (cut to size - 1); nonzero when present.
int StrGetKey(const char* text, const char* key, char* value, size_t size);
// StrSetKey: sets `key` to `value` in `text` (a buffer of `size` bytes), replacing the item when
// present, else appending it; the value is quoted when it needs it. 0 when the result does not
// fit (the text is then unchanged).
int StrSetKey(char* text, const char* key, const char* value, size_t size);
// StrDelKey: removes the item of `key`; nonzero when it was present.
int StrDelKey(char* text, const char* key);

// ---- Translation ---------------------------------------------------------------------------

// The text translated for the user interface: from "<DataPath>/Settings/translation.txt" (lines
// "text<TAB>translation", read once), or the text itself when there is no table or entry.
const char* ML(const char* text);
// A message text, usually one of ML, with its "%s", "%d" and "%u" filled in order from `values`
// ("%%" is one percent sign; a place without a value stays empty; anything else after a percent
// sign stays as it stands). Translated texts are filled this way and never used as a printf
// format, so a translation can never read arguments that are not there.
std::string FillText(std::string_view format, std::initializer_list<std::string_view> values);

// ---- Time ----------------------------------------------------------------------------------
// Marks are seconds since 1970-01-01 00:00 UTC, unsigned 32-bit (valid to 2106). Period codes:
// 0 non-periodic, 1 day, 2 month, 3 quarter, 4 year, 5 week (Monday first), 6 accounting day,
// 7 accounting month, above 7 a length in seconds. Calendar periods follow the local clock (the
// machine's zone and summer time), so a day may last 23 or 25 hours; an accounting day or month
// begins at the hour of the setting "AccountingHour" (0..23, default 0: midnight) instead of at
// midnight. Lengths in seconds count from 1970-01-01 00:00 UTC. Results that would fall outside
// the mark range are held at 0 or 0xFFFFFFFF.

// The start of the period that holds `mark`, moved by n periods. Period 0 (and a negative one)
// gives the mark unchanged.
uint32_t ReduceSecond(uint32_t mark, int period, int n);
// The index of the period that holds `mark`, counted from the period of 1970-01-01 on the local
// clock (lengths in seconds: the local clock's seconds divided by the length, so that an hour's
// index skips or repeats where the clock does). 0 for period 0 or a negative one.
int Second2Ind(uint32_t mark, int period);
// The same on the UTC clock (lengths in seconds: mark / length).
int Second2IndGmt(uint32_t mark, int period);

// The mark of a local calendar reading (the earlier instant where the clock repeats an hour; a
// reading the clock skipped counts on from the change); 0 when it has no mark.
uint32_t SystemTime2Second(const vcommon::SYSTEMTIME* st);
// The local calendar reading of a mark; 1, or 0 with 1970-01-01 00:00 when it cannot be converted.
int Second2SystemTime(uint32_t mark, vcommon::SYSTEMTIME* st);
// The OLE automation date of the mark's local time.
double Second2OleDate(uint32_t mark);

// The mark of a date expression: CURRENT (now), CURDAY (today's start), LASTDAY (yesterday's
// start), LASTMON (last month's start), DAY<n> (start of the day n days back), MONTH<n> (start of
// the month n months back), a local date yyyy, yyyy/mm, yyyy/mm/dd or yyyy/mm/ddThh[:mm[:ss]]
// (separators '/', '-' or '.'; one or two digits after the year), or the XML documents' UTC time
// text yyyymmdd[Thh[mm[ss]]]. Keywords compare without regard to case; blanks around are
// ignored. 0 (and a thread-log line) for anything else, and for texts over 63 characters.
uint32_t ScanDate(const char* text);

// ---- Databases (ODBC) ----------------------------------------------------------------------
//
// Two data sources: "VolmoraCNF" (configuration) and "Volmora" (measured data), names in any
// case, "$server$name" for a named server ("$$name" = this one). Each maps to an ODBC
// connection string in the setting "Connection.<name>" (or "Connection.<server>.<name>"); by
// default the embedded SQLite database "<DataPath>/<name>.db", created with its tables on first
// use. PostgreSQL is chosen by a psqlODBC connection string in that setting.
//
// A handle is a positive 32-bit id; calls on one handle are serialised, many handles may be
// open at once. A closed or unknown handle gives an error, never a crash.

// Opens a data source: its handle, or 0 with a negative code in *code that ODBC_GetError takes
// in the handle's place. *code is 0 on success.
int ODBC_Open(const char* dsn, int* code);
// Closes the handle: 1, or 0 when it was not open.
int ODBC_Close(int handle);
// The text of the last error of a handle (or of a failed open's code) into buffer (size bytes,
// NUL-terminated, cut when longer); "NO ERROR" when there is none (also for the code 0 of a
// successful open). Returns the text's length, or -1 for a handle or code that is not known
// (the buffer then says so).
int ODBC_GetError(int handle, int size, char* buffer);
// Runs one SQL statement; its result replaces the previous one. Also takes the archive command
// "DELETE=<object id> FROM=<mark> TO=<mark>" (deletes the object's archive values from..to,
// both included). Nonzero on success.
int ODBC_Execute(int handle, const char* sql);
namespace vcore::odbc {
// A value bound to a '?' marker of a statement. Texts and bytes are viewed, not copied: what they
// view must live until the statement has run.
struct Param {
  enum Kind { kNull, kInteger, kDouble, kText, kBinary };
  Kind kind = kNull;
  int64_t integer = 0;
  double real = 0;
  std::string_view bytes;

  static Param Null() { return {}; }
  static Param Int(int64_t v) { Param p; p.kind = kInteger; p.integer = v; return p; }
  static Param Double(double v) { Param p; p.kind = kDouble; p.real = v; return p; }
  static Param Text(std::string_view v) { Param p; p.kind = kText; p.bytes = v; return p; }
  static Param Binary(std::string_view v) { Param p; p.kind = kBinary; p.bytes = v; return p; }
};
}  // namespace vcore::odbc
// Runs one SQL statement with its '?' markers bound to `params` in order (`count` of them), so
// values from outside never become part of the statement's text; its result replaces the
// previous one. Nonzero on success.
int ODBC_ExecuteBound(int handle, const char* sql, const vcore::odbc::Param* params, int count);
// Next row of the result: 0 a row, 100 no more rows, other values an error.
short ODBC_Fetch(int handle);
// Column data and descriptions of the result; negative = error.
//   column n >= 1: the value of the current row. *cell on input: the bytes `buffer` holds; 2, 4
//     and 8 read a 16-bit or 32-bit integer or a double (a CHAR column's integer is its first
//     character's code), other sizes the text (numbers as text, blobs as bytes), cut to *cell
//     with a NUL after it when there is room. A null buffer asks for the length: *cell gets it,
//     and the next read of that column is a text read of *cell bytes. *cell on output: the
//     value's length (0 for NULL). Result 0.
//   column 0: the column count (also into a 4-byte buffer); -100: the row count into a 4-byte
//     buffer (-1 when unknown), result 0;
//   column -n: name of column n into buffer (*cell bytes), its type into *cell (4 integer,
//     8 double, 1 CHAR, 12 VARCHAR, -1 long text, -4 blob, 9/10/11 date, time, time stamp),
//     its size as the result;
//   column -200: the table count (also into a 4-byte buffer); -200-i: name of table i.
short ODBC_GetData(int handle, int column, int* cell, void* buffer);
// Long data of the first column of the query's first row into a file (created anew) or a `mem`
// (replaced): the number of bytes, or -1 (no row, database or file error). The query's '?'
// markers are bound to `params` in order (`count` of them).
int ODBC_GetLongData(int handle, const char* sql, vcommon::FileOrMem target);
int ODBC_GetLongData(int handle, const char* sql, const vcore::odbc::Param* params, int count,
                     vcommon::FileOrMem target);
// Runs a statement with one parameter marker "?" (UPDATE ... SET col=? or INSERT ... VALUES(...,?))
// with the bytes of a file or a `mem` as that parameter: 0, or -1 on failure.
int ODBC_PutLongData(int handle, const char* sql, vcommon::FileOrMem source);
// Commits pending writes: 1, or 0 on failure.
int ODBC_Flush(int handle);
// Opens a transaction on the handle: its statements wait for ODBC_Flush (commit) or
// ODBC_Rollback. 1, or 0 on failure (also when one is open already).
int ODBC_Begin(int handle);
// Undoes the writes of the open transaction: 1, or 0 when none is open.
int ODBC_Rollback(int handle);
// The next free id of an integer key column of a table: above every id handed out before and
// every id in the table; never handed out twice. 0 on failure.
int ODBC_NewId(int handle, const char* table, const char* column);
// Bounds the database work of the calling thread in time: statements it runs end with an error
// once `ms` milliseconds from now have passed (SQLite stops a running statement; PostgreSQL gets
// the time left as the statement's time-out, whichever connection the thread runs it on).
// 0 lifts the bound, for connections opened under it too. For work of outside origin (the web
// server's pages). 1.
int ODBC_ThreadTimeLimit(int ms);
// 1 when the calling thread's time limit has passed, else 0.
int ODBC_ThreadTimePassed();
// Bounds the values of the calling thread's statements on confined handles (ODBC_ConfineReads):
// none may be longer than `bytes` (0: no bound). SQLite refuses to make a longer one; a longer one
// that a statement returns is refused as it is read (ODBC_GetData fails, the rest of the result is
// dropped), never read whole. 1.
int ODBC_ThreadValueLimit(long long bytes);
// 1 when a statement of the calling thread met its value limit since the limit was set, else 0.
int ODBC_ThreadValuePassed();
// Confines the handle's statements to the data tables (the web's SQL page): a statement that
// reads the user table or the engine's catalogs and statistics fails before it runs (SQLite's
// sqlite_* tables, through views too; on PostgreSQL any relation of pg_catalog,
// information_schema or pg_toast that the statement's plan reaches). 1, or 0 when the handle is
// not open or cannot be confined.
int ODBC_ConfineReads(int handle);
// Start-up check: both local data sources open, hold this program's schema version and every
// table and column. Nonzero = usable; else the reason is in the operator log.
int VerifyDB();

// The client-request server's view of a connection record (a copy). `data` is the row buffer
// that ODBC_Pump filled; valid until the next call on the handle.
struct ODBC_Record {
  int16_t hres;        // result of the last ODBC call ("hRes")
  int32_t fetch;       // result of the last fetch of ODBC_Pump: 0 more rows may come, 100 none
  int32_t nrow;        // row count of the last statement ("NRow"), -1 unknown
  int32_t ncol;        // column count of the last statement ("NCol")
  int32_t nrow_block;  // rows held in the row buffer ("nRow")
  int32_t szdata;      // bytes held in the row buffer ("szData")
  const unsigned char* data;
};
// Fetches rows of the current result into the record's row buffer, after what it holds, until
// the result ends or the buffer holds 4096 rows or 256 KiB. Each row: per column a 32-bit
// little-endian length (-1 for NULL) and that many bytes: integers as 4 bytes (8 when they do
// not fit 32 bits), doubles as 8 bytes IEEE, both little-endian, texts and blobs as they are.
// 1, or 0 on failure (the record's fetch is then the error code).
int ODBC_Pump(int handle);
// Copies the record: 1, or 0 for a handle that is not open.
int ODBC_GetRecord(int handle, ODBC_Record* record);
// Column n of the record's column table: its type (as ODBC_GetData reports it), its size and its
// name (cut to 31 bytes and NUL-terminated in 32). 1, or 0 when there is no such column.
int ODBC_GetColumn(int handle, int column, int32_t* type, int32_t* size, char name[32]);
// Empties the row buffer (nRow and szData 0). 1, or 0 for a handle that is not open.
int ODBC_PumpReset(int handle);

// A text as an SQL string literal: in single quotes, a quote doubled, cut at a NUL. For SQL that
// must be built as text; values are better bound as parameters.
std::string SqlQuote(std::string_view text);

// ---- Users and rights ----------------------------------------------------------------------
//
// Users live in TB_User of "VolmoraCNF" with a salted slow hash of their password (never the
// password itself). The logged-on user belongs to the process.

// The rights mask of a user.
enum RightsMask : int {
  rtConfig = 0x01,       // edit the configuration
  rtUsers = 0x02,        // administer users
  rtTemplates = 0x04,    // create and edit report templates
  rtReports = 0x08,      // generate and view reports
  rtDataEdit = 0x10,     // edit the database, manual input
  rtDeviceWrite = 0x20,  // write parameters into devices
  rtPolling = 0x40       // poll devices
};

// The logon dialog: asks for a user name and a password with the prompt text; writes both as
// NUL-terminated texts of at most size - 1 bytes. 1 when given, 0 when the operator cancels.
using LogonPrompt = int (*)(void* context, const char* prompt, char* user, char* password, size_t size);
// Installs the process's logon dialog (GUI programs install theirs; nullptr removes it).
void SetLogonPrompt(LogonPrompt prompt, void* context);
// A logon dialog for console programs: the prompt, then "User: " and "Password: " lines on
// `out`, the answers read from `in` (the password without echo on a terminal). Context: a
// ConsoleLogon, or nullptr for standard input and output.
struct ConsoleLogon {
  FILE* in;
  FILE* out;
};
int ConsoleLogonPrompt(void* context, const char* prompt, char* user, char* password, size_t size);

// Checks a user's password without logging on (web pages, console, client programs): the
// user's rights mask, or -1 when the user is unknown, inactive or the password is wrong, -2 when
// the database cannot be read.
int CheckLogon(const char* name, const char* password);
// The rights mask of the logged-on user (0 when nobody). When `ask` is nonzero and the user
// lacks one of the `needed` bits (or `needed` is 0), the logon dialog asks first (up to three
// tries); a successful logon makes that user the process's user.
int GetRights(const char* prompt, int ask, int needed);
// The logged-on user's id (0 when nobody) and rights; `buffer` (at least 256 bytes) gets three
// NUL-terminated texts: the user's name, the user's sheet-protection key (never the password)
// and the short name. The user's row is read afresh: an inactive or removed user is logged off.
int GetUserInfo(char* buffer, int* rights);
// Creates a user, or changes the one of that name: short name, password, rights, active flag.
// Needs a logged-on user with rtUsers, or an empty user table (the first user). Names at most
// 64 characters (128 bytes), short names 16 (32 bytes). The user's id, or 0 when refused.
int AddUser(const char* name, const char* short_name, const char* password, int rights, int exist);
namespace vcore {
// Why AddUser refuses `name` as a user's name, "" when it may be one: a name holds no control
// character, is not empty or blanks only, and has at most 64 characters (128 bytes).
std::string UserNameFault(std::string_view name);
// The reason of the calling thread's last AddUser when it refused, "" when it saved.
std::string LastAddUserRefusal();
}  // namespace vcore
// Logs the user off (and ends the shared logon, see ShareLogon). 1.
int CloseUser();
// Shares the logged-on user with the other programs of this desktop session that share it too
// (the operator programs; off by default, so that services and console programs keep their user
// to themselves). A record in the status store, "LOGON%<system user id>-<session>" with the text
// "USERID=<id> USED=<mark>", names the user; GetRights and GetUserInfo take that user (read
// afresh from TB_User) and mark the record used, a logon writes it, CloseUser removes it. A
// record unused for longer than the setting "LogonIdleMinutes" (default 30; 0: never) has expired:
// it is removed and the user is logged off. The session is $XDG_SESSION_ID, else the kernel's
// session id of the process.
void ShareLogon(int on);

namespace vcore {

// Password hashes of TB_User: yescrypt (a salted, deliberately slow hash) through libcrypt, in
// its "$y$..." text form that carries the salt and the cost. A new hash of the password with a
// fresh random salt; empty when the system cannot make one.
std::string HashPassword(std::string_view password);
// Whether the password matches the stored hash (compared in constant time).
bool VerifyPassword(std::string_view password, const std::string& hash);
// `bytes` random bytes as lower-case hexadecimal (from the kernel's generator).
std::string RandomHex(size_t bytes);

}  // namespace vcore

// ---- Status store, the core's tick, messages to the host, enumerations ----------------------
//
// The status store is one tree of named nodes addressed by '%'-separated paths
// ("VOLMORAHOST%SERVICES%DISP%ForcedJob"), shared by every program of the installation and kept
// across restarts. Each node holds one value: none, a text (up to 1023 bytes), a time mark or a
// 32-bit integer; besides it the last state code (0x1000000 family) and the last other code
// given with MyRegCntrl. Nodes under a top node's "TASKS" node are runtime state of the process
// that made them: they are not saved and go when that process ends; a state code also goes when
// the process that set it ends. Everything else is saved, in "<home>/Settings/status.txt".
// Settings read with RgGet live apart, in the installation's key store. The MyReg calls serve
// the programs; the typed calls of vcore below serve the operator tools and the services that
// wait on a value's version.

// A node of the status tree: 0 is the root, a positive number a node; calls that make or find a
// node return a negative number on failure (-1 bad name or type, -2 no room, -3 no such node,
// -4 the store cannot be opened). A handle of a deleted node stays invalid.
typedef int32_t MyRegNode;

// Finds or makes the node `name` (a name or a '%'-path) below `parent` (0: the root) and gives it
// a value by `type`: 1 a text formatted from a printf format and its arguments; 2 a time mark
// read from the uint32_t at the given address; 3 a 32-bit integer read from the given address;
// 0 the integer at the given address, which stays bound to the node: the core's tick publishes
// its changes and writes changes made from outside into it (for as long as the thread that bound
// it runs). Without a name (NULL or "") the value is the parent's own. Texts are cut to 1023
// bytes. Returns the node or a negative result.
MyRegNode MyRegCrKey(MyRegNode parent, const char* name, int type, ...);

// Copies the value of `name` below `node` (or of `node` itself without a name) into `buffer`:
// an integer or a time mark as 4 bytes, a text with its NUL. Returns the bytes of the value
// (4, or the text's length + 1); 0 when the node or its value is absent; the negative size when
// the buffer is too small (a text is then cut to size - 1 bytes and terminated). `flags` is not
// read.
int MyRegGetVal(MyRegNode node, const char* name, void* buffer, int size, int flags);

// Gives the node a control code: a state of a running service (0x1000015 running, 0x1000016
// stopped, 0x1000018 changing, 0x1000019 failed to start, 0x1000005 folder, ...), which lasts as
// long as the process that set it runs, or a mark of a value node (1, 0x2000001), which is kept.
// Returns 1, or a negative result when the node does not exist.
int MyRegCntrl(MyRegNode node, uint32_t code);

// Deletes the node and everything below it (not the root); `flags` is not read. 1 or negative.
int MyRegDelKey(MyRegNode node, int flags);

// Binds a program variable to the value `name` below `node`, both ways: `type` 1 a text buffer
// of `size` bytes, 2 a uint32_t time mark, 3 an int32_t. When the value exists with that type it
// replaces the variable's contents; otherwise it is made from the variable. From then on the
// core's tick writes outside changes into the variable and publishes the variable's changes,
// until the binding thread ends or the node is deleted. Returns the value's node or negative.
MyRegNode MyRegSynch(MyRegNode node, const char* name, int type, void* variable, int size);

// The core's tick: once a second it exchanges bound variables with the store, hands the refresh
// notices of every program to the core's caches, runs the commands of Send2MainThread, saves the
// store's persistent values when they changed (at most every 5 s) and removes the runtime nodes
// of programs that ended. `mode` is -1 in the host service, -2 in the tray agent, 0 otherwise.
// Runs until RefreshCash(1) or RefreshCash(4) in the same process; returns 1 (0 at once when a
// tick already runs in this process).
int mainThread(intptr_t mode);

// Hands a command text (KEY=VALUE items; `length` 0 for a NUL-terminated text) to the core's
// tick, which runs it; without a running tick it runs at once on the calling thread. `window`
// is not read; `code` goes to the command. Returns 1 when taken, 0 when no command of that
// name (its first key) is known or the text is empty.
int Send2MainThread(void* window, const char* text, int length, int code);

// Reloads the core's configuration cache for `code` (0 everything, else an object id). In a
// process that runs the tick, 1 (the stop begins) and 4 (end of the stop) end the tick instead.
// Any other code becomes a notice for the tick of every program and a message to the host
// "TXT=ACTION2HOST=<code>", which makes the host's running services reload. Returns 1.
int RefreshCash(int code);

// Posts a message to the host: a KEY=VALUE record with TM (time mark), GRP (alarm group), PRN
// (1: also print), SOUR (source) and TXT (text); TM=<now> is added when absent. The host takes
// it with VolmoraEnum kind 4 on its next pass, from whatever program posted it. Returns 1, or 0
// when 256 messages are waiting already.
int PostHostMessage(const char* record);

// Calls callback(record, context) for each record of `kind` while it returns nonzero: 2 the
// core's information ("NAME=... BUILD=... COPYRIGHT=... NPROC=... VERSHI=3 VERSLO=1"), 4 the
// messages posted to the host (each taken is removed), 5 the site name (the setting "SiteName",
// else the machine's name; the record is the bare name), 6 the changed current values of a
// monitoring list (the context; see MonCreate), 10 the programs attached to the core
// ("PID=%d NAME=%s"); kinds 0, 1, 3, 8, 9 and 11 as vcore::EnumArchiveKinds gives them (the
// context is also their argument). Returns the number of records given, or -1 for a kind not
// served.
typedef int (*VolmoraEnumProc)(const char* record, void* context);
int VolmoraEnum(VolmoraEnumProc callback, int kind, void* context);

namespace vcore {

struct StatusValue {
  int type = 0;         // 0 none, 1 text, 2 time mark, 3 integer
  int32_t number = 0;   // integer, or the time mark's 32 bits
  std::string text;
};

struct StatusEntry {
  std::string path;     // from the root, names joined by '%'
  int depth = 0;        // 1 for a top node
  StatusValue value;
  uint32_t state = 0;   // state code of a live process, 0 when none
  uint32_t mark = 0;    // other code (1, 0x2000001), 0 when none
  bool runtime = false;
};

// The node at `path` below `parent` (a handle; 0 is the root), made with its missing parents when
// `create`. A NULL or empty path names `parent` itself. Returns its handle (0 for the root) or a
// negative result: -1 bad path, -2 no room, -3 no such node, -4 store unavailable.
int32_t StatusNode(int32_t parent, const char* path, bool create);

// Finds or makes the node and stores the value in one step. Returns its handle or negative.
// `version` receives the node's value version after the store.
int32_t StatusPut(int32_t parent, const char* path, const StatusValue& value,
                  uint64_t* version = nullptr);

// Reads the node's value: 1 with a value, 0 when the node is missing or holds none, negative on
// a failure. `version` receives the value's version (moves with every change).
int StatusRead(int32_t parent, const char* path, StatusValue* value, uint64_t* version = nullptr);

// Stores the value into the node `node` only while its version is still `expected`: 1 stored,
// 0 the value was changed meanwhile, negative on a failure. `version` receives the new version.
int StatusPutIf(int32_t node, uint64_t expected, const StatusValue& value, uint64_t* version);

// Records a MyRegCntrl code: 1 or negative.
int StatusControl(int32_t node, uint32_t code);

// Deletes the node and its subtree (never the root): 1 or negative.
int StatusDelete(int32_t node);

// The subtree at `path` (NULL or empty: the whole tree, without the root), in tree order; empty
// when there is no such node.
std::vector<StatusEntry> StatusList(const char* path);

// Writes the persistent file when something persistent changed since the last save: 1 written,
// 0 nothing to write, negative on failure.
int StatusSave();

// Removes runtime nodes and state codes of processes that have ended, and their entries in the
// table of attached processes.
void StatusSweep();

// Exchanges every bound variable of this process (MyRegCrKey type 0, MyRegSynch) with its node:
// a value written from outside since the last exchange goes into the variable, otherwise a
// changed variable goes into the node. The core's tick calls it once a second.
void SyncBoundValues();

// A text on one line: back-slash, tab, line feed and carriage return written as \\, \t, \n and
// \r (the form of the persistent file and of the operator's listing).
std::string StatusEscape(std::string_view text);

// Live processes attached to the store: (pid, program name).
std::vector<std::pair<int, std::string>> AttachedProcesses();

// Messages posted to the host: appends a record text (cut to 1023 bytes); false when 256
// messages are waiting already. Take removes the oldest into `record`; false when none waits.
bool PutHostMessage(const std::string& record);
bool TakeHostMessage(std::string* record);

// Refresh notices: PutNotice records a code with the sender's process id. ReadNotices gives the
// notices (code, sender) posted after `*seq` and moves `*seq` on; returns false when more than 64
// were posted meanwhile (the older ones are lost: the reader then reloads everything).
void PutNotice(int code);
bool ReadNotices(uint64_t* seq, std::vector<std::pair<int, int>>* notices);
// The sequence number of the newest notice.
uint64_t LastNotice();

// The core's enumerations of its own records (VolmoraEnum hands these kinds here): 2 the
// information record, 4 the messages posted to the host, 5 the site name, 10 the attached
// programs. The number of records given, or -1 for a kind not served here.
int EnumStatusKinds(int (*callback)(const char* record, void* context), int kind, void* context);

}  // namespace vcore

// ---- Archive, current values, aggregates, passports ----------------------------------------
//
// The archive lives in the data source "Volmora": table Trend holds one value per parameter and
// time mark (value, attribute word, mark of its writing), Current the newest value of each
// parameter, Trend2 the number of stored values per parameter and local day. Intervals
// [from, to) include `from` and exclude `to`, unless a call says otherwise; marks above
// 0x7FFFFFFF (2038) cannot be stored.
//
// Handle 0 is the core's own connection to the local "Volmora" (opened on first use) for the
// writes, current values and aggregates of programs that open no data source themselves; its
// queued values are written within a second, at 10,000 values and at the end of the process.
// ODBC_GetError(0) gives the text of its last failure ("NO ERROR" when the last call succeeded).

// A current value as ODBC_OrderData reads and fills it: 20 bytes, packed, little-endian.
#pragma pack(push, 1)
struct qdata {
  uint32_t ObjId;
  uint32_t Mark;
  int32_t Attribute;
  double Value;
};
#pragma pack(pop)
static_assert(sizeof(qdata) == 20, "qdata is a 20-byte record");

// Aggregate functions of ODBC_Aggregate over the values v1..vn at marks t1 < ... < tn of the
// interval [from, to). A value holds from its mark until the next value's mark (the last one
// until `to`), so a gap in the archive is covered by the value before it; time before t1 is not
// covered. Everything is counted in real seconds of marks: over a local day of 23 or 25 hours
// (bounds from ReduceSecond) counts and sums hold the 46 or 50 half-hour values of that day and
// the times add up to 82,800 or 90,000 seconds. The time given back is t of the value named,
// `to` for FN_PROJ, else `from`. Rows without a value (NULL) count only for FN_POINT_CNT.
// Without values only the counts give a result (0).
enum afunc : int {
  FN_MIN = 0,         // the smallest value (the first of equal ones)
  FN_MAX = 1,         // the largest value (the first of equal ones)
  FN_AVG = 2,         // the mean of the values
  FN_INTG = 3,        // the integral of the held values over time, in value-hours
  FN_AVGTM = 4,       // the time-weighted mean: the integral divided by the time from t1 to `to`
  FN_FIRST = 5,       // the first value
  FN_LAST = 6,        // the last value
  FN_SUM = 7,         // the sum of the values
  FN_CNT = 8,         // the number of values
  FN_CNT0 = 9,        // the number of values equal to 0
  FN_CNT1 = 10,       // the number of values other than 0
  FN_TM0 = 11,        // the seconds during which a value of 0 was held
  FN_TM1 = 12,        // the seconds during which a value other than 0 was held
  FN_DIF = 13,        // vn - v1 (a counter's increase), at tn
  FN_TM_FIRST = 14,   // t1 as the value
  FN_TM_LAST = 15,    // tn as the value
  FN_POINT_CNT = 16,  // the number of archive rows, rows without a value (NULL) included
  FN_ROUND = 17,      // the sum rounded half away from zero to a whole number
  FN_PROJ = 18,       // vn + (vn - v1) * (to - tn) / (tn - t1): the trend projected to `to`
  FN_SHARP = 19,      // the largest change between two neighbouring values (by size, signed)
  FN_VALUE = 32       // the value held at `from`: the last one at or before it, however old
};

// Opens the archive values of a parameter in [from, to) as the handle's result, oldest first:
// column 1 the time mark, 2 the value, 3 the attribute word, 4 the mark of the value's writing.
// `after` not 0 keeps only values written at or after that mark. 1, or 0 on failure.
int ODBC_TrendPrepare(int handle, uint32_t oid, uint32_t from, uint32_t to, uint32_t after);
// Queues one archive value with its attribute word (Attr2Flags) or text (Flags2Attr): 1, or 0
// for a mark that cannot be stored, a value that is not a number, a bad attribute text or a
// queue of 2,000,000 values. A value at a mark that holds one already replaces it when written.
int ODBC_Add2Trend2(int handle, uint32_t oid, uint32_t time, double value, int32_t attr);
int ODBC_Add2Trend(int handle, uint32_t oid, uint32_t time, double value, const char* attr);
// Writes the handle's queued values in one transaction, with Current and Trend2 brought up to
// date: the number of values written (0 when none was queued), or -1 (they stay queued). In a
// transaction opened by ODBC_Begin they are written into it, committed or undone with it; a
// failure then undoes only what the flush wrote.
int ODBC_FlushTrend(int handle);
// The current value of a parameter into the outputs that are not NULL: 1 when there is one, 0
// when not, -1 on failure.
int ODBC_GetCurrent(int handle, uint32_t oid, qdata* record, uint32_t* time, double* value);
// Current values of many parameters: on entry *count records (at most `max`) name the wanted
// parameters by ObjId; on return the first *count records hold those that have a current value,
// in the order asked. 1, or 0 on failure (*count then 0).
int ODBC_OrderData(int handle, int* count, int max, qdata* records);
// An aggregate of the archive (afunc): 1 with *time and *value set, 0 when the interval gives
// no result, -1 on failure or for an unknown function.
int ODBC_Aggregate(int handle, uint32_t oid, uint32_t from, uint32_t to, int function, uint32_t* time,
                   double* value);
// The archive values nearest to `time`: pair 1 the last at or before it, pair 2 the first after
// it, pair 3 the last before pair 1; each only when at most `limit` seconds from `time` (0: no
// limit), else time 0 and value 0. The number of pairs found, or -1 on failure.
int ODBC_Nearest2(int handle, uint32_t oid, uint32_t time, uint32_t* t1, double* v1, uint32_t* t2, double* v2,
                  uint32_t* t3, double* v3, uint32_t limit);
// Pairs 1 and 2 of ODBC_Nearest2.
int ODBC_Nearest(int handle, uint32_t oid, uint32_t time, uint32_t* t1, double* v1, uint32_t* t2, double* v2,
                 uint32_t limit);
// An archive operation on the core's own connection: 1 deletes the parameter's values from
// `from` to `to`, both included (as the command "DELETE=" of ODBC_Execute). The number of values
// deleted, or -1 (an unknown operation, a database failure: ODBC_GetError(0) says why).
int ODBC_Func(uint32_t oid, uint32_t from, uint32_t to, int operation);

// The text of an attribute word into buffer (at least 16 bytes): the source letter of the low
// three bits ('?' unknown 0, 'O' original 1, 'C' computed 2, 'H' manual input 3, 'G' grouping
// 4), then 'P' for incomplete data (0x10), then "+" and the other bits in hexadecimal when
// there are any ("?" for 0, "H" for 3, "?P" for 0x10, "O+100" for 0x101). The text's length.
int Attr2Flags(int32_t attr, char* buffer);
// The attribute word of such a text (letters in any order and case, blanks ignored; "" is 0):
// 1, or 0 for a text that is not one.
int Flags2Attr(const char* text, int32_t* attr);

// An object's passport: the KEY=VALUE record of `kind` for the object id (its kind bits are not
// read; the low 28 bits are the row id) from the configuration: -1 parameter (SERIAL MEMIND
// PERIOD NAME CALC DEVID TYPE DIMID PARENT SHORTNAME OBJID, then its TB_Prop keys), -2 device
// (SERIAL NAME DEVID TYPE CONNID CONNID2 ACTIVE DEVNUM, then its TB_Prop keys), -3 connection
// (NAME CONNID DLL MODID INI), -4 and -14 modem (NAME MODID USAGE PORT SPEED MODE FRAME FLOW
// INIT; -14 also USE=1 while the modem is lent to another system, CashModemInUse), -5 user
// (NAME SHNAME USERID RIGHTS EXIST), -6 unit (NAME CODE DIMID), -9 reaction (NAME REACTID RFLAGS
// ALRID EVTYPE); -7 and -8 have no data. Written into buffer (size bytes) cut after the last
// whole item that fits; returns its length, 0 when there is no such object or kind.
int GetSPS(uint32_t oid, int kind, char* buffer, int size);

struct MonList;  // a monitoring list of current values (MonCreate)

namespace vcore {

// Forgets the passports the configuration cache holds (code 0: all; else the object id's; the
// parameters of a changed device are forgotten with it). RefreshCash calls it.
void RefreshPassports(int code);

// The enumerations of servers and of the configuration (VolmoraEnum and VolmoraEnum2 hand these
// kinds here; `argument` is what VolmoraEnum2 passes, VolmoraEnum passes its context):
//   0 servers "NAME=<name> FLAG=<n> LINK=": this machine first with FLAG=8 (the server in use),
//     then every server named by a connection setting, FLAG=0;
//   1 the server names as bare texts; 3 this machine's name;
//   8 the sources of a computed parameter (argument: the object id as an integer):
//     "PARENTID=<id> FROM=<mark> TO=<mark>", a selector's element valid from its start to the
//     next one's start - 1, other sources 0..4294967295;
//   9 the check of a parameter (argument: the object id): one record "RZ=1 TEXT=OK", or "RZ=0
//     TEXT=<what is wrong>";
//   11 the serials of the devices a parameter reads from, its sources' devices included
//     (argument: an EnumDeviceQuery): "SERIAL=<serial>".
// The callback gets each record and `context` and stops the enumeration by returning 0. The
// number of records given, or -1 for a kind not served here.
using EnumRecordProc = int (*)(const char* record, void* context);
int EnumArchiveKinds(EnumRecordProc callback, int kind, void* argument, void* context);
// Kind 6: the changed current values of a monitoring list (see MonCreate).
int EnumChangedValues(EnumRecordProc callback, MonList* list, void* context);
struct EnumDeviceQuery {
  uint32_t objid;
  uint32_t from;  // only sources valid at some time of [from, to] count
  uint32_t to;
  void* list;     // the caller's
};

// The command "LOGS=<id> LOGTYPE=<0|1> STORE=<days> DT=<mark> CODE=<n> LOGDATA="<file>"" that
// the scheduler hands to the core's main thread: stores the file (a file of the data folder) as
// the log of object <id> in table Logs, deletes the file, and drops the object's logs older
// than <days> days (0 keeps them all). `code` is not read. A refused command is logged.
void StoreJobLog(const char* text, int code);

// Writes what handle 0 has queued and closes the core's own connection (the next handle-0 call
// opens it again): the number of values written, or -1.
int CloseDefaultArchive();

// Closes every connection the core opened for itself (handle 0, its queue written first, and the
// configuration's) and forgets the cached passports; the next call that needs them opens them
// again, for the installation of that moment. For a loadable library whose last object has gone.
void CloseOwnConnections();

}  // namespace vcore

// VolmoraEnum with the argument apart from the context: kinds 0, 1, 3, 6, 8, 9 and 11 take
// `argument` (vcore::EnumArchiveKinds; for 6 the monitoring list), the others are VolmoraEnum's
// with `context`.
int VolmoraEnum2(VolmoraEnumProc callback, int kind, void* argument, void* context);

// ---- Ports and modems ----------------------------------------------------------------------
//
// The modems of TB_Modems ("VolmoraCNF") as the configuration cache holds them, the link
// strings of the communications library built from them, and the allocation of their ports
// among all programs of the installation. A port is held by its lock file in the run folder
// (platform/os/run_lock.h): "port_COM<n>" for the kinds on a serial line (null modem, AT or GSM
// modem, SMS modem: rows on one COM port share it), "port_MODEM<id>" for a TCP/IP modem. The
// lock is the allocation: it ends with DeallocPort or with the holder's process.

// Object kind of modems in the configuration cache (the top 4 bits of an object id).
inline constexpr uint32_t kCashModem = 0x30000000;

// A row of TB_Modems as SeekModem gives it: the "modem list" that AllocPort2 and ATModemStr
// take (one modem, or a pool that lists its members). Callers may change a copy (the pager
// sends through its modem as an SMS modem, 'G').
struct ModemRecord {
  int32_t ModId = 0;
  // 'N' null modem, 'M' AT or GSM modem, 'L' TCP/IP over the LAN, 'R' TCP/IP over remote
  // access, 'P' modem pool, 'T' telephony, 'U' UDP, 'G' SMS modem (upper case; empty reads 'N').
  char UsageType = 'N';
  int32_t Port = 0;   // COM port number; the TCP port for 'L'
  int32_t Speed = 9600;
  char Mode = 'T';    // dialling: 'T' tone, 'P' pulse
  int32_t Lim1 = 0;   // idle time before disconnection, s (0 = none)
  int32_t Lim2 = 0;   // longest connection, s (0 = none)
  std::string Name;
  // By usage: the modem's AT initialisation ('M', 'G'), the IP address ('L'), the members as
  // "@id1[,idN]" ('P').
  std::string InitStr;
  std::string Frame;  // "8N1", "7E1", "7O1"; empty = 8N1
};

// The modem `modid` from the configuration cache, which reads the table at first use and again
// after RefreshCash(0) or RefreshCash(kCashModem | modid). None for an unknown id or a folder
// row, and while the configuration database cannot be read (the reason goes to the thread log).
std::optional<ModemRecord> SeekModem(int modid);

// The callback of a port's time limit (the ports' ForceDisconnect): called once per allocation,
// on a thread of the core, with the context given to AllocPort2. Its result is not read.
typedef int (*PortLimitProc)(void* context);

// Allocates a port of `modems` for `owner` (any identity; null for a reservation): the port of
// the first modem of the list (the modem itself, or a pool's members in their order) that no
// program of the installation holds. Returns the port number (>= 1: the COM number of a serial
// kind, the modem's Port for TCP/IP); -1 when the list has no port this system can open (no
// modem, or only remote access, telephony or UDP modems, a serial port beyond COM256, a TCP/IP
// modem without its address); -2 when every port is held, and the holders' reservations learn
// that someone waits; -4 when the run folder cannot be used.
// `time_limit_ms` (0: none): for an allocation with an owner (a connection on the port) it counts
// from the allocation; for a reservation from the first moment another allocation finds its
// port held. When it has run out, `proc` (when given) is called with `context`.
int AllocPort2(void* owner, const ModemRecord* modems, int time_limit_ms, PortLimitProc proc,
               void* context);
// AllocPort2 without a callback.
int AllocPort(void* owner, const ModemRecord* modems, int time_limit_ms);
// Releases the port that `owner` allocated in this process: 1, or 0 when it holds no such port.
// No limit callback of that allocation runs once it has returned (called from that callback, it
// only stops the others).
int DeallocPort(void* owner, int port);

// Builds into `link` (512 bytes) the communications library's link string for port `port` of
// `modems`: `first` (items that go before the line, such as a protocol; '/' is added when it
// does not end with one), then the line of the modem whose port it is:
//   'M'       ATMODEM:[P|T]<second>/ASYNC/COM:<n>/SPEED:<speed>[/FRAME:<frame>][/INIT:<InitStr>]
//   'N'       ASYNC/COM:<n>/SPEED:<speed>[/FRAME:<frame>]
//   'G'       ASYNC/COM:<n>/SPEED:<speed>[/FRAME:<frame>][/SMSC:<second>]
//   'L'       TCP:<Port>/SOCKET:<InitStr>
// `second` is the number an AT modem dials (pulse or tone by the modem's Mode), or the SMS centre
// of an SMS modem (a number or host:port, without '/' or control characters). Returns the
// length, or 0 with an empty text when the port is not one of the list, the kind has no line
// here, or a text cannot go into a link string: an AT modem without a number, a number with
// other than dial characters, '/' or control characters in the modem's settings, an address
// that would make a listener.
int ATModemStr(char* link, const char* first, const char* second, const ModemRecord* modems,
               int port);

// A record of the configuration cache: for kind kCashModem the modem `id`, for kind 0 the
// parameter `id` (an object id that has a parameter's passport); null for an unknown modem or
// parameter or another kind. A record stays valid for the life of the process and follows
// reloads of the cache. `flags` is not read.
struct CashRecord;
CashRecord* CurCashGet(uint32_t kind, int id, int flags = 0);

// ---- Monitoring of current values ------------------------------------------------------------
//
// A monitoring list names parameters (by their cache records, CurCashGet(0, ObjId)) whose
// current values a program follows: VolmoraEnum kind 6 with the list as its context gives one
// record "OID=<ObjId> CUR=<value> TM=<mark>" per parameter of the list whose current value
// (mark or value) changed since the list last gave it, the first time every one that has a
// value. The values are those of the archive ("Volmora", the core's own connection), whoever
// wrote them: a write of any program of the installation is seen at the next call, one of
// another machine within a second. A list belongs to one thread at a time.
struct MonList;
MonList* MonCreate();
// Adds the parameter of `record` (once more when it is there: each MonAdd needs its MonDel):
// 1, or 0 for no parameter's record. `flags` is not read.
int MonAdd(MonList* list, CashRecord* record, int flags);
// Removes it (after as many MonDel as MonAdd): 1, or 0 when it is not in the list.
int MonDel(MonList* list, CashRecord* record);
void MonDestroy(MonList* list);
// A text of the cache by its index (the modems' names); "" for an unknown index. The texts stay
// valid for the life of the process.
const char* StrCash(int index);

// The modem of a kCashModem record (nothing, 0 or an empty record for another record):
// its name as a StrCash index;
int CashModemName(const CashRecord* record);
// its port description, the modem list for AllocPort2;
ModemRecord CashModemPort(const CashRecord* record);
// 1 while another system (the remote access manager's service) holds the modem, else 0;
int CashModemInUse(const CashRecord* record);
void CashModemSetInUse(CashRecord* record, int in_use);
// the mark of the last allocation or release of its port by any program of the installation
// (0: never);
uint32_t CashModemLastUse(const CashRecord* record);
// its idle and connection limits in seconds (Lim1, Lim2), which the holder of a lent modem
// clears and restores; a reload of the cache sets them from the table unless the modem is in use.
void CashModemLimits(const CashRecord* record, uint16_t* idle, uint16_t* longest);
void CashModemSetLimits(CashRecord* record, uint16_t idle, uint16_t longest);

// ---- Self test ---------------------------------------------------------------------------
//
// The host's periodic check of the core's own parts in its process.

// Checks that the core's tick runs in this process and that the status store answers. Each
// finding goes to callback(code, text) (not NULL): code 0 with an information text, or code 1
// with a fault text "ALARM=SELFTEST TXT=\"...\"". `flags` is not read. Returns the number of
// faults.
typedef int (*SelfTestProc)(int code, const char* text);
int SelfTest(int flags, SelfTestProc callback);

// ---- XML jobs, recalculation of computed parameters ------------------------------------------
//
// The XML job entry runs one action of an XML job document (common/xmljob.h) on the caller's
// thread and returns when it is done:
//    0 export data (query document -> data document), 10 the same in the newer format,
//    1 export the configuration (-> profile document), 2 replace the configuration (profile
//      document -> protocol; all or nothing),
//    3 import data (data document -> protocol; values through the storage rules),
//    5 poll devices (the device drivers' action; "not supported" while no driver is attached),
//    6 recalculate computed parameters, 7 delete data (query document -> protocol),
//    9 the layout generator's fragment (not supported), 11 archive the database (depths of the
//      archive, compaction and a backup copy -> protocol), 16 the settings and the status tree.
// `input` and `output` are each a file path, a `mem` (common/mem.h; an output `mem` gets the
// document appended), or NULL; an input may also be the document text itself (its first byte
// after blanks is '<'). A protocol is a data document whose "log" holds the job's messages.
// `options` is a parameter string of the keys FROM=, TO=, FINFO=, FALLPAR=, LIMIT=, ACTION=,
// FSMART=, SERVER= (the job works on that server's data sources), EXCLUDE= (common/xmljob_texts.h),
// or NULL. The callback gets "STATE=" texts (at least every quarter of a second while the job
// works), "DEV=" and "SESLIM=" texts of the poll, and every message of the protocol as a log line;
// it answers 0 to go on or 555 to stop the job, which then ends within a second. VolmoraXML2
// hands `context` to its callback.
//
// Completion codes: 1 done; 0 the job ran but did not do everything (the protocol says what:
// values without a parameter, a formula that does not compute, an action not supported); -1 an
// unknown action, a missing or unreadable input or output, options that do not read; -2 the input
// is not a well-formed document of the kind the action takes (nothing was changed); -3 a database
// failed; -555 the callback stopped the job.

int VolmoraXML(int action, vcommon::FileOrMem input, vcommon::FileOrMem output, vcommon::XmlJobCallback callback, const char* options);
int VolmoraXML2(int action, vcommon::FileOrMem input, vcommon::FileOrMem output, vcommon::XmlJobCallback2 callback, const char* options,
                void* context);

namespace vcore {

// The users' table (TB_User, which the configuration's profile leaves out) as a document of the
// profile's form (ExportUsers, into a file or a `mem`), and its replacement by one (ReplaceUsers;
// all or nothing), for the operator's move of an installation to another database. No action of
// the XML job entry runs them: the password hashes leave their database only on the operator's
// command. Completion codes as VolmoraXML gives them.
int ExportUsers(vcommon::FileOrMem output, vcommon::XmlJobCallback callback);
int ReplaceUsers(vcommon::FileOrMem input, vcommon::XmlJobCallback callback);

// A row of XML jobs that share their databases: what an importer storing many documents one after
// another uses instead of VolmoraXML, whose every call opens and closes the job's data sources.
// Jobs run one after another on the caller's thread. The data sources a job of the session opens
// stay open for the next job, until a job ends with -3 (a database failed: the next one opens
// them anew) or the session ends. On SQLite the write-ahead log of a session's connection is
// copied into the database when it has grown past 64 MiB and at the session's end, instead of
// after every import. Each job still commits on its own and answers as VolmoraXML does.
class XmlJobSession {
 public:
  XmlJobSession() = default;
  ~XmlJobSession() { Close(); }
  XmlJobSession(const XmlJobSession&) = delete;
  XmlJobSession& operator=(const XmlJobSession&) = delete;

  // VolmoraXML inside the session.
  int Run(int action, vcommon::FileOrMem input, vcommon::FileOrMem output, vcommon::XmlJobCallback callback, const char* options);
  // VolmoraXML2 inside the session: the callback gets `context` with every text.
  int Run2(int action, vcommon::FileOrMem input, vcommon::FileOrMem output, vcommon::XmlJobCallback2 callback, const char* options,
           void* context);
  // The open handle of data source `name`, opened at its first request; 0 with ODBC_Open's code
  // in `code` when it does not open.
  int Handle(const std::string& name, int* code);
  // Copies what the write-ahead logs hold into the databases and closes the handles.
  void Close();

 private:
  struct Source {
    std::string name;
    int handle;
  };
  std::vector<Source> sources_;
};

}  // namespace vcore

// Recalculates the computed parameter `oid` over [from, to] (marks, both included), and every
// computed parameter built on it, in the local databases (what VolmoraXML action 6 does for the
// parameters of a query document). `flags` is not read. The number of values written, or -1 on
// a failure (the thread log says why).
int ODBC_Refresh(uint32_t oid, uint32_t from, uint32_t to, int flags);

// ---- Device-driver links -------------------------------------------------------------------
//
// A link is a device session on one connection (TB_Connections.ConnId) of this machine's
// configuration, with a thread of its own: the devices of the connection (through ConnId or
// ConnId2) are read by the driver of their Type over the line of the connection's modem. What a
// session stores is described in platform/core/drivers/device_session.h; the drivers and their
// settings in platform/core/drivers/. Results below 0 are the codes (kErr... below) whose text
// DLL_GetError gives.

namespace vcore::drv {
// Device types with a driver of the core (TB_Devices.Type).
inline constexpr int kTypeSimulator = 1000;  // deterministic simulator, no line
inline constexpr int kTypeIec62056 = 1001;   // IEC 62056-21 mode C data readout

// Results of sessions and of the DLL_* operations: 1 (or >= 0) success, these on failure.
enum Result : int {
  kOk = 1,
  kErrNoLink = -1,        // no such device-driver link
  kErrNoConnection = -2,  // no such connection
  kErrDatabase = -3,      // the configuration or the archive cannot be read or written
  kErrBusy = -4,          // a request runs already
  kErrCommand = -5,       // unknown command
  kErrArgument = -6,      // bad argument
  kErrNoDevice = -7,      // the device is not one of the connection
  kErrServer = -8,        // sessions run on this server only
  kErrNoDriver = -9,      // no driver for the device's type
  kErrTooMany = -10,      // too many links open
  kErrLineOpen = -11,     // the line cannot be opened
  kErrLineDown = -12,     // the line went down
  kErrNoAnswer = -13,     // the device did not answer
  kErrChecksum = -14,     // an answer with a bad check character
  kErrAnswer = -15,       // an answer that makes no sense
  kErrAborted = -16,      // the session was stopped
  kErrTimeLimit = -17,    // the session's time limit passed
  kErrClock = -18,        // the device refused the clock setting
};

// The simulator's value of a parameter at mark t: the same for the same object and mark.
double SimulatedValue(uint32_t objid, uint32_t t);
}  // namespace vcore::drv

// Opens a link on the connection. `server` NULL, "" or this machine's name. Returns the link
// (> 0), or 0 with the code in *error (0 on success). The link then reports type 6
// "PORTCONNECTED=1" when the line is up (at once for devices that need none), "PORTCONNECTED=0"
// when it cannot be opened.
int DLL_Open(int conn_id, int* error, const char* server);
// Stops a running request, hangs up, stores the session's protocol and forgets the link: 1, or
// a negative code for a link that is not open (closing twice is harmless).
int DLL_Close(int link);
// Commands of a link; `device` is a DevId of the connection (-2 for the options):
//   5 / 10  set / clear option bits (0x02 a report line per value, 0x40 debug messages): the bits;
//   4       add a request item, `argument` the address of a text: "JOB=0,0" (only the items
//           that follow are read), "JOB=<mark>,<memind>" (the interval that begins at mark),
//           "SYNCH=1" (the next current-data run also sets the clock);
//   2       the start mark of stored data (`argument` a time mark);
//   1       run for the device: `argument` 8 current data (and the clock), 16 stored data from
//           the start mark. The run ends with message 100 (done) or 101 (failed).
// Returns >= 0 when taken, else a negative code (busy while a run is going).
int DLL_Control(int link, int device, int command, intptr_t argument);
// Takes the oldest message of the link: its type (0 error, 1 warning, 2 information, 3 device,
// 4 debug, 5 status, 6 port, 100 done, 101 failed, 102 report line) and its text (cut to
// size - 1 bytes and terminated). 1 when one was taken, 0 when none waits, negative for a link
// that is not open or a bad buffer.
int DLL_CheckMsg(int link, int* type, char* buffer, int size);
// A descriptor that polls readable exactly while messages of the link wait (an eventfd of the
// link's own), so that a program can wait for them instead of asking DLL_CheckMsg on a timer; it
// is closed by DLL_Close (stop watching it first) and must not be read or closed by the caller.
// -1 when the system gave the link none, a negative code for a link that is not open.
int DLL_MessageFd(int link);
// The text of a code ("NO ERROR" for codes >= 0).
const char* DLL_GetError(int code);
