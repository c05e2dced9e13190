// The main window's state and what follows from it: which commands are enabled for the user,
// document and mode (UpdateUserState), the window caption and the status panels, and whether the
// sheets are protected. Plain values, so the rights table is tested without windows.
#pragma once

#include <QString>
#include <functional>

namespace tavrin {

// What UpdateUserState reads: the user, the document and the mode.
struct EditorState {
  int user_id = 0;                  // below 1: nobody logged on
  QString user_name = QStringLiteral("nouser");
  int user_rights = 0;              // the core's rights mask
  int rep_id = 0;                   // TB_Reports id of the open template or paper; 0 nothing open
  int template_rep_id = 0;          // the template behind the open document (Reload)
  QString template_name = QStringLiteral("noreport");
  bool modified = false;
  bool view_mode = false;           // a generated report or a paper is shown
  bool paper_saved = false;         // the report on screen is already stored as a paper
  bool batch_mode = false;

  bool CanEditTemplates() const;    // rtTemplates
  bool CanRunReports() const;       // rtReports
  bool CanEditUsers() const;        // rtUsers
};

// The enabled state of every command.
struct ActionStates {
  bool rep_open = false, rep_save = false, rep_import = false, rep_export = false, rep_close = false;
  bool reload = false, quit = false, save_as_html = false;
  bool links = false;               // ButtLnk and the six link commands
  bool edit_users = false, preview = false, print_sheet = false, generate = false, paper_save = false;
  bool operator==(const ActionStates&) const = default;
};

ActionStates ComputeActions(const EditorState& s);

// "Report Editor [name] --- user", "Report Viewer [...] --- ..." in view mode.
QString WindowCaption(const EditorState& s);

// The status bar's panels 0..2 (panel 3 stays empty); `ml` translates a user text.
struct StatusTexts {
  QString modified, name, user;
};
using Translate = std::function<QString(const char*)>;
StatusTexts StatusPanels(const EditorState& s, const Translate& ml);

// Whether ProtectSheets protects: never in batch mode; with `force` always otherwise; without
// it only for those who may not edit the template (template editors work on open sheets).
bool ShouldProtect(const EditorState& s, bool force);

}  // namespace tavrin
