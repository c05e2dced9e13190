// The meter reader's window: server, connection (with the connection selection dialog) and
// device, the link's buttons, the request's kind and options, the two message panels, the
// coverage grid and the protocol file. The logic is the MeterReader's; the window shows its
// state and hands it what the operator does.
#pragma once

#include <QMainWindow>

#include "tools/Pravik/meter_reader.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;

namespace pravik {

class CoverageView;

class PravikWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit PravikWindow(MeterReader& reader, QWidget* parent = nullptr);

  // ">>>": the connection selection for the reader's server; its choice becomes the connection.
  void BtConnectionClick();
  // "Сохранить протокол": the save dialog, then the protocol file.
  void ButSaveClick();
  // The request kind chosen (QTypeClick): the stored-data options follow it, clock
  // synchronisation is explained first.
  void QTypeClick(int kind);

  QComboBox* ServerBox() const { return cb1_; }
  QComboBox* ConnectionBox() const { return cb_connections_; }
  QComboBox* DeviceBox() const { return devices_; }
  QLabel* DeviceLabel() const { return label6_; }
  QPushButton* OpenButton() const { return open_; }
  QPushButton* CloseButton() const { return close_; }
  QPushButton* RunButton() const { return button1_; }
  QPushButton* QuarvisButton() const { return bt_quarvis_; }
  QSpinBox* DaysBox() const { return spin_; }
  QCheckBox* SmartBox() const { return smart_; }
  QCheckBox* StatisticsBox() const { return statistics_; }
  QPlainTextEdit* EventsPanel() const { return events_; }
  QPlainTextEdit* ReportPanel() const { return report_; }
  CoverageView* GridView() const { return grid_; }
  QButtonGroup* Kinds() const { return kinds_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Refresh();
  void ShowEvents();
  void ShowReport();
  void ShowGrid();
  void FitGrid();

  MeterReader& reader_;
  bool syncing_ = false;
  QComboBox *cb1_, *cb_connections_, *devices_;
  QLabel* label6_;
  QPushButton *bt_connection_, *open_, *close_, *button1_, *save_, *bt_quarvis_, *bt_reg_;
  QButtonGroup* kinds_;
  QSpinBox* spin_;
  QCheckBox *smart_, *debug_, *statistics_;
  QPlainTextEdit *events_, *report_;
  QScrollArea* scroll_;
  CoverageView* grid_;
};

}  // namespace pravik
