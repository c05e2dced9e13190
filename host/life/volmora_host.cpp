// RunVolmoraHost: the host's start-up, its 200 ms main loop and its stop, on the service thread.
#include <fcntl.h>
#include <strings.h>
#include <lzo/lzoconf.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "appbase/crash/crash_handler.h"
#include "appbase/error/app_error.h"
#include "common/memory/heap.h"
#include "common/memory/mmpool.h"
#include "common/base/thread_log.h"
#include "common/time/timemod.h"
#include "host/clientreq/hostsrv.h"
#include "host/life/host.h"
#include "host/life/host_messages.h"
#include "host/life/host_self_test.h"
#include "host/life/host_window.h"
#include "host/tasks/service_table.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "platform/os/installation.h"
#include "platform/os/run_lock.h"
#include "platform/os/service_manager.h"
#include "platform/os/file_io.h"

using namespace vcommon;
using namespace vapp;

namespace vhost {

using vapp::MSJExceptionHandler;

int IsService = 1;
std::atomic<int> IsException{0};
std::atomic<int> HostState{0};
char CommandLine[1024] = "";
int VersHi = 0, VersLo = 0, NProc = 0;
const char ClassSRI[] = "VolmoraHost";
std::atomic<int> ecSelfTest{0};
ccb* CCB = nullptr;

namespace {

constexpr int kMainThreadWaitMs = 4000;
constexpr int kTickEndWaitMs = 3000;
constexpr int kClientServerWaitMs = 300;
constexpr int kLoopMs = 200;
constexpr int kStopCloseWaitMs = 2000;
constexpr int kStopKillWaitMs = 4000;
constexpr int kClientRequestPort = 5000;
constexpr int kClientRequestUsers = 10;

// The start list: row name and default start string ("%s": the data folder).
struct StartItem {
  const char* row;
  const char* instance;  // the name of the setting "Start.<instance>" that replaces the string
  const char* param;
};
constexpr StartItem kStartList[] = {
    {"ALARM", "ALARM", "SERVICE=ALARM INI=\"%s/Settings/VolmoraHost.ini\""},
    {"DISP", "DISP", "SERVICE=DISP"},
    {"PRINTER", "PRINTER", "SERVICE=PRINTER PORT=LPT1"},
    {"WEB2", "WEB2", "SERVICE=WEB2 PORT=5081"},
    {"CONSOLE", "CONSOLE", "SERVICE=CONSOLE PORT=25"},
    {"IEC", "IEC", "SERVICE=IEC UST=1"},
    {"IEC", "IEC#2", "SERVICE=IEC UST=2"},
    {"IECSRV1", "IECSRV1", "SERVICE=IECSRV1"},
    {"VMODEM", "VMODEM", "SERVICE=VMODEM PORT=2 MODE=3"},
    {"AIN", "AIN", "SERVICE=AIN PORT=2"},
    {"EPQS", "EPQS", "SERVICE=EPQS PORT=2"},
    {"IPT", "IPT", "SERVICE=IPT PORT=6000 USR=10"},
    {"GATE", "GATE", "SERVICE=GATE"},
    {"UPPD", "UPPD", "SERVICE=UPPD PORT=7011"},
};

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void ReadCommandLine() {
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t n = ::read(fd, CommandLine, sizeof CommandLine - 1);
  ::close(fd);
  if (n <= 0) return;
  for (ssize_t i = 0; i < n - 1; ++i) {
    if (CommandLine[i] == '\0') CommandLine[i] = ' ';
  }
  CommandLine[n] = '\0';
}

std::string PidFile() { return vos::RunFolder() + "/VolmoraHost.pid"; }

void WritePidFile() {
  std::string file = PidFile();
  vos::MakeFolders(vos::RunFolder());
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, vos::kDataFileMode);
  if (fd < 0) return;  // a pid file that cannot be written does not stop the host
  char line[32];
  int n = std::snprintf(line, sizeof line, "%d\n", static_cast<int>(getpid()));
  ssize_t w = ::write(fd, line, static_cast<size_t>(n));
  (void)w;
  ::close(fd);
}

// The setting "Start.<instance>": a start string, or "" when it is absent or empty.
std::string StartSetting(const char* instance) {
  char value[1024] = "";
  std::string name = std::string("Start.") + instance;
  return RgGet(name.c_str(), value, sizeof value) == 1 ? value : "";
}

// The start string of an item: the setting "Start.<instance>" when present, else the default.
std::string StartString(const StartItem& item) {
  if (std::string value = StartSetting(item.instance); !value.empty()) return value;
  return FillText(item.param, {VolmoraPath});
}

// Rows of the service table that the start list does not start (1107, IECSRV, RRAS, Host) have
// no default start string: the setting "Start.<row>" holds one when the operator wants the row to
// run, and the row is started with it after the list.
void StartRowsOutsideTheList() {
  for (int i = 0; i < nDefSrvSRI; ++i) {
    const char* row = DefSrvSRI[i].name;
    if (row == nullptr) continue;
    bool listed = false;
    for (const StartItem& item : kStartList) listed = listed || strcasecmp(item.row, row) == 0;
    if (listed) continue;
    if (std::string value = StartSetting(row); !value.empty()) AddService(row, value.c_str());
  }
}

// The client-request server's port: the setting "ClientRequest.Port" (a number), else 5000.
int ClientRequestPort() {
  auto v = vcore::StoredSetting("ClientRequest.Port");
  if (!v) return kClientRequestPort;
  long port = v->type == vos::RegValue::kDword ? static_cast<long>(v->dword)
                                               : std::strtol(v->text.c_str(), nullptr, 10);
  return port > 0 && port < 65536 ? static_cast<int>(port) : kClientRequestPort;
}

// The crash handler's view of the host.
const char* CrashTaskName() {
  _task* t = GetCurTask();
  return t != nullptr ? t->name : nullptr;
}
void CrashSeen() { IsException = 1; }
void CrashShutdown() { ShutdownProg(0); }

int cbSelfTest(int, const char* text) {
  ThrLog(2, text);
  if (std::strncmp(text, "ALARM", 5) == 0) FormatLog(0, "@2SelfTest(): %s", text);
  return 1;
}

void StartUp() {
  HostState = 6;
  FormatLog(7, "Volmora%s START", "Service");
  std::snprintf(VolmoraPath, sizeof VolmoraPath, "%s", vos::kDefaultHome);
  RgGet("DataPath", VolmoraPath, sizeof VolmoraPath);
  for (char* p = VolmoraPath; *p != '\0'; ++p) {
    if (*p == '\\') *p = '/';
  }
  std::string crash_log = std::string(VolmoraPath) + "/Logs/VolmoraHost_crash.log";
  MSJExceptionHandler::SetLogFileName(crash_log.c_str());
  for (const StartItem& item : kStartList) AddService(item.row, StartString(item).c_str());
  StartRowsOutsideTheList();
}

void MainLoop(std::atomic<int>* running) {
  HostSelfTest self_test(
      [] { return SelfTest(0, cbSelfTest); },
      [](int level, const std::string& text) { FormatLog(level, "%s", text.c_str()); },
      StartSRItime, TickCount());
  while (*running) {
    CheckAlarmMess();
    TasksStatistics();
    ecSelfTest = self_test.Pass(static_cast<uint32_t>(time(nullptr)), TickCount(), fRestarted != 0);
    if (ecSelfTest > 0 && IsException == 0) {
      FormatLog(2,
                "@0Служба VolmoraHost будет аварийно остановлена. Для автоперезапуска проверьте "
                "настройки службы!");
      IsException = 1;
      ShutdownProg(0);
    }
    SleepMs(kLoopMs);
  }
}

// A start that cannot go on: the reason in the operator log at `level` and, for whoever started
// the host, on standard error. The exit code to end with.
int RefuseStart(int level, const std::string& text, int exit_code) {
  Log(level, text.c_str());
  std::fprintf(stderr, "VolmoraHost: %s\n", text.c_str() + (text.starts_with("@") ? 2 : 0));
  return exit_code;
}

void StopSequence() {
  SignalHostStop();  // threads blocked on their sockets see the cleared running flag now
  DebugMsg("Volmora%s start shutdown", "Service");
  vos::NotifyServiceManager("STATUS=Stopping");
  CloseWindowThread();
  TaskTerminate(nullptr);  // also the tasks started after a stop that came during the start-up
  if (CCB != nullptr) Broadcast2CCB(CCB, KX_SHUTDOWN);
  // The services get up to these times to end; the core's tick ends later, at RefreshCash(4).
  const _task* core_tick = GetTaskByName("MainThread");
  const auto close_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopCloseWaitMs);
  WaitTasksEnded(kStopCloseWaitMs, core_tick);
  // The other programs told of the stop close by themselves meanwhile; those left are ended.
  while (ProgramsToTerminate(RestartedPID) > 0 && std::chrono::steady_clock::now() < close_end) SleepMs(50);
  TerminateProg(RestartedPID, 1);
  WaitTasksEnded(kStopKillWaitMs, core_tick);
  DebugMsg("Volmora%s shutdown!", "Service");
  RefreshCash(4);
  // The core's tick ends at RefreshCash(4) within one of its seconds; wait for it, since
  // StopTaskServ keeps (and reports) what has not ended yet.
  for (int waited = 0; waited < kTickEndWaitMs; waited += 20) {
    _task* tick = GetTaskByName("MainThread");
    if (tick == nullptr || tick->state == kTaskEnded) break;
    SleepMs(20);
  }
  if (IsService && IsException) {
    // Nothing catches it: the crash handler reports it and the process ends abnormally, so that
    // the service manager starts the host again.
    throw vapp::Error("Exeption from MSJUnhandledExceptionFilter() !");
  }
  StopTaskServ();
  DbgMemChk();
  PrintThrLog();
  JoinWindowThread();
  // A pid file left behind would name a process that is gone (or, later, another one).
  ::unlink(PidFile().c_str());
  FormatLog(7, "Volmora%s stopped", "Service");
}

}  // namespace

int RunVolmoraHost(int, char**, std::atomic<int>* running, int service) {
  std::atomic<int>* flag = running != nullptr ? running : &IsRunning;
  // A stop asked for during the start-up clears the flag the main loop watches.
  ppIsRunning = flag;
  ClearHostStop();
  IsService = service;
  HostState = 0;
  StartSRItime = static_cast<uint32_t>(time(nullptr));
  HostState = 1;
  ReadCommandLine();

  HostState = 2;
  VolmoraEnum(VolmoraEnumProc2, 2, nullptr);
  if (VersHi != 3 || VersLo != 1) {
    char text[256];
    std::snprintf(
        text, sizeof text,
        "Несоответствие версий VolmoraHost.exe (%d.%d) и Volmora.dll (%d.%d)\nОбновите комплект!",
        3, 1, VersHi, VersLo);
    FormatLog(5, "@2%s", text);
  }
  MakeHostNodes();
  SetMMPoolLog(Log0);
  MSJExceptionHandler::Hooks hooks;
  hooks.task_name = CrashTaskName;
  hooks.fault_seen = CrashSeen;
  hooks.shutdown = CrashShutdown;
  MSJExceptionHandler::SetHooks(hooks);

  HostState = 3;
  if (lzo_init() != LZO_E_OK) return RefuseStart(5, "@2VolmoraHost: lzo_init() error", kExitStartFailed);

  HostState = 4;
  static vos::RunLock hVolmoraHostMutex("VolmoraHostMutex");
  int taken = hVolmoraHostMutex.Lock();
  if (taken == 0) {
    return RefuseStart(7, "Служба не м.б. запущена, т.к. обнаружен активный экземляр VolmoraHost/VolmoraService",
                       kExitAnotherInstance);
  }
  if (taken < 0) {
    return RefuseStart(5, "@2VolmoraHost: the lock file " + vos::RunLockPath(hVolmoraHostMutex.Name()) +
                              " cannot be made: " + std::strerror(-taken),
                       kExitStartFailed);
  }
  WritePidFile();

  HostState = 5;
  TaskInstall(mainThread_wrapper, 1000, reinterpret_cast<void*>(intptr_t{service ? -1 : 0}),
              "MainThread", 1);
  SleepMs(kMainThreadWaitMs);

  StartUp();
  StartWindowThread();

  HostState = 7;
  CCB = StartClientRequestServer(ClientRequestPort(), kClientRequestUsers);
  SleepMs(kClientServerWaitMs);

  HostState = 8;
  vos::NotifyServiceManager("STATUS=Main loop");
  MainLoop(flag);
  StopSequence();
  return fRestarted ? kExitRestart : 0;
}

}  // namespace vhost
