// The service body of row 1107: the settings, the status values of the instance, and the loop
// of port and link states that opens the link, closes it on a disconnection, an error or the
// time limits, and opens it again.
//
// The loop waits on the port's queue: a connection, a disconnection or an error ends the wait at
// once; otherwise it wakes every kPassMs to show the counters, to see a stop request and to
// measure the connection's time limits (on the task server's clock).
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "appbase/error/app_error.h"
#include "common/base/textcode.h"
#include "common/time/timemod.h"
#include "common/xml/zulxml.h"
#include "host/tasks/taken_msg.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "platform/os/file_io.h"
#include "protocols/iec1107/readout.h"
#include "protocols/iec1107/t1107.h"

using namespace vcommon;
using namespace vhost;

namespace iec1107 {

namespace {

constexpr int kPassMs = 100;
constexpr uint32_t kOpenRetryMs = 5000;  // after a failed open
constexpr uint32_t kTimeoutMs = 300 * 1000;
constexpr uint32_t kLimitMs = 600 * 1000;

bool IsElement(xmlNodePtr node, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE && strcasecmp(zulxml::Name(node), name) == 0;
}

class Service {
 public:
  Service(sriserv* row, _task* self, std::vector<std::string> lines, std::string link)
      : self_(self), node_(row->node), c_(self, std::move(lines)) {
    c_.link = std::move(link);
  }

  void Run() {
    while (!self_->stop) {
      for (TakenMsg m = TakeMsg(c_.queue, kPassMs); m; m = TakeMsg(c_.queue, -1)) Take(m.get());
      Step();
    }
    if (c_.port_state == kPortConnected) c_.Vctl(V_DISCONNECT, 0);
    c_.ClosePort();
  }

 private:
  void Take(_msgque* m) {
    switch (m->code) {
      case KX_CONNECT: {
        // A connection that has already ended (its disconnect came before this message was
        // taken) leaves the port closed.
        int opening = kPortOpening;
        c_.port_state.compare_exchange_strong(opening, kPortConnected);
        break;
      }
      case KX_DISCONNECT:
        // The end of a connection whose closed port this task has already opened again is old
        // news: the new link must not be closed for it.
        if (c_.port_state != kPortOpening) c_.link_state = kLinkClosing;
        break;
      case KX_SHUTDOWN:
        c_.link_state = kLinkClosing;
        break;
      case KX_ERROR:
        c_.port_state = kPortClosed;
        c_.link_state = kLinkClosing;
        break;
      default:
        break;
    }
  }

  void Step() {
    bool may_open = true;
    if (c_.link_state == kLinkClosing) {
      if (c_.port_state == kPortConnected) {
        c_.port_state = kPortDisconnecting;
        c_.Vctl(V_DISCONNECT, 0);
      }
      if (c_.port_state == kPortClosed) c_.link_state = kLinkIdle;
      else may_open = false;
    }
    if (may_open && c_.link_state == kLinkIdle && c_.port_state == kPortClosed) Open();
    if (c_.port_state == kPortConnected) {
      c_.link_state = kLinkConnected;
      uint32_t since = TaskClock.load()() - c_.connect_tick;
      if (since > kTimeoutMs || since > kLimitMs) c_.link_state = kLinkClosing;
    }
    uint32_t in = c_.in, out = c_.out();
    if (in != shown_in_ || out != shown_out_) {
      shown_in_ = in;
      shown_out_ = out;
      MyRegCrKey(node_, "Counters", 1, "in:%d out:%d", static_cast<int>(in), static_cast<int>(out));
    }
  }

  // A failed open is tried again after kOpenRetryMs, and told once.
  void Open() {
    if (open_failed_ && CheckTick(open_tick_) < kOpenRetryMs) return;
    c_.port_state = kPortOpening;
    if (c_._internal_vopen(c_.link.c_str()) >= 0) {
      open_failed_ = false;
      return;
    }
    c_.port_state = kPortClosed;
    if (!open_failed_) {
      char text[kVTextMax + 1] = "";
      c_.Verror(text);
      c_.Print("Vopen('%s'): %s; trying again every %u s\n", c_.link.c_str(), text, kOpenRetryMs / 1000);
    }
    open_failed_ = true;
    open_tick_ = TickCount();
  }

  _task* self_;
  MyRegNode node_;
  t1107 c_;
  uint32_t shown_in_ = ~0u, shown_out_ = ~0u;
  bool open_failed_ = false;
  uint32_t open_tick_ = 0;
};

}  // namespace

void ReadSettings(const std::string& path, std::string* link) {
  *link = kDefaultLink;
  zulxml doc(path.c_str());
  xmlNodePtr profile = zulxml::FindChild(doc.Root(), "profile", kXmlNoCase);
  if (profile == nullptr) throw vapp::Error("section 'profile' absent");
  xmlNodePtr section = zulxml::FindChild(profile, "iec1107", kXmlNoCase);
  if (section == nullptr) throw vapp::Error("section 'iec1107' absent");
  if (const char* l = doc.GetPropA(section, "link")) *link = std::string(vcommon::CutUtf8(l, kLinkMax));
  for (xmlNodePtr c = zulxml::Children(section); c != nullptr; c = zulxml::Next(c)) {
    if (IsElement(c, "meter") && doc.GetPropA(c, "serial") == nullptr)
      throw vapp::Error("iec1107.meter: property 'serial' absent");
  }
}

bool LoadReadout(const std::string& settings_dir, std::vector<std::string>* lines, std::string* why) {
  std::string file = settings_dir + "/" + kReadoutFile;
  std::string text;
  int r = vos::ReadWholeFile(file, 1 << 20, &text);
  std::string fault;
  if (r == ENOENT) {
    file = "(built-in readout)";
    if (ParseReadout(BuiltInReadout(), lines, &fault)) return true;
  } else if (r != 0) {
    fault = std::strerror(r);
  } else if (ParseReadout(text, lines, &fault)) {
    return true;
  }
  *why = file + " : " + fault;
  return false;
}

}  // namespace iec1107

void Task1107(sriserv* row) {
  using namespace iec1107;
  _task* self = GetCurTask();
  if (self == nullptr || row == nullptr) return;
  TaskAllocConsole(self);
  std::string settings_dir = vcore::DataPath() + "/Settings";
  std::string path = settings_dir + "/VolmoraHost.xml";
  std::string link, error;
  std::vector<std::string> lines;
  try {
    ReadSettings(path, &link);
    LoadReadout(settings_dir, &lines, &error);
  } catch (const std::runtime_error& e) {
    error = path + " : " + e.what();
  } catch (...) {
    error = path + " : Unknown exeption";
  }
  if (error.empty()) TaskSleep(4000, 1);
  MyRegCrKey(row->node, nullptr, 1, "IEC1107 Simulator on '%s'", link.empty() ? kDefaultLink : link.c_str());
  if (!error.empty()) {
    MyRegCrKey(row->node, "ERROR", 1, "Сервис НЕ ЗАПУЩЕН: %s", error.c_str());
    MyRegCntrl(row->node, 0x1000019);
    TaskExit(self);
    return;
  }
  auto service = std::make_unique<Service>(row, self, std::move(lines), link);
  if (!self->stop) service->Run();
  TaskExit(self);
}
