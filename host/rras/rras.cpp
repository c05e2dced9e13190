// The remote access manager's task: the configuration step (settings file, modem, unit), the
// lending cycle (reserve the port of an idle modem and start the unit; give the modem back once
// the unit has stopped), and the end step, which leaves the unit running with a time limit.
#include "appbase/error/app_error.h"
#include "host/rras/rras.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "common/xml/zulxml.h"
#include "appbase/service_control/service_control.h"
#include "host/tasks/taken_msg.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace vhost {

namespace {

constexpr int kConfigureEveryMs = 3000;
constexpr int kCycleMs = 100;
constexpr uint32_t kIdleSeconds = 20;  // the modem must have been unused this long
constexpr int kPortLimitMs = 1000;     // how long the core's wish for the port may wait
constexpr int kLentCheckCycles = 10;   // while lent, the unit is asked once a second
// The host's stop gives its tasks about six seconds before it ends: the end step is over by then.
constexpr int kDefaultEndWait = 5;

uint32_t Now() { return static_cast<uint32_t>(std::time(nullptr)); }

// The task that the port's time-limit callback posts to. It is cleared when the manager ends:
// a reservation that outlives the task (the unit keeps the modem) then posts nowhere.
struct TaskHolder {
  std::mutex lock;
  _task* task = nullptr;
};
TaskHolder g_holder;

// The callback of the port allocation, on the core's thread: the core wants the modem.
int ForceDisconnect(void* context) {
  auto* holder = static_cast<TaskHolder*>(context);
  std::lock_guard<std::mutex> guard(holder->lock);
  if (holder->task != nullptr) holder->task->queue->Post(KX_DISCONNECT, 0, nullptr, nullptr, 0);
  return 1;
}

// The task's close callback, on the task server's thread.
void OnCloseTask(void* data) {
  auto* row = static_cast<sriserv*>(data);
  _task* task = row != nullptr ? row->task : nullptr;
  if (task != nullptr) task->queue->Post(KX_SHUTDOWN, 0, nullptr, nullptr, 0);
}

int EndWaitSeconds() {
  auto v = vcore::StoredSetting("RRAS.EndWait");
  if (!v) return kDefaultEndWait;
  long seconds = v->type == vos::RegValue::kDword ? static_cast<long>(v->dword)
                                                  : std::strtol(v->text.c_str(), nullptr, 10);
  return seconds > 0 && seconds <= 3600 ? static_cast<int>(seconds) : kDefaultEndWait;
}

class Manager {
 public:
  Manager(sriserv* row, _task* task) : row_(row), task_(task) { unit_.node = row->node; }

  void Run();

 private:
  enum class Outcome { kRestart, kEnd };

  void Info(const char* fmt, const char* text = "") {
    MyRegCrKey(row_->node, "Info", 1, fmt, text);
  }
  int Active() {
    int value = 1;
    MyRegGetVal(row_->node, "Active", &value, sizeof value, 0);
    return value;
  }
  bool Stopping() const { return task_->stop != 0; }
  void ReadSettings();
  bool Configure();
  Outcome Lend();
  void Reserve();
  void GiveBack();
  void End();

  sriserv* row_;
  _task* task_;
  vapp::serv unit_;
  std::string service_ = "RemoteAccess";
  int modid_ = 1;
  CashRecord* modem_ = nullptr;       // the configured modem
  CashRecord* lent_modem_ = nullptr;  // the modem the unit holds
  int active_ = 1;
  bool lent_ = false;
  int port_ = 0;
  uint16_t idle_ = 0, longest_ = 0;  // the modem's limits while it is lent
};

void Manager::ReadSettings() {
  std::string file = vcore::DataPath() + "/Settings/VolmoraHost.xml";
  zulxml doc(file.c_str());
  xmlNodePtr profile = zulxml::FindChild(doc.Root(), "profile", kXmlNoCase);
  xmlNodePtr rras = profile != nullptr ? zulxml::FindChild(profile, "rras", kXmlNoCase) : nullptr;
  if (rras == nullptr) throw vapp::Error("section 'rras' absent");
  if (const char* service = doc.GetPropA(rras, "service")) {
    if (std::strlen(service) > 255) throw vapp::Error("service: more than 255 characters");
    service_ = service;
  }
  double modid;
  if (doc.GetPropA(rras, "modid", &modid) == 1) modid_ = static_cast<int>(modid);
}

// One configuration step: settings, modem, unit; every step stops the unit, so that the modem
// starts with the core.
bool Manager::Configure() {
  unit_.throw_flag = 1;
  try {
    ReadSettings();
    CashRecord* modem = CurCashGet(kCashModem, modid_);
    if (modem == nullptr) throw vapp::Error("Неизвестный идентификатор модема");
    MyRegCrKey(row_->node, "Modem", 1, "%s", StrCash(CashModemName(modem)));
    unit_.Open(service_.c_str());
    unit_.Stop();
    modem_ = modem;
    Info("Конфигурация прочитана");
    return true;
  } catch (const std::runtime_error& e) {
    Info("Ошибка: %s", e.what());
  } catch (...) {
    Info("Ошибка чтения");
  }
  unit_.Close();
  return false;
}

void Manager::Reserve() {
  if (Now() - CashModemLastUse(modem_) < kIdleSeconds) return;
  ModemRecord port = CashModemPort(modem_);
  int p = AllocPort2(nullptr, &port, kPortLimitMs, ForceDisconnect, &g_holder);
  if (p <= 0) return;
  if (!unit_.Start()) {
    DeallocPort(nullptr, p);
    return;
  }
  lent_modem_ = modem_;
  CashModemSetInUse(lent_modem_, 1);
  CashModemLimits(lent_modem_, &idle_, &longest_);
  CashModemSetLimits(lent_modem_, 0, 0);
  port_ = p;
  lent_ = true;
}

void Manager::GiveBack() {
  CashModemSetInUse(lent_modem_, 0);
  CashModemSetLimits(lent_modem_, idle_, longest_);
  DeallocPort(nullptr, port_);
  lent_modem_ = nullptr;
  port_ = 0;
  lent_ = false;
}

Manager::Outcome Manager::Lend() {
  unit_.throw_flag = 0;
  int cycle = 0;
  for (;;) {
    int active = Active();
    if (active != active_) {
      active_ = active;
      if (active != 0) return Outcome::kRestart;
    }
    bool asked = false;  // the core wants the modem back
    if (TakenMsg m = TakeMsg(*task_->queue, kCycleMs)) {
      if (m->code == KX_SHUTDOWN) return Outcome::kEnd;
      if (m->code == KX_DISCONNECT) {
        unit_.Stop();
        asked = true;
      }
    }
    if (Stopping()) return Outcome::kEnd;
    if (!lent_) {
      Reserve();
    } else if ((asked || ++cycle % kLentCheckCycles == 0) && unit_.Status() == vapp::kServStopped) {
      GiveBack();
    }
  }
}

// The unit keeps (or gets) the modem after the host: started unless it runs, and started again
// while it reports stopped, until it runs or the time of the setting RRAS.EndWait has passed.
// A controller slow enough to use up that time on the first start still gets one more start and
// a last look before the step gives up.
void Manager::End() {
  unit_.throw_flag = 0;
  int wait = EndWaitSeconds();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
  unit_.Start();
  bool restarted = false;
  for (;;) {
    int state = unit_.Status();
    if (state == vapp::kServRunning) return;
    bool late = std::chrono::steady_clock::now() >= deadline;
    if (late && (restarted || state != vapp::kServStopped)) break;
    if (state == vapp::kServStopped) {
      unit_.Start();
      restarted = true;
    }
    TaskSleep(kCycleMs, 0);
  }
  char text[1400];
  std::snprintf(text, sizeof text, "@2RRAS : %s did not start within %d s (%s)", unit_.name, wait,
                unit_.error[0] != '\0' ? unit_.error : unit_.state_text);
  Log(2, text);
}

void Manager::Run() {
  {
    std::lock_guard<std::mutex> guard(g_holder.lock);
    g_holder.task = task_;
  }
  SetTaskOnClose(task_, OnCloseTask);
  if (MyRegGetVal(row_->node, "Active", &active_, sizeof active_, 0) !=
      static_cast<int>(sizeof active_)) {
    active_ = 1;
  }
  MyRegNode active = MyRegCrKey(row_->node, "Active", 3, &active_);
  MyRegCntrl(active, 1);
  MyRegCntrl(active, 0x2000001);

  for (bool running = true; running;) {
    while (!Configure()) {
      TaskSleep(kConfigureEveryMs, 1);
      if (Stopping()) {
        running = false;
        break;
      }
    }
    if (!running) break;
    if (Lend() == Outcome::kEnd) {
      End();
      break;
    }
    // Started over: the next configuration step stops the unit, and a modem still lent goes back
    // to the core once the unit reports it stopped.
  }
  std::lock_guard<std::mutex> guard(g_holder.lock);
  g_holder.task = nullptr;
}

}  // namespace

void TaskRRAS(sriserv* row) {
  _task* task = GetCurTask();
  if (task == nullptr || row == nullptr) return;
  Manager(row, task).Run();
  // The task ends here, whether the host stops or the manager was asked to stop alone.
  TaskExit(task);
}

}  // namespace vhost
