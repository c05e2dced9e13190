// The agent's tasks on the host's task server.
#include "tools/Dravent/agent_tasks.h"

#include <cstdint>

#include "host/tasks/service_table.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "web/server/server.h"
#include "web/site/site.h"

namespace dravent {
namespace {

constexpr int kTaskEndWaitMs = 10000;

// The agent's one row of the service table.
vhost::DefineService DraventService("DRAVENT", webserver::Web2Task, 1, "Web-контроль");

}  // namespace

std::string WebStartString() {
  char value[1024] = "";
  return RgGet("Start.DRAVENT", value, sizeof value) == 1 && value[0] != '\0' ? value : kWebStartString;
}

int StartAgentTasks() {
  vhost::MakeHostNodes();
  vhost::TaskInstall(vhost::mainThread_wrapper, 1000, reinterpret_cast<void*>(intptr_t{-2}), "MainThread", 1);
  Log(7, "VolmoraAgent START");
  webserver::RegisterSitePages();
  return vhost::AddService("DRAVENT", WebStartString().c_str());
}

void StopAgentTasks() {
  const vhost::_task* tick = vhost::GetTaskByName("MainThread");
  vhost::TaskTerminate(nullptr);
  vhost::WaitTasksEnded(kTaskEndWaitMs, tick);
  RefreshCash(4);  // the tick ends within one of its seconds
  vhost::WaitTasksEnded(kTaskEndWaitMs);
  vhost::StopTaskServ();
}

}  // namespace dravent
