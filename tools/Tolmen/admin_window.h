// The assistant's window: the list pages in a browser on the left, the object tree on the right
// (editable), below the list buttons, the device group (DevId and "Список параметров") and the
// parameter group (its kind and period, "Просмотр"), and the status bar. Clicks on the pages'
// links never navigate: a parameter's link selects it in the tree, sets the device and shows the
// parameter in the trend viewer (started by the first link, handed the later ones). The work is done by the plain functions of config_lists.h,
// lost_branches.h, properties.h and trend_viewer.h; a database failure ends the command in the
// standard error box.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QUrl>
#include <memory>

#include "tools/Tolmen/trend_viewer.h"

class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTextBrowser;

namespace vgui {
class TVolmora;
class TVolmoraView;
}  // namespace vgui

namespace tolmen {

class AdminWindow : public QMainWindow {
  Q_OBJECT

 public:
  // `own_folder`: the folder of this program's file, where the trend viewer is looked for after
  // the data folder.
  explicit AdminWindow(QString own_folder, QWidget* parent = nullptr);
  ~AdminWindow() override;

  // At every activation: the data folder is read again and the tree attached (whole
  // configuration, editable).
  void Activate();

  // The buttons' commands.
  void ShowComputed();        // "Вычисл.параметры"
  void ShowUnbound();         // "Висящие параметры"
  void ShowDuplicates();      // "Дубли"
  void ShowDeviceParameters();  // "Список параметров"
  void FindLostBranches();    // "Утеряные ветви"
  void ViewTrend();           // "Просмотр"

  // A navigation of the browser (a link click): shown in the status bar; "about:blank" is let
  // through, anything else handled here. False when the browser may not go there (always, but
  // for "about:blank").
  bool Navigate(const QUrl& url);

  // The document shown now.
  QString Html() const;
  QTextBrowser* Browser() const { return browser_; }
  vgui::TVolmoraView* Tree() const { return tree_; }
  QSpinBox* DeviceSpin() const { return spin_; }
  QGroupBox* ParameterGroup() const { return group_; }
  QLabel* PropertiesLabel() const { return label_; }
  // The object chosen last in the tree (the group's tag; 0 before any choice).
  int ChosenObject() const { return chosen_; }
  // The trend viewer the links show their parameters in (nullptr before the first).
  TrendViewer* Viewer() const { return viewer_.get(); }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void ShowBody(const QString& body);
  void Selected(qint32 oid, const QString& name);
  void StartTrendViewer(const QStringList& arguments);

  QString own_folder_;
  QString data_path_;
  vgui::TVolmora* db_;
  QTextBrowser* browser_;
  vgui::TVolmoraView* tree_;
  QSpinBox* spin_;
  QGroupBox* group_;
  QLabel* label_;
  int chosen_ = 0;
  std::unique_ptr<TrendViewer> viewer_;
  QString viewer_folder_;  // the data folder it was made for
};

}  // namespace tolmen
