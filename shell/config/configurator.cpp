// The configurator's generic record path (see configurator.h).
#include "shell/config/configurator.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <ctime>

#include "appbase/configuration/config_objects.h"
#include "components/data/kinds.h"
#include "components/data/tvolmora.h"
#include "shell/config/job_actions.h"

namespace stavlin::config {

// Carries one record at a time between the store and the fields of the current page. EnterPage has
// to come first, because the other methods switch on row_.page; it fills the pick lists and leads
// through FillList and ShowSelected to ShowRow. Edits are reported through Modified, and Save,
// Cancel, StartNew and Remove settle them. Three members hold this together: modified_ marks
// unsaved edits, a nonzero insert_id_ marks a new record not yet stored, and loading_ is set while
// fields are being filled.
Configurator::Configurator(std::function<bool()> regis, std::function<void(const QString&)> tell,
                           std::function<uint32_t()> clock)
    : regis_(std::move(regis)), tell_(std::move(tell)), clock_(std::move(clock)) {
  // The member is tested because the parameter has been moved from. Only the clock has a default;
  // regis and tell must be callable.
  if (!clock_) clock_ = [] { return static_cast<uint32_t>(std::time(nullptr)); };
}

// modified_ and insert_id_ are not reset here, so pending edits have to be settled before the page
// changes.
void Configurator::EnterPage(int page) {
  row_ = ShTbl(page);
  try {
    switch (page) {
      case kDevices: {
        auto conns = store_.PickRows(kConnections);
        auto reacts = store_.PickRows(kReactions);
        device.conn.Fill(conns);
        device.conn2.Fill(conns);
        device.react_off.Fill(reacts);
        device.react_on.Fill(reacts);
        // Read once and kept for later visits; an empty result is asked for again next time.
        if (device_types.empty()) device_types = store_.DeviceTypes();
        break;
      }
      case kConnections:
        connection.modem.Fill(store_.PickRows(kModems));
        if (drivers.isEmpty()) drivers = store_.Drivers();
        break;
      case kJobs: {
        auto reacts = store_.PickRows(kReactions);
        job.react1.Fill(reacts);
        job.react0.Fill(reacts);
        break;
      }
      default:
        break;
    }
  } catch (const std::exception& e) {
    // A failed pick list is reported, but the records of the page are still listed.
    tell_(QString::fromUtf8(e.what()));
  }
  if (page != kObjects) FillList();
}

void Configurator::FillList() {
  items_.clear();
  try {
    items_ = store_.List(row_.page);
  } catch (const std::exception& e) {
    tell_(QString::fromUtf8(e.what()));
  }
  // A remembered position past the end falls back to the first record: 7 in a list of 5 becomes 0.
  if (row_.list_index >= static_cast<int>(items_.size())) row_.list_index = 0;
  ShowSelected();
}

// Refused while there are unsaved edits, so row_.list_index keeps pointing at the record being
// edited.
void Configurator::Select(int index) {
  if (modified_ || index < 0 || index >= static_cast<int>(items_.size())) return;
  row_.list_index = index;
  ShowSelected();
}

void Configurator::ShowSelected() {
  // Filling the fields may report changes; Modified ignores them while this is set.
  loading_ = true;
  if (!items_.empty()) {
    current_id_ = items_[static_cast<size_t>(row_.list_index)].id;
    try {
      if (auto row = store_.Fetch(row_.page, current_id_)) ShowRow(*row);
    } catch (const std::exception& e) {
      tell_(QString::fromUtf8(e.what()));
    }
  } else {
    current_id_ = 0;
    ClearAll();
  }
  loading_ = false;
}

void Configurator::ShowRow(const Row& row) {
  switch (row_.page) {
    case kDevices: {
      Show(device, row);
      current_object = vgui::okDevice + static_cast<uint32_t>(current_id_);
      ReadPollResults();
      device.notes.clear();
      // The notes come from the store by way of a file. The temporary folder removes itself at the
      // end of the case, after f has been closed.
      QTemporaryDir dir;
      QString file = dir.filePath(QStringLiteral("notes"));
      if (dir.isValid() && store_.ReadLongData(kDevices, current_id_, "Notes", file)) {
        QFile f(file);
        if (f.open(QIODevice::ReadOnly)) device.notes = QString::fromUtf8(f.readAll());
      }
      break;
    }
    case kConnections:
      Show(connection, row);
      devices_of_connection = store_.DevicesOf(current_id_);
      break;
    case kTariffs: Show(tariff, row); break;
    case kUnits: Show(unit, row); break;
    case kModems: Show(modem, row); break;
    case kJobs:
      Show(job, row);
      current_object = vgui::okJob + static_cast<uint32_t>(current_id_);
      job_document = NextJobDocument();
      break;
    case kReactions: Show(reaction, row); break;
    default: break;
  }
}

// Finds the parameter that holds the device's poll results and reads its recent archive; a device
// without one is left with 0 and an empty list.
void Configurator::ReadPollResults() {
  poll_parameter = 0;
  poll_results.clear();
  vgui::TVolmora cnf;
  cnf.Open(store_.Source());
  poll_parameter = static_cast<int>(vapp::config::DeviceParameter(cnf.Database(), static_cast<uint32_t>(current_id_), 502));
  if (poll_parameter == 0) return;
  // The archive of the configuration's server: "$<server>$Volmora".
  QString source = store_.Source();
  // "$srv$VolmoraCNF" becomes "$srv$Volmora"; a source that names no server falls back to
  // "$$Volmora".
  source.replace(QStringLiteral("VolmoraCNF"), QStringLiteral("Volmora"));
  if (!source.startsWith(QLatin1Char('$'))) source = QStringLiteral("$$Volmora");
  QDateTime midnight(QDate::currentDate(), QTime(0, 0));
  auto today = static_cast<uint32_t>(midnight.toSecsSinceEpoch());
  vgui::TVolmora data;
  data.Open(source);
  // From 60 days before today's local midnight (5184000 s) to 10 days after it (864000 s).
  data.Trend(static_cast<uint32_t>(poll_parameter), today - 5184000, today + 864000, 0);
  while (data.Fetch() == 0) poll_results.emplace_back(static_cast<uint32_t>(data.GetString(1).toLongLong()), data.GetDbl(2));
}

void Configurator::ClearAll() {
  switch (row_.page) {
    case kDevices: Clear(device); break;
    case kConnections: Clear(connection); break;
    case kTariffs: Clear(tariff); break;
    case kUnits: Clear(unit); break;
    case kModems: Clear(modem); break;
    default: break;  // jobs and reactions keep what they showed
  }
}

// Raising the flag needs the right; without it the record is read again, which discards the edit.
void Configurator::Modified(bool flag) {
  if (loading_) return;
  if (flag && !regis_()) {
    ShowSelected();  // the change is undone
    return;
  }
  modified_ = flag;
}

std::optional<QString> Configurator::CheckPage() const {
  switch (row_.page) {
    case kDevices: return Check(device);
    case kConnections: return Check(connection);
    case kTariffs: return Check(tariff);
    case kUnits: return Check(unit);
    case kModems: return Check(modem);
    case kJobs: return Check(job);
    case kReactions: return Check(reaction);
    default: return std::nullopt;
  }
}

// Tariffs and units take neither the created flag nor the time.
SetListResult Configurator::SetListOfPage(bool created, uint32_t now) const {
  switch (row_.page) {
    case kDevices: return SetListOf(device, created, now);
    case kConnections: return SetListOf(connection, created, now);
    case kTariffs: return SetListOf(tariff);
    case kUnits: return SetListOf(unit);
    case kModems: return SetListOf(modem, created, now);
    case kJobs: return SetListOf(job, created, now);
    case kReactions: return SetListOf(reaction, created, now);
    default: return {};
  }
}

QString Configurator::NameOfPage() const {
  switch (row_.page) {
    case kDevices: return device.name;
    case kConnections: return connection.name;
    case kTariffs: return tariff.name;
    case kUnits: return unit.name;
    case kModems: return modem.name;
    case kJobs: return job.short_name;
    case kReactions: return reaction.name;
    default: return {};
  }
}

// The folder is made on first need, kept for later documents and deleted together with this
// object. On failure the path is empty, which Save takes as no document.
QString Configurator::NextJobDocument() {
  if (!document_dir_) {
    QString folder = document_folder.isEmpty() ? PatternFolder() : document_folder;
    auto dir = std::make_unique<QTemporaryDir>(folder + QStringLiteral("/Jb-XXXXXX"));
    if (!dir->isValid()) {
      tell_(QStringLiteral("Не удалось создать папку для файла задания в %1: %2").arg(folder, dir->errorString()));
      return {};
    }
    document_dir_ = std::move(dir);
  }
  return NewJobDocumentFile(document_dir_->path());
}

bool Configurator::StartNew(bool save_pending) {
  if (row_.page == kObjects || !regis_()) return false;
  if (modified_) {
    if (save_pending) {
      // A save that fails stops here, with the old record and its edits still in place.
      if (!Save()) return false;
    } else {
      Cancel();
    }
  }
  int id = store_.NewId(row_.page);
  if (id <= 0) {
    tell_(QStringLiteral("Не удалось получить ключ новой записи"));
    return false;
  }
  QString name = NewRecordName(row_.page, id);
  switch (row_.page) {
    case kDevices:
      New(device, id, name);
      device.type = DefaultDeviceType(device_types);
      break;
    case kConnections: New(connection, name); break;
    case kTariffs: New(tariff, name); break;
    case kUnits: New(unit, name); break;
    case kModems: New(modem, name); break;
    case kJobs:
      New(job, name);
      job_document = NextJobDocument();
      break;
    case kReactions: New(reaction, name); break;
    default: break;
  }
  // The record is not written to its table yet: insert_id_ makes Save insert it and Cancel drop
  // it.
  insert_id_ = id;
  current_id_ = id;
  items_.push_back({name, id});
  // The new entry is last: after 4 records it gets index 4.
  row_.list_index = static_cast<int>(items_.size()) - 1;
  modified_ = true;
  return true;
}

// Everything that can be refused comes before the store is written, so a false return leaves the
// edits and insert_id_ as they were for another try.
bool Configurator::Save() {
  if (!regis_()) return false;
  if (auto message = CheckPage()) {
    tell_(*message);
    return false;
  }
  bool created = insert_id_ != 0;
  // Read once, so the stored times and those shown afterwards are the same.
  const uint32_t now = clock_();
  SetListResult set = SetListOfPage(created, now);
  if (set.refused) {
    tell_(*set.refused);
    return false;
  }
  std::vector<LongData> long_data;
  bool had_document = false;
  if (row_.page == kDevices) long_data.push_back({"Notes", device.notes.toUtf8()});
  // A document file that does not exist is skipped, but one that cannot be read stops the save.
  if (row_.page == kJobs && !job_document.isEmpty() && QFile::exists(job_document)) {
    QFile f(job_document);
    if (!f.open(QIODevice::ReadOnly)) {
      tell_(QStringLiteral("Не удалось прочитать файл задания %1").arg(job_document));
      return false;
    }
    long_data.push_back({"DocInput", f.readAll()});
    had_document = true;
  }
  Outcome out = store_.Save(row_.page, current_id_, created, set.columns, long_data);
  if (!out.ok) {
    tell_(out.error);
    return false;
  }
  // Removed only after the store has taken it; a later save then finds no file and sends no
  // document.
  if (had_document) QFile::remove(job_document);
  modified_ = false;
  // The shown record's times are those just written.
  auto stamp = [&](uint32_t& tm_create, uint32_t& tm_modif) { (created ? tm_create : tm_modif) = now; };
  if (row_.page == kDevices) stamp(device.created, device.changed);
  if (row_.page == kConnections) stamp(connection.created, connection.changed);
  if (row_.page == kJobs) stamp(job.created, job.changed);
  if (row_.list_index < static_cast<int>(items_.size())) {
    items_[static_cast<size_t>(row_.list_index)].name = NameOfPage().trimmed();
  }
  if (row_.page == kTariffs) {
    tariff.stored_selector = TariffSelector(tariff.from, tariff.to);
    // With the interval untouched, the selector in the store replaces the computed one.
    if (!tariff.interval_edited) {
      if (auto row = store_.Fetch(kTariffs, current_id_)) tariff.stored_selector = Col(*row, "Selector");
    }
    tariff.interval_edited = false;
  }
  insert_id_ = 0;
  return true;
}

void Configurator::Cancel() {
  // A new record exists only in the list, so dropping its entry is enough. Index 4 goes to 3, and
  // 0 stays 0, also for a list now empty, which ShowSelected handles.
  if (insert_id_ != 0) {
    items_.erase(items_.begin() + row_.list_index);
    row_.list_index = std::max(0, row_.list_index - 1);
    insert_id_ = 0;
  }
  modified_ = false;
  ShowSelected();
}

bool Configurator::Remove() {
  if (!regis_()) return false;
  // A record never stored is cancelled, without a delete in the store.
  if (insert_id_ != 0) {
    Cancel();
    return true;
  }
  if (items_.empty()) return false;
  Outcome out = store_.Delete(row_.page, current_id_);
  if (!out.ok) {
    tell_(out.error);
    return false;
  }
  int index = row_.list_index;
  items_.erase(items_.begin() + index);
  // The neighbour above is shown next: after deleting index 2 it is 1.
  row_.list_index = std::max(0, index - 1);
  modified_ = false;
  ShowSelected();
  return true;
}

}  // namespace stavlin::config
