// CPU statistics of the tasks and of the process, written into the status tree every 10 s.
#include <sys/resource.h>

#include <ctime>
#include <vector>

#include "common/time/timemod.h"
#include "host/tasks/taskserv.h"

using namespace vcommon;

namespace vhost {

// Each pass samples the CPU clocks of the task threads, turns them into shares and writes them to
// the status tree. Sampling runs under TaskServCrSect and leaves the last two readings in the task
// records; the tree is written from copies after the lock is released. The time of the last pass
// limits how often this happens.
uint32_t StartSRItime = static_cast<uint32_t>(time(nullptr));

namespace {

uint32_t TkTasksStatistics = 0;

uint64_t Ms(const timespec& ts) {
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

double Percent(double part, double whole) { return whole > 0 ? part * 100.0 / whole : 0.0; }

}  // namespace

void TasksStatistics() {
  uint32_t now = TickCount();
  // Zero stands for no pass yet, so the first call always works.
  if (TkTasksStatistics != 0 && CheckTick(TkTasksStatistics) <= 10000) return;

  // Copied out because a record may be freed once the lock is released.
  struct Seen {
    MyRegNode node;
    uint32_t now, before;
  };
  std::vector<Seen> seen;
  uint64_t interval = 0, total = 0;
  {
    std::lock_guard<std::mutex> guard(TaskServCrSect());
    for (_task* t = TaskList; t != nullptr; t = t->next) {
      clockid_t clock;
      timespec ts{};
      // An ended thread's times cannot be read: its last figures stay.
      if (t->state == kTaskEnded || pthread_getcpuclockid(t->thread, &clock) != 0 ||
          clock_gettime(clock, &ts) != 0) {
        continue;
      }
      // The old reading moves down first: 1200 then 1500 adds 300 to the interval. A new record
      // starts at zero, so its first interval is all its time so far.
      t->cpu_before = t->cpu_now;
      t->cpu_now = static_cast<uint32_t>(Ms(ts));
      interval += t->cpu_now - t->cpu_before;
      total += t->cpu_now;
      seen.push_back({t->node, t->cpu_now, t->cpu_before});
    }
  }
  // The first figure is the share of the sampled tasks' whole CPU time, the second that of the
  // last interval: 1500 of 6000 ms gives 25.0, 300 of 400 gives 75.0.
  for (const Seen& s : seen) {
    if (s.node <= 0) continue;
    // "$" as the operators know the figures; the closing percent sign is a literal one.
    MyRegCrKey(s.node, "CPU", 1, "%0.1f$, %0.1f$%%", Percent(s.now, static_cast<double>(total)),
               Percent(s.now - s.before, static_cast<double>(interval)));
    int32_t work = static_cast<int32_t>(s.now);
    MyRegCrKey(s.node, "WORKTIME", 3, &work);
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  uint64_t process = static_cast<uint64_t>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000 +
                     static_cast<uint64_t>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000;
  long up = static_cast<long>(time(nullptr)) - static_cast<long>(StartSRItime);
  MyRegCrKey(
      0, "COMMON%TIMES", 1, " ZUL - %lds, Tot.tasks - %lds, CPU %.2f%%",
      static_cast<long>(process / 1000), static_cast<long>(total / 1000),
      up > 0 ? static_cast<double>(process) / 1000.0 / static_cast<double>(up) * 100.0 : 0.0);
  // A tick that happens to be 0 is stored as 1, since 0 would read as no pass yet.
  TkTasksStatistics = now == 0 ? 1 : now;
}

}  // namespace vhost
