// A private CUPS scheduler for the tests: cupsd in the foreground with its configuration, spool
// and logs in a temporary folder, listening on a free loopback port only, with an open policy (it
// serves loopback only) so that it runs as any user; a job's documents stay in its spool. Queues
// are added with
// lpadmin; libcups of the test process and of its threads reaches it through CUPS_SERVER.
#pragma once

#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace printer_testing {

class CupsServer {
 public:
  CupsServer();
  ~CupsServer();
  CupsServer(const CupsServer&) = delete;
  CupsServer& operator=(const CupsServer&) = delete;

  // True once the scheduler accepts connections.
  bool Ready();
  // Adds an enabled raw queue printing to `device_uri`; its lpadmin output on failure.
  std::string AddQueue(const std::string& name, const std::string& device_uri);
  // "127.0.0.1:<port>", also set as CUPS_SERVER while the object lives.
  const std::string& Address() const { return address_; }
  std::string ErrorLog() const;
  // The first document of a job as the scheduler spooled it (kept after the job ends).
  std::string SpooledDocument(int job) const;

 private:
  std::string folder_, address_;
  int port_ = 0;
  std::unique_ptr<testing_support::ChildProcess> cupsd_;
};

}  // namespace printer_testing
