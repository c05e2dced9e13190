// The private CUPS scheduler of the printer tests.
#include "alarm/printer/tests/cups_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "tests/support/net.h"
#include "tests/support/temp_home.h"

using namespace testing_support;

namespace printer_testing {

// Runs a scheduler of its own for as long as the object lives. The constructor writes both
// configuration files, starts cupsd and points CUPS_SERVER at it, but does not wait, so Ready must
// succeed before AddQueue or a print is tried. The variable belongs to the whole process, so two
// such objects at once would redirect each other's clients.
CupsServer::CupsServer() {
  folder_ = MakeTempFolder("cups");
  port_ = FreeTcpPort();
  address_ = "127.0.0.1:" + std::to_string(port_);
  // The configuration below names these folders, so they are laid out before cupsd starts.
  for (const char* sub : {"spool", "cache", "state", "log"}) {
    WriteFile(folder_ + "/" + sub + "/.keep", "");
  }
  WriteFile(folder_ + "/cupsd.conf",
            "Listen " + address_ + "\n"
            "Browsing No\n"
            "DefaultAuthType None\n"
            "LogLevel warn\n"
            // A job's documents stay in the spool after it ends, for the tests to read.
            "PreserveJobFiles Yes\n"
            "<Location />\n  Order allow,deny\n  Allow 127.0.0.1\n</Location>\n"
            "<Location /admin>\n  Order allow,deny\n  Allow 127.0.0.1\n</Location>\n"
            // Queues are added without a login, so that an unprivileged test user can do it too.
            "DefaultPolicy open\n"
            "<Policy open>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
  // FileDevice lets queues have file: URIs, which cupsd otherwise refuses; the tests print to
  // /dev/null and to FIFOs that way.
  WriteFile(folder_ + "/cups-files.conf",
            "ServerRoot " + folder_ + "\n"
            "RequestRoot " + folder_ + "/spool\n"
            "CacheDir " + folder_ + "/cache\n"
            "StateDir " + folder_ + "/state\n"
            "TempDir " + folder_ + "/spool\n"
            "ErrorLog " + folder_ + "/log/error_log\n"
            "AccessLog " + folder_ + "/log/access_log\n"
            "PageLog " + folder_ + "/log/page_log\n"
            "FileDevice Yes\n");
  // With -f cupsd does not detach, so the child held here is the scheduler itself and the
  // destructor's SIGTERM reaches it.
  cupsd_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "/usr/sbin/cupsd", "-f", "-c", folder_ + "/cupsd.conf", "-s", folder_ + "/cups-files.conf"});
  setenv("CUPS_SERVER", address_.c_str(), 1);
}

// The order matters: the process must be gone before its folder is removed, or it could still be
// writing there.
CupsServer::~CupsServer() {
  unsetenv("CUPS_SERVER");
  if (cupsd_->Signal(SIGTERM)) cupsd_->Wait(std::chrono::seconds(20));
  cupsd_.reset();  // kills a scheduler that did not end
  RemoveTree(folder_);
}

bool CupsServer::Ready() { return WaitForListener(port_, std::chrono::seconds(20)); }

std::string CupsServer::AddQueue(const std::string& name, const std::string& device_uri) {
  // The place of -E counts: after -p it enables the queue and lets it accept jobs, before -p it
  // would ask for encryption.
  RunResult r = RunProgram({"/usr/sbin/lpadmin", "-h", address_, "-p", name, "-E", "-v", device_uri},
                           {{"CUPS_SERVER", address_}});
  return r.status == 0 ? "" : "lpadmin: " + std::to_string(r.status) + " " + r.out + r.err;
}

std::string CupsServer::SpooledDocument(int job) const {
  char name[32];
  // Job 7 gives d00007-001, where 001 is the job's first document.
  std::snprintf(name, sizeof name, "/spool/d%05d-001", job);
  return ReadFile(folder_ + name);
}

std::string CupsServer::ErrorLog() const { return ReadFile(folder_ + "/log/error_log"); }

}  // namespace printer_testing
