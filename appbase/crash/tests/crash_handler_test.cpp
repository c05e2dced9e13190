// The crash handler: a child that faults leaves a report naming the fault and the faulting
// function, runs the orderly end and ends by its signal, so that a service manager restarts it.
#include "appbase/crash/crash_handler.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>

#include "appbase/crash/crash_report.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace testing_support;

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct CrashCase {
  const char* mode;
  int signo;
  const char* exception;  // "Exception code: ..." line
  const char* function;   // a frame of the call stack
};

// GoogleTest finds this by argument-dependent lookup and prints the mode instead of the raw bytes
// of the struct.
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.mode; }

class CrashReport : public ::testing::TestWithParam<CrashCase> {};

// Runs the child once per case and checks three things it leaves behind: the report file, the
// program log and the marker written by its shutdown hook.
TEST_P(CrashReport, NamesTheFaultAndTheFunction) {
  const CrashCase& c = GetParam();
  TempHome home;
  std::string report = home.File("Logs/VolmoraHost_crash.log");
  std::string marker = home.File("marker");
  // The earlier text must survive at the start of the file, which shows that the handler appends
  // and does not truncate.
  WriteFile(report, "earlier report\n");  // reports are appended
  RunResult r = RunProgram({ProgramPath("../tests/crash_child"), c.mode, report, marker},
                           {{"VOLMORA_HOME", home.Path()}});
  // Death by a signal is expected as 128 plus its number: SIGSEGV, 11 on Linux, gives 139. A
  // normal exit would give the child's own 2 or 3 instead.
  EXPECT_EQ(r.status, 128 + c.signo) << r.err;
  std::string text = ReadFile(report);
  // Searching backwards from position 0 can match at the very start alone, so this is a prefix
  // test.
  EXPECT_EQ(text.rfind("earlier report\n", 0), 0u);
  // The time of the report as asctime writes it.
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(//=========================  [A-Z][a-z]{2} [A-Z][a-z]{2} [ 123]\d )"
                       R"(\d\d:\d\d:\d\d \d{4}\n)")))
      << text;
  EXPECT_TRUE(Contains(text, std::string("Exception code: ") + c.exception + "\n")) << text;
  EXPECT_TRUE(Contains(text, "Faulting module: ")) << text;
  EXPECT_TRUE(Contains(text, "\n---- VolmoraHost info:\nThreadId=")) << text;
  EXPECT_TRUE(Contains(text, "Task: CHILDTASK\n")) << text;
  EXPECT_TRUE(Contains(text, "\nRegisters:\nRAX:")) << text;
  EXPECT_TRUE(Contains(text, "\nStack dump:\n")) << text;
  EXPECT_TRUE(Contains(text, "\nCall stack:\n")) << text;
  // The '+' ties the name to the displacement that WriteCallStack adds, so the function must
  // appear as a resolved frame and not merely somewhere in the text.
  EXPECT_TRUE(Contains(text, std::string(c.function) + "+")) << text;
  EXPECT_TRUE(Contains(text, "   Memory near-dump: ")) << text;
  EXPECT_TRUE(Contains(text, "\nEND Call stack\n")) << text;
  EXPECT_TRUE(Contains(text, "---- Thread logs:\n")) << text;
  // The orderly end: the log line and the program's shutdown hook.
  std::string log = ReadFile(home.File("Logs/volmora.log"));
  // The log lies under the home passed in VOLMORA_HOME, so the child's log is separate from that
  // of the test program.
  EXPECT_TRUE(Contains(log, "MSJUnhandledExceptionFilter(): Shutdown"));
  EXPECT_TRUE(Contains(log, "[error] MSJUnhandledExceptionFilter(): crash report in " + report))
      << log;
  EXPECT_EQ(ReadFile(marker), "shutdown\n");
}

// "overflow" and "thread" run the same endless recursion, on the main thread and on a second one
// that first calls PrepareThread. "abort" expects "main" because main calls std::abort directly.
INSTANTIATE_TEST_SUITE_P(
    Faults, CrashReport,
    ::testing::Values(
        CrashCase{"segv", SIGSEGV, "C0000005 ACCESS_VIOLATION", "CrashChildFaultingFunction"},
        CrashCase{"divide", SIGFPE, "C0000094 INT_DIVIDE_BY_ZERO", "CrashChildDivide"},
        CrashCase{"overflow", SIGSEGV, "C00000FD STACK_OVERFLOW", "CrashChildRecurse"},
        CrashCase{"thread", SIGSEGV, "C00000FD STACK_OVERFLOW", "CrashChildRecurse"},
        CrashCase{"abort", SIGABRT, "E0000006 Aborted", "main"}),
    [](const auto& info) { return std::string(info.param.mode); });

// Checks two steps in a row: signal, si_code and nearness to the stack pointer give a code, and
// the code gives a name. The two SEGV_MAPERR rows differ in near_sp alone, which separates a stack
// overflow from another bad access.
TEST(CrashHandler, ExceptionNames) {
  struct {
    int signo, code;
    bool near_sp;
    const char* name;
  } const cases[] = {
      {SIGSEGV, SEGV_MAPERR, false, "ACCESS_VIOLATION"},
      {SIGSEGV, SEGV_MAPERR, true, "STACK_OVERFLOW"},
      {SIGBUS, BUS_ADRALN, false, "DATATYPE_MISALIGNMENT"},
      {SIGBUS, BUS_ADRERR, false, "IN_PAGE_ERROR"},
      {SIGFPE, FPE_INTDIV, false, "INT_DIVIDE_BY_ZERO"},
      {SIGFPE, FPE_INTOVF, false, "INT_OVERFLOW"},
      {SIGFPE, FPE_FLTDIV, false, "FLT_DIVIDE_BY_ZERO"},
      {SIGFPE, FPE_FLTINV, false, "FLT_INVALID_OPERATION"},
      {SIGFPE, FPE_FLTSUB, false, "ARRAY_BOUNDS_EXCEEDED"},
      {SIGILL, ILL_ILLOPC, false, "ILLEGAL_INSTRUCTION"},
      {SIGILL, ILL_PRVOPC, false, "PRIV_INSTRUCTION"},
      {SIGTRAP, TRAP_BRKPT, false, "BREAKPOINT"},
      {SIGTRAP, TRAP_TRACE, false, "SINGLE_STEP"},
      {SIGABRT, 0, false, "Aborted"},
  };
  for (const auto& c : cases) {
    uint32_t code = vapp::MSJExceptionHandler::ExceptionCode(c.signo, c.code, c.near_sp);
    EXPECT_STREQ(vapp::MSJExceptionHandler::GetExceptionString(code), c.name) << c.signo << "/" << c.code;
  }
  // A code outside the table still gives a printable name, not a null pointer.
  EXPECT_STREQ(vapp::MSJExceptionHandler::GetExceptionString(0x12345678), "UNKNOWN");
}

TEST(CrashHandler, ShortNamesOfMangledSymbols) {
  struct {
    const char* mangled;
    // For names that cannot be shortened the expected text is the mangled input itself.
    // "_Z99short" claims 99 characters but has 5.
    const char* name;
  } const cases[] = {
      {"_Z26CrashChildFaultingFunctionv", "CrashChildFaultingFunction"},
      {"_ZN4host7consoleC2Ev", "host::console::console"},
      {"_ZN4host7consoleD0Ev", "host::console::~console"},
      {"_ZN12_GLOBAL__N_17HandlerEiP9siginfo_tPv", "(anonymous namespace)::Handler"},
      {"_ZNK3foo3barEv", "foo::bar"},
      {"_ZL5localv", "local"},
      {"_ZNSt6vectorIiE9push_backEOi", "_ZNSt6vectorIiE9push_backEOi"},  // templates: as is
      {"main", "main"},
      {"_Z99short", "_Z99short"},
  };
  for (const auto& c : cases) {
    char out[128];
    EXPECT_STREQ(vapp::crash::ShortName(c.mangled, out, sizeof out), c.name) << c.mangled;
  }
  // "host" and its terminator fit in 6 bytes, but "::" no longer does, so the whole mangled name
  // must come back and not a cut one.
  char tiny[6];
  EXPECT_STREQ(vapp::crash::ShortName("_ZN4host7consoleC2Ev", tiny, sizeof tiny), "_ZN4host7consoleC2Ev");
}

// Follows SIGTRAP through three owners: the handler installs its own, SIG_IGN replaces it from
// outside, and Reset takes the signal back while remembering SIG_IGN as the one to restore.
TEST(CrashHandler, ResetKeepsAForeignHandlerAsThePrevious) {
  vapp::MSJExceptionHandler handler;
  struct sigaction foreign {
  }, now{};
  foreign.sa_handler = SIG_IGN;
  sigaction(SIGTRAP, &foreign, nullptr);  // someone replaced ours
  vapp::MSJExceptionHandler::Reset();
  sigaction(SIGTRAP, nullptr, &now);
  EXPECT_NE(now.sa_handler, SIG_IGN);  // ours again
  vapp::MSJExceptionHandler::SetDefHandler();
  sigaction(SIGTRAP, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);  // and the foreign one is what comes back
  // The disposition belongs to the whole process, so SIGTRAP is put back to its default for the
  // tests that follow.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGTRAP, &dfl, nullptr);
}

TEST(CrashHandler, ReportPathDefaultsBesideTheProgramAndIsCut) {
  vapp::MSJExceptionHandler handler;
  std::string def = vapp::MSJExceptionHandler::LogFileName();
  EXPECT_EQ(def.substr(def.size() - 4), ".RPT");
  EXPECT_NE(def.find("crash_handler_tests"), std::string::npos);
  std::string longer(400, 'x');
  vapp::MSJExceptionHandler::SetLogFileName(longer.c_str());
  // A name of 400 characters is kept as its first 259, cut without an error.
  EXPECT_EQ(std::string(vapp::MSJExceptionHandler::LogFileName()), longer.substr(0, 259));
}

}  // namespace
