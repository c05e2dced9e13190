// Installing the crash handler, the handler itself and the end of a crashed program.
#include "appbase/crash/crash_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "appbase/crash/crash_report.h"
#include "platform/core/volmora.h"
#include "platform/os/file_io.h"

using namespace vcommon;

namespace vapp {

namespace {

// The order ties each signal to its slot in g_previous: index i means the same signal in the
// constructor, SetDefHandler and Reset.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
// The guard of everything after the report: a hang there ends the process.
constexpr unsigned kOrderlyEndSeconds = 10;
constexpr unsigned kShutdownWaitSeconds = 5;
// A SIGSEGV this close to the stack pointer is a stack overflow (the guard page was hit).
constexpr uintptr_t kStackOverflowReach = 64 * 1024;
constexpr size_t kHandlerStackSize = 64 * 1024;

// A fixed array, so the handler can open the report without allocating memory, which may be unsafe
// after a fault.
char g_report[MSJExceptionHandler::kPathSize];
struct sigaction g_previous[kSignalCount];
bool g_installed = false;
MSJExceptionHandler::Hooks g_hooks;
// Cached because localtime_r may take locks and is not async-signal-safe. The handler only loads
// this value.
std::atomic<long> g_utc_offset{0};
// Goes from 0 to 1 with the first fault and is not set back: the process ends after one report.
std::atomic<int> g_entered{0};

struct ExceptionName {
  uint32_t code;
  const char* name;
};
constexpr ExceptionName kNames[] = {
    {0xC0000005, "ACCESS_VIOLATION"},
    {0x80000002, "DATATYPE_MISALIGNMENT"},
    {0x80000003, "BREAKPOINT"},
    {0x80000004, "SINGLE_STEP"},
    {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008D, "FLT_DENORMAL_OPERAND"},
    {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
    {0xC000008F, "FLT_INEXACT_RESULT"},
    {0xC0000090, "FLT_INVALID_OPERATION"},
    {0xC0000091, "FLT_OVERFLOW"},
    {0xC0000092, "FLT_STACK_CHECK"},
    {0xC0000093, "FLT_UNDERFLOW"},
    {0xC0000094, "INT_DIVIDE_BY_ZERO"},
    {0xC0000095, "INT_OVERFLOW"},
    {0xC0000096, "PRIV_INSTRUCTION"},
    {0xC0000006, "IN_PAGE_ERROR"},
    {0xC000001D, "ILLEGAL_INSTRUCTION"},
    {0xC0000025, "NONCONTINUABLE_EXCEPTION"},
    {0xC00000FD, "STACK_OVERFLOW"},
    {0xC0000026, "INVALID_DISPOSITION"},
    {0x80000001, "GUARD_PAGE"},
    {0xC0000008, "INVALID_HANDLE"},
};

// The offset is the one in force at this moment. A later clock change, such as summer time,
// reaches the report only after another call, which SetLogFileName and Reset make.
void RefreshUtcOffset() {
  time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) != nullptr) g_utc_offset = local.tm_gmtoff;
}

// Declared ahead because OurAction and IsOurs refer to it, while its body needs functions defined
// further down.
void Handler(int signo, siginfo_t* info, void* context);

struct sigaction OurAction() {
  struct sigaction sa {};
  sa.sa_sigaction = Handler;
  // SA_ONSTACK runs the handler on the stack from PrepareThread; after a stack overflow the
  // thread's normal stack has no room for it. SA_SIGINFO brings the fault address and registers.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) sigaddset(&sa.sa_mask, s);  // a fault inside the handler ends the process
  return sa;
}

bool IsOurs(const struct sigaction& sa) {
  // The flag is tested first because sa_handler and sa_sigaction may share storage; the second
  // member is meaningful only with SA_SIGINFO set.
  return (sa.sa_flags & SA_SIGINFO) != 0 && sa.sa_sigaction == Handler;
}

void SleepSeconds(unsigned s) {
  timespec t{static_cast<time_t>(s), 0};
  // nanosleep writes the time left back into `t`, so an interrupting signal doesn't restart the
  // full wait.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// After the report: thread logs, the log line and the program's shutdown, each of which may take
// locks that the faulting thread held; the alarm ends the process when one of them hangs.
void OrderlyEnd(int fd) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // The program may have its own SIGALRM handler, or block the signal. Default action plus
  // unblocking in this thread makes sure the alarm really ends the process.
  sigaction(SIGALRM, &dfl, nullptr);
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr);
  // These 10 seconds cover everything below, including the fixed 5-second wait, so the logs and
  // the shutdown hook share roughly the other 5.
  alarm(kOrderlyEndSeconds);

  if (fd >= 0) {
    crash::Writer(fd).Str("---- Thread logs:\n");
    ThrPrintLog(fd);
    crash::Writer(fd).Str("\n");
    fsync(fd);
    // Closing also gives up the file lock taken in Handler, so another process waiting to write
    // its report can go on.
    close(fd);
    char line[MSJExceptionHandler::kPathSize + 64];
    snprintf(line, sizeof line, "@0MSJUnhandledExceptionFilter(): crash report in %s", g_report);
    Log(7, line);
  }
  Log(7, "@1MSJUnhandledExceptionFilter(): Shutdown");
  if (g_hooks.shutdown != nullptr) g_hooks.shutdown();
  // Gives work started by the shutdown hook time to finish in other threads before the signal ends
  // the process.
  SleepSeconds(kShutdownWaitSeconds);
  RefreshCash(4);
}

void Handler(int signo, siginfo_t* info, void* context) {
  int expected = 0;
  // The exchange succeeds for exactly one caller, so two threads faulting together can't mix their
  // reports.
  if (!g_entered.compare_exchange_strong(expected, 1)) {
    for (;;) pause();  // another thread reports; it ends the process
  }
  int saved_errno = errno;
  const auto* uc = static_cast<const ucontext_t*>(context);
  // O_APPEND without truncation keeps earlier reports. The lock below keeps processes that share
  // the file from interleaving theirs. If the open fails, the report is skipped but the orderly
  // end still runs.
  int fd = open(g_report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, vos::kDataFileMode);
  if (fd >= 0) flock(fd, LOCK_EX);
  if (g_hooks.fault_seen != nullptr) g_hooks.fault_seen();

  uintptr_t fault = reinterpret_cast<uintptr_t>(info->si_addr);
  uintptr_t sp = 0;
#if defined(__x86_64__)
  sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#endif
  // Ordered subtraction, since both values are unsigned and the fault may lie on either side of
  // the stack pointer. A distance of 65535 still counts as near, 65536 no longer.
  uintptr_t distance = fault >= sp ? fault - sp : sp - fault;
  bool near_sp = signo == SIGSEGV && distance < kStackOverflowReach;
  // A signal sent to the process (kill, raise, abort) has no fault of its own.
  uint32_t code =
      MSJExceptionHandler::ExceptionCode(signo, info->si_code > 0 ? info->si_code : 0, near_sp);
  if (fd >= 0) {
    crash::Writer w(fd);
    crash::ReportInput in{signo,
                          info,
                          uc,
                          code,
                          MSJExceptionHandler::GetExceptionString(code),
                          g_hooks.task_name != nullptr ? g_hooks.task_name() : nullptr,
                          static_cast<long>(syscall(SYS_gettid)),
                          g_utc_offset.load()};
    crash::WriteReport(w, in);
    // The writer's buffered text must reach the descriptor before fsync can put it on disk.
    w.Flush();
    fsync(fd);  // the report is on disk before anything that may hang
  }
  OrderlyEnd(fd);

  // The default action ends the process as the signal says (core dump included); a fault raised
  // by the instruction itself comes again once the handler returns.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(signo, &dfl, nullptr);
  // The signal is blocked while its handler runs, so it stays pending here and takes its default
  // action once the handler returns and the old mask is back.
  raise(signo);
  errno = saved_errno;
}

// The handler's stack of the calling thread; freed when the thread ends.
struct HandlerStack {
  void* base = nullptr;
  ~HandlerStack() {
    if (base == nullptr) return;
    // The kernel must stop using the stack before it is unmapped, or a later signal on this thread
    // would run on freed memory.
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(base, kHandlerStackSize);
  }
};

}  // namespace

MSJExceptionHandler::MSJExceptionHandler() {
  // readlink stores at most 255 bytes and adds no terminator, hence the line after it. With ".RPT"
  // and the final zero that makes 260, exactly the size of g_report. If the link can't be read,
  // the name is just ".RPT" in the working directory.
  char program[kPathSize - 4] = "";
  ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
  program[n > 0 ? n : 0] = '\0';
  std::memcpy(g_report, program, std::strlen(program) + 1);
  std::strcat(g_report, ".RPT");
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction ours = OurAction();
    sigaction(kSignals[i], &ours, &g_previous[i]);
  }
  g_installed = true;
  RefreshUtcOffset();
  PrepareThread();
}

MSJExceptionHandler::~MSJExceptionHandler() { SetDefHandler(); }

void MSJExceptionHandler::SetLogFileName(const char* path) {
  if (path == nullptr) return;
  // Keeps up to 259 bytes, leaving one for the terminator; a longer path is cut without notice. A
  // null path leaves the current one in place.
  size_t n = strnlen(path, kPathSize - 1);
  std::memcpy(g_report, path, n);
  g_report[n] = '\0';
  RefreshUtcOffset();
}

const char* MSJExceptionHandler::LogFileName() { return g_report; }

void MSJExceptionHandler::SetDefHandler() {
  // Makes a second call harmless, for instance the destructor after an explicit call: handlers
  // installed by others in the meantime are not overwritten.
  if (!g_installed) return;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  g_installed = false;
}

void MSJExceptionHandler::Reset() {
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction ours = OurAction(), replaced{};
    sigaction(kSignals[i], &ours, &replaced);
    bool same_as_previous = replaced.sa_handler == g_previous[i].sa_handler;
    // Remembering our own action would make SetDefHandler "restore" this very handler. If the
    // action replaced is already the remembered one, as after SetDefHandler, nothing changes.
    if (!IsOurs(replaced) && !same_as_previous) g_previous[i] = replaced;
  }
  g_installed = true;
  RefreshUtcOffset();
}

const char* MSJExceptionHandler::GetExceptionString(uint32_t code) {
  for (const ExceptionName& e : kNames) {
    if (e.code == code) return e.name;
  }
  // The low byte carries the signal number: 0xE0000006 gives 6, SIGABRT, whose description is
  // "Aborted". A number without a description falls through to "UNKNOWN".
  if ((code & 0xFFFFFF00u) == kExSignalBase) {
    const char* text = sigdescr_np(static_cast<int>(code & 0xFF));
    if (text != nullptr) return text;
  }
  return "UNKNOWN";
}

// Signals or si_codes without a case of their own reach the last line. A SIGFPE sent by kill
// arrives from Handler with si_code 0, matches no FPE case and becomes 0xE0000008.
uint32_t MSJExceptionHandler::ExceptionCode(int signo, int si_code, bool near_stack_pointer) {
  switch (signo) {
    case SIGSEGV: return near_stack_pointer ? kExStackOverflow : kExAccessViolation;
    case SIGBUS: return si_code == BUS_ADRALN ? 0x80000002 : 0xC0000006;
    case SIGFPE:
      switch (si_code) {
        case FPE_INTDIV: return kExIntDivideByZero;
        case FPE_INTOVF: return 0xC0000095;
        case FPE_FLTDIV: return 0xC000008E;
        case FPE_FLTOVF: return 0xC0000091;
        case FPE_FLTUND: return 0xC0000093;
        case FPE_FLTRES: return 0xC000008F;
        case FPE_FLTINV: return 0xC0000090;
        case FPE_FLTSUB: return 0xC000008C;
        default: break;
      }
      break;
    case SIGILL: return si_code == ILL_PRVOPC || si_code == ILL_PRVREG ? 0xC0000096 : 0xC000001D;
    case SIGTRAP: return si_code == TRAP_TRACE ? 0x80000004 : 0x80000003;
    default: break;
  }
  return kExSignalBase + static_cast<uint32_t>(signo);
}

void MSJExceptionHandler::PrepareThread() {
  thread_local HandlerStack stack;
  if (stack.base != nullptr) return;
  stack_t current{};
  // A thread that already has an alternate stack, set up by other code, keeps it; `base` stays
  // null, so that stack is not freed here.
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  void* base =
      mmap(nullptr, kHandlerStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = base;
  ss.ss_size = kHandlerStackSize;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(base, kHandlerStackSize);
    return;
  }
  // Set only after the kernel has accepted the stack, so the destructor frees nothing that wasn't
  // installed. It also makes later calls on this thread return at once.
  stack.base = base;
}

// The hooks are copied without a lock, so set them before threads that may fault are running. A
// hook left null is skipped.
void MSJExceptionHandler::SetHooks(const Hooks& hooks) { g_hooks = hooks; }

}  // namespace vapp
