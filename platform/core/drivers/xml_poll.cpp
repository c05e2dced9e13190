// XML job action 5, the poll of devices: the query document of the job is read whole, its devices
// are polled by their drivers (poll_job.h) with the job's progress texts and protocol, and the
// output gets the data document of the values read, whose "log" holds the protocol.
#include <libxml/tree.h>

#include "common/memory/mem.h"
#include "common/base/thread_log.h"
#include "common/xml/xmljob.h"
#include "platform/core/drivers/poll_job.h"
#include "platform/core/xmljob/xml_input.h"
#include "platform/core/xmljob/xml_job.h"

using namespace vcommon;

namespace vcore::xmljob {
namespace {

class JobReport final : public drv::PollReport {
 public:
  explicit JobReport(Job& job) : job_(job) {}
  void Say(const char* level, const std::string& text) override {
    if (level == kJobErr) job_.Error(text);
    else if (level == kJobWarn) job_.Warn(text);
    else job_.Info(text);
  }
  void Status(const std::string& status, bool now) override {
    job_.SetStatus(status);
    if (now) job_.Send(JobStateText(status));
    else job_.Tick();
  }
  void DeviceDone(const std::string& serialnumb, int code) override { job_.DeviceDone(serialnumb, code); }
  void SessionLimit(long seconds) override { job_.SessionLimit(seconds); }
  bool Stopped() const override { return job_.Aborted(); }

 private:
  Job& job_;
};

const char* LevelName(Message::Level level) {
  return level == Message::kErr ? kJobErr : level == Message::kWarn ? kJobWarn : kJobInf;
}

// The values and the protocol into the job's output.
void WriteData(Job& job, zulxml& out, xmlNodePtr log) {
  for (const Message& m : job.messages())
    out.SetContent(out.NodeCreate(log, LevelName(m.level), kXmlAppend), LogLine(m.tick, m.text).c_str());
  if (!job.HasOutput()) return;
  int r = out.Save2File(job.output());
  if (r != 1) ThreadLog("VolmoraXML(5): data document not written: %s", out.ErrorText());
}

}  // namespace

int PollDevices(Job& job) {
  std::string error;
  int code = kDone;
  xmlDocPtr raw = ReadWhole(job.input(), &error, &code);
  if (raw == nullptr) {
    job.Error(error);
    job.WriteProtocol();
    return Finish(job, code);
  }
  if (JobKind(xmlDocGetRootElement(raw)) != kJobKindQuery) {
    job.Error("опрос ждёт документ-запрос, а не " + KindText(xmlDocGetRootElement(raw)));
    xmlFreeDoc(raw);
    job.WriteProtocol();
    return Finish(job, kRefused);
  }
  zulxml in(raw, nullptr);
  drv::PollQuery query;
  if (drv::ReadPollQuery(in, job.option_text().c_str(), &query, &error) != 1) {
    job.Error(error);
    job.WriteProtocol();
    return Finish(job, kRefused);
  }
  zulxml out;
  JobDataNodes nodes = BuildData(out, true);
  JobReport report(job);
  int r = drv::PollDevices(query, out, nodes.select, report);
  WriteData(job, out, nodes.log);
  return Finish(job, r == 1 ? kDone : kFailed);
}

}  // namespace vcore::xmljob
