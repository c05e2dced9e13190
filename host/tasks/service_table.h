// The host's service table: one row per service that the host can start, registered by static
// objects before main runs, and the started instances, each a copy of its row with its own
// parameter string, status node and task.
#pragma once

#include <atomic>

#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"

namespace vhost {

struct sriserv;
using ServiceEntry = void (*)(sriserv* row);

struct sriserv {
  std::atomic<int> reload{0};     // set in every started row by a posted "ACTION2HOST=" message
  char* name = nullptr;           // heap copy (a started row has its own)
  ServiceEntry entry = nullptr;   // the service body; receives its started row
  int max = 0;                    // maximum instances
  int count = 0;                  // starts asked for, refused ones included
  char* param = nullptr;          // heap copy of the start string (started rows)
  MyRegNode node = 0;             // the instance's node under "SERVICES" (started rows)
  _task* task = nullptr;          // the instance's task (started rows)
  char* description = nullptr;    // heap copy; also the text of the status node
  int spare = 0;                  // always 0
};

inline constexpr int kMaxServiceRows = 20;
inline constexpr int kMaxStartedRows = 80;

// The service table and the started rows (constant-initialised: ready before any row registers).
extern constinit sriserv DefSrvSRI[kMaxServiceRows];
extern constinit std::atomic<int> nDefSrvSRI;
extern constinit sriserv SrvSRI[kMaxStartedRows];
extern constinit int nSrvSRI;

// One global object per service registers its row.
class DefineService {
 public:
  DefineService(const char* name, ServiceEntry entry, int max, const char* description);
  ~DefineService();
  DefineService(const DefineService&) = delete;
  DefineService& operator=(const DefineService&) = delete;

  sriserv* row;
};

// Starts one instance of the row named `name` (without regard to case) with the start string
// `param` as a task: the first instance is named after the row, later ones "%s#%d". An unknown
// name or a start beyond the row's maximum is logged and refused. 1 started, 0 refused.
int AddService(const char* name, const char* param);

// Frees what the started rows of an ended task hold (start string, name, description) and forgets
// the task;
// when no started row keeps a running task the started table is emptied. The caller holds
// TaskServCrSect.
void ReleaseServiceRowsOf(const _task* task);

}  // namespace vhost
