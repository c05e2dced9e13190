// Messages posted to the host (from any program, through the core): each becomes an alarm job of
// the alarm service and, when marked for printing, a printout of the printer service; a message
// whose text holds "ACTION2HOST=" makes every started service reload instead.
#pragma once

#include <cstdint>

namespace vhost {

struct HostMessage {
  uint32_t tm;    // TM: time mark, now when absent
  int grp;        // GRP: alarm group
  int prn;        // PRN: nonzero to print as well
  char sour[64];  // SOUR: source (63 characters kept), "VolmoraHost" when absent
  char txt[256];  // TXT: text (255 characters kept), "Unknown message" when absent
};

// Reads a message record (its first 1023 characters, KEY=VALUE items). `now` fills TM when absent.
void ParseHostMessage(const char* record, uint32_t now, HostMessage* message);

// The alarm service and the printer service hand their entries in when they are part of the
// build; until then a message is written to the operator log.
using HostMessageSink = void (*)(const HostMessage& message);
extern HostMessageSink CreateAlrmJobSink;
extern HostMessageSink PrintMsgSink;

// Takes every message posted to the host (VolmoraEnum kind 4) and hands each to AlarmMess_CB.
void CheckAlarmMess();
// One message: always 1 (go on).
int AlarmMess_CB(const char* record, void* context);

}  // namespace vhost
