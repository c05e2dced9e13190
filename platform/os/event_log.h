// The system event log: records with a source, a type and a numeric id. They go to syslog
// (facility daemon) and, so that an installation keeps its own readable history whether or not
// a syslog daemon runs, are appended to <home>/Logs/EventLog.log as well.
#pragma once

#include <initializer_list>
#include <string>

namespace vos {

enum class EventType { kInformation, kWarning, kError };

// Writes one record: "<time> <source>[<pid>] <type> <id>: <texts joined by "; ">".
// Returns false when neither the file nor syslog could take it.
bool ReportEvent(const char* source, EventType type, unsigned id,
                 std::initializer_list<const char*> texts = {});

// Path of the installation's event log file.
std::string EventLogFile();

}  // namespace vos
