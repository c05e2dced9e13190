// The job document editor window (see job_editor.h).
#include "shell/configurator/job_editor.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "components/app/prompter.h"
#include "components/data/tvolmora.h"
#include "components/tree/tree_node.h"
#include "components/tree/tvolmora_view.h"

namespace stavlin {
namespace {

// Edits one job's XML document through a working file that the caller names. Open fills that file
// from the database and loads it into `doc_`, which import, export and the selection pass then
// replace, write out or change. Two pages share a stack: the text view, and the object tree shown
// while a selection pass runs. During a pass the tree's signal drives Selected until a zero or
// negative id ends the pass and brings the text back. The save button leaves the document in the
// working file, the cancel button removes the file.
const QString kFilter = QStringLiteral("VolmoraXML files (*.xml)");

// Copies a file over another (replacing it).
bool CopyOver(const QString& from, const QString& to) {
  // Without this test a file copied onto itself would be deleted by the next step. The remove is
  // needed because QFile::copy does not overwrite an existing target.
  if (QFileInfo(from).canonicalFilePath() == QFileInfo(to).canonicalFilePath()) return true;
  QFile::remove(to);
  return QFile::copy(from, to);
}

}  // namespace

JobEditor::JobEditor(QString source, vjobdoc::RightCheck check, QString data_path, QWidget* parent)
    : QDialog(parent), source_(std::move(source)), check_(std::move(check)), data_path_(std::move(data_path)) {
  setObjectName(QStringLiteral("Form1"));
  resize(760, 520);
  auto* layout = new QVBoxLayout(this);
  stack_ = new QStackedWidget(this);
  view_ = new QPlainTextEdit(stack_);
  view_->setObjectName(QStringLiteral("WebBrowser1"));
  view_->setReadOnly(true);
  view_->setLineWrapMode(QPlainTextEdit::NoWrap);
  tree_ = new vgui::TVolmoraView(stack_);
  tree_->setObjectName(QStringLiteral("VolmoraView1"));
  stack_->addWidget(view_);
  stack_->addWidget(tree_);
  layout->addWidget(stack_, 1);
  auto* buttons = new QHBoxLayout;
  auto button = [&](const QString& text, const QString& name, const QString& hint) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    b->setToolTip(hint);
    buttons->addWidget(b);
    return b;
  };
  import_ = button(QStringLiteral("Из файла"), QStringLiteral("BtImport"), QStringLiteral("Загрузить документ из файла"));
  export_ = button(QStringLiteral("В файл"), QStringLiteral("BtExport"), QStringLiteral("Сохранить документ в файл"));
  select_ = button(QStringLiteral("Редактирование"), QStringLiteral("BtSelect"),
                   QStringLiteral("Выбрать устройства и параметры в навигаторе"));
  save_ = button(QStringLiteral("Сохранить"), QStringLiteral("BtSave"), QStringLiteral("Сохранить и закрыть"));
  cancel_ = button(QStringLiteral("Отменить"), QStringLiteral("BtCancel"), QStringLiteral("Закрыть без сохранения"));
  auto* help = button(QStringLiteral("ПОМОЩЬ"), QStringLiteral("BtHelp"), QStringLiteral("Справка"));
  layout->addLayout(buttons);

  connect(import_, &QPushButton::clicked, this, [this] {
    QString path = QFileDialog::getOpenFileName(this, QString(), data_path_, kFilter);
    if (!path.isEmpty()) ImportFrom(path);
  });
  connect(export_, &QPushButton::clicked, this, [this] {
    // A dialog object is used instead of the static call so that a default suffix can be set: a
    // typed name "job" becomes "job.xml".
    QFileDialog dialog(this, QString(), data_path_, kFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("xml"));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) ExportTo(dialog.selectedFiles().first());
  });
  connect(select_, &QPushButton::clicked, this, &JobEditor::Select);
  connect(save_, &QPushButton::clicked, this, [this] {
    doc_.Save(file_);
    accept();
  });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    // Removes the working file, so that no document is left in it for the caller to take up.
    QFile::remove(file_);
    reject();
  });
  connect(help, &QPushButton::clicked, this, [] {
    vgui::CurrentPrompter().Message(QStringLiteral("Справка редактора XML-документа"), vjobdoc::HelpText());
  });
  connect(tree_, &vgui::TVolmoraView::OnSelected, this,
          [this](vgui::TVolmoraView*, qint32 oid, const QString&, const QString& server) { Selected(oid, server); });
}

// Runs while the tree still exists: as a child widget it is deleted later, by the base class
// destructor.
JobEditor::~JobEditor() { tree_->Detach(); }

bool JobEditor::Selecting() const { return stack_->currentWidget() == tree_; }

void JobEditor::EnableButtons(bool on) {
  for (QPushButton* b : {import_, export_, select_, save_, cancel_}) b->setEnabled(on);
  // Selection is offered only for a document of kind 1 or one with a select node, so `doc_` has to
  // be loaded before this is called with true.
  if (on) select_->setEnabled(doc_.Kind() == 1 || doc_.SelectNode() != nullptr);
}

void JobEditor::Open(int disp_id, const QString& caption, const QString& file) {
  disp_id_ = disp_id;
  file_ = file;
  setWindowTitle(caption);
  try {
    vgui::TVolmora db;
    db.Open(source_);
    db.GetFileBound(QStringLiteral("SELECT DocInput FROM TB_Sheduler WHERE DispId=?"), {disp_id}, file);
  } catch (const vapp::DbError&) {
    // No stored document: the editor starts from the file as it is.
  }
  doc_.Load(file_);
  EnableButtons(true);
  Show();
}

void JobEditor::Show() {
  view_->setPlainText(doc_.Text());
  stack_->setCurrentWidget(view_);
}

void JobEditor::ImportFrom(const QString& path) {
  if (!CopyOver(path, file_)) {
    vgui::ShowError(QStringLiteral("Не удалось скопировать %1").arg(path));
    return;
  }
  doc_.Load(file_);
  EnableButtons(true);
  Show();
}

void JobEditor::ExportTo(const QString& path) {
  // Written first so that the exported copy holds the document as it is in memory, not the file's
  // last state.
  doc_.Save(file_);
  if (!CopyOver(file_, path)) vgui::ShowError(QStringLiteral("Не удалось записать %1").arg(path));
  doc_.Load(file_);
  Show();
}

void JobEditor::Select() {
  pass_ = std::make_unique<vjobdoc::SelectionPass>(doc_, disp_id_, source_);
  vjobdoc::SelectionPass::Start start = pass_->Begin();
  // When Begin reports an error the pass is dropped and the document is reread from the working
  // file before the reason is shown; the buttons were not yet switched off.
  if (!start.error.isEmpty()) {
    pass_.reset();
    doc_.Load(file_);
    Show();
    vgui::ShowError(start.error);
    return;
  }
  // Import, export, save and cancel stay off until the pass ends, as they would replace or store
  // the document the pass is working on.
  EnableButtons(false);
  stack_->setCurrentWidget(tree_);
  tree_->Detach();
  tree_->Selection = 0;
  tree_->ViewRep = vgui::kMultiChoice;
  if (start.warning) {
    vgui::CurrentPrompter().Ask(QStringLiteral("Предупреждение редактора XML-документа"), *start.warning,
                                QMessageBox::Ok, vgui::Prompter::Icon::kWarning);
  }
  tree_->Server = start.server;
  tree_->Attach();
  // Selection holds one id at a time, so each parameter to be marked is set and attached in turn.
  for (int oid : start.preselected) {
    tree_->Selection = oid;
    tree_->Attach();
  }
  tree_->FinishSelection();
}

void JobEditor::Selected(qint32 oid, const QString& server) {
  // Signals that come when no pass is running are ignored.
  if (!pass_) return;
  // A positive id is collected and the pass goes on; zero confirms it and a negative id cancels
  // it. With 15, 22, 0 two parameters are handed over and then confirmed. A confirm that returns
  // an error is followed by a cancel, so the pass ends either way.
  if (oid > 0) {
    pass_->Chosen(oid, server);
    return;
  }
  if (oid == 0) {
    QString error = pass_->Confirm(file_, check_);
    if (!error.isEmpty()) {
      pass_->Cancel(file_);
      vgui::ShowError(error);
    }
  } else {
    pass_->Cancel(file_);
  }
  pass_.reset();
  EnableButtons(true);
  Show();
  tree_->Detach();
}

}  // namespace stavlin
