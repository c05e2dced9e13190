// The record pages' fields (see page_fields.h).
#include "shell/config/page_fields.h"

#include <algorithm>

#include "components/data/unit_routines.h"

namespace stavlin::config {
namespace {

// Moves a record between its stored row and the fields of a page, with one set of overloads for
// each kind of page. Show fills the fields from a row, Clear and New prepare them for a new
// record, Check returns the message that stops a save, and SetListOf turns the fields into column
// values. Pick boxes must be filled before Show, which looks the stored ids up in their lists.
// SetListOf does not repeat Check, but it brings many numbers into range itself and can still
// refuse a save because of a pick box.
constexpr int kPickEntries = 1001;

QString Safe(const QString& text) { return vgui::QuoteSafe(text.trimmed()); }
QString Trim(const QString& text) { return text.trimmed(); }
// Marks are unsigned 32-bit seconds; toInt would fail and give 0 above 2147483647.
uint32_t ColMark(const Row& row, const char* name) { return static_cast<uint32_t>(Col(row, name).toLongLong()); }

void Stamp(SetList& s, bool created, uint32_t now) {
  // Just one of the two marks is written, so saving an existing record leaves its creation mark
  // alone.
  s.emplace_back(created ? "TmCreate" : "TmModif", Value::Int(now));
}

// Adds the key of a pick box, or refuses the save.
bool Pick(SetListResult& r, const char* column, const PickBox& box, const QString& caption) {
  // A box without a valid entry refuses the save; writing 0 instead would wipe the stored
  // reference. The columns added so far stay in the result, so a caller has to look at `refused`
  // before using them.
  auto id = box.Selected();
  if (!id) {
    r.refused = NoEntryMessage(caption);
    return false;
  }
  r.columns.emplace_back(column, Value::Int(*id));
  return true;
}

}  // namespace

// Keys are looked up in lower case, so callers may spell column names in mixed case.
QString Col(const Row& row, const char* name) { return row.value(QString::fromLatin1(name).toLower()); }
// Empty or non-numeric text gives 0.
int ColInt(const Row& row, const char* name) { return Col(row, name).toInt(); }

void PickBox::Fill(const std::vector<std::pair<int, QString>>& rows) {
  // Entry 0 is "-" with id 0, the choice of no record. Both lists grow together, so one position
  // serves for both.
  ids.assign(1, 0);
  names = QStringList{QStringLiteral("-")};
  for (const auto& [id, name] : rows) {
    // Id 0 belongs to "-", so rows with such an id or a negative one are skipped. The limit counts
    // "-" as well, which leaves room for 1000 records.
    if (id <= 0 || static_cast<int>(ids.size()) >= kPickEntries) continue;
    ids.push_back(id);
    names << name;
  }
  position = 0;
}

void PickBox::Show(int id) {
  // The position stays -1 when the list lacks the id. Selected then returns nothing and Pick
  // refuses the save until the operator chooses an entry.
  position = -1;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] == id) {
      position = static_cast<int>(i);
      return;
    }
  }
}

std::optional<int> PickBox::Selected() const {
  if (position < 0 || position >= static_cast<int>(ids.size())) return std::nullopt;
  return ids[static_cast<size_t>(position)];
}

QString NoEntryMessage(const QString& box) {
  return QStringLiteral("Выберите значение в списке \"%1\" (в нём нет сохранённой записи)").arg(box);
}

// ---- Show ----

void Show(DeviceFields& f, const Row& row) {
  f.id = ColInt(row, "DevId");
  f.type = ColInt(row, "Type");
  f.conn.Show(ColInt(row, "ConnId"));
  f.conn2.Show(ColInt(row, "ConnId2"));
  f.name = Col(row, "Name");
  f.serial = Col(row, "SerialNumb");
  f.conn_str = Col(row, "ConnStr");
  f.conn_str2 = Col(row, "ConnStr2");
  f.active = ColInt(row, "IsActive") == 1;
  f.no_new_parameters = (ColInt(row, "Flags") & 1) != 0;
  f.react_off.Show(ColInt(row, "ReactOFF"));
  f.react_on.Show(ColInt(row, "ReactON"));
  f.lq_limit = ColInt(row, "LQlim0");
  f.auto_switch = ColInt(row, "EnableAuto") != 0;
  f.valid_from = ColMark(row, "TmFrom");
  // The switch has no column of its own: a mark of 0 means off, and SetListOf writes 0 when it is
  // off.
  f.valid_from_on = f.valid_from != 0;
  f.created = ColMark(row, "TmCreate");
  f.changed = ColMark(row, "TmModif");
}

void Show(ConnectionFields& f, const Row& row) {
  f.id = ColInt(row, "ConnId");
  f.name = Col(row, "Name");
  f.dll = Col(row, "DLL");
  f.ini = Col(row, "IniStr");
  f.modem.Show(ColInt(row, "ModId"));
  if (f.modem.position < 0) f.modem.position = 0;  // a modem the list lacks is shown as "-"
  f.created = ColMark(row, "TmCreate");
  f.changed = ColMark(row, "TmModif");
}

void Show(TariffFields& f, const Row& row) {
  f.name = Col(row, "Name");
  f.stored_selector = Col(row, "Selector");
  TariffInterval(f.stored_selector, f.from, f.to);
  // The pickers show just the first run of the stored hours. While this is false, SetListOf writes
  // a full-length selector back unchanged, so the other runs survive a save.
  f.interval_edited = false;
}

void Show(UnitFields& f, const Row& row) { f.name = Col(row, "Name"); }

void Show(ModemFields& f, const Row& row) {
  f.name = Col(row, "Name");
  f.init = Col(row, "InitStr");
  f.port = ColInt(row, "Port");
  f.lim1 = ColInt(row, "Lim1");
  f.lim2 = ColInt(row, "Lim2");
  f.speed = ColInt(row, "Speed");
  f.log_file = Col(row, "LogFile");
  f.id = ColInt(row, "ModId");
  // This switch is not stored either; an empty file name means no log.
  f.log_on = !f.log_file.isEmpty();
  f.usage = UsagePosition(Col(row, "UsageType"));
  f.dial = DialPosition(Col(row, "Mode"));
  // The text passes through its box position, so any spelling becomes the caption's own and an
  // unknown one becomes "NONE". The next save stores that caption.
  f.flow = FlowCaptions().at(FlowPosition(Col(row, "Flow")));
  f.frame = FrameCaptions().at(FramePosition(Col(row, "Frame")));
}

void Show(JobFields& f, const Row& row) {
  f.id = ColInt(row, "DispId");
  f.short_name = Col(row, "ShName");
  f.mode = ColInt(row, "StartMode");
  f.name = Col(row, "Name");
  f.option = Col(row, "XMLOption");
  f.start = Moment::Decode(ColInt(row, "StartTime"));
  f.active = ColInt(row, "IsActive") == 1;
  int every = ColInt(row, "TryEvery");
  f.repeat = every > 0;
  // A period of 0 leaves the picker's earlier time in place; RepeatMinutes ignores it while
  // repeating is off.
  if (f.repeat) f.every = RepeatPickerTime(every);
  f.stop = Moment::Decode(ColInt(row, "StopTime"));
  f.react1.Show(ColInt(row, "ReactId1"));
  f.react0.Show(ColInt(row, "ReactId0"));
  f.retries = ColInt(row, "TryRetry");
  f.retry_after = ColInt(row, "TryAfter");
  f.action = ColInt(row, "XmlAction");
  f.created = ColMark(row, "TmCreate");
  f.changed = ColMark(row, "TmModif");
}

void Show(ReactionFields& f, const Row& row) {
  f.name = Col(row, "Name");
  f.event_type = ColInt(row, "EvType");
  f.flags = ColInt(row, "RFlags");
  f.alarm_group = ColInt(row, "AlrId");
}

// ---- Clear and new ----

void Clear(DeviceFields& f) {
  f.name.clear();
  f.serial.clear();
  // Position 0 is "-". Check refuses it for the main connection, so the operator has to choose one
  // before saving.
  f.conn.position = f.conn2.position = 0;
  f.conn_str.clear();
  f.conn_str2.clear();
  f.active = true;
  f.no_new_parameters = false;
  f.react_off.position = f.react_on.position = 0;
  f.lq_limit = 0;
  f.auto_switch = false;
  f.notes.clear();
  f.id = 0;
}
void Clear(ConnectionFields& f) {
  f.name.clear();
  f.dll.clear();
  f.ini.clear();
  f.modem.position = 0;
}
void Clear(TariffFields& f) {
  f.name.clear();
  f.from = f.to = QTime(0, 0);
}
void Clear(UnitFields& f) { f.name.clear(); }
void Clear(ModemFields& f) {
  f.name.clear();
  f.id = 0;
  f.usage = 0;
  // The lowest port that SetListOf lets through.
  f.port = 1;
  f.lim1 = f.lim2 = 0;
  f.speed = 1200;
}

void New(DeviceFields& f, int id, const QString& name) {
  // Clear has to come first, because it empties the name and id set below. It does not touch the
  // type or the valid-from mark, which are reset here.
  Clear(f);
  f.name = name;
  f.id = id;
  // Gives the serial number a value that Check accepts: device 17 gets "NEWDEV_17".
  f.serial = QString::asprintf("NEWDEV_%d", id);
  f.valid_from_on = false;
  f.valid_from = 0;
  f.type = 0;
}
void New(ConnectionFields& f, const QString& name) {
  f.name = name;
  f.dll.clear();
  f.ini.clear();
}
void New(TariffFields& f, const QString& name) {
  f.name = name;
  f.from = f.to = QTime(0, 0);
  f.stored_selector.clear();
  // There are no stored hours to keep, so the selector is built from the pickers. Left at
  // 00:00-00:00 they pass the check and select all 48 slots.
  f.interval_edited = true;
}
void New(UnitFields& f, const QString& name) { f.name = name; }
void New(ModemFields& f, const QString& name) {
  // The name and the log are all that is reset here; the other modem settings keep the values they
  // had before the call.
  f.name = name;
  f.log_file.clear();
  f.log_on = false;
}
void New(JobFields& f, const QString& name) {
  f.short_name = name;
  f.name = QStringLiteral("<длинное описание задания>");
  f.active = false;
  f.every = QTime(1, 0);
  f.start = Moment{0, QTime(1, 0)};
  // The stop day is kept from before. Even on day 0 the stop encodes to 84600 against 3600 for the
  // start, so RepeatEndValid accepts the pair.
  f.stop = Moment{f.stop.day, QTime(23, 30)};
  f.react1.position = f.react0.position = 0;
  f.option.clear();
  f.retries = 1;
  f.retry_after = 1;
  f.action = kPollAction;
}
void New(ReactionFields& f, const QString& name) {
  f.name = name;
  f.event_type = 0;
  f.flags = 0;
  f.alarm_group = 0;
}

// ---- Checks ----

std::optional<QString> Check(const DeviceFields& f) {
  if (Trim(f.name).isEmpty()) return QStringLiteral("Введите название устройства!");
  if (Trim(f.serial).isEmpty()) return QStringLiteral("Введите серийный номер устройства!");
  // A connection the list lacks has position -1 and passes this test; it is stopped here only if
  // the alternative is -1 too, otherwise by Pick.
  if (f.conn.position == 0) return QStringLiteral("Укажите основное Соединение!");
  // With a main connection chosen, "-" as the alternative differs from it and is accepted, so the
  // alternative is optional.
  if (f.conn.position == f.conn2.position) return QStringLiteral("Основное и Альтернативное Соединение д.б. различными!");
  return std::nullopt;
}
std::optional<QString> Check(const ConnectionFields& f) {
  if (Trim(f.name).isEmpty()) return QStringLiteral("Введите название соединения!");
  if (Trim(f.dll).isEmpty()) return QStringLiteral(" Введите название драйвера\n\rпротокола передачи данных!");
  return std::nullopt;
}
std::optional<QString> Check(const TariffFields& f) {
  if (Trim(f.name).isEmpty()) return QStringLiteral("Введите название тарифа!");
  // Untouched pickers are not checked, since they may show only a part of the stored hours.
  if (f.interval_edited && !TariffIntervalValid(f.from, f.to)) return QStringLiteral("Неверно указан промежуток времени");
  return std::nullopt;
}
std::optional<QString> Check(const UnitFields& f) {
  if (Trim(f.name).isEmpty()) return QStringLiteral("Введите название размерности!");
  return std::nullopt;
}
std::optional<QString> Check(const ModemFields&) { return std::nullopt; }
std::optional<QString> Check(const JobFields& f) {
  // The days count as well as the times: a stop at 01:00 on day 1 lies after a start at 23:00 on
  // day 0.
  if (!RepeatEndValid(f.repeat, f.start, f.stop)) return QStringLiteral("Правильно установите время \"Повторять ДО\"!");
  return std::nullopt;
}
std::optional<QString> Check(const ReactionFields&) { return std::nullopt; }

// ---- Set lists ----

SetListResult SetListOf(const DeviceFields& f, bool created, uint32_t now) {
  SetListResult r;
  auto& s = r.columns;
  s.emplace_back("DevNum", Value::Column("DevId"));
  s.emplace_back("Type", Value::Int(f.type));
  s.emplace_back("SubType", Value::Int(0));
  // The boxes are tried in order and the first one without an entry ends the list, so the message
  // names that box.
  if (!Pick(r, "ConnId", f.conn, QStringLiteral("Соединение")) ||
      !Pick(r, "ConnId2", f.conn2, QStringLiteral("Альтернативное соединение"))) {
    return r;
  }
  s.emplace_back("Name", Value::Text(Safe(f.name)));
  s.emplace_back("SerialNumb", Value::Text(Trim(f.serial)));
  s.emplace_back("ConnStr", Value::Text(Trim(f.conn_str)));
  s.emplace_back("ConnStr2", Value::Text(Trim(f.conn_str2)));
  s.emplace_back("IsActive", Value::Int(f.active ? 1 : 0));
  s.emplace_back("Flags", Value::Int(f.no_new_parameters ? 1 : 0));
  if (!Pick(r, "ReactOFF", f.react_off, QStringLiteral("Утеря")) ||
      !Pick(r, "ReactON", f.react_on, QStringLiteral("Восст"))) {
    return r;
  }
  // Numbers out of range are brought to the nearest limit without a message: 150 is stored as 100.
  s.emplace_back("LQlim0", Value::Int(std::clamp(f.lq_limit, 0, 100)));
  s.emplace_back("EnableAuto", Value::Int(f.auto_switch ? 1 : 0));
  s.emplace_back("TmFrom", Value::Int(f.valid_from_on ? f.valid_from : 0));
  Stamp(s, created, now);
  return r;
}

SetListResult SetListOf(const ConnectionFields& f, bool created, uint32_t now) {
  SetListResult r;
  r.columns.emplace_back("Name", Value::Text(Trim(f.name)));
  r.columns.emplace_back("DLL", Value::Text(Trim(f.dll)));
  if (!Pick(r, "ModId", f.modem, QStringLiteral("Модем"))) return r;
  r.columns.emplace_back("IniStr", Value::Text(Trim(f.ini)));
  Stamp(r.columns, created, now);
  return r;
}

// Tariffs and units carry no time marks, so their set lists take neither the created flag nor the
// time.
SetListResult SetListOf(const TariffFields& f) {
  SetListResult r;
  r.columns.emplace_back("Name", Value::Text(Trim(f.name)));
  // A tariff whose interval was not edited keeps its stored hours (several runs included).
  QString selector = f.interval_edited || f.stored_selector.size() < 48 ? TariffSelector(f.from, f.to) : f.stored_selector;
  r.columns.emplace_back("Selector", Value::Text(selector));
  return r;
}

SetListResult SetListOf(const UnitFields& f) {
  SetListResult r;
  r.columns.emplace_back("Name", Value::Text(Trim(f.name)));
  return r;
}

SetListResult SetListOf(const ModemFields& f, bool created, uint32_t now) {
  SetListResult r;
  auto& s = r.columns;
  s.emplace_back("Name", Value::Text(Safe(f.name)));
  // Share, like NewSpeed below, has no field on the page: each save writes the same fixed value,
  // whatever the record held.
  s.emplace_back("Share", Value::Int(0));
  s.emplace_back("Flow", Value::Text(f.flow));
  s.emplace_back("InitStr", Value::Text(Trim(f.init)));
  // One range serves both COM port numbers and sockets, as the usage type decides which of them
  // the field holds.
  s.emplace_back("Port", Value::Int(std::clamp(f.port, 1, 60000)));
  s.emplace_back("Lim1", Value::Int(std::clamp(f.lim1, 0, 300)));
  s.emplace_back("Lim2", Value::Int(std::clamp(f.lim2, 0, 1200)));
  s.emplace_back("Speed", Value::Int(std::clamp(f.speed, 50, 230400)));
  s.emplace_back("NewSpeed", Value::Int(9600));
  // Has to match DialPosition, which recognises exactly "P"; anything else reads back as tone.
  s.emplace_back("Mode", Value::Text(f.dial == 1 ? QStringLiteral("P") : QStringLiteral("T")));
  s.emplace_back("Frame", Value::Text(f.frame));
  s.emplace_back("UsageType", Value::Text(QString(UsageLetter(f.usage))));
  // Switching the log off empties the stored name, and Show then reads it as off.
  s.emplace_back("LogFile", Value::Text(f.log_on ? Trim(f.log_file) : QString()));
  Stamp(s, created, now);
  return r;
}

SetListResult SetListOf(const JobFields& f, bool created, uint32_t now) {
  SetListResult r;
  auto& s = r.columns;
  s.emplace_back("ShName", Value::Text(Safe(f.short_name)));
  s.emplace_back("StartTime", Value::Int(f.start.Encoded()));
  s.emplace_back("Name", Value::Text(Safe(f.name)));
  s.emplace_back("XMLOption", Value::Text(Safe(f.option)));
  if (!Pick(r, "ReactId1", f.react1, QStringLiteral("Реакция на успех")) ||
      !Pick(r, "ReactId0", f.react0, QStringLiteral("Реакция на ошибку"))) {
    return r;
  }
  s.emplace_back("TryRetry", Value::Int(std::clamp(f.retries, 0, 10)));
  // The wait is at least 1 even when retries is 0.
  s.emplace_back("TryAfter", Value::Int(std::clamp(f.retry_after, 1, 60)));
  s.emplace_back("XmlAction", Value::Int(f.action));
  // The three modes are the positions in StartModeCaptions.
  s.emplace_back("StartMode", Value::Int(std::clamp(f.mode, 0, 2)));
  s.emplace_back("IsActive", Value::Int(f.active ? 1 : 0));
  // Stores 0 when repeating is off, which Show reads back as no repeat.
  s.emplace_back("TryEvery", Value::Int(RepeatMinutes(f.repeat, f.every)));
  s.emplace_back("StopTime", Value::Int(f.stop.Encoded()));
  Stamp(s, created, now);
  return r;
}

SetListResult SetListOf(const ReactionFields& f, bool created, uint32_t now) {
  SetListResult r;
  r.columns.emplace_back("Name", Value::Text(Safe(f.name)));
  // Keeps the lowest five bits: 37 is stored as 5.
  r.columns.emplace_back("RFlags", Value::Int(f.flags & 31));
  r.columns.emplace_back("AlrId", Value::Int(f.alarm_group));
  r.columns.emplace_back("EvType", Value::Int(std::clamp(f.event_type, 0, 3)));
  Stamp(r.columns, created, now);
  return r;
}

}  // namespace stavlin::config
