// The test medium: one task per media row like the real media, answering by script. A held job
// keeps its medium busy, as a slow delivery would, until the test releases it.
#include "alarm/manager/tests/test_medium.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

using namespace vhost;

namespace alarm_testing {

namespace {

// Records each job a medium task hands over and answers it from that row's queue in g_scripts, or
// with kAlrSent when the queue is empty. Deliver runs inside RunMediumCycle on the medium's task
// while the test scripts, releases and reads, so g_lock guards deliveries, scripts and the
// release. Uninstalling drops all of them along with the registration.
std::mutex g_lock;
std::condition_variable g_released;
std::optional<int> g_release;
std::vector<Delivery> g_deliveries;
std::map<int, std::deque<int>> g_scripts;
std::vector<int> g_media;

int Deliver(alarms::_mediatask* row, alarms::_falrjob* job, const alarms::_falrentry* entry) {
  std::unique_lock<std::mutex> lock(g_lock);
  Delivery d;
  d.medium = row->index;
  d.number = job->number;
  d.copy_id = job->copy_id;
  d.entry = entry->number;
  d.group = job->group;
  d.source = job->source;
  d.text = job->text;
  d.at = alarms::AlarmNow();
  g_deliveries.push_back(d);
  int result = alarms::kAlrSent;
  auto& script = g_scripts[row->index];
  if (!script.empty()) {
    result = script.front();
    script.pop_front();
  }
  if (result == kHold) {
    _task* self = GetCurTask();
    // The wait gives up g_lock, so ReleaseHeld and Deliveries can run meanwhile. Its 100 ms limit
    // gets the stop flag looked at even when nobody signals g_released.
    while (!g_release && !(self != nullptr && self->stop)) {
      g_released.wait_for(lock, std::chrono::milliseconds(100));
    }
    // A stop without a release answers kAlrNotSent. The reset lets one release answer one job; a
    // release given early stays and ends the next hold at once.
    result = g_release.value_or(alarms::kAlrNotSent);
    g_release.reset();
  }
  alarms::MediumValue(row, "LASTERR", "%s", alarms::FAlrErrTxt(result));
  return result;
}

void TestMediumTask(void* row) {
  alarms::RunMediumCycle(static_cast<alarms::_mediatask*>(row), 3000, Deliver);
}

}  // namespace

void InstallTestMedium(const std::vector<int>& media) {
  g_media = media;
  for (int m : media) alarms::RegisterMediumTask(m, TestMediumTask);
}

void UninstallTestMedium() {
  for (int m : g_media) alarms::RegisterMediumTask(m, nullptr);
  std::lock_guard<std::mutex> guard(g_lock);
  g_deliveries.clear();
  g_scripts.clear();
  g_release.reset();
  g_media.clear();
}

void ScriptAnswers(int medium, const std::vector<int>& results) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Replaces whatever is left of an earlier script for this medium.
  g_scripts[medium].assign(results.begin(), results.end());
}

void ReleaseHeld(int result) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_release = result;
  }
  g_released.notify_all();
}

std::vector<Delivery> Deliveries() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_deliveries;
}

int DeliveriesTo(int medium) {
  int n = 0;
  for (const Delivery& d : Deliveries()) n += d.medium == medium ? 1 : 0;
  return n;
}

}  // namespace alarm_testing
