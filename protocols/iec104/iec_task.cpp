// The service body of row IEC: the status values of the instance, the configuration (loaded at
// the start and whenever Active changes to a value other than 0), and the loop that opens and
// closes the port within the work window, takes the port's events, answers the commands,
// supervises the link and lets queued frames leave as the window opens.
//
// The loop waits on the port's queue: a connect, a command, a disconnect, an error or an
// acknowledgement of the peer ends the wait at once; otherwise it wakes once a second for the
// status check (and, in mode 1 while data transfer is on, the scan of the current values that
// sends the changed ones spontaneously), for the next connection attempt, and when the link's
// supervision is due (an acknowledgement after t2, a test frame after t3, the end of t1).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "appbase/db/volmora_db.h"
#include "common/time/timemod.h"
#include "host/tasks/taken_msg.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "platform/os/ascii_text.h"
#include "protocols/iec104/iec_station.h"

using namespace vcommon;
using namespace vapp;
using namespace vhost;

namespace iec104 {

using vapp::volmora;

namespace {

constexpr uint32_t kStatusEveryMs = 1000;  // also the scan of the current values in mode 1
constexpr uint32_t kOpenRetryMs = 5000;    // after a failed open

uint32_t StateCode(int state) {
  switch (state) {
    case kConnected: return 0x1000015;
    case kConnecting:
    case kDisconnecting: return 0x1000018;
    default: return 0x1000016;
  }
}

// An integer value below the node, made with `initial` when absent, marked as read.
int32_t IntValue(MyRegNode node, const char* name, int32_t initial) {
  int32_t v = initial;
  MyRegNode value = vcore::StatusNode(node, name, false);
  if (value <= 0 || MyRegGetVal(value, nullptr, &v, sizeof v, 0) != 4) {
    v = initial;
    value = MyRegCrKey(node, name, 3, &v);
  }
  if (value > 0) {
    MyRegCntrl(value, 1);
    MyRegCntrl(value, 0x2000001);
  }
  return v;
}

int32_t ReadInt(MyRegNode node, const char* name, int32_t absent) {
  int32_t v = 0;
  return MyRegGetVal(node, name, &v, sizeof v, 0) == 4 ? v : absent;
}

bool Listening(const std::string& link) {
  return vos::ContainsNoCase(link, "SOCKET:*");
}

class Station {
 public:
  Station(sriserv* row, _task* self) : row_(row), self_(self), node_(row->node), s_(self) {}

  void Run() {
    TaskAllocConsole(self_);
    active_ = IntValue(node_, "Active", 1);
    s_.WriteLog = IntValue(node_, "WriteLog", 0);
    InitIECTask(&s_, row_->param);
    while (!self_->stop) {
      Configure();
      MainLoop();
    }
    s_.ClearTransmit();
    s_.ClosePort();
    db_.Close();
  }

 private:
  void Info(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    MyRegCrKey(node_, "Info", 1, "%s", text);
  }

  void Configure() {
    TaskSleep(1000, 1);
    s_.objects.clear();
    s_.asdus.clear();
    s_.devices.clear();
    MyRegCntrl(node_, 0x1000016);
    if (active_ == 0 || self_->stop) return;
    std::string path = vcore::DataPath() + "/Settings/VolmoraHost.xml";
    bool ok = false;
    try {
      LoadConfiguration(&s_, path, &db_);
      MyRegCrKey(node_, "WorkTime", 1, "%02d:%02d-%02d:%02d", s_.work_start / 60, s_.work_start % 60,
                 s_.work_end / 60, s_.work_end % 60);
      Info("Загружена конфигурация %s", path.c_str());
      ok = true;
    } catch (const std::runtime_error& e) {
      Info("Ошибка чтения %s - %s", path.c_str(), e.what());
    } catch (...) {
      Info("Ошибка чтения %s", path.c_str());
    }
    if (ok) {
      MyRegCrKey(node_, nullptr, 1, "%s", kStationText);
      s_.pause = s_.wmin;
    } else {
      MyRegCrKey(node_, nullptr, 1, "%s", kStationFailedText);
      active_ = 0;
      MyRegCrKey(node_, "Active", 3, &active_);
    }
  }

  // True once a second.
  bool SecondPassed() {
    if (CheckTick(status_tick_) < kStatusEveryMs && status_tick_ != 0) return false;
    status_tick_ = TickCount();
    return true;
  }

  // The shown link state, Active and WriteLog. True when the configuration is to be loaded again.
  bool CheckStatus() {
    int state = s_.link_state.load();
    if (state != shown_state_) {
      shown_state_ = state;
      MyRegCrKey(node_, "State", 1, "%s", LinkStateText(state));
      MyRegCntrl(node_, StateCode(state));
    }
    int32_t active = ReadInt(node_, "Active", active_);
    s_.WriteLog = ReadInt(node_, "WriteLog", s_.WriteLog.load());
    if (active != active_) {
      active_ = active;
      if (active != 0) return true;
    }
    return false;
  }

  bool WantConnection() const { return !self_->stop && active_ != 0 && s_.IsWorktime() == 1; }

  bool PauseOver() const {
    if (Listening(s_.link)) return true;  // a listener hammers nobody: it waits again at once
    return CheckTick(s_.last_event_tick) > static_cast<uint32_t>(s_.pause) * 1000u;
  }

  void ConnectOrDisconnect() {
    int state = s_.link_state.load();
    if (WantConnection()) {
      if (state != kDisconnected || !PauseOver()) return;
      if (open_failed_ && CheckTick(open_tick_) < kOpenRetryMs) return;
      Info("Vopen(%s)", s_.link.c_str());
      int r = s_._internal_vopen(s_.link.c_str());
      if (r >= 0) {
        open_failed_ = false;
        s_.link_state = kConnecting;
      } else {
        char text[kVTextMax + 1] = "";
        s_.Verror(text);
        s_.Error("Vopen('%s') return [%d] %s", s_.link.c_str(), r, text);
        Info("Vopen(): %s", text);
        open_failed_ = true;
        open_tick_ = TickCount();
      }
      return;
    }
    if (state == kConnected) {
      s_.Vctl(V_DISCONNECT, 0);
      Info("Выдана команда на разрыв соединения..");
      s_.link_state = kDisconnecting;
    } else if (state == kConnecting || state == kDisconnecting) {
      s_.ClosePort();
      s_.link_state = kDisconnected;
    }
  }

  void Stamp(const char* what) {
    char when[kFormatTimeSize];
    FormatTime(when, "%Y/%m/%d %H:%M", std::time(nullptr));
    s_.Print("*** %s  %s ***", when, what);
  }

  void Take(_msgque* m) {
    s_.last_event_tick = TickCount();
    switch (m->code) {
      case KX_CONNECT:
        Stamp("CONNECT");
        Info("Соединение установлено");
        s_.errors.Reset();
        s_.iframes = 0;
        scan_now_ = true;
        if (s_.mode == 0) s_.SendF(kStartDtAct);
        s_.link_state = kConnected;
        s_.Vctl(kVCtlDialWait, 0);
        s_.Vctl(kVCtlGuardTime, s_.CWAIT);
        break;
      case KX_DISCONNECT:
        Stamp("DISCONNECT");
        Info("Соединение разорвано");
        s_.ClearTransmit();
        s_.ClosePort();
        s_.data_transfer = 0;
        s_.link_state = kDisconnected;
        if (s_.iframes == 0) s_.pause = NextPause(s_.pause, s_.wmax);
        break;
      case KX_ERROR: {
        const char* text = m->pointer != nullptr ? static_cast<const char*>(m->pointer) : "";
        Info("ERROR: %s", text);
        s_.ClearTransmit();
        if (s_.link_state == kConnected) {
          s_.Error("Initiate disconnect by error '%s'", text);
          s_.Vctl(V_DISCONNECT, 0);
          s_.link_state = kDisconnecting;
        } else {
          s_.Error("ERROR '%s'", text);
          s_.ClosePort();
          s_.link_state = kDisconnected;
        }
        break;
      }
      case KX_CANREAD:
        ++s_.iframes;
        s_.pause = s_.wmin;
        AnswerCommand(&s_, &db_, reinterpret_cast<const uint8_t*>(MsgData(m)), m->length);
        break;
      case KX_STILLREAD:
        s_.WakeTaken();
        break;
      default:
        break;
    }
    s_.ChkWrite();
  }

  // Mode 1 scans the current values while its connection is up and data transfer on.
  bool Spontaneous() const {
    return s_.mode == 1 && s_.link_state.load() == kConnected && s_.data_transfer.load() != 0;
  }

  // Mode 1: the changed current values, in as many frames as they need.
  void ScanSpontaneous() {
    try {
      for (size_t frames = 0; frames <= s_.devices.size() * kSpontaneousSlots; ++frames) {
        if (SpontaneousValues(&s_, &db_) == 0) break;
      }
    } catch (const vapp::Error& e) {
      s_.Error("ERROR '%s'", e.what());
    }
  }

  // How long the loop may wait for the next event.
  int WaitMs() const {
    uint32_t wait = kStatusEveryMs - std::min(CheckTick(status_tick_), kStatusEveryMs);
    if (s_.link_state.load() == kConnected) wait = std::min(wait, s_.SuperviseDueMs(TickCount()));
    if (WantConnection() && s_.link_state.load() == kDisconnected) {
      uint32_t since = CheckTick(s_.last_event_tick), need = static_cast<uint32_t>(s_.pause) * 1000u + 1;
      if (!Listening(s_.link)) wait = std::min(wait, since >= need ? 0u : need - since);
      if (open_failed_) wait = std::max(wait, kOpenRetryMs - std::min(CheckTick(open_tick_), kOpenRetryMs));
    }
    return static_cast<int>(std::max<uint32_t>(wait, 1));
  }

  void MainLoop() {
    while (!self_->stop) {
      bool second = SecondPassed();
      if (second && CheckStatus()) return;
      ConnectOrDisconnect();
      if (s_.link_state.load() == kConnected) s_.Supervise(TickCount());
      s_.ChkWrite();
      if (Spontaneous() && (second || scan_now_)) ScanSpontaneous();
      scan_now_ = false;
      for (TakenMsg m = TakeMsg(s_.queue, WaitMs()); m; m = TakeMsg(s_.queue, -1)) Take(m.get());
    }
    // Stopping: a connection is asked to close before the port goes.
    if (s_.link_state.load() == kConnected) s_.Vctl(V_DISCONNECT, 0);
  }

  sriserv* row_;
  _task* self_;
  MyRegNode node_;
  IECinfo s_;
  volmora db_;
  int32_t active_ = 1;
  int shown_state_ = -1;
  uint32_t status_tick_ = 0;
  uint32_t open_tick_ = 0;
  bool open_failed_ = false;
  bool scan_now_ = false;  // mode 1: the first scan of a connection runs at once
};

}  // namespace

}  // namespace iec104

void TaskIEC(sriserv* row) {
  _task* self = GetCurTask();
  if (self == nullptr || row == nullptr) return;
  auto station = std::make_unique<iec104::Station>(row, self);
  station->Run();
  TaskExit(self);
}
