// The service body of row AIN: the settings and passports of the meters, the status values, the
// loop that opens the link, takes the port's events, answers the frames and closes a connection
// after its time-out and limit; and the poll job thread of a meter.
//
// The loop waits on the port's queue and the task's until a message comes or its next deadline is
// due (another try of a link that did not open, the time-out or limit of the connection): an idle
// emulator sleeps. A message to the task's queue only makes it look at its clock again.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/base/files.h"
#include "common/time/timemod.h"
#include "common/xml/zulxml.h"
#include "host/links/open_retry.h"
#include "host/tasks/taken_msg.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "protocols/ain/ain.h"

using namespace vhost;
using namespace vain;
using namespace vcommon;
using namespace vapp;

namespace {

const char* StateName(int state) {
  switch (state) {
    case ain::kOpened: return "OPENED";
    case ain::kClosing: return "DISCONNECTING";
    default: return "DISCONNECTED";
  }
}

// The parameter's passport into `p`; false (oid 0) when it cannot be read.
bool ReadPassport(pardef* p) {
  if (p->oid == 0) return false;
  char text[256] = "";
  if (GetSPS(p->oid, -1, text, sizeof text) <= 0) {
    p->oid = 0;
    return false;
  }
  uint32_t v = 0;
  if (GetKey(text, "MEMIND", 'I', &v, sizeof v) == 0) p->memind = v;
  v = 0;
  if (GetKey(text, "PERIOD", 'I', &v, sizeof v) == 0) p->period = v;
  GetKey(text, "SERIAL", 'S', p->serial, sizeof p->serial);
  return true;
}

void ReadPassports(ddef* m) {
  ReadPassport(&m->own);
  m->nlp = 0;
  for (LpChannel& c : m->lp) {
    if (c.flg == 0) continue;
    if (ReadPassport(&c.ref)) {
      ++m->nlp;
    } else {
      c.flg = 0;
      c.ref.oid = 0;
    }
  }
  for (EnergyBlock& b : m->blk) {
    if (b.cf == 0) continue;
    for (pardef& r : b.ref) ReadPassport(&r);
  }
  for (pardef& r : m->ekv.ref) {
    if (r.oid != 0) ReadPassport(&r);
  }
}

class Service {
 public:
  Service(sriserv* row, _task* self) : node_(row->node), self_(self) {}

  void Run() {
    TaskAllocConsole(self_);
    auto port = std::make_unique<ain>(self_);
    s_ = port.get();
    std::string path = vcore::DataPath() + "/Settings/abbsim.xml";
    SettingsDate(path, s_->file_date);
    std::string link = kDefaultLink;
    std::string error;
    try {
      ReadSettings(path, &link, &s_->meters);
    } catch (const std::runtime_error& e) {
      error = path + " : " + e.what();
    } catch (...) {
      error = path + " : Unknown exception";
    }
    if (error.empty()) {
      TaskSleep(4000, 1);
      for (auto& m : s_->meters) {
        m->owner = s_;
        ReadPassports(m.get());
      }
    } else {
      s_->meters.clear();
    }
    MyRegCrKey(node_, nullptr, 1, "ABB AIN Simulator on '%s'", link.c_str());
    if (!error.empty()) {
      MyRegCrKey(node_, "ERROR", 1, "ОШИБКА: %s", error.c_str());
      MyRegCntrl(node_, 0x1000019);
      TaskExit(self_);
    }
    s_->link = link;
    s_->link_state = ain::kIdle;
    while (!self_->stop) {
      while (TakenMsg m = TakeMsg(s_->queue, -1)) Take(m.get());
      Round();
      Wait();
    }
    s_->StopPolls();
    s_->db.Close();
    s_ = nullptr;
  }

 private:
  void Take(_msgque* m) {
    switch (m->code) {
      case KX_CONNECT: {
        // A connection that has already ended (its disconnect came before this message was
        // taken) leaves the port closed.
        int opening = ain::kOpening;
        s_->port_state.compare_exchange_strong(opening, ain::kConnected);
        s_->NewConnection();
        break;
      }
      case KX_CANREAD: s_->Execute(reinterpret_cast<const uint8_t*>(MsgData(m)), m->length); break;
      case KX_DISCONNECT:
        // The end of a connection whose closed port this task has already opened again is old
        // news: the new link must not be closed for it.
        if (s_->port_state != ain::kOpening) s_->link_state = ain::kClosing;
        break;
      case KX_SHUTDOWN: s_->link_state = ain::kClosing; break;
      case KX_ERROR:
        s_->LogSIM(1, "РАССОЕДИНЕНИЕ по ошибке Dat-порта '%s'", m->pointer != nullptr ? static_cast<const char*>(m->pointer) : "");
        s_->port_state = ain::kClosed;
        s_->link_state = ain::kClosing;
        break;
      default: break;
    }
  }

  // A link that cannot be opened (its port taken by another program) is tried again ever more
  // slowly; the operator log tells the first failure and the open that ends the series, the
  // console every attempt.
  void Open() {
    uint32_t now = TickCount();
    if (!retry_.Due(now)) return;
    s_->port_state = ain::kOpening;
    int r = s_->_internal_vopen(s_->link.c_str());
    if (r >= 0) {
      if (retry_.Opened()) s_->LogSIM(1, "Dat-порт '%s' открыт", s_->link.c_str());
      return;
    }
    s_->port_state = ain::kClosed;
    char text[kVTextMax + 1] = "";
    s_->Verror(text);
    if (retry_.Failed(now)) {
      s_->LogSIM(1, "Dat-порт '%s' не открывается (%s); %s", s_->link.c_str(), text, OpenRetry::kPausesText);
    }
    s_->Print("Vopen('%s') return [%d] %s; next try in %u s\n", s_->link.c_str(), r, text, retry_.PauseMs() / 1000);
  }

  // Until the port posts, the task is asked to stop or given a message, or the next deadline.
  void Wait() {
    pollfd p[2] = {{s_->queue.WakeFd(), POLLIN, 0}, {self_->queue->WakeFd(), POLLIN, 0}};
    ::poll(p, 2, NextDueMs());
    while (TakenMsg m = TakeMsg(*self_->queue, -1)) {
    }
  }

  // Milliseconds until a round has something to do that no message brings; -1 for none.
  int NextDueMs() {
    // A link to be closed whose port is connected (the port is asked to disconnect) or closed
    // (it is opened again) is the next round's work at once.
    int port = s_->port_state;
    if (s_->link_state == ain::kClosing && (port == ain::kConnected || port == ain::kClosed)) return 0;
    int ms = -1;
    if (s_->link_state == ain::kIdle && s_->port_state == ain::kClosed) ms = retry_.WaitMs(TickCount());
    if (s_->port_state == ain::kConnected && s_->link_state == ain::kOpened) {
      // The clock counts seconds: a limit has passed once the clock has gone a second beyond it.
      uint32_t now = Now();
      uint32_t end = std::min(s_->connect_time + kTimeoutS, s_->connect_time2 + kLimitS) + 1;
      int left = static_cast<int32_t>(end - now) <= 0 ? 0 : static_cast<int>(std::min<uint32_t>(end - now, 86400)) * 1000;
      if (ms < 0 || left < ms) ms = left;
    }
    return ms;
  }

  void Round() {
    bool open_step = true;
    if (s_->link_state == ain::kClosing) {
      int expected = ain::kConnected;
      if (s_->port_state.compare_exchange_strong(expected, ain::kDisconnectAsked)) s_->Vctl(V_DISCONNECT, 0);
      if (s_->port_state == ain::kClosed) {
        s_->ClosePort();
        s_->link_state = ain::kIdle;
      } else {
        open_step = false;
      }
    }
    if (open_step && s_->link_state == ain::kIdle && s_->port_state == ain::kClosed) Open();
    if (s_->port_state == ain::kConnected) s_->link_state = ain::kOpened;
    int state = s_->link_state;
    if (state != shown_state_) {
      shown_state_ = state;
      MyRegCrKey(node_, "STATE", 1, "%s", StateName(state));
    }
    if (s_->port_state == ain::kConnected && s_->link_state == ain::kOpened) {
      uint32_t now = Now();
      if (now - s_->connect_time > static_cast<uint32_t>(kTimeoutS)) {
        s_->LogSIM(1, "РАССОЕДИНЕНИЕ по тайм-ауту Dat-порта");
        s_->link_state = ain::kClosing;
      } else if (now - s_->connect_time2 > static_cast<uint32_t>(kLimitS)) {
        s_->LogSIM(1, "РАССОЕДИНЕНИЕ по лимиту Dat-порта");
        s_->link_state = ain::kClosing;
      }
    }
    int in = s_->counter_in, out = s_->counter_out;
    if (in != shown_in_ || out != shown_out_) {
      shown_in_ = in;
      shown_out_ = out;
      MyRegCrKey(node_, "Counters", 1, "in:%d out:%d", in, out);
    }
  }

  MyRegNode node_;
  _task* self_;
  ain* s_ = nullptr;
  int shown_state_ = -1;
  int shown_in_ = -1, shown_out_ = -1;
  OpenRetry retry_;
};

// A temporary file "<folder>/<prefix>XXXXXX", created empty; "" when it cannot be made.
std::string TempFile(const char* folder, const char* prefix) {
  std::string name = std::string(folder) + "/" + prefix + "XXXXXX";
  int fd = ::mkstemp(name.data());
  if (fd < 0) return "";
  ::close(fd);
  return name;
}

void AddPar(vcommon::zulxml& doc, xmlNodePtr select, const pardef& p, uint32_t from) {
  xmlNodePtr device = doc.CreateChildByKey(select, "device", "serialnumb", p.serial);
  char memind[16];
  std::snprintf(memind, sizeof memind, "%u", p.memind);
  xmlNodePtr par = doc.CreateChildByKey(device, "par", "memind", memind);
  doc.SetTimeProp(par, "from", from);
}

}  // namespace

void ain::StartPoll(ddef* meter) {
  if (meter->poller.joinable()) meter->poller.join();  // the last job has ended (running is 0)
  meter->running = 1;
  Print("Device query\n");
  meter->poller = std::thread(Pravik, meter);
}

int cbAction5(const char* text, void* context) {
  ain* a = static_cast<ain*>(context);
  a->Print("%s\n", text != nullptr ? text : "");
  // The service is ending: the job stops early, so that the service can wait for it.
  return a->stopping.load() ? vcommon::kXmlJobAbort : 0;
}

void Pravik(ddef* meter) {
  uint32_t from = ReduceSecond(Now(), 1, -5);
  char folder[260] = "";
  RgGet("PattPath", folder, sizeof folder);
  CreatePath(folder);  // a fresh installation may not have it yet
  std::string job = TempFile(folder, "JOB"), result = TempFile(folder, "JOBREZ");
  if (job.empty() || result.empty()) meter->owner->Print("no temporary file in '%s'\n", folder);
  if (!job.empty() && !result.empty()) {
    try {
      vcommon::zulxml doc(job.c_str());
      doc.SetCP("CP1251");
      xmlNodePtr query = doc.NodeCreate(doc.Root(), "query", 0);
      xmlNodePtr select = doc.NodeCreate(query, "select", 0);
      if (meter->own.oid != 0) AddPar(doc, select, meter->own, from);
      for (const LpChannel& c : meter->lp) {
        if (c.flg != 0) AddPar(doc, select, c.ref, from);
      }
      for (const EnergyBlock& b : meter->blk) {
        if (b.cf == 0) continue;
        for (const pardef& r : b.ref) {
          if (r.oid != 0) AddPar(doc, select, r, from);
        }
      }
      for (const pardef& r : meter->ekv.ref) {
        if (r.oid != 0) AddPar(doc, select, r, from);
      }
      doc.Save();
    } catch (const vcommon::XmlError& e) {
      meter->owner->Print("poll job document: %s\n", e.what());
    }
    VolmoraXML2(5, job.c_str(), result.c_str(), cbAction5, nullptr, meter->owner);
  }
  if (!job.empty()) ::unlink(job.c_str());
  if (!result.empty()) ::unlink(result.c_str());
  meter->running = 0;
}

void TaskAIN(sriserv* row) {
  _task* self = GetCurTask();
  if (self == nullptr || row == nullptr) return;
  Service service(row, self);
  service.Run();
  TaskExit(self);
}
