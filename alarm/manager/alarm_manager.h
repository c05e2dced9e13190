// The alarm manager ALARM: turns every alarm message that reaches the host into notifications of
// people. Its dispatcher task numbers each message, finds the timetables active for it (one job
// copy per timetable, all with the message's number), and hands each copy to the task of the
// medium of the first user entry of the timetable's escalation order. It follows the answers: a
// busy or failed delivery is tried again after the entry's pause while retries are left, any
// other failure goes on to the next user entry, success or the end of the order ends the copy.
// A copy outside its entry's daily work zone waits until the zone opens.
//
// Every step goes to "<data folder>/Logs/ALARM.LOG"; the live jobs, the job counter AlrmNum and
// the media are published under the service's status node. The job list, the tables and the
// media rows belong to the dispatcher's thread; a medium task reads a handed job until it answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "alarm/timetable/fern_ini.h"
#include "host/life/host_messages.h"
#include "host/tasks/service_table.h"
#include "host/tasks/taskserv.h"

namespace alarms {

// Result codes of a delivery (FAlrErrTxt gives their texts).
inline constexpr int kAlrSent = 0;
inline constexpr int kAlrNotActive = 100;
inline constexpr int kAlrNoDevice = 101;
inline constexpr int kAlrNoEntry = 102;
inline constexpr int kAlrNoModem = 103;
inline constexpr int kAlrBusy = 104;
inline constexpr int kAlrNotSent = 105;
inline constexpr int kAlrSyntax = 106;
inline constexpr int kAlrSuspended = 107;
inline constexpr int kAlrNoClient = 108;
inline constexpr int kAlrBadLink = 110;

// Job flags.
inline constexpr int32_t kJobFirstHandOff = 1;  // retry budget and status node still to be set
inline constexpr int32_t kJobSuspended = 2;     // waits for its wake-up time

inline constexpr size_t kJobSourceChars = 15;
inline constexpr size_t kJobTextChars = 75;

// One copy of an alarm job: one per message and timetable that takes it.
struct _falrjob {
  _falrjob* next = nullptr;      // the job list, in order of arrival
  int32_t flags = 0;
  uint32_t number = 0;           // job number, shared by the copies of one message
  int32_t group = 0;             // alarm group of the message
  int16_t kind = 0;              // kept, no other use
  uint32_t time = 0;             // time mark of the message
  uint32_t wakeup = 0;           // last hand-off; while suspended, when it is handed again
  int32_t reserved1 = 0, reserved2 = 0;
  int32_t sound = -1;            // no sound
  std::string source;            // at most 15 characters
  std::string text;              // at most 75 characters
  const _falrgroup* timetable = nullptr;  // the timetable that routed this copy
  int32_t position = 0;          // index into its escalation order
  int32_t retries = 0;           // attempts left after busy or not-sent answers
  int32_t pause = 0;             // seconds between such attempts
  bool has_data = false;
  std::string data;              // extra text of the message (FAX and MAIL print it)
  MyRegNode node = 0;            // the copy's node under Notifs
  uint32_t copy_id = 0;          // identity of the copy: names its node ("%08X")
};

// A message between the dispatcher and the medium tasks: medium index 0 from CreateAlrmJob is a
// new job; the dispatcher sends a medium {index, 0, job}; a medium answers {index, result, job}.
struct AlarmMsg {
  int32_t medium = 0;
  int32_t result = 0;
  _falrjob* job = nullptr;
};

// A row of the media table. A medium task is started with the medium's first job and receives
// its row as user data.
struct _mediatask {
  int started = 0;
  int index = 0;
  const char* name = "";
  int inprocess = 0;             // jobs handed to the task and not yet answered
  vhost::TaskEntry entry = nullptr;  // none: the medium has no task (its jobs end with 100)
  vhost::_task* task = nullptr;
  MyRegNode node = 0;            // "<name>" under the service node: STATE, LASTERR, InProcess
  const char* description = "";
};

inline constexpr int nMediaTask = 9;
extern _mediatask MediaTask[nMediaTask];

// Gives a medium row its task entry (the media module does this for its media; tests for their
// test medium). 1, or 0 for the dispatcher's own row or an index outside 1..8.
int RegisterMediumTask(int index, vhost::TaskEntry entry);
// Row name of a medium index; "(Unknown MediaType" at or beyond 9.
const char* MediaName(int index);
// Text of a result code; "Unknown error code" for a code not in the table.
const char* FAlrErrTxt(int code);

// The dispatcher's state: its task (none until ALARM runs), the number of the next job, the
// tables of the timetable file and the Notifs node.
extern std::atomic<vhost::_task*> FAlrmTask;
extern uint32_t FAlrmNum;
extern FernIni AlarmIni;
extern MyRegNode mrJobList;

// A new job for the dispatcher (any thread): source and text are cut to 15 and 75 characters,
// time 0 means now. 1 posted; 0 when the dispatcher does not run (the job is then logged as
// ignored, and the operator is warned once per process).
int CreateAlrmJob(int32_t group, int16_t kind, const char* source, const char* text,
                  int32_t reserved1, int32_t reserved2, uint32_t time, const char* data);
// The host's intake: a message posted to the host as a job (its GRP, SOUR, TXT and TM).
void HostAlarmJob(const vhost::HostMessage& message);
// The service row ALARM.
void FernAlarmTask(vhost::sriserv* row);
// Hands the job to the medium of its current user entry: 1 handed; 0 suspended, or treated as
// answered and moved on.
int ProcJob(vhost::sriserv* row, _falrjob* job);
// Unlinks the job from the list, deletes its node and frees it. 1.
int DelJob(_falrjob* job);
// A message record "<head>:<group>/<source>/<text>" as a job of now. 1 posted; 0 when the
// record has not that form or the dispatcher does not run.
int ExternalAlarmMess(const char* record);
int JobADSUEnable(const _falrjob* job);
int JobGrpEnable(int32_t group);
// Text helpers of the record reader: past blanks, tabs, CR and LF; past them and one word of
// letters, digits, '_' and '*'; the text after its leading blanks up to `end`.
const char* PassSpace(const char* text);
const char* Pass(const char* text);
std::string StrExtract(const char* text, const char* end);

// Two lines into "<data folder>/Logs/ALARM.LOG": the job, then the time and the message. 1
// written; 0 when the log cannot be opened ("Can't open '%s'" in the thread log).
int AlarmLog(const _falrjob* job, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// "<data folder>/Logs" of the installation.
std::string LogsFolder();

}  // namespace alarms
