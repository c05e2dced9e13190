// Tavrin's main window "Report Editor": the command window beside the Calc window that holds the
// open template. It keeps the logged-on user and the open document, enables the commands by the
// rights table (EditorState), runs the link commands on Calc's active cell, protects the sheets
// with the installation's key, opens, closes and reloads templates through the template store,
// and offers generation, papers, preview, print and saving as HTML.
//
// Modal dialogs, file questions and message boxes go through replaceable hooks and the
// prompter (components/app/prompter.h), so tests drive the window offscreen.
#pragma once

#include <QMainWindow>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "appbase/template_links/link_tables.h"
#include "template_editor/storage/editor_session.h"
#include "template_editor/window/editor_state.h"
#include "template_editor/window/link_command.h"
#include "template_editor/window/timer_states.h"

class QAction;
class QDialog;
class QLabel;
class QSocketNotifier;
class QTextBrowser;
class QTimer;
class QToolButton;

namespace vgui {
class TLanguage;
}

namespace tavrin {

class EditorWorkbook;

// A question for a file name (open or save).
struct FileQuestion {
  bool save = false;
  QString title, name, filter, default_suffix;
};

class EditorWindow : public QMainWindow {
  Q_OBJECT

 public:
  // `book` is the Calc workbook (the window does not own it); `temp_dir` the private folder of
  // the window's temporary files.
  EditorWindow(EditorWorkbook& book, QString temp_dir, QWidget* parent = nullptr);
  ~EditorWindow() override;

  // ---- Hooks (tests replace them) ----
  // Shows a modal dialog; QDialog::Accepted or Rejected.
  std::function<int(QDialog&)> run_dialog;
  // Asks for a file name; empty when cancelled.
  std::function<QString(const FileQuestion&)> ask_file;
  // A progress line (the batch's mailslot); nothing by default.
  std::function<void(const QString&)> progress;

  // ---- Commands ----
  void UpdateUserState();
  void RepOpen();
  void RepSave();
  void RepImport();
  void RepExport();
  void RepClose();
  void Reload();
  void Quit();
  void SaveAsHtml();
  void LogOn();
  void LogOff();
  void EditUsers();
  void Preview();
  void PrintSheet();
  void PageSetup();
  void Generate();
  void PaperSave();
  // The link commands (ButtLnk chooses by the active cell).
  void LinkButton();
  void Link(LinkKind kind);

  // Loads a row into Calc: 1 loaded, -1 failed, 0 when a document was open (it is closed and
  // the caller loads again later).
  int LoadTemplate(int rep_id, const QString& name);
  // Sheet protection with the installation's key.
  void ProtectSheets(bool force);
  void UnprotectSheets();
  // Asks to save a changed template (Yes saves).
  void AskSaveChanges();

  // One tick of the 500 ms timer (the window's timer calls it; tests may call it directly).
  void TimerTick();
  // Hands the office's waiting events to the window.
  void TakeOfficeEvents();
  // Shows Calc's page of the workbook's sheets in the window's document area (the hint while no
  // document is open).
  void ShowSheet();
  QTextBrowser* DocumentArea() const { return ole_; }

  const EditorState& State() const { return state_; }
  // The open document (the store's view of it).
  OpenTemplate& Document() { return doc_; }
  TimerStates& Timer() { return timer_states_; }
  const vlinks::LinkTables& Links() const { return links_; }
  bool LinksScanned() const { return links_.scanned; }
  const QString& ServerName() const { return server_; }
  void SetServerName(const QString& server) { server_ = server; }
  int SheetCount() const { return sheet_count_; }
  QAction* Action(const QString& name) const;
  QToolButton* LinkToolButton() const { return butt_lnk_; }
  QLabel* Panel(int i) const { return panels_[i]; }
  // The key the sheets are protected with.
  std::string ProtectionKey() const;
  // Whether Quit was run with nothing open (the program then ends).
  bool QuitRequested() const { return quit_requested_; }

 signals:
  void quitRequested();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QAction* MakeAction(const QString& name, const QString& caption, const QString& hint,
                      void (EditorWindow::*slot)());
  void BuildMenus();
  class Ui;
  // Drops the change notes that the window's own calls caused (protection, storing, the fill):
  // only the user's edits mark the template changed.
  void DropOwnChanges();
  bool ScanLinks();
  void ShowDocumentClosed();
  int ExecDialog(QDialog& d);
  void Progress(const QString& line);
  void ReadUser();
  // The session as the store and the generation see it: server, user, key, temporary folder.
  EditorSession& Session();

  EditorWorkbook& book_;
  QString temp_dir_;
  EditorState state_;
  OpenTemplate doc_;
  EditorSession session_;
  std::unique_ptr<Ui> ui_;
  std::string user_key_;  // the second text of GetUserInfo: the user's sheet key
  QString server_;
  vlinks::LinkTables links_;
  int sheet_count_ = 0;
  TimerStates timer_states_;
  bool quit_requested_ = false;
  bool dropping_changes_ = false;
  std::map<QString, QAction*> actions_;
  QToolButton* butt_lnk_ = nullptr;
  QLabel* panels_[4] = {};
  QTextBrowser* ole_ = nullptr;
  QTimer* timer_ = nullptr;
  QTimer* sheet_refresh_ = nullptr;  // shows the sheet again a moment after changes
  QSocketNotifier* office_events_ = nullptr;
  vgui::TLanguage* lang_ = nullptr;
};

}  // namespace tavrin
