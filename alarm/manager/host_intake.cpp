// The host's intake of posted messages hands each alarm message to the alarm manager.
#include "alarm/manager/alarm_manager.h"

using namespace vhost;

namespace alarms {

void HostAlarmJob(const HostMessage& m) {
  CreateAlrmJob(m.grp, 0, m.sour, m.txt, 0, 0, m.tm, nullptr);
}

}  // namespace alarms
