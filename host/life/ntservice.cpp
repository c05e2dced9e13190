// The service framework over systemd.
#include "host/life/ntservice.h"

#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/base/thread_log.h"
#include "host/life/host.h"
#include "platform/core/volmora.h"
#include "platform/os/event_log.h"
#include "platform/os/installation.h"
#include "platform/os/keystore.h"
#include "platform/os/process.h"
#include "platform/os/service_manager.h"

using namespace vcommon;

namespace vhost {

// Runs the host as a systemd service and carries out the switches that install or remove it.
// StartService enters ServiceMain, which registers Handler, brings the service up through
// Initialize, stays in Run and reports the stop once Run returns. Meanwhile Handler turns control
// requests into calls of the virtual operations. Both static functions find the object through
// m_pThis, set by the constructor, and the current state they share is read and written under
// status_lock_.
CNTService* CNTService::m_pThis = nullptr;

namespace {

const char* StateText(uint32_t state) {
  switch (state) {
    case SERVICE_START_PENDING: return "STATUS=Starting";
    // READY=1 tells systemd that the start is complete, so it goes out with the running state
    // alone. A newline separates the assignments of one notification.
    case SERVICE_RUNNING: return "READY=1\nSTATUS=Running";
    case SERVICE_STOP_PENDING: return "STOPPING=1\nSTATUS=Stopping";
    default: return "STATUS=Stopped";
  }
}

// The dependency list of the setting "Dependencies": a list of texts (or a single text), each
// naming one or more units separated by blanks or commas. A value of another type is refused
// with a log line.
std::vector<std::string> Dependencies() {
  std::vector<std::string> deps;
  auto value = vcore::StoredSetting("Dependencies");
  if (!value) return deps;
  std::vector<std::string> texts;
  switch (value->type) {
    case vos::RegValue::kMultiText: texts = value->items; break;
    case vos::RegValue::kText: texts.push_back(value->text); break;
    default:
      ThreadLog("The setting \"Dependencies\" is a number, not a list of units: ignored\n");
      std::fprintf(stderr, "The setting \"Dependencies\" is a number, not a list of units: ignored\n");
      return deps;
  }
  // Splits at each blank, tab or comma and drops empty pieces. For "a.service, b.service" the
  // first piece ends at 9, the search from 10 meets the blank at once and adds nothing, and the
  // one from 11 runs to the end and gives "b.service".
  for (const std::string& item : texts) {
    size_t start = 0;
    while (start < item.size()) {
      size_t end = item.find_first_of(" \t,", start);
      if (end == std::string::npos) end = item.size();
      if (end > start) deps.push_back(item.substr(start, end - start));
      start = end + 1;
    }
  }
  return deps;
}

}  // namespace

CNTService::CNTService(const char* service_name) {
  // A name longer than 63 characters is cut; the text is always terminated.
  std::snprintf(m_szServiceName, sizeof m_szServiceName, "%s", service_name);
  m_pThis = this;
}

CNTService::~CNTService() {
  DebugMsg("CNTService::~CNTService()");
  // Cleared only if it still points here, so that destroying one object does not unhook another
  // constructed after it.
  if (m_pThis == this) m_pThis = nullptr;
}

int CNTService::ParseStandardArgs(int argc, char** argv) {
  if (argc <= 1) return 0;
  if (strcasecmp(argv[1], "-v") == 0) {
    std::printf("%s Version %d.%d\n", m_szServiceName, m_iMajorVersion, m_iMinorVersion);
    std::printf("The service is %s installed\n", IsInstalled() ? "currently" : "not");
    return 1;
  }
  if (strcasecmp(argv[1], "-i") == 0) {
    if (IsInstalled()) {
      // An existing unit may be an older one (another program path, installation or user).
      std::printf("%s is already installed\n", m_szServiceName);
      std::printf("Writing %s again\n", vos::UnitFile(m_szServiceName).c_str());
    }
    if (Install()) {
      std::printf("%s installed\n", m_szServiceName);
    } else {
      // Has to precede the printf, which may change errno, and supplies the error number that the
      // line prints.
      SwitchFailed();
      std::printf("%s failed to install. Error %d\n", m_szServiceName, m_Status.dwWin32ExitCode);
    }
    return 1;
  }
  if (strcasecmp(argv[1], "-u") == 0) {
    // Nothing to remove is not a failure: the switch counts as handled and the exit code is left
    // alone.
    if (!IsInstalled()) {
      std::printf("%s is not installed\n", m_szServiceName);
    } else if (Uninstall()) {
      std::printf("%s removed. (You must delete the file (%s) yourself.)\n", m_szServiceName,
                  vos::ExecutablePath().c_str());
    } else {
      SwitchFailed();
      std::printf("Could not remove %s. Error %d\n", m_szServiceName, m_Status.dwWin32ExitCode);
    }
    return 1;
  }
  return 0;
}

void CNTService::SwitchFailed() {
  // The error becomes the program's exit status: a failed switch is never reported as success.
  m_Status.dwWin32ExitCode = errno != 0 ? errno : EIO;
}

// A negative result, an error while looking for the unit, counts as not installed here; Install
// checks for it separately.
int CNTService::IsInstalled() { return vos::UnitInstalled(m_szServiceName) == 1 ? 1 : 0; }

// Writes the unit first, then the event source's values in the key store, and logs the event last.
// Every failure return leaves a nonzero errno, from which SwitchFailed makes the exit code.
int CNTService::Install() {
  int folder = vos::UnitInstalled(m_szServiceName);
  if (folder < 0) {
    errno = -folder;
    return 0;
  }
  std::string program = vos::ExecutablePath();
  vos::UnitDescription unit;
  unit.name = m_szServiceName;
  unit.description = m_pDescription != nullptr ? m_pDescription : m_szServiceName;
  unit.program = program;
  unit.home = vos::VolmoraHome();
  // The service runs as the owner of its installation, which must be able to write there.
  struct stat st {};
  // When the folder or its owner cannot be looked up, user and group keep their defaults; an empty
  // user is shown as root in the summary below.
  if (::stat(unit.home.c_str(), &st) == 0) {
    if (const passwd* pw = ::getpwuid(st.st_uid)) unit.user = pw->pw_name;
    if (const group* gr = ::getgrgid(st.st_gid)) unit.group = gr->gr_name;
  }
  unit.dependencies = Dependencies();
  // Another instance holds the single-instance lock: starting again would not help.
  unit.no_restart_exit = kExitAnotherInstance;
  if (int err = vos::WriteUnit(unit)) {
    errno = err;
    return 0;
  }
  auto store = vos::InstallationKeyStore();
  std::string key = std::string("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") +
                    m_szServiceName;
  if (!store.Set(key, "EventMessageFile", vos::RegValue::Text(program)) ||
      !store.Set(key, "TypesSupported", vos::RegValue::Dword(7))) {
    // The key store may fail without setting errno, and the caller needs a cause.
    if (errno == 0) errno = EIO;
    return 0;
  }
  LogEvent(EventKind::kInformation, EVMSG_INSTALLED, m_szServiceName);
  std::printf("%s: %s for the installation %s, user %s\n", vos::UnitFile(m_szServiceName).c_str(),
              program.c_str(), unit.home.c_str(), unit.user.empty() ? "root" : unit.user.c_str());
  return 1;
}

int CNTService::Uninstall() {
  if (int err = vos::RemoveUnit(m_szServiceName)) {
    LogEvent(EventKind::kError, EVMSG_NOTREMOVED, m_szServiceName);
    // Set after LogEvent, whose own calls could overwrite errno before the caller reads it.
    errno = err;
    return 0;
  }
  LogEvent(EventKind::kInformation, EVMSG_REMOVED, m_szServiceName);
  return 1;
}

// Calls ServiceMain directly on the caller's thread, so it blocks for the service's whole life. A
// result of 1 says only that ServiceMain was entered; how the service ended is in
// m_Status.dwWin32ExitCode.
int CNTService::StartService() {
  DebugMsg("Calling StartServiceCtrlDispatcher()");
  if (!vos::StartedByServiceManager()) {
    m_Status.dwWin32ExitCode = kErrorNoServiceManager;
    DebugMsg("StartServiceCtrlDispatcher() error %d", kErrorNoServiceManager);
    return 0;
  }
  ServiceMain(0, nullptr);
  DebugMsg("Returned from StartServiceCtrlDispatcher()");
  return 1;
}

void CNTService::ServiceMain(int, char**) {
  CNTService* self = m_pThis;
  self->DebugMsg("Entering CNTService::ServiceMain()");
  {
    std::lock_guard<std::mutex> lock(self->status_lock_);
    // Stored but not reported yet: Initialize sends the first notification, after the control
    // handler is in place.
    self->m_Status.dwCurrentState = SERVICE_START_PENDING;
  }
  std::unique_ptr<vos::ControlDispatcher> dispatcher;
  try {
    dispatcher = std::make_unique<vos::ControlDispatcher>(&CNTService::Handler);
  } catch (const std::exception&) {
    self->LogEvent(EventKind::kError, EVMSG_CTRLHANDLERNOTINSTALLED);
    return;
  }
  self->m_hServiceStatus = static_cast<long>(getpid());
  // Set before the start is reported: a stop request may come as soon as it is, and must find
  // the flag it clears already set.
  self->m_bIsRunning = 1;
  // When Initialize fails, Run is skipped and the exit code that Initialize stored is kept.
  if (self->Initialize()) {
    {
      std::lock_guard<std::mutex> lock(self->status_lock_);
      self->m_Status.dwWin32ExitCode = 0;
      self->m_Status.dwCheckPoint = 0;
      self->m_Status.dwWaitHint = 0;
    }
    self->Run();
  }
  // After a failed Initialize this reports the stopped state a second time.
  self->SetStatus(SERVICE_STOPPED);
  dispatcher.reset();  // no control request reaches a stopped service
  self->DebugMsg("Leaving CNTService::ServiceMain()");
}

int CNTService::Initialize() {
  DebugMsg("Entering CNTService::Initialize()");
  SetStatus(SERVICE_START_PENDING);
  // The exit code of a failed OnInit is taken from errno, so a value left by earlier calls must
  // not show through.
  errno = 0;
  int ok = OnInit();
  {
    std::lock_guard<std::mutex> lock(status_lock_);
    m_Status.dwWin32ExitCode = ok ? 0 : errno;
    m_Status.dwCheckPoint = 0;
    m_Status.dwWaitHint = 0;
  }
  if (!ok) {
    LogEvent(EventKind::kError, EVMSG_FAILEDINIT);
    SetStatus(SERVICE_STOPPED);
    return 0;
  }
  LogEvent(EventKind::kInformation, EVMSG_STARTED);
  // Comes only after OnInit has succeeded, because this state carries READY=1.
  SetStatus(SERVICE_RUNNING);
  DebugMsg("Leaving CNTService::Initialize()");
  return 1;
}

void CNTService::SetStatus(uint32_t state) {
  DebugMsg("CNTService::SetStatus(%lu, %lu)", m_hServiceStatus, static_cast<unsigned long>(state));
  {
    std::lock_guard<std::mutex> lock(status_lock_);
    m_Status.dwCurrentState = state;
  }
  // Called after the lock is released: ReportStatus takes the same mutex, which is not recursive,
  // so calling it inside the block would deadlock.
  ReportStatus();
}

void CNTService::ReportStatus() {
  uint32_t state;
  {
    std::lock_guard<std::mutex> lock(status_lock_);
    // Copied out so that the notification is sent without holding the lock.
    state = m_Status.dwCurrentState;
  }
  vos::NotifyServiceManager(StateText(state));
}

void CNTService::Handler(uint32_t opcode) {
  CNTService* self = m_pThis;
  // No object exists before construction or after destruction; a request arriving then is dropped.
  if (self == nullptr) return;
  self->DebugMsg("CNTService::Handler(%lu)", static_cast<unsigned long>(opcode));
  switch (opcode) {
    case SERVICE_CONTROL_STOP:
      // systemd hears of the stop before the work of stopping begins. The final stopped state
      // comes from ServiceMain once Run has returned, so EVMSG_STOPPED below records that the
      // request was handled, not that the service has ended.
      self->SetStatus(SERVICE_STOP_PENDING);
      ::DebugMsg("CNTService::Handler(SERVICE_CONTROL_STOP)");
      self->OnStop();
      ShutdownProg(0);
      self->LogEvent(EventKind::kInformation, EVMSG_STOPPED);
      break;
    case SERVICE_CONTROL_PAUSE: self->OnPause(); break;
    case SERVICE_CONTROL_CONTINUE: self->OnContinue(); break;
    case SERVICE_CONTROL_INTERROGATE: self->OnInterrogate(); break;
    case SERVICE_CONTROL_SHUTDOWN: self->OnShutdown(); break;
    default:
      // A code below the user range is refused without asking OnUserControl. Within the range, a
      // result of 0 means the code is unknown and is logged as a bad request.
      if (opcode < vos::kControlUserFirst || !self->OnUserControl(opcode)) {
        self->LogEvent(EventKind::kError, EVMSG_BADREQUEST);
      }
  }
  uint32_t state;
  {
    std::lock_guard<std::mutex> lock(self->status_lock_);
    // Read afresh, since the request may have changed the state: after a stop it is stop-pending,
    // or already stopped if ServiceMain got there first.
    state = self->m_Status.dwCurrentState;
  }
  self->DebugMsg("Updating status (%lu, %lu)", self->m_hServiceStatus,
                 static_cast<unsigned long>(state));
  self->ReportStatus();
}

namespace {

// The message texts of the shell's events ("%s": the first insertion text).
const char* EventText(unsigned id) {
  switch (id) {
    case EVMSG_INSTALLED: return "Служба %s установлена";
    case EVMSG_REMOVED: return "Служба %s удалена";
    case EVMSG_NOTREMOVED: return "Служба %s не удалена";
    case EVMSG_CTRLHANDLERNOTINSTALLED: return "Обработчик запросов службы не зарегистрирован";
    case EVMSG_FAILEDINIT: return "Ошибка инициализации службы";
    case EVMSG_STARTED: return "Служба запущена";
    case EVMSG_BADREQUEST: return "Запрос к службе не обработан";
    case EVMSG_STOPPED: return "Запрос на остановку службы обработан";
    // Null tells LogEvent that the id has no text here, and the insertion texts are then passed on
    // as they came.
    default: return nullptr;
  }
}

}  // namespace

void CNTService::LogEvent(EventKind type, unsigned id, const char* s1, const char* s2,
                          const char* s3) {
  m_hEventSource = true;
  vos::EventType t = type == EventKind::kError     ? vos::EventType::kError
                     : type == EventKind::kWarning ? vos::EventType::kWarning
                                                   : vos::EventType::kInformation;
  // For example, EVMSG_INSTALLED with s1 "VolmoraHost" puts "Служба VolmoraHost установлена" in
  // first place, followed by s2 and s3. A null s1 is filled in as empty text.
  if (const char* format = EventText(id)) {
    // The record shows its message; the insertion texts after the first follow it.
    const std::string message = FillText(format, {s1 != nullptr ? s1 : ""});
    vos::ReportEvent(m_szServiceName, t, id, {message.c_str(), s2, s3});
    return;
  }
  vos::ReportEvent(m_szServiceName, t, id, {s1, s2, s3});
}

void CNTService::DebugMsg(const char* fmt, ...) {
  char text[1024];
  // The name has at most 63 characters and the thread number at most 20, so n stays far below 1024
  // and the size left for the message cannot wrap around. A longer message is cut to fit.
  int n = std::snprintf(text, sizeof text, "[%s](%ld): ", m_szServiceName,
                        static_cast<long>(syscall(SYS_gettid)));
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text + n, sizeof text - static_cast<size_t>(n), fmt, ap);
  va_end(ap);
  // A trace for the developer: the thread log (in the stop log) and the journal's debug level,
  // never the operator's terminal.
  ThreadLog("%s\n", text);
  // Passed through "%s" because the finished text may hold percent signs of its own.
  syslog(LOG_DAEMON | LOG_DEBUG, "%s", text);
}

// A default for a class without work of its own: it idles until the running flag is cleared.
// CMyService overrides it with the host's main function.
void CNTService::Run() {
  DebugMsg("Entering CNTService::Run()");
  while (m_bIsRunning) {
    DebugMsg("Sleeping...");
    for (int i = 0; i < 25 && m_bIsRunning; ++i) usleep(200 * 1000);  // 5 s, seen within 200 ms
  }
  DebugMsg("Leaving CNTService::Run()");
}

int CNTService::OnInit() {
  DebugMsg("CNTService::OnInit()");
  // Nonzero lets Initialize go on to the running state; an override returns 0 to refuse the start
  // and leaves the cause in errno.
  return 1;
}
// The default operations from here on only leave a trace and change no state. The stop itself does
// not depend on OnStop: Handler calls ShutdownProg right after it.
void CNTService::OnStop() { DebugMsg("CNTService::OnStop()"); }
void CNTService::OnInterrogate() { DebugMsg("CNTService::OnInterrogate()"); }
void CNTService::OnPause() { DebugMsg("CNTService::OnPause()"); }
void CNTService::OnContinue() { DebugMsg("CNTService::OnContinue()"); }
void CNTService::OnShutdown() { DebugMsg("CNTService::OnShutdown()"); }
int CNTService::OnUserControl(uint32_t opcode) {
  DebugMsg("CNTService::OnUserControl(%8.8lXH)", static_cast<unsigned long>(opcode));
  // Refuses every code, so an override must return nonzero for the codes it takes.
  return 0;
}

}  // namespace vhost
