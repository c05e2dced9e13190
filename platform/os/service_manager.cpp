// systemd units, the notification socket and the signal-driven control dispatcher.
#include "platform/os/service_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/os/file_io.h"
#include "platform/os/process.h"
#include "platform/os/thread_name.h"

namespace vos {
namespace {

// Writes, removes and looks up systemd unit files, reports state to systemd, and turns signals
// into control codes. UnitText builds the text that WriteUnit puts in place, and both WriteUnit
// and RemoveUnit then have systemd reload its units. At run time the service reports through
// NotifyServiceManager, while ControlDispatcher waits for signals on its own thread and calls the
// handler there.
constexpr const char* kSystemUnitFolder = "/etc/systemd/system";

// A value inside a unit file: '%' starts a specifier, so it is doubled.
std::string UnitEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '%') out += '%';
    // A line break would end the setting and let the rest of the value be read as a new one.
    if (c == '\n' || c == '\r') c = ' ';
    out += c;
  }
  return out;
}

// A quoted word of a command line or assignment in a unit file.
std::string UnitQuote(std::string_view text) {
  std::string out = "\"";
  // Specifiers are doubled first, then quotes and backslashes are escaped: a"b% becomes "a\"b%%".
  for (char c : UnitEscape(text)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A name without a dot is taken as a service: postgresql becomes postgresql.service, while
// network.target stays as it is.
std::string UnitName(std::string_view dependency) {
  std::string name(dependency);
  if (name.find('.') == std::string::npos) name += ".service";
  return name;
}

// Does nothing when VOLMORA_UNIT_DIR names another folder or systemd is not running. The result of
// systemctl is dropped, so callers report only whether the file work succeeded.
void ReloadIfOwnFolder() {
  struct stat st {};
  if (UnitFolder() == kSystemUnitFolder && ::stat("/run/systemd/system", &st) == 0) {
    RunProgram({"systemctl", "daemon-reload"});
  }
}

// The signal that stops the dispatcher's own thread.
int QuitSignal() { return SIGRTMAX; }

// The constructor blocks this set and Loop waits for it. The two must agree: a signal waited for
// but not blocked could take its default action and end the process.
sigset_t ControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGUSR1);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
  return set;
}

}  // namespace

std::string UnitFolder() {
  const char* env = std::getenv("VOLMORA_UNIT_DIR");
  return (env != nullptr && *env != '\0') ? env : kSystemUnitFolder;
}

std::string UnitFile(std::string_view service) {
  return UnitFolder() + "/" + std::string(service) + ".service";
}

bool StartedByServiceManager() {
  const char* id = std::getenv("INVOCATION_ID");
  return id != nullptr && *id != '\0';
}

std::string UnitText(const UnitDescription& unit) {
  std::string deps;
  for (const auto& d : unit.dependencies) {
    if (d.empty()) continue;
    // Each name gets a leading space, so the list can follow network.target directly; Requires=
    // drops the first space with substr(1). Requires= alone sets no start order, hence the names
    // appear in After= too.
    deps += ' ';
    deps += UnitEscape(UnitName(d));
  }
  std::string text = "[Unit]\nDescription=" + UnitEscape(unit.description) + "\n";
  if (!deps.empty()) text += "Requires=" + deps.substr(1) + "\n";
  // With Type=notify, systemd counts the service as started only once its main process sends
  // READY=1.
  text += "After=network.target" + deps + "\n\n[Service]\nType=notify\nNotifyAccess=main\n";
  text += "ExecStart=" + UnitQuote(unit.program) + "\n";
  text += "Environment=" + UnitQuote("VOLMORA_HOME=" + unit.home) + "\n";
  if (!unit.user.empty()) text += "User=" + UnitEscape(unit.user) + "\n";
  if (!unit.group.empty()) text += "Group=" + UnitEscape(unit.group) + "\n";
  text += "Restart=on-failure\n";
  // A negative value means that no exit status prevents a restart.
  if (unit.no_restart_exit >= 0) {
    text += "RestartPreventExitStatus=" + std::to_string(unit.no_restart_exit) + "\n";
  }
  // Files of the service are for its user and group only; the serial lines through the group
  // that owns them; the low ports of the start list through the one capability kept.
  text += "UMask=0027\nSupplementaryGroups=dialout\n";
  text += "AmbientCapabilities=CAP_NET_BIND_SERVICE\nCapabilityBoundingSet=CAP_NET_BIND_SERVICE\n";
  // ProtectSystem=strict makes the file system read-only for the service, so its home must be
  // listed as writable.
  text += "NoNewPrivileges=yes\nProtectSystem=strict\nReadWritePaths=" + UnitQuote(unit.home) +
          "\nProtectHome=yes\nPrivateTmp=yes\n";
  text +=
      "ProtectKernelTunables=yes\nProtectKernelModules=yes\nProtectKernelLogs=yes\n"
      "ProtectControlGroups=yes\nProtectClock=yes\nProtectHostname=yes\nProtectProc=invisible\n"
      "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\nRestrictNamespaces=yes\n"
      "RestrictRealtime=yes\nRestrictSUIDSGID=yes\nLockPersonality=yes\n"
      "SystemCallArchitectures=native\nSystemCallFilter=@system-service\n"
      "SystemCallErrorNumber=EPERM\n"
      "DevicePolicy=closed\nDeviceAllow=/dev/ptmx rw\nDeviceAllow=char-pts rw\n"
      "DeviceAllow=char-ttyS rw\nDeviceAllow=char-ttyUSB rw\nDeviceAllow=char-ttyACM rw\n"
      // The printer service writes to parallel (/dev/lpN) and USB printers (/dev/usb/lpN).
      "DeviceAllow=char-lp w\nDeviceAllow=char-usb w\n";
  text += "\n[Install]\nWantedBy=multi-user.target\n";
  return text;
}

int WriteUnit(const UnitDescription& unit) {
  std::string file = UnitFile(unit.name);
  if (int err = ReplaceFile(file, UnitText(unit), 0644)) return err;
  ReloadIfOwnFolder();
  return 0;
}

// Returns a positive errno, as for a unit file that does not exist; UnitInstalled returns its
// errors negated.
int RemoveUnit(std::string_view service) {
  if (::unlink(UnitFile(service).c_str()) != 0) return errno;
  ReloadIfOwnFolder();
  return 0;
}

int UnitInstalled(std::string_view service) {
  // Opening the folder first tells an unreadable folder (-errno) from a unit that is not there
  // (0).
  DIR* dir = ::opendir(UnitFolder().c_str());
  if (dir == nullptr) return -errno;
  ::closedir(dir);
  struct stat st {};
  return ::stat(UnitFile(service).c_str(), &st) == 0 ? 1 : 0;
}

bool NotifyServiceManager(std::string_view state) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (path == nullptr || (path[0] != '/' && path[0] != '@')) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  size_t len = std::strlen(path);
  if (len >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path, len);
  if (path[0] == '@') addr.sun_path[0] = '\0';  // abstract namespace
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The address length must be exact, because in an abstract name trailing zeros count. "@abc" is
  // sent as a zero byte and "abc", 4 bytes after the family field.
  ssize_t n = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr*>(&addr),
                       static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len));
  ::close(fd);
  return n == static_cast<ssize_t>(state.size());
}

int ControlDispatcher::SignalFor(unsigned code) {
  if (code == kControlStop) return SIGTERM;
  // The strict comparison keeps SIGRTMAX for QuitSignal. If SIGRTMIN is 34 and SIGRTMAX 64,
  // offsets 0 to 29 map to 34 to 63 and offset 30 gives 0, no signal.
  if (code >= kControlUserFirst && SIGRTMIN + static_cast<int>(code - kControlUserFirst) < SIGRTMAX) {
    return SIGRTMIN + static_cast<int>(code - kControlUserFirst);
  }
  return 0;
}

// Signals are blocked before the thread starts, so that it and later threads of the caller inherit
// the mask. Threads already running keep theirs, so create the dispatcher before them.
ControlDispatcher::ControlDispatcher(std::function<void(unsigned)> handler)
    : handler_(std::move(handler)) {
  sigset_t set = ControlSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  thread_ = std::thread([this] { Loop(); });
}

ControlDispatcher::~ControlDispatcher() {
  // Must be set before the signal is sent: Loop ignores a quit signal while quit_ is false, and
  // join would then wait forever.
  quit_ = true;
  pthread_kill(thread_.native_handle(), QuitSignal());
  thread_.join();
}

void ControlDispatcher::Loop() {
  NameThisThread("SvcControl");
  sigset_t set = ControlSignals();
  for (;;) {
    siginfo_t info{};
    int sig = sigwaitinfo(&set, &info);
    if (sig < 0) continue;
    if (sig == QuitSignal()) {
      if (quit_) return;  // our destructor
      continue;
    }
    unsigned code = 0;
    if (sig == SIGTERM || sig == SIGINT) code = kControlStop;
    else if (sig == SIGUSR1) code = kControlUserFirst;
    else code = kControlUserFirst + static_cast<unsigned>(sig - SIGRTMIN);
    // Runs on the dispatcher's thread, so the next control waits until the handler returns. The
    // handler must not destroy the dispatcher, whose destructor joins this thread.
    handler_(code);
  }
}

}  // namespace vos
