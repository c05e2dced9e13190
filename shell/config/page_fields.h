// The editing fields of the configurator's record pages as plain values: each page's Show (from
// a fetched row), Clear, New defaults, input Check and Set list (the columns and values its save
// writes, in the order the table's layout gives). Pick boxes of other tables' rows keep their
// keys beside their captions.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QTime>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/config/encodings.h"

namespace stavlin::config {

// A fetched row: column name (lower-case) to its text.
using Row = QHash<QString, QString>;
QString Col(const Row& row, const char* name);
int ColInt(const Row& row, const char* name);

// A value a save writes: an integer, a text, or a column of the same row (DevNum = DevId).
struct Value {
  enum Kind { kInt, kText, kColumn } kind = kInt;
  int64_t integer = 0;
  std::string text;
  static Value Int(int64_t v) { return {kInt, v, {}}; }
  static Value Text(const QString& v) { return {kText, 0, v.toStdString()}; }
  static Value Column(const char* name) { return {kColumn, 0, name}; }
  bool operator==(const Value&) const = default;
};
using SetList = std::vector<std::pair<std::string, Value>>;

// A box of another table's rows: "-" for key 0 first, then one entry per row with a key above 0
// (at most 1001 entries in all).
struct PickBox {
  std::vector<int> ids{0};
  QStringList names{QStringLiteral("-")};
  int position = 0;  // -1: no entry shown
  void Fill(const std::vector<std::pair<int, QString>>& rows);
  // Positions the box on a key: 0 for 0, the entry's position, -1 when the list lacks it.
  void Show(int id);
  // The key of the shown entry; nothing when no entry is shown.
  std::optional<int> Selected() const;
};

struct DeviceFields {
  int id = 0;
  QString name, serial, conn_str, conn_str2, notes;
  int type = 0;
  PickBox conn, conn2, react_off, react_on;
  bool active = true, no_new_parameters = false, auto_switch = false;
  int lq_limit = 0;
  bool valid_from_on = false;
  uint32_t valid_from = 0;
  uint32_t created = 0, changed = 0;
};
struct ConnectionFields {
  int id = 0;
  QString name, dll, ini;
  PickBox modem;
  uint32_t created = 0, changed = 0;
};
struct TariffFields {
  QString name;
  QTime from{0, 0}, to{0, 0};
  QString stored_selector;       // as read; written back unless the interval was edited
  bool interval_edited = false;  // set when the pickers change (and for a new tariff)
};
struct UnitFields {
  QString name;
};
struct ModemFields {
  int id = 0;
  QString name, init, log_file;
  QString flow = QStringLiteral("NONE"), frame = QStringLiteral("8N1");
  int port = 1, lim1 = 0, lim2 = 0, speed = 1200;
  int usage = 0, dial = 0;
  bool log_on = false;
};
struct JobFields {
  int id = 0;
  QString short_name, name, option;
  int mode = 0, action = kPollAction, retries = 1, retry_after = 1;
  bool active = false, repeat = false;
  Moment start, stop;
  QTime every{1, 0};
  PickBox react1, react0;
  uint32_t created = 0, changed = 0;
};
struct ReactionFields {
  QString name;
  int flags = 0, alarm_group = 0, event_type = 0;
};

// Show: the fields from a fetched row (pick boxes keep their lists and are positioned).
void Show(DeviceFields& f, const Row& row);
void Show(ConnectionFields& f, const Row& row);
void Show(TariffFields& f, const Row& row);
void Show(UnitFields& f, const Row& row);
void Show(ModemFields& f, const Row& row);
void Show(JobFields& f, const Row& row);
void Show(ReactionFields& f, const Row& row);

// Clear and the defaults of a new record with its key and name.
void Clear(DeviceFields& f);
void Clear(ConnectionFields& f);
void Clear(TariffFields& f);
void Clear(UnitFields& f);
void Clear(ModemFields& f);
void New(DeviceFields& f, int id, const QString& name);
void New(ConnectionFields& f, const QString& name);
void New(TariffFields& f, const QString& name);
void New(UnitFields& f, const QString& name);
void New(ModemFields& f, const QString& name);
void New(JobFields& f, const QString& name);
void New(ReactionFields& f, const QString& name);

// The input check: the message that refuses the save, or nothing.
std::optional<QString> Check(const DeviceFields& f);
std::optional<QString> Check(const ConnectionFields& f);
std::optional<QString> Check(const TariffFields& f);
std::optional<QString> Check(const UnitFields& f);
std::optional<QString> Check(const ModemFields& f);
std::optional<QString> Check(const JobFields& f);
std::optional<QString> Check(const ReactionFields& f);

// The columns a save writes, after the check passed; `stamp` is TmCreate (new record) or TmModif.
// A pick box that shows no entry refuses the save with its message instead.
struct SetListResult {
  SetList columns;
  std::optional<QString> refused;
};
SetListResult SetListOf(const DeviceFields& f, bool created, uint32_t now);
SetListResult SetListOf(const ConnectionFields& f, bool created, uint32_t now);
SetListResult SetListOf(const TariffFields& f);
SetListResult SetListOf(const UnitFields& f);
SetListResult SetListOf(const ModemFields& f, bool created, uint32_t now);
SetListResult SetListOf(const JobFields& f, bool created, uint32_t now);
SetListResult SetListOf(const ReactionFields& f, bool created, uint32_t now);

// The message of a pick box that shows no entry.
QString NoEntryMessage(const QString& box);

}  // namespace stavlin::config
