// The configurator's database path for the record pages, on its configuration source
// ("VolmoraCNF", or "$<server>$VolmoraCNF" after a server switch): the record list of a page,
// the row of a record, new keys, pick lists, the save of a record and its delete after the
// reference check. A save (the insert of a new record, the update of its columns and its long
// data) and a delete are one transaction each, with every value bound; the core's cache is told
// about the object after each one.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/config/page_fields.h"

namespace stavlin::config {

struct ListItem {
  QString name;
  int id = 0;
};

// A device type of the configuration (TB_Strings, Part 2): its number (TB_Devices.Type) and name.
struct DeviceType {
  int id = 0;
  QString name;
  bool operator==(const DeviceType&) const = default;
};

inline constexpr const char* kUnknownDeviceType = "Неизв.тип устройства";

// The entries of the device type box for a device whose stored Type is `stored`: the known types
// in the order of their numbers, and the stored number under kUnknownDeviceType where no known
// type has it (so that a save keeps it), nothing else.
std::vector<DeviceType> TypeBoxEntries(const std::vector<DeviceType>& known, int stored);
// The type a new device starts with: the first known one (0 when the configuration has none).
int DefaultDeviceType(const std::vector<DeviceType>& known);

// What a write came to: ok, or the text that refused it (a reference, a database error).
struct Outcome {
  bool ok = false;
  QString error;
};

// A long column written with the row (device notes, a job's document).
struct LongData {
  std::string column;
  QByteArray bytes;
};

class RecordStore {
 public:
  explicit RecordStore(QString source = QStringLiteral("VolmoraCNF"));
  const QString& Source() const { return source_; }
  void SetSource(const QString& source) { source_ = source; }

  // The records of a page sorted by caption; tree folders stay out unless `with_folders`.
  // Throws vgui::DbError when the source cannot be read.
  std::vector<ListItem> List(int page, bool with_folders = false) const;
  // The row of a record (column names lower-case), nothing when there is none.
  std::optional<Row> Fetch(int page, int id) const;
  // Rows (key, name) of a table for a pick box, in the database's order.
  std::vector<std::pair<int, QString>> PickRows(int page) const;
  // The device types in the order of their numbers, and the drivers.
  std::vector<DeviceType> DeviceTypes() const;
  QStringList Drivers() const;
  // The devices of a connection (DevId, Name).
  std::vector<std::pair<int, QString>> DevicesOf(int conn_id) const;
  // The key for a new record of a page (never handed out twice); 0 on failure.
  int NewId(int page) const;
  // A long column of a record into a file (GetFile); false when there is none.
  bool ReadLongData(int page, int id, const char* column, const QString& file) const;

  // Saves a record: in insert mode its key row first, then the columns, then the long data, all
  // or nothing; then RefreshCash(kind + id).
  Outcome Save(int page, int id, bool insert, const SetList& columns, const std::vector<LongData>& long_data = {});
  // The message that refuses deleting a record still named by another row, or nothing.
  std::optional<QString> Referenced(int page, int id) const;
  // Deletes a record (a job with its dependency rows) after the reference check.
  Outcome Delete(int page, int id);

 private:
  QString source_;
};

// The statement texts of a save (the bound values go with them in order).
std::string InsertSql(int page);
std::string UpdateSql(int page, const SetList& columns);

}  // namespace stavlin::config
