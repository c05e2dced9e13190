// The report page: the report generator run as a CGI program with its output in a file of the
// Reports folder, read back in text mode.
#include "web/report/report_page.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/time/timemod.h"
#include "host/disp/run_command.h"
#include "platform/core/base/settings.h"
#include "platform/os/file_io.h"
#include "platform/os/process.h"
#include "web/server/web.h"

using namespace vcommon;
using namespace vhost;

extern char** environ;

namespace webreport {
namespace {

constexpr int kDefaultLimitS = 900;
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

int ReportPage(web* c, const char* query) {
  std::string folder = vcore::DataPath() + "/Reports";
  std::string file;
  int fd = webreport::CreateOutput(folder, &file);
  if (fd < 0) {
    c->SetStatus("HTTP/1.1 502 Bad Gateway");
    c->Send(webreport::kNotFound, static_cast<int>(sizeof webreport::kNotFound - 1));
    return 1;
  }
  std::string program = "\"" + webreport::ReportProgram() + "\"";
  std::vector<std::string> env = webreport::ChildEnvironment(query);
  RunControl control;
  control.limit_s = webreport::ReportTimeLimit();
  control.environment = &env;
  uint32_t code = 0;
  int started = RunCommand(program.data(), fd, 1, &code, &control);
  ::close(fd);
  if (!started) {
    c->SetStatus("HTTP/1.1 500 Internal Server Error");
    c->Say("The CGI-module you requested is not implemented, error %d\n", static_cast<int>(code));
  } else if (control.timed_out) {
    c->SetStatus("HTTP/1.1 500 Internal Server Error");
    c->Say("The CGI-module you requested did not end within %d s and was stopped\n",
           control.limit_s);
  }
  std::string output;
  int err = vos::ReadWholeFile(file, webreport::kMaxOutput, &output);
  if (err != 0) {
    if (std::strncmp(c->Status(), "HTTP/1.1 200", 12) == 0) c->SetStatus("HTTP/1.1 502 Bad Gateway");
    c->Send(webreport::kNotFound, static_cast<int>(sizeof webreport::kNotFound - 1));
  } else if (!control.timed_out) {
    std::string text = webreport::TextMode(output);
    c->Send(text.data(), static_cast<int>(text.size()));
  }
  ::unlink(file.c_str());
  return 1;
}

}  // namespace webreport
