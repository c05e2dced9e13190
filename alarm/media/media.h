// The alarm media: the tasks that carry an alarm job to a person, one per row of the alarm
// manager's media table. FAX hands a page to the fax spool through the communications library,
// MAIL sends a mail through an SMTP link, PAGER an SMS through a GSM modem or a UCP provider, or a
// page to a TAP paging terminal, NETSEND has no messenger on this system and answers 108, SCRIPT
// starts the operator's program with the message as one argument. Each answers the dispatcher with the result of its delivery
// and leaves the reason in STATE or LASTERR of its node.
#pragma once

#include <atomic>

#include "alarm/manager/medium.h"

namespace alarms {

// Gives the media rows FAX, MAIL, PAGER, NETSEND and SCRIPT their task entries.
void RegisterAlarmMedia();

void FAlarmFaxTask(void* row);
void FAlarmMailTask(void* row);
void FAlarmPageTask(void* row);
void FAlarmNetSendTask(void* row);
void FAlarmScriptTask(void* row);

// The times of the media in ms. Tests shorten them; the host keeps these.
struct MediaTimes {
  int fax_connect = 120000;        // a fax link that neither ends nor fails
  int fax_retry_pause = 10000;     // after a connected attempt that failed
  int mail_connected = 120000;     // a mail link that is up and does not end
  int mail_not_connected = 60000;  // a mail link that does not come up
  int pager_link = 150000;         // a pager link that does not end
  int pager_abort_pause = 5000;    // after aborting it
};
extern MediaTimes MediaTime;

// The sender of mails whose LINK names none: the setting "MailFrom", else this.
inline constexpr const char* kDefaultMailFrom = "VolmoraHost@localhost";

}  // namespace alarms
