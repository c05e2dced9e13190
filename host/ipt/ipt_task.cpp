// The IP-T server's task: the listening list with its waiting acceptor, the passes that wait for
// the connections' events, run their processing, drain the shared queue and push what is still
// pending, the identification limit and keep-alive, the status values and the console table.
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/base/keyval.h"
#include "common/base/thread_log.h"
#include "common/time/timemod.h"
#include "host/ipt/ipt.h"
#include "host/tasks/taken_msg.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace vhost {

namespace {

// The longest wait of one pass. Every event of a connection ends the wait at once; the time
// only bounds how late a stop request, a console key and the timers (whole seconds) are seen.
constexpr int kPassMs = 100;

uint32_t Now() { return static_cast<uint32_t>(std::time(nullptr)); }

struct Server {
  _task* task = nullptr;
  int current = 0;             // clients connected now
  int total = 0;               // clients connected since the start
  bool info = true;            // "INFO" is to be renewed
  bool listen_failed = false;  // the last acceptor could not be opened
  uint32_t listen_tick = 0;
  std::vector<pollfd> fds;
  std::vector<ipts*> watched;
};

// The port for a first start: PORT= of the start string (the host's start list gives 6000).
int StartPort(const sriserv* row) {
  if (row != nullptr && row->param != nullptr) {
    std::string text = row->param;
    keyval items[16];
    Syntax(text.data(), items);
    if (const char* value = GetPar(items, "PORT")) {
      int port = std::atoi(value);
      if (port > 0 && port < 65536) return port;
    }
  }
  return 6000;
}

void LinkNode(ipts* c) {
  auto* n = new _lnk;
  n->conn = c;
  c->link = n;
  n->next = IptLinks;
  if (IptLinks != nullptr) IptLinks->prev = n;
  IptLinks = n;
}

void UnlinkNode(_lnk* n) {
  if (n->prev != nullptr)
    n->prev->next = n->next;
  else
    IptLinks = n->next;
  if (n->next != nullptr) n->next->prev = n->prev;
  n->prev = n->next = nullptr;
}

// The next waiting connection, when none waits and the user limit allows one.
void Acceptor(Server& s) {
  if (IptCCB.waiting > 0 || IptCCB.connections >= IptCCB.max_users) return;
  if (s.listen_failed && CheckTick(s.listen_tick) < IptListenRetryMs) return;
  ipts* c = MakeIncom<ipts>(&IptCCB);
  if (c == nullptr) {
    if (!s.listen_failed) {
      char text[128];
      std::snprintf(text, sizeof text,
                    "@2IPT : TCP port %d cannot be opened; trying again every %u s", IptPort,
                    IptListenRetryMs / 1000);
      Log(2, text);
    }
    ++IptFailedListens;
    s.listen_failed = true;
    s.listen_tick = TickCount();
    return;
  }
  s.listen_failed = false;
  LinkNode(c);
}

// The identification limit and the keep-alive of idle links.
void Timers() {
  uint32_t now = Now();
  for (_lnk* n = IptLinks; n != nullptr; n = n->next) {
    ipts* c = n->conn;
    if (n->closing || c->Gone()) continue;
    if ((n->state == kLnkIdentified || n->state == kLnkRelaying) && c->kind != kIptRawClient &&
        now - c->last_activity > kIptKeepAliveSeconds) {
      c->Send(0xA000, nullptr, 0, true);  // a protocol-version request keeps the link alive
      c->last_activity = now;
    } else if (n->state == kLnkConnected && now - n->state2_since > kIptIdentifySeconds) {
      c->Log(' ', "not identified within %u s: disconnected", kIptIdentifySeconds);
      c->Drop();
      c->last_activity = now;
    }
  }
}

// Waits at most `ms` (negative: without limit) for an event of any connection (that has room for
// what it would read, or output to write), a stop request or a key on the shown console, then runs
// the processing of those that have one.
void Wait(Server& s, int ms) {
  s.fds.clear();
  s.watched.clear();
  for (int fd : {s.task->queue->WakeFd(), ConsoleKeyFd()}) {
    if (fd < 0) continue;
    s.fds.push_back({fd, POLLIN, 0});
    s.watched.push_back(nullptr);
  }
  for (_lnk* n = IptLinks; n != nullptr; n = n->next) {
    ipts* c = n->conn;
    int fd = c->WatchSocket();
    if (c->dead || fd < 0) continue;
    short events = 0;
    if (c->nrx < kIptBuffer) events |= POLLIN;
    if (c->nout > 0 && (c->flags & kVConnected)) events |= POLLOUT;
    if (events == 0) continue;
    s.fds.push_back({fd, events, 0});
    s.watched.push_back(c);
  }
  if (::poll(s.fds.data(), s.fds.size(), ms) <= 0) return;
  s.task->queue->CheckQue(0);  // a stop request is seen by the loop
  for (size_t i = 0; i < s.fds.size(); ++i) {
    if (s.watched[i] != nullptr && (s.fds[i].revents & (POLLIN | POLLHUP | POLLERR))) s.watched[i]->ReadReady();
  }
}

void RenewInfo(Server& s) {
  if (!s.info) return;
  MyRegCrKey(s.task->node, "INFO", 1, "Клиентов:%d (press any key in console)", s.current);
  s.info = false;
}

void OnConnect(Server& s, ipts* c) {
  _lnk* n = c->link;
  ++s.current;
  ++s.total;
  n->counted = true;
  c->GetPeer(n->peer, nullptr, nullptr, nullptr);
  c->account[0] = '\0';
  c->Log(' ', "CONNECT %s", n->peer);
  n->state = kLnkConnected;
  n->state2_since = Now();
  n->connect_time = c->connect_time;
  n->bytes_in = n->bytes_out = 0;
  char name[32];
  std::snprintf(name, sizeof name, "Клиент%d", s.total);
  c->node = MyRegCrKey(s.task->node, name, 1, "%s", n->peer);
  s.info = true;
}

// The end of a connection whose peer has gone and whose received data has been relayed: its
// partner is asked to close, and the connection goes with its node and status value.
void Finish(Server& s, _lnk* n) {
  UnlinkNode(n);
  if (_lnk* p = n->partner) {
    uint16_t code = IptCloseCode(p->conn->kind);
    if (code != 0) p->conn->Send(code, nullptr, 0, true);
    IptUnpair(n);
  }
  delete n->conn;
  s.info = true;
}

void OnDisconnect(Server& s, ipts* c) {
  _lnk* n = c->link;
  if (n->counted) {
    --s.current;
    n->counted = false;
  }
  c->Log(' ', "DISCONNECT %s", n->peer);
  n->closing = true;
  n->closing_since = Now();
  s.info = true;
}

void Drain(Server& s) {
  while (TakenMsg m = TakeMsg(IptQueue, -1)) {
    auto* c = reinterpret_cast<ipts*>(m->owner);
    switch (m->code) {
      case KX_CONNECT: OnConnect(s, c); break;
      case KX_ERROR:
        c->Log(' ', "ERROR '%s'", m->pointer != nullptr ? static_cast<char*>(m->pointer) : "");
        break;
      case KX_DISCONNECT: OnDisconnect(s, c); break;
      case KX_STILLREAD:
        if (!c->dropped) IptReceive(c->link);
        break;
      default: break;
    }
  }
}

// What is left from earlier passes: output the socket did not take, received bytes that waited
// for room in the data buffer, data that waited for the partner; and the end of connections
// whose peer has gone once their data is through (or has waited as long as a peer may stay
// unidentified).
void Pending(Server& s) {
  uint32_t now = Now();
  // Every output first, so that the data waiting below finds the room it made.
  for (_lnk* n = IptLinks; n != nullptr; n = n->next) {
    if (n->conn->nout > 0) n->conn->ToServer();
  }
  for (_lnk *n = IptLinks, *next; n != nullptr; n = next) {
    next = n->next;
    ipts* c = n->conn;
    if ((c->nrx > 0 || n->ndata > 0) && !c->dropped) IptReceive(n);
    if (n->closing &&
        (n->ndata == 0 || c->dropped || now - n->closing_since > kIptIdentifySeconds)) {
      Finish(s, n);
    }
  }
}

void PrintTable(_task* task) {
  static const char kDashes[] =
      "-------------------------------------------------------------------\n";
  CCputs(task, kDashes);
  for (_lnk* n = IptLinks; n != nullptr; n = n->next) {
    if (n->state <= kLnkWaiting) continue;
    char when[32] = "";
    time_t t = n->connect_time;
    struct tm local;
    if (localtime_r(&t, &local) != nullptr)
      std::strftime(when, sizeof when, "%H:%M:%S %d/%m", &local);
    std::string line;
    char part[128];
    std::snprintf(part, sizeof part, "%-15s %s  ", n->peer, when);
    line += part;
    if (n->state >= kLnkIdentified) {
      std::snprintf(part, sizeof part, "%-10s ", n->conn->account);
      line += part;
    }
    if (n->state == kLnkRelaying && n->partner != nullptr) {
      std::snprintf(part, sizeof part, "CONNECTEDTO '%s'", n->partner->conn->account);
      line += part;
    }
    CCputs(task, (line + "\n").c_str());
  }
  CCputs(task, kDashes);
}

void StopServer() {
  while (IptLinks != nullptr) {
    _lnk* n = IptLinks;
    UnlinkNode(n);
    delete n->conn;
  }
  while (TakeMsg(IptQueue, -1)) {}  // each one is freed as it is taken
  CloseCCB(&IptCCB);
}

}  // namespace

void IPTTask(sriserv* row) {
  _task* task = GetCurTask();
  if (task == nullptr) return;
  int port = 0;
  if (MyRegGetVal(task->node, "Port", &port, sizeof port, 0) != static_cast<int>(sizeof port) ||
      port <= 0 || port > 65535) {
    port = StartPort(row);
    MyRegCrKey(task->node, "Port", 3, &port);
  }
  IptPort = port;
  IptKey = IptReadKeys();
  InitCCB(&IptCCB, IptMaxUsr);
  // Every address unless the setting "IPT.Listen" names one.
  std::snprintf(IptCCB.link, sizeof IptCCB.link, "TCP:%d/SOCKET:%s", IptPort,
                vcore::ListenSocket(kIptListenSetting, "*").c_str());
  MyRegCrKey(task->node, nullptr, 1, "IP-T сервер:%d", IptPort);
  TaskSleep(1000, 1);
  TaskAllocConsole(task);

  Server s;
  s.task = task;
  while (!task->stop) {
    // Without a client nothing is due but the next try of a port that could not be opened: the
    // pass blocks until a client, a stop or a key comes. Clients are served every pass.
    int wait = kPassMs;
    if (s.current == 0 && IptLinks == nullptr && s.listen_failed) {
      const uint32_t pause = IptListenRetryMs;
      wait = static_cast<int>(pause - std::min(pause, CheckTick(s.listen_tick)));
    } else if (s.current == 0 && IptLinks != nullptr && IptLinks->next == nullptr && IptCCB.waiting > 0) {
      wait = -1;  // only the acceptor
    }
    Wait(s, wait);
    Acceptor(s);
    Timers();
    Drain(s);
    Pending(s);
    RenewInfo(s);
    if (Cgetch() != -1) PrintTable(task);
  }
  StopServer();
}

}  // namespace vhost
