// The media's task entries for the alarm manager's media table, and their times.
#include "alarm/media/media.h"

namespace alarms {

MediaTimes MediaTime;

void RegisterAlarmMedia() {
  RegisterMediumTask(kMediumFax, FAlarmFaxTask);
  RegisterMediumTask(kMediumMail, FAlarmMailTask);
  RegisterMediumTask(kMediumPager, FAlarmPageTask);
  RegisterMediumTask(kMediumNetSend, FAlarmNetSendTask);
  RegisterMediumTask(kMediumScript, FAlarmScriptTask);
}

}  // namespace alarms
