// The object tree control (see tvolmora_view.h).
#include "components/tree/tvolmora_view.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "components/app/prompter.h"
#include "components/tree/tree_loader.h"
#include "components/lang/ml.h"
#include "platform/core/volmora.h"

namespace vgui {
// Shows the object tree in a QTreeView and turns focus moves, activations and the two buttons into
// OnFocused and OnSelected. Attach calls Load only when the control is detached or the mode,
// server or ConfigEnable differs from the loaded_ values, then applies Selection. attached_ gates
// the event handlers and is false while Load swaps the model, so focus changes caused by the swap
// are not reported. In 0x8002 finished_ also holds back Confirm and Cancel until FinishSelection.
TVolmoraView::TVolmoraView(QWidget* parent) : QWidget(parent), model_(new ObjectTreeModel(this)) {
  view_ = new QTreeView(this);
  view_->setObjectName(QStringLiteral("tree"));
  view_->setModel(model_);
  view_->setHeaderHidden(true);
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  view_->setExpandsOnDoubleClick(false);
  buttons_ = new QWidget(this);
  do_ = new QPushButton(QStringLiteral("Do"), buttons_);
  do_->setObjectName(QStringLiteral("Do"));
  brk_ = new QPushButton(QStringLiteral("Brk"), buttons_);
  brk_->setObjectName(QStringLiteral("Brk"));
  auto* row = new QHBoxLayout(buttons_);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch();
  row->addWidget(do_);
  row->addWidget(brk_);
  buttons_->hide();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  layout->addWidget(buttons_);

  connect(view_, &QTreeView::activated, this, &TVolmoraView::Activated);
  // setModel gives the view a new selection model, so this connection must come after it; a later
  // setModel call on the view would leave CurrentChanged without a signal.
  connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) { CurrentChanged(current); });
  connect(view_, &QWidget::customContextMenuRequested, this, &TVolmoraView::ShowMenu);
  connect(do_, &QPushButton::clicked, this, &TVolmoraView::Confirm);
  connect(brk_, &QPushButton::clicked, this, &TVolmoraView::Cancel);
}

TVolmoraView::~TVolmoraView() { Detach(); }

// Only 0x8000 renames: a Server naming this machine, in any letter case, becomes "", which the
// local nodes carry there. Other modes return Server unchanged.
QString TVolmoraView::NodeServer() const {
  if (ViewRep != kConfigTree) return Server;
  return Server.compare(LocalServerName(), Qt::CaseInsensitive) == 0 ? QString() : Server;
}

void TVolmoraView::Load() {
  TreeOptions options;
  options.mode = ViewRep;
  options.server = Server;
  options.editable = ConfigEnable != 0;
  model_->SetRoots(LoadObjectTree(options));
  loaded_mode_ = ViewRep;
  loaded_server_ = Server;
  loaded_config_ = ConfigEnable;
  finished_ = false;
  // Depth 0 opens the server roots only; the report tree uses 1, so the rows inside the first
  // report folders show as well.
  view_->expandToDepth(ViewRep == kReportTree ? 1 : 0);
  buttons_->setVisible(ViewRep == kMultiChoice);
  do_->setEnabled(false);
  brk_->setEnabled(false);
}

void TVolmoraView::Attach() {
  if (!attached_ || loaded_mode_ != ViewRep || loaded_server_ != Server || loaded_config_ != ConfigEnable) {
    attached_ = false;  // no focus events while the tree is read
    Load();
  }
  // Set before the Selection is applied, so that focusing the object below reports OnFocused.
  attached_ = true;
  if (Selection == 0) return;
  QModelIndex index = model_->Find(static_cast<uint32_t>(Selection), NodeServer());
  if (!index.isValid()) return;
  // Until FinishSelection, one Attach marks one object: a form that preselects several sets
  // Selection and attaches again for each, and the tree is not read again. Later calls only move
  // the focus.
  if (ViewRep == kMultiChoice && !finished_) {
    model_->setData(index, Qt::Checked, Qt::CheckStateRole);
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) view_->expand(p);
    view_->scrollTo(index);
  } else {
    Focus(static_cast<uint32_t>(Selection), NodeServer());
  }
}

void TVolmoraView::Detach() {
  // Cleared before the model, so that losing the current node reports nothing.
  attached_ = false;
  finished_ = false;
  loaded_mode_ = -1;
  if (model_ != nullptr) model_->Clear();
}

void TVolmoraView::FinishSelection() {
  if (!attached_) return;
  finished_ = true;
  do_->setEnabled(ViewRep == kMultiChoice);
  brk_->setEnabled(ViewRep == kMultiChoice);
}

const TreeNode* TVolmoraView::CurrentNode() const { return model_->Node(view_->currentIndex()); }

bool TVolmoraView::Focus(uint32_t oid, const QString& server) {
  QModelIndex index = model_->Find(oid, server);
  if (!index.isValid()) return false;
  for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) view_->expand(p);
  // When attached this reaches CurrentChanged and so OnFocused, except when the node already has
  // the focus, as Qt then signals no change.
  view_->setCurrentIndex(index);
  view_->scrollTo(index);
  return true;
}

bool TVolmoraView::Choosable(const TreeNode* n) const {
  if (n == nullptr || !n->IsObject() || n->folder) return false;
  switch (ViewRep) {
    case kParameterTree: return n->table == NodeTable::kObjects;
    case kReportTree: return n->table == NodeTable::kReports && (n->type == 1 || n->type == 2);
    case kConnectionTree: return n->table == NodeTable::kConnections;
    case kMultiChoice: return false;
    // 0x8000 takes an object of any table; folders were refused above.
    default: return true;
  }
}

void TVolmoraView::Activated(const QModelIndex& index) {
  const TreeNode* n = model_->Node(index);
  if (!attached_ || n == nullptr) return;
  if (ViewRep == kMultiChoice) {
    if (n->checkable) {
      // A partly checked node becomes checked, as only a full check is turned off.
      model_->setData(index, n->check == Qt::Checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
    return;
  }
  if (Choosable(n)) emit OnSelected(this, static_cast<qint32>(n->oid), n->name, n->server);
}

void TVolmoraView::ChooseCurrent() { Activated(view_->currentIndex()); }

void TVolmoraView::Confirm() {
  if (!attached_ || !finished_ || ViewRep != kMultiChoice) return;
  for (const TreeNode* n : model_->Checked()) {
    emit OnSelected(this, static_cast<qint32>(n->oid), n->name, n->server);
    // Detach clears the model the remaining nodes came from, so neither they nor the closing 0 may
    // be sent.
    if (!attached_) return;  // a handler detached the control
  }
  // Ends the list, also when nothing was checked: checked ids 17 and 23 arrive as 17, 23, 0.
  emit OnSelected(this, 0, QString(), Server);
}

void TVolmoraView::Cancel() {
  if (!attached_ || !finished_ || ViewRep != kMultiChoice) return;
  emit OnSelected(this, -1, QString(), Server);
}

void TVolmoraView::CurrentChanged(const QModelIndex& current) {
  if (!attached_) return;
  const TreeNode* n = model_->Node(current);
  if (n != nullptr && n->IsObject()) {
    emit OnFocused(this, static_cast<qint32>(n->oid), n->name, n->server, 2, 0);
  } else if (n != nullptr && n->role == TreeNode::Role::kServer) {
    emit OnFocused(this, 0, n->name, n->server, 1, 0);
  } else {
    emit OnFocused(this, 0, QString(), n != nullptr ? n->server : Server, 0, 0);
  }
}

void TVolmoraView::Reload() {
  const TreeNode* n = CurrentNode();
  // Id and server are copied out because Load replaces the nodes, after which n must not be used.
  uint32_t oid = n != nullptr && n->IsObject() ? n->oid : 0;
  QString server = n != nullptr ? n->server : NodeServer();
  bool was = attached_;
  attached_ = false;
  Load();
  attached_ = was;
  if (oid != 0) Focus(oid, server);
}

bool TVolmoraView::RunCommand(TreeCommand command) {
  const TreeNode* n = CurrentNode();
  if (!attached_ || ConfigEnable == 0 || !CanRun(command, n)) return false;
  QString server = n->server;
  // Empty means the database was not changed; 0 means changed with no object to focus; another
  // value is the oid to focus after loading.
  std::optional<uint32_t> shown;
  if (!Guard([&] { shown = RunTreeCommand(command, n); })) {
    Reload();  // a failing statement may follow one that went through
    return false;
  }
  if (!shown) return false;
  attached_ = false;
  Load();
  attached_ = true;
  if (*shown != 0) Focus(*shown, server);
  return true;
}

void TVolmoraView::ShowMenu(const QPoint& at) {
  if (!attached_ || ConfigEnable == 0) return;
  // The commands act on the focused node; the position passed in only places the menu.
  const TreeNode* n = CurrentNode();
  QMenu menu(this);
  struct Item {
    const char* caption;
    TreeCommand command;
  };
  static const Item kItems[] = {{"Новая папка", TreeCommand::kNewFolder},
                                {"Новый параметр", TreeCommand::kNewParameter},
                                {"Новый шаблон", TreeCommand::kNewTemplate},
                                {"Переименовать", TreeCommand::kRename},
                                {"Удалить", TreeCommand::kDelete}};
  for (const Item& item : kItems) {
    if (!CanRun(item.command, n)) continue;
    TreeCommand command = item.command;
    menu.addAction(Tr(item.caption), this, [this, command] { RunCommand(command); });
  }
  if (!menu.isEmpty()) menu.exec(view_->viewport()->mapToGlobal(at));
}

}  // namespace vgui
