// The CONSOLE service's task: the server list of operator connections and their messages.
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/keyval.h"
#include "common/base/thread_log.h"
#include "common/time/timemod.h"
#include "host/console/console.h"
#include "host/life/host.h"
#include "host/tasks/taken_msg.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace vhost {

int ConsolePort = 25;
ccb ConsoleLinks;
std::atomic<uint32_t> ConsoleRetryOpenMs{10000};
std::atomic<uint32_t> ConsoleFailedOpens{0};

namespace {

bool fStartConsoles = false;
constexpr int kPassMs = 100;

// Waits at most ms (negative: without limit) for an event on any connection of the list or on
// `wake` (in place of the pass's sleep).
void WaitForConnections(ccb* list, int ms, int wake) {
  std::vector<pollfd> fds;
  if (wake >= 0) fds.push_back({wake, POLLIN, 0});
  {
    std::lock_guard<std::recursive_mutex> guard(list->lock);
    for (Vconn* c = list->head; c != nullptr; c = c->next) {
      if ((c->flags & kVOpen) == 0) continue;
      int fd = (c->flags & kVConnected) != 0 ? c->accepted_socket : c->main_socket;
      if (fd < 0) continue;
      fds.push_back({fd, static_cast<short>(POLLIN | (c->write_interest ? POLLOUT : 0)), 0});
    }
  }
  ::poll(fds.data(), fds.size(), ms);
}

// Handles the messages of one connection: true when it is to be removed.
bool TakeMessages(console* c) {
  bool remove = false;
  while (TakenMsg m = TakeMsg(c->que, -1)) {
    const char* text = m->pointer != nullptr ? static_cast<const char*>(m->pointer) : "";
    switch (m->code) {
      case KX_DISCONNECT:
        DebugMsg("Disconnect (%d)", ConsoleLinks.connections);
        remove = true;
        break;
      case KX_ERROR:
        if (c->flags & kVDisconnecting) {
          DebugMsg("Terminate thread by error '%s'", text);
          remove = true;
        } else {
          DebugMsg("Initiate disconnect by error '%s'", text);
          c->Vctl(V_DISCONNECT, 0);
        }
        break;
      case KX_SHUTDOWN:
        DebugMsg("Console: Initiate disconnect by shutdown");
        c->Vctl(V_DISCONNECT, 0);
        break;
      default: break;
    }
  }
  return remove;
}

void DestroyAll() {
  for (;;) {
    Vconn* c;
    {
      std::lock_guard<std::recursive_mutex> guard(ConsoleLinks.lock);
      c = ConsoleLinks.head;
    }
    if (c == nullptr) return;
    delete static_cast<console*>(c);  // unlinks itself from the list
  }
}

}  // namespace

int InitConsServ(const char* param) {
  char text[1024];
  std::snprintf(text, sizeof text, "%s", param != nullptr ? param : "");
  keyval items[32];
  Syntax(text, items);
  for (int i = 1; items[0].key != nullptr && items[i].key != nullptr; ++i) {
    if (std::strcmp(items[i].key, "PORT") == 0) {
      long port = std::strtol(items[i].val, nullptr, 10);
      if (port > 0 && port < 65536) {
        ConsolePort = static_cast<int>(port);
      } else {
        FormatLog(7, "@2CONSOLE service: PORT=%s is not a port", items[i].val);
      }
    } else {
      FormatLog(7, "@2CONSOLE service: key %s not supported", items[i].key);
    }
  }
  return 1;
}

void ConsTask(sriserv* row) {
  _task* self = GetCurTask();
  if (!InitConsServ(row->param)) {
    MyRegCrKey(row->node, nullptr, 1, "%s", "ошибка инициализации");
    TaskExit(self);
    return;
  }
  if (!fStartConsoles) {
    InitCCB(&ConsoleLinks, 10);
    // Loopback only unless the setting "Console.Listen" names an address ("*": every one).
    std::snprintf(ConsoleLinks.link, sizeof ConsoleLinks.link, "TCP:%d/SOCKET:%s", ConsolePort,
                  vcore::ListenSocket("Console.Listen", "127.0.0.1").c_str());
    fStartConsoles = true;
  }
  MyRegCrKey(row->node, nullptr, 1, "Консоль управления (TELNET:%d)", ConsolePort);
  int32_t active = -1;
  bool open_failed = false;
  uint32_t next_open = TickCount();
  const int wake = self != nullptr ? self->queue->WakeFd() : -1;  // set by a stop request
  while (self == nullptr || !self->stop) {
    // Without a client nothing is due but the next try of a port that could not be opened: the
    // pass blocks until a client or the stop comes. A client's session is served every pass.
    int wait = kPassMs;
    if (self != nullptr && active == 0) {
      auto left = static_cast<int32_t>(next_open - TickCount());
      wait = !open_failed ? -1 : left > 0 ? left : 0;
    }
    WaitForConnections(&ConsoleLinks, wait, wake);
    if (self != nullptr) self->queue->CheckQue(0);
    if (static_cast<int32_t>(TickCount() - next_open) >= 0 && MakeIncom<console>(&ConsoleLinks) == nullptr) {
      bool room;
      {
        std::lock_guard<std::recursive_mutex> guard(ConsoleLinks.lock);
        room = ConsoleLinks.waiting < ConsoleLinks.max_waiting && ConsoleLinks.connections < ConsoleLinks.max_users;
      }
      if (room) {  // the link did not open: the port is taken or not allowed
        const uint32_t pause = ConsoleRetryOpenMs;
        if (!open_failed) {
          FormatLog(2, "@2CONSOLE service: TCP port %d cannot be opened; retrying every %u s",
                    ConsolePort, pause / 1000);
        }
        ++ConsoleFailedOpens;
        open_failed = true;
        next_open = TickCount() + pause;
      }
    } else if (open_failed && ConsoleLinks.waiting > 0) {
      FormatLog(7, "CONSOLE service: listening on TCP port %d", ConsolePort);
      open_failed = false;
    }
    for (Vconn* v = ConsoleLinks.head; v != nullptr; v = v->next) {
      auto* c = static_cast<console*>(v);
      c->Processing(0, 1);
      if (TakeMessages(c)) {
        delete c;  // unlinks it from the list; this pass ends
        break;
      }
      c->PumpTaskConsole();
      c->PumpChat();
      c->PromptWhenFree();
    }
    int32_t now_active = ConsoleLinks.connections - ConsoleLinks.waiting;
    if (now_active != active) {
      active = now_active;
      MyRegCrKey(row->node, "ActiveUsers", 3, &active);
    }
  }
  DestroyAll();
}

}  // namespace vhost
