// The meter reader's command line: each argument is searched for KEY=value items (keys in any
// case): DEV=<DevId> (its connection and the device itself are chosen at the start), LP=<days>
// (stored data of that many days, the grid as deep), HANDLE=<window> (a window of another
// program to keep the reader on; accepted and logged, no such window is reachable here) and
// AUTORUN=<Boolean text> (open, read, close and end without dialogs). A Boolean text is true
// for 1, TRUE or YES in any case, false for anything else (also a bare AUTORUN).
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace pravik {

struct Keys {
  std::optional<int> dev;
  std::optional<int> lp;
  std::optional<int64_t> handle;
  bool autorun = false;
};

Keys ParseKeys(const QStringList& args);
bool BooleanText(const QString& text);

}  // namespace pravik
