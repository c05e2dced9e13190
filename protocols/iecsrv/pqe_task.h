// The service rows of the controlling station: IECSRV (TaskPQE, listening, mode 0) and IECSRV1
// (TaskPQE1, outgoing, mode 1). Neither takes start parameters; the key store (key
// SOFTWARE\Volmora) may set:
//   IECSRV.Port   the port IECSRV listens on (default 2404)
//   IECSRV.Allow  peer addresses IECSRV serves, blank-separated, "*" for every peer (default "*");
//                 every peer is logged, a refused one is disconnected
//   IECSRV1.Port  the port IECSRV1 dials on the local machine (default 2404); set, it also says
//                 that a station is to answer there, so that nobody answering is a warning
//   IECSRV1.RedialMax  the longest pause in seconds between dials that reach no working
//                 station (default 2, at most 3600)
//   <service>.K, <service>.W    the window of each link: own I-frames unacknowledged at most
//                               (default 2), received I-frames acknowledged at once (default 1)
//   <service>.T1, .T2, .T3      the link's timers in seconds (defaults 15, 1 and 20)
// A value outside its range (K and W 1-32767, T1 and T2 1-255, T3 1-172800, RedialMax 2-3600)
// keeps the default.
#pragma once

#include "host/links/vconn.h"
#include "host/tasks/service_table.h"

namespace iecsrv {

// The server lists of the two services: [0] IECSRV, [1] IECSRV1. Each service keeps its own,
// so that a connection is only ever driven by its own service's thread.
extern vhost::ccb CB[2];

}  // namespace iecsrv

void TaskPQE(vhost::sriserv* row);
void TaskPQE1(vhost::sriserv* row);
