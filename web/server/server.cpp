// The web server's task: start string, status values, the event-driven loop over the server list,
// the queue messages of each connection, and the answer to each request.
#include "web/server/server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/files.h"
#include "common/keyval.h"
#include "common/thread_log.h"
#include "common/timemod.h"
#include "host/host.h"
#include "host/taskserv.h"
#include "platform/core/settings.h"
#include "platform/os/installation.h"
#include "web/server/dispatch.h"
#include "web/server/gzip.h"
#include "web/server/web.h"
#include "web/server/web_root.h"

namespace webserver {
namespace {

constexpr int kPassMs = 50;
constexpr uint32_t kRetryOpenMs = 10000;  // a port that is taken is tried again this slowly
constexpr char kThreadLogName[] = "VolmoraHost_ThrLog.log";

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

int TakeSiteName(const char* record, void* context) {
  std::string* owner = static_cast<std::string*>(context);
  *owner = std::string(record).substr(0, 127);
  return 0;
}

// "DRAVENT" -> "Dravent.log"; the host's own instance keeps "VolmoraWeb.log".
std::string DefaultLogName(const std::string& instance) {
  if (instance.empty() || strcasecmp(instance.c_str(), "WEB2") == 0) return "VolmoraWeb.log";
  std::string name = instance;
  for (size_t i = 1; i < name.size(); ++i) {
    if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] + 32);
  }
  return name + ".log";
}

// A log file name of the start string: a plain name, never a path.
bool PlainFileName(const char* name) {
  return name[0] != '\0' && name[0] != '.' && std::strpbrk(name, "/\\:") == nullptr;
}

}  // namespace

int InitWeb2Task(const char* param, ServerOptions* options) {
  char text[1024];
  std::snprintf(text, sizeof text, "%s", param != nullptr ? param : "");
  keyval items[32];
  Syntax(text, items);
  bool log_given = false;
  for (int i = 0; items[i].key != nullptr; ++i) {
    const char* key = items[i].key;
    const char* val = items[i].val;
    if (i == 0) {
      if (std::strcmp(key, "SERVICE") == 0) options->instance = val;
      continue;
    }
    if (std::strcmp(key, "PORT") == 0) {
      long port = std::strtol(val, nullptr, 10);
      if (port > 0 && port < 65536) {
        options->port = static_cast<int>(port);
      } else {
        FormatLog(7, "@2%s service: PORT=%s is not a port", options->instance.c_str(), val);
      }
    } else if (std::strcmp(key, "IP") == 0) {
      options->address = std::strcmp(val, "*") == 0 ? "" : val;
    } else if (std::strcmp(key, "DAT") == 0) {
      options->extra_page = val;
    } else if (std::strcmp(key, "LOG") == 0 && PlainFileName(val)) {
      options->log_name = val;
      log_given = true;
    } else {
      std::printf("Zul_Htm() service: key %s not supported\n", key);
      std::fflush(stdout);
    }
  }
  if (!log_given) options->log_name = DefaultLogName(options->instance);
  if (auto v = core::StoredSetting("Web.BodyLimit")) {
    long long limit = v->type == vos::RegValue::kDword ? static_cast<long long>(v->dword)
                                                       : std::strtoll(v->text.c_str(), nullptr, 10);
    if (limit > 0) options->body_limit = static_cast<size_t>(limit);
  }
  return 1;
}

WebServer::WebServer(const ServerOptions& options, MyRegNode node)
    : options_(options), node_(node) {
  InitCCB(&list_, options_.max_connections);
}

WebServer::~WebServer() {
  DestroyAll();
  CloseCCB(&list_);
  if (log_ != nullptr) std::fclose(log_);
}

void WebServer::LogLine(const char* fmt, ...) {
  if (log_ == nullptr) return;
  char now[kFormatTimeSize];
  FormatTime(now, "%x %X", ::time(nullptr));
  std::fprintf(log_, "%s  ", now);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(log_, fmt, ap);
  va_end(ap);
  std::fflush(log_);
}

void WebServer::Run(const std::atomic<int>* stop) {
  _task* self = GetCurTask();
  std::string logs = core::DataPath() + "/Logs";
  vos::MakeFolders(logs);
  log_ = std::fopen((logs + "/" + options_.log_name).c_str(), "ae");
  char root[260] = "";
  RgGet("WebRoot", root, sizeof root);
  web_root_ = root;
  for (char& c : web_root_) {
    if (c == '\\') c = '/';
  }
  std::string temp = web_root_ + "/Temp";
  CreatePath(temp.data());

  port_value_ = options_.port;
  if (node_ > 0) {
    MyRegNode port = MyRegSynch(node_, "Port", 3, &port_value_, sizeof port_value_);
    if (port > 0) {
      MyRegCntrl(port, 1);
      MyRegCntrl(port, 0x2000001);
    }
    MyRegCrKey(node_, nullptr, 1, "Web-контроль (http://hostname:%d)", port_value_);
  }
  options_.port = port_value_;
  if (self != nullptr) TaskAllocConsole(self);

  list_.max_waiting = 2;
  std::snprintf(list_.link, sizeof list_.link, "TCP:%d/SOCKET:*%s", options_.port,
                options_.address.c_str());
  owner_.clear();
  VolmoraEnum(TakeSiteName, 5, &owner_);
  anonymous_.Load();
  cleanup_tick_ = TickCount();
  requests_ = 0;

  auto stopping = [&] { return (self != nullptr && self->stop) || (stop != nullptr && *stop); };
  while (!stopping()) {
    Accept();
    Wait(kPassMs);
    Timers();
    Vconn* next = nullptr;
    for (Vconn* v = list_.head; v != nullptr; v = next) {
      next = v->next;
      auto* c = static_cast<web*>(v);
      int fd = c->Waiting() ? c->main_socket : c->Socket();
      short revents = 0;
      for (const pollfd& p : ready_) {
        if (p.fd == fd) revents = p.revents;
      }
      if (revents != 0) {
        if (c->Waiting()) {
          c->Processing(0, 1);  // the link's own pass accepts the client
        } else {
          c->Ready(revents);
        }
      }
      if (TakeMessages(c)) delete c;  // unlinks it from the list
    }
    if (node_ > 0 && static_cast<int32_t>(requests_) != hits_written_) {
      hits_written_ = static_cast<int32_t>(requests_);
      MyRegCrKey(node_, "Hits", 3, &hits_written_);
    }
  }
  DestroyAll();
  CloseCCB(&list_);
}

void WebServer::Accept() {
  if (static_cast<int32_t>(TickCount() - next_open_) < 0) return;
  for (;;) {
    web* c = MakeIncom<web>(&list_);
    if (c != nullptr) {
      c->Attach(this);
      if (open_failed_) {
        FormatLog(7, "%s service: listening on TCP port %d", options_.instance.c_str(), options_.port);
        open_failed_ = false;
      }
      continue;
    }
    bool room;
    {
      std::lock_guard<std::recursive_mutex> guard(list_.lock);
      room = list_.waiting < list_.max_waiting && list_.connections < list_.max_users;
    }
    if (room) {  // the link did not open: the port is taken or the address is not ours
      if (!open_failed_) {
        FormatLog(2, "@2%s service: TCP port %d cannot be opened; retrying every %u s",
                  options_.instance.c_str(), options_.port, kRetryOpenMs / 1000);
      }
      open_failed_ = true;
      next_open_ = TickCount() + kRetryOpenMs;
    }
    return;
  }
}

void WebServer::Wait(int ms) {
  std::vector<pollfd>& fds = ready_;
  fds.clear();
  bool listening = false;
  uint32_t now = TickCount();
  for (Vconn* v = list_.head; v != nullptr; v = v->next) {
    auto* c = static_cast<web*>(v);
    if ((c->flags & kVOpen) == 0) continue;
    if (c->Waiting()) {
      if (!listening && c->main_socket >= 0) fds.push_back({c->main_socket, POLLIN, 0});
      listening = true;
      continue;
    }
    if (c->Socket() < 0) continue;
    fds.push_back({c->Socket(), static_cast<short>(c->OutputPending() ? POLLOUT : POLLIN), 0});
    if (c->zapros_pending) {
      int32_t left = static_cast<int32_t>(c->zapros_due - now);
      if (left < ms) ms = left > 0 ? left : 0;
    }
  }
  if (::poll(fds.data(), fds.size(), ms) <= 0) {
    for (pollfd& p : fds) p.revents = 0;
  }
}

void WebServer::Timers() {
  uint32_t now = TickCount();
  if (CheckTick(cleanup_tick_) > static_cast<uint32_t>(options_.cleanup_ms)) {
    cleanup_tick_ = now;
    int n = DeleteFiles((web_root_ + "/Temp").c_str(), options_.cleanup_age);
    if (n > 0) DebugMsg("WebTask: %d old files of the Temp folder deleted", n);
  }
  for (Vconn* v = list_.head; v != nullptr; v = v->next) {
    auto* c = static_cast<web*>(v);
    if (c->zapros_pending && static_cast<int32_t>(now - c->zapros_due) >= 0) {
      c->zapros_pending = false;
      c->Vwrite("ZAPROS", 6);
    }
    if (c->connect_time != 0 && !c->Waiting() &&
        CheckTick(c->last_activity) > static_cast<uint32_t>(options_.idle_ms)) {
      c->Vctl(V_DISCONNECT, 0);
      c->last_activity = now;
    }
  }
}

void WebServer::DestroyAll() {
  for (;;) {
    Vconn* c;
    {
      std::lock_guard<std::recursive_mutex> guard(list_.lock);
      c = list_.head;
    }
    if (c == nullptr) return;
    delete static_cast<web*>(c);
  }
}

bool WebServer::TakeMessages(web* c) {
  bool destroy = false;
  while (!destroy) {
    _msgque* m = c->que._get(-1);
    if (m == nullptr) break;
    const char* text = m->pointer != nullptr ? static_cast<const char*>(m->pointer) : nullptr;
    c->last_activity = TickCount();
    switch (m->code) {
      case KX_CONNECT: {
        c->connect_time = static_cast<uint32_t>(::time(nullptr));
        c->hits = 0;
        c->GetPeer(c->client_address, nullptr, nullptr, &c->client_port);
        int one = 1;
        ::setsockopt(c->Socket(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (node_ > 0) {
          char name[96];
          std::snprintf(name, sizeof name, "%s_%d", c->client_address, c->client_port);
          c->connection_node = MyRegCrKey(node_, name, 1, "%s", "Connect");
        }
        Cprintf("*** OnCONNECT() %s\n", c->client_address);
        DebugMsg("WebTask:OnCONNECT() %s", c->client_address);
        LogLine("%s:%d Подключен\n", c->client_address, c->client_port);
        break;
      }
      case KX_DISCONNECT:
        Cprintf("Disconnect (%d)\n", list_.connections);
        DebugMsg("WebTask:Disconnect (%d)", list_.connections);
        LogLine("%s:%d Отключен. In=%llu,Out=%llu bytes; %d hits\n", c->client_address,
                c->client_port, static_cast<unsigned long long>(c->bytes_received),
                static_cast<unsigned long long>(c->bytes_sent), c->hits);
        destroy = true;
        break;
      case KX_ERROR:
        if (c->flags & kVDisconnecting) {
          DebugMsg("WebTask:Terminate thread by error '%s'", text != nullptr ? text : "???");
          destroy = true;
        }
        DebugMsg("WebTask:Initiate disconnect by error '%s'", text != nullptr ? text : "???");
        c->Vctl(V_DISCONNECT, 0);
        break;
      case KX_SHUTDOWN:
        DebugMsg("WebTask: Initiate disconnect by shutdown");
        c->Vctl(V_DISCONNECT, 0);
        break;
      case KX_REQUEST:
      case KX_REQUESTBODY:
        Answer(c, text != nullptr ? text : "");
        break;
      default:
        break;
    }
    Free(m->pointer);
    std::free(m);
  }
  return destroy;
}

// ---- Answers ------------------------------------------------------------------------------------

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
  std::string upper = Upper(page);
  Cprintf("*** START EXECUTE %s\n", upper.c_str());
  c->collecting = 1;
  MemReset(&c->answer);
  const char* connection = c->RequestHeader("CONNECTION");
  c->keep_alive = connection != nullptr && strcasecmp(connection, "Keep-Alive") == 0;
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
  } else if (Gate(c, row != nullptr ? row->name : "", row == nullptr,
                  PageRight(row != nullptr ? row->name : upper.c_str(), row == nullptr))) {
    if (row == nullptr) {
      StaticFile(c, page.c_str(), upper.c_str());
    } else if (std::strcmp(row->name, "THRLOG") == 0) {
      ThreadLogPage(c);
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
      row->page(c, arg);
    } else {
      Unsupported(c, upper.c_str());
    }
  }
  Finish(c, upper.c_str());
}

bool WebServer::Gate(web* c, const char* row_name, bool static_file, int right) {
  if (right == 0 || anonymous_.Open(row_name, static_file)) return true;
  int rights = c->logon.Rights(c->RequestHeader("AUTHORIZATION"));
  if (rights == -2) DebugMsg("WebTask: the user table cannot be read");
  if (rights < 0) {
    c->SetStatus("HTTP/1.1 401 Unauthorized");
    c->answer_headers.Add("WWW-Authenticate", "Basic realm=\"Volmora\", charset=\"UTF-8\"");
    c->Say("<html><body>\r\n<h2>HTTP Error 401</h2>\r\n<p><strong>Войдите как пользователь "
           "системы</strong></p>\r\n</body>\r\n</html>");
    return false;
  }
  if ((rights & right) != right) {
    c->SetStatus("HTTP/1.1 403 Forbidden");
    c->Say("<html><body>\r\n<h2>HTTP Error 403</h2>\r\n<p><strong>Недостаточно прав для этой "
           "страницы</strong></p>\r\n</body>\r\n</html>");
    return false;
  }
  return true;
}

void WebServer::StaticFile(web* c, const char* page_name, const char* upper) {
  c->answer_headers.Add("Cache-Control", "private, max-age=600");
  if (const char* type = ContentTypeOf(upper)) c->answer_headers.Add("Content-Type", type);
  std::string path = ConfinedFile(web_root_, page_name);
  int err = ENOENT;
  if (!path.empty()) {
    if (c->SendFile(path.c_str())) return;
    err = errno;
  }
  if (DocumentLookup documents = Documents()) {
    if (documents(c, page_name)) return;
  }
  c->SetStatus("HTTP/1.1 404 Not Found");
  c->answer_headers.Add("Content-Type", "text/html; charset=windows-1251");
  c->Say("<html><body>\r\n<h2>HTTP Error 404</h2>\r\n<p><strong>errno=%d while open file "
         "%s</strong></p>\r\n</body>\r\n</html>",
         err, HtmlText(page_name).c_str());
}

void WebServer::ThreadLogPage(web* c) {
  std::string file = core::DataPath() + "/Logs/" + kThreadLogName;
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
  std::string name = HtmlText(upper);
  c->Say("<HTML><HEAD><TITLE>АСКУЭ Volmora [%s]</TITLE></HEAD>", HtmlText(owner_).c_str());
  c->Say("<BODY>");
  c->Say("<p align=center><span style='color:red'><b>Сервис %s в данной версии не "
         "поддерживается</b></span></p>",
         name.c_str());
  c->Say("<p align=center><a href='../MAIN'>возврат на главную страницу</a></p>");
  c->Say("</BODY></HTML>");
}

void WebServer::Finish(web* c, const char* upper) {
  c->collecting = 0;
  long n = static_cast<long>(MemLen(&c->answer));
  header& h = c->answer_headers;
  h.AddI("Content-Length", n);
  const char* accept = c->RequestHeader("ACCEPT-ENCODING");
  if (accept != nullptr && std::strstr(accept, "gzip") != nullptr && std::strcmp(upper, "ERROR") != 0) {
    long z = MemGZip(&c->answer);
    if (z >= 0) {  // a writer that cannot start leaves the plain body, sent as such
      n = z;
      h.Add("Content-Encoding", "gzip");
      h.AddI("Content-Length", n);
    }
  }
  std::string head = c->status_line;
  head += "\r\n";
  std::string echo;
  for (int i = 0; i < h.count(); ++i) {
    const header::Entry& e = h.at(i);
    if (e.value[0] == '\0') continue;
    head.append(e.name).append(": ").append(e.value).append("\r\n");
    echo.append("*** ").append(e.name).append(": ").append(e.value).append("\n");
  }
  head += "\r\n";
  c->WriteAnswer(head, &c->answer);
  if (!c->keep_alive) c->CloseAfterWrite();
  echo += "*** [" + std::to_string(n) + " bytes]\n*** END EXECUTE " + upper + "\n\n";
  Cputs(echo.c_str());
  MemReset(&c->answer);
  c->Answered();
}

}  // namespace webserver

void Web2Task(sriserv* row) {
  _task* self = GetCurTask();
  webserver::ServerOptions options;
  if (!webserver::InitWeb2Task(row->param, &options)) {
    MyRegCrKey(row->node, nullptr, 1, "%s", "Web-контроль - ошибка инициализации");
    TaskExit(self);
    return;
  }
  webserver::WebServer server(options, row->node);
  server.Run();
}
