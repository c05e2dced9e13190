// The log view's entries and texts (see log_entries.h).
#include "shell/log_entries.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace stavlin {
namespace {

// Turns poll results and protocol rows into the data and texts of a list, with no state kept
// between calls. MergeEntries builds the table, NewestFirst sorts indexes into it instead of
// moving entries, and PreselectedRow searches through that order. The order is therefore valid
// only for the table it was made from.
QDateTime Local(uint32_t mark) { return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(mark), Qt::LocalTime); }

}  // namespace

std::vector<LogEntry> MergeEntries(const std::vector<PollResult>& polls, const std::vector<LogRow>& rows, bool device) {
  std::vector<LogEntry> entries;
  entries.reserve(polls.size() + rows.size());
  for (const PollResult& p : polls) {
    double v = std::floor(p.value);
    // Converting a double outside the int32 range is undefined, so such values, infinities and NaN
    // become 0; -0.5 is in range and gives -1.
    int32_t code = std::isfinite(v) && v >= INT32_MIN && v <= INT32_MAX ? static_cast<int32_t>(v) : 0;
    entries.push_back({p.mark, code, 0, -1});
  }
  for (const LogRow& r : rows) {
    LogEntry* target = nullptr;
    if (device) {
      // Entries added by earlier rows are searched too: of two device rows with one mark, the
      // second replaces the first.
      for (LogEntry& e : entries) {
        if (e.mark == r.mark) target = &e;  // the last of that mark
      }
    }
    if (target == nullptr) target = &entries.emplace_back();
    *target = {r.mark, r.code, r.source, r.type};
  }
  return entries;
}

std::vector<int> NewestFirst(const std::vector<LogEntry>& entries) {
  std::vector<int> order(entries.size());
  std::iota(order.begin(), order.end(), 0);
  // Marks 5, 9, 5 give the order 1, 0, 2; a plain sort could swap the equal ones.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return entries[a].mark > entries[b].mark; });
  return order;
}

// The result is a position in `order`, not an index into `entries`.
int PreselectedRow(const std::vector<LogEntry>& entries, const std::vector<int>& order, uint32_t mark) {
  if (order.empty()) return -1;
  for (size_t row = 0; row < order.size(); ++row) {
    if (entries[order[row]].mark == mark) return static_cast<int>(row);
  }
  return 0;
}

QString CodeText(int32_t code) { return code == 1 ? QStringLiteral("OK") : QString::number(code); }

QString TimeText(uint32_t mark) { return Local(mark).toString(QStringLiteral("dd.MM.yy hh:mm:ss")); }

QString TypeText(int32_t type) {
  if (type == 0) return QStringLiteral("LOG");
  if (type == -1) return QStringLiteral("INF");
  return QStringLiteral("XML");
}

QString SessionLine(uint32_t mark, const std::vector<uint32_t>& session_marks) {
  if (session_marks.empty()) return QStringLiteral("<протокол не найден>");
  if (session_marks[0] == mark && session_marks.size() >= 2) {
    // Widened before subtracting, since unsigned marks would wrap: 100 followed by 90 gives -10.
    qint64 length = static_cast<qint64>(session_marks[1]) - static_cast<qint64>(mark);
    return QStringLiteral("Сеанс связи %1, длительность %2s")
        .arg(Local(mark).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")))
        .arg(length);
  }
  return QString();
}

// Seconds are left out, so protocols of the same type within one minute get the same name.
QString SuggestedName(const LogEntry& entry) {
  return QStringLiteral("LogView_") + Local(entry.mark).toString(QStringLiteral("yyyy_MM_dd hh mm")) +
         (entry.type == 1 ? QStringLiteral(".xml") : QStringLiteral(".txt"));
}

QByteArray TextFileBytes(const QStringList& lines) {
  QByteArray bytes;
  for (const QString& line : lines) bytes += line.toUtf8() + "\r\n";
  return bytes;
}

}  // namespace stavlin
