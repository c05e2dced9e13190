// The XML job console's main window (see main_window.h).
#include "tools/VolmoraXML/main_window.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include "common/xml/xmljob_texts.h"
#include "components/app/application.h"
#include "components/app/prompter.h"
#include "components/data/unit_routines.h"
#include "components/tree/tree_node.h"
#include "components/tree/tvolmora_view.h"
#include "platform/core/volmora.h"
#include "tools/VolmoraXML/browser_page.h"
#include "tools/VolmoraXML/console_states.h"
#include "tools/VolmoraXML/export_dialog.h"
#include "tools/VolmoraXML/poll_dialog.h"
#include "tools/VolmoraXML/xml_print.h"

namespace volmoraxml {
namespace {

// The core's progress callback of a job on its worker thread: the console's answer, and 555 as
// well once the job is being given up (the window is closing).
struct Relay {
  // Relay bundles what Call needs behind the callback's single void pointer: the gate that holds a
  // Break request and the context that carries text to the window. RunJob makes it on the job's
  // own stack, so it lives exactly as long as the core call that uses it.
  ProgressGate* gate;
  vgui::JobContext* context;
  static int Call(const char* text, void* self) {
    auto* r = static_cast<Relay*>(self);
    // Pass runs before the cancel check, so the text is still shown and a pending Break is used up
    // even when the job is being given up.
    int answer = r->gate->Pass(text, [r](const QString& t) { r->context->Progress(t); });
    return r->context->Cancelled() ? vcommon::kXmlJobAbort : answer;
  }
};

// For an enumeration whose records are of no interest: it takes each one, stores nothing and
// answers 1 like the other enumeration callbacks here.
int KeepNothing(const char*, void*) { return 1; }

}  // namespace

// Only builds and wires the window. The arguments are kept for Start, which runs after the first
// showing; until then the title, the data path and the button faces are not set. The form comes
// first because the progress handler writes to its status bar.
TVolmoraXML::TVolmoraXML(QStringList args, QWidget* parent) : QMainWindow(parent), args_(std::move(args)) {
  BuildForm();
  job_ = new vgui::BackgroundJob(this);
  connect(job_, &vgui::BackgroundJob::Progressed, this, [this](const QString& text) { statusBar()->showMessage(text); });
  connect(job_, &vgui::BackgroundJob::Ended, this, &TVolmoraXML::JobDone);
}

// Both steps are explicit because the base class would delete the children only later, when this
// class's members, which JobDone and the tree's handler use, are already gone.
TVolmoraXML::~TVolmoraXML() {
  // The job's thread ends (its next progress text answers 555) before the window goes.
  delete job_;
  tree_->Detach();
}

void TVolmoraXML::BuildForm() {
  setObjectName(QStringLiteral("VolmoraXML"));
  resize(640, 480);
  // rect() already has the size set by resize above, so the order counts. On a free area of
  // 1920x1080 at 0,0 the centres are (959,539) and (319,239), which puts the window at (640,300).
  // Without a primary screen the position is left to the system.
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* panel2 = new QWidget(central);
  panel2->setObjectName(QStringLiteral("Panel2"));
  auto* client = new QVBoxLayout(panel2);
  client->setContentsMargins(0, 0, 0, 0);
  client->setSpacing(0);
  // The browser and the tree share one place, and the stack shows one at a time. Choosing() reads
  // the console's selection mode from which of the two is current, so switching the page also
  // switches that mode.
  stack_ = new QStackedWidget(panel2);
  browser_ = new QTextBrowser(stack_);
  browser_->setObjectName(QStringLiteral("WebBrowser1"));
  browser_->setOpenExternalLinks(false);
  browser_->setLineWrapMode(QTextEdit::NoWrap);
  tree_ = new vgui::TVolmoraView(stack_);
  tree_->setObjectName(QStringLiteral("VolmoraView1"));
  stack_->addWidget(browser_);
  stack_->addWidget(tree_);
  client->addWidget(stack_, 1);
  auto* panel3 = new QWidget(panel2);
  panel3->setObjectName(QStringLiteral("Panel3"));
  panel3->setFixedHeight(33);
  client->addWidget(panel3);
  layout->addWidget(panel2, 1);

  auto* panel1 = new QWidget(central);
  panel1->setObjectName(QStringLiteral("Panel1"));
  panel1->setFixedHeight(29);
  auto* row = new QHBoxLayout(panel1);
  row->setContentsMargins(2, 1, 2, 1);
  for (int i = 0; i < kButtons; ++i) {
    auto* b = new QPushButton(panel1);
    b->setObjectName(QStringLiteral("But%1").arg(i + 1));
    row->addWidget(b);
    buttons_[i] = b;
    // The index is captured by value and passed on 1-based, so the button named But1 sends 1, the
    // numbering that CommandOf and Button(n) use.
    connect(b, &QPushButton::clicked, this, [this, i] { ButtonClick(i + 1); });
  }
  row->addStretch(1);
  layout->addWidget(panel1);
  setCentralWidget(central);

  popup_ = new QMenu(this);
  popup_->setObjectName(QStringLiteral("PopupMenu1"));
  QAction* n1 = popup_->addAction(QStringLiteral("Зарегистрироваться"));
  n1->setObjectName(QStringLiteral("N1"));
  QAction* n2 = popup_->addAction(QStringLiteral("Отключиться"));
  n2->setObjectName(QStringLiteral("N2"));
  connect(n1, &QAction::triggered, this, &TVolmoraXML::LogOn);
  connect(n2, &QAction::triggered, this, &TVolmoraXML::LogOff);
  panel1->setContextMenuPolicy(Qt::CustomContextMenu);
  // The request's point is relative to the panel, while popup() wants screen coordinates, hence
  // the mapping.
  connect(panel1, &QWidget::customContextMenuRequested, this,
          [this, panel1](const QPoint& at) { popup_->popup(panel1->mapToGlobal(at)); });

  statusBar()->setObjectName(QStringLiteral("Status1"));
  connect(tree_, &vgui::TVolmoraView::OnSelected, this,
          [this](vgui::TVolmoraView*, qint32 oid, const QString&, const QString& server) { Selected(oid, server); });
}

// A window can be shown many times, for example after being hidden; started_ lets only the first
// showing start the console. The zero timer puts Start off until control is back in the event
// loop, so this event is finished before files are read or an error box opens.
void TVolmoraXML::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!started_) {
    started_ = true;
    QTimer::singleShot(0, this, &TVolmoraXML::Start);
  }
}

// Order matters here: the data path gives the start page, and the title must be known before
// SetState(kNoJob) puts it in the caption. The job file comes last, so that a file that fails to
// load leaves the console on a complete start page.
void TVolmoraXML::Start() {
  job_file_.clear();
  pending_job_file_.clear();
  data_path_ = vgui::Application::DataPath();
  start_page_ = StartPageFile(data_path_);
  title_ = QStringLiteral("VolmoraXML консоль");
  // The core's information names the product.
  VolmoraEnum(
      [](const char* record, void* self) {
        auto* w = static_cast<TVolmoraXML*>(self);
        QString name = vgui::GetKeyValue(QString::fromUtf8(record), QStringLiteral("NAME"));
        if (!name.isEmpty()) w->title_ = QStringLiteral("%1 XML-консоль").arg(name);
        return 1;
      },
      2, this);
  setWindowTitle(title_);
  if (!args_.isEmpty()) pending_job_file_ = args_.last();
  // Each record overwrites the one before, so if several come, the last stays as the current
  // server. Select hands it to the selection as its starting server.
  VolmoraEnum(
      [](const char* record, void* self) {
        static_cast<TVolmoraXML*>(self)->current_server_ = QString::fromUtf8(record);
        return 1;
      },
      3, this);
  VolmoraEnum(KeepNothing, 1, nullptr);
  SetState(kNoJob);
  if (!pending_job_file_.isEmpty()) LoadXML();
  emit StartDone();
}

QString TVolmoraXML::StatusText() const { return statusBar()->currentMessage(); }

bool TVolmoraXML::JobRunning() const { return job_->Running(); }

bool TVolmoraXML::Choosing() const { return stack_->currentWidget() == tree_; }

void TVolmoraXML::DisableButtons() {
  for (QPushButton* b : buttons_) b->setEnabled(false);
}

// The one place that turns a state and the logged-on rights into button faces. It may be called
// with the present state just to redraw, as LogOn and LogOff do. state_ is written last, and
// ButtonClick reads it to find a button's command, so captions and commands change together.
void TVolmoraXML::SetState(int state) {
  const ButtonFaces faces = FacesOf(state, rights_);
  for (int i = 0; i < kButtons; ++i) {
    QPushButton* b = buttons_[i];
    // A hidden button keeps its old caption and hint; they are written anew when it is next
    // visible.
    if (faces[i].visible) {
      b->setText(faces[i].caption);
      b->setToolTip(faces[i].hint);
    }
    b->setVisible(faces[i].visible);
    b->setEnabled(faces[i].enabled);
  }
  if (state == kNoJob) {
    // No job: the caption names the page shown when it is a protocol, else the console alone.
    ShowBrowser();
    ShowFile(start_page_);
    // start_page_ differs from the installation's own page after SetConfig or PutData put a
    // protocol in its place.
    if (start_page_ == StartPageFile(data_path_)) {
      setWindowTitle(title_);
    } else {
      SetCaption(start_page_);
    }
  }
  // A Break left over from before must not stop the job that is about to start.
  if (state == kRunning) gate_->Clear();
  // While the operator chooses objects no button is usable.
  if (Choosing()) DisableButtons();
  state_ = state;
}

// The same button means different things in different states, so the command is looked up at the
// click from the current state_.
void TVolmoraXML::ButtonClick(int button) {
  switch (CommandOf(button, state_)) {
    case Command::kLoadXML: return LoadXML();
    case Command::kCloseXML: return CloseXML();
    case Command::kBreak: return gate_->RequestAbort();
    case Command::kGetConfig: return GetConfig();
    case Command::kSelect: return Select();
    case Command::kSetConfig: return SetConfig();
    case Command::kPutData: return PutData();
    case Command::kGetData: return GetData();
    case Command::kPrint: return PrintData();
    case Command::kPravik: return Pravik();
    case Command::kRefresh: return Refresh();
    case Command::kDelData: return DelData();
    case Command::kNone: return;
  }
}

void TVolmoraXML::LogOn() {
  // A negative answer has to become 0: rights are tested as bits, and -1 has every bit set, so a
  // failed logon would otherwise pass each check in HasRight.
  rights_ = GetRights("Зарегистрируйтесь в системе Volmora:", 1, 0);
  if (rights_ < 0) rights_ = 0;
  SetState(state_);
}

// The rights go before the buttons are drawn again, since SetState takes the faces from rights_.
void TVolmoraXML::LogOff() {
  rights_ = 0;
  CloseUser();
  SetState(state_);
}

void TVolmoraXML::ShowBrowser() { stack_->setCurrentWidget(browser_); }

// Reads the file anew at each call, so a document changed on disk shows its present content. It
// remembers the file in shown_file_, which is what PrintData prints, and this need not be the job
// file.
void TVolmoraXML::ShowFile(const QString& file) {
  const BrowserPage page = PageOf(file, file == start_page_);
  // Relative links and images in a page are looked up beside the file itself.
  browser_->setSearchPaths({QFileInfo(file).absolutePath()});
  // Pages wrap at the window's edge; a document keeps its indented lines whole.
  browser_->setLineWrapMode(page.html ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
  if (page.html) {
    browser_->setHtml(page.text);
  } else {
    browser_->setPlainText(page.text);
  }
  shown_file_ = file;
}

void TVolmoraXML::SetCaption(const QString& file) { setWindowTitle(QStringLiteral("[%1] %2").arg(file, title_)); }

// Gets a file either from the command line, once, or from the dialog, reads or creates it, and
// derives the state from the document's kind. A cancelled dialog changes nothing. Past that point
// the former job is given up, even when the new file turns out to be unreadable or no job.
void TVolmoraXML::LoadXML() {
  QString file;
  if (!pending_job_file_.isEmpty()) {
    file = pending_job_file_;
    // Cleared at once, so the next click on the button opens the dialog and does not load the same
    // file again.
    pending_job_file_.clear();
  } else {
    QFileDialog dialog(this, QString(), data_path_, QStringLiteral("VolmoraXML files (*.xml *.XML)"));
    dialog.setObjectName(QStringLiteral("OpenDialog1"));
    // AnyFile also accepts a name that does not exist yet, which is how a new job is made here.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDefaultSuffix(QStringLiteral("xml"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    file = dialog.selectedFiles().first();
  }
  // A file that is there is only read: one that is no job document is reported and left as it
  // is. A name without a file becomes a new query job.
  QString error;
  bool ok = true;
  if (QFileInfo::exists(file)) {
    ok = doc_.Read(file, &error);
  } else {
    doc_.MakeNew();
    ok = doc_.Save(file);
    if (!ok) error = QStringLiteral("Не удалось записать файл %1").arg(file);
  }
  const int state = ok ? StateOfKind(GetJobKind(doc_.root())) : kNoJob;
  job_file_ = state == kNoJob ? QString() : file;
  // The state goes first, because SetState(kNoJob) sets the caption itself; the job's name is put
  // there only when there is a job. An error box comes after both, over a window that is already
  // consistent.
  SetState(state);
  if (state != kNoJob) SetCaption(job_file_);
  if (!ok) {
    vgui::ShowError(error);
    return;
  }
  if (state == kNoJob) {
    statusBar()->showMessage(QStringLiteral("Файл %1 не является VolmoraXML-заданием (query, profile или data)").arg(file));
    return;
  }
  ShowBrowser();
  ShowFile(job_file_);
}

void TVolmoraXML::CloseXML() {
  job_file_.clear();
  SetState(kNoJob);
}

// Starts choosing objects for the query. The tree takes the browser's place, and the choice goes
// on through Selected, which gets a positive id for an object and any other id for the end.
void TVolmoraXML::Select() {
  DisableButtons();
  ConsoleSelection::Start start = selection_.Begin(current_server_);
  if (!start.error.isEmpty()) {
    QString reread;
    // Brings doc_ back to what the job file holds before the console returns to the query state.
    doc_.Read(job_file_, &reread);
    SetState(kQuery);
    vgui::ShowError(start.error);
    return;
  }
  stack_->setCurrentWidget(tree_);
  // The tree is detached before its server and mode are changed, then attached once with Selection
  // 0 and once more for each object already marked in the query. With marks 41 and 42 that makes
  // three Attach calls.
  tree_->Detach();
  tree_->Selection = 0;
  tree_->ViewRep = vgui::kMultiChoice;
  tree_->ConfigEnable = 0;
  tree_->Server = start.server;
  tree_->Attach();
  for (int oid : start.marked) {
    tree_->Selection = oid;
    tree_->Attach();
  }
  tree_->FinishSelection();
}

void TVolmoraXML::Selected(qint32 oid, const QString& server) {
  // The tree can report a selection when the operator is not choosing; such reports must not reach
  // the document.
  if (!Choosing()) return;
  if (oid > 0) {
    if (std::optional<QString> name = selection_.Chosen(oid, server)) statusBar()->showMessage(*name);
    return;
  }
  const QString error = selection_.End(oid, server, job_file_);
  // The browser has to be current before SetState below: while the tree is shown Choosing() is
  // true, and SetState would leave all buttons disabled.
  ShowBrowser();
  SetCaption(job_file_);
  ShowFile(job_file_);
  statusBar()->clearMessage();
  tree_->Detach();
  SetState(kQuery);
  if (!error.isEmpty()) vgui::ShowError(error);
}

bool TVolmoraXML::DataPathReady() {
  if (QFileInfo(data_path_).isDir()) return true;
  vgui::ShowError(QStringLiteral("Папка данных %1 не найдена: операция не выполнена").arg(data_path_));
  return false;
}

// `right` is a bit mask: 0 needs no logon, otherwise one common bit is enough. With rights_ 5
// (bits 4 and 1), a right of 4 passes and a right of 2 is refused with a hint in the status bar.
bool TVolmoraXML::HasRight(int right) {
  if (right == 0 || (rights_ & right) != 0) return true;
  statusBar()->showMessage(NoRightHint());
  return false;
}

void TVolmoraXML::GetConfig() {
  if (!DataPathReady()) return;
  // Stays in force until JobDone sets a state, unless RunJob enters the running state, which gives
  // the buttons new faces. So no second job can be started from the buttons meanwhile.
  DisableButtons();
  RunJob(Operation::kGetConfig, DataFile(data_path_, InfoOf(Operation::kGetConfig).output), std::nullopt);
}

void TVolmoraXML::GetData() {
  if (!DataPathReady()) return;
  // The export dialog starts with the data path as the result folder.
  export_options_ = data_path_;
  TForm2 dialog(export_options_, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // Kept in the members only after OK. The options go to the core as the job's keys, and the
  // output is the file that JobDone shows.
  export_options_ = dialog.Setting().options;
  export_output_ = dialog.Setting().output;
  // The folder the operator chose must be there: the console makes none of its own choosing.
  const QString folder = QFileInfo(export_output_).absolutePath();
  if (!QFileInfo(folder).isDir()) {
    vgui::ShowError(QStringLiteral("Папка %1 не найдена: данные не выгружены").arg(QDir::toNativeSeparators(folder)));
    return;
  }
  DisableButtons();
  RunJob(Operation::kGetData, export_output_, export_options_);
}

void TVolmoraXML::Pravik() {
  // The right is checked before the dialog opens, so an operator without it is not asked for keys
  // in vain.
  if (!HasRight(InfoOf(Operation::kPravik).right) || !DataPathReady()) return;
  TForm3 dialog(this);
  if (dialog.exec() != QDialog::Accepted) return;
  poll_options_ = dialog.PollOptions();
  DisableButtons();
  RunJob(Operation::kPravik, DataFile(data_path_, InfoOf(Operation::kPravik).output), poll_options_);
}

void TVolmoraXML::Refresh() {
  if (!DataPathReady()) return;
  DisableButtons();
  RunJob(Operation::kRefresh, DataFile(data_path_, InfoOf(Operation::kRefresh).output), std::nullopt);
}

void TVolmoraXML::DelData() {
  if (!HasRight(InfoOf(Operation::kDelData).right) || !DataPathReady()) return;
  // Only an explicit Yes goes on; No, Cancel or closing the box leaves state and data as they
  // were.
  if (vgui::CurrentPrompter().Ask(QStringLiteral("УДАЛЕНИЕ ДАННЫХ"), QStringLiteral("Вам действительно нужно удалить данные из БД?"),
                                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                  vgui::Prompter::Icon::kWarning, QMessageBox::No) != QMessageBox::Yes) {
    return;
  }
  DisableButtons();
  RunJob(Operation::kDelData, DataFile(data_path_, InfoOf(Operation::kDelData).output), std::nullopt);
}

void TVolmoraXML::SetConfig() {
  if (!HasRight(InfoOf(Operation::kSetConfig).right) || !DataPathReady()) return;
  DisableButtons();
  if (vgui::CurrentPrompter().Ask(QStringLiteral("Вам действительно нужно установить новую конфигурацию?"), job_file_,
                                  QMessageBox::Yes | QMessageBox::No, vgui::Prompter::Icon::kQuestion) != QMessageBox::Yes) {
    SetState(kNoJob);
    return;
  }
  const QString log = DataFile(data_path_, InfoOf(Operation::kSetConfig).output);
  RunJob(Operation::kSetConfig, log, std::nullopt);
  // Set after RunJob, which records the page in force before the import. JobDone can then put that
  // page back when the import is stopped, and otherwise shows this log as the start page.
  start_page_ = log;
}

void TVolmoraXML::PutData() {
  if (!HasRight(InfoOf(Operation::kPutData).right) || !DataPathReady()) return;
  DisableButtons();
  const QString log = DataFile(data_path_, InfoOf(Operation::kPutData).output);
  RunJob(Operation::kPutData, log, std::nullopt);
  start_page_ = log;
}

void TVolmoraXML::PrintData() { TXML2REP::PrintXMLFile(shown_file_, this); }

// The common path of all operations: it records where the console stood, prepares the output
// folder and the gate, and starts the core call on the background job. It returns at once; the
// outcome arrives in JobDone.
void TVolmoraXML::RunJob(Operation operation, const QString& output, const std::optional<QString>& options) {
  const OperationInfo& info = InfoOf(operation);
  // Must precede SetState(kRunning), which overwrites state_; JobDone returns to the recorded
  // state when the job fails.
  running_ = Running{operation, output, state_, start_page_, QDateTime::currentDateTime()};
  // The result folders below the data path are the console's own; a folder the operator chose
  // for an export must be there.
  if (info.output != nullptr) QDir().mkpath(QFileInfo(output).absolutePath());
  if (info.breakable) SetState(kRunning);
  // Needed besides the clearing in SetState, because an operation that cannot be broken off never
  // enters the running state.
  gate_->Clear();
  const QByteArray input = info.reads_job ? QFile::encodeName(job_file_) : QByteArray();
  const QByteArray out = QFile::encodeName(output);
  // No options and empty options differ: nullopt gives the core a null pointer, while an empty
  // poll line gives it a pointer to an empty string.
  const std::optional<QByteArray> keys = options ? std::optional<QByteArray>(options->toUtf8()) : std::nullopt;
  const int action = info.action;
  const bool reads_job = info.reads_job;
  std::shared_ptr<ProgressGate> gate = gate_;
  // Everything is captured by value, the gate as a shared pointer, so the job's thread reads its
  // own copies and no member of the window, whose paths may change meanwhile.
  job_->Start([=](vgui::JobContext& context) -> QVariant {
    Relay relay{gate.get(), &context};
    return VolmoraXML2(action, reads_job ? input.constData() : nullptr, out.constData(), &Relay::Call,
                       keys ? keys->constData() : nullptr, &relay);
  });
}

void TVolmoraXML::JobDone(const vgui::JobEnd& end) {
  if (!running_) return;
  const Running run = *running_;
  // Taken out before anything is shown, so a second end report finds nothing to handle, and a job
  // started by a JobEnded handler is not wiped out.
  running_.reset();
  const OperationInfo& info = InfoOf(run.operation);
  // Stands for a job that was given up and so is neither done nor failed: it is handled like a
  // Break, with -555.
  int code = -vcommon::kXmlJobAbort;
  if (end.status == vgui::JobEnd::Status::kDone) code = end.result.toInt();
  if (end.status == vgui::JobEnd::Status::kFailed) code = -1;
  if (info.next_state == kNoJob) {
    // A stopped import leaves its protocol as it was: the start page stays what it was.
    if (code == -vcommon::kXmlJobAbort) start_page_ = run.start_page;
    SetState(kNoJob);
  } else if (code >= 0) {
    SetCaption(run.output);
    ShowFile(run.output);
    if (info.result_is_job) {
      // What the operator sees is what PutConf and PutData then hand on.
      QString error;
      if (doc_.Read(run.output, &error)) job_file_ = run.output;
    }
    SetState(info.next_state);
  } else {
    // The job did not run through: the console stays with its job. A protocol the core wrote
    // in the output's place is shown; a stopped job's output is as it was, so the job is.
    const QFileInfo written(run.output);
    // The second of tolerance allows for file times kept in whole seconds. For a start at
    // 12:00:05.7 the limit is 12:00:04.7, so a protocol stamped 12:00:05.0 counts as new, while
    // one of 12:00:04.0 is an older run's and is not shown.
    const bool protocol = code != -vcommon::kXmlJobAbort && written.exists() && written.lastModified() >= run.started.addSecs(-1);
    const QString shown = protocol ? run.output : job_file_;
    SetCaption(shown);
    ShowFile(shown);
    SetState(run.from_state);
  }
  QString text = CompletionText(code);
  if (end.status == vgui::JobEnd::Status::kFailed) text += QStringLiteral(": ") + end.error;
  if (!text.isEmpty()) statusBar()->showMessage(text);
  emit JobEnded(code);
}

}  // namespace volmoraxml
