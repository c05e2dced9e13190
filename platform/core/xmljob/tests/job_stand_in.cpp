// A test's function in place of an action of the XML job entry (see job_stand_in.h).
#include "platform/core/xmljob/tests/job_stand_in.h"

#include <map>
#include <mutex>

#include "platform/core/xmljob/xml_job.h"

namespace dbtest {
namespace {

// Guards g_stand_ins, which tests change while jobs may be looking an action up.
std::mutex g_lock;
std::map<int, std::function<int(JobInHand&)>> g_stand_ins;

int RunStandIn(vcore::xmljob::Job& job) {
  std::function<int(JobInHand&)> action;
  {
    // The function is copied under the lock and called after it is released, so a long action
    // holds up no other job and its copy outlives an erase from the map.
    std::lock_guard<std::mutex> l(g_lock);
    auto it = g_stand_ins.find(job.action());
    if (it == g_stand_ins.end()) return vcore::xmljob::kFailed;
    action = it->second;
  }
  JobInHand hand(job);
  return action(hand);
}

}  // namespace

std::string JobInHand::InputPath() const { return job_.input().path; }
std::string JobInHand::OptionText() const { return job_.option_text(); }
const vcommon::JobOptions& JobInHand::Options() const { return job_.options(); }
bool JobInHand::Tick() { return job_.Tick(); }
void JobInHand::DeviceDone(const std::string& serial, int code) { job_.DeviceDone(serial, code); }

JobStandIn::JobStandIn(int number, std::function<int(JobInHand&)> action) : number_(number) {
  {
    std::lock_guard<std::mutex> l(g_lock);
    // Stored before SetAction, so that no job reaches RunStandIn without an entry; the destructor
    // goes in reverse.
    g_stand_ins[number] = std::move(action);
  }
  vcore::xmljob::SetAction(number, RunStandIn);
}

JobStandIn::~JobStandIn() {
  vcore::xmljob::SetAction(number_, nullptr);
  std::lock_guard<std::mutex> l(g_lock);
  g_stand_ins.erase(number_);
}

}  // namespace dbtest
