// What the reliability runs share: the real VolmoraHost under a throw-away installation, a
// client of its client-request server, plain ODBC reads of the databases behind the host's back,
// the host's resident size, and the run's verdict (each check printed, any failure ends the
// program with 1).
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/life/tests/running_host.h"

namespace reliability {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since);

// Every check of a run: printed when it fails, counted for the exit status.
class Verdict {
 public:
  bool Check(bool ok, const std::string& what);
  int ExitStatus() const { return failures_ == 0 ? 0 : 1; }

 private:
  int failures_ = 0;
};

// The installation of one run: a temporary folder set as VOLMORA_HOME (removed at the end),
// its key store with free ports for every listening service followed by `more` (key store
// lines), and the host started in it.
class Installation {
 public:
  explicit Installation(const std::string& more = "");
  ~Installation();
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  const std::string& Home() const { return home_; }
  const host_testing::HostPorts& Ports() const { return ports_; }
  // Starts the host and waits for its main loop; the seconds it took, or -1 when it did not get
  // there (then `Why()` holds its output).
  double Start();
  pid_t Pid() const { return host_ ? host_->child.Pid() : -1; }
  void Kill9();
  // SIGTERM and the exit status (-1 when it does not end).
  int Stop();
  std::string Why() const;
  // The operator log from `offset` on, and its size now.
  std::string LogFrom(size_t offset) const;
  size_t LogSize() const;

 private:
  std::string home_;
  host_testing::HostPorts ports_;
  std::unique_ptr<host_testing::RunningHost> host_;
};

// A client-request connection. Every call is false on a connection that broke or a reply that
// does not belong to the request.
class Client {
 public:
  explicit Client(int port);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return fd_ >= 0; }
  // Sends a request and reads its reply's payload.
  bool Call(uint16_t code, const std::vector<uint8_t>& payload, std::vector<uint8_t>* reply);
  // ODBCOPEN: the client's handle of the data source, 0 when refused.
  uint32_t Open(const std::string& source);
  // ODBCADDTREND of (object, time, value) items: the written count the server reports, -2 on a
  // broken connection.
  struct Item {
    uint32_t oid, time;
    double value;
  };
  int AddTrend(uint32_t handle, const std::vector<Item>& items);
  // XMLJOB: the job's completion code, -100 on a broken connection; the output document into
  // `out` when given.
  int XmlJob(int action, const std::string& options, const std::string& document, std::string* out = nullptr);

 private:
  int fd_ = -1;
  uint8_t sequence_ = 0;
};

// The little-endian 32-bit value at in[at..at+3]; 0 when `in` ends before.
uint32_t Get32At(const std::vector<uint8_t>& in, size_t at);

// A plain ODBC connection to a database the host uses.
class Database {
 public:
  explicit Database(const std::string& connection);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  bool Ok() const { return ok_; }
  const std::string& Error() const { return error_; }
  // Runs a statement; every row's columns as texts go to `row` (NULL as ""). False on failure.
  bool Query(const std::string& sql, const std::function<void(const std::vector<std::string>&)>& row = nullptr);
  // The first column of the first row as a number; -1 on failure.
  int64_t Number(const std::string& sql);

 private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool ok_ = false;
  std::string error_;
};

// VmRSS of a process in KiB (0 when it is gone).
long ResidentKb(pid_t pid);

// Sets what every run program needs before it starts anything: the program folder of the build
// (VOLMORA_BIN) and UTC as the time zone of the run and of the hosts it starts.
void PrepareProcess();

}  // namespace reliability
