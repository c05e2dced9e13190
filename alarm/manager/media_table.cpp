// The media table of the alarm manager and the texts of the result codes.
#include "alarm/manager/alarm_manager.h"

using namespace vhost;

namespace alarms {

// Row 0 is the dispatcher itself and counts as started; the others start with their first job.
// The task entries of the media are given by the media module (RegisterMediumTask); VOICE,
// SPEAKER and SMSGSM have none in this system.
_mediatask MediaTask[nMediaTask] = {
    {1, 0, "FERNALRM", 0, nullptr, nullptr, 0, "Диспетчер службы оповещения"},
    {0, 1, "VOICE", 0, nullptr, nullptr, 0, "Оповещение на телефон через voice-модем"},
    {0, 2, "FAX", 0, nullptr, nullptr, 0, "Оповещение на факс через fax-модем"},
    {0, 3, "MAIL", 0, nullptr, nullptr, 0, "Оповещение на email"},
    {0, 4, "PAGER", 0, nullptr, nullptr, 0, "Оповещение SMS (GSM,UCP,TAP протоколы)"},
    {0, 5, "NETSEND", 0, nullptr, nullptr, 0, "Оповещение через NET SEND"},
    {0, 6, "SPEAKER", 0, nullptr, nullptr, 0, "Оповещение через динамики"},
    {0, 7, "SMSGSM", 0, nullptr, nullptr, 0, "Оповещение SMS через GSM-модем"},
    {0, 8, "SCRIPT", 0, nullptr, nullptr, 0, "Вызов внешней программы"},
};

int RegisterMediumTask(int index, TaskEntry entry) {
  if (index < 1 || index >= nMediaTask) return 0;
  MediaTask[index].entry = entry;
  return 1;
}

const char* MediaName(int index) {
  return index >= 0 && index < nMediaTask ? MediaTask[index].name : "(Unknown MediaType";
}

const char* FAlrErrTxt(int code) {
  switch (code) {
    case kAlrSent: return "MESSAGE SENDED TO USER";
    case kAlrNotActive: return "MEDIA SENDER NOT ACTIVE";
    case kAlrNoDevice: return "DEVICE IS ABSENT";
    case kAlrNoEntry: return "Unknown ENTRY";
    case kAlrNoModem: return "Unknown MODEM";
    case kAlrBusy: return "Device is busy";
    case kAlrNotSent: return "Not sended";
    case kAlrSyntax: return "Syntax error";
    case kAlrSuspended: return "Suspended";
    case kAlrNoClient: return "STATION DON'T SUPPORT ALARM CLIENT SERVICE";
    case kAlrBadLink: return "Syntax error in LINK";
    default: return "Unknown error code";
  }
}

}  // namespace alarms
