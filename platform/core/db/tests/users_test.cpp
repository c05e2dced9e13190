// Users and rights on both engines: password hashes only, the logon check, the logon through the
// prompt hook, the user information, who may write users. And the console's logon dialog.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/db/tests/db_fixture.h"
#include "platform/core/volmora.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

namespace {

using dbtest::DbTest;

// Exercises AddUser, CheckLogon, GetRights, GetUserInfo and the console dialog against a user
// table. A typical test lets the empty table accept its first user, logs him on through a scripted
// prompt hook and then uses his rights to add others. The logged-on user and the installed hook
// belong to the whole process, so the order of logons inside a test decides what the later calls
// may do. Results are checked through return values, direct queries of TB_User and the text of the
// log.
class Users : public DbTest {};
VOLMORA_ON_BOTH_ENGINES(Users);

// A logon dialog that answers from a list and counts how often it was asked.
struct Script {
  std::vector<std::pair<std::string, std::string>> answers;
  // Also the index of the next answer, so a test that swaps the list sets it back to 0 to start
  // from the beginning. A cancelled call does not raise it.
  size_t asked = 0;
  std::string last_prompt;
  static int Answer(void* context, const char* prompt, char* user, char* password, size_t size) {
    auto* s = static_cast<Script*>(context);
    // Stored before the cancel check, so the text is known for a cancelled call too.
    s->last_prompt = prompt;
    if (s->asked >= s->answers.size()) return 0;  // the operator cancels
    const auto& a = s->answers[s->asked++];
    snprintf(user, size, "%s", a.first.c_str());
    snprintf(password, size, "%s", a.second.c_str());
    return 1;
  }
};

struct Info {
  int id;
  int rights;
  std::string name, second, third;
};
Info UserInfo() {
  char buf[256];
  // Filled with a byte other than zero, so that a terminator GetUserInfo did not write would show
  // up as trailing x's.
  std::memset(buf, 'x', sizeof buf);
  Info i{};
  i.id = GetUserInfo(buf, &i.rights);
  i.name = buf;
  // The strings lie one after another, each with its own terminator. For "admin" with a
  // 32-character key the second starts at 5 + 1 = 6 and the third at 5 + 32 + 2 = 39.
  i.second = buf + i.name.size() + 1;
  i.third = buf + i.name.size() + i.second.size() + 2;
  return i;
}

// Meant for letters of several bytes; the fill constructor of std::string repeats only a single
// byte.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Logs `name` on through a scripted dialog; the rights the core returns.
int LogOn(const std::string& name, const std::string& password) {
  Script s;
  s.answers = {{name, password}};
  SetLogonPrompt(Script::Answer, &s);
  // Needed 0 brings up the dialog even when somebody is logged on. If the one answer is refused,
  // the next try finds the list empty and cancels, and the rights of the previous user come back,
  // so callers compare the result with the rights they expect.
  int r = GetRights("Зарегистрируйтесь!", 1, 0);
  // The hook holds a pointer to the local script, so it must be removed before this function
  // returns.
  SetLogonPrompt(nullptr, nullptr);
  return r;
}

TEST_P(Users, PasswordsAreKeptOnlyAsSaltedSlowHashes) {
  ASSERT_GT(AddUser("Иванов", "Ив", "Пароль-1", rtUsers | rtPolling, 1), 0);
  // The second AddUser needs a logged-on user with rtUsers, because the table is no longer empty.
  ASSERT_EQ(LogOn("Иванов", "Пароль-1"), rtUsers | rtPolling);
  ASSERT_GT(AddUser("Петров", "Пт", "Пароль-1", rtReports, 1), 0);  // the same password
  int h = Open("VolmoraCNF");
  // All columns are read, so a password stored in any of them would be found, not just one in
  // PassHash.
  auto rows = Query(h, "SELECT * FROM TB_User ORDER BY UserId");
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    for (const auto& value : row) EXPECT_EQ(value.find("Пароль"), std::string::npos) << value;
  }
  auto hashes = Query(h, "SELECT PassHash FROM TB_User ORDER BY UserId");
  // "$y$" is the prefix crypt gives to yescrypt hashes; rfind with position 0 tests for a prefix.
  EXPECT_EQ(hashes[0][0].rfind("$y$", 0), 0u) << hashes[0][0];
  EXPECT_NE(hashes[0][0], hashes[1][0]);  // each its own salt
  std::string log = testing_support::ReadFile(Home() + "/Logs/volmora.log");
  EXPECT_EQ(log.find("Пароль"), std::string::npos) << log;
  // Shows that the log was really read and covers these calls; on an empty text the check above
  // would pass without proving anything.
  EXPECT_NE(log.find("User 'Петров' saved"), std::string::npos) << log;
}

TEST_P(Users, TheLogonCheckAnswersWithTheRightsOrARefusal) {
  ASSERT_GT(AddUser("admin", "adm", "top secret", 0x7F, 1), 0);
  ASSERT_EQ(LogOn("admin", "top secret"), 0x7F);
  ASSERT_GT(AddUser("ivan", "iv", "pw-ivan", rtReports | rtTemplates, 1), 0);
  ASSERT_GT(AddUser("gone", "gn", "pw-gone", rtReports, 0), 0);
  // A wrong name, a wrong password and an inactive user all give the same -1, so the answer does
  // not tell them apart. The row with quotes is an ordinary unknown name, because the name is
  // bound as a parameter and not pasted into the SQL.
  struct Case {
    const char* name;
    const char* password;
    int result;
  } cases[] = {
      {"ivan", "pw-ivan", rtReports | rtTemplates},
      {"admin", "top secret", 0x7F},
      {"ivan", "pw-IVAN", -1},
      {"ivan", "", -1},
      {"IVAN", "pw-ivan", -1},  // names are exact
      {"nobody", "pw-ivan", -1},
      {"gone", "pw-gone", -1},  // inactive
      {"", "", -1},
      {nullptr, "x", -1},
      {"ivan", nullptr, -1},
      {"ivan' OR '1'='1", "x' OR '1'='1", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckLogon(c.name, c.password), c.result) << (c.name ? c.name : "(null)") << "/"
                                                       << (c.password ? c.password : "(null)");
  }
  EXPECT_EQ(UserInfo().name, "admin");  // checking logs nobody on
}

TEST_P(Users, OnlyAnAdministratorWritesUsersOnceTheFirstExists) {
  EXPECT_EQ(GetUserInfo(nullptr, nullptr), 0);
  int first = AddUser("admin", "adm", "pw-admin", 0x7F, 1);  // an empty table takes its first user
  ASSERT_GT(first, 0);
  EXPECT_EQ(AddUser("intruder", "in", "pw", 0x7F, 1), 0);  // nobody logged on
  ASSERT_EQ(LogOn("admin", "pw-admin"), 0x7F);
  int ivan = AddUser("ivan", "iv", "pw-ivan", rtReports, 1);
  EXPECT_GT(ivan, first);
  ASSERT_EQ(LogOn("ivan", "pw-ivan"), rtReports);
  // The values are valid and the row exists, so the refusal comes from the missing right alone.
  // The next check shows that the old password and rights still stand.
  EXPECT_EQ(AddUser("ivan", "iv", "pw-new", 0x7F, 1), 0);  // no rtUsers: not even himself
  EXPECT_EQ(CheckLogon("ivan", "pw-ivan"), rtReports);
  EXPECT_EQ(CheckLogon("intruder", "pw"), -1);
  std::string log = testing_support::ReadFile(Home() + "/Logs/volmora.log");
  EXPECT_NE(log.find("AddUser refused: the logged-on user may not administer users"), std::string::npos);

  // Bad values are refused before anything is written, each for its own reason.
  ASSERT_EQ(LogOn("admin", "pw-admin"), 0x7F);
  // The lengths sit one past each limit: 65 letters 'a' are only 65 bytes but too many characters,
  // while 65 times "ж" is also 130 bytes. 0x80 is the first bit above the known mask 0x7F. The
  // literal "csi\xc2\x9b" is split before "2J" because the digit 2 would otherwise be read as part
  // of the hex escape.
  struct Case {
    std::string name, short_name, password;
    int rights;
    const char* reason;
  } bad[] = {
      {"", "x", "pw", 1, "the name must not be empty or blanks only"},
      {" ", "x", "pw", 1, "the name must not be empty or blanks only"},
      {"   ", "x", "pw", 1, "the name must not be empty or blanks only"},
      {std::string(65, 'a'), "x", "pw", 1, "the name may have at most 64 characters"},
      {Repeat("ж", 65), "x", "pw", 1, "the name may have at most 64 characters"},
      {"a", Repeat("ж", 17), "pw", 1, "the short name may have at most 16 characters"},
      {"a", std::string(17, 's'), "pw", 1, "the short name may have at most 16 characters"},
      {"a", "s", "", 1, "the password must have 1 to 256 bytes"},
      {"a", "s", std::string(257, 'p'), 1, "the password must have 1 to 256 bytes"},
      {"a", "s", "pw", 0x80, "unknown rights bits"},
      {"line\nbreak", "s", "pw", 1, "the name must not hold control characters"},
      {"esc\x1b[2J", "s", "pw", 1, "the name must not hold control characters"},
      {"\x1b", "s", "pw", 1, "the name must not hold control characters"},
      {"csi\xc2\x9b" "2J", "s", "pw", 1, "the name must not hold control characters"},
      {"del\x7f", "s", "pw", 1, "the name must not hold control characters"},
      {"a", "t\tab", "pw", 1, "the short name must not hold control characters"},
  };
  for (const auto& c : bad) {
    EXPECT_EQ(AddUser(c.name.c_str(), c.short_name.c_str(), c.password.c_str(), c.rights, 1), 0) << c.name;
    // The exact reason matters, since a 0 alone could also come from a different rule than the one
    // the row is about.
    EXPECT_EQ(vcore::LastAddUserRefusal(), c.reason) << c.name;
  }
  // A name's blanks inside or around other characters, and letters beyond Latin-1, are no fault.
  for (const char* name : {" a", "Иван Петров", "a ", "\xc2\xa0nbsp"}) EXPECT_EQ(vcore::UserNameFault(name), "") << name;
  // A null name is handled like an empty one.
  EXPECT_EQ(AddUser(nullptr, "s", "pw", 1, 1), 0);
  int h = Open("VolmoraCNF");
  // Only admin and ivan: no refused call left a row behind.
  EXPECT_EQ(Query(h, "SELECT count(*) FROM TB_User")[0][0], "2");
  // 64 characters of two bytes each are a valid name.
  EXPECT_GT(AddUser(Repeat("ж", 64).c_str(), Repeat("ж", 16).c_str(), "pw", 1, 1), 0);
  // A successful call clears the reason that the refusals before it had set.
  EXPECT_EQ(vcore::LastAddUserRefusal(), "");
}

TEST_P(Users, AddUserChangesTheUserOfThatName) {
  int admin = AddUser("admin", "adm", "pw-admin", 0x7F, 1);
  ASSERT_EQ(LogOn("admin", "pw-admin"), 0x7F);
  int ivan = AddUser("ivan", "iv", "old", rtReports, 1);
  // The same name means an update, so the id must stay; short name, password and rights are
  // replaced together.
  EXPECT_EQ(AddUser("ivan", "IV", "new", rtReports | rtPolling, 1), ivan);
  EXPECT_EQ(CheckLogon("ivan", "old"), -1);
  EXPECT_EQ(CheckLogon("ivan", "new"), rtReports | rtPolling);
  int h = Open("VolmoraCNF");
  // 127 is 0x7F, and 72 is rtReports | rtPolling, the rights of the second call.
  EXPECT_EQ(Query(h, "SELECT UserId,Name,ShName,Rights,Exist FROM TB_User ORDER BY UserId"),
            (std::vector<dbtest::Row>{{std::to_string(admin), "admin", "adm", "127", "1"},
                                      {std::to_string(ivan), "ivan", "IV", "72", "1"}}));
  EXPECT_EQ(AddUser("ivan", "IV", "new", rtReports, 0), ivan);
  // The password is right, but the row is inactive now, which alone is enough for a refusal.
  EXPECT_EQ(CheckLogon("ivan", "new"), -1);
}

TEST_P(Users, GetRightsAsksThroughTheDialogOnlyWhenRightsAreMissing) {
  ASSERT_GT(AddUser("admin", "adm", "pw-admin", 0x7F, 1), 0);
  ASSERT_EQ(LogOn("admin", "pw-admin"), 0x7F);
  ASSERT_GT(AddUser("ivan", "iv", "pw-ivan", rtReports | rtConfig, 1), 0);
  // Starts the checks below with nobody logged on, as admin's rights would satisfy each request
  // without a dialog.
  CloseUser();
  EXPECT_EQ(GetRights("p", 1, rtConfig), 0) << "no dialog installed: nobody";

  Script s;
  s.answers = {{"ivan", "wrong"}, {"ivan", "pw-ivan"}};
  SetLogonPrompt(Script::Answer, &s);
  EXPECT_EQ(GetRights("Зарегистрируйтесь!", 1, rtConfig), rtReports | rtConfig);
  EXPECT_EQ(s.asked, 2u);
  EXPECT_EQ(s.last_prompt, "Неверное имя пользователя или пароль\nЗарегистрируйтесь!");  // says why it asks again
  EXPECT_EQ(GetRights("again", 1, rtConfig), rtReports | rtConfig);
  EXPECT_EQ(s.asked, 2u) << "held rights need no logon";
  EXPECT_EQ(GetRights("not now", 0, rtUsers), rtReports | rtConfig);
  EXPECT_EQ(s.asked, 2u) << "ask 0: never a dialog";

  // Missing rights: the dialog; three wrong answers end it and the user stays.
  s.answers = {{"admin", "x"}, {"admin", "y"}, {"admin", "z"}, {"admin", "pw-admin"}};
  // The fourth answer would be right, but GetRights gives up after three tries and does not reach
  // it.
  s.asked = 0;
  EXPECT_EQ(GetRights("p", 1, rtUsers), rtReports | rtConfig);
  EXPECT_EQ(s.asked, 3u);
  EXPECT_EQ(UserInfo().name, "ivan");
  std::string log = testing_support::ReadFile(Home() + "/Logs/volmora.log");
  EXPECT_NE(log.find("Logon refused for user 'admin'"), std::string::npos);
  // The log puts names in single quotes, so a logged password would be likely to appear in that
  // form.
  EXPECT_EQ(log.find("'x'"), std::string::npos);

  // Needed 0 always asks (the "log on" command); cancelling keeps the user.
  s.answers = {};
  s.asked = 0;
  EXPECT_EQ(GetRights("p", 1, 0), rtReports | rtConfig);
  EXPECT_EQ(s.asked, 0u);  // cancelled at once (no answer left)
  // The cancelled call left the counter at 0, so this list is read from its first entry.
  s.answers = {{"admin", "pw-admin"}};
  EXPECT_EQ(GetRights("p", 1, 0), 0x7F);
  EXPECT_EQ(UserInfo().name, "admin");
  SetLogonPrompt(nullptr, nullptr);
  EXPECT_EQ(CloseUser(), 1);
  EXPECT_EQ(GetRights("p", 0, 0), 0);
}

TEST_P(Users, UserInfoGivesNameSheetKeyAndShortNameButNeverThePassword) {
  Info nobody = UserInfo();
  EXPECT_EQ(nobody.id, 0);
  EXPECT_EQ(nobody.rights, 0);
  // With nobody logged on the buffer still receives three terminated empty strings.
  EXPECT_EQ(nobody.name + nobody.second + nobody.third, "");
  int admin = AddUser("admin", "adm", "pw-admin", 0x7F, 1);
  ASSERT_EQ(LogOn("admin", "pw-admin"), 0x7F);
  int ivan = AddUser("Иван Петрович", "ИП", "секрет", rtTemplates, 1);
  ASSERT_EQ(LogOn("Иван Петрович", "секрет"), rtTemplates);
  Info i = UserInfo();
  EXPECT_EQ(i.id, ivan);
  EXPECT_EQ(i.rights, rtTemplates);
  EXPECT_EQ(i.name, "Иван Петрович");
  EXPECT_EQ(i.third, "ИП");
  // The key is 16 random bytes written as hex, two characters for each byte.
  EXPECT_EQ(i.second.size(), 32u);
  EXPECT_EQ(i.second.find("секрет"), std::string::npos);
  std::string key = i.second;

  // The administrator changes ivan's password and rights: the key stays, the rights follow.
  ASSERT_EQ(LogOn("admin", "pw-admin"), 0x7F);
  EXPECT_NE(UserInfo().second, key) << "each user has a key of his own";
  ASSERT_EQ(AddUser("Иван Петрович", "ИП", "новый", rtTemplates | rtReports, 1), ivan);
  ASSERT_EQ(LogOn("Иван Петрович", "новый"), rtTemplates | rtReports);
  int h = Open("VolmoraCNF");
  // Written past AddUser, so the process still holds the old rights of ivan until it reads the row
  // again.
  Exec(h, "UPDATE TB_User SET Rights=4 WHERE UserId=" + std::to_string(ivan));
  i = UserInfo();
  EXPECT_EQ(i.second, key);
  EXPECT_EQ(i.rights, rtTemplates);
  // GetRights does not read the row of a user already held. It sees 4 because UserInfo above
  // stored the fresh row, so the order of these two calls matters.
  EXPECT_EQ(GetRights("p", 0, 0), rtTemplates);
  // Made inactive: logged off at the next look.
  Exec(h, "UPDATE TB_User SET Exist=0 WHERE UserId=" + std::to_string(ivan));
  EXPECT_EQ(UserInfo().id, 0);
  EXPECT_EQ(GetRights("p", 0, 0), 0);
  (void)admin;
}

TEST(ConsoleLogon, ReadsUserAndPasswordLinesFromItsStreams) {
  // One line ends in CR LF and the other in LF: both endings must be cut, while the blanks inside
  // the password stay.
  char input[] = "operator\r\nmy pass word\n";
  // A memory stream is no terminal, so the prompt leaves the echo settings alone.
  FILE* in = fmemopen(input, std::strlen(input), "r");
  char* shown = nullptr;
  size_t shown_size = 0;
  FILE* out = open_memstream(&shown, &shown_size);
  ConsoleLogon streams{in, out};
  char user[64], password[64];
  EXPECT_EQ(ConsoleLogonPrompt(&streams, "Зарегистрируйтесь!", user, password, sizeof user), 1);
  EXPECT_STREQ(user, "operator");
  EXPECT_STREQ(password, "my pass word");
  EXPECT_EQ(ConsoleLogonPrompt(&streams, "again", user, password, sizeof user), 0) << "end of input: cancelled";
  std::fclose(in);
  // The buffer and size of open_memstream are only valid after a flush or close, so the stream is
  // closed before `shown` is read.
  std::fclose(out);
  // No line break stands between the two labels, because one is written only after a hidden
  // terminal input.
  EXPECT_EQ(std::string(shown).rfind("Зарегистрируйтесь!\nUser: Password: ", 0), 0u) << shown;
  EXPECT_EQ(std::string(shown).find("my pass word"), std::string::npos);
  // The buffer of open_memstream belongs to the caller, also after fclose.
  std::free(shown);
}

TEST(ConsoleLogon, LogsOnThroughGetRights) {
  testing_support::TempHome home;
  // This test runs without the fixture, so a user still held from an earlier test is dropped
  // first; the new home then starts with an empty table that takes "op" as its first user.
  CloseUser();
  ASSERT_GT(AddUser("op", "o", "pw-op", rtPolling, 1), 0);
  char input[] = "op\npw-op\n";
  FILE* in = fmemopen(input, std::strlen(input), "r");
  FILE* out = std::fopen("/dev/null", "w");
  ConsoleLogon streams{in, out};
  SetLogonPrompt(ConsoleLogonPrompt, &streams);
  EXPECT_EQ(GetRights("Зарегистрируйтесь в системе Volmora:", 1, 0), rtPolling);
  // Removed before the streams are closed, since the hook keeps a pointer to them.
  SetLogonPrompt(nullptr, nullptr);
  std::fclose(in);
  std::fclose(out);
  CloseUser();
}

}  // namespace
