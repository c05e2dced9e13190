// The loops of IECSRV and IECSRV1: keep a connection waiting (mode 0: an acceptor; mode 1: an
// outgoing connection to the local machine), run each connection's link pass, take its messages,
// send its test frames and, in mode 0, its requests; finish the data document when an
// interrogation or a request terminates.
//
// The loop waits on the sockets of its connections, the task's queue (a stop) and (IECSRV) the
// console's keys, until the next timer is due (the link's supervision, the next interrogation,
// another try of a port that was taken), so a received frame is handled at once and an idle
// service sleeps; queued frames leave as soon as the window and the socket allow. A link whose
// peer does not confirm a frame or STARTDT act within t1 is closed like one with a framing fault.
// An outgoing connection that ends without having served (nobody listens, or the peer closes or
// falls silent before data transfer brought a frame) is dialled again after 100 ms, then ever more
// slowly, up to every 2 s (IECSRV1.RedialMax), while the dials keep failing; one that served is
// dialled again at once. Without a connection the loop sleeps until the next dial.
//
// Mode 1 imports the values that the peer sends for an interrogation when it terminates, and
// every other value (spontaneous, periodic ...) once the connection's messages of the pass are
// taken. The next interrogation follows the termination at the peer's next S- or U-frame (its
// answer to a test frame on a silent link), or 11 s after it at the latest: a standard
// controlled station need not send either while it sends values of its own.
//
// The services' error lines go to the operator log too, with the service's name: each once until a
// connection serves, then its count now and then (StationLog). The end of a connection that has
// already been told is traced only. A dial that nobody answers is no warning while no peer is
// known (IECSRV1.Port absent, and no connection has served since the start): the service then
// only looks whether a station has come.
#include "protocols/iecsrv/pqe_task.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "common/time/cp56.h"
#include "common/memory/mem.h"
#include "common/base/thread_log.h"
#include "common/time/timemod.h"
#include "host/gate/gate_settings.h"
#include "host/links/open_retry.h"
#include "host/tasks/taken_msg.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "protocols/iec104/elements.h"
#include "protocols/iecsrv/asdu_read.h"
#include "protocols/iecsrv/import.h"
#include "protocols/iecsrv/srv.h"

using namespace vcommon;
using namespace vhost;

namespace iecsrv {

ccb CB[2];

namespace {

constexpr uint32_t kRedialMinMs = 100;   // the first pause after a failing dial
constexpr int kRedialMaxS = 2;           // the longest pause between failing dials, by default
constexpr uint32_t kLongestWaitMs = 10000;
// Mode 1: the latest next interrogation after the end of the last one.
constexpr uint32_t kInterrogationAgainMs = 11000;
constexpr int kMaxConnections = 10;
constexpr uint32_t kRetryListenMs = 10000;  // a port that is taken is tried again this slowly

class Service {
 public:
  explicit Service(int mode) : mode_(mode), list_(&CB[mode]), self_(GetCurTask()) {}

  void Run() {
    if (self_ != nullptr) TaskAllocConsole(self_);
    MemInit(&buffer_);
    InitCCB(list_, kMaxConnections);
    const char* name = mode_ == 0 ? "IECSRV" : "IECSRV1";
    log_.SetName(name);
    int port = BridgeSettingInt((std::string(name) + ".Port").c_str(), kPort, 1, 65535);
    link_ = LinkSettingsOf(name);
    if (mode_ == 0) {
      allow_ = BridgeSetting("IECSRV.Allow", "*");
      std::snprintf(list_->link, sizeof list_->link, "TCP:%d/SOCKET:*", port);
    } else {
      std::snprintf(list_->link, sizeof list_->link, "TCP:%d/SOCKET:127.0.0.1", port);
      peer_known_ = vcore::StoredSetting("IECSRV1.Port").has_value();
      redial_ = OpenRetry(kRedialMinMs,
                          static_cast<uint32_t>(BridgeSettingInt("IECSRV1.RedialMax", kRedialMaxS, kRedialMaxS, 3600)) * 1000u);
    }
    while (self_ == nullptr || !self_->stop) Pass();
    while (list_->head != nullptr) delete static_cast<srv*>(list_->head);
    CloseCCB(list_);
    doc_.Drop();
    at_once_.Drop();
    MemFree(&buffer_);
  }

 private:
  void Pass() {
    if (mode_ == 1 && list_->head == nullptr) {
      // Nothing to wait on but the next dial; a stop wakes the task's queue.
      int wait = redial_.WaitMs(TickCount());
      if (wait > 0) TaskSleep(wait, 1);
    } else {
      Wait();
    }
    if (mode_ == 1) {
      if (list_->connections == 0 && list_->waiting == 0 && redial_.Due(TickCount())) {
        Adopt(MakeIncom<srv>(list_));
      }
    } else {
      KeepAcceptor();
      if (Cgetch() != -1) ShowConnections();
    }
    for (Vconn* v = list_->head; v != nullptr;) {
      auto* c = static_cast<srv*>(v);
      v = v->next;
      c->ChkWrite();
      c->_Processing(0, 1);
      bool destroy = TakeMessages(c);
      if (at_once_.IsOpen()) {
        std::unique_ptr<zulxml> doc = at_once_.Take();
        CheckImport(c, ImportFromMemory(doc.get(), &buffer_));
      }
      if (destroy) {
        if (mode_ == 1) {
          if (c->served) {
            redial_.Opened();
          } else {
            redial_.Failed(TickCount());
          }
        }
        delete c;
        continue;
      }
      if (c->connection_time != 0) {
        c->Supervise(TickCount());
        if (mode_ == 0 && c->request_pending == 0) NextRequest(c);
        if (mode_ == 1 && InterrogationDue(c)) {
          QueueInterrogation(c);
          c->interrogation = 2;
        }
      }
      c->ChkWrite();
    }
  }

  // Mode 1: the interrogation that the peer has not asked for by an S- or U-frame within
  // kInterrogationAgainMs of the last one's end.
  static bool InterrogationDue(const srv* c) {
    return c->interrogation == 1 && CheckTick(c->interrogation_done_tick) >= kInterrogationAgainMs;
  }

  // Milliseconds until the next timer of the service is due.
  uint32_t NextTimerMs() const {
    auto left = [](uint32_t since, uint32_t period) { return since >= period ? 0 : period - since; };
    uint32_t ms = kLongestWaitMs;
    if (listen_failed_) ms = std::min(ms, left(CheckTick(failed_tick_), kRetryListenMs));
    for (Vconn* v = list_->head; v != nullptr; v = v->next) {
      auto* c = static_cast<srv*>(v);
      if (c->connection_time == 0) continue;
      ms = std::min(ms, c->SuperviseDueMs(TickCount()));
      if (mode_ == 1 && c->interrogation == 1)
        ms = std::min(ms, left(CheckTick(c->interrogation_done_tick), kInterrogationAgainMs));
    }
    return ms;
  }

  // Waits for an event on any connection of the list, a stop or a key, until the next timer.
  void Wait() {
    std::vector<pollfd> fds;
    for (Vconn* v = list_->head; v != nullptr; v = v->next) {
      pollfd p;
      if (static_cast<srv*>(v)->PollEntry(&p)) fds.push_back(p);
    }
    const int wake = self_ != nullptr ? self_->queue->WakeFd() : -1;
    const int keys = mode_ == 0 ? ConsoleKeyFd() : -1;  // only IECSRV reads its console's keys
    for (int fd : {wake, keys}) {
      if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    }
    int ms = static_cast<int>(NextTimerMs());
    if (::poll(fds.data(), fds.size(), ms) > 0 && wake >= 0) {
      for (const pollfd& p : fds) {
        if (p.fd == wake && p.revents != 0) self_->queue->CheckQue(0);  // a stop request
      }
    }
  }

  // The window and timers of the service's links from the key store.
  static iec104::LinkSettings LinkSettingsOf(const std::string& name) {
    iec104::LinkSettings l = iec104::DefaultSettings(iec104::Side::kControlling);
    auto seconds = [&](const char* key, uint32_t ms, int high) {
      return static_cast<uint32_t>(BridgeSettingInt((name + key).c_str(), static_cast<int>(ms / 1000), 1, high)) * 1000u;
    };
    l.k = BridgeSettingInt((name + ".K").c_str(), l.k, 1, 32767);
    l.w = BridgeSettingInt((name + ".W").c_str(), l.w, 1, 32767);
    l.t1 = seconds(".T1", l.t1, 255);
    l.t2 = seconds(".T2", l.t2, 255);
    l.t3 = seconds(".T3", l.t3, 172800);
    return l;
  }

  void Adopt(srv* c) {
    if (c == nullptr) return;
    c->settings = link_;
    c->task = self_;
    c->log = &log_;
    if (mode_ == 0) c->allow = allow_.c_str();
  }

  void KeepAcceptor() {
    if (listen_failed_ && CheckTick(failed_tick_) < kRetryListenMs) return;
    srv* c = MakeIncom<srv>(list_);
    Adopt(c);
    if (c != nullptr || list_->waiting >= list_->max_waiting || list_->connections >= list_->max_users) {
      if (listen_failed_) DebugMsg("IECSRV: listening again (%s)", list_->link);
      listen_failed_ = false;
      return;
    }
    if (!listen_failed_)
      DebugMsg("IECSRV: %s cannot be opened; retrying every %u s", list_->link, kRetryListenMs / 1000);
    listen_failed_ = true;
    failed_tick_ = TickCount();
  }

  void ShowConnections() {
    std::string out = "-------------------------------------------\n";
    for (Vconn* v = list_->head; v != nullptr; v = v->next) {
      auto* c = static_cast<srv*>(v);
      if (c->connection_time == 0) continue;
      char when[kFormatTimeSize], line[256];
      FormatTime(when, "%H:%M:%S %d/%m", c->connection_time);
      std::snprintf(line, sizeof line, "%-15s %s", c->peer, when);
      out += line;
      for (const AsduEntry& a : c->asdus) {
        std::snprintf(line, sizeof line, " ASDU=%d(%s)", a.address, a.name);
        out += line;
      }
      out += "\n";
    }
    out += "-------------------------------------------\n";
    if (self_ != nullptr) CCputs(self_, out.c_str());
  }

  // Handles every waiting message of the connection: true when it is to be destroyed.
  bool TakeMessages(srv* c) {
    bool destroy = false;
    while (TakenMsg m = TakeMsg(c->que, -1)) {
      const char* text = m->pointer != nullptr ? static_cast<const char*>(m->pointer) : "???";
      switch (m->code) {
        case KX_CONNECT:
          Connected(c);
          break;
        case KX_STILLREAD:
          if (mode_ == 1 && c->interrogation == 1) {
            QueueInterrogation(c);
            c->interrogation = 2;
          }
          break;
        case KX_CANREAD:
          if (!c->served && c->data_transfer.load() != 0) Served(c);
          Frame(c, reinterpret_cast<const uint8_t*>(MsgData(m.get())), m->length);
          break;
        case KX_DISCONNECT:
          c->Print("Disconnect (%d)", list_->connections);
          DebugMsg("Disconnect (%d)", list_->connections);
          destroy = true;
          break;
        case KX_ERROR:
          if (c->flags & kVDisconnecting) {
            // The end of what the error that began the disconnect has told: traced only.
            const std::string line = FillText("Terminate thread by error '%s'", {text});
            if (!Told(line)) {
              c->Note("%s", line.c_str());
              DebugMsg("%s", line.c_str());
            }
            destroy = true;
          } else {
            LogError(c, "Initiate disconnect by error '%s'", text);
            c->Vctl(V_DISCONNECT, 0);
          }
          break;
        case KX_SHUTDOWN:
          DebugMsg("TaskPQE: Initiate disconnect by shutdown");
          c->Vctl(V_DISCONNECT, 0);
          break;
        default:
          break;
      }
    }
    return destroy;
  }

  // An error line on the console and in the thread log once until a connection serves: an
  // outgoing service whose peer cannot serve dials again and again. The operator log counts the
  // repeats itself; a dial that reached nobody is none of its business while no peer is known.
  void LogError(srv* c, const char* format, const char* text) {
    const std::string line = FillText(format, {text});
    if (mode_ == 1 && !peer_known_ && c->connection_time == 0) {
      if (Told(line)) return;
      c->Note("%s", line.c_str());
    } else if (Told(line)) {
      log_.Error(c->LogLine(line));
      return;
    } else {
      c->Error("%s", line.c_str());
    }
    DebugMsg("%s", line.c_str());
  }

  // True when the line was told since the last connection that served; else notes it.
  bool Told(const std::string& line) {
    if (last_error_.find(line + '\n') != std::string::npos) return true;
    if (last_error_.size() > 4096) last_error_.clear();
    last_error_ += line;
    last_error_ += '\n';
    return false;
  }

  // The first frame of data transfer on a connection: it serves, and what went wrong before is
  // news again.
  void Served(srv* c) {
    c->served = true;
    peer_known_ = true;
    last_error_.clear();
    log_.Reset();
  }

  void Connected(srv* c) {
    c->connection_time = static_cast<uint32_t>(std::time(nullptr));
    c->Print("*** OnCONNECT() %s", c->peer);
    DebugMsg("*** OnCONNECT() %s", c->peer);
    c->command_address = 0;
    if (c->refused) {
      c->Print("*** peer %s is not in IECSRV.Allow: disconnect", c->peer);
      DebugMsg("IECSRV: peer %s is not in IECSRV.Allow: disconnect", c->peer);
      c->connection_time = 0;
      return;
    }
    if (mode_ == 1) c->SendF(iec104::kStartDtAct);
  }

  void Frame(srv* c, const uint8_t* apdu, int size) {
    if (mode_ == 1) {
      if (ReadInterrogation(c, &doc_, &at_once_, apdu, size, static_cast<uint32_t>(std::time(nullptr))) &&
          doc_.IsOpen()) {
        std::unique_ptr<zulxml> doc = doc_.Take();
        CheckImport(c, ImportFromMemory(doc.get(), &buffer_));
      }
      return;
    }
    if (ReadAnswer(c, &doc_, apdu, size)) {
      std::unique_ptr<zulxml> doc = doc_.Take();
      CheckImport(c, ImportThroughFile(doc.get(), PatternsFolder()));
      c->request_pending = 0;
    }
  }

  void QueueInterrogation(srv* c) {
    iec104::frm f;
    f.SetAsdu(iec104::C_IC_NA_1, 1, iec104::kCauseActivation, 1, 1, 0);
    f.Elements()[0] = 20;
    c->SendI(&f, 4);
  }

  void NextRequest(srv* c) {
    for (uint8_t code : kRequestOrder) {
      int flag = RequestFlag(code);
      if (c->request_flags[flag] != 0) continue;
      iec104::frm f;
      f.SetAsdu(iec104::kRequest, 1, iec104::kCauseActivation, 0, c->command_address, 0);
      iec104::Request r;
      r.code = code;
      Mrk2CP(&r.time, ReduceSecond(static_cast<uint32_t>(std::time(nullptr)), 1, -1));
      r.Encode(f.Elements());
      if (c->SendI(&f, 3 + iec104::Request::kSize) != 1) return;
      c->request_flags[flag] = 1;
      c->request_pending = 1;
      return;
    }
  }

  int mode_;
  ccb* list_;
  _task* self_;
  DataDoc doc_;      // mode 1: the interrogation's values; mode 0: a request's answers
  DataDoc at_once_;  // mode 1: the other values, imported once the connection's messages are taken
  mem buffer_;
  iec104::StationLog log_;
  std::string allow_;
  iec104::LinkSettings link_;
  std::string last_error_;
  bool listen_failed_ = false;
  uint32_t failed_tick_ = 0;
  OpenRetry redial_;              // mode 1: the pause before the next dial
  // Mode 1: IECSRV1.Port names the peer's port, or a connection has served since the start.
  bool peer_known_ = false;
};

}  // namespace

}  // namespace iecsrv

void TaskPQE(sriserv*) { iecsrv::Service(0).Run(); }

void TaskPQE1(sriserv*) { iecsrv::Service(1).Run(); }
