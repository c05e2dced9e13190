// The dispatcher of the alarm manager: its start, its cycle (messages, reload, console and
// wake-up pass, AlrmNum), the routing of new jobs by the active timetables and the treatment of
// the media's answers.
#include "alarm/manager/dispatcher.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/time/dtvalue.h"
#include "common/base/thread_log.h"
#include "common/time/timemod.h"
#include "platform/core/volmora.h"

using namespace vcommon;
using namespace vhost;

namespace alarms {

std::atomic<_task*> FAlrmTask{nullptr};
uint32_t FAlrmNum = 0;
FernIni AlarmIni;
MyRegNode mrJobList = 0;
_falrjob* Job = nullptr;

namespace {

constexpr int kCycleMs = 2000;
constexpr int kMediumStopWaitMs = 10000;

void Append(_falrjob* job) {
  job->next = nullptr;
  _falrjob** tail = &Job;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = job;
}

void ReadTimetable(sriserv* row) {
  AlarmIni.FreeAlrDef();
  if (AlarmIni.InitFernAlarm(row->param) == 0) {
    const _task* self = GetCurTask();
    DebugMsg("%s", FillText(ML("%s service: %s read error. Timetable will be empty"),
                            {self != nullptr ? self->name : row->name, AlarmIni.FAlrmIniFile})
                       .c_str());
    AlarmIni.FreeAlrDef();
  }
}

// A new job: numbered, then one copy per active timetable of its group.
void NewJob(sriserv* row, _falrjob* job) {
  job->number = FAlrmNum++;
  AlarmLog(job, "New alarm message, GROUP=%d", job->group);
  const DTValue t = ToLocal(static_cast<time_t>(job->time));
  bool taken = false;
  for (const _falrgroup& g : AlarmIni.TimeTbl) {
    if (!g.Active(t) || (g.group != -1 && g.group != job->group)) continue;
    auto* copy = new _falrjob(*job);  // the job for the remaining timetables
    job->timetable = &g;
    job->position = 0;
    job->flags = kJobFirstHandOff;
    Append(job);
    taken = true;
    ProcJob(row, job);
    job = copy;
  }
  if (!taken) AlarmLog(job, "%s", ML("There is no active TimeTable. Job killed"));
  delete job;
}

// The console, and the wake-up of suspended jobs whose time has come.
void ConsoleAndWakeUp(sriserv* row) {
  const uint32_t now = AlarmNow();
  const DTValue local = ToLocal(static_cast<time_t>(now));
  Cclrscr();
  Cgotoxy(0, 1);
  Cprintf("Active timetables:\n");
  for (const _falrgroup& g : AlarmIni.TimeTbl) {
    if (!g.Active(local)) continue;
    Cprintf("GRP=%03d", g.group);
    for (int i = 0; i < g.nseq; ++i) Cprintf(" SEQ=%d", g.seq[i]);
    Cprintf("\n");
  }
  if (Job == nullptr) Cprintf("Job list empty");
  int i = 0;
  for (_falrjob* j = Job; j != nullptr; j = j->next, ++i) {
    char when[kFormatTimeSize];
    FormatTime(when, "%d/%m %X", j->time);
    const _falrentry* e = JobEntry(j);
    Cgotoxy(0, i + 5);
    Cprintf("%05u %s %s %s [Usr%02d,%s] ", j->number, when, j->source.c_str(), j->text.c_str(),
            e != nullptr ? e->user : 0, MediaName(e != nullptr ? e->medium : 0));
    if (j->flags & kJobSuspended) {
      char wake[kFormatTimeSize];
      FormatTime(wake, "%X", j->wakeup);
      Cprintf("  SUSP %s\n", wake);
      if (j->node > 0) MyRegCrKey(j->node, "STATE", 1, "Приостановлено до %s", wake);
    } else {
      Cprintf("  PROCESS\n");
    }
  }
  for (_falrjob* j = Job; j != nullptr;) {
    _falrjob* next = j->next;  // ProcJob may end j, never another job
    if ((j->flags & kJobSuspended) && j->wakeup <= now) {
      j->flags &= ~kJobSuspended;
      ProcJob(row, j);
    }
    j = next;
  }
}

// At the stop: the media tasks are asked to end; the live jobs are logged as dropped and freed
// once none of them can still read one.
void StopMedia() {
  std::vector<_task*> tasks;
  for (_mediatask& m : MediaTask) {
    if (m.index != 0 && m.started && m.task != nullptr) {
      TaskTerminate(m.task);
      tasks.push_back(m.task);
    }
  }
  bool ended = true;
  for (_task* t : tasks) {
    for (int waited = 0; t->state != kTaskEnded && waited < kMediumStopWaitMs; waited += 50) {
      TaskSleep(50, 0);
    }
    if (t->state != kTaskEnded) ended = false;
  }
  for (_mediatask& m : MediaTask) {
    if (m.index == 0) continue;
    m.started = 0;
    m.task = nullptr;
    m.node = 0;
    m.inprocess = 0;
  }
  if (!ended) {
    DebugMsg("FernAlarmTask(): a medium task did not end, its jobs are kept");
    Job = nullptr;
    return;
  }
  while (Job != nullptr) {
    AlarmLog(Job, "Service stopped. Job dropped");
    DelJob(Job);
  }
}

}  // namespace

int DelJob(_falrjob* job) {
  for (_falrjob** p = &Job; *p != nullptr; p = &(*p)->next) {
    if (*p == job) {
      *p = job->next;
      break;
    }
  }
  if (job->node > 0) MyRegDelKey(job->node, 0);
  delete job;
  return 1;
}

void TreatAnswer(sriserv* row, int medium, int result, _falrjob* job, bool counted) {
  if (counted && medium > 0 && medium < nMediaTask) {
    _mediatask* m = &MediaTask[medium];
    if (m->inprocess > 0) --m->inprocess;
    if (m->node > 0) MyRegCrKey(m->node, "InProcess", 3, &m->inprocess);
  }
  if (result == kAlrSent) {
    const _falrentry* e = JobEntry(job);
    AlarmLog(job, "sended to Usr%02d by %s", e != nullptr ? e->user : 0, MediaName(medium));
    DelJob(job);
    return;
  }
  if (result == kAlrBusy || result == kAlrNotSent) {
    if (--job->retries >= 0) {
      job->wakeup = AlarmNow() + static_cast<uint32_t>(job->pause);
      job->flags |= kJobSuspended;
      return;
    }
  } else if (result == kAlrSuspended) {
    job->flags |= kJobSuspended;
    return;
  }
  ++job->position;
  if (job->timetable != nullptr && job->position < job->timetable->nseq) {
    ProcJob(row, job);
    return;
  }
  AlarmLog(job, "NOT SENDED!");
  DelJob(job);
}

void FernAlarmTask(sriserv* row) {
  _task* self = GetCurTask();
  ReadTimetable(row);
  // The jobs of an earlier run did not survive it: their nodes go with the old list.
  if (MyRegNode old = MyRegCrKey(row->node, "Notifs", 1, "%s", "Список оповещений"); old > 0) {
    MyRegDelKey(old, 0);
  }
  mrJobList = MyRegCrKey(row->node, "Notifs", 1, "%s", "Список оповещений");
  FAlrmTask = self;
  int32_t stored = 0;
  if (MyRegGetVal(row->node, "AlrmNum", &stored, sizeof stored, 0) == 4) {
    FAlrmNum = static_cast<uint32_t>(stored);
  } else {
    FAlrmNum = 0;
  }
  MyRegCntrl(MyRegCrKey(row->node, "AlrmNum", 3, &FAlrmNum), 1);
  TaskAllocConsole(self);

  while (self == nullptr || !self->stop) {
    TaskSleep(kCycleMs, 1);
    AlarmMsg msg;
    for (int n; (n = AllocMsg(&msg, sizeof msg)) != 0;) {
      if (n != static_cast<int>(sizeof msg) || msg.job == nullptr) continue;  // not a job
      if (msg.medium == 0 && msg.result == 0) {
        NewJob(row, msg.job);
      } else {
        TreatAnswer(row, msg.medium, msg.result, msg.job, true);
      }
    }
    if (row->reload && Job == nullptr) {
      ReadTimetable(row);
      row->reload = 0;
    }
    ConsoleAndWakeUp(row);
    MyRegCrKey(row->node, "AlrmNum", 3, &FAlrmNum);
  }
  FAlrmTask = nullptr;
  // Jobs posted after the last pass are refused like those of a dispatcher that does not run.
  AlarmMsg msg;
  for (int n; (n = AllocMsg(&msg, sizeof msg)) != 0;) {
    if (n == static_cast<int>(sizeof msg) && msg.medium == 0 && msg.result == 0 && msg.job != nullptr) {
      AlarmLog(msg.job, "FERNALRM service not active. Job ignored");
      delete msg.job;
    }
  }
  StopMedia();
  MyRegCrKey(row->node, "AlrmNum", 3, &FAlrmNum);
}

}  // namespace alarms
