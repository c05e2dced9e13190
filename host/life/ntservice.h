// The service framework: registration with the service manager, the service entry and control
// handler, the event log. One instance per process; the derived class supplies Run and the other
// virtual operations.
//
// On this system the service manager is systemd: "-i" writes a unit, "-u" removes it, the stop
// request is SIGTERM (SIGINT too, for a run in the foreground), user control codes arrive as
// signals (see vos::ControlDispatcher), and the status is reported on the notification socket.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace vhost {

// Service states and types as the status record reports them.
inline constexpr uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr uint32_t SERVICE_STOPPED = 1;
inline constexpr uint32_t SERVICE_START_PENDING = 2;
inline constexpr uint32_t SERVICE_STOP_PENDING = 3;
inline constexpr uint32_t SERVICE_RUNNING = 4;
inline constexpr uint32_t SERVICE_ACCEPT_STOP = 1;
inline constexpr uint32_t SERVICE_CONTROL_STOP = 1;
inline constexpr uint32_t SERVICE_CONTROL_PAUSE = 2;
inline constexpr uint32_t SERVICE_CONTROL_CONTINUE = 3;
inline constexpr uint32_t SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr uint32_t SERVICE_CONTROL_SHUTDOWN = 5;

// Event-log types and the ids written by the shell.
enum class EventKind { kInformation, kWarning, kError };
inline constexpr unsigned EVMSG_INSTALLED = 100;
inline constexpr unsigned EVMSG_REMOVED = 101;
inline constexpr unsigned EVMSG_NOTREMOVED = 102;
inline constexpr unsigned EVMSG_CTRLHANDLERNOTINSTALLED = 103;
inline constexpr unsigned EVMSG_FAILEDINIT = 104;
inline constexpr unsigned EVMSG_STARTED = 105;
inline constexpr unsigned EVMSG_BADREQUEST = 106;
inline constexpr unsigned EVMSG_STOPPED = 108;

// The error a start outside the service manager reports (the dispatcher cannot connect).
inline constexpr int kErrorNoServiceManager = 107;

struct ServiceStatus {
  uint32_t dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  uint32_t dwCurrentState = SERVICE_STOPPED;
  uint32_t dwControlsAccepted = SERVICE_ACCEPT_STOP;
  int32_t dwWin32ExitCode = 0;
  uint32_t dwServiceSpecificExitCode = 0;
  uint32_t dwCheckPoint = 0;
  uint32_t dwWaitHint = 0;
};

class CNTService {
 public:
  explicit CNTService(const char* service_name);
  virtual ~CNTService();
  CNTService(const CNTService&) = delete;
  CNTService& operator=(const CNTService&) = delete;

  // Handles "-v", "-i" and "-u" (any case) as the first argument: 1 when one was handled, 0
  // when there is none of them (the rest of the command line is ignored).
  int ParseStandardArgs(int argc, char** argv);
  int IsInstalled();
  int Install();
  int Uninstall();
  // Runs the service under the service manager; returns when it has stopped. 0 (with the error
  // kept as the status's exit code) when the process was not started by the service manager.
  int StartService();
  void SetStatus(uint32_t state);
  int Initialize();
  void LogEvent(EventKind type, unsigned id, const char* s1 = nullptr, const char* s2 = nullptr,
                const char* s3 = nullptr);
  // Trace line "[<service>](<thread>): <text>" on standard error (the journal under systemd).
  void DebugMsg(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  virtual void Run();
  virtual int OnInit();
  virtual void OnStop();
  virtual void OnInterrogate();
  virtual void OnPause();
  virtual void OnContinue();
  virtual void OnShutdown();
  virtual int OnUserControl(uint32_t opcode);

  // Entry and control handler; they reach the instance through a process-wide pointer.
  static void ServiceMain(int argc, char** argv);
  static void Handler(uint32_t opcode);

  char m_szServiceName[64];
  int m_iMajorVersion = 1;
  int m_iMinorVersion = 0;
  long m_hServiceStatus = 0;  // nonzero once the control handler is registered
  ServiceStatus m_Status;
  const char* m_pDescription = nullptr;
  std::atomic<int> m_bIsRunning{0};
  bool m_hEventSource = false;

  static CNTService* m_pThis;

 private:
  void ReportStatus();
  void SwitchFailed();
  std::mutex status_lock_;
};

}  // namespace vhost
