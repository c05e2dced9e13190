// The configurator's two windows for one device: the summary ("СВОДКА") in a print preview, and
// the property editor of its TB_Prop rows (key/value grid, the list of known keys, Ctrl+Del
// deletes a row); the meter reader started for it ("Ручной Опрос") and the trend viewer on its
// parameters ("Просмотр").
#pragma once

#include <QDialog>
#include <functional>

class QComboBox;
class QPrintPreviewDialog;
class QTableWidget;

namespace stavlin {

// The print preview of the summary of device `dev` on `server` (not yet shown); the caller shows
// it modally and deletes it.
QPrintPreviewDialog* MakeDeviceSummaryPreview(const QString& server, int dev, QWidget* parent);
// Builds the summary and shows it in the preview (the configurator's "СВОДКА").
void ShowDeviceSummary(const QString& server, int dev, QWidget* parent);
// "Просмотр": starts the trend viewer (from the data folder, else beside the shell) on the first
// parameter of device `dev` ("OID=0" when it has none). A failed start is shown.
void StartTrendViewer(const QString& server, int dev, const QString& data_path);

// Starts the meter reader Pravik (the data folder's, else the one beside the shell) for device
// `dev` with "DEV=<dev>", without a shell and without waiting; a reader that cannot be started
// is reported.
void StartMeterReader(const QString& data_path, int dev, QWidget* parent);

class DevicePropertyEditor : public QDialog {
  Q_OBJECT

 public:
  // `may_write` asks for the configuration right (logon when it is missing) at each save.
  explicit DevicePropertyEditor(std::function<bool()> may_write, QWidget* parent = nullptr);
  // Reads the device's caption, rows and the key list (FormActivate).
  void Activate(const QString& server, int dev);
  // "Добавить свойство->": the chosen key with the value "0" as a new row.
  void AddProperty();
  // "Сохранить": with the right held now, writes the grid; true (and the window closes) when it
  // was written.
  bool Save();
  // Ctrl+Del: the current row goes.
  void DeleteRow();

  QTableWidget* Grid() const { return grid_; }
  QComboBox* Keys() const { return keys_; }

 private:
  std::function<bool()> may_write_;
  QString server_;
  int dev_ = 0;
  QTableWidget* grid_;
  QComboBox* keys_;
};

}  // namespace stavlin
