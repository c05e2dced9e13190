// The core's enumerations of its own records (information, messages posted to the host, site
// name, attached programs) and the posting of messages to the host.
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "platform/core/volmora.h"

using namespace vcommon;

namespace {

// The core's identity: version 3.1 (what the host expects), a build above the checks of the
// operator programs.
constexpr int kVersionHigh = 3;
constexpr int kVersionLow = 1;
constexpr int kBuild = 9300;

std::string SiteName() {
  char name[128] = "";
  if (RgGet("SiteName", name, sizeof name) == 1 && name[0] != '\0') return name;
  char host[256] = "";
  if (gethostname(host, sizeof host - 1) != 0) return "localhost";
  return host;
}

}  // namespace

int PostHostMessage(const char* record) {
  if (record == nullptr) return 0;
  std::string text = record;
  char mark[32];
  if (StrGetKey(record, "TM", mark, sizeof mark) == 0) {
    text = "TM=" + std::to_string(static_cast<uint32_t>(time(nullptr))) + " " + text;
  }
  return vcore::PutHostMessage(text) ? 1 : 0;
}

namespace vcore {

int EnumStatusKinds(VolmoraEnumProc callback, int kind, void* context) {
  int count = 0;
  switch (kind) {
    case 2: {
      char record[256];
      std::snprintf(record, sizeof record,
                    "NAME=Volmora BUILD=%d COPYRIGHT=\"Volmora core library\" NPROC=%zu "
                    "VERSHI=%d VERSLO=%d",
                    kBuild, vcore::AttachedProcesses().size(), kVersionHigh, kVersionLow);
      ++count;
      callback(record, context);
      return count;
    }
    case 4: {
      std::string record;
      while (vcore::TakeHostMessage(&record)) {
        ++count;
        if (callback(record.c_str(), context) == 0) break;
      }
      return count;
    }
    case 5: {
      std::string name = SiteName();
      callback(name.c_str(), context);
      return 1;
    }
    case 10:
      for (const auto& [pid, name] : vcore::AttachedProcesses()) {
        std::string record = "PID=" + std::to_string(pid) + " NAME=\"" + name + "\"";
        ++count;
        if (callback(record.c_str(), context) == 0) break;
      }
      return count;
    default:
      return -1;
  }
}

}  // namespace vcore
