// Brannock, the database cleanup: deletes the measured data of parameters and devices that no
// longer exist, after asking (see cleanup.h). Answers come from the terminal, or from a script
// on the standard input. Exit status 1 after a full run, 0 when it stopped early.
#include <cstdio>
#include <string>

#include "platform/os/installation.h"
#include "utilities/Brannock/answers.h"
#include "utilities/Brannock/cleanup.h"

int main() {
  std::string missing = vos::InstallationMissing();
  if (!missing.empty()) {
    std::fprintf(stderr, "Brannock: %s\n", missing.c_str());
    return vos::kExitNoInstallation;
  }
  brannock::Answers answers(stdin, stdout);
  brannock::Cleanup cleanup(answers, stdout);
  return cleanup.Run();
}
