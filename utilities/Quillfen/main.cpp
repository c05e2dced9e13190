// Quillfen: runs the core's XML job entry from the command line, for scheduled jobs and scripts
// (see quillfen.h for the arguments and the exit status). The log goes to the console and to
// "<DataPath>/Logs/Quillfen.log"; the job's errors go to standard error, and the log's last line
// is the exit status.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "appbase/program_start/program_start.h"
#include "utilities/Quillfen/quillfen.h"

namespace {

const vapp::ProgramUse kUse{
    "Quillfen", "runs one XML job of the core per input file (or once without one), for scheduled jobs and scripts.",
    "usage: Quillfen [ACTION=n] [INPUT=file-or-mask] [OUTPUT=file] [option ...]\n"
    "ACTION= the job (0 export, 1 configuration export, 2 configuration replacement, 3 import, ...);\n"
    "INPUT= a file, or a mask with wildcards (quoted on the shell) whose every file is run;\n"
    "OUTPUT= the file of the job's result document or protocol; every other KEY=value is a job option.\n"
    "Exit status: 0 done, 1 not everything done or a named INPUT= file missing, 2 wrong call or an error\n"
    "inside the job, 3 input refused, 4 database failure, 5 aborted, 78 no installation.\n",
    vapp::NotAnOption};

// A crash inside the job entry ends the run with the status of an error inside it.
void CrashFilter(int) {
  static const char kText[] = "Quillfen: ExceptionFilter\n\nEND EXECUTE by UnhandledExceptionFilter()\n";
  ssize_t n = write(STDERR_FILENO, kText, sizeof kText - 1);
  (void)n;
  _exit(2);
}

void InstallCrashFilter() {
  struct sigaction sa {};
  sa.sa_handler = CrashFilter;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGFPE, SIGBUS, SIGILL}) sigaction(sig, &sa, nullptr);
}

// Started right after boot, the program lets the machine's services come up first.
void WaitForUptime() {
  struct timespec up {};
  if (clock_gettime(CLOCK_BOOTTIME, &up) != 0 || up.tv_sec >= 60) return;
  struct timespec rest {60 - up.tv_sec, 0};
  while (nanosleep(&rest, &rest) != 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (int end = vapp::StartProgram(kUse, argc, argv); end != vapp::kGoOn) return end;
  InstallCrashFilter();
  WaitForUptime();
  quillfen::Arguments args;
  std::string error;
  if (!quillfen::ParseArguments(std::vector<std::string>(argv + 1, argv + argc), &args, &error)) {
    std::fprintf(stderr, "Quillfen: %s\n", error.c_str());
    return 2;
  }
  importer::ImporterLog log("Quillfen");
  std::fputs("\n=== VolmoraXML console * command line version ===\n", stdout);
  int jobs = 0;
  int result = quillfen::RunJobs(args, log, &jobs);
  return log.Exit(quillfen::ExitStatus(args, result, jobs));
}
