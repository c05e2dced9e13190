// What the template editor's storage, generation and batch mode need of the editor around them:
// the open template's state, the user and server of the session, and the editor's dialogs and
// progress lines (the main window shows boxes and file dialogs; a batch run answers without any
// and writes progress lines instead).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "appbase/template_links/link_tables.h"
#include "appbase/template_links/link_workbook.h"

namespace tavrin {

// Workbook file kinds, told by their first bytes.
enum class WorkbookKind { kUnknown, kXls, kXlsx, kOds };

// The template open in the editor (RepId 0: none).
struct OpenTemplate {
  int RepId = 0;
  int Type = 0;                  // 1 template, 2 paper
  std::string TemplateName;      // as shown in the report tree
  std::string TemplateFileName;  // TB_Reports.FileName: the file it was last read from
  WorkbookKind Kind = WorkbookKind::kXlsx;  // the format it is stored in
  bool ViewMode = false;         // a generated report (or a paper) is shown
  bool Modified = false;
  bool PaperSaved = false;
};

// The session: who works on which server, where the temporary workbooks go.
struct EditorSession {
  std::string server;     // "" the local one
  std::string temp_dir;   // private folder of the temporary workbooks ("" : a new one below
                          // the system's temporary folder, made on first use)
  std::string sheet_key;  // key of the sheets' protection (the user's, from the core)
  int user_id = 0;
  int rights = 0;         // the core's rights mask
  bool batch = false;     // no dialogs: questions are answered by the EditorUi, errors are lines
  int max_row = 1048576;  // the sheets' row and column counts (the office's)
  int max_col = 16384;
  std::function<uint32_t()> now;  // the clock (seconds since 1970); the system's when empty
  // The run's log (level 0 information, 1 warning, 2 error): a batch run's; none when empty.
  std::function<void(int level, const std::string& text)> log;
};

// The editor's dialogs. The link prompter's Ask shows a box (caption, text) and ShowError the
// program's error box.
class EditorUi : public vlinks::LinkPrompter {
 public:
  // An open dialog with the title; "" when cancelled.
  virtual std::string ChooseOpenFile(const std::string& title, const std::string& filter) = 0;
  // A save dialog with the title, proposed name, default extension and filter; "" when cancelled.
  virtual std::string ChooseSaveFile(const std::string& title, const std::string& name, const std::string& extension,
                                     const std::string& filter) = 0;
  // The date prompt of marker `index` (caption: its question). True with *moment (an OLE date,
  // local time) when the user chose one.
  virtual bool AskDate(const vlinks::dtdef& marker, int index, double* moment) = 0;
  // Asks to save the changes of the open template (the main window's question); batch: nothing.
  virtual void AskSaveChanges() {}
  // A progress line for the mailslot (sent only when the program was given one).
  virtual void Progress(const std::string& line) = 0;
};

}  // namespace tavrin
