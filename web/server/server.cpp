// The web server's task: start string, status values, the event-driven loop over the server list
// and the queue messages of each connection, the time limits and the log.
#include "web/server/server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/base/files.h"
#include "common/base/keyval.h"
#include "common/base/thread_log.h"
#include "common/time/timemod.h"
#include "host/life/host.h"
#include "host/tasks/taken_msg.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "platform/os/file_io.h"
#include "platform/os/installation.h"
#include "platform/os/text_escape.h"
#include "platform/os/thread_name.h"
#include "web/server/dispatch.h"
#include "web/server/server_shared.h"
#include "web/server/gzip.h"
#include "web/server/web.h"
#include "web/server/web_root.h"

using namespace vcommon;
using namespace vhost;

namespace webserver {
namespace {

// Turns the start string and the stored settings into options and serves clients from two loops,
// each with its own thread, connection list and wake descriptor. A pass of a loop takes new
// clients, polls, picks up what other threads finished, checks the timers and then serves its
// connections one by one: socket, pending work, messages. Wait notes in poll_at and pending_at
// where a connection stands in ready_, and these positions hold for that pass only. The first loop
// owns the Shared state (log, counters, places, logon checks) that the others refer to, so Run
// joins their threads before it returns.
constexpr int kPassMs = 50;
constexpr uint32_t kRetryOpenMs = 10000;  // a port that is taken is tried again this slowly

// Called back by VolmoraEnum in Run. Each call overwrites the owner, so the last record passed
// stays, cut to 127 bytes.
int TakeSiteName(const char* record, void* context) {
  std::string* owner = static_cast<std::string*>(context);
  *owner = std::string(record).substr(0, 127);
  return 0;
}

// "DRAVENT" -> "Dravent.log"; the host's own instance keeps "VolmoraWeb.log".
std::string DefaultLogName(const std::string& instance) {
  if (instance.empty() || strcasecmp(instance.c_str(), "WEB2") == 0) return "VolmoraWeb.log";
  std::string name = instance;
  // Starts at 1: the first letter keeps its case, and only A to Z are lowered.
  for (size_t i = 1; i < name.size(); ++i) {
    if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] + 32);
  }
  return name + ".log";
}

// A log file name of the start string: a plain name, never a path.
bool PlainFileName(const char* name) {
  // The leading dot rules out "." and ".." as well as hidden files. InitWeb2Task reports a refused
  // name like an unknown key and falls back to the default name.
  return name[0] != '\0' && name[0] != '.' && std::strpbrk(name, "/\\:") == nullptr;
}

}  // namespace

// Fills the options from the start string first and from the "Web." settings after it. A null
// param counts as an empty string, and text beyond 1023 bytes is cut.
int InitWeb2Task(const char* param, ServerOptions* options) {
  char text[1024];
  std::snprintf(text, sizeof text, "%s", param != nullptr ? param : "");
  keyval items[32];
  Syntax(text, items);
  bool log_given = false;
  for (int i = 0; items[i].key != nullptr; ++i) {
    const char* key = items[i].key;
    const char* val = items[i].val;
    // The first item names the service and is never read as an option: its value becomes the
    // instance name when its key is SERVICE, else it is passed over.
    if (i == 0) {
      if (std::strcmp(key, "SERVICE") == 0) options->instance = val;
      continue;
    }
    if (std::strcmp(key, "PORT") == 0) {
      long port = std::strtol(val, nullptr, 10);
      // 0, 65536 or text without digits is logged, and the port set before stays.
      if (port > 0 && port < 65536) {
        options->port = static_cast<int>(port);
      } else {
        FormatLog(7, "@2%s service: PORT=%s is not a port", options->instance.c_str(), val);
      }
    } else if (std::strcmp(key, "IP") == 0) {
      // "*" is kept as an empty address, because Run writes a "*" of its own into the link string.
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
  // Only after the loop, when the instance name that the default is built from is known.
  if (!log_given) options->log_name = DefaultLogName(options->instance);
  using vcore::PositiveSetting;
  options->body_limit = static_cast<size_t>(PositiveSetting("Web.BodyLimit", static_cast<long long>(options->body_limit)));
  // Time limits are asked for in seconds and held in milliseconds: 30 becomes 30000. The bound of
  // 86400 gives 86,400,000, which still fits an int.
  options->head_limit_ms = static_cast<int>(PositiveSetting("Web.HeadTimeLimit", options->head_limit_ms / 1000, 86400) * 1000);
  options->log_limit = PositiveSetting("Web.LogLimit", options->log_limit);
  options->keep_alive_ms = static_cast<int>(PositiveSetting("Web.KeepAliveLimit", options->keep_alive_ms / 1000, 86400) * 1000);
  options->anonymous_places = static_cast<int>(PositiveSetting("Web.AnonymousPlaces", options->anonymous_places, 1000));
  options->anonymous_total = static_cast<int>(PositiveSetting("Web.AnonymousTotalPlaces", options->anonymous_total, 1000));
  options->database_places = static_cast<int>(PositiveSetting("Web.DatabasePlaces", options->database_places, 1000));
  options->page_limit_ms = static_cast<int>(PositiveSetting("Web.PageTimeLimit", options->page_limit_ms / 1000, 86400) * 1000);
  options->answer_limit = static_cast<size_t>(PositiveSetting("Web.AnswerLimit", static_cast<long long>(options->answer_limit), 0x7FFFFFFF));
  options->value_limit = static_cast<size_t>(PositiveSetting("Web.ValueLimit", static_cast<long long>(options->value_limit), 0x7FFFFFFF));
  return 1;
}

namespace {

// The first loop runs on the task's thread, each further one on a thread that Run starts. ListSize
// rounds the share up: 101 places in all give each of two loops 51.
constexpr int kLoops = 2;

// A loop's share of the connections the server holds.
int ListSize(const ServerOptions& o) { return (o.max_connections + o.max_newcomers + kLoops - 1) / kLoops; }

}  // namespace

// Makes the first loop, the one that owns Shared, and through it the others. The reference members
// point into Shared, so it has to exist before them.
WebServer::WebServer(const ServerOptions& options, MyRegNode node)
    : owned_(std::make_unique<Shared>(options, node)), s_(*owned_), index_(0), options_(s_.options),
      node_(s_.node), web_root_(s_.web_root), owner_(s_.owner), requests_(s_.requests), anonymous_(s_.anonymous),
      checks_(s_.checks), workers_(s_.workers) {
  InitCCB(&list_, ListSize(options_));
  list_.backlog = SOMAXCONN;
  // Non-blocking, because Loop reads it until nothing is left; a blocking descriptor would hang
  // there on the second read.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // This loop goes in first, so that index_ matches the place in s_.loops; Run and the destructor
  // skip entry 0 as the loop itself.
  s_.loops.push_back(this);
  for (int i = 1; i < kLoops; ++i) s_.loops.push_back(new WebServer(&s_, i));
}

// A further loop: owned_ stays empty and everything shared is reached through the first loop's
// Shared.
WebServer::WebServer(Shared* shared, int index)
    : s_(*shared), index_(index), options_(s_.options), node_(s_.node), web_root_(s_.web_root), owner_(s_.owner),
      requests_(s_.requests), anonymous_(s_.anonymous), checks_(s_.checks), workers_(s_.workers) {
  InitCCB(&list_, ListSize(options_));
  list_.backlog = SOMAXCONN;
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

WebServer::~WebServer() {
  DestroyAll();
  CloseCCB(&list_);
  if (index_ == 0) {
    // The other loops go while Shared still stands, as they hold references into it; owned_ is
    // released only after this body. Their threads must have ended by now, which Run sees to.
    for (size_t i = 1; i < s_.loops.size(); ++i) delete s_.loops[i];
    if (s_.log != nullptr) std::fclose(s_.log);
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

// Adds 1 to the descriptor's counter. Several wakes before the next read merge into one, so a
// woken loop must look at everything that may have changed.
void WebServer::Wake() const {
  uint64_t one = 1;
  ssize_t n = ::write(wake_fd_, &one, sizeof one);
  (void)n;
}

void WebServer::WakeAll() const {
  for (const WebServer* loop : s_.loops) {
    // The calling loop is left out: callers such as CollectLogons and ReleasePlace do their own
    // loop's share directly afterwards.
    if (loop != this) loop->Wake();
  }
}

void WebServer::Console(const char* text) const { CCputs(s_.task, text); }

// Called by LogLine with log_lock held. The size is checked before a line is written, so a file
// can pass the limit by its last line. "Dravent.log" becomes "Dravent.log1", which leaves two
// files at most.
void WebServer::RotateLog() {
  struct stat st {};
  FILE*& log = s_.log;
  if (log == nullptr || ::fstat(fileno(log), &st) != 0 || st.st_size < options_.log_limit) return;
  std::string file = vcore::DataPath() + "/Logs/" + options_.log_name;
  std::fclose(log);
  std::rename(file.c_str(), (file + "1").c_str());  // replaces the older one
  log = vos::OpenAppend(file);
}

// Writes one line about a connection, cut to 1023 bytes. The finished text goes to LogLine as an
// argument, not as the format, so a percent sign in it does no harm.
void WebServer::Audit(web* c, const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  for (char* p = text; *p != '\0'; ++p) {  // one line, whatever the text held
    if (*p == '\r' || *p == '\n') *p = ' ';
  }
  // What a client sent may be in it: the log holds text only.
  LogLine("%s:%d %s\n", c->client_address, c->client_port, vos::VisibleText(text).c_str());
}

void WebServer::LogLine(const char* fmt, ...) {
  // Held from the rotation to the flush, so lines of different loops do not mix. The mutex is not
  // recursive: nothing called from here may log through LogLine.
  std::lock_guard<std::mutex> guard(s_.log_lock);
  RotateLog();
  // Fetched after RotateLog, which may have closed the old file and put another pointer here.
  FILE* log = s_.log;
  if (log == nullptr) return;
  char now[kFormatTimeSize];
  FormatTime(now, "%x %X", ::time(nullptr));
  std::fprintf(log, "%s  ", now);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(log, fmt, ap);
  va_end(ap);
  std::fflush(log);
}

// Prepares folders, log, port and link strings, then runs the loops until a stop. All of it is set
// before the other threads start, so they find it complete.
void WebServer::Run(const std::atomic<int>* stop) {
  _task* self = GetCurTask();
  s_.task = self;
  std::string logs = vcore::DataPath() + "/Logs";
  vos::MakeFolders(logs);
  s_.log = vos::OpenAppend(logs + "/" + options_.log_name);
  char root[260] = "";
  RgGet("WebRoot", root, sizeof root);
  web_root_ = root;
  for (char& c : web_root_) {
    if (c == '\\') c = '/';
  }
  std::string temp = web_root_ + "/Temp";
  CreatePath(temp.data());

  // The store keeps a bound variable until the binding thread ends, and the task's thread waits
  // out its period after a stop has ended this object: the bound port lives with the thread.
  static thread_local int32_t port_value;
  // Assigned apart from the declaration: an initializer would run once per thread, and a second
  // Run on the same thread would keep the old port.
  port_value = options_.port;
  if (node_ > 0) {
    MyRegNode port = MyRegSynch(node_, "Port", 3, &port_value, sizeof port_value);
    if (port > 0) {
      MyRegCntrl(port, 1);
      MyRegCntrl(port, 0x2000001);
    }
    MyRegCrKey(node_, nullptr, 1, "Web-контроль (http://hostname:%d)", port_value);
  }
  // Whatever port_value holds after the binding is the port that the link strings below and the
  // log messages use.
  s_.options.port = port_value;
  if (self != nullptr) TaskAllocConsole(self);

  // Every loop gets the same link string before its thread starts. Port 8080 with an empty address
  // gives "TCP:8080/SOCKET:*".
  for (WebServer* loop : s_.loops) {
    loop->list_.max_waiting = 2;
    std::snprintf(loop->list_.link, sizeof loop->list_.link, "TCP:%d/SOCKET:*%s", options_.port,
                  options_.address.c_str());
  }
  owner_.clear();
  VolmoraEnum(TakeSiteName, 5, &owner_);
  anonymous_.Load();
  cleanup_tick_ = TickCount();
  requests_ = 0;

  std::vector<std::thread> others;
  for (size_t i = 1; i < s_.loops.size(); ++i) {
    WebServer* loop = s_.loops[i];
    others.emplace_back([loop] {
      vos::NameThisThread("web loop");
      // No stop flag of its own: a further loop ends by s_.stopping, which is set once the first
      // loop has returned.
      loop->Loop(nullptr);
    });
  }
  Loop(stop);
  // The flag comes before the wake. The other way round, a loop could wake, see no stop and go
  // back to sleep.
  s_.stopping = true;
  WakeAll();
  for (std::thread& t : others) t.join();
}

// One loop's life, pass by pass. Only the first loop knows the task and looks at its stop flag.
void WebServer::Loop(const std::atomic<int>* stop) {
  _task* self = index_ == 0 ? s_.task : nullptr;
  auto stopping = [&] {
    if (index_ != 0) return s_.stopping.load();
    return (self != nullptr && self->stop) || (stop != nullptr && *stop);
  };
  while (!stopping()) {
    Accept();
    // A stop through `stop` wakes nobody: then the first loop looks at it every pass.
    Wait(again_ ? 0 : index_ == 0 && stop != nullptr ? std::min(kPassMs, IdleWaitMs()) : IdleWaitMs(), self);
    // Cleared after the wait and before the serving: a request handed on during this pass sets it
    // again, and the next Wait then returns at once.
    again_ = false;
    // The listener is polled by itself only while no link of this loop waits for a client; see the
    // end of Wait.
    if (listener_ready_) EvictNewcomer();
    bool woken = ready_[1].revents != 0;
    if (woken) {
      uint64_t count;
      // Emptied before any job is looked at. A worker sets kDone before it writes, so a wake
      // swallowed here belongs to a job that Done already shows, and a later one ends the next
      // poll.
      while (::read(wake_fd_, &count, sizeof count) > 0) {
      }
    }
    if (ready_[2].revents != 0) CollectLogons();  // the first loop's: it wakes the others
    if (woken) {  // another loop or a worker: logon results, places freed, jobs done
      ResumeLogons();
      GrantPlaces();
    }
    Timers();
    Vconn* next = nullptr;
    for (Vconn* v = list_.head; v != nullptr; v = next) {
      // Taken now, because c may be deleted below.
      next = v->next;
      auto* c = static_cast<web*>(v);
      // Lets Decide and TakePlace see that their request belongs to this connection, whose
      // messages are still read in this pass, so no extra pass is needed.
      serving_ = c;
      // The worker has the connection, so nothing of it is touched until its job is done. A job
      // whose wake came after the poll is picked up in the next pass.
      if (c->OnWorker()) {
        c->poll_at = c->pending_at = -1;
        if (!woken || !PageWorkers::Done(*c->worker_job)) continue;
        WorkDone(c);
      }
      short revents = c->poll_at >= 0 ? ready_[static_cast<size_t>(c->poll_at)].revents : 0;
      c->poll_at = -1;
      if (revents != 0) {
        if (c->Waiting()) {
          c->Processing(0, 1);  // the link's own pass accepts the client
        } else {
          c->Ready(revents);
        }
      }
      bool work_ready = c->pending_at >= 0 && ready_[static_cast<size_t>(c->pending_at)].revents != 0;
      c->pending_at = -1;
      // Due() of 0 means no deadline and has to be ruled out before the tick comparison, which
      // would take 0 for a real tick.
      if (c->pending != nullptr && (work_ready || (c->pending->Due() != 0 && TickReached(TickCount(), c->pending->Due())))) {
        if (c->pending->Step(c)) {
          // The finished work is destroyed before the answer is completed.
          c->pending.reset();
          Finish(c, c->page_name.c_str());
        }
      }
      // Asked again, since the steps above may have handed the connection to a worker.
      if (!c->OnWorker() && TakeMessages(c)) {
        // Before the delete, since it reads the connection's address and flags to give back the
        // right shares.
        ReleasePlace(c);
        delete c;  // unlinks it from the list
        continue;
      }
      // The answer is out: the place goes to the next request (the connection keeps no place
      // while it waits for its next request).
      if (c->working && c->step == web::Step::kHead && c->pending == nullptr && !c->OnWorker() &&
          !c->OutputPending()) {
        ReleasePlace(c);
      }
    }
    serving_ = nullptr;
    int32_t hits = static_cast<int32_t>(requests_.load());
    // exchange returns the former count, so the value is stored only when it changed, and by the
    // one loop that saw the change.
    if (node_ > 0 && s_.hits_written.exchange(hits) != hits) MyRegCrKey(node_, "Hits", 3, &hits);
  }
  // On the loop's own thread, before Run can join it; the destructor's call then finds an empty
  // list.
  DestroyAll();
  CloseCCB(&list_);
}

// Takes the clients that wait. The first loop also opens the listening socket and retries when
// that fails; the others return until it has published the socket.
void WebServer::Accept() {
  if (index_ != 0) {
    // The other loops take clients from the first loop's listening socket.
    if (list_.shared_socket < 0) {
      int listener = s_.listener.load();
      if (listener < 0) return;
      // The duplicate refers to the same listening socket, so all loops draw from one queue of
      // clients, each through its own descriptor.
      list_.shared_socket = ::fcntl(listener, F_DUPFD_CLOEXEC, 0);
      if (list_.shared_socket < 0) return;
    }
    while (web* c = MakeIncom<web>(&list_)) c->Attach(this);
    std::lock_guard<std::recursive_mutex> guard(list_.lock);
    full_ = list_.connections >= list_.max_users;
    return;
  }
  // The signed difference stays right across a wrap of the tick count: at 0xFFFFF000 the retry is
  // due at 0x1710, and the difference is -10000, not yet due.
  if (static_cast<int32_t>(TickCount() - next_open_) < 0) return;
  for (;;) {
    web* c = MakeIncom<web>(&list_);
    if (c != nullptr) {
      c->Attach(this);
      // Done once, at the first link that has a socket.
      if (s_.listener.load() < 0 && list_.shared_socket >= 0) {
        s_.listener = list_.shared_socket;
        WakeAll();  // the other loops may take clients now
      }
      if (open_failed_) {
        FormatLog(7, "%s service: listening on TCP port %d", options_.instance.c_str(), options_.port);
        open_failed_ = false;
      }
      continue;
    }
    bool room;
    {
      std::lock_guard<std::recursive_mutex> guard(list_.lock);
      // MakeIncom gives nothing either when the list has enough links or when opening failed. Room
      // left in both counts means the latter.
      room = list_.waiting < list_.max_waiting && list_.connections < list_.max_users;
      full_ = list_.connections >= list_.max_users;
    }
    if (room) {  // the link did not open: the port is taken or the address is not ours
      // Logged once per outage, not at each retry; the message about listening closes it.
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

// Builds the poll set anew and sleeps in it for up to ms. The first three entries have fixed
// places, which Loop reads by number, so their order must stay. An entry of -1 is ignored by poll
// and shows no events.
void WebServer::Wait(int ms, _task* self) {
  std::vector<pollfd>& fds = ready_;
  fds.clear();
  fds.push_back({self != nullptr ? self->queue->WakeFd() : -1, POLLIN, 0});
  fds.push_back({wake_fd_, POLLIN, 0});
  fds.push_back({index_ == 0 ? checks_.Fd() : -1, POLLIN, 0});
  bool listening = false;
  for (Vconn* v = list_.head; v != nullptr; v = v->next) {
    auto* c = static_cast<web*>(v);
    c->poll_at = c->pending_at = -1;
    if (c->OnWorker()) continue;  // its job has the connection
    if ((c->flags & kVOpen) == 0) continue;
    if (c->Waiting()) {
      // The waiting links share one listening socket, so the first one found stands for all.
      if (!listening && c->main_socket >= 0) {
        c->poll_at = static_cast<int>(fds.size());
        fds.push_back({c->main_socket, POLLIN, 0});
      }
      listening = true;
      continue;
    }
    if (c->Socket() >= 0) {
      c->poll_at = static_cast<int>(fds.size());
      fds.push_back({c->Socket(), c->Interest(), 0});
    }
    // Beside its socket a connection can have a second entry, for the descriptor of its pending
    // work.
    if (c->pending != nullptr && c->pending->Fd() >= 0) {
      c->pending_at = static_cast<int>(fds.size());
      fds.push_back({c->pending->Fd(), POLLIN, 0});
    }
  }
  // Every place of the list taken: a client waiting in the system's queue makes room for itself.
  size_t listener_at = fds.size();
  if (!listening && list_.shared_socket >= 0) fds.push_back({list_.shared_socket, POLLIN, 0});
  if (::poll(fds.data(), fds.size(), ms) <= 0) {
    // On a timeout or an interrupted poll no event counts, yet the pass goes on, for timers and
    // deadlines.
    for (pollfd& p : fds) p.revents = 0;
  }
  // listener_at equals the size when no entry was added above, which gives false.
  listener_ready_ = listener_at < fds.size() && fds[listener_at].revents != 0;
  if (self != nullptr && fds[0].revents != 0) self->queue->CheckQue(0);  // a stop request
}

void WebServer::DestroyAll() {
  for (;;) {
    Vconn* c;
    {
      std::lock_guard<std::recursive_mutex> guard(list_.lock);
      c = list_.head;
    }
    if (c == nullptr) return;
    // The destructor unlinks the connection, so the next round finds another head; without that
    // this loop would not end.
    delete static_cast<web*>(c);
  }
}

// Handles the messages queued for a connection until none is left. True asks the caller to delete
// it: the queue being read belongs to the connection, so that cannot happen here.
bool WebServer::TakeMessages(web* c) {
  bool destroy = false;
  while (!destroy) {
    TakenMsg m = TakeMsg(c->que, -1);
    if (!m) break;
    const char* text = m->pointer != nullptr ? static_cast<const char*>(m->pointer) : nullptr;
    // Any message counts as activity, an error or a shutdown too.
    c->last_activity = TickCount();
    switch (m->code) {
      case KX_CONNECT: {
        {
          std::lock_guard<std::mutex> guard(s_.room_lock);
          ++s_.accepted;  // the loops' looks for a waiting client are out of date (EvictNewcomer)
        }
        c->connect_time = static_cast<uint32_t>(::time(nullptr));
        c->head_start = c->last_activity;  // its first request head is due within the limit
        c->hits = 0;
        c->GetPeer(c->client_address, nullptr, nullptr, &c->client_port);
        // Without delay, the small last piece of an answer does not wait for the client to
        // acknowledge the earlier ones.
        int one = 1;
        ::setsockopt(c->Socket(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (node_ > 0) {
          char name[96];
          std::snprintf(name, sizeof name, "%s_%d", c->client_address, c->client_port);
          c->connection_node = MyRegCrKey(node_, name, 1, "%s", "Connect");
        }
        CCprintf(s_.task, "*** OnCONNECT() %s\n", c->client_address);
        DebugMsg("WebTask:OnCONNECT() %s", c->client_address);
        LogLine("%s:%d Подключен\n", c->client_address, c->client_port);
        break;
      }
      case KX_DISCONNECT:
        CCprintf(s_.task, "Disconnect (%d)\n", list_.connections);
        DebugMsg("WebTask:Disconnect (%d)", list_.connections);
        LogLine("%s:%d Отключен. In=%llu,Out=%llu bytes; %d hits\n", c->client_address,
                c->client_port, static_cast<unsigned long long>(c->bytes_received),
                static_cast<unsigned long long>(c->bytes_sent), c->hits);
        // Ends the reading; messages still queued behind this one are not handled.
        destroy = true;
        break;
      case KX_ERROR:
        // A first error only begins the disconnect, and KX_DISCONNECT ends the connection later.
        // An error while that is under way ends it without waiting for the message.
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
        // A null text becomes an empty one, which is also how the reader gives the target of "/".
        Answer(c, text != nullptr ? text : "");
        break;
      default:
        break;
    }
  }
  return destroy;
}

// The task's body. The server is a local object, which can go when Run returns because the other
// loops' threads are joined by then.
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

}  // namespace webserver
