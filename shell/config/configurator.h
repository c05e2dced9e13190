// The configurator's generic record path without windows: entering a page (its pick lists and
// record list), showing the selected record, the edited state, a new record, save, cancel and
// delete, with the configuration right asked for before any change. The window (TFrm_Config)
// puts the page's fields on screen and hands edits back; messages go to the `tell` callback.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "shell/config/page_fields.h"
#include "shell/config/page_table.h"
#include "shell/config/record_store.h"

namespace stavlin::config {

class Configurator {
 public:
  // `regis` asks for the configuration right (logon when missing); `tell` shows a message;
  // `clock` gives the time mark of TmCreate and TmModif.
  Configurator(std::function<bool()> regis, std::function<void(const QString&)> tell,
               std::function<uint32_t()> clock = nullptr);

  RecordStore& store() { return store_; }

  // ---- Pages and records ----
  void EnterPage(int page);
  int page() const { return row_.page; }
  const std::vector<ListItem>& items() const { return items_; }
  int selected() const { return row_.list_index; }
  int current_id() const { return current_id_; }
  int insert_id() const { return insert_id_; }
  bool modified() const { return modified_; }
  bool loading() const { return loading_; }
  // The editing panels are enabled while the list has items (or a new record is edited).
  bool panel_enabled() const { return !items_.empty(); }
  // Shows item `index` (ignored while a record is edited).
  void Select(int index);
  // A field was edited: the edited state, or (without the right) the record shown again.
  void Modified(bool flag);

  // "Добавить": starts a new record (after the right; a pending edit is first saved when
  // `save_pending` is true, dropped otherwise). False when nothing started.
  bool StartNew(bool save_pending = false);
  // "Сохранить": the right (asked for again: the operator may have logged off since the edit
  // began), the check, then the save; true when written.
  bool Save();
  // "Отменить".
  void Cancel();
  // "Удалить": in insert mode the same as Cancel; otherwise the delete after the reference check.
  bool Remove();
  // A page change is refused while a record is edited.
  bool CanLeavePage() const { return !modified_; }

  // ---- Fields of the pages ----
  DeviceFields device;
  ConnectionFields connection;
  TariffFields tariff;
  UnitFields unit;
  ModemFields modem;
  JobFields job;
  ReactionFields reaction;
  std::vector<DeviceType> device_types;
  QStringList drivers;
  // The job document file of the shown job (stored by the save when it exists). It lies in a
  // folder of this configurator's own (a random name, for the user only) below document_folder.
  QString job_document;
  // The folder of the job document files.
  QString document_folder;
  // The private folder of the job document files ("" before the first job is shown).
  QString JobDocumentFolder() const { return document_dir_ ? document_dir_->path() : QString(); }
  // The object id of the device or job shown (for the log view).
  uint32_t current_object = 0;
  // The shown device's poll-result parameter (MemInd 502, 0 none) and its results of 60 days
  // back to 10 days ahead (time mark, value), oldest first.
  int poll_parameter = 0;
  std::vector<std::pair<uint32_t, double>> poll_results;
  // The connection's devices (connection page).
  std::vector<std::pair<int, QString>> devices_of_connection;

 private:
  void FillList();
  void ShowSelected();
  void ShowRow(const Row& row);
  void ReadPollResults();
  void ClearAll();
  std::optional<QString> CheckPage() const;
  SetListResult SetListOfPage(bool created, uint32_t now) const;
  QString NameOfPage() const;
  QString NextJobDocument();

  std::function<bool()> regis_;
  std::function<void(const QString&)> tell_;
  std::function<uint32_t()> clock_;
  RecordStore store_;
  PageRow row_ = ShTbl(kObjects);
  std::vector<ListItem> items_;
  int current_id_ = 0;
  int insert_id_ = 0;
  bool loading_ = false;
  bool modified_ = false;
  std::unique_ptr<QTemporaryDir> document_dir_;
};

}  // namespace stavlin::config
