// Inside the alarm manager: the job list and the treatment of answers, shared by the dispatcher's
// loop and ProcJob. Everything here runs on the dispatcher's thread.
#pragma once

#include "alarm/manager/alarm_manager.h"
#include "alarm/manager/medium.h"

namespace alarms {

// The live job copies, in order of arrival.
extern _falrjob* Job;

// The answer `result` of medium `medium` for the job. `counted`: the job was counted in the
// medium's jobs in process (a real answer), so it is taken off that count first.
void TreatAnswer(vhost::sriserv* row, int medium, int result, _falrjob* job, bool counted);

}  // namespace alarms
