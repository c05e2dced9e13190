// The service GATE: bridges a TCP client to a line of the communications library. A program
// connects to the socket side (the live value "Incom", by default "TCP:950/SOCKET:*"); the
// bridge opens the line side (the live value "Link", by default an AT modem on COM2 dialling the
// number of the setting GATE.Phone) and copies bytes both ways.
//
// Live values under the task's node "VOLMORAHOST%TASKS%GATE", bound to the task's variables:
//   "Link", "Incom"  link strings of the two sides (a change closes that side and rebinds)
//   "AutoOpen"       -1 switched off (both sides closed), 0 the line opens on command only,
//                    1 the line opens when a client connects
//   "CntrlLink"      1 connect the line, 0 disconnect it; set back to -1 once taken
//   "LinkState"      the line's state as a text
// The task's console shows every event and a dump of the bytes written to each side; the keys
// 'C' and 'D' on it connect and disconnect the line. Only peers listed in the setting
// GATE.Allow (default loopback) may use the socket side. A connected line that has carried
// nothing towards it for GATE.IdleClose seconds (120) is closed.
#pragma once

#include "host/tasks/service_table.h"

namespace vhost {

// The service entry of the row "GATE".
void GateTask(sriserv* row);

}  // namespace vhost
