// The client-request server: connection objects, their threads, the host's list and the row Host.
#include "host/clientreq/hostsrv.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "common/base/keyval.h"
#include "common/base/thread_log.h"
#include "host/tasks/host_state.h"
#include "host/tasks/taken_msg.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "platform/os/byte_order.h"
#include "platform/os/thread_name.h"

using namespace vcommon;

namespace vhost {

namespace {

using Clock = std::chrono::steady_clock;

// A server list with what its connection threads need besides the list.
struct HostServer : ccb {
  HostAccess access;
  MyRegNode node = 0;
  std::string thread_name;  // of its connection threads: "Host <port>"
  // Set when the service row that owns the list stops: its connections end as at the host's
  // stop, and the row waits for them (ended) before it closes the listening socket. stop_fd
  // turns readable then, waking the connection threads that wait on their sockets.
  std::atomic<bool> stop{false};
  int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Threads that found the list full and wait to try again (under the list's lock): at most one.
  int waiting_for_room = 0;
  std::mutex ended_lock;
  std::condition_variable ended;

  void Stop() {
    if (stop.exchange(true) || stop_fd < 0) return;
    uint64_t one = 1;
    ssize_t n = ::write(stop_fd, &one, sizeof one);
    (void)n;
  }
};

using vos::Get32;
using vos::Put32;

bool Running() { return ppIsRunning.load()->load() != 0; }

std::string Setting(const char* name, const char* fallback) {
  auto v = vcore::StoredSetting(name);
  return v && v->type == vos::RegValue::kText ? v->text : fallback;
}

void WriteCounts(HostServer* list) {
  MyRegCrKey(list->node, "THREADS", 0, &list->connections);
  MyRegCrKey(list->node, "TotalConn", 0, &list->next_id);
}

void StartThread(HostServer* list) {
  std::thread([list] {
    vos::NameThisThread(list->thread_name);
    Host(list);
  }).detach();
}

// Milliseconds from now to `due` (0 when it has passed), for a blocking wait.
int MsUntil(Clock::time_point due) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Answers one request block (header + payload) of the connection.
void Serve(host* c, const uint8_t* block) {
  HostRequest req;
  req.sequence = block[1];
  req.code = static_cast<uint16_t>(block[2] | block[3] << 8);
  uint32_t length = Get32(block + 4);
  req.payload.assign(block + kFrameHeader, block + kFrameHeader + length);
  c->request_sequence = static_cast<uint8_t>(req.sequence & 0xE0);
  uint16_t code = 0;
  std::vector<uint8_t> reply;
  std::string why;
  if (c->session.Answer(req, &code, &reply, &why)) {
    c->TransmMsg(code, reply.size(), reply.data());
  } else {
    ThreadLog("%s", why.c_str());
  }
}

}  // namespace

HostAccess HostAccess::FromSettings() {
  HostAccess a;
  a.listen = Setting("ClientRequest.Listen", "127.0.0.1");
  std::istringstream allow(Setting("ClientRequest.Allow", "127.0.0.1"));
  a.allow.clear();
  for (std::string peer; allow >> peer;) a.allow.push_back(peer);
  return a;
}

bool HostAccess::Allows(const char* peer) const {
  for (const auto& a : allow) {
    if (a == "*" || a == peer) return true;
  }
  return false;
}

host::host() = default;

host::~host() = default;  // the session closes the connection's handles

void host::OnCANREAD() {
  int sock = DataSocket();
  if (sock < 0) {
    SetError(0, kVNotConnected, "RcPending(): port not connected");
    return;
  }
  // What waits now is read in one receive; bytes that come later make the next pass of the link
  // call again (its wait sees them), which saves asking the socket once more here.
  int pending = pending_hint_ > 0 ? pending_hint_ : RcPending(sock);
  if (pending <= 0) return;
  if (receive_.size() < static_cast<size_t>(pending)) receive_.resize(static_cast<size_t>(pending));
  int n = Vread(receive_.data(), pending);
  if (n <= 0) return;
  que.Post(KX_STILLREAD, reinterpret_cast<uintptr_t>(identity), nullptr, nullptr, 0);
  bool keep = parser.Feed(
      receive_.data(), static_cast<size_t>(n),
      [this](HostRequest&& req) {
        size_t size = kFrameHeader + req.payload.size();
        auto* block = static_cast<uint8_t*>(_Malloc_dbg(size, __FILE__, __LINE__));
        if (block == nullptr) {
          ThreadLog("OnCANREAD(): memory error");
          return;
        }
        block[0] = kFrameStart;
        block[1] = req.sequence;
        block[2] = static_cast<uint8_t>(req.code);
        block[3] = static_cast<uint8_t>(req.code >> 8);
        Put32(block + 4, static_cast<uint32_t>(req.payload.size()));
        if (!req.payload.empty()) std::memcpy(block + kFrameHeader, req.payload.data(), req.payload.size());
        if (!que.Post(KX_CANREAD, reinterpret_cast<uintptr_t>(identity), block, nullptr, 0)) Free(block);
      },
      [](FrameParser::Drop why) {
        if (why == FrameParser::Drop::kChecksum) ThreadLog("CSUM error");
        if (why == FrameParser::Drop::kDecompress) ThreadLog("LZO error: the frame is dropped");
      });
  if (!keep) {
    SetError(1, kVNotConnected, "a frame longer than %zu bytes: the connection is closed", kDefaultMaxPayload);
  }
}

int host::TransmMsg(uint16_t code, size_t length, const void* payload) {
  uint8_t sequence;
  if (code & kReplyBit) {
    sequence = request_sequence;
  } else {
    send_counter = static_cast<uint8_t>(send_counter + 32);
    sequence = send_counter;
  }
  std::vector<uint8_t> frame =
      BuildFrame(code, static_cast<uint8_t>(sequence | 0x08), static_cast<const uint8_t*>(payload), length);
  // The socket does not block: wait for room while a large frame goes out.
  size_t done = 0;
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (done < frame.size()) {
    int n = Vwrite(frame.data() + done, static_cast<int>(std::min<size_t>(frame.size() - done, 1 << 20)));
    if (n < 0 || Clock::now() > deadline) {
      ThreadLog("TransmMsg(): error (%d) in Write()", n < 0 ? n : -1);
      return 0;
    }
    done += static_cast<size_t>(n);
    if (done < frame.size()) {
      pollfd p{DataSocket(), POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
  }
  return 1;
}

void Host(ccb* base) {
  auto* list = static_cast<HostServer*>(base);
  // On the thread of a service row (not on a connection thread of its own) the row's stop counts
  // too; it is handed to the list so that the other connections of the row end as well.
  _task* row = GetCurTask();
  auto running = [&] {
    if (row != nullptr && row->stop) list->Stop();
    return Running() && !list->stop;
  };
  auto activity = Clock::now();
  bool closing = false;
  Clock::time_point disconnect_tick{};
  ThreadLog("MakeIncom()..");
  host* c = MakeIncom<host>(list);
  ThreadLog("MakeIncom(): %p", static_cast<void*>(c));
  WriteCounts(list);
  if (c == nullptr) {
    // The list is full (or its link does not open): one thread of the list waits 2 s and hands
    // over to a new thread, which tries again. Every accepted client starts a thread, so under
    // load many find the list full; each of them waiting and handing over would keep a chain of
    // threads of its own alive for as long as the list stays full, and the chains would pile up
    // with every client served. Any other thread ends here: the one that waits, or a connection
    // that ends, starts the next acceptor.
    bool wait;
    {
      std::lock_guard<std::recursive_mutex> guard(list->lock);
      wait = list->waiting_for_room == 0;
      if (wait) ++list->waiting_for_room;
    }
    if (!wait) {
      ThreadLog("another thread waits for room: exit..");
      return;
    }
    pollfd stops[] = {{HostStopFd(), POLLIN, 0}, {list->stop_fd, POLLIN, 0}};
    ::poll(stops, 2, 2000);
    std::lock_guard<std::recursive_mutex> guard(list->lock);
    --list->waiting_for_room;
  } else {
    auto start_disconnect = [&] {
      closing = true;
      c->Vctl(V_DISCONNECT, 0);
      disconnect_tick = Clock::now();
    };
    bool ended = false;
    const int wake_fd = c->que.WakeFd();
    // On the row's own thread a stop of the row wakes its task queue.
    const int row_fd = row != nullptr && row->queue != nullptr ? row->queue->WakeFd() : -1;
    while (running() && !ended) {
      // Block until the client, a message or a stop needs the thread, or the next time-out
      // (an idle client's end, a disconnect that does not finish) is due.
      auto due = closing ? disconnect_tick + std::chrono::milliseconds(host::kForceCloseMs + 1)
                         : activity + std::chrono::milliseconds(host::kIdleMs + 1);
      c->WaitAndProcess(MsUntil(due), 1, {wake_fd, HostStopFd(), list->stop_fd, row_fd});
      // Anything else that woke the row's queue is left to the row's own pass, without spinning.
      if (row_fd >= 0 && !row->stop) row->queue->CheckQue(0);
      while (TakenMsg m = TakeMsg(c->que, -1)) {
        ThreadLog("Que.Get(message=%d)", m->code);
        activity = Clock::now();
        if (m->owner != reinterpret_cast<uintptr_t>(c)) {
          ThreadLog("h != (host*)msg.wParam");
        } else {
          switch (m->code) {
            case KX_CONNECT: {
              ThreadLog("[%p] Connect (%d)", static_cast<void*>(c), list->connections);
              char peer[16] = "?";
              c->GetPeer(peer, nullptr, nullptr, nullptr);
              if (!list->access.Allows(peer)) {
                Log(2, ("@2Volmora-сервер: клиент " + std::string(peer) + " не допущен").c_str());
                ThreadLog("peer %s is not allowed: disconnect", peer);
                start_disconnect();
              }
              StartThread(list);
              break;
            }
            case KX_CANREAD:
              if (!closing && m->pointer != nullptr) Serve(c, static_cast<const uint8_t*>(m->pointer));
              break;
            case KX_DISCONNECT:
              ThreadLog("Disconnect (%d)", list->connections);
              ended = true;
              break;
            case KX_ERROR: {
              const char* text = m->pointer != nullptr ? static_cast<const char*>(m->pointer) : "";
              if (closing) {
                ThreadLog("Terminate thread by error '%s'", text);
                ended = true;
              } else {
                ThreadLog("Initiate disconnect by error '%s'", text);
                start_disconnect();
              }
              break;
            }
            case KX_NONSTD:
              if (m->pointer != nullptr) ThreadLog("%s", static_cast<const char*>(m->pointer));
              break;
            case KX_SHUTDOWN:
              ThreadLog("HostTask: Initiate disconnect by shutdown");
              start_disconnect();
              break;
            case KX_STILLREAD:
              ThreadLog("[%p] KX_STILLREAD", static_cast<void*>(c));
              break;
            default:
              break;
          }
        }
        if (ended) break;
      }
      if (closing && Clock::now() - disconnect_tick > std::chrono::milliseconds(host::kForceCloseMs)) {
        ThreadLog("Force disconnect & restart");
        break;
      }
      if (Clock::now() - activity > std::chrono::milliseconds(host::kIdleMs)) {
        c->que.Post(KX_SHUTDOWN, reinterpret_cast<uintptr_t>(c), nullptr, nullptr, 0);
        activity = Clock::now();
      }
    }
    delete c;
    {
      std::lock_guard<std::mutex> guard(list->ended_lock);
      list->ended.notify_all();
    }
  }
  if (!running()) return;
  {
    std::lock_guard<std::recursive_mutex> guard(list->lock);
    if (list->waiting < list->max_waiting) {
      ThreadLog("start new theead before exit..");
      StartThread(list);
    }
  }
  WriteCounts(list);
  ThreadLog("exit..");
}

namespace {

HostServer* NewServer(int port, int max_users, MyRegNode node) {
  // Lists live as long as the process (detached connection threads use them); the registry keeps
  // them reachable.
  static std::mutex lock;
  static auto* lists = new std::vector<HostServer*>;
  auto* list = new HostServer;
  {
    std::lock_guard<std::mutex> guard(lock);
    lists->push_back(list);
  }
  InitCCB(list, max_users);
  list->access = HostAccess::FromSettings();
  std::string where = list->access.listen == "*" ? "" : list->access.listen;
  std::snprintf(list->link, sizeof list->link, "TCP:%d/SOCKET:*%s", port, where.c_str());
  list->node = node;
  list->thread_name = "Host " + std::to_string(port);
  return list;
}

}  // namespace

ccb* StartClientRequestServer(int port, int max_users) {
  HostServer* list = NewServer(port, max_users, mrHost);
  StartThread(list);
  return list;
}

namespace {
int HostPort = 5000;
int HostMaxUsr = 10;
}  // namespace

int InitHostTask(const char* params) {
  std::string text = params != nullptr ? params : "";
  std::vector<keyval> items(std::count(text.begin(), text.end(), '=') + 2);
  Syntax(text.data(), items.data(), items.size());
  for (size_t i = 1; items[i].key != nullptr; ++i) {
    if (std::strcmp(items[i].key, "PORT") == 0) {
      HostPort = std::atoi(items[i].val);
    } else if (std::strcmp(items[i].key, "USR") == 0) {
      HostMaxUsr = std::atoi(items[i].val);
    } else {
      std::printf("Host() service: key %s not supported\n", items[i].key);
    }
  }
  return 1;
}

void HostTask(sriserv* row) {
  _task* task = GetCurTask();
  if (!InitHostTask(row->param)) {
    MyRegCrKey(row->node, nullptr, 1, "Volmora-сервер - ошибка инициализации");
    return;
  }
  TaskAllocConsole(task);
  char hostname[256] = "localhost";
  gethostname(hostname, sizeof hostname - 1);
  MyRegCrKey(row->node, nullptr, 1, "Volmora-сервер %s:%d maxusr=%d)", hostname, HostPort, HostMaxUsr);
  HostServer* list = NewServer(HostPort, HostMaxUsr, row->node);
  while (task == nullptr || !task->stop) {
    bool free_slot;
    {
      std::lock_guard<std::recursive_mutex> guard(list->lock);
      free_slot = list->waiting < list->max_waiting;
    }
    if (free_slot) Host(list);
    TaskSleep(1000, 0);
  }
  // The row's connections see the stop within one pass (a disconnect is forced after 10 s); then
  // the port is given back, so that the row can start again on it.
  list->Stop();
  {
    std::unique_lock<std::mutex> guard(list->ended_lock);
    list->ended.wait_for(guard, std::chrono::milliseconds(host::kForceCloseMs * 2), [&] {
      std::lock_guard<std::recursive_mutex> l(list->lock);
      return list->connections == 0;
    });
  }
  CloseCCB(list);
}

}  // namespace vhost
