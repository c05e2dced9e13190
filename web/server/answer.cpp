// The answer to one request: the header list the dispatcher sets, the refusal of the logon gate,
// the page of the table (or a static file, the main page, the thread log, the error answer, the
// "unsupported service" page), then Content-Length, gzip and the write (a HEAD gets the head
// alone; the head carries printable characters only). A page that leaves work running, or runs
// on a worker thread, is finished when the work is done; so is an answer whose compression runs
// on a worker.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "common/base/thread_log.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "platform/os/ascii_text.h"
#include "platform/os/text_escape.h"
#include "web/server/dispatch.h"
#include "web/server/gzip.h"
#include "web/server/server.h"
#include "web/server/web.h"
#include "web/server/web_root.h"

using namespace vcommon;
using namespace vhost;

namespace webserver {
namespace {

constexpr char kThreadLogName[] = "VolmoraHost_ThrLog.log";
// Answers up to this size are compressed on the server's thread; larger ones on a worker.
constexpr uint32_t kGzipOnLoopBytes = 128 * 1024;

// Whether the connection stays open after the answer: HTTP/1.1 unless the client says
// "Connection: close", HTTP/1.0 only with "Connection: keep-alive" (the header is a list of
// tokens in any case).
bool KeepsAlive(int version, const char* connection) {
  bool close = false, keep = false;
  std::string token;
  for (const char* p = connection != nullptr ? connection : "";; ++p) {
    if (*p == ',' || *p == '\0') {
      close = close || strcasecmp(token.c_str(), "close") == 0;
      keep = keep || strcasecmp(token.c_str(), "keep-alive") == 0;
      token.clear();
      if (*p == '\0') break;
    } else if (*p != ' ' && *p != '\t') {
      token += *p;
    }
  }
  return !close && (version >= 11 || keep);
}

void CompressAnswer(web* c) {
  long z = MemGZip(&c->answer);
  c->gzip_length = z >= 0 ? z : -2;
}

}  // namespace

void WebServer::Answer(web* c, const char* target) {
  c->SetStatus("HTTP/1.1 200 OK");
  ++requests_;
  ++c->hits;
  std::string page = target;
  const char* query = nullptr;
  std::string query_text;
  size_t q = page.find('?');
  if (q != std::string::npos) {
    query_text = page.substr(q + 1);
    page.resize(q);
    query = query_text.c_str();
  }
  if (c->connection_node > 0) {
    MyRegCrKey(c->connection_node, nullptr, 1, "%s '%s' ?%s", c->Method(), page.c_str(),
               query != nullptr ? query : "");
  }
  std::string upper = vos::UpperAscii(page);
  c->page_name = upper;
  Console(("*** START EXECUTE " + upper + "\n").c_str());
  c->collecting = 1;
  MemReset(&c->answer);
  c->answer_limit = options_.answer_limit;
  c->answer_over = false;
  c->gzip_length = -1;
  c->keep_alive = KeepsAlive(c->reader.version(), c->RequestHeader("CONNECTION"));
  header& h = c->answer_headers;
  h.Clear();
  h.Add("Server", "VolmoraHost");
  h.Add("Content-Language", "ru");
  h.Add("Accept-Ranges", "bytes");
  h.Add("Content-Type", "text/html; charset=windows-1251");
  h.Add("Content-Encoding", "identity");
  h.Add("Connection", c->keep_alive ? "keep-alive" : "close");

  const char* rest = nullptr;
  const PageRow* row = FindPage(upper.c_str(), &rest);
  if (row != nullptr && std::strcmp(row->name, "ERROR") == 0) {
    h.Add("Connection", "close");
    c->keep_alive = false;
    char line[256];
    std::snprintf(line, sizeof line, "HTTP/1.1 %d %s", c->error_status,
                  query != nullptr ? query : "");
    c->SetStatus(line);
    Audit(c, "Запрос отклонён: %d %s", c->error_status, query != nullptr ? query : "");
  } else if (c->refusal != 0) {
    Refuse(c);
  } else {
    if (row == nullptr) {
      StaticFile(c, page.c_str(), upper.c_str());
    } else if (std::strcmp(row->name, "THRLOG") == 0) {
      RunOnWorker(c, [this](web* w) { ThreadLogPage(w); });
    } else if (row->name[0] == '\0' || std::strcmp(row->name, "MAIN") == 0) {
      std::string file = ConfinedFile(web_root_, "default.htm");
      if (file.empty() || !c->SendFile(file.c_str())) {
        if (WebPage main = MainPage()) {
          main(c, nullptr);
        } else {
          Unsupported(c, "MAIN");
        }
      }
    } else if (row->page != nullptr) {
      const char* arg = row->arg == Arg::kQuery ? query : row->arg == Arg::kRest ? rest : nullptr;
      if (row->run == Run::kWorker) {
        bool given = arg != nullptr;
        RunOnWorker(c, [page = row->page, given, text = std::string(given ? arg : "")](web* w) {
          page(w, given ? text.c_str() : nullptr);
        });
      } else {
        row->page(c, arg);
      }
    } else {
      Unsupported(c, upper.c_str());
    }
  }
  // A page's work that goes on (a worker's job, a program): the loop finishes the answer.
  if (c->OnWorker() || c->pending != nullptr) return;
  Finish(c, upper.c_str());
}

void WebServer::RunOnWorker(web* c, std::function<void(web*)> page) {
  int limit = options_.page_limit_ms;
  auto most = static_cast<long long>(options_.value_limit);
  c->worker_job = workers_.Run(
      [this, c, page = std::move(page), limit, most] {
        ODBC_ThreadTimeLimit(limit);
        ODBC_ThreadValueLimit(most);
        page(c);
        ODBC_ThreadValueLimit(0);
        ODBC_ThreadTimeLimit(0);
        Compose(c);  // the answer is written from here as well
      },
      wake_fd_);
}

void WebServer::WorkDone(web* c) {
  c->worker_job.reset();
  AfterWrite(c);
}

void WebServer::Refuse(web* c) {
  if (c->body_follows) {  // the body is not read: the connection ends with the answer
    c->keep_alive = false;
    c->answer_headers.Add("Connection", "close");
  }
  if (c->refusal == 401) {
    c->SetStatus("HTTP/1.1 401 Unauthorized");
    c->answer_headers.Add("WWW-Authenticate", "Basic realm=\"Volmora\", charset=\"UTF-8\"");
    c->Say("<html><body>\r\n<h2>HTTP Error 401</h2>\r\n<p><strong>Войдите как пользователь "
           "системы</strong></p>\r\n</body>\r\n</html>");
    return;
  }
  c->SetStatus("HTTP/1.1 403 Forbidden");
  c->Say("<html><body>\r\n<h2>HTTP Error 403</h2>\r\n<p><strong>Недостаточно прав для этой "
         "страницы</strong></p>\r\n</body>\r\n</html>");
}

void WebServer::StaticFile(web* c, const char* page_name, const char* upper) {
  c->answer_headers.Add("Cache-Control", "private, max-age=600");
  const char* type = ContentTypeOf(upper);
  if (type != nullptr) c->answer_headers.Add("Content-Type", type);
  std::string name = PercentDecode(page_name);
  std::string path = ConfinedFile(web_root_, name);
  int err = ENOENT;
  if (!path.empty()) {
    size_t at = MemLen(&c->answer);
    if (c->SendFile(path.c_str())) {
      if (type == nullptr) {  // a page: the charset it is written in
        std::string_view bytes(MemPtr(&c->answer) + at, MemLen(&c->answer) - at);
        c->answer_headers.Add("Content-Type", ("text/html; charset=" + CharsetOf(bytes)).c_str());
      }
      return;
    }
    err = errno;
  }
  if (DocumentLookup documents = Documents()) {
    if (documents(c, page_name)) return;
  }
  c->SetStatus("HTTP/1.1 404 Not Found");
  c->answer_headers.Add("Content-Type", "text/html; charset=windows-1251");
  c->Say("<html><body>\r\n<h2>HTTP Error 404</h2>\r\n<p><strong>errno=%d while open file "
         "%s</strong></p>\r\n</body>\r\n</html>",
         err, vos::HtmlText(page_name).c_str());
}

void WebServer::ThreadLogPage(web* c) {
  std::string file = vcore::DataPath() + "/Logs/" + kThreadLogName;
  ::unlink(file.c_str());
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_SYNC | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd >= 0) {
    ::lseek(fd, 0, SEEK_END);
    ThrPrintLog(fd);
    ::close(fd);
  }
  const char* rest = nullptr;
  const PageRow* viewer = FindPage("LOGVIEW", &rest);
  std::string query = std::string("FILE=") + kThreadLogName;
  if (viewer != nullptr && viewer->page != nullptr) {
    viewer->page(c, query.c_str());
  } else {
    Unsupported(c, "LOGVIEW");
  }
}

void WebServer::Unsupported(web* c, const char* upper) {
  std::string name = vos::HtmlText(upper);
  c->Say("<HTML><HEAD><TITLE>АСКУЭ Volmora [%s]</TITLE></HEAD>", vos::HtmlText(owner_).c_str());
  c->Say("<BODY>");
  c->Say("<p align=center><span style='color:red'><b>Сервис %s в данной версии не "
         "поддерживается</b></span></p>",
         name.c_str());
  c->Say("<p align=center><a href='../MAIN'>возврат на главную страницу</a></p>");
  c->Say("</BODY></HTML>");
}

bool WebServer::WantsGzip(const web* c) const {
  const char* accept = c->RequestHeader("ACCEPT-ENCODING");
  return accept != nullptr && std::strstr(accept, "gzip") != nullptr && c->page_name != "ERROR";
}

void WebServer::Finish(web* c, const char*) {
  // A large answer is compressed and written on a worker thread.
  if (WantsGzip(c) && c->gzip_length == -1 && MemLen(&c->answer) > kGzipOnLoopBytes) {
    c->worker_job = workers_.Run([this, c] { Compose(c); }, wake_fd_);
    return;
  }
  Compose(c);
  AfterWrite(c);
}

void WebServer::Compose(web* c) {
  const char* upper = c->page_name.c_str();
  if (c->answer_over) {
    // The page made more than an answer may hold: what it made is dropped.
    Audit(c, "Ответ страницы %s больше %zu байт (Web.AnswerLimit): не отправлен", upper, options_.answer_limit);
    c->answer_over = false;
    c->gzip_length = -1;
    MemReset(&c->answer);
    c->SetStatus("HTTP/1.1 500 Internal Server Error");
    c->answer_headers.Add("Content-Type", "text/html; charset=windows-1251");
    c->Say("<html><body>\r\n<h2>HTTP Error 500</h2>\r\n<p><strong>Ответ больше %zu байт: сузьте запрос"
           "</strong></p>\r\n</body>\r\n</html>", options_.answer_limit);
  }
  if (WantsGzip(c) && c->gzip_length == -1) CompressAnswer(c);
  c->collecting = 0;
  header& h = c->answer_headers;
  long n = static_cast<long>(MemLen(&c->answer));
  if (c->gzip_length >= 0) {
    n = c->gzip_length;
    h.Add("Content-Encoding", "gzip");
  }
  h.AddI("Content-Length", n);  // a writer that could not start left the plain body, sent as such
  std::string head = HeadText(c->status_line);  // it may quote a refused request
  head += "\r\n";
  std::string& echo = c->echo;
  echo.clear();
  for (int i = 0; i < h.count(); ++i) {
    const header::Entry& e = h.at(i);
    if (e.value[0] == '\0') continue;
    std::string line = HeadText(e.name) + ": " + HeadText(e.value);
    head.append(line).append("\r\n");
    echo.append("*** ").append(line).append("\n");
  }
  head += "\r\n";
  echo += "*** [" + std::to_string(n) + " bytes]\n*** END EXECUTE " + upper + "\n\n";
  c->WriteAnswer(head, c->reader.head_only() ? nullptr : &c->answer);
}

void WebServer::AfterWrite(web* c) {
  if (!c->keep_alive) c->CloseAfterWrite();
  Console(c->echo.c_str());
  c->echo.clear();
  MemReset(&c->answer);
  c->gzip_length = -1;
  c->Answered();  // the next request of the connection, when it has come, is taken up now
  if (c != serving_) again_ = true;
}

}  // namespace webserver
