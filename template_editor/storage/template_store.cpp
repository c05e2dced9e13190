// Load, save, import, export and papers of the template editor.
#include "template_editor/storage/template_store.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

#include "appbase/db/volmora_db.h"
#include "platform/core/volmora.h"
#include "appbase/template_links/config_db.h"
#include "appbase/template_links/link_scan.h"
#include "appbase/template_links/marker_label.h"
#include "appbase/template_links/run_cmd.h"

namespace tavrin {

using vcore::odbc::Param;
using vapp::DbError;
using vapp::Transaction;
using vapp::volmora;

namespace {

// Moves workbooks between the rows of TB_Reports, the office's book and files on disk. Loading
// copies the stored bytes into a temporary file, has the book open it and then fills OpenTemplate;
// saving goes from the book through a temporary file into memory and on into a bound parameter.
// OpenTemplate ties the operations together: RepId 0 means that nothing is open, and ViewMode
// keeps SaveTemplate away from the row. SaveTemplate also rescans the links, so RunCmd and the
// TB_Depend rows come from one and the same scan.
constexpr uint32_t kReportObject = 0x50000000;
constexpr char kLoadCaption[] = "Tavrin: ошибка в процессе загрузки шаблона";
constexpr char kSaveCaption[] = "Tavrin: ошибка сохранения шаблона";
constexpr char kPaperCaption[] = "Tavrin: ошибка во время сохранения шаблона";
constexpr char kFilter[] = "Excel - документы (*.xls *.xlsx *.ods)";

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text longer than 1023 bytes is cut off, because vsnprintf keeps the last byte of the buffer for
// the terminator.
std::string Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

void Box(EditorUi& ui, const std::string& caption, const std::string& text) {
  ui.Ask(vlinks::Buttons::kOk, vlinks::Icon::kNone, caption, text);
}

// A temporary file that is removed when it goes out of scope.
struct TempFile {
  // Stays empty until a file has really been made, and then nothing is unlinked.
  std::string path;
  ~TempFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

bool ReadBytes(const std::string& file, std::string* bytes) {
  std::ifstream f(file, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  *bytes = s.str();
  return !f.bad();
}

bool WriteBytes(const std::string& file, std::string_view bytes) {
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so a full disk may show up only here; the state is
  // therefore checked after the close. A file that didn't open has failed already and gives false
  // as well.
  f.close();
  return !f.fail();
}

// The configuration database of the session's server.
void OpenConfig(volmora& db, const EditorSession& session) {
  db.SetServer(session.server.c_str());
  db.Open("VolmoraCNF");
}

// The file's name without folders (at most 256 characters) and without extension.
std::string BareName(const std::string& file) {
  // Both kinds of slash end a folder, and the name is cut at its first dot, not its last:
  // "/a/Report.v2.xls" becomes "Report".
  size_t slash = file.find_last_of("/\\");
  std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  if (name.size() > 256) name.resize(256);
  if (size_t dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  return name;
}

// A clock set in the session wins over the system time, which lets a caller fix the moment stamped
// on a paper.
uint32_t Now(const EditorSession& session) {
  return session.now ? session.now() : static_cast<uint32_t>(std::time(nullptr));
}

// Unprotects the sheets and stores the workbook in a new temporary file of the template's kind.
// Throws the office's error.
std::string SaveToTemp(vsheet::Spreadsheet& book, EditorSession& session, EditorUi& ui, const OpenTemplate& t,
                       const char* unprotect_caption) {
  try {
    // A failed unprotect is only shown; the workbook is still saved, as it stands.
    book.UnprotectAll(session.sheet_key);
  } catch (const std::exception& e) {
    Box(ui, unprotect_caption, e.what());
  }
  // This call already creates the file. The caller learns the path only on a normal return, so
  // when SaveAs throws, the file has to be unlinked here or it would stay in the folder.
  std::string file = MakeTempTemplateName(session, ExtensionOf(t.Kind));
  try {
    book.SaveAs(file, SaveFormatOf(t.Kind));
  } catch (...) {
    ::unlink(file.c_str());
    throw;
  }
  return file;
}

// Opens a workbook file in the office; "" or the office's error text.
std::string OpenFile(vsheet::Spreadsheet& book, const std::string& file, bool hidden) {
  std::string path = file;
  try {
    // The office reports failure either by returning false or by throwing, and both become text.
    // Since "" means success to the callers, an empty error text is replaced by a fixed sentence.
    if (book.OpenWorkbook(path, hidden ? 1 : 0)) return {};
    std::string why = book.LastErrorText();
    return why.empty() ? std::string("the file could not be opened") : why;
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace

int LoadTemplate(vsheet::Spreadsheet& book, EditorSession& session, EditorUi& ui, OpenTemplate& t, int rep_id,
                 const std::string& name, bool hidden) {
  if (t.RepId != 0) {
    // A document is open: it is closed, and the caller loads again later.
    try {
      // An error while closing is ignored: the template is forgotten either way, and the next call
      // finds RepId 0 and can load.
      book.CloseWorkbook();
    } catch (const std::exception&) {
    }
    t = OpenTemplate{};
    return kLoadClosedOpen;
  }
  // Failures past this point go through here, so the caller gets back an empty OpenTemplate.
  auto failed = [&t] {
    t = OpenTemplate{};
    return kLoadFailed;
  };

  std::string file_name, media;
  int type = 0;
  vcommon::mem stored;
  vcommon::MemInit(&stored);
  // The struct itself lives on the stack; the pointer serves only to run MemFree on it at each
  // return, after the last use of the view into its buffer.
  std::unique_ptr<vcommon::mem, void (*)(vcommon::mem*)> stored_owner(&stored, vcommon::MemFree);
  vcommon::mem* blob = &stored;
  {
    volmora db;
    try {
      OpenConfig(db, session);
      db.Execute("SELECT FileName,Media,Type FROM TB_Reports WHERE RepId=?", rep_id);
      // 100 is the ODBC code for "no data". A missing row is turned into a DbError so that it
      // takes the same way out as a database failure.
      if (db.Fetch() == 100) throw DbError(Printf("TB_Reports has no row RepId=%d", rep_id));
      file_name = db.GetString(1);
      media = db.GetString(2);
      type = db.GetInt(3);
      // The comparison is exact, so "xls" or "Excel" doesn't fetch the workbook and is refused
      // below as unknown.
      if (media == "XLS" || media == "EXCEL") {
        db.GetFile("SELECT Source FROM TB_Reports WHERE (RepId=?);", blob, rep_id);
      }
    } catch (const DbError& e) {
      // The connection is closed before the message box opens, so it isn't held while the user
      // reads.
      db.Close();
      if (session.batch) {
        ui.Progress(std::string("Error while load shablon: ") + e.what());
      } else {
        Box(ui, kLoadCaption, e.what());
      }
      return failed();
    }
    db.Close();
  }
  if (media != "XLS" && media != "EXCEL") {
    if (session.batch) {
      ui.Progress("Error while load shablon: Unknown Media=" + media);
    } else {
      Box(ui, "Tavrin: ошибка загрузки шаблона - неизвестный тип документа", "Unknown Media=" + media);
    }
    return failed();
  }

  // This value also stands for a file the user chooses below: whatever its extension, such a
  // template is stored as xlsx from then on.
  WorkbookKind kind = WorkbookKind::kXlsx;
  // A null buffer is viewed as an empty string, which leads to the same branch as a row whose
  // Source holds nothing.
  std::string_view bytes(vcommon::MemPtr(blob) != nullptr ? vcommon::MemPtr(blob) : "", vcommon::MemLen(blob));
  if (bytes.empty()) {
    // No workbook stored yet: a new template, read from a file the user chooses.
    if (session.batch) {
      ui.Progress("Shablon is absent in database");
      return failed();
    }
    std::string chosen = ui.ChooseOpenFile(ML("Shablon is absent in database, read from file"), kFilter);
    if (chosen.empty()) return failed();
    if (std::string why = OpenFile(book, chosen, hidden); !why.empty()) {
      Box(ui, "Tavrin", ML("Error while read ") + chosen + " : " + why);
      return failed();
    }
    // Replaces the FileName read from the row, so the next save stores the name of the chosen
    // file.
    file_name = BareName(chosen);
  } else {
    // Lives until the end of this branch, the failing return included. The file is thus gone from
    // the folder once the book has read it.
    TempFile temp;
    std::string error;
    if (media == "XLS") {
      // A container stream: the workbook is the compound file inside it.
      size_t at = bytes.find(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
      bytes = at == std::string_view::npos ? std::string_view() : bytes.substr(at);
    }
    // The start of the workbook is enough to tell its kind; substr shortens the range by itself
    // when there are fewer than 128 bytes.
    kind = DetectWorkbook(bytes.substr(0, 128));
    try {
      temp.path = MakeTempTemplateName(session, ExtensionOf(kind));
    } catch (const std::exception& e) {
      error = e.what();
    }
    // The steps hand on one error text, and each runs only while it is still empty, so the first
    // failure is the one shown.
    if (error.empty() && !WriteBytes(temp.path, bytes)) error = "cannot write the temporary file";
    if (error.empty()) error = OpenFile(book, temp.path, hidden);
    if (!error.empty()) {
      std::string line = "Error while read " + temp.path + " : " + error;
      if (session.batch) {
        ui.Progress(line);
      } else {
        Box(ui, kLoadCaption, line);
      }
      return failed();
    }
  }
  // Filled only after the book has opened the workbook. Starting from a fresh value also clears
  // the flags left by an earlier template.
  t = OpenTemplate{};
  t.RepId = rep_id;
  t.Type = type;
  t.TemplateName = name;
  t.TemplateFileName = file_name;
  t.Kind = kind;
  // Type 2 is what SavePaper inserts, so a stored paper comes back in view mode and SaveTemplate
  // refuses to write it.
  t.ViewMode = type == 2;
  ui.Progress("Shablon \"" + name + "\" was loaded");
  Log(3, ("Шаблон \"" + name + "\" открыт").c_str());
  return kLoaded;
}

bool SaveTemplate(vsheet::Spreadsheet& book, EditorSession& session, EditorUi& ui, OpenTemplate& t,
                  vlinks::LinkTables& tables) {
  // A generated report or a paper is never written over the template's workbook.
  if (t.RepId == 0 || t.ViewMode) return false;
  TempFile temp;
  try {
    temp.path = SaveToTemp(book, session, ui, t, "Tavrin: OnRepSave.Unprotect() error");
  } catch (const std::exception& e) {
    Box(ui, kSaveCaption, e.what());
    return false;
  }
  // From here on the workbook is held in memory as well, and the bytes are bound to the UPDATE
  // below.
  std::string bytes;
  if (!ReadBytes(temp.path, &bytes)) {
    Box(ui, kSaveCaption, "cannot read " + temp.path);
    return false;
  }

  // The links as the workbook holds them now; a scan the user stops saves nothing.
  vlinks::ConfigDb config(session.server);
  SheetLinks view(book, session);
  bool scanned = false;
  try {
    // Open is called inside the lookup, so a scan that needs no serial number doesn't call it. An
    // exception and a false result are kept apart: the first shows its own text, the second means
    // that the user stopped the scan.
    scanned = vlinks::ScanCellLinks(tables, view, ui, [&config](uint32_t oid) {
      config.Open();
      return config.SerialOf(oid);
    });
  } catch (const std::exception& e) {
    config.Close();
    Box(ui, kSaveCaption, e.what());
    return false;
  }
  config.Close();
  if (!scanned) {
    Box(ui, kSaveCaption, ML("The link scan was cancelled: nothing was saved"));
    return false;
  }

  // Takes the markers the scan has just collected. With D1 and D3 asked and D2 marked DontAsk, the
  // result holds DT1 and DT3 but no DT2.
  const std::string run_cmd = vlinks::ComposeRunCmd(tables.markers);
  volmora db;
  try {
    OpenConfig(db, session);
    {
      // The inner block ends the transaction before the connection is closed, also when an
      // exception leaves it.
      Transaction tx(db);
      db.Execute("SELECT Type FROM TB_Reports WHERE RepId=?", t.RepId);
      // An UPDATE that matches no row is not an error in SQL. Without this check, a row deleted in
      // the meantime would go unnoticed and dependency rows would be written for a report that
      // doesn't exist.
      if (db.Fetch() != 0) throw DbError(Printf("TB_Reports has no row RepId=%d", t.RepId));
      db.Execute("UPDATE TB_Reports SET FileName=?, Media='EXCEL', RunCmd=?, Source=? WHERE RepId=?",
                 t.TemplateFileName, run_cmd, Param::Binary(bytes), t.RepId);
      // Reports are set apart from other objects by this offset: report 4 owns the rows with ObjId
      // 0x50000004, that is 1342177284. The sum is made in 64 bits.
      const int64_t owner = static_cast<int64_t>(kReportObject) + t.RepId;
      // The old rows go first and the full set is written again, so links removed from the
      // workbook leave nothing behind.
      db.Execute("DELETE FROM TB_Depend WHERE ObjId=?", owner);
      int number = 0;
      for (const vlinks::celldef& c : tables.cells) {
        db.Execute("INSERT INTO TB_Depend(ObjId,VarNumb,BaseId,DT) VALUES(?,?,?,0)", owner, ++number, c.ObjId);
      }
      // The numbering runs on from the parameter links: with ten of those, the first write-back
      // link gets number 11.
      for (const vlinks::wrdef& w : tables.writes) {
        db.Execute("INSERT INTO TB_Depend(ObjId,VarNumb,BaseId,DT) VALUES(?,?,?,0)", owner, ++number, w.ObjId);
      }
      tx.Commit();
    }
  } catch (const DbError& e) {
    db.Close();
    Box(ui, kSaveCaption, e.what());
    return false;
  }
  db.Close();
  // Reached only after the commit, so a failed save leaves the template marked as modified.
  t.Modified = false;
  // An unknown kind has just been saved in xlsx format, and the template now says so.
  t.Kind = t.Kind == WorkbookKind::kUnknown ? WorkbookKind::kXlsx : t.Kind;
  Log(3, FillText(ML("Шаблон \"%s\" записан"), {t.TemplateName}).c_str());
  return true;
}

bool ImportTemplateFile(vsheet::Spreadsheet& book, EditorSession& session, EditorUi& ui, OpenTemplate& t,
                        const std::string& file) {
  (void)session;
  WorkbookKind kind = DetectWorkbookFile(file);
  std::string why = OpenFile(book, file, false);
  if (!why.empty()) {
    Box(ui, "Tavrin", ML("Error while read ") + file + " : " + why);
    // After a failed read the template counts as closed: with RepId 0, SaveTemplate and SavePaper
    // return false at once.
    t = OpenTemplate{};
    return false;
  }
  Log(3, ("В шаблон \"" + t.TemplateName + "\" прочитан " + file).c_str());
  // RepId and TemplateFileName stay as they were, so the next save puts the imported workbook into
  // the same row under the same file name.
  t.Kind = kind;
  t.Modified = true;
  return true;
}

bool ImportTemplate(vsheet::Spreadsheet& book, EditorSession& session, EditorUi& ui, OpenTemplate& t) {
  ui.AskSaveChanges();
  std::string file = ui.ChooseOpenFile(ML("Replace current shablon from XLS-file"), kFilter);
  if (file.empty()) return false;
  return ImportTemplateFile(book, session, ui, t, file);
}

bool ExportTemplateFile(vsheet::Spreadsheet& book, const OpenTemplate& t, const std::string& file) {
  // An exception from the office passes through to the caller; ExportTemplate turns it into a
  // message box and false.
  book.SaveAs(file, SaveFormatOf(t.Kind));
  return true;
}

bool ExportTemplate(vsheet::Spreadsheet& book, EditorSession&, EditorUi& ui, const OpenTemplate& t) {
  // The extension and the save format both follow from Kind, so the name offered in the dialog
  // fits the content.
  const std::string extension = ExtensionOf(t.Kind);
  std::string file = ui.ChooseSaveFile(ML("Save shablon to XLS-file"), t.TemplateName, extension,
                                       "Excel - документы (*." + extension + ")");
  if (file.empty()) return false;
  try {
    return ExportTemplateFile(book, t, file);
  } catch (const std::exception& e) {
    Box(ui, "Tavrin", ML("Error while save ") + file + " : " + e.what());
    return false;
  }
}

bool SavePaper(vsheet::Spreadsheet& book, EditorSession& session, EditorUi& ui, OpenTemplate& t,
               const vlinks::LinkTables& tables, int* paper_id) {
  // View mode is no obstacle here, unlike in SaveTemplate: a paper made from an open paper gets
  // that paper as its parent.
  if (t.RepId == 0) return false;
  TempFile temp;
  std::string bytes;
  try {
    temp.path = SaveToTemp(book, session, ui, t, kPaperCaption);
  } catch (const std::exception& e) {
    Box(ui, kPaperCaption, e.what());
    return false;
  }
  if (!ReadBytes(temp.path, &bytes)) {
    Box(ui, kPaperCaption, "cannot read " + temp.path);
    return false;
  }
  const std::string name = vlinks::PaperName(t.TemplateName, tables.markers);
  int id = 0;
  volmora db;
  try {
    OpenConfig(db, session);
    // The id comes from the core's allocator: two papers stored at once never share one.
    id = ODBC_NewId(db.Connection(), "TB_Reports", "RepId");
    // The allocator reports failure through the number, not by throwing. Its error is rethrown as
    // a DbError to reach the handler below; the zeroed buffer keeps the text terminated even if
    // nothing is written to it.
    if (id <= 0) {
      char text[1024] = {};
      ODBC_GetError(db.Connection(), sizeof text, text);
      throw DbError(text);
    }
    // The literal 2 is the type that LoadTemplate opens in view mode. A paper is this single row,
    // without RunCmd or TB_Depend rows.
    db.Execute("INSERT INTO TB_Reports(RepId,Type,Parent,Name,Media,UserId,TmCreate,Source) VALUES(?,2,?,?,'EXCEL',?,?,?)",
               id, t.RepId, name, session.user_id, static_cast<int64_t>(Now(session)), Param::Binary(bytes));
  } catch (const DbError& e) {
    db.Close();
    Box(ui, kPaperCaption, e.what());
    return false;
  }
  db.Close();
  // RepId still names the source row, so a second paper stored right after this one gets the same
  // parent.
  t.Modified = false;
  t.PaperSaved = true;
  if (paper_id != nullptr) *paper_id = id;
  Log(3, FillText(ML("Шаблон \"%s\" сохранен"), {t.TemplateName}).c_str());
  return true;
}

}  // namespace tavrin
