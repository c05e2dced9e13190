// The XML job entry: VolmoraXML and VolmoraXML2 run one action of the table below on the caller's
// thread. The job hands its callback a status text at the start and then at least every quarter
// of a second while it works, so that a callback's 555 stops it within a second.
#include "platform/core/xmljob/xml_job.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>

#include "common/base/thread_log.h"
#include "common/time/timemod.h"
#include "common/xml/xmljob.h"
#include "platform/core/db/odbc_handles.h"
#include "platform/core/volmora.h"
#include "platform/core/xmljob/xml_input.h"
#include "platform/core/xmljob/xml_stream.h"

using namespace vcommon;

namespace vcore::xmljob {
namespace {

// Carries one XML job from the exported calls to its completion code. Run builds a Job, which
// reads the input and options at once, finds the action's function in a mutex-guarded table, sends
// the first status and calls the function, turning standard exceptions into protocol errors.
// Messages and progress both pass through Job::Send, where an abort is recorded for good and from
// then on decides the completion code. Apart from the action table, a job's state lives in its own
// Job, so parallel jobs meet only in that table and in whatever session they are given.
constexpr int64_t kTickMs = 250;
constexpr size_t kMaxMessages = 2000;

// A steady clock, because only differences are used: setting the system time can neither stall nor
// flood the progress texts.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool OpenDocument(Job& job, XmlTarget& target) {
  if (!job.HasOutput()) {
    job.Error("не задан выходной документ");
    return false;
  }
  std::string error;
  if (target.Open(&error)) return true;
  job.Error(error);
  return false;
}

bool CommitDocument(Job& job, XmlStream& out, XmlTarget& target) {
  std::string error;
  // Flush comes first, so a document whose tail was not written is never committed. A failed Flush
  // leaves `error` empty, hence the general text below.
  if (out.Flush() && target.Commit(&error)) return true;
  job.Error(error.empty() ? "выходной документ не записан" : error);
  return false;
}

// The body's code decides what becomes of the output. With kDone or kFailed the document is
// committed, with kRefused (-2) the protocol is written and -2 returned, and after an abort
// neither happens. If the body returns kDone but the commit fails, the result is kFailed, and the
// reason reaches only the callback and the thread log.
int WriteDocument(Job& job, const std::function<int(XmlStream& out)>& body) {
  XmlTarget target(job.output());
  if (!OpenDocument(job, target)) return kBadCall;
  XmlStream out(target.Sink());
  int code = body(out);
  if (job.Aborted()) return kAborted;
  if (code != kDone && code != kFailed) {
    job.WriteProtocol();
    return code;
  }
  return CommitDocument(job, out, target) ? code : kFailed;
}

namespace {

struct Table {
  std::mutex mu;
  std::map<int, ActionHandler> actions = {
      {kXmlExportData, ExportData},     {kXmlExportConfig, ExportConfig}, {kXmlReplaceConfig, ReplaceConfig},
      {kXmlImportData, ImportData},     {kXmlPoll, PollDevices},          {kXmlRecalculate, Recalculate},
      {kXmlDelete, DeleteData},         {kXmlLayout, LayoutFragment},     {kXmlExportDataNew, ExportData},
      {kXmlArchive, ArchiveDatabase},   {kXmlStatusTree, StatusTree}};
};

Table& Actions() {
  static auto* table = new Table;  // lives through exit: a job may still run
  return *table;
}

// Copies the function pointer under the lock and releases it before the action runs, so a long job
// doesn't block the table and a later SetAction doesn't affect a job already started.
ActionHandler Lookup(int action) {
  std::lock_guard lock(Actions().mu);
  auto it = Actions().actions.find(action);
  return it != Actions().actions.end() ? it->second : nullptr;
}

const char* LevelName(Message::Level level) {
  return level == Message::kErr ? kJobErr : level == Message::kWarn ? kJobWarn : kJobInf;
}

}  // namespace

int Run(int action, vcommon::FileOrMem input, vcommon::FileOrMem output, XmlJobCallback callback, XmlJobCallback2 callback2,
        const char* options, void* context, XmlJobSession* session) {
  Job job(action, input, output, callback, callback2, context, options, session);
  const char* name = XmlActionName(action);
  ThreadLog("VolmoraXML(%d) %s: %s, options '%.200s'", action, name != nullptr ? name : "",
            job.input().Describe().c_str(), job.option_text().c_str());
  // kXmlRunProgram is never looked up, so it ends as an unknown action here even if SetAction
  // registered a function for it.
  ActionHandler handler = action == kXmlRunProgram ? nullptr : Lookup(action);
  if (handler == nullptr) {
    job.Error("неизвестное действие " + std::to_string(action));
    job.WriteProtocol();
    return kBadCall;
  }
  if (!job.options_ok() && action != kXmlLayout) {  // the generator says itself what it cannot read
    job.WriteProtocol();
    return kBadCall;
  }
  job.SetStatus(name != nullptr ? name : "XML-задание " + std::to_string(action));
  // This also returns false when a message sent by the constructor was already answered with an
  // abort.
  if (!job.Send(JobStateText(name != nullptr ? name : "XML-задание"))) return kAborted;  // nothing done
  int code = kFailed;
  std::string failure;
  try {
    code = handler(job);
  } catch (const std::bad_alloc&) {
    failure = "не хватает памяти";
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {  // what the action wrote is gone with its target: the protocol says why
    job.Error("ошибка: " + failure);
    // After an abort the output must stay as it was, so the error is then only logged.
    if (!job.Aborted()) job.WriteProtocol();
  }
  code = Finish(job, code);
  ThreadLog("VolmoraXML(%d) ended with %d", action, code);
  return code;
}

// Takes the text by value to edit it in place. The unsigned cast keeps UTF-8 bytes from 0x80 up,
// which a signed char would count as below 0x20. Tick 12345 with "a\nb" gives "12.3  a_b".
std::string LogLine(uint32_t tick, std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  char head[32];
  std::snprintf(head, sizeof head, "%.1f  ", tick / 1000.0);
  return head + text;
}

Job::Job(int action, vcommon::FileOrMem input, vcommon::FileOrMem output, XmlJobCallback callback, XmlJobCallback2 callback2,
         void* context, const char* options, XmlJobSession* session)
    : action_(action),
      input_(ReadInputArgument(input)),
      output_(output),
      callback_(callback),
      callback2_(callback2),
      context_(context),
      option_text_(options != nullptr ? options : ""),
      session_(session) {
  std::string error;
  if (ParseJobOptions(option_text_.c_str(), &options_, &error) != 1) {
    options_ok_ = false;
    Error("ключи задания не читаются: " + error);
  }
  // Starts the quarter-second count at construction, so a Tick right away sends nothing.
  last_sent_ms_ = NowMs();
}

Job::~Job() {
  if (session_ != nullptr) return;  // the session's handles stay open
  if (config_ != 0) ODBC_Close(config_);
  if (data_ != 0) ODBC_Close(data_);
}

// The time is taken before the callback runs, so a callback that needs 300 ms is already due again
// at the next Tick. The callback with a context wins if both are set; with neither, the answer
// stays 0 and the job goes on.
bool Job::Send(const std::string& text) {
  if (aborted_) return false;
  last_sent_ms_ = NowMs();
  int answer = 0;
  if (callback2_ != nullptr) {
    answer = callback2_(text.c_str(), context_);
  } else if (callback_ != nullptr) {
    answer = callback_(text.c_str());
  }
  if (answer == kXmlJobAbort) {
    aborted_ = true;
    ThreadLog("VolmoraXML(%d): the callback asked to abort", action_);
  }
  return !aborted_;
}

void Job::SetStatus(std::string status) { status_ = std::move(status); }

// Any text sent restarts the interval, not just a status. After one at 1000 ms, a call at 1249
// returns true silently and one at 1250 sends.
bool Job::Tick() {
  if (aborted_) return false;
  if (NowMs() - last_sent_ms_ < kTickMs) return true;
  return Send(JobStateText(status_));
}

bool Job::DeviceDone(const std::string& serialnumb, int code) { return Send(JobDeviceText(serialnumb, code)); }

bool Job::SessionLimit(long seconds) { return Send(JobSessionLimitText(seconds)); }

void Job::Say(Message::Level level, const std::string& text) {
  ThreadLog("VolmoraXML(%d): %.400s", action_, text.c_str());
  // Stored before it is sent, so a message whose callback answers with an abort is still kept. The
  // thread log cuts it at 400 bytes; the protocol keeps it whole.
  if (messages_.size() < kMaxMessages) {
    messages_.push_back({level, text, TickCount()});
  } else {
    ++dropped_;
  }
  const char* head = level == Message::kErr ? kJobErrorHead : level == Message::kWarn ? kJobWarningHead : "";
  Send(head + text);
}

// Run calls this outside its try block, so an XmlError is caught here and ends in the thread log
// with 0.
int Job::WriteProtocol() {
  if (output_.empty()) return 0;
  try {
    zulxml doc;
    JobDataNodes nodes = BuildData(doc, true);
    for (const Message& m : messages_) {
      doc.SetContent(doc.NodeCreate(nodes.log, LevelName(m.level), kXmlAppend), LogLine(m.tick, m.text).c_str());
    }
    // With 2005 messages the log gets the first 2000 and one warning line that counts 5.
    if (dropped_ > 0) {
      doc.SetContent(doc.NodeCreate(nodes.log, kJobWarn, kXmlAppend),
                     LogLine(TickCount(), "ещё " + std::to_string(dropped_) + " сообщений не записано").c_str());
    }
    int r = doc.Save2File(output_);
    if (r == 1) return 1;
    ThreadLog("VolmoraXML(%d): protocol not written: %s", action_, doc.ErrorText());
  } catch (const XmlError& e) {
    ThreadLog("VolmoraXML(%d): protocol not written: %s", action_, e.what());
  }
  return 0;
}

std::string Job::SourceName(const char* source) const {
  if (options_.server && !options_.server->empty()) return "$" + *options_.server + "$" + source;
  return source;
}

// `handle` and `failed` point at the fields of one source. After a failed open, later calls return
// 0 at once, without a second attempt or a repeated error.
int Job::OpenSource(const char* source, int* handle, bool* failed) {
  if (*handle != 0 || *failed) return *handle;
  int code = 0;
  std::string name = SourceName(source);
  *handle = session_ != nullptr ? session_->Handle(name, &code) : ODBC_Open(name.c_str(), &code);
  if (*handle == 0) {
    char text[1024];
    ODBC_GetError(code, sizeof text, text);
    Error("база данных " + name + " не открывается: " + text);
    *failed = true;
  }
  return *handle;
}

int Job::ConfigHandle() { return OpenSource("VolmoraCNF", &config_, &config_failed_); }

int Job::DataHandle() { return OpenSource("Volmora", &data_, &data_failed_); }

// Removing any action but kXmlPoll erases its entry, even a core one, and Run then reports it as
// unknown until it is registered again.
void SetAction(int action, ActionHandler handler) {
  std::lock_guard lock(Actions().mu);
  if (handler != nullptr) {
    Actions().actions[action] = handler;
  } else if (action == kXmlPoll) {
    Actions().actions[action] = PollDevices;
  } else {
    Actions().actions.erase(action);
  }
}

// The connection stays locked across the whole list, and a refused statement doesn't stop the next
// ones.
void RunOnSQLite(int handle, std::initializer_list<const char*> sql) {
  if (handle == 0) return;
  auto c = odbc::LockConnection(handle);
  if (!c || c->conn.engine() != odbc::Engine::kSQLite) return;
  for (const char* statement : sql) c->conn.Run(statement);
}

// A passive checkpoint copies what it can without waiting for readers or writers, so part of the
// log may remain.
void CopyWriteAheadLog(int handle) {
  RunOnSQLite(handle, {"PRAGMA wal_autocheckpoint=1000", "PRAGMA wal_checkpoint(PASSIVE)"});
}

}  // namespace vcore::xmljob

int VolmoraXML(int action, vcommon::FileOrMem input, vcommon::FileOrMem output, XmlJobCallback callback, const char* options) {
  return vcore::xmljob::Run(action, input, output, callback, nullptr, options, nullptr, nullptr);
}

// `context` is handed back to the callback with every text. Without a session, the databases the
// job opens are closed when it ends.
int VolmoraXML2(int action, vcommon::FileOrMem input, vcommon::FileOrMem output, XmlJobCallback2 callback, const char* options,
                void* context) {
  return vcore::xmljob::Run(action, input, output, nullptr, callback, options, context, nullptr);
}
