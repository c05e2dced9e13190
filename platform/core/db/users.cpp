// Users and rights: the process's logged-on user, the logon through a prompt hook, the password
// check and the writer of TB_User.
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/core/db/logon_session.h"
#include "platform/core/db/odbc_handles.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace {

using vcore::odbc::Connection;
using vcore::odbc::Param;
using vcore::odbc::Statement;

// Keeps one logged-on user for the process and answers which rights he holds. GetRights takes a
// name and password from the installed hook, has Authenticate check them against TB_User and
// stores the match in g_user; CheckLogon makes the same check and stores nothing. Both GetRights
// and GetUserInfo first adopt the user of a shared logon, and GetUserInfo also reads his row
// again, so changed rights or a deactivation take effect there. AddUser inserts or updates a row
// and demands rtUsers once the table has a user.
constexpr int kAllRights = 0x7F;
constexpr size_t kMaxNameBytes = 128, kMaxNameChars = 64;
constexpr size_t kMaxShortBytes = 32, kMaxShortChars = 16;
constexpr size_t kMaxPasswordBytes = 256;
constexpr int kLogonTries = 3;
constexpr const char* kLogonRefused = "Неверное имя пользователя или пароль";

// A default-constructed User means nobody, which is why logging off is written as an assignment of
// User{}.
struct User {
  int id = 0;  // 0: nobody
  int rights = 0;
  std::string name, short_name, sheet_key;
};

// Guards g_user and the two hook variables. It is not recursive, so it is released before the hook
// runs or a user row is read; a dialog may therefore call back into these functions.
std::mutex g_mu;
User g_user;
LogonPrompt g_prompt = nullptr;
void* g_prompt_context = nullptr;

// A hash to compare with when the user does not exist, so that an unknown name takes as long
// as a wrong password.
const std::string& DummyHash() {
  // Made once, at the first unknown name; the initialisation of a local static is thread-safe.
  static const std::string hash = vcore::HashPassword("no such user");
  return hash;
}

size_t Utf8Chars(std::string_view s) {
  size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "ж" is D0 B6: D0 counts, B6
  // does not, which gives one character.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// No control character: C0, DEL, nor C1 (U+0080..U+009F, which a terminal also obeys).
bool PlainText(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return false;
    const auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    // In UTF-8 the C1 controls are C2 80 to C2 9F, so the second byte counts only after C2. "Л" is
    // D0 9B and passes, C2 9B is refused, and C2 A0 (a no-break space) passes.
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) return false;
  }
  return true;
}

// The reason of this thread's last refused AddUser.
thread_local std::string t_add_refusal;

// NULL and a failed read both become an empty string; Int below does the same with 0.
std::string Text(Statement& st, int column) {
  vcore::odbc::CellValue v;
  if (!st.Value(column, &v) || v.null) return {};
  return std::string(v.bytes);
}

int64_t Int(Statement& st, int column) {
  vcore::odbc::CellValue v;
  return st.Value(column, &v) && !v.null ? v.integer : 0;
}

bool OpenConfig(Connection* conn, std::string* error) {
  vcore::DataSource source;
  return vcore::odbc::OpenSource("VolmoraCNF", conn, &source, error);
}

enum class Found { kYes, kNo, kError };

// The row of a user by name (`by_id` false) or id; `hash` gets the password hash.
Found ReadUser(Connection& conn, const std::string& name, int id, User* user, std::string* hash, int* exist) {
  Statement st(conn);
  std::string sql = "SELECT UserId, Name, ShName, Rights, Exist, PassHash, SheetKey FROM TB_User WHERE ";
  Param by_name[] = {Param::Text(name)};
  Param by_id[] = {Param::Int(id)};
  // A positive id wins over the name, so callers that search by name pass 0. The value is bound,
  // never joined into the SQL text.
  bool ok = id > 0 ? st.Execute(sql + "UserId=?", by_id) : st.Execute(sql + "Name=?", by_name);
  if (!ok) return Found::kError;
  int r = st.Fetch();
  if (r < 0) return Found::kError;
  // Fetch gives 0 for a row and a negative number for an error; anything else means that no row
  // matched.
  if (r != 0) return Found::kNo;
  user->id = static_cast<int>(Int(st, 1));
  // The cuts at 128, 32 and 64 bytes hold even if the table has longer values. GetUserInfo relies
  // on them when it copies without a size.
  user->name = Text(st, 2).substr(0, kMaxNameBytes);
  user->short_name = Text(st, 3).substr(0, kMaxShortBytes);
  // The mask keeps the rights in 0..0x7F, so they can never be mistaken for the -1 and -2 of
  // Authenticate.
  user->rights = static_cast<int>(Int(st, 4)) & kAllRights;
  *exist = static_cast<int>(Int(st, 5));
  *hash = Text(st, 6);
  user->sheet_key = Text(st, 7).substr(0, 64);
  return Found::kYes;
}

// The user whose name and password match, or -1 refused, -2 database error.
int Authenticate(const char* name, const char* password, User* user) {
  // An empty name is refused before the database is opened; an empty password goes on to the hash
  // check.
  if (name == nullptr || password == nullptr || *name == '\0') return -1;
  Connection conn;
  std::string error;
  if (!OpenConfig(&conn, &error)) {
    ThrLog(2, ("CheckLogon: " + error).c_str());
    return -2;
  }
  std::string hash;
  int exist = 0;
  Found found = ReadUser(conn, name, 0, user, &hash, &exist);
  if (found == Found::kError) {
    ThrLog(2, ("CheckLogon: " + conn.Error()).c_str());
    return -2;
  }
  if (found == Found::kNo) {
    // The result is dropped on purpose: only the time of the check matters.
    vcore::VerifyPassword(password, DummyHash());
    return -1;
  }
  bool match = vcore::VerifyPassword(password, hash);
  // Activity is looked at after the password check, so an inactive user takes as long as a wrong
  // password. An active user without any rights gives 0, which is a success.
  return match && exist != 0 ? user->rights : -1;
}

// With a shared logon: takes the user of the desktop session's record (or nobody when there is
// none any more, because another program logged off or the record expired).
void AdoptSessionUser() {
  if (!vcore::logon::Shared()) return;
  int id = vcore::logon::SessionUser();
  if (id < 0) return;  // the store cannot be read: the process keeps what it has
  {
    std::lock_guard lock(g_mu);
    // The same user needs no query. His rights are not refreshed here; GetUserInfo does that.
    if (id == g_user.id) return;
    if (id == 0) {
      g_user = User{};
      return;
    }
  }
  Connection conn;
  std::string error, hash;
  int exist = 0;
  User user;
  Found found = OpenConfig(&conn, &error) ? ReadUser(conn, "", id, &user, &hash, &exist) : Found::kError;
  // A database error is no proof that the user is gone, so the current one stays.
  if (found == Found::kError) return;
  if (found == Found::kNo || exist == 0) {
    // The record names a user who is missing or inactive; ending it keeps the other programs from
    // adopting him.
    vcore::logon::EndSession();
    user = User{};
  }
  std::lock_guard lock(g_mu);
  g_user = user;
}

}  // namespace

void SetLogonPrompt(LogonPrompt prompt, void* context) {
  std::lock_guard lock(g_mu);
  g_prompt = prompt;
  g_prompt_context = context;
}

int ConsoleLogonPrompt(void* context, const char* prompt, char* user, char* password, size_t size) {
  ConsoleLogon streams{stdin, stdout};
  // Without a context the dialog uses the standard streams of the process.
  if (context != nullptr) streams = *static_cast<ConsoleLogon*>(context);
  if (user == nullptr || password == nullptr || size == 0) return 0;
  auto read_line = [&](const char* label, char* out, bool secret) {
    std::fprintf(streams.out, "%s", label);
    std::fflush(streams.out);
    int fd = fileno(streams.in);
    termios saved{};
    // Echo is switched off only for a password on a real terminal whose settings could be saved;
    // files and pipes are read as they are.
    bool hide = secret && isatty(fd) && tcgetattr(fd, &saved) == 0;
    if (hide) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      // TCSAFLUSH also discards what was typed but not yet read.
      tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    bool ok = std::fgets(out, static_cast<int>(size), streams.in) != nullptr;
    if (hide) {
      // Restored before the result is looked at, or a failed read would leave the terminal silent.
      // The line break replaces the one from the Enter key, which was not echoed.
      tcsetattr(fd, TCSAFLUSH, &saved);
      std::fprintf(streams.out, "\n");
    }
    if (!ok) return false;
    size_t n = std::strlen(out);
    while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == '\r')) out[--n] = '\0';
    return true;
  };
  if (prompt != nullptr && *prompt != '\0') std::fprintf(streams.out, "%s\n", prompt);
  // Both buffers hold valid strings even when reading stops at the first line.
  user[0] = password[0] = '\0';
  return read_line("User: ", user, false) && read_line("Password: ", password, true) ? 1 : 0;
}

int CheckLogon(const char* name, const char* password) {
  User user;
  return Authenticate(name, password, &user);
}

int GetRights(const char* prompt, int ask, int needed) {
  AdoptSessionUser();
  LogonPrompt hook;
  void* context;
  {
    std::lock_guard lock(g_mu);
    // All needed bits must be held, not just one. Needed 0 is excluded because the comparison
    // would be true for everybody, and the "log on" command would never reach the dialog.
    if (needed != 0 && (g_user.rights & needed) == needed) return g_user.rights;
    if (!ask) return g_user.rights;
    hook = g_prompt;
    context = g_prompt_context;
  }
  if (hook == nullptr) {
    ThrLog(2, "GetRights: no logon dialog in this program");
    std::lock_guard lock(g_mu);
    return g_user.rights;
  }
  // After a refused answer the dialog comes back saying why.
  const std::string asked = prompt ? prompt : "";
  const std::string again = std::string(kLogonRefused) + (asked.empty() ? "" : "\n" + asked);
  for (int attempt = 0; attempt < kLogonTries; ++attempt) {
    // Room for the longest password of 256 bytes, a line break and the terminator: 258. Both
    // buffers have this size, since the hook is given only one.
    char name[kMaxPasswordBytes + 2] = {0};
    char password[kMaxPasswordBytes + 2] = {0};
    if (!hook(context, (attempt == 0 ? asked : again).c_str(), name, password, sizeof password)) break;
    User user;
    int rights = Authenticate(name, password, &user);
    // A plain memset on a buffer that is about to go out of scope may be optimised away.
    explicit_bzero(password, sizeof password);
    // 0 is a valid logon without rights, so the test must not be "> 0".
    if (rights >= 0) {
      std::lock_guard lock(g_mu);
      g_user = user;
      if (vcore::logon::Shared()) vcore::logon::WriteSession(user.id);
      Log(5, ("User '" + user.name + "' logged on").c_str());
      return g_user.rights;
    }
    // After a database error another try would say nothing about the password, so the dialog is
    // not shown again.
    if (rights == -2) break;
    Log(2, ("@1Logon refused for user '" + std::string(name) + "'").c_str());
  }
  std::lock_guard lock(g_mu);
  // On a cancel or failure the previous user stays. The caller gets his rights and has to test the
  // needed bits himself.
  return g_user.rights;
}

// Writes name, sheet key and short name as three terminated strings in a row and returns the
// user's id, 0 for nobody. Either pointer may be null.
int GetUserInfo(char* buffer, int* rights) {
  AdoptSessionUser();
  User user;
  {
    std::lock_guard lock(g_mu);
    user = g_user;
  }
  if (user.id > 0) {
    Connection conn;
    std::string error, hash;
    int exist = 0;
    User fresh;
    Found found = OpenConfig(&conn, &error) ? ReadUser(conn, "", user.id, &fresh, &hash, &exist) : Found::kError;
    // An active row replaces the held copy, a missing or inactive one logs the user off, and a
    // database error leaves the copy as it was.
    if (found == Found::kYes && exist != 0) {
      user = fresh;
    } else if (found != Found::kError) {
      Log(5, ("User '" + user.name + "' is no longer active: logged off").c_str());
      user = User{};
      if (vcore::logon::Shared()) vcore::logon::EndSession();
    }
    std::lock_guard lock(g_mu);
    // Another thread may have changed the user during the query, so a fresh row is stored only for
    // the same id. A log-off has set the id to 0 and must pass as well.
    if (g_user.id == user.id || user.id == 0) g_user = user;
  }
  if (rights != nullptr) *rights = user.rights;
  if (buffer != nullptr) {
    // At most 128 + 1 + 64 + 1 + 32 + 1 bytes: fits the 256 bytes every caller gives.
    char* p = buffer;
    for (const std::string* s : {&user.name, &user.sheet_key, &user.short_name}) {
      std::memcpy(p, s->data(), s->size());
      p += s->size();
      *p++ = '\0';
    }
  }
  return user.id;
}

// Inserts a user, or updates the one with exactly this name, and returns his id; 0 means refused,
// with the reason kept for LastAddUserRefusal.
int AddUser(const char* name, const char* short_name, const char* password, int rights, int exist) {
  std::string who;
  {
    std::lock_guard lock(g_mu);
    // An empty `who` stands for nobody, or somebody without rtUsers; he gets past the check below
    // only while the table is empty.
    who = g_user.id > 0 && (g_user.rights & rtUsers) ? g_user.name : "";
  }
  auto refuse = [&](const std::string& why) {
    t_add_refusal = why;
    Log(2, ("@1AddUser refused: " + why).c_str());
    return 0;
  };
  t_add_refusal.clear();
  std::string n = name ? name : "", s = short_name ? short_name : "";
  std::string_view pw = password ? password : "";
  if (std::string fault = vcore::UserNameFault(n); !fault.empty()) return refuse(fault);
  if (!PlainText(s)) return refuse("the short name must not hold control characters");
  if (s.size() > kMaxShortBytes || Utf8Chars(s) > kMaxShortChars) {
    return refuse("the short name may have at most 16 characters");
  }
  if (pw.empty() || pw.size() > kMaxPasswordBytes) return refuse("the password must have 1 to 256 bytes");
  if (rights & ~kAllRights) return refuse("unknown rights bits");

  Connection conn;
  std::string error;
  if (!OpenConfig(&conn, &error)) return refuse(error);
  Statement st(conn);
  int64_t users = 0;
  if (!st.QueryInt("SELECT count(*) FROM TB_User", {}, 0, &users)) return refuse(conn.Error());
  // Only an administrator changes users; the very first user makes an installation usable.
  if (who.empty() && users > 0) return refuse("the logged-on user may not administer users");
  // Hashing is slow by design, so it comes after the cheap checks and the permission check.
  std::string hash = vcore::HashPassword(pw);
  if (hash.empty()) return refuse("no password hash could be made");

  User old;
  std::string old_hash;
  int old_exist = 0;
  Found found = ReadUser(conn, n, 0, &old, &old_hash, &old_exist);
  if (found == Found::kError) return refuse(conn.Error());
  auto now = static_cast<int64_t>(static_cast<uint32_t>(std::time(nullptr)));
  int id = old.id;
  bool ok;
  if (found == Found::kYes) {
    // SheetKey is left out of the update, so the user keeps his key when password, rights or
    // activity change.
    Param p[] = {Param::Text(s), Param::Int(rights), Param::Int(exist ? 1 : 0), Param::Text(hash),
                 Param::Int(now), Param::Int(id)};
    ok = conn.Run("UPDATE TB_User SET ShName=?, Rights=?, Exist=?, PassHash=?, TmModif=? WHERE UserId=?", p);
  } else {
    std::string key = vcore::RandomHex(16);
    // The id is taken only when a key could be made, and the insert runs only when both steps
    // worked.
    ok = !key.empty() && vcore::odbc::NextId(conn, "TB_User", "UserId", &id);
    Param p[] = {Param::Int(id), Param::Text(n), Param::Text(s), Param::Int(rights), Param::Int(exist ? 1 : 0),
                 Param::Text(hash), Param::Text(key), Param::Int(now)};
    ok = ok && conn.Run("INSERT INTO TB_User(UserId, Name, ShName, Rights, Exist, PassHash, SheetKey, TmCreate) "
                        "VALUES(?, ?, ?, ?, ?, ?, ?, ?)", p);
  }
  if (!ok) return refuse(conn.Error());
  Log(5, ("User '" + n + "' saved (rights " + std::to_string(rights) + (exist ? "" : ", inactive") + ") by '" +
          (who.empty() ? std::string("installation") : who) + "'").c_str());
  return id;
}

namespace vcore {

// Returns "" for a usable name. The blank check also catches the empty name, since nothing but a
// blank is found in neither. 64 letters "ж" are exactly 128 bytes and pass both limits.
std::string UserNameFault(std::string_view name) {
  if (!PlainText(name)) return "the name must not hold control characters";
  if (name.find_first_not_of(' ') == std::string_view::npos) return "the name must not be empty or blanks only";
  if (name.size() > kMaxNameBytes || Utf8Chars(name) > kMaxNameChars) {
    return "the name may have at most 64 characters";
  }
  return "";
}

// The reason is kept per thread, so it must be read on the thread that called AddUser, before its
// next call.
std::string LastAddUserRefusal() { return t_add_refusal; }

}  // namespace vcore

// With a shared logon the session record ends too, so other programs drop the user when they next
// adopt it. The record is ended even if this process held nobody.
int CloseUser() {
  std::lock_guard lock(g_mu);
  if (g_user.id > 0) Log(5, ("User '" + g_user.name + "' logged off").c_str());
  g_user = User{};
  if (vcore::logon::Shared()) vcore::logon::EndSession();
  return 1;
}
