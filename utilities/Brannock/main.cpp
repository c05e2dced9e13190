// Brannock, the database cleanup: deletes the measured data of parameters and devices that no
// longer exist, after asking (see cleanup.h). Answers come from the terminal, or from a script
// on the standard input. Exit status 1 after a full run, 0 when it stopped early.
#include <cstdio>
#include <string>

#include "appbase/program_start/program_start.h"
#include "utilities/Brannock/answers.h"
#include "utilities/Brannock/cleanup.h"

namespace {

const vapp::ProgramUse kUse{
    "Brannock",
    "the database cleanup: deletes the measured data of parameters and devices the configuration no longer holds.",
    "usage: Brannock\n"
    "It asks before each step: answer on the terminal, or from a script on standard input\n"
    "(printf 'YYNYYY' | Brannock; the end of the input answers N). Stop the host first.\n"
    "Exit status: 1 after a full run, 0 when it stopped early, 2 wrong call, 78 no installation.\n",
    vapp::NoArgument};

}  // namespace

int main(int argc, char** argv) {
  if (int end = vapp::StartProgram(kUse, argc, argv); end != vapp::kGoOn) return end;
  brannock::Answers answers(stdin, stdout);
  brannock::Cleanup cleanup(answers, stdout);
  return cleanup.Run();
}
