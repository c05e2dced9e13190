// Inside the core's XML job entry (VolmoraXML, VolmoraXML2): one running job with its input,
// output, options, progress callback, protocol and databases, and the table of actions. Every
// action is a function of a Job; the actions of other parts of the core (the device drivers' poll,
// action 5) plug in with SetAction.
//
// A job runs on the caller's thread from start to end; several jobs may run at once on several
// threads, each with its own Job and its own database handles.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/xml/xmljob_texts.h"
#include "platform/core/volmora.h"

class XmlStream;
class XmlTarget;

namespace vcore::xmljob {

// Completion codes (volmora.h repeats them for the callers).
inline constexpr int kDone = 1;        // everything was done
inline constexpr int kFailed = 0;      // the job ran but did not do everything; the protocol says what
inline constexpr int kBadCall = -1;    // unknown action, input or output missing or unreadable, bad options
inline constexpr int kRefused = -2;    // the input is no well-formed document of the kind the action takes
inline constexpr int kDbFailure = -3;  // a database could not be opened or failed
inline constexpr int kAborted = -vcommon::kXmlJobAbort;  // the callback answered 555

// Where the input document comes from: nowhere, bytes in memory (a `mem` or the document text
// itself) or a file.
struct Input {
  enum Kind { kNone, kMemory, kFile };
  Kind kind = kNone;
  const char* data = nullptr;  // kMemory
  size_t size = 0;
  std::string path;            // kFile
  // How the caller's argument was read, for messages: "файл ...", "буфер", "текст".
  std::string Describe() const;
};
// A `mem`, a text whose first byte after blanks and a byte-order mark is '<', a file path, or
// nothing.
Input ReadInputArgument(vcommon::FileOrMem input);

// A message of the job's protocol.
struct Message {
  enum Level { kInf, kWarn, kErr };
  Level level;
  std::string text;
  uint32_t tick;  // TickCount() when it was said
};

class Job {
 public:
  // With a `session` the job's databases are the session's, left open at the job's end.
  Job(int action, vcommon::FileOrMem input, vcommon::FileOrMem output, vcommon::XmlJobCallback callback, vcommon::XmlJobCallback2 callback2,
      void* context, const char* options, XmlJobSession* session = nullptr);
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  int action() const { return action_; }
  const Input& input() const { return input_; }
  // The output argument as the caller gave it: a file path, a `mem`, or nothing.
  vcommon::FileOrMem output() const { return output_; }
  bool HasOutput() const { return !output_.empty(); }
  // The option text as given ("" for none) and its keys as ParseJobOptions reads them.
  const std::string& option_text() const { return option_text_; }
  const vcommon::JobOptions& options() const { return options_; }
  // False when the option text could not be read (the reason is in the protocol).
  bool options_ok() const { return options_ok_; }

  // ---- Progress ------------------------------------------------------------------------------
  // Hands a text to the callback; false once the callback has answered 555 (it is not called
  // again after that).
  bool Send(const std::string& text);
  // The status line that Tick sends.
  void SetStatus(std::string status);
  // Called often inside long loops: sends "STATE=<status>" when the last text went out more than
  // a quarter of a second ago, so that an abort takes effect within a second. False once aborted.
  bool Tick();
  bool Aborted() const { return aborted_; }
  // "DEV=<serial> CODE=<code>" and "SESLIM=<seconds>".
  bool DeviceDone(const std::string& serialnumb, int code);
  bool SessionLimit(long seconds);

  // ---- Protocol ------------------------------------------------------------------------------
  // A message of the protocol, also handed to the callback as a log line and written to the
  // thread log. The protocol keeps the first 2,000 messages and counts the others.
  void Info(const std::string& text) { Say(Message::kInf, text); }
  void Warn(const std::string& text) { Say(Message::kWarn, text); }
  void Error(const std::string& text) { Say(Message::kErr, text); }
  const std::vector<Message>& messages() const { return messages_; }
  size_t dropped_messages() const { return dropped_; }
  // Writes the protocol into the output as a data document whose "log" holds the messages (the
  // form the consoles show). 1, or 0 when there is no output or it cannot be written.
  int WriteProtocol();

  // ---- Databases -----------------------------------------------------------------------------
  // Handles of the configuration and data sources of the server SERVER= names (this one when
  // none), opened on first use and closed with the job; 0 after an error message.
  int ConfigHandle();
  int DataHandle();
  // Whether the databases are a session's, which stay open after the job.
  bool InSession() const { return session_ != nullptr; }
  // "VolmoraCNF" or "$SERVER$VolmoraCNF" (and the same for "Volmora").
  std::string SourceName(const char* source) const;

 private:
  void Say(Message::Level level, const std::string& text);
  int OpenSource(const char* source, int* handle, bool* failed);

  int action_;
  Input input_;
  vcommon::FileOrMem output_;
  vcommon::XmlJobCallback callback_;
  vcommon::XmlJobCallback2 callback2_;
  void* context_;
  std::string option_text_;
  vcommon::JobOptions options_;
  bool options_ok_ = true;
  bool aborted_ = false;
  std::string status_;
  int64_t last_sent_ms_ = 0;
  uint32_t ticks_ = 0;
  std::vector<Message> messages_;
  size_t dropped_ = 0;
  XmlJobSession* session_;
  int config_ = 0, data_ = 0;
  bool config_failed_ = false, data_failed_ = false;
};

// Runs `sql` on the connection of `handle`, one statement after another, when it is SQLite's:
// the settings of its write-ahead log, whose refusal changes only when the log is copied into the
// database. Nothing for handle 0 or another engine.
void RunOnSQLite(int handle, std::initializer_list<const char*> sql);
// Gives the connection SQLite's own automatic copying of the write-ahead log back and copies what
// the log holds now.
void CopyWriteAheadLog(int handle);

// Runs one job of `action` (VolmoraXML, VolmoraXML2, XmlJobSession::Run): its completion code.
int Run(int action, vcommon::FileOrMem input, vcommon::FileOrMem output, vcommon::XmlJobCallback callback,
        vcommon::XmlJobCallback2 callback2, const char* options, void* context, XmlJobSession* session);

// The function of an action: runs the job and returns its completion code. It writes its own
// output (a result document, or the protocol with WriteProtocol).
using ActionHandler = int (*)(Job& job);
// Registers the function of an action, replacing the one before; nullptr removes it (action 5
// gets the device drivers' poll back). Actions 0, 1, 2, 3, 6, 7, 9, 10, 11 and 16 are the core's
// own; action 5 (poll devices) is the device drivers' (xml_poll.cpp).
void SetAction(int action, ActionHandler handler);

// A message as the data documents' "log" holds it: the tick count in seconds with one decimal,
// two blanks, the text with bytes below 0x20 turned to '_'.
std::string LogLine(uint32_t tick, std::string text);

// Writes a result document into the job's output: `body` writes all of it and returns the job's
// code. The output is replaced by it when the code is kDone or kFailed; after another failure the
// protocol takes its place, after an abort the output stays as it was. Returns the code, or
// kBadCall when there is no output or it cannot be made, kFailed when it cannot be written.
int WriteDocument(Job& job, const std::function<int(XmlStream& out)>& body);
// The two ends of WriteDocument for an action that writes its document itself. OpenDocument
// prepares the job's output: false after saying why (the job's code is then kBadCall).
// CommitDocument puts the document written through `out` in place: false after saying why (the
// job's code is then kFailed).
bool OpenDocument(Job& job, XmlTarget& target);
bool CommitDocument(Job& job, XmlStream& out, XmlTarget& target);

// The completion code of a finished action from what happened: kAborted after an abort, else
// `code`.
inline int Finish(const Job& job, int code) { return job.Aborted() ? kAborted : code; }

// ---- The core's actions (each in its own file) ----
int ExportData(Job& job);       // 0 and 10
int ExportConfig(Job& job);     // 1
int ReplaceConfig(Job& job);    // 2
int ImportData(Job& job);       // 3
int Recalculate(Job& job);      // 6
int DeleteData(Job& job);       // 7
int LayoutFragment(Job& job);   // 9
int ArchiveDatabase(Job& job);  // 11
int StatusTree(Job& job);       // 16
int PollDevices(Job& job);      // 5, the device drivers' poll (xml_poll.cpp)

// The users' table (TB_User, which the profile leaves out) as a document of the profile's form
// and its replacement by one, for the operator's move of an installation to another database.
// No action runs them: the password hashes leave their database only on the operator's command.
int ExportUsers(Job& job);
int ReplaceUsers(Job& job);

}  // namespace vcore::xmljob
