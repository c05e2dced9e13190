// The service table's storage, its rows' registration, AddService and the release of the started
// rows at the stop. The rows themselves are the static objects of host/program/services.cpp.
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/memory/heap.h"
#include "host/tasks/host_state.h"
#include "host/tasks/service_table.h"

using namespace vcommon;

namespace vhost {

constinit sriserv DefSrvSRI[kMaxServiceRows];
constinit std::atomic<int> nDefSrvSRI{0};
constinit sriserv SrvSRI[kMaxStartedRows];
constinit int nSrvSRI = 0;

namespace {

void CopyRow(sriserv* to, const sriserv& from) {
  to->reload = from.reload.load();
  to->name = from.name;
  to->entry = from.entry;
  to->max = from.max;
  to->count = from.count;
  to->param = from.param;
  to->node = from.node;
  to->task = from.task;
  to->description = from.description;
  to->spare = 0;
}

// The task body of a started row: its service's entry with the row.
void RunService(void* row) {
  auto* r = static_cast<sriserv*>(row);
  r->entry(r);
}

}  // namespace

DefineService::DefineService(const char* name, ServiceEntry entry, int max,
                             const char* description) {
  int n = nDefSrvSRI.fetch_add(1);
  if (n >= kMaxServiceRows) {  // a build with more rows than the table holds
    nDefSrvSRI.fetch_sub(1);
    row = nullptr;
    std::fprintf(stderr, "The service table is full: %s is not registered\n", name);
    return;
  }
  row = &DefSrvSRI[n];
  CopyRow(row, sriserv{});
  row->name = _Strdup_dbg(name, "TaskServ", __LINE__);
  row->entry = entry;
  row->max = max;
  row->description = _Strdup_dbg(description, "TaskServ", __LINE__);
}

DefineService::~DefineService() {
  if (row == nullptr) return;
  Free(row->name);
  Free(row->description);
  row->name = nullptr;
  row->description = nullptr;
}

int AddService(const char* name, const char* param) {
  if (name == nullptr) return 0;
  AddTaskFreeHook([](_task* task) { ReleaseServiceRowsOf(task); });
  sriserv* def = nullptr;
  for (int i = 0; i < nDefSrvSRI && def == nullptr; ++i) {
    if (DefSrvSRI[i].name != nullptr && strcasecmp(DefSrvSRI[i].name, name) == 0)
      def = &DefSrvSRI[i];
  }
  if (def == nullptr) {
    std::string names;
    for (int i = 0; i < nDefSrvSRI; ++i) {
      if (DefSrvSRI[i].name != nullptr) names += std::string(DefSrvSRI[i].name) + " ";
    }
    FormatLog(7, "@2VolmoraHost : Service %s unknown. Available is %s", name, names.c_str());
    return 0;
  }
  if (++def->count > def->max) {
    FormatLog(7, "@2VolmoraHost : Service %s have maximum %d instance", name, def->max);
    return 0;
  }
  sriserv* row;
  {
    std::lock_guard<std::mutex> guard(TaskServCrSect());
    if (nSrvSRI >= kMaxStartedRows) {
      FormatLog(7, "@2VolmoraHost : Service %s: no room for another started service", name);
      return 0;
    }
    row = &SrvSRI[nSrvSRI++];
    CopyRow(row, *def);
    // Own copies: the table's texts are freed by its static objects at exit, while a task that
    // did not end may still read its row.
    row->name = _Strdup_dbg(def->name, "TaskServ", __LINE__);
    row->description = _Strdup_dbg(def->description, "TaskServ", __LINE__);
    row->param = _Strdup_dbg(param != nullptr ? param : "", "TaskServ", __LINE__);
    row->task = nullptr;
  }
  char instance[80];
  if (row->count == 1) {
    std::snprintf(instance, sizeof instance, "%s", row->name);
  } else {
    std::snprintf(instance, sizeof instance, "%s#%d", row->name, row->count);
  }
  row->node = MyRegCrKey(mrServices, instance, 1, "%s", row->description);
  MyRegCntrl(row->node, 0x1000015);
  _task* task = TaskInstall(RunService, 1000, row, instance, -1);
  if (task == nullptr) {
    // The start failed: say so instead of reporting a running service.
    MyRegCntrl(row->node, 0x1000019);
    FormatLog(7, "@2VolmoraHost : Service %s: the task could not be started", instance);
    return 0;
  }
  {
    std::lock_guard<std::mutex> guard(TaskServCrSect());
    row->task = task;
  }
  return 1;
}

namespace {

void FreeRowTexts(sriserv* r) {
  Free(r->param);
  Free(r->name);
  Free(r->description);
  r->param = r->name = r->description = nullptr;
}

}  // namespace

void ReleaseServiceRowsOf(const _task* task) {
  bool running = false;
  for (int i = 0; i < nSrvSRI; ++i) {
    sriserv& r = SrvSRI[i];
    if (r.task == task) {
      FreeRowTexts(&r);
      r.task = nullptr;
    } else if (r.task != nullptr) {
      running = true;
    }
  }
  if (!running) {
    for (int i = 0; i < nSrvSRI; ++i) FreeRowTexts(&SrvSRI[i]);
    nSrvSRI = 0;
  }
}

}  // namespace vhost
