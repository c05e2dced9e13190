// Templates and papers in TB_Reports: load into the office, save back with their RunCmd and
// their TB_Depend rows in one transaction, import from and export to a file, and the paper
// (a generated report stored as a new row). The workbook travels through a temporary file of a
// private folder; every value goes into the statements as a bound parameter.
#pragma once

#include <string>
#include <string_view>

#include "appbase/template_links/link_tables.h"
#include "report_generator/spreadsheet/spreadsheet.h"
#include "template_editor/storage/editor_session.h"

namespace tavrin {

// ---- Workbook files ----
// The kind of a workbook by its first bytes: the compound-file signature (xls), a zip whose
// first entry names the OpenDocument spreadsheet type (ods), any other zip (xlsx).
WorkbookKind DetectWorkbook(std::string_view head);
WorkbookKind DetectWorkbookFile(const std::string& path);
// The office's save format (vsheet::FileFormat) and file extension ("xlsx") of a kind; unknown
// kinds are stored as xlsx.
int SaveFormatOf(WorkbookKind kind);
const char* ExtensionOf(WorkbookKind kind);
// A new temporary file name in the session's private folder ("Rp" + a unique part + "." +
// extension); the file is created empty so that no one else can take the name.
std::string MakeTempTemplateName(EditorSession& session, const char* extension);
// Removes the session's private folder of temporary workbooks (when one was made) and what it holds.
void RemoveTempFolder(EditorSession& session);

// ---- The links of the open workbook ----
// The link scanner's view of a spreadsheet; protection uses the session's key.
class SheetLinks : public vlinks::LinkWorkbook {
 public:
  SheetLinks(vsheet::Spreadsheet& book, const EditorSession& session) : book_(book), session_(session) {}
  int SheetCount() override;
  std::string SheetName(int sheet) override;
  std::vector<vlinks::CellComment> Comments(int sheet) override;
  void ShowCell(const std::string& sheet, int row, int column) override;
  void DeleteComment(const std::string& sheet, int row, int column) override;
  void ReplaceComment(const std::string& sheet, int row, int column, const std::string& text) override;
  void UnprotectSheets() override;
  void ProtectSheets() override;
  // Selects the sheet of that name; false when there is none.
  bool SelectSheetNamed(const std::string& sheet);

 private:
  vsheet::Spreadsheet& book_;
  const EditorSession& session_;
};

// ---- Storage operations ----
// Results of LoadTemplate.
enum LoadResult : int { kLoadFailed = -1, kLoadClosedOpen = 0, kLoaded = 1 };

// Loads template or paper `rep_id` (shown as `name`) into the office. With a template open it
// closes that one and loads nothing (kLoadClosedOpen): the caller loads again later. A row
// without a workbook asks the user for a file (batch: fails with "Shablon is absent in
// database"). Failures are shown through `ui` (batch: progress lines) and leave RepId 0; on
// success `t` describes the template (a paper, Type 2, in view mode) and the progress line
// "Shablon \"<name>\" was loaded" is sent. Protection and the main window's rights are the
// caller's.
int LoadTemplate(vsheet::Spreadsheet& book, EditorSession& session, EditorUi& ui, OpenTemplate& t, int rep_id,
                 const std::string& name, bool hidden = false);

// Saves the open template: the workbook, FileName, Media "EXCEL" and RunCmd into its row and its
// TB_Depend rows (parameter links 1..n, then write-back links), all in one transaction. A scan
// the user cancels, a row that does not exist or any database failure writes nothing and shows
// "Tavrin: ошибка сохранения шаблона". In view mode (a generated report or a paper on screen)
// nothing is written. True when saved (Modified is then cleared).
bool SaveTemplate(vsheet::Spreadsheet& book, EditorSession& session, EditorUi& ui, OpenTemplate& t,
                  vlinks::LinkTables& tables);

// Replaces the open workbook by a file the user chooses (the database is untouched until the
// template is saved). True when a file was read (Modified is then set).
bool ImportTemplate(vsheet::Spreadsheet& book, EditorSession& session, EditorUi& ui, OpenTemplate& t);
// The same with the file given (no dialog).
bool ImportTemplateFile(vsheet::Spreadsheet& book, EditorSession& session, EditorUi& ui, OpenTemplate& t,
                        const std::string& file);

// Stores the open workbook in a file the user chooses, in the template's format. True when
// written.
bool ExportTemplate(vsheet::Spreadsheet& book, EditorSession& session, EditorUi& ui, const OpenTemplate& t);
bool ExportTemplateFile(vsheet::Spreadsheet& book, const OpenTemplate& t, const std::string& file);

// Stores the open (generated) workbook as a new paper row: a new RepId, Parent = the open
// row, the name with the labels of the asked markers of `tables`, the session's user, the
// current time. True when stored (Modified cleared, PaperSaved set); the new RepId into *paper_id.
bool SavePaper(vsheet::Spreadsheet& book, EditorSession& session, EditorUi& ui, OpenTemplate& t,
               const vlinks::LinkTables& tables, int* paper_id = nullptr);

}  // namespace tavrin
