// The connection threads of the client-request server.
#include "host/client_server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/thread_log.h"
#include "common/timemod.h"
#include "host/host.h"
#include "platform/core/settings.h"

// Keeps a chain of detached threads going, each of which makes one connection on a server list,
// serves it and deletes it. StartClientServer prepares the list and starts the first Host thread;
// Serve starts the next one when its own client connects, and Host starts one on its way out if
// the list has too few waiting. The threads share the list, g_node and g_open_failed, and as
// nobody joins them, the list has to outlive them. Once the running flag is 0, Serve leaves its
// loop and Host starts no successor.
ccb CCB;

namespace {

MyRegNode g_node = 0;
std::atomic<int> g_open_failed{0};  // the operator log tells an open failure once

constexpr uint32_t kIdleMs = 1200000;
constexpr uint32_t kForceMs = 10000;
constexpr int kRetryMs = 2000;

ClientConnection* MakeDefault(ccb* list) { return MakeIncom<ClientConnection>(list); }

bool Running() { return ppIsRunning.load()->load() != 0; }

void WriteCounts(ccb* list, bool total) {
  // Only the global list is reported; another list given to Host would otherwise overwrite the
  // same two values of the node.
  if (g_node <= 0 || list != &CCB) return;
  int32_t threads = list->connections;
  MyRegCrKey(g_node, "THREADS", 3, &threads);
  if (total) {
    int32_t connections = list->next_id;
    MyRegCrKey(g_node, "TotalConn", 3, &connections);
  }
}

void StartHostThread(ccb* list) {
  try {
    // std::thread throws when the system has no thread to give; caught here, that costs one
    // successor and not the whole process.
    std::thread(Host, list).detach();
  } catch (const std::exception& e) {
    DebugMsg("Host(): the next connection thread cannot be started: %s", e.what());
  }
}

// Serves one connection until it ends; false when the host stops.
void Serve(ClientConnection* c, ccb* list) {
  uint32_t activity = TickCount(), closing_since = 0;
  bool closing = false;
  auto start_closing = [&] {
    c->Vctl(V_DISCONNECT, 0);  // shuts the socket down both ways
    closing = true;
    closing_since = TickCount();
  };
  while (Running()) {
    bool connected = (c->flags & kVConnected) != 0;
    // A waiting acceptor needs no 10 ms pass: a client wakes the poll at once.
    c->Processing(connected ? 10 : 100, 1);
    while (_msgque* m = c->que._get(-1)) {
      ThreadLog("Que.Get(message=%d)", m->code);
      // Any message counts as activity, even one that is then skipped for its owner, and puts off
      // the idle limit.
      activity = TickCount();
      bool end = false;
      if (m->owner != reinterpret_cast<uintptr_t>(c)) {
        ThreadLog("h != (host*)msg.wParam");
      } else {
        switch (m->code) {
          case KX_CONNECT:
            ThreadLog("[%p] Connect (%d)", static_cast<void*>(c), list->connections);
            StartHostThread(list);
            break;
          case KX_CANREAD:
            c->Answer(m);
            break;
          case KX_DISCONNECT:
            ThreadLog("Disconnect (%d)", list->connections);
            end = true;
            break;
          case KX_ERROR:
            if (closing) {
              ThreadLog("Terminate thread by error '%s'", static_cast<const char*>(m->pointer));
              end = true;
            } else {
              // The first error only starts the shutdown, and the loop goes on until KX_DISCONNECT
              // arrives. A second error while closing, or 10 seconds without an end, finishes the
              // thread.
              ThreadLog("Initiate disconnect by error '%s'", static_cast<const char*>(m->pointer));
              start_closing();
            }
            break;
          case KX_NONSTD:
            ThreadLog("%s", static_cast<const char*>(m->pointer));
            break;
          case KX_SHUTDOWN:
            ThreadLog("HostTask: Initiate disconnect by shutdown");
            start_closing();
            break;
          case KX_STILLREAD:
            ThreadLog("[%p] KX_STILLREAD", static_cast<void*>(c));
            break;
          default:
            break;
        }
      }
      // The message and the data behind it are released separately, and before the return below,
      // so that the last message is released too. Answer must not keep the pointer.
      Free(m->pointer);
      std::free(m);
      if (end) return;
    }
    if (closing && CheckTick(closing_since) > kForceMs) {
      ThreadLog("Force disconnect & restart");
      return;
    }
    // After 20 minutes without a message the thread posts a shutdown to itself, which the next
    // pass handles like any other. Resetting `activity` keeps it from posting again on every pass.
    if (CheckTick(activity) > kIdleMs) {
      c->que.Post(KX_SHUTDOWN, reinterpret_cast<uintptr_t>(c), nullptr, nullptr, 0);
      activity = TickCount();
    }
  }
}

}  // namespace

// Each Host thread reads this without a lock, so a replacement has to be in place before
// StartClientServer runs.
ClientConnectionMaker MakeClientConnection = MakeDefault;

void ClientConnection::Answer(_msgque* request) {
  int32_t length = 0;
  if (request->pointer != nullptr) std::memcpy(&length, request->pointer, sizeof length);
  ThreadLog("Client request of %d bytes dropped: the client-request protocol is not in this build",
            length);
}

int ClientRequestPort() {
  auto v = core::StoredSetting("ClientRequestPort");
  if (!v) return kClientRequestPort;
  long port = v->type == vos::RegValue::kDword ? static_cast<long>(v->dword)
                                               : std::strtol(v->text.c_str(), nullptr, 10);
  // Anything outside 1..65535 gives the default: the text "abc" parses as 0 and 70000 is too
  // large, so both lead to 5000.
  return port > 0 && port < 65536 ? static_cast<int>(port) : kClientRequestPort;
}

void Host(ccb* list) {
  ThreadLog("MakeIncom()..");
  ClientConnection* c = MakeClientConnection(list);
  ThreadLog("MakeIncom(): %p", static_cast<void*>(c));
  WriteCounts(list, true);
  if (c == nullptr) {
    bool room;
    {
      std::lock_guard<std::recursive_mutex> guard(list->lock);
      // A null connection is also normal when the list is full, so the failure is reported only if
      // both counts still left room. They are read under the lock to belong together.
      room = list->waiting < list->max_waiting && list->connections < list->max_users;
    }
    if (room && g_open_failed.exchange(1) == 0) {  // there was room: the link did not open
      FormatLog(2, "@2VolmoraHost: the client-request server cannot listen on %s; retrying every %d s",
                list->link, kRetryMs / 1000);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
  } else {
    if (g_open_failed.exchange(0) != 0) FormatLog(2, "VolmoraHost: the client-request server listens on %s", list->link);
    Serve(c, list);
    delete c;
  }
  if (!Running()) return;
  if (list->waiting < list->max_waiting) {
    ThreadLog("start new theead before exit..");
    StartHostThread(list);
  }
  WriteCounts(list, false);
  ThreadLog("exit..");
}

int StartClientServer(int port, MyRegNode node) {
  InitCCB(&CCB, kClientRequestUsers);
  std::snprintf(CCB.link, sizeof CCB.link, "TCP:%d/SOCKET:*", port);
  // Set before the thread starts, since WriteCounts reads it without a lock.
  g_node = node;
  try {
    std::thread(Host, &CCB).detach();
  } catch (const std::exception& e) {
    DebugMsg("StartClientServer(): %s", e.what());
    return 0;
  }
  return 1;
}
