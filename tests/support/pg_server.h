// A throw-away PostgreSQL server for tests and benchmarks: a new cluster in a temporary folder
// (initdb), started on a free loopback port with a random password, stopped and removed when the
// object goes. initdb and the server refuse to run as root, so under root both run as the
// `postgres` user (initdb through runuser). The server dies with the process that started it,
// so a crashed test leaves no server behind.
//
// One server per process is enough: Shared() starts it on first use (from the main thread:
// the server is tied to the starting thread's life) and stops it at exit. Each test then makes
// its own databases.
#pragma once

#include <sys/types.h>

#include <string>

namespace testing_support {

// The psqlODBC driver the connection strings name.
inline constexpr const char* kPostgreSQLDriver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so";

class PgServer {
 public:
  PgServer();
  ~PgServer();
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  // The process's server, started on first use.
  static PgServer& Shared();

  // False when the server could not be started; Reason() says why. NoBinaries() tells the one
  // case in which a test may skip: this machine has no PostgreSQL server programs.
  bool Running() const { return pid_ > 0; }
  bool NoBinaries() const { return no_binaries_; }
  const std::string& Reason() const { return reason_; }
  int Port() const { return port_; }

  // "DRIVER=<psqlODBC>;Server=127.0.0.1;Port=..;Database=<db>;UID=postgres;PWD=..;..."
  std::string ConnectionString(const std::string& database) const;
  // Creates a new empty database with a name of its own (UTF-8); empty on failure.
  std::string CreateDatabase();
  bool DropDatabase(const std::string& name);
  // Runs one statement on the "postgres" database; false with the reason in Reason().
  bool Run(const std::string& sql);
  // Stops the server (fast shutdown) and starts it again on the same cluster and port; true once
  // it answers. ServerLog() holds the new start's log.
  bool Restart();
  std::string ServerLog() const;

 private:
  bool Start();
  // Starts the server of the cluster on `port` and waits until it answers.
  bool Launch(int port);
  // Stops the server process; Stop() also removes the cluster.
  void Halt();
  void Stop();

  std::string folder_;
  std::string password_;
  std::string reason_;
  bool no_binaries_ = false;
  pid_t pid_ = -1;
  int port_ = 0;
  int next_db_ = 0;
};

}  // namespace testing_support
