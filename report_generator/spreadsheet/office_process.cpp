// Starting and stopping the headless office of one run.
#include "report_generator/spreadsheet/office_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/os/process.h"

namespace vsheet {

OfficeProcess::~OfficeProcess() { Stop(); }

namespace {

std::string TempRoot() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

std::string UniqueTag() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  std::ostringstream s;
  s << getpid() << "_" << counter++ << "_" << std::hex << rd();
  return s.str();
}

// The file URL of an absolute path: every byte outside the unreserved set escaped.
std::string FileUrlOf(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

// Waits until a process that is not our child has ended, at most `limit_ms`.
void WaitGone(pid_t pid, int limit_ms) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;  // already gone
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, limit_ms) < 0 && errno == EINTR) {
  }
  ::close(fd);
}

// "7.4" from the office's bootstrap file beside its binary ("ProductKey=LibreOffice 7.4"), empty
// when it cannot be told.
std::string OfficeVersion(const std::string& program) {
  std::ifstream f(std::filesystem::path(program).parent_path() / "bootstraprc");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("ProductKey=", 0) != 0) continue;
    std::string version = line.substr(line.find_last_of(' ') + 1);
    if (!version.empty() && std::isdigit(static_cast<unsigned char>(version[0]))) return version;
  }
  return std::string();
}

// The office checks its graphics output at the first start of each of its versions in a profile,
// which costs tens of seconds on a loaded machine; every run's new profile would be such a first
// start. The profile is marked as having run this version already (and as having shown its tip).
void SeedProfile(const std::string& profile, const std::string& version) {
  if (version.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(profile + "/user", ec);
  std::ofstream f(profile + "/user/registrymodifications.xcu");
  f << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
       "<item oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" oor:op=\"fuse\">"
       "<value>"
    << version << "</value></prop></item>\n"
       // An office with windows would greet each new profile with its tip of the day.
       "<item oor:path=\"/org.openoffice.Office.Common/Misc\"><prop oor:name=\"ShowTipOfTheDay\" oor:op=\"fuse\">"
       "<value>false</value></prop></item>\n</oor:items>\n";
}

// A write to the pipe of an office that has gone fails with EPIPE instead of ending the process
// (see office_process.h); a handler the program set itself stays.
void IgnoreBrokenPipes() {
  struct sigaction old {};
  if (::sigaction(SIGPIPE, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

// In the child after the fork, before exec: no signal held back, SIGPIPE at its default, no
// standard file but /dev/null, no other descriptor of ours. Plain system calls only.
void QuietChild() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  ::sigaction(SIGPIPE, &standard, nullptr);
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
  }
  ::closefrom(STDERR_FILENO + 1);
}

}  // namespace

bool OfficeProcess::HasWindows(const std::string& program) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(program).parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().rfind("libvclplug_", 0) == 0) return true;
  }
  return false;
}

bool OfficeProcess::Start(const OfficeOptions& options) {
  Stop();
  error_.clear();
  const std::string& program = options.program;
  if (::access(program.c_str(), X_OK) != 0) {
    error_ = "office program not found: " + program;
    return false;
  }
  std::string pattern = TempRoot() + "/volmora-office-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    error_ = "cannot create the office profile folder in " + TempRoot();
    return false;
  }
  profile_ = pattern;
  SeedProfile(profile_, OfficeVersion(program));
  tmp_ = profile_ + "/tmp";
  std::error_code ec;
  std::filesystem::create_directories(tmp_, ec);
  pipe_ = "volmora_office_" + UniqueTag();
  std::vector<std::string> argv = {
      program,        "--headless",  "--invisible",  "--nologo", "--norestore", "--nodefault",
      "--nolockcheck", "--accept=pipe,name=" + pipe_ + ";urp;StarOffice.ComponentContext",
      "-env:UserInstallation=" + FileUrlOf(profile_)};
  // A program that shows the workbook to its user (the template editor on a display) asks for
  // the office's windows.
  if (options.visible) argv.erase(argv.begin() + 1, argv.begin() + 3);
  argv_ = argv;
  IgnoreBrokenPipes();
  if (!Spawn()) {
    error_ = "cannot start " + program;
    std::error_code ec;
    std::filesystem::remove_all(profile_, ec);
    profile_.clear();
    return false;
  }
  restarts_ = 0;
  return true;
}

bool OfficeProcess::Spawn() {
  std::vector<char*> args;
  for (auto& a : argv_) args.push_back(a.data());
  args.push_back(nullptr);
  // The office's temporary files go with its profile. The environment is made before the fork:
  // the child of a process with threads may only make plain system calls.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) env_text.emplace_back(*e);
  env_text.push_back("TMPDIR=" + tmp_);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The office leads a process group of its own and ends with this process, however this
    // process ends.
    ::setsid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    QuietChild();
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
  }
  pid_ = pid;
  reaped_ = false;
  return true;
}

bool OfficeProcess::Running() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  reaped_ = true;
  // On its first start with a new profile the office ends asking to be started again.
  if (WIFEXITED(status) && WEXITSTATUS(status) == kRestartCode && restarts_ < 3) {
    ++restarts_;
    return Spawn();
  }
  return false;
}

bool OfficeProcess::WaitExit(int limit_ms) {
  if (!Running()) return true;
  WaitGone(pid_, limit_ms);  // readable once the child has ended; Running() reaps it
  return !Running();
}

void OfficeProcess::Stop(int grace_ms) {
  if (pid_ > 0) {
    if (!reaped_) {
      vos::WaitProgram(pid_, 0, [] { return true; }, grace_ms);
    }
    // The leader may have ended before the rest of its group.
    for (int round = 0; round < 2; ++round) {
      auto rest = ProcessGroupMembers(pid_);
      if (rest.empty()) break;
      ::kill(-pid_, round == 0 ? SIGTERM : SIGKILL);
      for (pid_t p : rest) WaitGone(p, grace_ms);
    }
    pid_ = -1;
    reaped_ = true;
  }
  std::error_code ec;
  if (!pipe_.empty()) {
    // A killed office leaves the socket of its pipe behind.
    std::filesystem::remove("/tmp/OSL_PIPE_" + std::to_string(::getuid()) + "_" + pipe_, ec);
    pipe_.clear();
  }
  if (!profile_.empty()) {
    std::filesystem::remove_all(profile_, ec);
    profile_.clear();
  }
}

std::string OfficeProcess::ConnectString() const {
  return "uno:pipe,name=" + pipe_ + ";urp;StarOffice.ComponentContext";
}

pid_t ShowDetached(const OfficeOptions& options, const std::string& file, std::string* error) {
  std::error_code ec;
  const std::filesystem::path program(options.program);
  const std::filesystem::path script = program.parent_path() / "soffice";
  const std::string run = ::access(script.c_str(), X_OK) == 0 ? script.string() : program.string();
  const std::string absolute = std::filesystem::absolute(file, ec).string();
  if (ec || ::access(absolute.c_str(), R_OK) != 0) {
    *error = "cannot read " + file;
    return -1;
  }
  // The file goes as a URL, so that no name is read as an option of the office.
  std::vector<std::string> argv = {run, "--nologo", "--norestore", FileUrlOf(absolute)};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    return -1;
  }
  if (pid == 0) {
    ::setsid();  // not ended with this process or its terminal
    QuietChild();
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

std::vector<pid_t> ProcessGroupMembers(pid_t leader) {
  std::vector<pid_t> found;
  DIR* d = ::opendir("/proc");
  if (!d) return found;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (!end || *end || pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string text;
    std::getline(stat, text);
    // pid (comm) state ppid pgrp ...; comm may hold blanks and parentheses.
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == leader && state != "Z") found.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  return found;
}

}  // namespace vsheet
