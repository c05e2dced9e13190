// The report page: the report generator run as a CGI program with its output in a file of the
// Reports folder, read back in text mode. The program's end is an event of the server's loop like
// any other: the server serves its other clients while the program runs.
#include "web/report/report_page.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/time/timemod.h"
#include "platform/core/volmora.h"
#include "platform/os/file_io.h"
#include "platform/os/process.h"
#include "web/server/pending.h"
#include "web/server/web.h"

using namespace vcommon;

extern char** environ;

namespace webreport {
namespace {

constexpr int kDefaultLimitS = 900;
constexpr uint32_t kGraceMs = 5000;    // after SIGTERM, SIGKILL follows this much later
constexpr uint32_t kLookMs = 100;      // how often the end is looked at without a descriptor
constexpr int kNameTries = 64;         // numbers tried after the tick's when a name is taken
constexpr size_t kMaxOutput = 256u * 1024 * 1024;
constexpr char kNotFound[] =
    "<html>\r\n<head>\r\n<title>Error 404 - File Not Found</title>\r\n</head>\r\n\r\n<body>\r\n"
    "<h2>HTTP Error 404</h2>\r\n<p><strong>VolmoraHost Server 404 Not Found</strong></p>\r\n"
    "</body>\r\n</html>\r\n";

// Creates "<Reports>/cgi_%08X.htm" afresh, never opening what is there already (a file or a
// link left by someone else): the descriptor, or -1 with errno.
int CreateOutput(const std::string& folder, std::string* name) {
  uint32_t tick = TickCount();
  for (int i = 0; i < kNameTries; ++i) {
    char file[64];
    std::snprintf(file, sizeof file, "/cgi_%08X.htm", tick + static_cast<uint32_t>(i));
    *name = folder + file;
    int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

std::string ReportProgram() {
  auto v = vcore::StoredSetting("Web.ReportProgram");
  if (v && v->type != vos::RegValue::kDword && !v->text.empty()) return v->text;
  std::string self = vos::ExecutablePath();
  size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/Kalvor";
}

int ReportTimeLimit() {
  auto v = vcore::StoredSetting("Web.ReportTimeLimit");
  if (!v) return kDefaultLimitS;
  long s = v->type == vos::RegValue::kDword ? static_cast<long>(v->dword)
                                            : std::strtol(v->text.c_str(), nullptr, 10);
  return s > 0 ? static_cast<int>(s) : kDefaultLimitS;
}

std::vector<std::string> ChildEnvironment(const char* query) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "QUERY_STRING=", 13) != 0) env.emplace_back(*e);
  }
  env.push_back(std::string("QUERY_STRING=") + (query != nullptr ? query : ""));
  return env;
}

std::string TextMode(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\x1A') break;
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += c;
  }
  return text;
}

namespace {

// Sends what the program wrote (or the 404 text when its file cannot be read) and removes the file.
void SendOutput(web* c, const std::string& file, bool send_output) {
  std::string output;
  int err = vos::ReadWholeFile(file, kMaxOutput, &output);
  if (err != 0) {
    if (std::strncmp(c->Status(), "HTTP/1.1 200", 12) == 0) c->SetStatus("HTTP/1.1 502 Bad Gateway");
    c->Send(kNotFound, static_cast<int>(sizeof kNotFound - 1));
  } else if (send_output) {
    std::string text = TextMode(output);
    c->Send(text.data(), static_cast<int>(text.size()));
  }
  ::unlink(file.c_str());
}

// A report generator that runs: its end (or its time limit) finishes the page.
class ReportRun : public webserver::PendingPage {
 public:
  ReportRun(pid_t pid, std::string file, int limit_s)
      : pid_(pid), end_fd_(vos::ChildEndFd(pid)), file_(std::move(file)), limit_s_(limit_s),
        limit_due_(TickCount() + static_cast<uint32_t>(limit_s) * 1000) {}
  ~ReportRun() override {
    if (!ended_) {  // the client went away or the server stops: so does the program
      ::kill(-pid_, SIGKILL);
      vos::PollProgram(pid_, nullptr);
      ::unlink(file_.c_str());
    }
    if (end_fd_ >= 0) ::close(end_fd_);
  }
  int Fd() const override { return end_fd_; }
  uint32_t Due() const override {
    uint32_t look = TickCount() + kLookMs;
    if (end_fd_ >= 0 || webserver::TickReached(look, limit_due_)) return limit_due_ == 0 ? 1 : limit_due_;
    return look;
  }
  bool Step(web* c) override {
    int status = -1;
    if (!vos::ReapIfEnded(pid_, &status)) {
      uint32_t now = TickCount();
      if (webserver::TickReached(now, limit_due_)) {
        ::kill(-pid_, stopping_ ? SIGKILL : SIGTERM);  // its process group: what it started goes too
        stopping_ = true;
        limit_due_ = now + kGraceMs;
      }
      return false;
    }
    ended_ = true;
    if (stopping_) {
      c->SetStatus("HTTP/1.1 500 Internal Server Error");
      c->Say("The CGI-module you requested did not end within %d s and was stopped\n", limit_s_);
    }
    SendOutput(c, file_, !stopping_);
    return true;
  }

 private:
  pid_t pid_;
  int end_fd_;
  std::string file_;
  int limit_s_;
  uint32_t limit_due_;
  bool stopping_ = false;
  bool ended_ = false;
};

}  // namespace

int ReportPage(web* c, const char* query) {
  std::string folder = vcore::DataPath() + "/Reports";
  std::string file;
  int fd = CreateOutput(folder, &file);
  if (fd < 0) {
    c->SetStatus("HTTP/1.1 502 Bad Gateway");
    c->Send(kNotFound, static_cast<int>(sizeof kNotFound - 1));
    return 1;
  }
  std::vector<std::string> env = ChildEnvironment(query);
  pid_t pid = vos::SpawnProgram({ReportProgram()}, fd, &env);
  ::close(fd);
  if (pid < 0) {
    c->SetStatus("HTTP/1.1 500 Internal Server Error");
    c->Say("The CGI-module you requested is not implemented, error %d\n", static_cast<int>(-pid));
    SendOutput(c, file, true);
    return 1;
  }
  c->Defer(std::make_unique<ReportRun>(pid, file, ReportTimeLimit()));
  return 1;
}

}  // namespace webreport
