// The core's self test: the parts of the core that a running host needs in its own process.
#include <string>

#include "platform/core/status/core_main.h"
#include "platform/core/volmora.h"

using namespace vcommon;

int SelfTest(int, SelfTestProc callback) {
  int faults = 0;
  auto report = [&](bool ok, const char* good, const char* bad) {
    if (ok) {
      callback(0, good);
    } else {
      ++faults;
      callback(1, (std::string("ALARM=SELFTEST TXT=\"") + bad + "\"").c_str());
    }
  };
  report(vcore::MainThreadRunning(), "SelfTest: the core's tick runs",
         "the core's tick does not run");
  report(vcore::StatusNode(0, nullptr, false) == 0, "SelfTest: the status store answers",
         "the status store cannot be opened");
  return faults;
}
