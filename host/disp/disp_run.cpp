// One run of a scheduled job on its own thread: a program (XmlAction 8) or an XML job of the core,
// the progress callback that feeds the run's log and aborts a job past its time limit, and the
// bookkeeping at the end (status values, the logs handed to the core for the data database, the
// failure log "DispTask.log", reactions, the next start).
//
// A command whose option text has '@' as its second character runs the text after the '@' as a
// program without a shell, its output (after a line naming the command) becoming the run's log;
// any other command text runs through the command interpreter, its output going nowhere. Either
// is stopped at the job's time limit and when the scheduler stops. The exit code is the run's
// code: the system's own programs end with 1 on success, and 0 or a negative code is a failure.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "appbase/db/volmora_db.h"
#include "common/memory/heap.h"
#include "common/base/thread_log.h"
#include "host/disp/disp.h"
#include "host/disp/run_command.h"
#include "host/tasks/host_state.h"
#include "platform/core/volmora.h"
#include "platform/os/file_io.h"
#include "platform/os/installation.h"
#include "platform/os/thread_name.h"

using namespace vcommon;
using namespace vapp;

namespace vhost {

using vapp::ExecuteStr;

namespace {

constexpr off_t kFailureLogLimit = 10000000;
constexpr off_t kMaxCommandLog = 16 << 20;  // more output than this is not kept in the job log
constexpr int kAboveNormalNice = -5;

pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool HostRunning() { return ppIsRunning.load()->load() != 0; }

bool SchedulerStops() {
  _task* t = thistask;
  return t != nullptr && t->stop;
}

// Values below the job's node (none while the record has no node: never at the tree's root).
void LastEvent(const disp* d, const char* text) {
  if (d->node > 0) MyRegCrKey(d->node, "LastEvent", 1, "%s", text);
}
void PutValue(const disp* d, const char* name, int type, uint32_t value) {
  if (d->node > 0) MyRegCrKey(d->node, name, type, &value);
}

// A new protocol file "She......" in the Logs folder: its descriptor (close-on-exec), or -1.
int NewProtocolFile(std::string* path) {
  std::string folder = DispDataPath() + "/Logs";
  vos::MakeFolders(folder);
  *path = folder + "/SheXXXXXX";
  int fd = mkostemp(path->data(), O_CLOEXEC);
  if (fd < 0) DebugMsg("DispThread(): no protocol file in %s: errno %d", folder.c_str(), errno);
  return fd;
}

// Hands a buffer to the core as the job's log (LOGTYPE 0) or result document (LOGTYPE 1); the
// core stores it in the data database and deletes the file.
void HandOver(const disp* d, const mem* m, int logtype) {
  std::string path;
  int fd = NewProtocolFile(&path);
  if (fd < 0) return;
  bool written = vos::WriteAll(fd, MemPtr(m), MemLen(m));
  ::close(fd);
  const uint32_t id = static_cast<uint32_t>(d->id) + kJobObjectKind;
  int taken = written &&
              ExecuteStr(0, "LOGS=%u LOGTYPE=%d STORE=%d DT=%u CODE=%d LOGDATA=\"%s\"", id, logtype,
                         StoreDay.load(), d->last_start.load(), d->lastcode.load(), path.c_str());
  if (!taken) std::remove(path.c_str());
}

// The file's contents as the job log; output beyond kMaxCommandLog is left out with a note.
void LoadCommandLog(disp* d, int fd) {
  MemReset(&d->joblog);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  off_t keep = std::min(st.st_size, kMaxCommandLog);
  std::vector<char> bytes(static_cast<size_t>(keep));
  ssize_t n = keep > 0 ? ::pread(fd, bytes.data(), bytes.size(), 0) : 0;
  if (n > 0) MemAdd(&d->joblog, bytes.data(), static_cast<size_t>(n));
  if (st.st_size > keep) {
    MemPrintf(&d->joblog, "\n*** %lld bytes more output not kept\n",
              static_cast<long long>(st.st_size - keep));
  }
}

// The lines that say how a command ended, beyond its exit code.
std::string EndLines(const RunControl& control, int32_t limit) {
  char text[200];
  std::string lines;
  if (control.timed_out) {
    std::snprintf(text, sizeof text, "*** Stopped: time limit of %d s passed\n", limit);
    lines += text;
  } else if (control.stopped) {
    lines += "*** Stopped: the scheduler stops\n";
  }
  std::snprintf(text, sizeof text, "*** Wait status 0x%04X\n",
                static_cast<unsigned>(control.status));
  return lines + text;
}

void RunProgramJob(disp* d) {
  const char* option = d->option.c_str();
  ThreadLog("DispThread(%s). RUN '%s'", d->shname.c_str(), option);
  std::string event = "RUN '" + d->option + "'";
  LastEvent(d, event.c_str());
  RunControl control;
  control.limit_s = d->limit;
  control.stop = SchedulerStops;
  if (d->option.size() >= 2 && d->option[1] == '@') {
    std::string path;
    int fd = NewProtocolFile(&path);
    if (fd < 0) {
      d->lastcode = -1;
      LastEvent(d, "*** Error: no protocol file");
    } else {
      std::string head = "*** RunCommand(" + d->option + ")\n";
      vos::WriteAll(fd, head.data(), head.size());
      // The command is the text after the '@'; its first character is the operator's marker.
      std::string command = d->option.substr(2);
      uint32_t code = 0;
      std::string tail;
      if (RunCommand(command.data(), fd, 1, &code, &control) == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "*** Error while run, GetLastError()=%d\n",
                      static_cast<int>(code));
        tail = text;
        LastEvent(d, text);
        d->lastcode = -1;
      } else {
        d->lastcode = static_cast<int32_t>(code);
        tail = EndLines(control, d->limit);
      }
      ::lseek(fd, 0, SEEK_END);
      vos::WriteAll(fd, tail.data(), tail.size());
      LoadCommandLog(d, fd);
      ::close(fd);
      std::remove(path.c_str());
    }
  } else {
    d->lastcode = RunShellCommand(option, -1, &control);
    std::string tail = EndLines(control, d->limit);
    MemAdd(&d->joblog, tail.data(), tail.size());
  }
  ThreadLog("DispThread(%s). ENDRUN '%s' with code %d (errno=%d) status=0x%X", d->shname.c_str(),
            option, d->lastcode.load(), errno, static_cast<unsigned>(control.status));
}

void RunXmlJob(disp* d) {
  ThreadLog("DispThread(%s).VolmoraXML() start", d->shname.c_str());
  // The whole exclude list: a cut one would break the quotes of the options.
  std::string options = d->option;
  if (!d->exclude.empty()) options = d->option + " EXCLUDE=\"" + d->exclude + "\"";
  d->lastcode = VolmoraXML2(d->action, &d->doc, &d->result, EventProc2, options.c_str(), d);
  ThreadLog("DispThread(%s).VolmoraXML() stop [%d]", d->shname.c_str(), d->lastcode.load());
}

std::mutex& FailureLogLock() {
  static std::mutex lock;
  return lock;
}

// "<data folder>/Logs/DispTask.log": appends a failed run's log, after moving a file of more than
// 10,000,000 bytes to "DispTask.log1" (replacing the older one).
void AppendFailureLog(const char* text, size_t length) {
  std::lock_guard<std::mutex> guard(FailureLogLock());
  const std::string folder = DispDataPath() + "/Logs";
  const std::string file = folder + "/DispTask.log";
  vos::MakeFolders(folder);
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && st.st_size > kFailureLogLimit) {
    const std::string older = file + "1";
    std::remove(older.c_str());
    std::rename(file.c_str(), older.c_str());
  }
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, vos::kDataFileMode);
  if (fd < 0) {
    DebugMsg("AfterStart(): %s cannot be written: errno %d", file.c_str(), errno);
    return;
  }
  vos::WriteAll(fd, text, length);
  ::close(fd);
}

}  // namespace

std::string DispDataPath() {
  return VolmoraPath[0] != '\0' ? std::string(VolmoraPath) : vcore::DataPath();
}

void DispThread(void* record) {
  auto* d = static_cast<disp*>(record);
  vos::NameThisThread("DISP " + std::to_string(d->id));
  const pid_t tid = CurrentThreadId();
  errno = 0;
  const int old_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  const bool raised = errno == 0 && old_nice > kAboveNormalNice &&
                      setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kAboveNormalNice) == 0;
  d->thread_id = tid;
  PutValue(d, "TID", 3, static_cast<uint32_t>(tid));
  d->lastcode = 0;
  MemReset(&d->joblog);
  MemReset(&d->result);
  try {
    char when[kFormatTimeSize];
    FormatTime(when, "%x %X", d->last_start);
    MemPrintf(&d->joblog, "\n=== %s  TID=%d jb%04d [%s] %s\n", when, static_cast<int>(tid), d->id,
              d->shname.c_str(), d->name.c_str());
    if (d->forced) {
      CCprintf(thistask, "\n=== %s  TID=%d jb%04d [%s] %s\n", when, static_cast<int>(tid), d->id,
               d->shname.c_str(), d->name.c_str());
    }
    if (d->action == kXmlRunProgram) {
      RunProgramJob(d);
    } else {
      RunXmlJob(d);
    }
    if (StoreDay > 0 && MemLen(&d->result) > 0 && HostRunning()) HandOver(d, &d->result, 1);
  } catch (const std::runtime_error& e) {
    MemPrintf(&d->joblog, "---DispThread() : '%s' while run job\n", e.what());
    d->lastcode = 0;
    ThreadLog("DispThread(%s).VolmoraXML() exception", d->shname.c_str());
  } catch (...) {
    MemPrintf(&d->joblog, "---DispThread() : exeption while run job\n");
    d->lastcode = 0;
    ThreadLog("DispThread(%s).VolmoraXML() exception", d->shname.c_str());
  }
  if (raised) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), old_nice);
  AfterStart(d);
  MemChk();
}

int EventProc2(const char* text, void* record) {
  auto* d = static_cast<disp*>(record);
  int result = 0;
  if (DispNow() - d->last_start > static_cast<uint32_t>(d->limit.load()) || SchedulerStops()) {
    result = kXmlJobAbort;
  }
  if (text == nullptr || text[0] == '\0' || std::strcmp(text, "\n") == 0) return result;
  if (CurrentThreadId() != d->thread_id) {
    DebugMsg("VolmoraHost.DispTsk: alien event");
    return 0;
  }
  const size_t length = std::strlen(text);
  std::vector<char> value(length + 1);
  if (std::strncmp(text, "DEV=", 4) == 0) {
    if (StrGetKey(text, "DEV", value.data(), value.size()) && value[0] != '\0') {
      std::string device = value.data();
      if (StrGetKey(text, "CODE", value.data(), value.size()) &&
          std::strcmp(value.data(), "1") == 0) {
        if (!d->exclude.empty()) d->exclude += ',';
        d->exclude += device;
      }
    }
  } else if (std::strncmp(text, "SESLIM=", 7) == 0) {
    if (StrGetKey(text, "SESLIM", value.data(), value.size())) {
      long seconds = std::strtol(value.data(), nullptr, 10);
      d->limit = static_cast<int32_t>(std::clamp<long>(seconds, INT32_MIN, INT32_MAX));
    }
  } else if (std::strncmp(text, "STATE=", 6) == 0) {
    return result;
  }
  LastEvent(d, text);
  MemAdd(&d->joblog, text, length);
  if (d->forced) CCputs(thistask, text);
  const auto last = static_cast<unsigned char>(text[length - 1]);
  if (last >= 0x01 && last <= 0x7F) {
    MemAdd(&d->joblog, "\n", 1);
    if (d->forced) CCputs(thistask, "\n");
  }
  return result;
}

void AfterStart(disp* d) {
  const uint32_t now = DispNow();
  const int32_t code = d->lastcode;
  const bool forced = d->forced != 0;
  char when[kFormatTimeSize];
  FormatTime(when, "%x %X", now);
  MemPrintf(&d->joblog, "\n=== %s  Код завершения (%d)\n", when, code);
  if (forced) CCprintf(thistask, "\n=== %s  Код завершения (%d)\n", when, code);
  const uint32_t last_start = d->last_start;
  PutValue(d, "LastStart", 2, last_start);
  PutValue(d, "LastCode", 3, static_cast<uint32_t>(code));
  if (StoreDay > 0 && HostRunning()) HandOver(d, &d->joblog, 0);
  if (!forced) {
    char text[1024];
    if (code > 0) {
      if (d->react1 != 0) {
        std::snprintf(text, sizeof text, "@%lld %s [%s] ВЫПОЛНЕНО [%d], %d сек", d->react1 - 1ll,
                      d->shname.c_str(), d->name.c_str(), code, static_cast<int>(now - last_start));
        Log(5, text);
      }
    } else {
      if (HostRunning()) AppendFailureLog(MemPtr(&d->joblog), MemLen(&d->joblog));
      if (d->retries_left <= 0 && d->react0 != 0) {
        std::snprintf(text, sizeof text, "@%lld %s [%s] НЕ ВЫПОЛНЕНО [%d]", d->react0 - 1ll,
                      d->shname.c_str(), d->name.c_str(), code);
        Log(5, text);
      }
    }
  }
  NextStartAfterRun(d, code);
  if (!forced) PutValue(d, "NextStart", 2, d->next_start);
  MemFree(&d->joblog);
  d->thread_id = 0;
  if (d->node > 0) MyRegCntrl(d->node, code > 0 ? kDispIdle : kDispFailed);
  d->forced = 0;
  d->running = 0;
}

}  // namespace vhost
