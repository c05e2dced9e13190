// The report run, in the order the generator has always done it, and its one handler for the
// office's failures.
#include "report_generator/kalvor/kalvor_generate.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "common/base/files.h"
#include "appbase/db/volmora_db.h"
#include "platform/core/volmora.h"
#include "platform/os/file_io.h"
#include "report_generator/fill/fill_report.h"
#include "report_generator/kalvor/kalvor_args.h"
#include "report_generator/fill/run_log.h"
#include "report_generator/kalvor/kalvor_repoll.h"
#include "report_generator/kalvor/kalvor_writeback.h"
#include "report_generator/spreadsheet/file_formats.h"
#include "report_generator/spreadsheet/office.h"
#include "report_generator/spreadsheet/office_process.h"

using namespace vcommon;
using namespace vapp;

namespace kalvor {

using vapp::volmora;

namespace {

// Takes one report from its template to the finished files. The template lands in a temporary
// workbook, an office program opens, fills, recalculates and saves it, and the result is copied or
// exported to the requested paths. GenerateReport sets the order and the helpers carry out its
// steps. The fill tables link the stages: their markers supply the labels for the output paths, so
// paths are expanded only after the fill. Failures before the office stage return at once with
// their code; exceptions after it reach one handler that drops the office and the temporary file.
constexpr int kAttempts = 3;

OfficeFactory& Factory() {
  static OfficeFactory f;
  return f;
}

// An empty std::function tests false, so the real office is built unless SetOfficeFactory has
// stored a replacement.
std::unique_ptr<vsheet::Spreadsheet> MakeOffice(uint32_t use_calc) {
  if (Factory()) return Factory()(use_calc);
  return std::make_unique<vsheet::xOffice>(use_calc, vsheet::OperatorOfficeOptions(),
                                           [](int level, const std::string& text) { LogText(level, text); });
}

// A failure that ends the run through its handler.
struct RunError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The fallback is in the buffer before RgGet runs, and whatever the buffer holds afterwards is the
// answer.
std::string Setting(const char* name, const char* fallback) {
  char buffer[1024];
  std::snprintf(buffer, sizeof buffer, "%s", fallback);
  RgGet(name, buffer, sizeof buffer);
  return buffer;
}

// The pause after a failed open or save: 1000 to 1990 ms in steps of 10.
void RandomPause() {
  // Static, so it is seeded once and later pauses continue the sequence; a remainder of 37, for
  // example, sleeps 1370 ms.
  static std::mt19937 random(static_cast<unsigned>(std::time(nullptr)));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000 + static_cast<int>(random() % 100) * 10));
}

// A temporary workbook "KLVxxxxxx" in the folder of PattPath; "" when none can be made.
std::string MakeTemporary(std::string* error) {
  std::string folder = Setting("PattPath", "");
  std::string path = folder;
  // CreatePath gets a copy because it takes a writable buffer; folder stays intact for the name
  // and the error text below.
  CreatePath(path.data());
  std::string name = folder + "/KLVXXXXXX";
  // mkstemp writes the unique name over the six X's and creates the file, so the name is already
  // taken on disk when it is returned. The caller has to unlink it.
  int fd = ::mkstemp(name.data());
  if (fd < 0) {
    *error = "Error [errno=" + std::to_string(errno) + "] while creating a temporary file in '" + folder + "'";
    return {};
  }
  ::close(fd);
  return name;
}

// The reports of an installation, the workbook copy and the page alike, get the mode of its
// other files (the copy would keep the private temporary file's, the page the umask's).
void GiveReportMode(const std::string& path) {
  if (::chmod(path.c_str(), vos::kDataFileMode) != 0) {
    LogMessage(1, "The mode of '%s' cannot be set: errno %d", path.c_str(), errno);
  }
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  // The error_code overload reports a failure instead of throwing. Overwriting is needed because
  // the template is copied onto the file that mkstemp has already created.
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    LogMessage(2, "Error [GetLastError()=%d] while CopyFile('%s','%s',FALSE)", ec.value(), from.c_str(), to.c_str());
    return false;
  }
  return true;
}

// Runs a macro and recalculates; the macro's failure is only logged.
void RunMacro(vsheet::Spreadsheet& book, const std::string& macro, bool log_run) {
  if (macro.empty()) return;
  try {
    ShowStatus("%s", FillText(ML("Run '%s'"), {macro}).c_str());
    book.RunMacro(macro);
    if (log_run) LogMessage(0, "Run '%s'", macro.c_str());
    // Inside the try, so a failed macro skips this recalculation, and a failure here is logged
    // under the macro's name.
    book.Calculate();
  } catch (const std::exception& e) {
    LogMessage(1, "Error while run macros '%s' - %s", macro.c_str(), e.what());
  }
}

// Makes the office program that the setting OfficeMode asks for: 0 Calc, else Excel; 1 Excel;
// 2 Calc only. nullptr when none started.
std::unique_ptr<vsheet::Spreadsheet> StartOffice(int mode) {
  // An exception and an office that did not start both end as nullptr with a log line, which lets
  // mode 0 go on from Calc to Excel.
  auto make = [](uint32_t use_calc) -> std::unique_ptr<vsheet::Spreadsheet> {
    try {
      auto office = MakeOffice(use_calc);
      if (office && office->Started()) return office;
      if (office) LogMessage(1, "%s: %s", use_calc ? "Calc" : "Excel", office->LastErrorText().c_str());
    } catch (const std::exception& e) {
      LogMessage(1, "%s: %s", use_calc ? "Calc" : "Excel", e.what());
    }
    return nullptr;
  };
  switch (mode) {
    case 0: {
      auto office = make(1);
      // A unique_ptr cannot be copied, so the conditional has to move it out.
      return office ? std::move(office) : make(0);
    }
    case 1: return make(0);
    case 2: return make(1);
    default: return nullptr;
  }
}

// Shows the report's copy to the user in the office's own window, in an office that stays when
// the run ends; without a display (or an office with windows) says what it would have shown.
void ShowReport(const std::string& xls) {
  std::error_code ec;
  const std::string full = std::filesystem::absolute(xls, ec).string();
  ShowStatus("%s", FillText(ML("Open '%s'"), {full}).c_str());
  const vsheet::OfficeOptions options = vsheet::OperatorOfficeOptions();
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no display.
  const bool display = (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
  if (!display || !vsheet::OfficeProcess::HasWindows(options.program)) {
    const std::string text = std::string(ML("Нет дисплея, отчёт не показан:")) + " " + full;
    LogMessage(0, "%s", text.c_str());
    std::fprintf(stderr, "%s\n", text.c_str());
    return;
  }
  std::string error;
  const pid_t pid = vsheet::ShowDetached(options, full, &error);
  if (pid < 0) {
    LogMessage(1, "The report '%s' cannot be shown: %s", full.c_str(), error.c_str());
  } else {
    LogMessage(0, "Open '%s' (office pid %d)", full.c_str(), static_cast<int>(pid));
  }
}

}  // namespace

// Passing nullptr leaves the function empty, and MakeOffice then builds the real office again.
void SetOfficeFactory(OfficeFactory factory) { Factory() = std::move(factory); }

int LoadFromVolmora(int rid, int* type, const std::string& file) {
  LogMessage(0, "Чтение шаблона RID=%d из VolmoraCNF..", rid);
  volmora db;
  // Starts as a failure; only a row that passes both the Media and the Type check turns it into 1.
  int code = kTemplateFailed;
  try {
    db.SetServer(Args().server.c_str());
    db.Open("VolmoraCNF");
    db.Execute("SELECT Media,Type FROM TB_Reports WHERE RepId=?", rid);
    if (db.Fetch() != 0) {
      LogMessage(2, "TB_Reports(RepId=%d) отсутствует в VolmoraCNF", rid);
      code = kNoTemplate;
    } else {
      std::string media = db.GetString(1);
      *type = db.GetInt(2);
      if (strcasecmp(media.c_str(), "EXCEL") != 0 && strcasecmp(media.c_str(), "XLS") != 0) {
        LogMessage(2, "Unsupported Media=%s", media.c_str());
        code = kBadMedia;
      } else if (*type != 1 && *type != 2) {
        LogMessage(2, "TB_Reports(RepId=%d).Type=%d, unsupported", rid, *type);
        code = kBadType;
      } else {
        // The template itself is fetched by a second query, only after the row has been accepted.
        db.GetFile("SELECT Source FROM TB_Reports WHERE RepId=?", file.c_str(), rid);
        code = 1;
      }
    }
    if (code != 1) LogMessage(2, "LoadFromVolmora() error %d", code);
  } catch (const vapp::Error& e) {
    LogMessage(2, "%s", e.what());
    code = kTemplateFailed;
  } catch (const std::exception& e) {
    LogMessage(2, "LoadFromVolmora() error: %s", e.what());
    code = kTemplateFailed;
  }
  // Placed after the handlers, so it runs on success and after a caught failure alike.
  db.Close();
  return code;
}

// One pass from left to right; inserted labels are not scanned again for "$". With marker 1
// labelled "01:02", "/r/$DT1_a$b.xls" first becomes "/r/01:02_a_b.xls", and the file name step
// then gives "/r/01_02_a_b.xls".
std::string ExpandOutPath(const std::string& path, const std::vector<dtrec>& markers) {
  std::string out;
  for (size_t i = 0; i < path.size();) {
    if (path[i] != '$') {
      out += path[i++];
      continue;
    }
    if (path.compare(i + 1, 2, "DT") != 0) {
      out += '_';
      ++i;
      continue;
    }
    // Skips "$DT" and runs to the end of the digits: for "$DT12x" at i = 0, j goes from 3 to 5 and
    // the number is "12".
    size_t j = i + 3;
    while (j < path.size() && path[j] >= '0' && path[j] <= '9') ++j;
    int n = Decimal(path.substr(i + 3, j - i - 3));
    for (const dtrec& m : markers) {
      if (m.Number != n) continue;
      std::string label = m.Label;
      for (char& c : label) {
        // The cast matters where char is signed: bytes of UTF-8 letters would be negative, compare
        // below 0x20 and be replaced.
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
      }
      if (label == "." || label == "..") label = "_";
      out += label;
      break;
    }
    i = j;
  }
  size_t slash = out.rfind('/');
  size_t name = slash == std::string::npos ? 0 : slash + 1;
  for (size_t i = name; i < out.size(); ++i) {
    // Only the file name is cleaned; the folder part keeps these characters.
    if (std::strchr("!@%^&:;\"'", out[i]) != nullptr) out[i] = '_';
  }
  // Without a slash the file goes to the current folder, and with the only slash at 0 to the root,
  // so there is no folder to create.
  if (slash != std::string::npos && slash > 0) {
    std::string folder = out.substr(0, slash);
    CreatePath(folder.data());
  }
  return out;
}

int GenerateReport(const GenerateRequest& r, FillTables* run_tables) {
  RunArgs& args = Args();
  int result = kProduced;
  SetProgress(0);
  FillSettings settings;
  settings.rid = r.rid;
  settings.server = args.server;
  settings.dates = r.dates;
  settings.trace_file = args.trace;
  settings.log = LogText;
  settings.status = StatusText;
  // The fill can call RepollStep through this, and that step may set noxls_guard to 2, which is
  // read after the fill.
  settings.repoll = RepollStep;
  FillTables own_tables;
  FillTables& tables = run_tables ? *run_tables : own_tables;
  // Cleared first, so a caller's tables carry nothing over from an earlier run.
  tables = FillTables();
  std::string error;
  std::string temp = MakeTemporary(&error);
  if (temp.empty()) {
    LogMessage(2, "%s", error.c_str());
    return kTemplateFailed;
  }
  LogMessage(0, "*** KALVOR SRV='%s' RID=%d HTML=%s XLS=%s", args.server.c_str(), r.rid, r.html.c_str(),
             r.xls.c_str());
  std::string xls = r.xls, html = r.html;
  if (!xls.empty()) ::unlink(xls.c_str());
  ShowStatus("%s", FillText(ML("Чтение шаблона %s"), {temp}).c_str());
  // A template file keeps type 1 and is filled; only TB_Reports can give type 2, which skips the
  // fill.
  int type = 1;
  if (!r.template_file.empty()) {
    if (!CopyFile(r.template_file, temp)) {
      ::unlink(temp.c_str());
      return kNoTemplate;
    }
  } else {
    int code = LoadFromVolmora(r.rid, &type, temp);
    if (code != 1) {
      ::unlink(temp.c_str());
      return code;
    }
  }
  SetProgress(5);

  std::unique_ptr<vsheet::Spreadsheet> book;
  try {
    int mode = 0;
    MyRegGetVal(0, "CONFIG%OfficeMode", &mode, sizeof mode, 0);
    ShowStatus("%s", ML("Запуск.."));
    book = StartOffice(mode);
    if (!book) throw RunError("Error while start xOffice");
    std::string version = book->GetVersion();
    LogMessage(0, "%s (appl.vers. '%s')", book->OfficeName().c_str(), version.c_str());
    SetProgress(15);

    bool open = false;
    for (int attempt = 1; attempt <= kAttempts && !open; ++attempt) {
      std::string path = temp;
      open = book->OpenWorkbook(path, 1);
      // No pause follows the last attempt: three tries wait twice at most, 2000 to 3980 ms in all.
      if (!open && attempt < kAttempts) RandomPause();
    }
    if (!open) throw RunError(book->LastErrorText());
    LogMessage(0, "'%s' was open", temp.c_str());
    SetProgress(20);

    RunMacro(*book, r.run0, false);
    int bad_links = 0;
    // A failed fill does not stop the run: the workbook is still saved and copied, and the code
    // stays kFillFailed even with bad links. A successful fill with 3 bad links gives
    // kProducedWithErrors.
    if (type == 1 && FillReport(*book, settings, tables, &bad_links) == 0) result = kFillFailed;
    if (result == kProduced && bad_links > 0) result = kProducedWithErrors;
    SetProgress(70);
    // Has to follow the fill, where the re-poll sets the 2. Only the XLS copy is dropped; the HTML
    // export still runs.
    if (args.noxls_guard == 2) xls.clear();
    ShowStatus("Excel.Calculate");
    book->Calculate();
    RunMacro(*book, r.run, true);
    Write2Volmora(*book, tables);
    SetProgress(80);

    ShowStatus("Protect..");
    // Before the save, so that the saved file carries the protection.
    if (!args.password.empty()) book->ProtectAll(args.password);
    ShowStatus("%s", FillText(ML("Save '%s'"), {temp}).c_str());
    bool saved = false;
    for (int attempt = 1; attempt <= kAttempts && !saved; ++attempt) {
      try {
        book->Save();
        saved = true;
      } catch (const std::exception& e) {
        LogMessage(1, "Error while oBook.Save() - %s", e.what());
        if (attempt < kAttempts) RandomPause();
      }
    }
    if (!saved) {
      // The file on disk is still the template: it must not pass for the report.
      LogMessage(2, "The report could not be saved; no XLS copy is written");
      // Replaces an earlier fill code. The HTML export still goes ahead, from the workbook open in
      // the office.
      result = kSaveFailed;
      xls.clear();
    }
    SetProgress(85);

    if (!xls.empty()) {
      xls = ExpandOutPath(xls, tables.markers);
      ShowStatus("%s", FillText(ML("Copy to '%s'"), {xls}).c_str());
      // The copy's format follows its name: a workbook of another known format is stored anew.
      const int wanted = vsheet::FileFormatOfName(xls);
      const int held = vsheet::FileFormatOfFile(temp);
      if (held == 0 || held == wanted) {
        if (!CopyFile(temp, xls)) result = kCopyFailed;
      } else {
        try {
          book->SaveAs(xls, wanted);
        } catch (const std::exception& e) {
          LogMessage(2, "Error while SaveAs('%s') - %s", xls.c_str(), e.what());
          result = kCopyFailed;
        }
      }
      // No earlier step sets kCopyFailed, so this tests the copy just made.
      if (result != kCopyFailed) GiveReportMode(xls);
    }
    if (!html.empty()) {
      html = ExpandOutPath(html, tables.markers);
      ::unlink(html.c_str());
      ShowStatus("SaveAs '%s'", html.c_str());
      // Unprotecting and clearing comments come after the save and the XLS copy, so these changes
      // go into the HTML page alone.
      book->UnprotectAll(Setting("Kalvor.SheetPassword", "lupnor"));
      book->ClearComments();
      book->SaveAs(html, vsheet::kFormatHtml);
      GiveReportMode(html);
      book->CloseWorkbook();
    }
    SetProgress(95);
    book->CloseWorkbooks();
    // A failed save or the re-poll guard has emptied xls, and then there is nothing to show.
    const bool show = r.view && !xls.empty();
    if (!show) book->Quit();
    ::unlink(temp.c_str());
    book->ReleaseObjects();
    book.reset();
    // Runs after this run's office has been released; the copy opens in a separate process, and a
    // failure to show it leaves the result code unchanged.
    if (show) ShowReport(xls);
  } catch (const std::exception& e) {  // the office's error, or a database object's that no step caught
    LogMessage(2, "%s", e.what());
    book.reset();
    ::unlink(temp.c_str());
    // A failure code already recorded is kept: after kCopyFailed (-11), an exception in the HTML
    // export still returns -11.
    if (result == kProduced) result = kOfficeFailed;
  }
  SetProgress(100);
  return result;
}

}  // namespace kalvor
