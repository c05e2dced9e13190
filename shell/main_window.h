// The shell's main window (TMainForm): menus and tool bars, the topic line, the program panel on
// the left, the work area with the start picture or the one open child window, the status line.
// It logs the operator on and off, gates the configurator and the user editor by the rights,
// starts the system's programs through the launcher and opens help in the desktop's browser.
// The program-wide state lives in ShellSession; the children plug in through child_windows.h.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <memory>
#include <optional>
#include <vector>

#include "shell/about_box.h"
#include "shell/child_windows.h"
#include "shell/commands.h"
#include "shell/launcher.h"
#include "shell/log_view.h"
#include "shell/shell_session.h"

class QAction;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QStackedWidget;

namespace stavlin {

class ProgramPanel;

class MainWindow : public QMainWindow, public ShellHost {
  Q_OBJECT

 public:
  // The window over a session that has passed its start-up checks. `own_folder` is the folder
  // of the shell's program file ("App.ini" and the programs beside it).
  MainWindow(ShellSession& session, QString own_folder, std::vector<ChildInfo> children = ChildTable());
  ~MainWindow() override;

  // ---- ShellHost ----
  int Rights() const override { return session_.Rights(); }
  bool RequireRight(int right, const QString& message) override;
  int CoreBuild() const override { return session_.CoreBuild(); }
  QString DataPath() const override { return data_path_; }
  void UseProg(const QString& program, const QString& window_class, int slot, int help_context) override;
  void ShowLogView(uint32_t oid, const QString& server, int poll_parameter, uint32_t mark) override;
  void SetTopic(const QString& text) override;
  void ShowUserInfo() override;

  // ---- Commands ----
  void LogOnClick();
  void LogOffClick();
  // Opens a child window (StartConfCNF, EditUserClick, ShowLogView's event window, ReportGen).
  void OpenChild(ChildKind kind);
  // True when no child is open or the open one agreed to close.
  bool NoMDIChilds();
  // Runs a command of the menus or the panel; `caption` is the command's caption.
  void Run(const Command& command, const QString& caption);
  // Help contents, search, help on help.
  void ShowHelp();
  void ShowAbout();

  // ---- What the window shows (tests look at it) ----
  QAction* Action(const QString& caption) const;
  ProgramPanel* Panel() const { return panel_; }
  ShellChild* Child() const { return child_; }
  std::optional<ChildKind> ChildOpen() const { return child_ ? std::optional(child_kind_) : std::nullopt; }
  bool PictureVisible() const;
  QString Topic() const;
  int HelpContext() const { return help_context_; }
  Launcher& GetLauncher() { return launcher_; }
  LogViewDialog* LastLogView() const { return log_view_; }
  AboutBox* LastAbout() const { return about_; }
  QLabel* Picture() const { return picture_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenus();
  void BuildToolBars();
  void PanelItemActivated(int group, int item);
  void OpenExtraProgram(int item);
  void AfterUserChange();
  void DrawPicture();
  void Lbl_Topic_Set();
  void CloseChild();
  const ChildInfo* InfoOf(ChildKind kind) const;

  ShellSession& session_;
  QString own_folder_, data_path_;
  std::vector<ChildInfo> children_;
  Launcher launcher_;
  QString last_command_;
  int help_context_ = 1;

  QLabel* topic_;
  ProgramPanel* panel_;
  QStackedWidget* work_;
  QLabel* picture_;
  QMdiArea* mdi_;
  QMdiSubWindow* sub_ = nullptr;
  ShellChild* child_ = nullptr;
  ChildKind child_kind_ = ChildKind::kEventWindow;
  std::vector<QAction*> users_actions_;  // enabled only with rtUsers
  std::vector<QAction*> actions_;
  QPointer<LogViewDialog> log_view_;
  QPointer<AboutBox> about_;
};

}  // namespace stavlin
