// Console output of the tasks: the per-task ring, the process console, the copy into the task's
// log file, key input and the cursor calls (as ANSI sequences in the ring).
#include "host/tasks/task_console.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "platform/os/installation.h"
#include "platform/os/file_io.h"

using namespace vcommon;

namespace vhost {

// A task's text goes into its own ring when it has one, otherwise to standard output if that is a
// terminal, and may also be appended to a log file. The print calls all end in CCputs, while the
// cursor calls put escape sequences only into a ring and so have no effect for a task without a
// console. The console list and the index of the shown entry are shared under TaskServCrSect, and
// keys are given only to the task that index selects. Each ring has its own lock, so reading one
// does not hold up the task list.
_task* ConsoledTskLst[64] = {};
int nConsoledTsk = 0;
int CurrentConsoledTsk = 0;
std::atomic<int> FileLogSwitch{0};

// written_ counts every byte ever written and never goes back; a byte's place in the ring is its
// count modulo kBytes.
void TaskConsole::Write(const char* text, size_t n) {
  std::lock_guard<std::mutex> guard(lock_);
  // Of a text longer than the ring only the tail is stored, but written_ still advances by the
  // full length: for 70000 bytes, 4464 are skipped and 65536 copied.
  if (n > kBytes) {
    written_ += n - kBytes;
    text += n - kBytes;
    n = kBytes;
  }
  size_t at = static_cast<size_t>(written_ % kBytes);
  // The copy is split where the ring wraps: 10 bytes at offset 65530 become 6 at the end and 4 at
  // the start.
  size_t first = std::min(n, kBytes - at);
  std::memcpy(ring_.data() + at, text, first);
  std::memcpy(ring_.data(), text + first, n - first);
  written_ += n;
}

// The position belongs to the caller, so several readers can follow one ring independently.
std::string TaskConsole::Read(uint64_t* position) const {
  std::lock_guard<std::mutex> guard(lock_);
  uint64_t from = *position;
  // A reader that fell behind loses the overwritten bytes: with 70000 written, position 0 moves up
  // to 4464. A position past the end is pulled back and yields an empty string.
  if (written_ > kBytes && from < written_ - kBytes) from = written_ - kBytes;
  if (from > written_) from = written_;
  std::string out;
  out.reserve(written_ - from);
  for (uint64_t i = from; i < written_; ++i) out += ring_[i % kBytes];
  *position = written_;
  return out;
}

namespace {

void AppendToLog(const _task* task, const char* text, size_t n) {
  std::string folder = vcore::DataPath() + "/Logs";
  std::string file = folder + "/" + task->name + ".LOG";
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, vos::kDataFileMode);
  // The folder is made only after a failed open, so the usual call costs one open. If the second
  // try fails too, the text is dropped.
  if (fd < 0 && vos::MakeFolders(folder) == 0) {
    fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, vos::kDataFileMode);
  }
  if (fd < 0) return;
  ssize_t w = ::write(fd, text, n);
  (void)w;
  ::close(fd);
}

void ConsoleWrite(TaskConsole* console, const std::string& text) {
  if (console != nullptr) console->Write(text.data(), text.size());
}

// Takes TaskServCrSect itself, so the caller must not hold it.
bool Shown(const _task* task) {
  std::lock_guard<std::mutex> guard(TaskServCrSect());
  return nConsoledTsk > 0 && CurrentConsoledTsk >= 0 && CurrentConsoledTsk < nConsoledTsk &&
         ConsoledTskLst[CurrentConsoledTsk] == task;
}

// The virtual-key code of a byte read from a terminal.
int KeyCode(unsigned char c) {
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  if (c == '\n' || c == '\r') return 13;
  return c;
}

// A task whose record is freed leaves the list and loses its console.
void FreeConsoleOf(_task* task) {
  // Runs as a free hook with TaskServCrSect already held, which is why ForgetConsoledTask does not
  // lock.
  ForgetConsoledTask(task);
  delete task->console;
  task->console = nullptr;
}

// Set once the keys' input has ended (a host started without a terminal reads /dev/null or a
// closed pipe): a loop that asks for a key every pass then costs no system call.
std::atomic<bool> g_keys_ended{false};

}  // namespace

int TaskAllocConsole(_task* task) {
  if (task == nullptr) return 0;
  AddTaskFreeHook(FreeConsoleOf);
  std::lock_guard<std::mutex> guard(TaskServCrSect());
  for (int i = 0; i < nConsoledTsk; ++i) {
    if (ConsoledTskLst[i] == task) return 1;
  }
  if (nConsoledTsk >= 63) return 0;
  if (task->console == nullptr) task->console = new TaskConsole;
  ConsoledTskLst[nConsoledTsk++] = task;
  return 1;
}

void ForgetConsoledTask(_task* task) {
  for (int i = 0; i < nConsoledTsk; ++i) {
    if (ConsoledTskLst[i] != task) continue;
    std::memmove(&ConsoledTskLst[i], &ConsoledTskLst[i + 1],
                 sizeof(_task*) * static_cast<size_t>(nConsoledTsk - i - 1));
    ConsoledTskLst[--nConsoledTsk] = nullptr;
    // Keeps the same console shown when an earlier entry goes: with index 2 shown, removing entry
    // 0 makes it 1. If the shown entry was the last, the one before it is shown; an emptied list
    // leaves 0.
    if (CurrentConsoledTsk > i || CurrentConsoledTsk >= nConsoledTsk) {
      CurrentConsoledTsk = CurrentConsoledTsk > 0 ? CurrentConsoledTsk - 1 : 0;
    }
    return;
  }
}

void CCputs(_task* task, const char* text) {
  if (task == nullptr || text == nullptr) return;
  size_t n = std::strlen(text);
  if (task->console != nullptr) {
    task->console->Write(text, n);
  } else if (isatty(STDOUT_FILENO)) {
    std::fwrite(text, 1, n, stdout);
    std::fflush(stdout);
  }
  if (task->logflag && FileLogSwitch) AppendToLog(task, text, n);
}

void Cputs(const char* text) { CCputs(GetCurTask(), text); }

void Cputc(int c) {
  char text[2] = {static_cast<char>(c), '\0'};
  Cputs(text);
}

void CCvprintf(_task* task, const char* fmt, va_list ap) {
  // Longer output is cut to 1023 bytes plus the terminator.
  char text[1024];
  std::vsnprintf(text, sizeof text, fmt, ap);
  CCputs(task, text);
}

void Cprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  CCvprintf(GetCurTask(), fmt, ap);
  va_end(ap);
}

void CCprintf(_task* task, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  CCvprintf(task, fmt, ap);
  va_end(ap);
}

int Cgetch() {
  _task* t = GetCurTask();
  if (t == nullptr || t->console == nullptr || !Shown(t) || g_keys_ended.load(std::memory_order_relaxed)) return -1;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 0) != 1 || (p.revents & POLLIN) == 0) return -1;
  unsigned char c;
  ssize_t n = ::read(STDIN_FILENO, &c, 1);
  // Zero bytes from a pipe or file mean the input is over for good. At a terminal more keys can
  // follow, so the flag stays clear.
  if (n == 0 && !isatty(STDIN_FILENO)) g_keys_ended = true;
  if (n != 1) return -1;
  return KeyCode(c);
}

int ConsoleKeyFd() {
  _task* t = GetCurTask();
  if (t == nullptr || t->console == nullptr || !Shown(t) || !isatty(STDIN_FILENO)) return -1;
  return STDIN_FILENO;
}

void CCgotoxy(TaskConsole* console, int column, int row) {
  // The sequence wants the row first: column 5, row 2 gives "2;5H".
  ConsoleWrite(console, "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H");
}

void Cgotoxy(int column, int row) {
  _task* t = GetCurTask();
  if (t != nullptr) CCgotoxy(t->console, column, row);
}

void CCclrrow(TaskConsole* console) { ConsoleWrite(console, "\x1b[K"); }

void Cclrrow() {
  _task* t = GetCurTask();
  if (t != nullptr) CCclrrow(t->console);
}

void Cclrscr() {
  _task* t = GetCurTask();
  if (t != nullptr) ConsoleWrite(t->console, "\x1b[s\x1b[2J\x1b[u");  // blank 80 x 24, cursor stays
}

void CSetCursorInfo(int size, int visible) {
  _task* t = GetCurTask();
  if (t == nullptr) return;
  t->cursor_size = size < 1 ? 1 : size > 100 ? 100 : size;
  t->cursor_visible = visible;
  ConsoleWrite(t->console, visible ? "\x1b[?25h" : "\x1b[?25l");
}

}  // namespace vhost
