// A test's own function in place of an action of the XML job entry (the poll, say), and what it
// sees of its job, for tests of the programs that run jobs through the core.
#pragma once

#include <functional>
#include <string>

#include "common/xml/xmljob_texts.h"

namespace vcore::xmljob {
class Job;
}

namespace dbtest {

// What a stand-in sees of the job it runs.
class JobInHand {
 public:
  explicit JobInHand(vcore::xmljob::Job& job) : job_(job) {}
  // The input document's file ("" for an input in memory or none).
  std::string InputPath() const;
  // The option text as given, and its keys as the core reads them.
  std::string OptionText() const;
  const vcommon::JobOptions& Options() const;
  // Lets the job see a stop: false once the job is to end.
  bool Tick();
  // Reports a device read (code 1) or not (0), as the poll does.
  void DeviceDone(const std::string& serial, int code);

 private:
  vcore::xmljob::Job& job_;
};

// Puts `action` in place of the core's action `number` while the object lives; the core's own
// comes back after it. One stand-in per action at a time. The stand-in's result is the job's
// completion code.
class JobStandIn {
 public:
  JobStandIn(int number, std::function<int(JobInHand&)> action);
  ~JobStandIn();
  JobStandIn(const JobStandIn&) = delete;
  JobStandIn& operator=(const JobStandIn&) = delete;

 private:
  int number_;
};

}  // namespace dbtest
