// The intake of messages posted to the host.
#include "host/life/host_messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "common/base/keyval.h"
#include "common/base/thread_log.h"
#include "host/life/host.h"
#include "host/tasks/service_table.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace vhost {

// Parses records posted through the core and routes each one to a service reload, an alarm job or
// a printout. CheckAlarmMess has VolmoraEnum call AlarmMess_CB, which fills a HostMessage through
// ParseHostMessage and then chooses the route. Both sinks start as null, and while one is null its
// messages go to the operator log instead.
HostMessageSink CreateAlrmJobSink = nullptr;
HostMessageSink PrintMsgSink = nullptr;

void ParseHostMessage(const char* record, uint32_t now, HostMessage* m) {
  char text[1024];
  std::snprintf(text, sizeof text, "%s", record != nullptr ? record : "");
  keyval items[64];
  Syntax(text, items);  // a bad item ends the list; what was read before it counts
  const char* tm = GetPar(items, "TM");
  const char* grp = GetPar(items, "GRP");
  const char* prn = GetPar(items, "PRN");
  const char* sour = GetPar(items, "SOUR");
  const char* txt = GetPar(items, "TXT");
  // Only a missing TM takes `now`; a TM that is present but does not start with a number gives 0.
  m->tm = tm != nullptr ? static_cast<uint32_t>(std::strtoul(tm, nullptr, 10)) : now;
  m->grp = grp != nullptr ? std::atoi(grp) : 0;
  m->prn = prn != nullptr ? std::atoi(prn) : 0;
  std::snprintf(m->sour, sizeof m->sour, "%s", sour != nullptr ? sour : "VolmoraHost");
  std::snprintf(m->txt, sizeof m->txt, "%s", txt != nullptr ? txt : "Unknown message");
}

namespace {

// Sets the reload flag of every started service row; returns their names.
std::string ReloadServices(int* count) {
  std::string names;
  // Held over the whole walk and the read of the count, so the count returned is that of the rows
  // flagged.
  std::lock_guard<std::mutex> guard(TaskServCrSect());
  for (int i = 0; i < nSrvSRI; ++i) {
    SrvSRI[i].reload = 1;
    const char* name = SrvSRI[i].task != nullptr ? SrvSRI[i].task->name : SrvSRI[i].name;
    // A row without a name is still flagged and counted, so the count can exceed the names listed.
    if (name != nullptr) names += std::string(" ") + name;
  }
  *count = nSrvSRI;
  return names;
}

}  // namespace

int AlarmMess_CB(const char* record, void*) {
  HostMessage m;
  ParseHostMessage(record, static_cast<uint32_t>(time(nullptr)), &m);
  // Searches the text after its cut to 255 characters. A reload message ends here: it makes no
  // alarm job and no printout, whatever its PRN says.
  if (std::strstr(m.txt, "ACTION2HOST=") != nullptr) {
    int count = 0;
    std::string names = ReloadServices(&count);
    DebugMsg("AlarmMess_CB(%s): reload of %d services:%s", m.txt, count, names.c_str());
    return 1;
  }
  if (CreateAlrmJobSink != nullptr) {
    CreateAlrmJobSink(m);
  } else {
    FormatLog(5, "Message to the host from %s (GRP=%d TM=%u): %s", m.sour, m.grp, m.tm, m.txt);
  }
  if (m.prn != 0) {
    if (PrintMsgSink != nullptr) {
      PrintMsgSink(m);
    } else {
      FormatLog(5, "Message to print from %s (TM=%u): %s", m.sour, m.tm, m.txt);
    }
  }
  return 1;
}

void CheckAlarmMess() { VolmoraEnum(AlarmMess_CB, 4, nullptr); }

}  // namespace vhost
