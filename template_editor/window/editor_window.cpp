// The main window's form, commands and link commands.
#include "template_editor/window/editor_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QTextBrowser>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTemporaryFile>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <cstring>

#include "components/app/application.h"
#include "components/app/prompter.h"
#include "components/app/termination.h"
#include "components/lang/ml.h"
#include "components/lang/tlanguage.h"
#include "components/reports/date_prompt_dialog.h"
#include "components/users/user_dialog.h"
#include "platform/core/volmora.h"
#include "appbase/template_links/link_scan.h"
#include "template_editor/generate/generate_report.h"
#include "template_editor/storage/template_store.h"
#include "report_generator/spreadsheet/spreadsheet.h"
#include "template_editor/marker_dialog.h"
#include "template_editor/param_link_dialog.h"
#include "template_editor/prop_dialog.h"
#include "template_editor/query_dialog.h"
#include "template_editor/rtd_dialog.h"
#include "template_editor/template_chooser.h"
#include "template_editor/window/editor_workbook.h"
#include "template_editor/write_dialog.h"

namespace tavrin {
namespace {

// Connects the main window's commands with the workbook, the template store and the report
// generation. A command works on doc_, the open document, and on links_, the links scanned from
// its cells; UpdateUserState then derives the enabled commands, the caption and the status panels
// from doc_ and the logged-on user. The store and the generation ask their questions through Ui,
// which leads back to this window. Writes by the program arrive as the same sheet events as a
// user's edits, so DropOwnChanges takes them out before they can mark the template modified.
QString U8(const std::string& s) { return QString::fromStdString(s); }
QString Ml(const char* text) { return vgui::Tr(text); }
constexpr const char* kEditorCaption = "Report Editor";

}  // namespace

// The store's and the generation's dialogs: the prompter's boxes, the window's file questions,
// the date prompt, and its progress lines.
class EditorWindow::Ui : public EditorUi {
 public:
  explicit Ui(EditorWindow& w) : w_(w) {}
  vlinks::Answer Ask(vlinks::Buttons buttons, vlinks::Icon icon, const std::string& caption,
                    const std::string& text) override {
    QMessageBox::StandardButtons b = QMessageBox::Ok;
    if (buttons == vlinks::Buttons::kOkCancel) b = QMessageBox::Ok | QMessageBox::Cancel;
    if (buttons == vlinks::Buttons::kYesNoCancel) b = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    const auto answer = vgui::CurrentPrompter().Ask(
        U8(caption), U8(text), b,
        icon == vlinks::Icon::kQuestion ? vgui::Prompter::Icon::kQuestion : vgui::Prompter::Icon::kInformation);
    // Whatever is not Yes, No or Ok is reported as kCancel, so an unexpected answer never counts
    // as consent.
    switch (answer) {
      case QMessageBox::Yes: return vlinks::Answer::kYes;
      case QMessageBox::No: return vlinks::Answer::kNo;
      case QMessageBox::Ok: return vlinks::Answer::kOk;
      default: return vlinks::Answer::kCancel;
    }
  }
  void ShowError(const std::string& text) override { vgui::ShowError(U8(text)); }
  std::string ChooseOpenFile(const std::string& title, const std::string& filter) override {
    return w_.ask_file({false, U8(title), QString(), U8(filter), QStringLiteral("xls")}).toStdString();
  }
  std::string ChooseSaveFile(const std::string& title, const std::string& name, const std::string& extension,
                             const std::string& filter) override {
    return w_.ask_file({true, U8(title), U8(name), U8(filter), U8(extension)}).toStdString();
  }
  bool AskDate(const vlinks::dtdef& marker, int, double* moment) override {
    // The dialog works on a copy because the marker is const. Only the chosen moment goes back,
    // and a refused dialog leaves *moment untouched.
    vlinks::dtdef asked = marker;
    vgui::DatePromptDialog d(asked, &w_, w_.lang_);
    d.setWindowTitle(U8(marker.Query));
    if (w_.ExecDialog(d) != QDialog::Accepted) return false;
    *moment = asked.Moment;
    return true;
  }
  // Leads back into the window, where a Yes starts RepSave and with it the store again.
  void AskSaveChanges() override { w_.AskSaveChanges(); }
  void Progress(const std::string& line) override { w_.Progress(U8(line)); }

 private:
  EditorWindow& w_;
};

EditorWindow::EditorWindow(EditorWorkbook& book, QString temp_dir, QWidget* parent)
    : QMainWindow(parent), book_(book), temp_dir_(std::move(temp_dir)), ui_(std::make_unique<Ui>(*this)) {
  setObjectName(QStringLiteral("Form1"));
  // The window has no Close command: the program is left through Exit.
  setWindowFlag(Qt::WindowCloseButtonHint, false);
  session_.temp_dir = temp_dir_.toStdString();
  // Dialogs run through this function and file questions through ask_file, so replacing the two
  // answers them without a user while the commands stay as they are.
  run_dialog = [](QDialog& d) { return d.exec(); };
  ask_file = [this](const FileQuestion& q) {
    QFileDialog d(this, q.title, q.name, q.filter);
    d.setAcceptMode(q.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    d.setFileMode(q.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    d.setDefaultSuffix(q.default_suffix);
    if (!q.name.isEmpty()) d.selectFile(q.name);
    // An empty name stands for a cancelled question; SaveAsHtml tests for it before writing.
    return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().first() : QString();
  };

  ole_ = new QTextBrowser(this);
  ole_->setObjectName(QStringLiteral("Ole1"));
  ole_->setToolTip(QStringLiteral("Укажите ячейку, затем.."));
  ole_->setMinimumSize(640, 360);
  ole_->setOpenLinks(false);
  setCentralWidget(ole_);

  // Each start begins the 300 ms anew, so a burst of changes is drawn once: changes at 0, 100 and
  // 200 ms give one ShowSheet at about 500 ms.
  sheet_refresh_ = new QTimer(this);
  sheet_refresh_->setSingleShot(true);
  sheet_refresh_->setInterval(300);
  connect(sheet_refresh_, &QTimer::timeout, this, &EditorWindow::ShowSheet);

  BuildMenus();
  const int widths[] = {60, 200, 350, 50};
  for (int i = 0; i < 4; ++i) {
    panels_[i] = new QLabel(this);
    panels_[i]->setMinimumWidth(widths[i]);
    statusBar()->addWidget(panels_[i]);
  }

  // Created stopped; Reload starts it and TimerTick stops it again when no step is left.
  timer_ = new QTimer(this);
  timer_->setObjectName(QStringLiteral("Timer1"));
  timer_->setInterval(TimerStates::kIntervalMs);
  connect(timer_, &QTimer::timeout, this, &EditorWindow::TimerTick);

  book_.Office().SetEventSink([this](const vsheet::SpreadsheetEvent& e) {
    if (e.kind == vsheet::SpreadsheetEvent::kSheetChanged) {
      // Set only while DropOwnChanges runs: these events neither mark the document nor start a
      // redraw.
      if (dropping_changes_) return;
      // A generated report (or a paper) on screen is no template: its changes are never saved.
      if (doc_.RepId > 0 && !doc_.Modified && !doc_.ViewMode) {
        doc_.Modified = true;
        UpdateUserState();
      }
      // Runs for later changes as well, although only the first one marks the document and updates
      // the commands.
      sheet_refresh_->start();
    } else {
      sheet_count_ = book_.SheetCount();
    }
  });
  const int fd = book_.Office().EventFd();
  // A negative descriptor leaves the window without a notifier; events are then taken only where
  // DispatchEvents is called directly.
  if (fd >= 0) {
    office_events_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(office_events_, &QSocketNotifier::activated, this, &EditorWindow::TakeOfficeEvents);
  }

  lang_ = new vgui::TLanguage(this);
  // Has to follow BuildMenus and the panels, because it goes through the actions, the link button
  // and the labels without testing for null.
  UpdateUserState();
  ShowSheet();
}

// The sink captures this window, while the workbook is only referenced and may outlive it. Left in
// place, the next event would call a destroyed object.
EditorWindow::~EditorWindow() { book_.Office().SetEventSink(nullptr); }

// Registers the action under its name, which UpdateUserState uses to enable it. A null slot leaves
// the action unconnected: BuildMenus connects the link commands itself, because they share one
// method that takes the kind.
QAction* EditorWindow::MakeAction(const QString& name, const QString& caption, const QString& hint,
                                  void (EditorWindow::*slot)()) {
  auto* a = new QAction(caption, this);
  a->setObjectName(name);
  if (!hint.isEmpty()) a->setStatusTip(hint), a->setToolTip(hint);
  if (slot) connect(a, &QAction::triggered, this, [this, slot] { vgui::Guard([&] { (this->*slot)(); }); });
  actions_[name] = a;
  return a;
}

void EditorWindow::BuildMenus() {
  auto* file = menuBar()->addMenu(QStringLiteral("File"));
  file->addAction(MakeAction("RepOpen", "Open", "Открыть шаблон отчёта", &EditorWindow::RepOpen));
  auto* save = MakeAction("RepSave", "Save", "Save shablon", &EditorWindow::RepSave);
  save->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
  file->addAction(save);
  file->addAction(MakeAction("RepImport", "Import", "Import from XLS", &EditorWindow::RepImport));
  file->addAction(MakeAction("RepExport", "RepExport", "Export to XLS", &EditorWindow::RepExport));
  file->addAction(MakeAction("RepClose", "Close", "Close shablon", &EditorWindow::RepClose));
  file->addAction(MakeAction("ReLoad", "ReLoad", "Reload shablon", &EditorWindow::Reload));
  file->addAction(MakeAction("Quit", "Exit", QString(), &EditorWindow::Quit));
  file->addAction(MakeAction("SaveAsHTML", "SaveAsHTML", QString(), &EditorWindow::SaveAsHtml));

  auto* link = menuBar()->addMenu(QStringLiteral("Link"));
  auto* lnk_db = MakeAction("LnkDB", "Link", "Привязка ячейки к параметру БД Вольмора", nullptr);
  lnk_db->setShortcut(QKeySequence(QStringLiteral("Ctrl+L")));
  struct LinkAction {
    QAction* action;
    LinkKind kind;
  };
  const LinkAction link_actions[] = {
      {lnk_db, LinkKind::kParameter},
      {MakeAction("LnkDtTm", "Метка Времени", "Define date", nullptr), LinkKind::kTimeMarker},
      {MakeAction("LnkPar", "Данные Реального Времени", "Define special", nullptr), LinkKind::kRtd},
      {MakeAction("LnkQuery", "Прямой запрос", "SQL-запрос к БД", nullptr), LinkKind::kQuery},
      {MakeAction("LnkWrite", "Запись в БД", "Запись в БД Вольмора", nullptr), LinkKind::kWrite},
      {MakeAction("LnkDevProp", "Свойства устройства", "Свойства устройства", nullptr), LinkKind::kDeviceProp},
  };
  for (const auto& [action, kind] : link_actions) {
    // The kind is copied into the handler, since link_actions is gone by the time the action is
    // triggered.
    connect(action, &QAction::triggered, this, [this, k = kind] { vgui::Guard([&] { Link(k); }); });
    link->addAction(action);
  }

  auto* user = menuBar()->addMenu(QStringLiteral("User"));
  user->addAction(MakeAction("UsrOpen", "LogON", "Login user", &EditorWindow::LogOn));
  user->addAction(MakeAction("UsrClose", "LogOFF", "Logoff user", &EditorWindow::LogOff));
  user->addAction(MakeAction("EditUsr", "Edit Users", QString(), &EditorWindow::EditUsers));

  auto* print = menuBar()->addMenu(QStringLiteral("Print"));
  print->addAction(MakeAction("PageSetup", "Page setup", QString(), &EditorWindow::PageSetup));
  print->addAction(MakeAction("PrintSetup", "Print setup", QString(), nullptr));
  print->addAction(MakeAction("Preview", "Preview", QString(), &EditorWindow::Preview));
  print->addAction(MakeAction("Generate", "Report generation", "Генерация отчета", &EditorWindow::Generate));
  print->addAction(MakeAction("PaperSave", "PaperSave", "Save document to archive", &EditorWindow::PaperSave));
  print->addAction(MakeAction("PrintSheet", "PrintSheet", "Печать текущего листа", &EditorWindow::PrintSheet));

  auto* bar = addToolBar(QStringLiteral("ToolBar1"));
  bar->setObjectName(QStringLiteral("ToolBar1"));
  bar->addAction(actions_["RepOpen"]);
  bar->addAction(actions_["ReLoad"]);
  bar->addAction(actions_["RepSave"]);
  butt_lnk_ = new QToolButton(bar);
  butt_lnk_->setObjectName(QStringLiteral("ButtLnk"));
  butt_lnk_->setText(QStringLiteral("Link"));
  butt_lnk_->setToolTip(QStringLiteral("Привязка (универсальная)"));
  connect(butt_lnk_, &QToolButton::clicked, this, [this] { vgui::Guard([&] { LinkButton(); }); });
  // The button is a widget without an entry in actions_, so UpdateUserState enables it separately.
  bar->addWidget(butt_lnk_);
  bar->addAction(actions_["UsrOpen"]);
  bar->addAction(actions_["UsrClose"]);
  bar->addAction(actions_["Generate"]);
  bar->addAction(actions_["PrintSheet"]);
}

QAction* EditorWindow::Action(const QString& name) const {
  // Looked up with find, because operator[] would add an empty entry for an unknown name.
  auto it = actions_.find(name);
  return it == actions_.end() ? nullptr : it->second;
}

int EditorWindow::ExecDialog(QDialog& d) {
  // Translated only here, when the dialog's constructor has already made its controls.
  if (lang_) lang_->TranslateComponent(&d);
  return run_dialog(d);
}

void EditorWindow::Progress(const QString& line) {
  if (progress) progress(line);
}

// ---- User and state ----

void EditorWindow::ReadUser() {
  // In batch mode the user already in state_ stays as it is, with name and rights.
  if (state_.batch_mode) return;
  char buffer[256] = {};
  int rights = 0;
  state_.user_id = GetUserInfo(buffer, &rights);
  // Without a logged-on user the rights are forced to 0, whatever the call put there.
  state_.user_rights = state_.user_id > 0 ? rights : 0;
  state_.user_name = state_.user_id > 0 ? QString::fromUtf8(buffer) : QStringLiteral("nouser");
  buffer[sizeof buffer - 1] = '\0';
  // The user's key follows the name's terminator in the same buffer: a name of 3 bytes ends at
  // index 3 and its key starts at 4. A name of 255 bytes leaves no room, as 256 is not below the
  // buffer's size, and the key is empty.
  const size_t name_len = std::strlen(buffer);
  user_key_ = name_len + 1 < sizeof buffer ? std::string(buffer + name_len + 1) : std::string();
}

void EditorWindow::UpdateUserState() {
  // The user is read anew on each update, so a logon or a change of rights shows up in the
  // commands computed below.
  ReadUser();
  state_.rep_id = doc_.RepId;
  // "noreport" appears only when nothing is open and no name is left. After ShowDocumentClosed
  // alone the old name remains visible.
  state_.template_name = doc_.RepId > 0 || !doc_.TemplateName.empty() ? U8(doc_.TemplateName) : QStringLiteral("noreport");
  state_.modified = doc_.Modified;
  state_.view_mode = doc_.ViewMode;
  state_.paper_saved = doc_.PaperSaved;
  const ActionStates a = ComputeActions(state_);
  const std::pair<const char*, bool> enabled[] = {
      {"RepSave", a.rep_save},     {"RepImport", a.rep_import},   {"RepExport", a.rep_export},
      {"RepClose", a.rep_close},   {"ReLoad", a.reload},          {"Preview", a.preview},
      {"PrintSheet", a.print_sheet}, {"PaperSave", a.paper_save}, {"Quit", a.quit},
      {"Generate", a.generate},    {"RepOpen", a.rep_open},       {"EditUsr", a.edit_users},
      {"SaveAsHTML", a.save_as_html}, {"LnkDB", a.links},         {"LnkDtTm", a.links},
      {"LnkPar", a.links},         {"LnkQuery", a.links},         {"LnkWrite", a.links},
      {"LnkDevProp", a.links},     {"PageSetup", state_.rep_id > 0}, {"PrintSetup", true},
  };
  // operator[] would insert a null action for a name BuildMenus has not made, and this call would
  // go through it. A name added to the table needs its MakeAction too.
  for (const auto& [name, on] : enabled) actions_[QString::fromLatin1(name)]->setEnabled(on);
  butt_lnk_->setEnabled(a.links);
  setWindowTitle(WindowCaption(state_));
  const StatusTexts t = StatusPanels(state_, [](const char* s) { return Ml(s); });
  panels_[0]->setText(t.modified);
  panels_[1]->setText(t.name);
  panels_[2]->setText(t.user);
}

std::string EditorWindow::ProtectionKey() const {
  // The installation's key (the setting "SheetKey"); without one, the user's own key.
  const QString key = vgui::Application::Setting(QStringLiteral("SheetKey"));
  // ProtectSheets, UnprotectSheets and Session all take the key from here, so the window and the
  // store work with the same one.
  return key.isEmpty() ? user_key_ : key.toStdString();
}

// Brings the session up to date with the window just before it is handed on; temp_dir alone is set
// once, in the constructor. The reference is to a member, so the next call changes what an earlier
// receiver still holds.
EditorSession& EditorWindow::Session() {
  session_.server = server_.toStdString();
  session_.sheet_key = ProtectionKey();
  session_.user_id = state_.user_id;
  session_.rights = state_.user_rights;
  session_.batch = state_.batch_mode;
  return session_;
}

void EditorWindow::DropOwnChanges() {
  // The office reports a change before the call that made it returns.
  dropping_changes_ = true;
  // Runs the event sink at once, while the flag is set. Without this the waiting events would
  // arrive later and mark the template as changed by the user.
  book_.Office().DispatchEvents();
  dropping_changes_ = false;
}

void EditorWindow::ProtectSheets(bool force) {
  if (!book_.IsOpen() || !ShouldProtect(state_, force)) return;
  book_.Protect(ProtectionKey());
  DropOwnChanges();
}

// Opens the sheets for the program's own work. Callers follow it with ProtectSheets(false), which
// protects again only if the state asks for it.
void EditorWindow::UnprotectSheets() {
  if (!book_.IsOpen()) return;
  book_.Unprotect(ProtectionKey());
  DropOwnChanges();
}

// Fills links_ through a view of the workbook that lives for this call only. On false, Link gives
// up before it shows a dialog that depends on the links.
bool EditorWindow::ScanLinks() {
  SheetLinks view(book_.Office(), Session());
  return vlinks::ScanCellLinks(links_, view, *ui_);
}

// ---- Documents ----

void EditorWindow::ShowDocumentClosed() {
  book_.Close();
  // Only the id is cleared. The template's name stays in doc_, and UpdateUserState passes it to
  // state_, where the delayed load of Reload takes it from.
  doc_.RepId = 0;
  ShowSheet();
}

void EditorWindow::ShowSheet() {
  // A redraw still waiting is no longer needed, as this call draws the current sheets.
  sheet_refresh_->stop();
  QString page;
  if (book_.IsOpen()) {
    const QString file = temp_dir_ + QStringLiteral("/sheet.htm");
    try {
      QDir().mkpath(temp_dir_);
      book_.RenderSheets(file.toStdString());
      // The limit is 64 * 1024 * 1024 = 67108864 bytes; a file of that size or more is not read
      // and leaves the page empty.
      QFile f(file);
      // The page is Calc's own; it is bounded all the same before it is shown.
      if (f.open(QIODevice::ReadOnly) && f.size() < (64 << 20)) page = QString::fromUtf8(f.readAll());
    } catch (const std::exception& e) {
      Log(1, (std::string("Tavrin: the sheet cannot be shown: ") + e.what()).c_str());
    }
    // Removed after a failed rendering too, so no copy of the sheets stays in the temporary
    // directory.
    QFile::remove(file);
  }
  ole_->setEnabled(book_.IsOpen());
  // The hint replaces the page in three cases: no open workbook, a failed rendering and a page
  // over the limit.
  if (!page.isEmpty()) ole_->setHtml(page);
  else ole_->setPlainText(QStringLiteral("Укажите ячейку, затем.."));
}

int EditorWindow::LoadTemplate(int rep_id, const QString& name) {
  // With a document open this call only closes it and returns 0; loading takes a second call,
  // which Reload leaves to the timer.
  if (doc_.RepId > 0 || book_.IsOpen()) {
    ShowDocumentClosed();
    UpdateUserState();
    return 0;
  }
  doc_ = OpenTemplate{};
  // The qualified name reaches the store's function, which the member of the same name would
  // otherwise hide.
  const int result = tavrin::LoadTemplate(book_.Office(), Session(), *ui_, doc_, rep_id, name.toStdString(),
                                          !book_.Visible());
  DropOwnChanges();
  if (result != kLoaded) {
    // A failed load may leave a workbook open, so both it and the partly filled doc_ are dropped
    // and the window returns to its empty state.
    book_.Close();
    doc_ = OpenTemplate{};
    UpdateUserState();
    ShowSheet();
    return result;
  }
  sheet_count_ = book_.SheetCount();
  UpdateUserState();
  // Comes after UpdateUserState because ShouldProtect decides by the rights and mode in state_.
  ProtectSheets(false);
  ShowSheet();
  return 1;
}

// The question has no Cancel, so callers go on after either answer. It has to come before the
// document is closed, since RepSave needs both its id and the open workbook.
void EditorWindow::AskSaveChanges() {
  // Nothing on screen in view mode is the template: the generated report must never be saved
  // over it, so there is nothing to ask. A stopping program asks nobody and saves nothing.
  if (doc_.ViewMode || vgui::StopRequested()) doc_.Modified = false;
  if (!doc_.Modified) return;
  // The question in the box, where it is read; the template's name in its title.
  const auto answer = vgui::CurrentPrompter().Ask(U8(doc_.TemplateName), Ml("Шаблон был изменен. Сохранить?"),
                                                  QMessageBox::Yes | QMessageBox::No, vgui::Prompter::Icon::kQuestion);
  // A failed save keeps the changes marked, so that the next close asks again.
  if (answer == QMessageBox::Yes) RepSave();
  else doc_.Modified = false;
}

void EditorWindow::RepOpen() {
  AskSaveChanges();
  if (!state_.CanEditTemplates() && !state_.CanRunReports()) {
    vgui::CurrentPrompter().Message(QString::fromLatin1(kEditorCaption),
                                    QStringLiteral("Пользователь ") + state_.user_name +
                                        QStringLiteral(" не имеет права редактировать шаблон!"));
    return;
  }
  hide();
  TemplateChooser chooser(state_.user_rights, this);
  show();
  if (ExecDialog(chooser) == QDialog::Accepted) {
    const ChooserMemory& m = chooser.Logic().Memory();
    // Kept apart from the opened id: with a paper on screen, Reload must still find the template
    // behind it.
    state_.template_rep_id = m.selected_template;
    server_ = m.server;
    // A chosen id other than the template's is a paper: template 2 with paper 5 gives view mode, 2
    // with 2 does not. It is set after the load, which replaces doc_ as a whole.
    if (LoadTemplate(m.chosen, m.name) == 1) doc_.ViewMode = m.chosen != m.selected_template;
  }
  // The scanned links belong to the former document; clearing the mark makes a later link command
  // read the cells again where it needs them.
  links_.scanned = false;
  UpdateUserState();
}

void EditorWindow::RepSave() {
  // In view mode the screen holds a report or a paper, which must not be written over the
  // template.
  if (doc_.RepId <= 0 || doc_.ViewMode) return;
  SaveTemplate(book_.Office(), Session(), *ui_, doc_, links_);
  DropOwnChanges();
  UpdateUserState();
}

void EditorWindow::RepImport() {
  AskSaveChanges();
  if (ImportTemplate(book_.Office(), Session(), *ui_, doc_)) {
    sheet_count_ = book_.SheetCount();
    links_.scanned = false;
  }
  // An import that leaves no open workbook has lost the former document as well, so its id and
  // name must not remain.
  if (!book_.IsOpen()) doc_ = OpenTemplate{};
  UpdateUserState();
  // Forced, so an imported template is protected even for a user who may edit it; batch mode is
  // still exempt.
  ProtectSheets(true);
  ShowSheet();
}

void EditorWindow::RepExport() { ExportTemplate(book_.Office(), Session(), *ui_, doc_); }

void EditorWindow::RepClose() {
  AskSaveChanges();
  ShowDocumentClosed();
  // Clears the name that ShowDocumentClosed leaves, and the caption falls back to "noreport".
  doc_ = OpenTemplate{};
  UpdateUserState();
}

void EditorWindow::Reload() {
  doc_.ViewMode = false;
  // Usually the report is still open, so this call closes it and returns 0, and the timer then
  // loads the template. With nothing open it loads at once and needs no timer.
  if (LoadTemplate(state_.template_rep_id, state_.template_name) == 0) {
    timer_states_.Set(TimerStates::kReload);
    timer_->start();
  }
}

void EditorWindow::TimerTick() {
  switch (timer_states_.Tick()) {
    case TimerStates::Step::kLoadTemplate:
      // Uses the same id and name as Reload; the document was closed by then, so this call does
      // the loading.
      vgui::Guard([&] { LoadTemplate(state_.template_rep_id, state_.template_name); });
      break;
    case TimerStates::Step::kQuit: Quit(); break;
    case TimerStates::Step::kNothing: break;
  }
  if (!timer_states_.Active()) timer_->stop();
}

void EditorWindow::Quit() {
  // An open document makes the request do nothing; it has to be closed first.
  if (doc_.RepId != 0) return;
  quit_requested_ = true;
  // The window only announces the wish to leave; ending the program is up to the receiver of the
  // signal.
  emit quitRequested();
}

void EditorWindow::TakeOfficeEvents() { book_.Office().DispatchEvents(); }

void EditorWindow::mousePressEvent(QMouseEvent* event) {
  QMainWindow::mousePressEvent(event);
  // A click on the form opens a template, but only while nothing is open.
  if (doc_.RepId == 0 && ComputeActions(state_).rep_open) vgui::Guard([&] { RepOpen(); });
}

void EditorWindow::closeEvent(QCloseEvent* event) {
  // The window has no Close command; a close that comes by other ways keeps the changes.
  vgui::Guard([&] { AskSaveChanges(); });
  // Only after the question above, because saving needs the workbook open.
  if (doc_.RepId > 0) ShowDocumentClosed();
  event->accept();
  quit_requested_ = true;
  emit quitRequested();
}

// ---- Users ----

void EditorWindow::LogOn() {
  // Outside batch mode UpdateUserState replaces this value at once with what GetUserInfo reports.
  state_.user_rights = GetRights(ML("Зарегистрируйтесь!"), 1, rtTemplates);
  UpdateUserState();
}

void EditorWindow::LogOff() {
  CloseUser();
  state_.user_id = 0;
  state_.user_name = QStringLiteral("nouser");
  state_.user_rights = 0;
  AskSaveChanges();
  UpdateUserState();
}

void EditorWindow::EditUsers() {
  vgui::UserDialog d(this, lang_);
  ExecDialog(d);
  // The edited users may include the one logged on, so name and rights are read again.
  UpdateUserState();
}

// ---- Print, HTML ----

void EditorWindow::Preview() { book_.PrintPreview(); }
void EditorWindow::PrintSheet() { book_.PrintActiveSheet(); }
void EditorWindow::PageSetup() { book_.PageSetup(); }

void EditorWindow::SaveAsHtml() {
  // Done before the file is asked for; the protection at the end therefore also runs after a
  // cancelled question or a failed export.
  UnprotectSheets();
  const QString file = ask_file({true, QStringLiteral("Save shablon to HTML-file"), state_.template_name,
                                 QStringLiteral("HTML - документы (*.htm)"), QStringLiteral("htm")});
  if (!file.isEmpty()) {
    try {
      book_.StoreTo(file.toStdString(), vsheet::kFormatHtml);
      Progress(QStringLiteral("Отчет сохранен в ") + file);
    } catch (const std::exception& e) {
      Progress(QStringLiteral("Ошибка в процессе сохранения ") + file + QStringLiteral(" : ") + U8(e.what()));
    }
  }
  ProtectSheets(false);
}

// ---- Generation and papers ----

void EditorWindow::Generate() {
  if (doc_.RepId <= 0) return;
  const GenerateOutcome out = GenerateReport(book_.Office(), Session(), *ui_, doc_, links_);
  DropOwnChanges();
  // A run that ends early without an error text is passed over in silence.
  if (!out.completed && !out.error.empty()) vgui::ShowError(U8(out.error));
  UpdateUserState();
  // The state has just been updated, so ShouldProtect already sees the mode the generation left
  // behind.
  if (out.completed) ProtectSheets(false);
  ShowSheet();
}

void EditorWindow::PaperSave() {
  if (doc_.RepId <= 0) return;
  SavePaper(book_.Office(), Session(), *ui_, doc_, links_);
  DropOwnChanges();
  UpdateUserState();
  ProtectSheets(false);
}


// ---- Link commands ----

void EditorWindow::LinkButton() {
  CellRef cell;
  std::string formula, comment;
  try {
    cell = book_.ActiveCell();
    formula = book_.CellFormula(cell);
    comment = book_.CellComment(cell);
  } catch (const std::exception&) {
    // The cell cannot be read: the parameter link's command says so.
  }
  Link(ChooseLink(formula, comment));
}

void EditorWindow::Link(LinkKind kind) {
  // Tested again here because LinkButton and the menu commands both lead to this method.
  if (!ComputeActions(state_).links) return;
  // 1. The active cell; it cannot be read while it is being edited.
  CellRef cell;
  std::string input;
  try {
    cell = book_.ActiveCell();
    // An RTD link lives in the formula, which its dialog needs. For the other kinds the value is
    // read and discarded: the read is there to fail while the cell is being edited, before a
    // dialog opens.
    if (kind == LinkKind::kRtd) input = book_.CellFormula(cell);
    else book_.CellValue(cell);
  } catch (const std::exception&) {
    const EditModeMessage m = EditModeText(kind);
    vgui::CurrentPrompter().Message(vgui::ProgramTitle(), m.translated ? Ml(m.text) : QString::fromLatin1(m.text));
    return;
  }
  // 2. The links, as the dialog needs them.
  if (ScanBefore(kind, links_.scanned) && !ScanLinks()) return;
  // 3. A parameter link needs a time marker.
  if (kind == LinkKind::kParameter && links_.markers.empty()) {
    vgui::CurrentPrompter().Message(QString::fromLatin1(kEditorCaption),
                                    QStringLiteral("Прежде чем выполнять привязку, определите метку времени!"),
                                    vgui::Prompter::Icon::kWarning);
    return;
  }
  if (kind == LinkKind::kRtd) {
    RtdDialog d(U8(input), server_, this, lang_);
    if (ExecDialog(d) == QDialog::Accepted) doc_.Modified = true;
    // A cancelled dialog gives back the formula it was given.
    if (!d.Formula().isEmpty() || !input.empty()) {
      // Skipped only when the formula was empty before and after. An emptied dialog on a cell that
      // had a formula clears that cell.
      UnprotectSheets();
      book_.SetCellFormula(cell, d.Formula().toStdString());
      ProtectSheets(false);
    }
    UpdateUserState();
    ShowSheet();
    return;
  }
  // 4. The link dialog on the cell's comment.
  const QString comment = U8(book_.CellComment(cell));
  // Owns the dialog, while text holds a plain pointer to it, since QDialog itself has no LinkText.
  // text may be called only as long as dialog lives.
  std::unique_ptr<QDialog> dialog;
  std::function<QString()> text;
  switch (kind) {
    case LinkKind::kParameter: {
      auto* d = new ParamLinkDialog(comment, links_.markers, server_, this, lang_);
      dialog.reset(d), text = [d] { return d->LinkText(); };
      break;
    }
    case LinkKind::kTimeMarker: {
      auto* d = new MarkerDialog(comment, links_.markers, this, lang_);
      dialog.reset(d), text = [d] { return d->LinkText(); };
      break;
    }
    case LinkKind::kQuery: {
      auto* d = new QueryDialog(comment, links_.markers, server_, this, lang_);
      dialog.reset(d), text = [d] { return d->LinkText(); };
      break;
    }
    case LinkKind::kWrite: {
      auto* d = new WriteDialog(comment, server_, this, lang_);
      dialog.reset(d), text = [d] { return d->LinkText(); };
      break;
    }
    case LinkKind::kDeviceProp: {
      auto* d = new PropDialog(comment, server_, this, lang_);
      dialog.reset(d), text = [d] { return d->LinkText(); };
      break;
    }
    // Handled above with its own dialog and return; the case only completes the switch.
    case LinkKind::kRtd: return;
  }
  // A cancelled dialog or an empty link text leaves the cell's comment as it was.
  if (ExecDialog(*dialog) != QDialog::Accepted || text().isEmpty()) return;
  UnprotectSheets();
  book_.SetCellComment(cell, text().toStdString(), TallComment(kind));
  ProtectSheets(false);
  // The new comment can make links_ out of date, and the next dialog takes its markers from there.
  if (RescanAfter(kind)) ScanLinks();
  // Set without waiting for the sheet event, so that the update below already shows the change.
  doc_.Modified = true;
  UpdateUserState();
  ShowSheet();
}

}  // namespace tavrin
