// The texts around an XML job of the core library's job entry: the actions, the option keys the
// callers pass (a parameter string; each key overrides the document's own setting), and the
// progress texts the job entry hands its callback, which answers 0 to go on or 555 to abort.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vcommon {

// ---- Actions ----------------------------------------------------------------------------------
inline constexpr int kXmlExportData = 0;
inline constexpr int kXmlExportConfig = 1;
inline constexpr int kXmlReplaceConfig = 2;
inline constexpr int kXmlImportData = 3;
inline constexpr int kXmlPoll = 5;
inline constexpr int kXmlRecalculate = 6;
inline constexpr int kXmlDelete = 7;
inline constexpr int kXmlRunProgram = 8;  // the scheduler's own: never passed to the core library
inline constexpr int kXmlLayout = 9;
inline constexpr int kXmlExportDataNew = 10;
inline constexpr int kXmlArchive = 11;
inline constexpr int kXmlStatusTree = 16;

// The action's name as operators see it ("Экспорт данных", ...); NULL for the values without one
// (the layout generator 9, the status tree 16, and anything else).
const char* XmlActionName(int action);

// ---- Progress callback ------------------------------------------------------------------------
// The callbacks of VolmoraXML and VolmoraXML2; they return 0 to go on or kXmlJobAbort.
typedef int (*XmlJobCallback)(const char* text);
typedef int (*XmlJobCallback2)(const char* text, void* context);
inline constexpr int kXmlJobAbort = 555;

enum class JobProgressKind {
  kNothing,       // an empty text or a single line feed
  kState,         // "STATE=" status line
  kDevice,        // "DEV=" serial " CODE=" n: a device is done (code 1: it was read)
  kSessionLimit,  // "SESLIM=" seconds: the running job's time limit
  kLog,           // any other text: a log line of the job
};

struct JobProgress {
  JobProgressKind kind = JobProgressKind::kNothing;
  std::string text;  // kState: the status; kDevice: the serial number; kLog: the whole line
  long number = 0;   // kDevice: the code; kSessionLimit: the seconds
};

// Classifies a progress text by its beginning and reads its values with the grammar of
// parameter strings. A "DEV=" text without a serial number, or a "SESLIM=" text without a number,
// is a log line.
JobProgress ParseJobProgress(const char* text);

// The heads of the log lines that carry the job's errors and warnings.
inline constexpr char kJobErrorHead[] = "ОШИБКА: ";
inline constexpr char kJobWarningHead[] = "ВНИМАНИЕ: ";

// The texts the job entry sends.
std::string JobStateText(const std::string& status);
std::string JobDeviceText(const std::string& serialnumb, int code);
std::string JobSessionLimitText(long seconds);

// ---- Option keys ------------------------------------------------------------------------------
// Bits of FALLPAR=.
inline constexpr int kFallParListed = 1 | 2;
inline constexpr int kFallParPeriodic = 4;
inline constexpr int kFallParNonPeriodic = 8;
inline constexpr int kFallParSource = 16;
inline constexpr int kFallParComputed = 32;
inline constexpr int kFallParSimplified = 64;

struct JobOptions {
  std::optional<std::string> from, to;  // FROM=, TO=: date expressions
  std::optional<int> finfo;             // FINFO=: 1 add descriptions
  std::optional<int> fallpar;           // FALLPAR=: selection mask of an export
  std::optional<long> limit;            // LIMIT=: most values exported
  std::optional<int> action;            // ACTION=: 10 asks for the new export format
  std::optional<int> fsmart;            // FSMART=: 1 poll only missing data
  std::optional<std::string> server;    // SERVER=: server on which the job runs
  std::vector<std::string> exclude;     // EXCLUDE=: serial numbers a retried poll skips
};

// Reads an option text (a parameter string; NULL or empty gives no options). Returns 1, or 0
// when the text is no parameter string or a numeric key holds no number (`error` says which).
int ParseJobOptions(const char* text, JobOptions* options, std::string* error);

// Appends EXCLUDE="a,b,..." to an option text (with a blank when the text is not empty); nothing
// when the list is empty.
void AddJobExclude(std::string* options, const std::vector<std::string>& serials);

}  // namespace vcommon
