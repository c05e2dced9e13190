// What the trend viewer keeps and takes at its start: the depth list and the span it gives, the
// settings text "DEPTH=%d NOINFO=%d" kept in the core's settings under "Quarvis", and the
// command-line keys HANDLE, OID, FROM and TO.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace quarvis {

// The depth list: the item's text and how many months back its span starts (0: yesterday, 999:
// 1970-01-01).
struct Depth {
  const char* text;
  int months;
};
inline constexpr Depth kDepths[] = {{"Сутки", 0}, {"1 мес", 1}, {"2 мес", 2},  {"3 мес", 3},
                                    {"6 мес", 6}, {"1 год", 12}, {"2года", 24}, {"-все-", 999}};
inline constexpr int kDepthCount = static_cast<int>(sizeof kDepths / sizeof kDepths[0]);

// The span start of a depth of `months` on the day whose 00:00 is `today`: the start of
// yesterday (0), of the month `months` back, or 0 (999).
uint32_t DepthStart(int months, uint32_t today);
// The span end the depth list sets: the start of tomorrow.
uint32_t DepthEnd(uint32_t today);
// The mark of today 00:00 on the local clock.
uint32_t Today();

// The settings the viewer keeps.
struct ViewerSettings {
  int depth = 1;       // index of the depth item ("1 мес")
  bool noinfo = true;  // "Noinfo": gap rows for periods without a value
};
// Reads the settings text: DEPTH (an index of the list; another number keeps the default) and
// NOINFO (nonzero: checked); an absent key keeps the default.
ViewerSettings ReadSettings(const QString& text);
// "DEPTH=%d NOINFO=%d".
QString SettingsText(const ViewerSettings& settings);

// The keys of the command line; each argument is searched for each key (KEY=value).
struct StartKeys {
  quint64 handle = 0;               // a window to keep over (0: none)
  uint32_t oid = 0;                 // the object the tree selects at start (0: none)
  std::optional<uint32_t> from;     // the span's start and end from date expressions; a text
  std::optional<uint32_t> to;       // that gives no mark counts as not given
};
StartKeys ReadStartKeys(const QStringList& arguments);

}  // namespace quarvis
