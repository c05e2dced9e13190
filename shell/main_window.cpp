// The shell's main window (see main_window.h).
#include "shell/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <utility>

#include "components/app/application.h"
#include "components/app/prompter.h"
#include "platform/core/volmora.h"
#include "shell/about_box.h"
#include "shell/desktop_open.h"
#include "shell/log_view.h"
#include "shell/program_panel.h"
#include "shell/start_picture.h"

namespace stavlin {

// Builds the shell's window and routes what the operator picks in the menus, tool bars and program
// panel. Menu and most panel choices become a Command handled by Run, while tool bar buttons call
// the methods directly. One child at most is open: OpenChild and UseProg first go through
// NoMDIChilds, which may refuse. Whatever may change the user ends in AfterUserChange, which
// brings title, rights, child and picture into line with the session. The launcher is built from
// data_path_ and own_folder_, so those members must stay declared before it.
MainWindow::MainWindow(ShellSession& session, QString own_folder, std::vector<ChildInfo> children)
    : session_(session),
      own_folder_(std::move(own_folder)),
      data_path_(vgui::Application::DataPath()),
      children_(std::move(children)),
      launcher_(data_path_, own_folder_) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("--- nouser"));
  resize(1000, 700);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  topic_ = new QLabel(central);
  topic_->setObjectName(QStringLiteral("Lbl_Topic"));
  topic_->setAutoFillBackground(true);
  QPalette colours = topic_->palette();
  colours.setColor(QPalette::Window, palette().color(QPalette::Dark));
  colours.setColor(QPalette::WindowText, Qt::white);
  topic_->setPalette(colours);
  QFont bold = topic_->font();
  bold.setBold(true);
  topic_->setFont(bold);
  topic_->setMinimumHeight(22);
  layout->addWidget(topic_);

  auto* body = new QHBoxLayout;
  body->setSpacing(0);
  panel_ = new ProgramPanel(QDir(own_folder_).filePath(QStringLiteral("App.ini")), central);
  body->addWidget(panel_);
  work_ = new QStackedWidget(central);
  picture_ = new QLabel(work_);
  picture_->setObjectName(QStringLiteral("Image1"));
  picture_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  mdi_ = new QMdiArea(work_);
  mdi_->setObjectName(QStringLiteral("WorkArea"));
  work_->addWidget(picture_);
  work_->addWidget(mdi_);
  body->addWidget(work_, 1);
  layout->addLayout(body, 1);
  setCentralWidget(central);
  statusBar()->setObjectName(QStringLiteral("StatusBar1"));  // shows the hint of what the mouse is over

  BuildMenus();
  BuildToolBars();
  connect(panel_, &ProgramPanel::ItemActivated, this, &MainWindow::PanelItemActivated);

  // Menus and tool bars must exist by now, because AfterUserChange enables the actions they
  // collected in users_actions_.
  session_.RefreshUser();
  AfterUserChange();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    Corner c = CenterOnScreen(screen->geometry().width(), screen->geometry().height(), width(), height());
    move(c.x, c.y);
  }
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildMenus() {
  for (const Menu& menu : MainMenu()) {
    QMenu* m = menuBar()->addMenu(menu.caption);
    for (const MenuCommand& item : menu.commands) {
      QAction* action = m->addAction(item.caption);
      action->setStatusTip(item.caption);
      Command command = item.command;
      QString caption = item.caption;
      // Command and caption are captured by value, since the loop's references do not live as long
      // as the action.
      connect(action, &QAction::triggered, this, [this, command, caption] {
        // Set before Run, because opening a child or starting a program builds the topic line from
        // it.
        last_command_ = caption;
        Run(command, caption);
      });
      if (item.needs_users) {
        // Disabled until AfterUserChange finds that the session holds rtUsers.
        action->setEnabled(false);
        users_actions_.push_back(action);
      }
      actions_.push_back(action);
    }
  }
}

void MainWindow::BuildToolBars() {
  QToolBar* help = addToolBar(QStringLiteral("Помощь"));
  help->setObjectName(QStringLiteral("ToolBarHelp"));
  help->setToolButtonStyle(Qt::ToolButtonTextOnly);
  QAction* contents = help->addAction(QStringLiteral("Справка"));
  contents->setStatusTip(QStringLiteral("Содержимое"));
  connect(contents, &QAction::triggered, this, &MainWindow::ShowHelp);

  QToolBar* users = addToolBar(QStringLiteral("Пользователи"));
  users->setObjectName(QStringLiteral("ToolBarUsers"));
  users->setToolButtonStyle(Qt::ToolButtonTextOnly);
  QAction* on = users->addAction(QStringLiteral("Сеанс"));
  on->setStatusTip(QStringLiteral("Зарегистрироваться"));
  connect(on, &QAction::triggered, this, &MainWindow::LogOnClick);
  QAction* off = users->addAction(QStringLiteral("Окончить сеанс"));
  off->setStatusTip(QStringLiteral("Окончить сеанс"));
  connect(off, &QAction::triggered, this, &MainWindow::LogOffClick);
  QAction* edit = users->addAction(QStringLiteral("Редактировать"));
  edit->setObjectName(QStringLiteral("ToolEditUsers"));
  edit->setStatusTip(QStringLiteral("Редактирование пользователей"));
  edit->setEnabled(false);
  connect(edit, &QAction::triggered, this, [this] {
    // This button does not go through a menu action, so it sets the caption for the topic line
    // itself.
    last_command_ = QStringLiteral("Редактирование пользователей");
    OpenChild(ChildKind::kUserEditor);
  });
  // Sharing this list makes the button follow rtUsers together with the menu commands. It is not
  // added to actions_, so Action does not find it.
  users_actions_.push_back(edit);
}

// Compares the whole caption and returns the first match in menu order, or null. The pointer
// remains owned by its menu.
QAction* MainWindow::Action(const QString& caption) const {
  for (QAction* a : actions_) {
    if (a->text() == caption) return a;
  }
  return nullptr;
}

bool MainWindow::PictureVisible() const { return work_->currentWidget() == picture_; }

QString MainWindow::Topic() const { return topic_->text(); }

void MainWindow::SetTopic(const QString& text) { topic_->setText(text); }

void MainWindow::ShowUserInfo() {
  session_.RefreshUser();
  AfterUserChange();
}

void MainWindow::Lbl_Topic_Set() { topic_->setText(TopicText(panel_->SelectedCaption(), last_command_)); }

void MainWindow::AfterUserChange() {
  setWindowTitle(session_.Caption());
  for (QAction* a : users_actions_) a->setEnabled(session_.Holds(rtUsers));
  // A child that returns false for the new rights is closed at once, without the CanClose question
  // that NoMDIChilds asks.
  if (child_ != nullptr && !child_->RightsChanged(session_.Rights())) CloseChild();
  DrawPicture();
}

void MainWindow::DrawPicture() {
  // The picture carries texts from the session, so it is composed anew on each user change, with
  // the text height taken from the window's font.
  QImage image = ComposeStartPicture(QDir(data_path_).filePath(QStringLiteral("Stavlin.bmp")), session_.Copyright(),
                                     session_.ThirdText(), QFontMetrics(font()).height());
  picture_->setPixmap(QPixmap::fromImage(image));
}

void MainWindow::LogOnClick() {
  session_.LogOn();
  AfterUserChange();
}

void MainWindow::LogOffClick() {
  session_.LogOff();
  AfterUserChange();
}

// The window is refreshed whether or not the right is held. That refresh can close the very child
// that made this call, so a caller must be ready to find itself removed from the work area.
bool MainWindow::RequireRight(int right, const QString& message) {
  bool held = session_.Require(right, message, [](const QString& text) {
    vgui::CurrentPrompter().Message(vgui::ProgramTitle(), text, vgui::Prompter::Icon::kWarning);
  });
  AfterUserChange();
  return held;
}

// The pointer leads into children_, which is filled in the constructor and must not be resized
// while the pointer is in use.
const ChildInfo* MainWindow::InfoOf(ChildKind kind) const {
  for (const ChildInfo& info : children_) {
    if (info.kind == kind) return &info;
  }
  return nullptr;
}

void MainWindow::OpenChild(ChildKind kind) {
  // Asking for the kind already open leaves that child untouched, unsaved changes included.
  if (child_ != nullptr && child_kind_ == kind) return;
  const ChildInfo* info = InfoOf(kind);
  // The table is checked first, so a kind without an entry does not cost the operator the open
  // child. By the time the right is checked below, the old child is gone, and a refusal leaves the
  // start picture showing.
  if (info == nullptr || !NoMDIChilds()) return;
  // A needed_right of 0 means that the child opens for anyone.
  if (info->needed_right != 0 && !RequireRight(info->needed_right, QString::fromUtf8(info->missing_right))) return;
  ShellChild* child = info->make(*this);
  if (child == nullptr) return;
  child_ = child;
  child_kind_ = kind;
  Lbl_Topic_Set();
  sub_ = mdi_->addSubWindow(child);
  // The sub-window that addSubWindow makes would delete itself on close and leave sub_ and child_
  // dangling; deletion is left to CloseChild.
  sub_->setAttribute(Qt::WA_DeleteOnClose, false);
  sub_->showMaximized();
  work_->setCurrentWidget(mdi_);
}

void MainWindow::CloseChild() {
  if (sub_ != nullptr) {
    // The child may be closing itself from one of its own commands (a Save that found the
    // rights gone): it goes once that command has returned.
    QMdiSubWindow* old = sub_;
    mdi_->removeSubWindow(old);
    old->hide();
    // Removal from the area leaves the sub-window without a parent. Owned by the main window, it
    // is still destroyed if the program ends before the deferred deletion runs, and the child
    // inside goes with it.
    old->setParent(this);
    old->deleteLater();
  }
  // Cleared right away although the deletion comes later, so Child and ChildOpen report nothing
  // open from here on.
  sub_ = nullptr;
  child_ = nullptr;
  work_->setCurrentWidget(picture_);
  topic_->clear();
}

// This is more than a question: when the open child agrees, it is closed here, so call it only
// once the next step is really wanted.
bool MainWindow::NoMDIChilds() {
  if (child_ == nullptr) return true;
  if (!child_->CanClose()) return false;  // it keeps unsaved changes
  CloseChild();
  return true;
}

void MainWindow::Run(const Command& command, const QString& caption) {
  (void)caption;
  switch (command.kind) {
    case CommandKind::kOpenChild: OpenChild(command.child); break;
    case CommandKind::kStartProgram:
      UseProg(QString::fromUtf8(command.program.name), QString::fromUtf8(command.program.window_class), command.slot,
              command.program.help_context);
      break;
    case CommandKind::kLogOn: LogOnClick(); break;
    case CommandKind::kLogOff: LogOffClick(); break;
    // The three help commands all open the same help file.
    case CommandKind::kHelpContents:
    case CommandKind::kHelpSearch:
    case CommandKind::kHelpOnHelp: ShowHelp(); break;
    case CommandKind::kAbout: ShowAbout(); break;
  }
}

void MainWindow::UseProg(const QString& program, const QString& window_class, int slot, int help_context) {
  // A child that refuses to close stops the launch before the launcher is asked.
  if (!NoMDIChilds()) return;
  Launcher::Outcome outcome = launcher_.UseProg(program, window_class, slot);
  if (!outcome.message.isEmpty()) {
    vgui::CurrentPrompter().Message(vgui::ProgramTitle(), outcome.message, vgui::Prompter::Icon::kCritical);
  }
  // Topic and help context change only for a program that was really started; any other outcome
  // keeps the previous help context, though the child is closed by then.
  if (outcome.result != Launcher::Result::kStarted) return;
  Lbl_Topic_Set();
  help_context_ = help_context;
}

void MainWindow::PanelItemActivated(int group, int item) {
  // The last group lists the extra programs and is opened by path. The other groups map to
  // commands, and a place without one does nothing.
  if (group == kPanelGroups - 1) {
    OpenExtraProgram(item);
    return;
  }
  if (auto command = PanelCommand(group, item)) Run(*command, panel_->SelectedCaption());
}

// Tries the path as written, where a relative one counts from the current directory, and then
// beside the shell's own program. With own folder /opt/shell, the entry tools/run is looked for
// second as /opt/shell/tools/run, and that second path is the one named in the warning.
void MainWindow::OpenExtraProgram(int item) {
  const auto& items = panel_->Items();
  if (item < 0 || item >= static_cast<int>(items.size())) return;
  const PanelItem& entry = items[item];
  QString path = entry.path;
  if (!path.isEmpty() && QFileInfo(path).isFile()) {
    ShellExec(path);
    return;
  }
  path = QDir(own_folder_).filePath(entry.path);
  // The entry's own path is tested for emptiness, because the joined one is never empty: it would
  // be the folder itself.
  if (!entry.path.isEmpty() && QFileInfo(path).isFile()) {
    ShellExec(path);
    return;
  }
  vgui::CurrentPrompter().Message(
      vgui::ProgramTitle(),
      QStringLiteral("Ошибка запуска приложения ") + entry.caption + QStringLiteral(" по пути:") + path,
      vgui::Prompter::Icon::kWarning);
}

void MainWindow::ShowHelp() {
  QString file = HelpFile(data_path_);
  if (!ShellExec(file)) {
    vgui::CurrentPrompter().Message(vgui::ProgramTitle(), QStringLiteral("Файл справки не найден: ") + file,
                                    vgui::Prompter::Icon::kWarning);
  }
}

void MainWindow::ShowAbout() {
  session_.RefreshUser();  // the user as of now (another program may have logged on or off)
  AfterUserChange();
  // open() returns at once, so the box lives on the heap and deletes itself when closed; about_ is
  // a QPointer and turns null then.
  auto* box = new AboutBox(session_.UserName(), session_.Copyright(), this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  about_ = box;
  box->open();
}

void MainWindow::ShowLogView(uint32_t oid, const QString& server, int poll_parameter, uint32_t mark) {
  auto* view = new LogViewDialog(this);
  view->setAttribute(Qt::WA_DeleteOnClose);
  log_view_ = view;
  view->open();
  // The dialog is already open when its data is read. If that fails, closing it also deletes it,
  // and log_view_ becomes null.
  if (!view->Activate({oid, server, poll_parameter, mark})) view->close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Closing the shell counts as closing the child: if the child refuses, the event is ignored and
  // the window stays.
  if (!NoMDIChilds()) {
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace stavlin
