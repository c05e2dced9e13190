// The template editor's template chooser (see template_chooser.h).
#include "template_editor/template_chooser.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "components/app/prompter.h"
#include "components/data/kinds.h"
#include "components/lang/tlanguage.h"
#include "components/reports/report_rows.h"
#include "components/tree/tvolmora_view.h"
#include "components/widgets/column_shares.h"
#include "platform/core/volmora.h"

namespace tavrin {

// Keeps one record of the last choice for the whole process and runs the dialog that fills it. A
// choice in the tree goes through the logic object into that record; the label and buttons are
// then redrawn from the logic's state and the paper list is read again. A double click on a paper
// replaces the id to open but not the template, so the list stays with the template. The buttons
// mark the record as template or paper and close the dialog, except in batch mode, where a timer
// closes it.
ChooserMemory& ChooserUnit() {
  static ChooserMemory memory;
  return memory;
}

void ChooserLogic::TemplateSelected(int rep_id, const QString& server, const QString& name) {
  m_.chosen = rep_id;
  m_.selected_template = rep_id;
  m_.server = server;
  m_.name = name;
  // Kept apart from m_.name, which a paper's name overwrites later; the list title needs the
  // template's name.
  template_name_ = name;
  open_visible = true;
  paper_visible = false;
  label = QStringLiteral("[RID=%1] %2").arg(rep_id).arg(name);
}

void ChooserLogic::PaperChosen(int rep_id, const QString& name) {
  // selected_template stays as it was, because FillPapers reads the papers by it, not by the
  // paper's own id.
  m_.chosen = rep_id;
  m_.name = name;
  open_visible = false;
  paper_visible = true;
  label = QStringLiteral("PAPER ") + name;
}

namespace {

// Each call overwrites the string in the context, so the record passed last is the one that
// remains.
int TakeServer(const char* record, void* context) {
  *static_cast<QString*>(context) = QString::fromUtf8(record);
  return 0;
}

// Renaming and deleting papers ask the core for the right to edit templates.
bool CoreRight(int right, const QString&) { return (GetRights("", 1, right) & right) == right; }

// Why a rename or delete did not happen: the right that is missing, or the database's error.
void ShowRefusal(const vgui::reports::ChangeResult& r) {
  using Status = vgui::reports::ChangeResult::Status;
  if (r.status == Status::kRefused) vgui::ShowError(vgui::reports::PaperEditRightMessage());
  if (r.status == Status::kFailed) vgui::ShowError(r.error);
}

}  // namespace

TemplateChooser::TemplateChooser(int rights, QWidget* parent, vgui::TLanguage* language) : QDialog(parent) {
  setObjectName(QStringLiteral("FormSelRep"));
  setWindowTitle(QStringLiteral("Выбор шаблона"));
  tree_ = new vgui::TVolmoraView(this);
  tree_->setMinimumSize(300, 320);
  papers_ = new QTreeWidget(this);
  papers_->setRootIsDecorated(false);
  papers_->setColumnCount(3);
  papers_->setContextMenuPolicy(Qt::CustomContextMenu);
  label_ = new QLabel(this);
  open_ = new QPushButton(QStringLiteral("Прочитать"), this);
  paper_ = new QPushButton(QStringLiteral("ReadPaper"), this);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  timer_ = new QTimer(this);
  timer_->setInterval(500);
  // Single shot: one start in batch mode leads to one accept, half a second later.
  timer_->setSingleShot(true);
  auto* right = new QVBoxLayout;
  right->addWidget(papers_, 1);
  right->addWidget(label_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(open_);
  buttons->addWidget(paper_);
  buttons->addStretch();
  buttons->addWidget(cancel_);
  right->addLayout(buttons);
  auto* main = new QHBoxLayout(this);
  main->addWidget(tree_, 1);
  main->addLayout(right, 2);

  // Runs once the child widgets and their fixed texts exist. The label text set by ShowState and
  // the list headers come later and do not pass through here.
  if (language) language->TranslateComponent(this);

  QString server;
  VolmoraEnum(TakeServer, 3, &server);
  tree_->Server = server;
  tree_->ViewRep = vgui::kReportTree;
  tree_->ConfigEnable = (rights & rtTemplates) != 0 ? 1 : 0;
  if (ChooserUnit().batch_rid != 0) tree_->Selection = static_cast<qint32>(vgui::okReport | ChooserUnit().batch_rid);
  // Nothing is chosen yet, so both ways out are hidden and only Cancel shows.
  ShowState();

  connect(tree_, &vgui::TVolmoraView::OnSelected, this,
          [this](vgui::TVolmoraView*, qint32 oid, const QString& name, const QString& server) {
            // Ids of zero or below do not count as a choice; the earlier template, its papers and
            // the buttons stay.
            if (oid <= 0) return;
            logic_.TemplateSelected(static_cast<int>(vgui::RowOf(static_cast<uint32_t>(oid))), server, name);
            ShowState();
            FillPapers();
            if (ChooserUnit().batch_rid != 0) {
              // In batch mode this click only sets the record to "open the template"; the handler
              // of open_ does not accept while batch_rid is set. The timer started next closes the
              // dialog.
              open_->click();
              timer_->start();
            }
          });
  connect(papers_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    if (item == nullptr) return;
    logic_.PaperChosen(item->data(0, Qt::UserRole).toInt(), item->text(0));
    ShowState();
  });
  connect(papers_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    // FillPapers changes items too, and without the flag each of those changes would be sent to
    // the database as a rename. Column 0 holds the name.
    if (!filling_ && column == 0) RenamePaper(item);
  });
  connect(papers_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QTreeWidgetItem* item = papers_->itemAt(at);
    if (item == nullptr) return;
    QMenu menu(this);
    // Only opens the in-place editor. The rename itself happens when the finished edit raises
    // itemChanged.
    menu.addAction(QStringLiteral("Rename"), this, [this, item] { papers_->editItem(item, 0); });
    menu.addAction(QStringLiteral("Delete"), this, &TemplateChooser::DeletePaper);
    menu.exec(papers_->viewport()->mapToGlobal(at));
  });
  connect(open_, &QPushButton::clicked, this, [this] {
    logic_.OpenTemplate();
    if (ChooserUnit().batch_rid == 0) accept();
  });
  connect(paper_, &QPushButton::clicked, this, [this] {
    logic_.OpenPaper();
    accept();
  });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(timer_, &QTimer::timeout, this, &QDialog::accept);
}

void TemplateChooser::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  tree_->Attach();
  const int batch = ChooserUnit().batch_rid;
  // If the tree cannot focus the batch template, nothing is chosen, the timer does not start and
  // the dialog stays open.
  if (batch != 0 && tree_->Focus(vgui::okReport | static_cast<uint32_t>(batch), tree_->Server)) tree_->ChooseCurrent();
}

void TemplateChooser::ShowState() {
  label_->setText(logic_.label);
  open_->setVisible(logic_.open_visible);
  paper_->setVisible(logic_.paper_visible);
}

void TemplateChooser::FillPapers() {
  filling_ = true;
  papers_->clear();
  papers_->setHeaderLabels({logic_.PapersTitle(), QStringLiteral("Generated at"), QStringLiteral("Who")});
  // A viewport narrower than 300 pixels, say 100, is shared out as if it were 300, so the columns
  // stay readable.
  const int width = std::max(papers_->viewport()->width(), 300);
  vgui::ShareColumns(papers_, width, {68, 18, 13});
  const ChooserMemory& m = logic_.Memory();
  for (const vgui::reports::Paper& p : vgui::reports::ReadPapers(m.server, m.selected_template)) {
    auto* item = new QTreeWidgetItem(papers_, {p.name, p.created, p.who});
    // The item is already in the tree here, so this call and setFlags raise itemChanged; filling_
    // must still be true. The RepId stored here is what rename, delete and double click read back.
    item->setData(0, Qt::UserRole, p.rep_id);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
  }
  filling_ = false;
}

void TemplateChooser::RenamePaper(QTreeWidgetItem* item) {
  // The item already carries the new name when this runs, so its text is the name to store.
  const auto r = vgui::reports::RenamePaper(logic_.Memory().server, item->data(0, Qt::UserRole).toInt(), item->text(0),
                                            CoreRight);
  if (r.status != vgui::reports::ChangeResult::Status::kDone) {
    ShowRefusal(r);
    FillPapers();  // the list shows what the database holds
  }
}

void TemplateChooser::DeletePaper() {
  QTreeWidgetItem* item = papers_->currentItem();
  if (item == nullptr) return;
  const auto r = vgui::reports::DeletePaper(logic_.Memory().server, item->data(0, Qt::UserRole).toInt(), CoreRight);
  // Shows nothing when the status is kDone.
  ShowRefusal(r);
  // The papers of the template chosen in the tree, also after a paper was opened.
  FillPapers();
}

}  // namespace tavrin
