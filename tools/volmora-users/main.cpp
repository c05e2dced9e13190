// volmora-users: the users of the installation that VOLMORA_HOME names: a new one, and all of them
// to a file and back.
//
//   volmora-users add NAME [RIGHTS]   adds the user NAME (or gives the user of that name a new
//                               password and rights). RIGHTS is the rights mask, a number (0x7F
//                               when absent: every right). The password is read from the
//                               terminal (twice, not shown), or as one line from the standard
//                               input when that is no terminal. While the user table is empty the
//                               user is added without a logon (the installation's first
//                               administrator); later a user with the right to administer users
//                               logs on first (on the terminal, or the first two lines of the
//                               standard input: name, password).
//   volmora-users export FILE   writes the users of VolmoraCNF into FILE (mode 0600: it holds
//                               the password hashes); an existing FILE is replaced
//   volmora-users import FILE   replaces the users of VolmoraCNF by those of FILE, in one
//                               transaction: a file that does not read, or a database that
//                               refuses a row, leaves the users as they were
//
// The file is a profile document ("volmoraxml/profile/table[name=TB_User]/row") that only this
// program writes and reads; the configuration profile never holds the users. Hashes and sheet
// keys are copied as they are stored and never printed: the program says how many users it
// moved, and the job's protocol on failure. No password is printed or logged.
// Exit status: 0 done, 1 failed or refused (the reason on stderr), 2 wrong use, 78 no
// installation.
#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "appbase/db/volmora_db.h"
#include "appbase/program_start/program_start.h"
#include "common/memory/mem.h"
#include "platform/core/volmora.h"
#include "platform/os/file_io.h"

using namespace vcommon;

namespace {

constexpr const char* kUsage =
    "usage: volmora-users add NAME [RIGHTS]\n"
    "       volmora-users export FILE\n"
    "       volmora-users import FILE\n"
    "RIGHTS: the sum of 1 configuration, 2 users, 4 report templates, 8 reports, 16 database editing,\n"
    "32 writing into devices, 64 polling (default 127: every right). The password is asked on the\n"
    "terminal, or read as a line of the standard input; once the user table holds a user, a user with\n"
    "the right to administer users logs on first.\n";
constexpr int kAllRights = 0x7F;
constexpr size_t kMaxPassword = 256;

int Progress(const char* text) {
  if (text != nullptr && std::strncmp(text, "STATE=", 6) != 0 && std::strcmp(text, "\n") != 0) {
    std::fprintf(stderr, "volmora-users: %s\n", text);
  }
  return 0;
}

int Export(const std::string& file) {
  mem out;
  MemInit(&out);
  const int code = vcore::ExportUsers(&out, Progress);
  if (code != 1) {
    MemFree(&out);
    std::fprintf(stderr, "volmora-users: the users were not exported (code %d)\n", code);
    return 1;
  }
  int e = vos::ReplaceFile(file, std::string_view(MemPtr(&out), MemLen(&out)), 0600);
  MemFree(&out);
  if (e != 0) {
    std::fprintf(stderr, "volmora-users: %s: %s\n", file.c_str(), std::strerror(e));
    return 1;
  }
  std::printf("volmora-users: the users were written to %s\n", file.c_str());
  return 0;
}

int Import(const std::string& file) {
  const int code = vcore::ReplaceUsers(file.c_str(), Progress);
  if (code != 1) {
    std::fprintf(stderr, "volmora-users: the users were not imported (code %d); they are as they were\n", code);
    return 1;
  }
  std::printf("volmora-users: the users of %s were imported\n", file.c_str());
  return 0;
}

// A line of `in` after `label` on `out`, not shown on a terminal; false at the end of the input or
// when the line is longer than a password may be.
bool ReadSecret(FILE* in, FILE* out, const char* label, std::string* line) {
  const int fd = fileno(in);
  const bool terminal = isatty(fd) != 0;
  termios saved{};
  const bool hide = terminal && tcgetattr(fd, &saved) == 0;
  if (terminal) {
    std::fputs(label, out);
    std::fflush(out);
  }
  if (hide) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  char buffer[kMaxPassword + 3] = {0};
  const bool read = std::fgets(buffer, sizeof buffer, in) != nullptr;
  if (hide) {
    tcsetattr(fd, TCSAFLUSH, &saved);
    std::fputs("\n", out);
  }
  line->assign(buffer);
  explicit_bzero(buffer, sizeof buffer);
  if (!read) return false;
  const bool whole = !line->empty() && line->back() == '\n';
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
  return whole || line->size() <= kMaxPassword;
}

// The short name of a user added here: the name's first 16 characters.
std::string ShortName(const std::string& name) {
  size_t chars = 0, end = 0;
  for (; end < name.size(); ++end) {
    if ((static_cast<unsigned char>(name[end]) & 0xC0) != 0x80 && ++chars > 16) break;
  }
  return name.substr(0, end);
}

// The rights mask of the command line: a number 0..0x7F, decimal or 0x hexadecimal.
bool ParseRights(const std::string& text, int* rights) {
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  const char* begin = text.c_str() + (hex ? 2 : 0);
  const char* end = text.c_str() + text.size();
  auto [stop, ec] = std::from_chars(begin, end, *rights, hex ? 16 : 10);
  return begin != end && ec == std::errc() && stop == end && *rights >= 0 && *rights <= kAllRights;
}

// The number of users, and whether one is called `name`; false when the table cannot be read.
bool CountUsers(const std::string& name, int64_t* users, int64_t* named, std::string* error) {
  try {
    vapp::volmora db;
    db.Open("VolmoraCNF");
    db.Execute("SELECT COUNT(*) FROM TB_User");
    *users = db.Fetch() == 0 ? db.GetInt(1) : 0;
    db.Execute("SELECT COUNT(*) FROM TB_User WHERE Name=?", name);
    *named = db.Fetch() == 0 ? db.GetInt(1) : 0;
    return true;
  } catch (const vapp::DbError& e) {
    *error = e.what();
    return false;
  }
}

int Add(const std::string& name, int rights) {
  // A name that cannot be saved is refused before anyone is asked for a logon or a password.
  if (const std::string fault = vcore::UserNameFault(name); !fault.empty()) {
    std::fprintf(stderr, "volmora-users: the user was not saved: %s\n", fault.c_str());
    return 1;
  }
  int64_t users = 0, named = 0;
  std::string error;
  if (!CountUsers(name, &users, &named, &error)) {
    std::fprintf(stderr, "volmora-users: the users cannot be read: %s\n", error.c_str());
    return 1;
  }
  // Only the installation's first user is added without a logon.
  if (users > 0) {
    ConsoleLogon streams{stdin, isatty(fileno(stdin)) ? stdout : stderr};
    SetLogonPrompt(ConsoleLogonPrompt, &streams);
    const int held = GetRights("Вход пользователя с правом администрирования пользователей", 1, rtUsers);
    SetLogonPrompt(nullptr, nullptr);
    if ((held & rtUsers) == 0) {
      std::fprintf(stderr, "volmora-users: '%s' was not saved: a user with the right to administer users must log on\n",
                   name.c_str());
      return 1;
    }
  }
  std::string password, again;
  if (!ReadSecret(stdin, stdout, ("Password of " + name + ": ").c_str(), &password) || password.empty()) {
    std::fprintf(stderr, "volmora-users: '%s' was not saved: no password given (1 to %zu bytes)\n", name.c_str(),
                 kMaxPassword);
    return 1;
  }
  if (isatty(fileno(stdin)) && (!ReadSecret(stdin, stdout, "The same again: ", &again) || again != password)) {
    explicit_bzero(password.data(), password.size());
    std::fprintf(stderr, "volmora-users: '%s' was not saved: the two passwords differ\n", name.c_str());
    return 1;
  }
  const std::string short_name = ShortName(name);
  const int id = AddUser(name.c_str(), short_name.c_str(), password.c_str(), rights, 1);
  explicit_bzero(password.data(), password.size());
  explicit_bzero(again.data(), again.size());
  if (id <= 0) {
    std::fprintf(stderr, "volmora-users: '%s' was not saved: %s\n", name.c_str(), vcore::LastAddUserRefusal().c_str());
    return 1;
  }
  std::printf("volmora-users: user '%s' %s (id %d, rights %d)\n", name.c_str(), named > 0 ? "changed" : "added", id,
              rights);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const vapp::ProgramUse use{"volmora-users",
                             "the users of the installation: adds one, or moves all of them to a file and back.",
                             kUsage};
  if (argc == 2 && std::strcmp(argv[1], "-h") == 0) {
    std::fputs(vapp::HelpText(use).c_str(), stdout);
    return 0;
  }
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (int end = vapp::StartProgram(use, argc, argv); end != vapp::kGoOn) return end;
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "add" && (argc == 3 || argc == 4)) {
    int rights = kAllRights;
    if (argc == 4 && !ParseRights(argv[3], &rights)) {
      std::fprintf(stderr, "volmora-users: RIGHTS must be a number from 0 to 127\n%s", kUsage);
      return 2;
    }
    return Add(argv[2], rights);
  }
  if (argc != 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (verb == "export") return Export(argv[2]);
  if (verb == "import") return Import(argv[2]);
  std::fputs(kUsage, stderr);
  return 2;
}
