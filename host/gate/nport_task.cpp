// VMODEM's task: its keys, the virtual numbers of mode 3, the listening link of its mode, and the
// service loop that follows the client and the port through their states (in mode 2 also the
// wait for a lent modem that its holder hands back).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/base/keyval.h"
#include "host/gate/gate_io.h"
#include "host/gate/gate_settings.h"
#include "host/gate/nport.h"
#include "host/tasks/taken_msg.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace vhost {

std::atomic<uint64_t> NPortReopenMs{5000};
std::atomic<uint32_t> NPortFailedListens{0};

namespace {

// A lent modem is handed back by its holder once a refused open has told it that the modem is
// wanted: the open is tried again this often, for at most this long.
constexpr uint64_t kHandBackTryMs = 200;
constexpr uint64_t kHandBackMs = 30000;
constexpr const char* kStateTxt[] = {"DISCONNECTED", "CONNECTING", "OPENED", "DISCONNECTING", "", "TCP_Server"};
constexpr int kLoopIdle = 0, kLoopOpened = 2, kLoopDisconnect = 3;

struct NPortKeys {
  int port = 1;
  int modem = 1;
  int mode = 3;
  std::string phb;
};

// A key's number, held within a range that no sum of ports can overflow (the checks of the
// ports themselves follow).
int KeyNumber(const char* text) {
  long n = std::strtol(text, nullptr, 10);
  return static_cast<int>(n < -1000000 ? -1000000 : n > 1000000 ? 1000000 : n);
}

NPortKeys ReadKeys(const char* param) {
  NPortKeys k;
  std::string text(param != nullptr ? param : "");
  std::vector<keyval> items(64);
  Syntax(text.data(), items.data(), items.size());
  for (const keyval* kv = items.data(); kv->key != nullptr; ++kv) {
    if (std::strcmp(kv->key, "PORT") == 0) {
      k.port = KeyNumber(kv->val);
    } else if (std::strcmp(kv->key, "MODEM") == 0) {
      k.modem = KeyNumber(kv->val);
    } else if (std::strcmp(kv->key, "MODE") == 0) {
      k.mode = KeyNumber(kv->val);
    } else if (std::strcmp(kv->key, "PHB") == 0) {
      k.phb.assign(kv->val, strnlen(kv->val, 63));
    } else if (std::strcmp(kv->key, "SERVICE") != 0) {
      NPortLog(k.port, 2, "NPortTask(): key %s not supported", kv->key);
    }
  }
  return k;
}

bool TcpPort(int p) { return p >= 1 && p <= 65535; }

// The listening link of the mode and the task's text; an empty link never opens. It listens on
// every address unless the setting "VMODEM.Listen" names one.
std::string ListeningLink(const NPortKeys& k, MyRegNode node) {
  char link[384] = "";
  int data = 949 + k.port, control = 965 + k.port;
  const std::string where = vcore::ListenSocket("VMODEM.Listen", "*");
  if (k.mode == 1 && TcpPort(4000 + k.port)) {
    std::snprintf(link, sizeof link, "TCP:%d/SOCKET:%s", 4000 + k.port, where.c_str());
    MyRegCrKey(node, nullptr, 1, "NPort.%d TCP_Srv %d", k.port, 4000 + k.port);
  } else if ((k.mode == 2 || k.mode == 3) && TcpPort(data) && TcpPort(control)) {
    std::snprintf(link, sizeof link, "MOXSIM:%d/TCP:%d/SOCKET:%s", control, data, where.c_str());
    MyRegCrKey(node, nullptr, 1, k.mode == 2 ? "NPort.%d RealCOM %d %d" : "NPort.%d RealCOM+ATModem %d %d",
               k.port, data, control);
  }
  return link;
}

// Mode 3: the virtual numbers from the configuration database; a database that cannot be read is
// logged and leaves the list empty (true: read).
bool LoadNumbers(int port, np_moxa* moxa) {
  std::string error;
  moxa->numbers.clear();
  if (ReadVirtualNumbers(&moxa->numbers, &error)) return true;
  moxa->numbers.clear();
  NPortLog(port, 2, "VOLMORACNF: %s", error.c_str());
  return false;
}

// The loop's state, the client and the port of one instance.
class NPortLoop {
 public:
  NPortLoop(_task* self, const NPortKeys& keys, np_moxa* moxa, np_port* port, std::string link, bool numbers_read)
      : self_(self), keys_(keys), moxa_(moxa), port_(port), link_(std::move(link)), numbers_read_(numbers_read) {
    idle_ms_ = uint64_t{1000} * static_cast<uint64_t>(BridgeSettingInt("VMODEM.IdleTimeout", 300, 1, 86400));
    limit_ms_ = uint64_t{1000} * static_cast<uint64_t>(BridgeSettingInt("VMODEM.ConnectLimit", 600, 1, 864000));
    confirm_ = BridgeSettingInt("VMODEM.ConfirmUse", 0, 0, 1);
  }

  void Run() {
    const int link_wake = moxa_->que.WakeFd();
    const int task_wake = self_->queue->WakeFd();  // set by a stop request
    while (!self_->stop) {
      moxa_->waiting = false;
      if (Idle()) {
        // Only the listening link: block until a client, a message or the stop comes, or until
        // a listening link that could not open is due to be tried again.
        moxa_->WaitForEvent(IdleWaitMs(), {link_wake, task_wake});
        self_->queue->CheckQue(0);
        moxa_->Processing(0, 1);
      } else {
        moxa_->Processing(10, 1);
      }
      while (TakenMsg m = TakeMsg(moxa_->que, -1)) Take(m.get());
      // Bytes left in the socket for a port still opening: rest instead of polling them again.
      if (moxa_->waiting) TaskSleep(10, 1);
      moxa_->CheckEscape();
      Step();
    }
    port_->Sclose();
    port_->state = kNpPortClosed;
    moxa_->CloseLink();
  }

 private:
  // No client, no port, nothing to disconnect: nothing happens until an event.
  bool Idle() const {
    return loop_ == kLoopIdle && shown_ == loop_ && moxa_->client_state != kNpConnected &&
           port_->state == kNpPortClosed;
  }
  // How long an idle loop may block: until the next try of a link that could not open, else
  // without limit.
  int IdleWaitMs() const {
    if (moxa_->client_state != kNpClosed || link_.empty()) return -1;
    uint64_t now = GateTick();
    return next_open_ > now ? static_cast<int>(std::min<uint64_t>(next_open_ - now, 1u << 30)) : 0;
  }

  void Take(_msgque* m) {
    switch (m->code) {
      case KX_CONNECT:
        moxa_->client_state = kNpConnected;
        if (keys_.mode == 1 || keys_.mode == 2) OpenPort();
        // Numbers the start could not read (the database was down) are read again for each
        // client until they are.
        if (keys_.mode == 3 && !numbers_read_) numbers_read_ = ReadNumbersAgain();
        break;
      case KX_DISCONNECT:
      case KX_SHUTDOWN:
        loop_ = kLoopDisconnect;
        break;
      case KX_ERROR:
        NPortLog(keys_.port, 1, "РАССОЕДИНЕНИЕ по ошибке Dat-порта '%s'",
                 m->pointer != nullptr ? static_cast<const char*>(m->pointer) : "");
        moxa_->client_state = kNpClosed;
        loop_ = kLoopDisconnect;
        break;
      default:
        break;
    }
  }

  // Modes 1 and 2 open their modem as soon as a client connects.
  void OpenPort() {
    bool lent = false;
    if (keys_.mode == 2) {
      char passport[1024] = "";
      int n = GetSPS(static_cast<uint32_t>(keys_.modem), -14, passport, sizeof passport);
      if (n < 2) Log(7, ("@1VolmoraHost NPORT : Отсутствует TB_Modems.ModId=" + std::to_string(keys_.modem)).c_str());
      if (!MayOpenModem(keys_.port, keys_.modem, passport, confirm_)) return;
      lent = StrGetKey(passport, "USE", nullptr, 0) != 0;
    }
    hand_back_until_ = lent ? GateTick() + kHandBackMs : 0;
    TryOpen();
  }

  // Opens the modem; while a lent modem's holder has not handed it back yet, the open is left
  // to be tried again.
  void TryOpen() {
    int r = port_->SSopen(keys_.modem, keys_.phb.c_str());
    uint64_t now = GateTick();
    if (r == kPortBusy && now < hand_back_until_) {
      next_try_ = now + kHandBackTryMs;
      return;
    }
    hand_back_until_ = 0;
    if (r < 0) {
      NPortLog(keys_.port, 1, "РАССОЕДИНЕНИЕ по ошибке открытия порта Вольмора");
      loop_ = kLoopDisconnect;
    }
  }

  void Step() {
    if (hand_back_until_ != 0) {
      if (moxa_->client_state != kNpConnected || loop_ == kLoopDisconnect) hand_back_until_ = 0;
      else if (GateTick() >= next_try_) TryOpen();
    }
    if (loop_ == kLoopDisconnect) {
      if (moxa_->client_state == kNpConnected) moxa_->Disconnect();
      port_->ToDisconnect();
      if (moxa_->client_state == kNpClosed && port_->state == kNpPortClosed) loop_ = kLoopIdle;
    }
    if (loop_ == kLoopIdle && moxa_->client_state == kNpClosed) Listen();
    if (moxa_->client_state == kNpConnected && port_->state == kNpPortConnected) loop_ = kLoopOpened;
    if (loop_ != shown_) {
      shown_ = loop_;
      MyRegCrKey(self_->node, "STATE", 1, "%s", kStateTxt[loop_]);
      NPortLog(keys_.port, 1, "%s", kStateTxt[loop_]);
    }
    if (moxa_->client_state == kNpConnected && loop_ != kLoopDisconnect) {
      uint64_t now = GateTick();
      if (now > moxa_->data_ms + idle_ms_) {
        NPortLog(keys_.port, 1, "РАССОЕДИНЕНИЕ по тайм-ауту Dat-порта");
        loop_ = kLoopDisconnect;
      } else if (now > moxa_->connect_ms + limit_ms_) {
        NPortLog(keys_.port, 1, "РАССОЕДИНЕНИЕ по лимиту Dat-порта");
        loop_ = kLoopDisconnect;
      }
    }
    uint32_t in = moxa_->received, out = moxa_->sent;
    if (in != counted_in_ || out != counted_out_) {
      counted_in_ = in;
      counted_out_ = out;
      MyRegCrKey(self_->node, "Counters", 1, "in:%d out:%d", static_cast<int>(in), static_cast<int>(out));
    }
  }

  // Opens the listening link; a port that is taken is logged once and retried slowly.
  void Listen() {
    uint64_t now = GateTick();
    if (link_.empty() || now < next_open_) return;
    moxa_->client_state = kNpListening;
    int r = moxa_->_Vopen(link_.c_str());
    if (r > 0) {
      failure_ = 1;
      return;
    }
    moxa_->client_state = kNpClosed;
    if (r != failure_) {
      NPortLog(keys_.port, 2, "Vopen(%s) %d %s", link_.c_str(), r, moxa_->error_text);
      failure_ = r;
    }
    moxa_->CloseLink();
    ++NPortFailedListens;
    next_open_ = now + NPortReopenMs;
  }

  bool ReadNumbersAgain() {
    try {
      return LoadNumbers(keys_.port, moxa_);
    } catch (const std::bad_alloc&) {
      NPortLog(keys_.port, 2, "realloc()  error");
      return false;
    }
  }

  _task* self_;
  NPortKeys keys_;
  np_moxa* moxa_;
  np_port* port_;
  std::string link_;
  uint64_t idle_ms_, limit_ms_;
  int confirm_;
  int loop_ = kLoopIdle;
  int shown_ = -1;
  uint32_t counted_in_ = 0, counted_out_ = 0;
  int failure_ = 1;
  uint64_t next_open_ = 0;
  uint64_t hand_back_until_ = 0;  // 0: no open waits for a lent modem
  uint64_t next_try_ = 0;
  bool numbers_read_;
};

}  // namespace

bool MayOpenModem(int n, int modid, const char* passport, int confirm) {
  if (!StrGetKey(passport, "USE", nullptr, 0)) return true;
  // Another program holds the modem. Nobody can answer a question on a service's desktop: the
  // setting answers it.
  if (confirm == 1) {
    NPortLog(n, 1, "TB_Modems.ModId=%d занят другой программой: подключается (VMODEM.ConfirmUse=1)", modid);
    return true;
  }
  NPortLog(n, 1, "TB_Modems.ModId=%d занят другой программой: не подключается (VMODEM.ConfirmUse=0)", modid);
  return false;
}

void NPortTask(sriserv* row) {
  _task* self = GetCurTask();
  if (self == nullptr) return;
  NPortKeys keys = ReadKeys(row->param);
  auto moxa = std::make_unique<np_moxa>(keys.mode, keys.port, self);
  auto port = std::make_unique<np_port>(moxa.get(), keys.mode, self);
  moxa->modem_id = keys.modem;
  bool numbers_read = true;
  if (keys.mode == 3) {
    try {
      numbers_read = LoadNumbers(keys.port, moxa.get());
    } catch (const std::bad_alloc&) {
      NPortLog(keys.port, 2, "realloc()  error");
      TaskExit(self);
      return;
    }
  }
  std::string link = ListeningLink(keys, self->node);
  TaskSleep(2000, 1);
  TaskAllocConsole(self);
  moxa->SetClient(port.get());
  NPortLoop(self, keys, moxa.get(), port.get(), link, numbers_read).Run();
  port.reset();
  moxa.reset();
}

}  // namespace vhost
