// The programs' start step (see program_start.h).
#include "appbase/program_start/program_start.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>

#include "platform/os/installation.h"

namespace vapp {

namespace {

// Decides whether a program may go on, and otherwise prints the reason and returns the status to
// end with. StartProgram first unblocks the stop signals, then looks for --help, then applies the
// program's own argument rule, and checks for an installation last. The small predicates are
// ready-made rules that a ProgramUse can point to.
void ReleaseStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// An argument as it is shown in a message: at most 80 bytes, control characters as '?'.
std::string Shown(std::string_view argument) {
  // Cutting comes first, so the result is at most 83 bytes with the dots; the limit counts bytes,
  // not characters.
  std::string text(argument.substr(0, 80));
  for (char& c : text) {
    // Without the cast, bytes above 0x7F would be negative where char is signed and would turn
    // into '?'.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return argument.size() > 80 ? text + "..." : text;
}

}  // namespace

bool NoArgument(std::string_view) { return false; }

// The size test lets "" and "-" through and keeps argument[0] from being read on an empty view.
bool NotAnOption(std::string_view argument) { return argument.size() < 2 || argument[0] != '-'; }

bool KeyValueArgument(std::string_view argument) {
  const size_t eq = argument.find('=');
  // The first '=' ends the key, so "A=b=c" has the key A; an empty value passes, an empty key does
  // not.
  if (eq == 0 || eq == std::string_view::npos) return false;
  for (char c : argument.substr(0, eq)) {
    const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) return false;
  }
  return true;
}

std::string HelpText(const ProgramUse& use) {
  return std::string(use.name) + ": " + use.about + "\n" + use.usage;
}

int StartProgram(const ProgramUse& use, const std::vector<std::string>& args) {
  ReleaseStopSignals();
  // This pass finishes before any argument is judged, so --help wins even after an unknown
  // argument.
  for (const std::string& a : args) {
    if (a == "--help") {
      std::fputs(HelpText(use).c_str(), stdout);
      std::fflush(stdout);
      return 0;
    }
  }
  if (use.takes != nullptr) {
    for (const std::string& a : args) {
      if (use.takes(a)) continue;
      std::fprintf(stderr, "%s: unknown argument '%s'\n%s", use.name, Shown(a).c_str(), use.usage);
      return use.wrong_use;
    }
  }
  // Asked only after the argument check, so a use that needs no installation still has its
  // arguments judged.
  if (use.needs_no_installation != nullptr && use.needs_no_installation(args)) return kGoOn;
  if (std::string missing = vos::InstallationMissing(); !missing.empty()) {
    std::fprintf(stderr, "%s: %s\n", use.name, missing.c_str());
    return vos::kExitNoInstallation;
  }
  return kGoOn;
}

int StartProgram(const ProgramUse& use, int argc, char** argv) {
  // Skips the program path; with argc 0 both ends are argv, which gives an empty list.
  return StartProgram(use, std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0)));
}

}  // namespace vapp
