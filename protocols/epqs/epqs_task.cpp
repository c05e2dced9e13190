// The service body of row EPQS: the start string, the settings, the status node, and the loop
// that keeps acceptors waiting on the server list, runs the link passes of every connection
// (and of its Moxa control link), answers the frames from the queue and deletes connections
// that ended. At the stop every connected reader's socket is shut down.
//
// The loop blocks on the sockets of its connections and on the task's queue: an event ends the
// wait at once. A listening port that cannot be opened (taken by another program) is told once
// and tried again ever more slowly (OpenRetry). A reader that has sent nothing for the idle limit
// is disconnected, so that a fourth reader gets a place.
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/base/keyval.h"
#include "common/time/timemod.h"
#include "host/links/open_retry.h"
#include "host/tasks/taken_msg.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "protocols/epqs/epqs.h"

using namespace vhost;
using namespace vcommon;

namespace vepqs {

namespace {

class Loop {
 public:
  explicit Loop(Service* s) : s_(s) {}

  void Run() {
    const int wake = s_->task->queue->WakeFd();
    for (;;) {
      if (s_->task->stop && ShutDownReaders() == 0) break;
      {
        std::lock_guard<std::recursive_mutex> guard(s_->list.lock);
        for (Vconn* c = s_->list.head; c != nullptr; c = c->next) c->Processing(0, 1);
      }
      TakeMessages();
      if (s_->task->stop) continue;
      ShutDownIdleReaders();
      // After the messages: a connection that ended has made room for an acceptor.
      KeepAcceptors();
      Wait(wake);
      s_->task->queue->CheckQue(0);
    }
    while (s_->list.head != nullptr) delete static_cast<epqs*>(s_->list.head);  // unlinks itself
    CloseCCB(&s_->list);
  }

 private:
  // Shuts the connected readers' sockets down (once each): how many were.
  int ShutDownReaders() {
    int n = 0;
    std::lock_guard<std::recursive_mutex> guard(s_->list.lock);
    for (Vconn* c = s_->list.head; c != nullptr; c = c->next) {
      if ((c->flags & kVConnected) == 0 || (c->flags & kVDisconnecting) != 0) continue;
      c->flags |= kVDisconnecting;
      if (c->accepted_socket >= 0) ::shutdown(c->accepted_socket, SHUT_RDWR);
      ++n;
    }
    return n;
  }

  // Shuts down the sockets of readers that have sent nothing for the idle limit (their end then
  // comes as any other).
  void ShutDownIdleReaders() {
    uint32_t now = TickCount();
    std::lock_guard<std::recursive_mutex> guard(s_->list.lock);
    for (Vconn* v = s_->list.head; v != nullptr; v = v->next) {
      auto* c = static_cast<epqs*>(v);
      if ((c->flags & kVConnected) == 0 || (c->flags & kVDisconnecting) != 0) continue;
      if (now - c->last_bytes < s_->idle_limit_ms) continue;
      c->flags |= kVDisconnecting;
      if (c->accepted_socket >= 0) ::shutdown(c->accepted_socket, SHUT_RDWR);
      c->Print("data  idle for %u s: disconnected\n", s_->idle_limit_ms / 1000);
      s_->LogEPQS(1, "РАССОЕДИНЕНИЕ: читатель молчит %u с", s_->idle_limit_ms / 1000);
    }
  }

  // Milliseconds until the first connected reader reaches the idle limit (-1: none connected).
  int IdleWaitMs() {
    uint32_t now = TickCount();
    int wait = -1;
    std::lock_guard<std::recursive_mutex> guard(s_->list.lock);
    for (Vconn* v = s_->list.head; v != nullptr; v = v->next) {
      auto* c = static_cast<epqs*>(v);
      if ((c->flags & kVConnected) == 0 || (c->flags & kVDisconnecting) != 0) continue;
      uint32_t idle = now - c->last_bytes;
      int left = idle >= s_->idle_limit_ms ? 0 : static_cast<int>(s_->idle_limit_ms - idle) + 1;
      if (wait < 0 || left < wait) wait = left;
    }
    return wait;
  }

  void KeepAcceptors() {
    uint32_t now = TickCount();
    if (!retry_.Due(now)) return;
    while (epqs* c = MakeIncom<epqs>(&s_->list)) {
      c->service = s_;
      if (retry_.Opened()) s_->LogEPQS(1, "Dat-порт '%s' открыт", s_->list.link);
    }
    bool room;
    {
      std::lock_guard<std::recursive_mutex> guard(s_->list.lock);
      room = s_->list.waiting < s_->list.max_waiting && s_->list.connections < s_->list.max_users;
    }
    if (!room) return;
    if (retry_.Failed(now)) s_->LogEPQS(1, "Dat-порт '%s' не открывается; %s", s_->list.link, OpenRetry::kPausesText);
    CCprintf(s_->task, "Vopen('%s') failed; next try in %u s\n", s_->list.link, retry_.PauseMs() / 1000);
  }

  epqs* ById(uintptr_t id) {
    std::lock_guard<std::recursive_mutex> guard(s_->list.lock);
    for (Vconn* c = s_->list.head; c != nullptr; c = c->next) {
      if (static_cast<uintptr_t>(c->conn_id) == id) return static_cast<epqs*>(c);
    }
    return nullptr;
  }

  void TakeMessages() {
    while (TakenMsg m = TakeMsg(s_->queue, -1)) {
      epqs* c = ById(m->owner);
      if (c != nullptr) {
        switch (m->code) {
          case KX_CONNECT: c->state = 2; break;
          case KX_CANREAD: c->Execute(reinterpret_cast<const uint8_t*>(MsgData(m.get())), m->length); break;
          case KX_DISCONNECT:
          case KX_SHUTDOWN: delete c; break;
          case KX_ERROR:
            s_->LogEPQS(1, "РАССОЕДИНЕНИЕ по ошибке Dat-порта '%s'", m->length > 0 ? MsgData(m.get()) : "");
            c->state = 0;
            delete c;
            break;
          default: break;
        }
      }
    }
  }

  // Blocks until a socket of a connection or of its control link, or the task's queue, has
  // something; or until a failed open is due again.
  void Wait(int wake) {
    std::vector<pollfd> fds;
    if (wake >= 0) fds.push_back({wake, POLLIN, 0});
    {
      std::lock_guard<std::recursive_mutex> guard(s_->list.lock);
      for (Vconn* c = s_->list.head; c != nullptr; c = c->next) {
        for (Vconn* l : {c, c->role == 1 ? c->brother : nullptr}) {
          if (l == nullptr || (l->flags & kVOpen) == 0 || l->main_socket < 0) continue;
          int fd = (l->flags & kVConnected) != 0 ? l->accepted_socket : l->main_socket;
          if (fd >= 0) fds.push_back({fd, static_cast<short>(POLLIN | (l->write_interest ? POLLOUT : 0)), 0});
        }
      }
    }
    int wait = retry_.WaitMs(TickCount());
    int idle = IdleWaitMs();
    if (idle >= 0 && (wait < 0 || idle < wait)) wait = idle;
    ::poll(fds.data(), fds.size(), wait);
  }

  Service* s_;
  OpenRetry retry_;
};

}  // namespace

}  // namespace vepqs

void TaskEPQS(sriserv* row) {
  using namespace vepqs;
  _task* self = GetCurTask();
  if (self == nullptr || row == nullptr) return;
  int port = 1;
  {
    std::string text = row->param != nullptr ? row->param : "";
    keyval items[32];
    Syntax(text.data(), items);
    for (int i = 1; items[0].key != nullptr && items[i].key != nullptr; ++i) {
      if (std::strcmp(items[i].key, "PORT") == 0) {
        port = std::atoi(items[i].val);
      } else {
        char line[160];
        std::snprintf(line, sizeof line, "[NPort#%d] NPortTask(): key %s not supported", port, items[i].key);
        Log(1, line);
      }
    }
  }
  TaskAllocConsole(self);
  auto s = std::make_unique<Service>(self, port);
  s->idle_limit_ms = static_cast<uint32_t>(vcore::PositiveSetting(kIdleLimitSetting, kDefaultIdleLimitS, 86400)) * 1000u;
  InitCCB(&s->list, kMaxUsers);
  s->list.max_waiting = kMaxWaiting;
  std::vector<std::string> notes;
  std::string path = vcore::DataPath() + "/Settings/roriru.xml";
  std::string error = ReadSettings(path, &s->settings, &s->db, &notes);
  if (!error.empty()) CCprintf(self, "%s : %s\n", path.c_str(), error.c_str());
  for (const std::string& n : notes) CCprintf(self, "%s\n", n.c_str());
  std::snprintf(s->list.link, sizeof s->list.link, "%s", s->settings.link.c_str());
  MyRegCrKey(row->node, nullptr, 1, "EPQS Simulator on %s", s->list.link);
  TaskSleep(2000, 1);
  Loop(s.get()).Run();
  s->db.Close();
  TaskExit(self);
}
