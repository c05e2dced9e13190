// The entries of the log view, without windows: one per protocol of a device or a job, merged
// from the device's poll results (archived values of its poll-result parameter) and the rows of
// the host's protocol table Logs, shown newest first; and the texts of the list and of the
// session line. Times are local, written with the operators' (Russian) separators.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace stavlin {

struct LogEntry {
  uint32_t mark = 0;    // the time of the protocol or poll result
  int32_t code = 0;     // the protocol's exit code, or the poll result rounded down
  uint32_t source = 0;  // DevId of the protocol row; 0 for an entry without one
  int32_t type = -1;    // 0 text protocol, 1 XML job document, -1 none
  bool operator==(const LogEntry&) const = default;
};

struct PollResult {
  uint32_t mark;
  double value;
};

struct LogRow {
  uint32_t source;  // DevId
  int32_t code;     // ExCode
  uint32_t mark;    // DT
  int32_t type;     // LogType
};

// The entry table: the poll results first, in their order, then each protocol row. On a device
// a row takes over the entry of the same time mark (the last of several); otherwise, and for a
// job, it is appended.
std::vector<LogEntry> MergeEntries(const std::vector<PollResult>& polls, const std::vector<LogRow>& rows, bool device);

// The list's order: entry indexes, later time marks first (entries of one time mark keep their
// order).
std::vector<int> NewestFirst(const std::vector<LogEntry>& entries);

// The row of the list to select: the one whose entry has the time mark `mark`, else the first.
// -1 for an empty list.
int PreselectedRow(const std::vector<LogEntry>& entries, const std::vector<int>& order, uint32_t mark);

// The columns "К", "Время", "Тип".
QString CodeText(int32_t code);   // the number, "OK" for 1
QString TimeText(uint32_t mark);  // "dd.mm.yy hh:mm:ss"
QString TypeText(int32_t type);   // "LOG" 0, "INF" -1, "XML" other

// The session line of a poll without protocol, from the session parameter's values read from
// the entry's time mark on: "<протокол не найден>" without values; "Сеанс связи <start>,
// длительность <n>s" when the first value is at the mark and a second one follows; else "".
QString SessionLine(uint32_t mark, const std::vector<uint32_t>& session_marks);

// The file name the save dialog suggests: "LogView_yyyy_mm_dd hh mm" and ".xml" for an XML
// protocol, ".txt" otherwise.
QString SuggestedName(const LogEntry& entry);

// The bytes a save writes: the lines of the text view, each ended by CR LF.
QByteArray TextFileBytes(const QStringList& lines);

}  // namespace stavlin
