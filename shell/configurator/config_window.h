// The configurator "TFrm_Config": the object tree page and the seven record pages (devices,
// connections, tariffs, units, modems, jobs, reactions) with one record list, Save and Cancel,
// the list's "Добавить"/"Удалить" menu, the job page's forced run, job document and protocols,
// the device page's summary and properties, the parameter editor for a parameter chosen in the
// tree, and the switch to the server of the object focused in the tree. The logic is in
// shell/config.
#pragma once

#include <QString>
#include <memory>

#include "shell/child/child_window.h"
#include "shell/config/configurator.h"
#include "shell/config/job_actions.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTabBar;
class QTimeEdit;
class QTreeWidget;

namespace vgui {
class TVolmoraView;
}

namespace stavlin {

class ConfigWindow : public ShellChild {
  Q_OBJECT

 public:
  explicit ConfigWindow(ShellHost& host, QWidget* parent = nullptr);
  ~ConfigWindow() override;
  bool CanClose() override;
  bool RightsChanged(int rights) override;

  // What the operator does, for the menus, buttons and tests.
  void ShowPage(int page);
  void SelectRecord(int index);
  void Add();
  void Delete();
  bool Save();
  void Cancel();
  void ForceRun();
  void EditJobDocument();
  void SelectServer(const QString& server);
  // Each time the window becomes active: the caption from the logged-on user, and the local
  // server again when another one was chosen.
  void FormActivate();
  // Enters `page` and selects its first record with key `id` (only the page when there is none);
  // refused while a record is edited. The "#" buttons of the device and connection pages.
  void GoToRecord(int page, int id);
  // The objects page's choice: a parameter opens in the parameter editor (modal); then the
  // configurator follows the object's server.
  void EditParameter(int oid, const QString& server);
  // The device page's "СВОДКА" and "Свойства" for the device shown.
  void ShowSummary();
  void EditProperties();
  // The device page's "Ручной Опрос": the meter reader for the device shown.
  void ManualPoll();

  config::Configurator& Logic() { return logic_; }
  QTabBar* Pages() const { return tabs_; }
  QListWidget* List() const { return list_; }
  QPushButton* SaveButton() const { return save_; }
  QPushButton* CancelButton() const { return cancel_; }
  vgui::TVolmoraView* Tree() const { return tree_; }
  QTreeWidget* PollList() const { return dev_.polls; }
  const config::ServerState& Server() const { return server_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QWidget* BuildDevices();
  QWidget* BuildConnections();
  QWidget* BuildTariffs();
  QWidget* BuildUnits();
  QWidget* BuildModems();
  QWidget* BuildJobs();
  QWidget* BuildReactions();
  // The page's fields to the widgets and back.
  void LoadFields();
  void StoreFields();
  void FillList();
  void UpdateState();
  void Edited();
  void ApplyModemLayout();
  void ApplyDayBoxes();
  // Asks before pending edits are dropped: true when the caller may go on.
  bool SettlePending();

  config::Configurator logic_;
  config::ServerState server_;
  bool filling_ = false;
  int page_ = 0;

  QTabBar* tabs_;
  QStackedWidget* stack_;
  QWidget* list_panel_;
  QListWidget* list_;
  QPushButton *save_, *cancel_;
  vgui::TVolmoraView* tree_;
  QWidget* panels_[8] = {};

  struct {
    QLabel *id, *times;
    QLineEdit *name, *serial, *conn_str, *conn_str2;
    QComboBox *type, *conn, *conn2, *react_off, *react_on;
    QCheckBox *active, *no_new, *auto_switch, *valid_from_on;
    QSpinBox* lq;
    QDateTimeEdit* valid_from;
    QPlainTextEdit* notes;
    QTreeWidget* polls;
  } dev_{};
  struct {
    QLabel* times;
    QLineEdit *name, *ini;
    QComboBox *dll, *modem, *devices;
  } conn_{};
  struct {
    QLineEdit* name;
    QTimeEdit *from, *to;
    QLabel* note;
  } tar_{};
  struct {
    QLineEdit* name;
  } dim_{};
  struct {
    QLabel *id, *init_label, *port_label, *speed_label, *lim1_label, *lim2_label;
    QLineEdit *name, *init, *log_file;
    QComboBox *usage, *flow, *dial, *frame;
    QSpinBox *port, *speed, *lim1, *lim2;
    QCheckBox* log_on;
  } mod_{};
  struct {
    QLabel* times;
    QLineEdit *short_name, *name, *option;
    QComboBox *mode, *day, *day2, *action, *react1, *react0;
    QTimeEdit *start, *stop, *every;
    QCheckBox *repeat, *active;
    QSpinBox *retries, *after;
  } job_{};
  struct {
    QLineEdit* name;
    QCheckBox* flags[5];
    QSpinBox* group;
    QComboBox* type;
  } rea_{};
};

}  // namespace stavlin
