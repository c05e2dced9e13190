// The report selection window (see report_selection.h).
#include "shell/report_selection.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>

#include "components/app/prompter.h"
#include "components/widgets/column_shares.h"
#include "components/data/kinds.h"
#include "components/lang/ml.h"
#include "components/reports/date_prompt.h"
#include "components/reports/date_prompt_dialog.h"
#include "components/reports/report_rows.h"
#include "components/tree/tree_loader.h"
#include "components/tree/tvolmora_view.h"
#include "platform/core/volmora.h"
#include "shell/launcher.h"
#include "shell/reports/generation.h"
#include "shell/reports/generator_start.h"
#include "shell/shell_session.h"

namespace stavlin {
namespace {

// Lets the operator choose a report template or one of its generated papers and starts the
// external generator for it. A choice in the tree goes through Selected, which sets server_, rid_
// and display_ and fills the paper list; a double click on a paper points rid_ and display_ at
// that paper instead. Generate works on whatever server_ and rid_ hold at that moment. Each list
// item carries its report id under this role, which is how renaming, deleting and choosing find
// the database row.
constexpr int kRepIdRole = Qt::UserRole;

// Asks the dates of one generation through one date prompt owned by the window.
class DialogAsker : public reports::DateAsker {
 public:
  explicit DialogAsker(QWidget* owner) : owner_(owner) {}

  // The dialog and this method share PromptState: the kind goes in before the dialog runs, and the
  // reduced date is read from it afterwards. Closing the dialog is not yet a cancellation, because
  // the operator is then asked whether to go on with the date shown. Only an answer other than Yes
  // returns nullopt.
  std::optional<vcommon::SYSTEMTIME> Ask(int kind, const QString& question) override {
    auto& state = vgui::reports::PromptState();
    // Made once per generation, owned by the window and shown over it.
    if (!dialog_) dialog_ = std::make_unique<vgui::DatePromptDialog>(owner_);
    state.kind = kind;
    dialog_->setWindowTitle(question);
    if (dialog_->exec() == QDialog::Accepted) return state.reduced;
    auto answer = vgui::CurrentPrompter().Ask(
        vgui::Tr("Отменено пользователем"),
        vgui::Tr("Продолжить с датой ") + dialog_->MomentLabel()->text() + QStringLiteral(" ?"),
        QMessageBox::Yes | QMessageBox::No, vgui::Prompter::Icon::kWarning);
    if (answer != QMessageBox::Yes) return std::nullopt;
    return state.reduced;
  }

 private:
  QWidget* owner_;
  // Deleted together with the asker, before the owner window; a QObject removes itself from its
  // parent when destroyed, so the window does not delete it again.
  std::unique_ptr<vgui::DatePromptDialog> dialog_;
};

}  // namespace

ReportSelection::ReportSelection(ShellHost& host, QWidget* parent) : ShellChild(host, parent) {
  setObjectName(QStringLiteral("FormSelRep"));
  setWindowTitle(QStringLiteral("Shablon selection"));
  auto* layout = new QHBoxLayout(this);

  tree_ = new vgui::TVolmoraView(this);
  tree_->setObjectName(QStringLiteral("VolmoraView1"));
  layout->addWidget(tree_, 2);

  auto* side = new QVBoxLayout;
  papers_ = new QTreeWidget(this);
  papers_->setObjectName(QStringLiteral("PapersLst"));
  papers_->setRootIsDecorated(false);
  // With no edit triggers, a double click chooses a paper instead of editing it; editing starts
  // from RenPaper.
  papers_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  papers_->setContextMenuPolicy(Qt::CustomContextMenu);
  side->addWidget(papers_, 1);
  menu_ = new QMenu(this);
  menu_->addAction(QStringLiteral("Rename"), this, [this] { RenPaper(); });
  menu_->addAction(QStringLiteral("Delete"), this, [this] { DelPaper(); });

  auto* options = new QHBoxLayout;
  auto* box = new QGroupBox(QStringLiteral("Довычитывание данных"), this);
  box->setObjectName(QStringLiteral("AutoReadRG"));
  auto* box_layout = new QVBoxLayout(box);
  autoread_ = new QButtonGroup(this);
  const char* choices[] = {"Отключено", "По подтверждению", "Автоматически"};
  for (int i = 0; i < 3; ++i) {
    auto* b = new QRadioButton(QString::fromUtf8(choices[i]), box);
    // The button's id is its index, and Generate passes the checked id on as the re-reading mode,
    // so the order of the captions matters.
    autoread_->addButton(b, i);
    box_layout->addWidget(b);
  }
  // One button is checked from the start, so checkedId() does not return -1.
  autoread_->button(0)->setChecked(true);
  options->addWidget(box);
  auto* right = new QVBoxLayout;
  debug_ = new QCheckBox(QStringLiteral("Режим отладки"), this);
  debug_->setObjectName(QStringLiteral("CheckBox1"));
  debug_->setToolTip(QStringLiteral("сохранение результатов чтения в XML/rep2xml.xml"));
  right->addWidget(debug_);
  generate_ = new QPushButton(QStringLiteral("Генерация"), this);
  generate_->setObjectName(QStringLiteral("Button1"));
  // Stays disabled until Selected has supplied a template to generate from.
  generate_->setEnabled(false);
  right->addWidget(generate_);
  right->addStretch(1);
  options->addLayout(right);
  side->addLayout(options);
  label_ = new QLabel(QStringLiteral("(no shablon)"), this);
  label_->setObjectName(QStringLiteral("Label1"));
  label_->setWordWrap(true);
  side->addWidget(label_);
  layout->addLayout(side, 3);

  connect(tree_, &vgui::TVolmoraView::OnSelected, this,
          [this](vgui::TVolmoraView*, qint32 oid, const QString& name, const QString& server) {
            Selected(oid, name, server);
          });
  connect(papers_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { SelPaper(item); });
  connect(papers_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    // itemChanged is emitted for changes made by code as well as by the operator, so filling_
    // keeps FillPapers from being taken for a rename.
    if (!filling_ && column == 0) Edited(item);
  });
  connect(papers_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // The menu's actions work on the current item, so without one no menu is shown.
    if (papers_->currentItem() != nullptr) menu_->popup(papers_->viewport()->mapToGlobal(at));
  });
  connect(generate_, &QPushButton::clicked, this, [this] { Generate(); });

  // The tree shows the reports of the server in use.
  tree_->Server = vgui::LocalServerName();
  tree_->ViewRep = vgui::kReportTree;
  // Attached last, after the server and the view are set and OnSelected is connected.
  tree_->Attach();
}

void ReportSelection::Selected(qint32 oid, const QString& name, const QString& server) {
  // An id that is not positive changes nothing: the previous selection stays in force.
  if (oid <= 0) return;
  rid_ = static_cast<int>(vgui::RowOf(static_cast<uint32_t>(oid)));
  server_ = server;
  display_ = name;
  label_->setText(name);
  FillPapers();
  generate_->setEnabled(true);
}

void ReportSelection::FillPapers() {
  // Raised before the items are touched, because setting their data emits itemChanged, which would
  // otherwise reach Edited for each paper.
  filling_ = true;
  papers_->clear();
  papers_->setHeaderLabels({QStringLiteral("Papers of \"") + display_ + QStringLiteral("\""),
                            QStringLiteral("Generated at"), QStringLiteral("Who")});
  int width = papers_->viewport()->width();
  vgui::ShareColumns(papers_, width, {68, 18, 13});
  for (const vgui::reports::Paper& p : vgui::reports::ReadPapers(server_, rid_)) {
    auto* item = new QTreeWidgetItem(papers_, {p.name, p.created, p.who});
    item->setData(0, kRepIdRole, p.rep_id);
    // Editable per item, so that editItem can open the editor even though the view has no
    // triggers.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
  }
  filling_ = false;
}

// Replaces the template's id with the paper's, so a following Generate reads the paper's row.
void ReportSelection::SelPaper(QTreeWidgetItem* item) {
  if (item == nullptr) return;
  rid_ = item->data(0, kRepIdRole).toInt();
  display_ = item->text(0);
  label_->setText(QStringLiteral("PAPER ") + display_);
}

void ReportSelection::RenPaper() {
  if (QTreeWidgetItem* item = papers_->currentItem()) papers_->editItem(item, 0);
}

// RenamePaper receives the rights check as a callback. On success the typed text is already in the
// list; after a refusal or a failure the list is read again to bring the stored name back. That
// refill is queued because it deletes all items, including the one whose change is still being
// signalled.
void ReportSelection::Edited(QTreeWidgetItem* item) {
  auto check = [this](int right, const QString& message) { return host_.RequireRight(right, message); };
  auto r = vgui::reports::RenamePaper(server_, item->data(0, kRepIdRole).toInt(), item->text(0), check);
  if (r.status == vgui::reports::ChangeResult::Status::kDone) return;
  if (r.status == vgui::reports::ChangeResult::Status::kFailed) vgui::ShowError(r.error);
  // The list shows what the database holds.
  QMetaObject::invokeMethod(this, [this] { FillPapers(); }, Qt::QueuedConnection);
}

void ReportSelection::DelPaper() {
  QTreeWidgetItem* item = papers_->currentItem();
  if (item == nullptr) return;
  if (vgui::CurrentPrompter().Ask(windowTitle(), QStringLiteral("Удалить отчёт?"), QMessageBox::Yes | QMessageBox::No,
                                  vgui::Prompter::Icon::kQuestion) != QMessageBox::Yes) {
    return;
  }
  auto check = [this](int right, const QString& message) { return host_.RequireRight(right, message); };
  auto r = vgui::reports::DeletePaper(server_, item->data(0, kRepIdRole).toInt(), check);
  if (r.status == vgui::reports::ChangeResult::Status::kFailed) vgui::ShowError(r.error);
  // A refusal leaves the list as it is, while a failure goes on to the refill below and shows what
  // is stored now.
  if (r.status == vgui::reports::ChangeResult::Status::kRefused) return;
  FillPapers();
}

// Checks the right, reads the template row, lets BuildGeneration gather dates and arguments, and
// then launches the generator without waiting for it. Each stage can end the method, and the
// program is started only if all of them succeed.
void ReportSelection::Generate() {
  if (!host_.RequireRight(rtReports, QStringLiteral("Нет прав на генерацию отчётов"))) return;
  // Within this class it is Selected that enables the button again, so another generation needs a
  // new choice in the tree.
  generate_->setEnabled(false);
  vgui::reports::TemplateRow row;
  // Guard gives false when the read fails, and the generation stops before any date is asked.
  if (!vgui::Guard([&] { row = vgui::reports::ReadTemplateRow(server_, rid_); })) return;
  reports::LaunchSettings settings{host_.DataPath(), rid_, autoread_->checkedId(), server_, debug_->isChecked()};
  // Lives for this one call, so all questions of a generation share one dialog.
  DialogAsker asker(this);
  auto confirm_repoll = [] {
    return vgui::CurrentPrompter().Ask(QString::fromUtf8(reports::kRepollTitle),
                                       QString::fromUtf8(reports::kRepollQuestion), QMessageBox::Yes | QMessageBox::No,
                                       vgui::Prompter::Icon::kQuestion) == QMessageBox::Yes;
  };
  reports::Generation g = reports::BuildGeneration(settings, row, asker, confirm_repoll);
  const QString failed = vgui::Tr("Ошибка генерации отчёта");
  // A cancellation is the operator's own choice and ends without a message; a refusal below is
  // shown with its reason.
  if (g.status == reports::Generation::Status::kCancelled) return;
  if (g.status == reports::Generation::Status::kRefused) {
    vgui::CurrentPrompter().Message(vgui::ProgramTitle(), failed + QStringLiteral("\n") + g.error,
                                    vgui::Prompter::Icon::kWarning);
    return;
  }
  label_->setText(g.workbook);
  Launcher launcher(host_.DataPath(), QCoreApplication::applicationDirPath());
  QString program = launcher.Resolve(QString::fromUtf8(reports::kGeneratorProgram));
  QString error;
  // The generator runs on its own; when it ends, the operator hears whether the report has errors.
  const QString workbook = g.workbook;
  // May run long after Generate has returned, so it holds its own copy of the workbook name and
  // does not capture the window or any local by reference.
  auto ended = [workbook](int code) {
    const QString text = reports::GeneratorEndMessage(code, workbook);
    // An empty text means that this exit code needs no message.
    if (text.isEmpty()) return;
    vgui::CurrentPrompter().Message(vgui::ProgramTitle(), text,
                                    code == reports::kGeneratorProducedWithErrors ? vgui::Prompter::Icon::kWarning
                                                                                  : vgui::Prompter::Icon::kCritical);
  };
  // A false result means the program did not start, and `error` says why; how a started generator
  // ends is reported through `ended`.
  if (!reports::StartGenerator(program, g.args, &error, ended)) {
    vgui::CurrentPrompter().Message(vgui::ProgramTitle(), failed + QStringLiteral("\n") + error,
                                    vgui::Prompter::Icon::kWarning);
  }
}

}  // namespace stavlin
