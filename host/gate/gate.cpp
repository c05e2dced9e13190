// GATE's task: binding of the live values, the poll pass that reopens the socket side, flushes
// both sides, closes an idle line and takes the operator's commands, and the orderly end.
#include "host/gate/gate.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "host/gate/gate_io.h"
#include "host/gate/gate_settings.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace vhost {

namespace {

constexpr int kPollMs = 10;
constexpr uint64_t kCheckEveryMs = 300;
constexpr uint64_t kReopenEveryMs = 5000;  // a socket side that cannot open is retried this slowly
constexpr int kStopRounds = 200;
constexpr int kRedialTries = 10;  // one each check, while a device that was just closed is freed

// The variables bound to the live values. The status store's tick reads and writes them for as
// long as the binding thread runs, which may be a moment after the task body has returned: so
// they live as long as the process (the row has one instance).
struct GateValues {
  char link[256];
  char incom[256];
  int32_t auto_open;
  int32_t cntrl_link;
};
GateValues g_values;

struct Bridge {
  in In;    // declared first: `out`'s slots use it until `out` is gone
  out Out;
};

// Milliseconds since a stamp; a stamp another thread made after `now` was read counts as 0.
int64_t Since(uint64_t now, uint64_t stamp) { return now > stamp ? static_cast<int64_t>(now - stamp) : 0; }

// A bound integer, read as the status store's tick writes it.
int32_t Load(const int32_t& value) { return __atomic_load_n(&value, __ATOMIC_RELAXED); }

std::string LinkStateText(const out& o, int idle_s) {
  char text[256];
  switch (o.state) {
    case kGateConnected: {
      int left = idle_s - static_cast<int>(Since(GateTick(), o.write_ms) / 1000);
      std::snprintf(text, sizeof text, "СОЕДИНЁН. Передано %d/%d байт. До автозакрытия %dc",
                    static_cast<int>(o.received.load()), static_cast<int>(o.written.load()), left);
      break;
    }
    case kGateDisconnected:
      std::snprintf(text, sizeof text, "РАССОЕДИНЁН. Режим %sого соединения",
                    o.open_mode != 0 ? "автоматическ" : "ручн");
      break;
    case kGateSwitchedOff:
      std::snprintf(text, sizeof text, "ОТКЛЮЧЁН. Для активизации установите AutoOpen в 0 или 1");
      break;
    case kGateConnecting: std::snprintf(text, sizeof text, "СОЕДИНЕНИЕ.."); break;
    case kGateDisconnecting: std::snprintf(text, sizeof text, "РАССОЕДИНЕНИЕ.."); break;
    default: text[0] = '\0';
  }
  return text;
}

void WriteTaskText(MyRegNode node, int auto_open) {
  if (auto_open < 0) {
    MyRegCrKey(node, nullptr, 1, "Мост Incom-->Link. %s", "Выключен");
  } else {
    MyRegCrKey(node, nullptr, 1, "Мост Incom-->Link. Режим открытия %sвручную",
               auto_open > 0 ? "автоматически или " : "");
  }
}

void Bind(MyRegNode node, const char* name, int type, void* variable, int size, bool mark_read) {
  MyRegNode value = MyRegSynch(node, name, type, variable, size);
  if (value < 0) return;
  if (mark_read) MyRegCntrl(value, 1);
  MyRegCntrl(value, 0x2000001);
}

// The socket side's open with the slow retry of a port that is taken: the first failure of a
// series is logged (also for the operator), the next attempt waits kReopenEveryMs.
class Reopener {
 public:
  void Run(in& side) {
    uint64_t now = GateTick();
    if (now < next_) return;
    side.ClearBuf();
    side.peer->ClearBuf();
    side.writable = 0;
    int r = side._Vopen(side.link);
    if (r > 0 || r != failure_) side.Log("Vopen(%s) %d", side.link, r);
    if (r > 0) {
      failure_ = 1;
      next_ = 0;
      return;
    }
    if (r != failure_) {
      ::Log(2, ("@2GATE: Incom '" + std::string(side.link) + "' не открыт: " + side.error_text).c_str());
    }
    failure_ = r;
    next_ = now + kReopenEveryMs;
  }
  void Reset() { next_ = 0; }

 private:
  int failure_ = 1;
  uint64_t next_ = 0;
};

// Runs the poll passes until the task stops (false) or a link text changed (true).
bool PollPasses(_task* self, Bridge& b, GateValues& v, int idle_s, Reopener& reopen) {
  in& In = b.In;
  out& Out = b.Out;
  uint64_t last_check = 0;
  struct {
    int tries = 0;
    uint64_t next = 0;
  } redial;  // the dial for a client that came while the line was still held
  int reported = -1;
  bool text_written = false;
  for (;;) {
    In.Wait(kPollMs);
    uint64_t now = GateTick();
    if (now - last_check >= kCheckEveryMs) {
      last_check = now;
      if (Out.connected && Since(now, Out.write_ms) > int64_t{idle_s} * 1000) {
        Out.Log("Force disconnect by time out");
        Out.SetClose();
      }
      int auto_open = Load(v.auto_open);
      if (auto_open != Out.open_mode || !text_written) {
        text_written = true;
        if (auto_open < 0) {
          Out.state = kGateSwitchedOff;
        } else if (Out.state == kGateSwitchedOff) {
          Out.state = kGateDisconnected;
        }
        WriteTaskText(self->node, auto_open);
        Out.open_mode = auto_open;
      }
      if (std::strncmp(v.link, Out.link, sizeof Out.link) != 0) {
        Out.SetClose();
        return true;
      }
      if (std::strncmp(v.incom, In.link, sizeof In.link) != 0) {
        In.SetClose();
        reopen.Reset();
        return true;
      }
      MyRegCrKey(self->node, "LinkState", 1, "%s", LinkStateText(Out, idle_s).c_str());
    }
    if (self->stop) {
      Out.SetClose();
      In.SetClose();
      // Let the disconnects complete.
      for (int i = 0; i < kStopRounds && ((In.flags & kVOpen) != 0 || Out.handle >= 0); ++i) {
        In.Wait(kPollMs);
      }
      return false;
    }
    if (Load(v.auto_open) < 0) {
      Out.SetClose();
      In.SetClose();
      Out.state = kGateSwitchedOff;
      if (reported != Out.state) MyRegCntrl(self->node, 0x1000019);
      reported = Out.state;
      TaskSleep(500, 1);
      continue;
    }
    if (reported != Out.state) {
      reported = Out.state;
      MyRegCntrl(self->node, 0x1000000 + static_cast<uint32_t>(reported));
    }
    if (!In.OpenAndSound()) {
      reopen.Run(In);
      In.Wait(0);  // the pass of the link just opened
      if (!In.OpenAndSound()) continue;
    }
    if (!Out.dial_when_down || !In.connected || Out.open_mode <= 0) {
      redial.tries = 0;
    } else if (Out.handle < 0 && now >= redial.next) {
      // The line just closed may hold its device a moment longer: a failed open is tried again.
      if (Out.Open() > 0 || ++redial.tries >= kRedialTries) {
        Out.dial_when_down = false;
        redial.tries = 0;
      } else {
        redial.next = now + kCheckEveryMs;
      }
    }
    In.Write(nullptr, 0);
    if (Out.held_back.exchange(false)) Out.Pull();
    Out.Write(nullptr, 0);
    In.DumpWritten();
    Out.DumpWritten();
    int key = Cgetch();
    if (key == 'C' || key == 'c') {
      Out.Open();
    } else if (key == 'D' || key == 'd') {
      Out.SetClose();
    } else if (key != -1) {
      CCprintf(self, "Press 'C'onnect or 'D'isconnect Link '%s'\n", Out.link);
    }
    int command = Load(v.cntrl_link);
    if (command != -1) {
      if (command == 0) Out.SetClose();
      if (command == 1) Out.Open();
      __atomic_store_n(&v.cntrl_link, -1, __ATOMIC_RELAXED);
    }
  }
}

}  // namespace

void GateTask(sriserv*) {
  _task* self = GetCurTask();
  if (self == nullptr) return;
  GateValues& v = g_values;
  std::string phone = BridgeSetting("GATE.Phone", "0");
  std::snprintf(v.link, sizeof v.link, "ATMODEM:%s/ASYNC/COM:2", phone.c_str());
  // The socket side at every start: the setting moves it off the start list's port.
  std::string incom = BridgeSetting("GATE.Incom", "TCP:950/SOCKET:*");
  std::snprintf(v.incom, sizeof v.incom, "%s", incom.c_str());
  v.auto_open = -1;
  v.cntrl_link = -1;
  int idle_s = BridgeSettingInt("GATE.IdleClose", 120, 1, 86400);
  TaskAllocConsole(self);

  auto bridge = std::make_unique<Bridge>();
  bridge->In.peer = &bridge->Out;
  bridge->Out.peer = &bridge->In;
  bridge->In.allow = BridgeSetting("GATE.Allow", "127.0.0.1");
  Reopener reopen;
  for (;;) {
    TaskSleep(1000, 1);
    if (self->stop) break;
    Bind(self->node, "Link", 1, v.link, sizeof v.link, true);
    Bind(self->node, "Incom", 1, v.incom, sizeof v.incom, true);
    Bind(self->node, "AutoOpen", 3, &v.auto_open, sizeof v.auto_open, true);
    Bind(self->node, "CntrlLink", 3, &v.cntrl_link, sizeof v.cntrl_link, false);
    bridge->In.SetLink(v.incom, self);
    bridge->Out.SetLink(v.link, self);
    if (!PollPasses(self, *bridge, v, idle_s, reopen)) break;
  }
}

}  // namespace vhost
