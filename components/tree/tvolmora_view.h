// TVolmoraView: the object tree control of every program that lets the operator pick objects.
// A form sets ViewRep (the mode, tree_node.h), ConfigEnable, Selection and Server, then calls
// Attach; the control reads the tree from the configuration database (tree_loader.h) and
// reports the operator's choices through two signals:
//   OnSelected(Sender, oid, name, Server)                     an object was chosen (double click
//       or Enter). Single-choice modes report only what the mode picks: parameters (0), any
//       object that is no folder (0x8000), templates and papers (0x8001), connections (0x400C).
//       Multiple choice (0x8002): "Do" reports every checked device and parameter in tree order,
//       then oid 0; "Brk" reports -1.
//   OnFocused(Sender, oid, name, Server, Event, Rezerv)         the focus moved: Event 2 an object
//       (its id), 1 a server (oid 0, the server's name), 0 anything else; Rezerv is 0.
// Server is "" for the local server. Nothing is reported while the control is not attached.
// With ConfigEnable 1 the context menu offers the editing commands (tree_editor.h).
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

#include "components/tree/object_tree_model.h"
#include "components/tree/tree_editor.h"

class QTreeView;
class QPushButton;
class QMenu;

namespace vgui {

class TVolmoraView : public QWidget {
  Q_OBJECT

 public:
  explicit TVolmoraView(QWidget* parent = nullptr);
  // Detaches: no event reaches a handler after the control is gone.
  ~TVolmoraView() override;

  // ---- Properties (read at Attach) ----
  int Placement = 0;  // stored with the form; not read
  int ViewRep = kParameterTree;
  int ConfigEnable = 0;  // 1: the editing commands are offered
  qint32 Selection = 0;  // an object to mark (0x8002) or to move the focus to; 0 none
  QString Server;        // the server whose configuration is shown; "" the local one

  // Reads the tree when nothing is shown yet or the mode, server or ConfigEnable changed since
  // the last Attach; then marks (0x8002, until FinishSelection) or focuses the Selection object.
  void Attach();
  // Forgets the tree; no further events.
  void Detach();
  // Ends the marking of preselected objects (0x8002): "Do" and "Brk" become usable.
  void FinishSelection();
  bool Attached() const { return attached_; }
  bool SelectionFinished() const { return finished_; }

  // What the operator does, for menus, keys and tests:
  // chooses the focused node (as a double click);
  void ChooseCurrent();
  // "Do" and "Brk" of the multiple choice;
  void Confirm();
  void Cancel();
  // runs an editing command on the focused node (ConfigEnable 1 only): true when it changed the
  // database; failures show in the standard error box.
  bool RunCommand(TreeCommand command);
  // moves the focus to an object of a server; false when the tree does not show it.
  bool Focus(uint32_t oid, const QString& server);
  // reads the tree again and keeps the focused object.
  void Reload();

  QTreeView* Tree() const { return view_; }
  ObjectTreeModel* Model() const { return model_; }
  const TreeNode* CurrentNode() const;

 signals:
  void OnSelected(vgui::TVolmoraView* Sender, qint32 oid, const QString& name, const QString& Server);
  void OnFocused(vgui::TVolmoraView* Sender, qint32 oid, const QString& name, const QString& Server, qint32 Event,
                 qint32 Rezerv);

 private:
  void Load();
  void Activated(const QModelIndex& index);
  void CurrentChanged(const QModelIndex& current);
  void ShowMenu(const QPoint& at);
  bool Choosable(const TreeNode* node) const;
  // The server the nodes of the asked server carry ("" for the local one in 0x8000).
  QString NodeServer() const;

  ObjectTreeModel* model_;
  QTreeView* view_;
  QWidget* buttons_;
  QPushButton* do_;
  QPushButton* brk_;
  bool attached_ = false;
  bool finished_ = false;
  int loaded_mode_ = -1;
  QString loaded_server_;
  int loaded_config_ = -1;
};

}  // namespace vgui
