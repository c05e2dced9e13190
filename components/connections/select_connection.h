// The connection selection of the meter reader: the tree of the connections of the reader's
// server (an object tree in its connection mode), the description of the focused connection
// (connection_description.h) and the connection chosen. Users with the right to edit the
// configuration may edit the tree in place. The tree's object ids carry their kind bits; the
// dialog takes and gives bare ConnIds.
#pragma once

#include <QDialog>
#include <QString>
#include <optional>

class QLabel;
class QPushButton;

namespace vgui {

class TVolmoraView;

class SelectConnectionDialog : public QDialog {
  Q_OBJECT

 public:
  // `server`: the reader's server ("" the local one); `rights`: the reader's rights mask;
  // `preselected`: the ConnId to focus at the start (0 none).
  SelectConnectionDialog(const QString& server, int rights, int preselected, QWidget* parent = nullptr);

  // The start of the dialog, run when it is first shown: the tree in its connection mode,
  // editable with the configuration right, the preselected connection focused.
  void Activate();
  // The tree's reports (handlers of its two signals).
  void Focused(qint32 oid, const QString& name, const QString& server, qint32 event, qint32 rezerv);
  void Selected(qint32 oid, const QString& name, const QString& server);

  // The ConnId chosen: the last one focused, or the one the tree chose (0 none yet).
  int Chosen() const { return chosen_; }

  TVolmoraView* Tree() const { return tree_; }
  QLabel* DriverLabel() const { return label1_; }
  QLabel* SettingsLabel() const { return label2_; }
  QLabel* LineLabel() const { return label3_; }
  QLabel* EditNote() const { return label4_; }
  QPushButton* ChooseButton() const { return button1_; }
  QPushButton* CancelButton() const { return button2_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QString server_;
  int rights_;
  int preselected_;
  int chosen_ = 0;
  bool activated_ = false;
  TVolmoraView* tree_;
  QLabel *label1_, *label2_, *label3_, *label4_;
  QPushButton *button1_, *button2_;
};

// Shows the dialog modally: the ConnId chosen, or nothing when the operator cancels.
std::optional<int> ChooseConnection(const QString& server, int rights, int preselected, QWidget* parent);

}  // namespace vgui
