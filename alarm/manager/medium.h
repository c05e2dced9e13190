// What a medium task of the alarm manager needs: the common frame of every medium (wait for a
// job, find its user entry, deliver, answer the dispatcher) and its status values. A medium is a
// task entry registered for its row (RegisterMediumTask); the dispatcher starts it with the row
// as user data when the medium gets its first job. Its entry runs one cycle per call:
//
//   int DeliverMail(_mediatask* row, _falrjob* job, const _falrentry* entry);  // -> result code
//   void FAlarmMailTask(void* row) {
//     RunMediumCycle(static_cast<_mediatask*>(row), 3000, DeliverMail);
//   }
//
// A medium reads the job and the user entry only until it answers. Its alarm-log lines go through
// AlarmLog, transliterated texts through Rus2Lat (alarm/text/alarm_text.h).
#pragma once

#include "alarm/manager/alarm_manager.h"

namespace alarms {

// Delivers one job to the person of the entry; returns a result code (kAlrSent, ...).
using MediumDeliver = int (*)(_mediatask* row, _falrjob* job, const _falrentry* entry);

// One cycle of a medium task: STATE "New job waiting..", waits up to wait_ms for a job on the
// calling task's queue and takes one; without a user entry answers 102 ("ERROR: Unknown ENTRY"
// into the value `error_value`: LASTERR, or STATE for the fax), else answers what `deliver`
// returns. 1 when a job was answered, 0 when none came.
int RunMediumCycle(_mediatask* row, int wait_ms, MediumDeliver deliver,
                   const char* error_value = "LASTERR");

// The user entry of the job's current position in its escalation order, or NULL.
const _falrentry* JobEntry(const _falrjob* job);
// Answers the dispatcher {row index, result, job}: 1 posted, 0 when it does not run.
int MediumAnswer(const _mediatask* row, _falrjob* job, int result);
// A text value (STATE, LASTERR) of the medium's node.
void MediumValue(const _mediatask* row, const char* name, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace alarms
