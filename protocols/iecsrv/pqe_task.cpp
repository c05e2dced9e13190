// The loops of IECSRV and IECSRV1: keep a connection waiting (mode 0: an acceptor; mode 1: an
// outgoing connection to the local machine), run each connection's link pass, take its messages,
// send its test frames and, in mode 0, its requests; finish the data document when an
// interrogation or a request terminates.
//
// The loop waits on the sockets of its connections for at most 100 ms, so a received frame is
// handled at once and an idle service sleeps; queued frames leave as soon as the window and the
// socket allow. An outgoing connection that ends without having connected (nobody listens) is
// dialled again after the next pass, then ever more slowly, up to every 2 s, while the dials keep
// failing; one that had connected is dialled again at once. Without a connection the loop sleeps
// until the next dial.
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

constexpr int kPassMs = 100;
constexpr int kMaxConnections = 10;
constexpr uint32_t kRetryListenMs = 10000;  // a port that is taken is tried again this slowly
constexpr uint32_t kRedialMaxMs = 2000;     // the longest pause between failing dials

class Service {
 public:
  explicit Service(int mode) : mode_(mode), list_(&CB[mode]), self_(GetCurTask()) {}

  void Run() {
    if (self_ != nullptr) TaskAllocConsole(self_);
    MemInit(&buffer_);
    InitCCB(list_, kMaxConnections);
    const char* name = mode_ == 0 ? "IECSRV" : "IECSRV1";
    int port = BridgeSettingInt((std::string(name) + ".Port").c_str(), kPort, 1, 65535);
    if (mode_ == 0) {
      allow_ = BridgeSetting("IECSRV.Allow", "*");
      std::snprintf(list_->link, sizeof list_->link, "TCP:%d/SOCKET:*", port);
    } else {
      std::snprintf(list_->link, sizeof list_->link, "TCP:%d/SOCKET:127.0.0.1", port);
    }
    while (self_ == nullptr || !self_->stop) Pass();
    while (list_->head != nullptr) delete static_cast<srv*>(list_->head);
    CloseCCB(list_);
    doc_.Drop();
    MemFree(&buffer_);
  }

 private:
  void Pass() {
    if (mode_ == 1 && list_->head == nullptr) {
      // Nothing to wait on but the next dial; a stop wakes the task's queue.
      uint32_t since = CheckTick(dial_end_tick_);
      if (since < redial_ms_) TaskSleep(static_cast<int>(redial_ms_ - since), 1);
    } else {
      Wait();
    }
    if (mode_ == 1) {
      if (list_->connections == 0 && list_->waiting == 0 && CheckTick(dial_end_tick_) >= redial_ms_) {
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
      if (TakeMessages(c)) {
        if (mode_ == 1) DialEnded(c->connection_time != 0);
        delete c;
        continue;
      }
      if (c->connection_time != 0) {
        c->CheckTestFrame(true);
        if (mode_ == 0 && c->request_pending == 0) NextRequest(c);
      }
      c->ChkWrite();
    }
  }

  // Waits at most 100 ms for an event on any connection of the list.
  void Wait() {
    std::vector<pollfd> fds;
    for (Vconn* c = list_->head; c != nullptr; c = c->next) {
      if ((c->flags & kVOpen) == 0) continue;
      bool listening = c->host_text[0] == '*';
      int fd = (c->flags & kVConnected) != 0 && listening ? c->accepted_socket : c->main_socket;
      if (fd < 0) continue;
      fds.push_back({fd, static_cast<short>(POLLIN | (c->write_interest ? POLLOUT : 0)), 0});
    }
    ::poll(fds.data(), fds.size(), kPassMs);
  }

  void Adopt(srv* c) {
    if (c == nullptr) return;
    c->task = self_;
    if (mode_ == 0) c->allow = allow_.c_str();
  }

  // Sets the pause before the next dial of mode 1 by how the last one ended.
  void DialEnded(bool had_connected) {
    redial_ms_ = had_connected ? 0 : std::clamp<uint32_t>(redial_ms_ * 2, kPassMs, kRedialMaxMs);
    dial_end_tick_ = TickCount();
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
          Frame(c, reinterpret_cast<const uint8_t*>(MsgData(m.get())), m->length);
          break;
        case KX_DISCONNECT:
          c->Print("Disconnect (%d)", list_->connections);
          DebugMsg("Disconnect (%d)", list_->connections);
          destroy = true;
          break;
        case KX_ERROR:
          if (c->flags & kVDisconnecting) {
            LogError(c, "Terminate thread by error '%s'", text);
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

  // An error line, repeated only when it differs from the last one since a connection was made:
  // an outgoing service without a peer retries every pass and would fill the log.
  void LogError(srv* c, const char* format, const char* text) {
    char line[512];
    std::snprintf(line, sizeof line, format, text);
    if (last_error_.find(line) != std::string::npos) return;
    if (last_error_.size() > 4096) last_error_.clear();
    last_error_ += line;
    last_error_ += '\n';
    c->Print("%s", line);
    DebugMsg("%s", line);
  }

  void Connected(srv* c) {
    last_error_.clear();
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
      if (ReadInterrogation(c, &doc_, apdu, size, static_cast<uint32_t>(std::time(nullptr))) &&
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
  DataDoc doc_;
  mem buffer_;
  std::string allow_;
  std::string last_error_;
  bool listen_failed_ = false;
  uint32_t failed_tick_ = 0;
  uint32_t redial_ms_ = 0;
  uint32_t dial_end_tick_ = 0;
};

}  // namespace

}  // namespace iecsrv

void TaskPQE(sriserv*) { iecsrv::Service(0).Run(); }

void TaskPQE1(sriserv*) { iecsrv::Service(1).Run(); }
