// Quillfen: runs the core's XML job entry from the command line, for scheduled jobs and scripts
// (see quillfen.h for the arguments and the exit status). The log goes to the console and to
// "<DataPath>/Logs/Quillfen.log".
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/os/installation.h"
#include "utilities/Quillfen/quillfen.h"

namespace {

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
  InstallCrashFilter();
  WaitForUptime();
  std::string missing = vos::InstallationMissing();
  if (!missing.empty()) {
    std::fprintf(stderr, "Quillfen: %s\n", missing.c_str());
    return vos::kExitNoInstallation;
  }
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
  return quillfen::ExitStatus(args, result, jobs);
}
