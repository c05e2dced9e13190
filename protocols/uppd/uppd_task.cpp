// The UPPD service: its keys, its status values and settings, the collector loop; and the
// server connection's console trace, user check and import.
//
// The loop keeps one collector at a time in the place, and lets peers that have connected wait
// for their logon side by side, each with the logon limit of its own: a silent socket holds
// nothing but its own time. The first peer that logs on gets the place. One that logs on while
// the place is held waits unanswered until it is free (a second collector is served once the
// first has gone, the first that logged on first); and while it is held no new peer is taken:
// callers wait in the listening socket's queue. The loop waits on the sockets, the task's queue
// (a stop) and the next time limit.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/base/keyval.h"
#include "common/time/timemod.h"
#include "host/life/host.h"
#include "host/links/open_retry.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "platform/os/file_io.h"
#include "protocols/uppd/uppd_server.h"
#include "protocols/uppd/uppd_stddata.h"

using namespace vcommon;
using namespace vhost;

namespace vuppd {
namespace {

int UppdPort = kDefaultUppdPort;

// A port that cannot be opened is tried again this often.
constexpr uint32_t kListenRetryMs = 5000;
// Peers connected at once, the collector's place among them.
constexpr size_t kMaxPeers = 16;

std::string Setting(const char* name, const char* fallback) {
  auto value = vcore::StoredSetting(name);
  if (value && value->type == vos::RegValue::kText) return value->text;
  return fallback;
}

class Collectors {
 public:
  Collectors(_task* task, std::string user, std::string password, uint64_t logon_limit_ms)
      : task_(task), user_(std::move(user)), password_(std::move(password)), logon_limit_ms_(logon_limit_ms) {
    InitCCB(&list_, static_cast<int>(kMaxPeers));
  }
  ~Collectors() {
    links_.clear();
    CloseCCB(&list_);
  }

  void Run() {
    while (!task_->stop) {
      KeepAcceptor();
      Wait();
      for (const auto& c : links_) c->Process(0);
      for (size_t i = 0; i < links_.size();) {
        if (links_[i]->GetState() != kUppdDisconnected) {
          ++i;
          continue;
        }
        if (links_[i].get() == holder_) holder_ = nullptr;
        links_.erase(links_.begin() + static_cast<std::ptrdiff_t>(i));
      }
      GivePlace();
    }
  }

 private:
  // A link waits for the next peer while the place is free and there is room for one; none
  // while a collector holds it.
  void KeepAcceptor() {
    tuppd* acceptor = nullptr;
    for (const auto& c : links_) {
      if (!c->HasPeer()) acceptor = c.get();
    }
    if (holder_ != nullptr || links_.size() >= kMaxPeers) {
      if (acceptor != nullptr) Remove(acceptor);
      return;
    }
    if (acceptor != nullptr || !listen_retry_.Due(TickCount())) return;
    auto c = std::make_unique<tuppd>(task_, user_, password_);
    c->SetCCB(&list_);
    c->SetLogonLimit(logon_limit_ms_);
    c->HoldLogons(true);
    if (c->Start(listen_.c_str(), UppdPort, "", "") < 0) {
      c->SetCCB(nullptr);
      if (listen_retry_.Failed(TickCount())) {
        FormatLog(2, "@2UPPD : TCP port %d cannot be opened (%s); trying again every %u s", UppdPort, c->error_text,
                  kListenRetryMs / 1000);
      }
      return;
    }
    listen_retry_.Opened();
    AddToCCB(&list_, c.get());
    links_.push_back(std::move(c));
  }

  void Remove(tuppd* c) {
    for (auto it = links_.begin(); it != links_.end(); ++it) {
      if (it->get() == c) {
        links_.erase(it);
        return;
      }
    }
  }

  // The first of the held logons takes the place when it is free.
  void GivePlace() {
    if (holder_ != nullptr) return;
    tuppd* first = nullptr;
    for (const auto& c : links_) {
      if (c->LogonHeld() && (first == nullptr || c->HeldSince() < first->HeldSince())) first = c.get();
    }
    if (first == nullptr) return;
    holder_ = first;
    first->Admit();
  }

  // Until an event of a link or the task, or the next time limit of a link.
  void Wait() {
    std::vector<Vconn*> links;
    int ms = listen_retry_.WaitMs(TickCount());
    for (const auto& c : links_) {
      links.push_back(c.get());
      int due = c->DueMs();
      if (due >= 0 && (ms < 0 || due < ms)) ms = due;
    }
    Vconn::WaitForAny(links, ms, {task_->queue->WakeFd()});
    task_->queue->CheckQue(0);
  }

  _task* task_;
  std::string user_, password_;
  uint64_t logon_limit_ms_;
  // Every address unless the setting names one.
  const std::string listen_ = vcore::ListenSocket(kListenSetting, "*");
  ccb list_;  // the listening socket that every link shares
  std::vector<std::unique_ptr<tuppd>> links_;
  tuppd* holder_ = nullptr;  // the collector whose logon has the place
  OpenRetry listen_retry_{kListenRetryMs, kListenRetryMs};
};

}  // namespace

void tuppd::print(const char* format, ...) {
  char text[8192];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  CCputs(task_, text);
}

int tuppd::CheckUser(const char* user, char* password) {
  if (cfg_user_ != user || cfg_password_.size() > static_cast<size_t>(kNameMax)) return 0;
  std::memcpy(password, cfg_password_.c_str(), cfg_password_.size() + 1);
  return 1;
}

int tuppd::ParserStdData(const unsigned char* data, uint32_t length) {
  uppd::ParserStdData(data, length);
  StdDataReader reader(data, length);
  StdHead head{};
  reader.Head(&head);
  mem m;
  MemInit(&m);
  int64_t values = StdDataDocument(data, length, &m);
  if (values < 0) {
    MemFree(&m);
    return 1;
  }
  int r = VolmoraXML2(3, &m, nullptr, nullptr, nullptr, nullptr);
  MemFree(&m);
  ++imports_;
  last_import_ = r;
  if (r <= 0) {
    // The collector has handed its data over and will not send it again: the operator must know.
    print("ERR: import of the standard data of UPPD_%d failed with code %d\n", static_cast<int>(head.obj_id), r);
    char text[160];
    std::snprintf(text, sizeof text, "@2UPPD : import of the standard data of UPPD_%d failed with code %d",
                  static_cast<int>(head.obj_id), r);
    Log(2, text);
  }
  return 1;
}

int InitUppdTask(const char* param) {
  std::string text = param != nullptr ? param : "";
  keyval items[32];
  int n = Syntax(text.data(), items);
  for (int i = 1; i < n; ++i) {
    if (std::strncmp(items[i].key, "PORT", 4) == 0) {
      UppdPort = std::atoi(items[i].val);
    } else {
      std::printf("UPPD service: key %s not supported\n", items[i].key);
      std::fflush(stdout);
    }
  }
  return 1;
}

void UppdTask(sriserv* row) {
  _task* task = GetCurTask();
  if (task == nullptr) return;
  UppdPort = kDefaultUppdPort;
  InitUppdTask(row->param);
  if (FILE* f = vos::OpenAppend(vcore::DataPath() + "/Logs/UppdSrv.log")) std::fclose(f);
  int port = 0;
  if (MyRegGetVal(row->node, "Port", &port, sizeof port, 0) == static_cast<int>(sizeof port) && port > 0 &&
      port < 65536) {
    UppdPort = port;
  } else {
    MyRegNode value = MyRegCrKey(row->node, "Port", 3, &UppdPort);
    MyRegCntrl(value, 1);
    MyRegCntrl(value, 0x2000001);
  }
  MyRegCrKey(row->node, nullptr, 1, "УППД-сервер (%d)", UppdPort);
  TaskSleep(2000, 0);
  TaskAllocConsole(task);

  Collectors(task, Setting(kUserSetting, ""), Setting(kPasswordSetting, kDefaultPassword),
             static_cast<uint64_t>(vcore::PositiveSetting(kLogonLimitSetting, kDefaultLogonLimitMs / 1000, 3600)) * 1000)
      .Run();
}

}  // namespace vuppd
