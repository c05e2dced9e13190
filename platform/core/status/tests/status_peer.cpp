// A second program for the store's cross-process tests: runs the steps given as arguments against
// the installation of VOLMORA_HOME, one after another, and ends.
//   set PATH NUMBER | text PATH TEXT | state PATH CODE | get PATH | post RECORD | refresh CODE |
//   task NAME | sleep MS
// "get" prints the value (a number or a text) and a line feed, or "absent".
// Exit status 0 when every step succeeded, else the number of the failed step.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/core/volmora.h"

using namespace vcommon;

int main(int argc, char** argv) {
  int step = 0;
  for (int i = 1; i < argc; ++step) {
    std::string verb = argv[i];
    if (i + 1 >= argc) return step + 1;
    const char* arg = argv[i + 1];
    bool ok = true;
    if (verb == "set" && i + 2 < argc) {
      int32_t v = static_cast<int32_t>(std::strtol(argv[i + 2], nullptr, 0));
      ok = MyRegCrKey(0, arg, 3, &v) > 0;
      i += 3;
    } else if (verb == "text" && i + 2 < argc) {
      ok = MyRegCrKey(0, arg, 1, "%s", argv[i + 2]) > 0;
      i += 3;
    } else if (verb == "state" && i + 2 < argc) {
      MyRegNode node = MyRegCrKey(0, arg, 1, "%s", "state");
      ok = MyRegCntrl(node, static_cast<uint32_t>(std::strtoul(argv[i + 2], nullptr, 0))) == 1;
      i += 3;
    } else if (verb == "get") {
      vcore::StatusValue v;
      if (vcore::StatusRead(0, arg, &v) != 1) {
        std::printf("absent\n");
      } else if (v.type == 1) {
        std::printf("%s\n", v.text.c_str());
      } else {
        std::printf("%d\n", v.number);
      }
      i += 2;
    } else if (verb == "post") {
      ok = PostHostMessage(arg) == 1;
      i += 2;
    } else if (verb == "refresh") {
      ok = RefreshCash(std::atoi(arg)) == 1;
      i += 2;
    } else if (verb == "task") {
      MyRegNode tasks = MyRegCrKey(0, "VOLMORAHOST%TASKS", 1, "%s", "список задач");
      ok = MyRegCrKey(tasks, arg, 1, "%s", " ThrId=0x1 Entry=0x2") > 0;
      i += 2;
    } else if (verb == "sleep") {
      usleep(static_cast<useconds_t>(std::atoi(arg)) * 1000);
      i += 2;
    } else {
      return step + 1;
    }
    if (!ok) return step + 1;
  }
  return 0;
}
