// A throw-away PostgreSQL server (see pg_server.h).
#include "tests/support/pg_server.h"

#include "tests/support/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// The bin folder of the installed server: version 15 when present, else the newest.
std::string ServerBinaries() {
  // With folders 14, 15 and 17 the ranks are 14, 1000 and 17, so 15 wins; without 15 it is 17.
  // When the parent folder is missing, `ec` takes the error, the loop has no turns and the result
  // is empty, which Start() reports as "no binaries".
  std::string best;
  int best_version = -1;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    std::string bin = entry.path().string() + "/bin";
    // Both programs must be there, since Start() needs initdb and Launch() needs postgres from the
    // same folder.
    if (access((bin + "/postgres").c_str(), X_OK) != 0 || access((bin + "/initdb").c_str(), X_OK) != 0) continue;
    int version = std::atoi(entry.path().filename().c_str());
    int rank = version == 15 ? 1000 : version;
    if (rank > best_version) {
      best_version = rank;
      best = bin;
    }
  }
  return best;
}

std::string RandomPassword() {
  unsigned char raw[12];
  if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) return "";
  std::string out;
  for (unsigned char c : raw) {
    // Two hex digits and the closing NUL; 12 bytes give 24 characters, none of which needs quoting
    // in a connection string.
    char b[3];
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Account {
  bool drop = false;  // run as another user
  uid_t uid = 0;
  gid_t gid = 0;
};

// Runs a program with its output into `log` and waits for it: its exit status, or -1.
int RunAndWait(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  // The pointers lead into the strings of `argv`, which therefore must stay unchanged until the
  // exec.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The descriptor itself closes at exec, while the copies that dup2 makes on 1 and 2 do not carry
  // that flag and stay open for the program.
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_t pid = fork();
  if (pid == 0) {
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    execvp(args[0], args.data());
    // _exit leaves out the exit handlers and the stdio buffers copied from the parent; 127 reaches
    // the caller as an ordinary non-zero status.
    _exit(127);
  }
  if (out >= 0) close(out);
  if (pid < 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Connects to a database of the server, or returns nothing with the driver's text in `error`.
struct OdbcLink {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  // The order is fixed by ODBC: disconnect, then free the connection, then the environment it was
  // allocated from.
  ~OdbcLink() {
    if (dbc != SQL_NULL_HDBC) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  static std::string Diag(SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR state[6] = {0}, msg[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLGetDiagRec(type, h, 1, state, &native, msg, sizeof msg, &len);
    return reinterpret_cast<char*>(msg);
  }
  bool Connect(const std::string& cs, std::string* error) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    // The version must be declared before a connection handle can be allocated from the
    // environment.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLRETURN r = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(cs.c_str())),
                                   SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) return true;
    *error = Diag(SQL_HANDLE_DBC, dbc);
    // Freed and nulled here so that the destructor does not disconnect a link that was never made;
    // the environment is left to it.
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    dbc = SQL_NULL_HDBC;
    return false;
  }
  bool Run(const std::string& sql, std::string* error) {
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLRETURN r = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    // SQL_NO_DATA is what an UPDATE or DELETE that touched no rows returns, so it counts as
    // success.
    bool ok = r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO || r == SQL_NO_DATA;
    if (!ok) *error = Diag(SQL_HANDLE_STMT, st);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return ok;
  }
};

}  // namespace

PgServer::PgServer() { Start(); }

PgServer::~PgServer() { Stop(); }

PgServer& PgServer::Shared() {
  static std::unique_ptr<PgServer> server;
  static std::once_flag once;
  // A failed start is not repeated: later calls get the same object, with Running() false and the
  // reason kept.
  std::call_once(once, [] { server = std::make_unique<PgServer>(); });
  return *server;
}

std::string PgServer::ConnectionString(const std::string& database) const {
  return std::string("DRIVER=") + kPostgreSQLDriver + ";Server=127.0.0.1;Port=" + std::to_string(port_) +
         ";Database=" + database + ";UID=postgres;PWD=" + password_;
}

bool PgServer::Start() {
  std::string bin = ServerBinaries();
  if (bin.empty()) {
    no_binaries_ = true;
    reason_ = "no PostgreSQL server programs under /usr/lib/postgresql (package postgresql)";
    return false;
  }
  Account account;
  if (geteuid() == 0) {
    passwd* pw = getpwnam("postgres");
    if (pw == nullptr) {
      reason_ = "running as root, and there is no 'postgres' user to run the server";
      return false;
    }
    account = {true, pw->pw_uid, pw->pw_gid};
  }
  char pattern[] = "/tmp/volmora-pg-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    reason_ = "cannot make a temporary folder";
    return false;
  }
  folder_ = pattern;
  // mkdtemp makes the folder with mode 0700; under root the postgres user must be able to pass
  // through it to reach the data folder.
  chmod(folder_.c_str(), 0755);
  std::string data = folder_ + "/data";
  std::string pwfile = folder_ + "/pw";
  password_ = RandomPassword();
  // The server refuses a data folder that is open to others; initdb accepts an existing one as
  // long as it is empty.
  mkdir(data.c_str(), 0700);
  {
    std::ofstream(pwfile) << password_ << "\n";
  }
  chmod(pwfile.c_str(), 0600);
  // Must come before initdb, which as the postgres user has to read the password file and fill the
  // data folder.
  if (account.drop) {
    if (chown(data.c_str(), account.uid, account.gid) != 0 || chown(pwfile.c_str(), account.uid, account.gid) != 0) {
      reason_ = "cannot hand the data folder to the postgres user";
      return false;
    }
  }
  std::vector<std::string> initdb;
  if (account.drop) initdb = {"runuser", "-u", "postgres", "--"};
  for (std::string a : {bin + "/initdb", std::string("-D"), data, std::string("-U"), std::string("postgres"),
                        std::string("-A"), std::string("scram-sha-256"), std::string("-E"), std::string("UTF8"),
                        std::string("--locale=C"), std::string("--no-sync"), std::string("--no-instructions"),
                        "--pwfile=" + pwfile}) {
    initdb.push_back(a);
  }
  // The log is opened by this process before runuser changes the user, so the postgres user needs
  // no write access to `folder_`.
  int status = RunAndWait(initdb, folder_ + "/initdb.log");
  // Only initdb reads the password file, so it goes whether initdb succeeded or not.
  unlink(pwfile.c_str());
  if (status != 0) {
    reason_ = "initdb failed: " + ReadText(folder_ + "/initdb.log");
    return false;
  }

  // Another program may bind the port between its choice and the server's start. Launch() puts the
  // server's log into `reason_`, and only an "already in use" there earns another port; any other
  // failure would just repeat itself.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (Launch(FreeTcpPort())) return true;
    if (reason_.find("already in use") == std::string::npos) return false;
  }
  return false;
}

// Runs postgres directly as a child, so that `pid_` is the server's own process for the signals
// and waitpid in Halt(). It needs the cluster and password that Start() made, and Restart() calls
// it again with both unchanged.
bool PgServer::Launch(int port) {
  Account account;
  if (geteuid() == 0) {
    passwd* pw = getpwnam("postgres");
    if (pw == nullptr) return false;
    account = {true, pw->pw_uid, pw->pw_gid};
  }
  port_ = port;
  std::string postgres = ServerBinaries() + "/postgres";
  std::string data = folder_ + "/data";
  std::string log = folder_ + "/server.log";
  std::string port_text = std::to_string(port_);
  std::vector<std::string> argv = {postgres, "-D", data, "-p", port_text,
                                   "-c", "listen_addresses=127.0.0.1", "-c", "unix_socket_directories=",
                                   "-c", "fsync=off", "-c", "synchronous_commit=off",
                                   "-c", "full_page_writes=off", "-c", "max_connections=200"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Taken before the fork, so that the child can compare it with its parent later.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    // Groups and gid go first: after setuid the process no longer has the right to change them.
    if (account.drop && (setgroups(0, nullptr) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0)) {
      _exit(126);
    }
    // After the change of user (which clears it): the server goes down with its starter.
    prctl(PR_SET_PDEATHSIG, SIGQUIT);
    // If the starter died before prctl took effect, no signal would ever come; a changed parent
    // shows that case.
    if (getppid() != parent) _exit(125);
    execv(args[0], args.data());
    _exit(127);
  }
  if (out >= 0) close(out);
  if (pid < 0) {
    reason_ = "cannot start the server";
    return false;
  }
  pid_ = pid;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    int st = 0;
    // A server that has already ended is reaped here, and -1 in `pid_` tells this case from a
    // timeout after the loop.
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    // A full login is the test of readiness. While the server is still coming up the attempt fails
    // and is repeated after 50 ms, each time with a new link.
    OdbcLink link;
    std::string error;
    if (link.Connect(ConnectionString("postgres"), &error)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Read before Halt(), so the reason shows the log as it stood at the timeout, without the
  // shutdown messages.
  std::string text = ReadText(log);
  if (pid_ > 0) {
    Halt();
    reason_ = "the server did not answer within 60 s: " + text;
    return false;
  }
  reason_ = "the server ended at start: " + text;
  return false;
}

// Halt() keeps the folder, password and port, so existing connection strings hold after the
// restart, though open connections are lost.
bool PgServer::Restart() {
  if (pid_ <= 0 || folder_.empty()) return false;
  Halt();
  return Launch(port_);
}

std::string PgServer::ServerLog() const { return ReadText(folder_ + "/server.log"); }

// The process must be gone before its folder is removed. Clearing `folder_` makes a second call do
// nothing and Restart() refuse.
void PgServer::Stop() {
  Halt();
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
    folder_.clear();
  }
}

void PgServer::Halt() {
  if (pid_ > 0) {
    kill(pid_, SIGINT);  // fast shutdown
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    // Zero means the server is still running. After 20 s SIGKILL, which cannot be caught, makes
    // the blocking wait sure to end.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }
}

// Each call makes its own connection, in ODBC's default autocommit mode, which CREATE DATABASE and
// DROP DATABASE need because they cannot run inside a transaction. A success leaves an older
// `reason_` in place.
bool PgServer::Run(const std::string& sql) {
  OdbcLink link;
  std::string error;
  if (!link.Connect(ConnectionString("postgres"), &error) || !link.Run(sql, &error)) {
    reason_ = error;
    return false;
  }
  return true;
}

// In process 4321 the first name is "vt_4321_1". The counter rises on failure too, so no name is
// tried twice by one object.
std::string PgServer::CreateDatabase() {
  std::string name = "vt_" + std::to_string(getpid()) + "_" + std::to_string(++next_db_);
  return Run("CREATE DATABASE " + name + " ENCODING 'UTF8'") ? name : "";
}

// FORCE ends sessions still connected to the database, which would otherwise make the drop fail; a
// missing database counts as success.
bool PgServer::DropDatabase(const std::string& name) { return Run("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)"); }

}  // namespace testing_support
