// NETSEND: the network messenger of the other platform has no counterpart here. The task keeps
// the path of a station without it: every job is answered 108.
#include <cstdio>

#include "alarm/media/media.h"

namespace alarms {

namespace {

constexpr int kNetSendWaitMs = 3000;

int DeliverNetSend(_mediatask* row, _falrjob* job, const _falrentry*) {
  char subject[64];
  std::snprintf(subject, sizeof subject, "Alarm message #%05u", job->number);
  MediumValue(row, "STATE", "%s", subject);
  MediumValue(row, "LASTERR", "ERROR: NetMessageBufferSend() not supported");
  return kAlrNoClient;
}

}  // namespace

void FAlarmNetSendTask(void* row) {
  RunMediumCycle(static_cast<_mediatask*>(row), kNetSendWaitMs, DeliverNetSend);
}

}  // namespace alarms
