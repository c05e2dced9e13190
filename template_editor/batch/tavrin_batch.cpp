// Tavrin's batch entry: keys, account, the batch sequence and its progress lines.
#include "template_editor/batch/tavrin_batch.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "appbase/db/volmora_db.h"
#include "platform/core/volmora.h"
#include "platform/os/installation.h"
#include "platform/os/mailslot.h"
#include "platform/os/stop_signals.h"
#include "report_generator/fill/run_log.h"
#include "report_generator/spreadsheet/office.h"
#include "template_editor/generate/generate_report.h"
#include "template_editor/storage/template_store.h"

namespace tavrin {

using vapp::volmora;

namespace {

// The editor's dialogs in a batch run: nothing is shown and nobody answers. Questions are
// answered no (a link that cannot be read is left to the fill, which treats it as the report
// generator does), or cancelled where no is not offered, and written as progress lines, so the
// run never waits for a user. Every line also
// goes to the log: progress as information, questions as warnings, errors as errors.
class BatchUi : public EditorUi {
 public:
  explicit BatchUi(std::string mailslot) : mailslot_(std::move(mailslot)) {}
  vlinks::Answer Ask(vlinks::Buttons buttons, vlinks::Icon, const std::string& caption, const std::string& text) override {
    Line(1, caption + ": " + text);
    switch (buttons) {
      case vlinks::Buttons::kOk: return vlinks::Answer::kOk;
      case vlinks::Buttons::kYesNoCancel: return vlinks::Answer::kNo;
      default: return vlinks::Answer::kCancel;
    }
  }
  void ShowError(const std::string& text) override { Line(2, text); }
  std::string ChooseOpenFile(const std::string&, const std::string&) override { return {}; }
  std::string ChooseSaveFile(const std::string&, const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  bool AskDate(const vlinks::dtdef&, int, double*) override { return false; }
  void Progress(const std::string& line) override { Line(0, line); }
  // A line of a failure that ends the run: the reason on the mailslot, in the log and on
  // standard error.
  void Failure(const std::string& line) { Line(2, line); }
  // The line sent last ("" none).
  const std::string& Last() const { return last_; }

 private:
  void Line(int level, const std::string& line) {
    last_ = line;
    kalvor::LogText(level, line);
    MailslotLog(mailslot_, line);
  }
  std::string mailslot_;
  std::string last_;
};

struct BatchKeys {
  std::string rid, html, mail;
};

// The account batch runs use: the user the setting names, active, with the reports right.
struct Account {
  int user_id = 0;
  int rights = 0;
  std::string sheet_key;
};

std::optional<Account> BatchAccount(std::string* why) {
  char name[256] = {};
  if (RgGet("TavrinBatchUser", name, sizeof name) == 0 || name[0] == '\0') {
    *why = "no batch account: the setting TavrinBatchUser names none";
    return std::nullopt;
  }
  volmora db;
  try {
    db.Open("VolmoraCNF");
  } catch (const vapp::DbError& e) {
    *why = e.what();
    return std::nullopt;
  }
  try {
    db.Execute("SELECT UserId,Rights,Exist,SheetKey FROM TB_User WHERE Name=?", name);
    if (db.Fetch() == 0 && db.GetInt(3) != 0 && (db.GetInt(2) & rtReports) != 0) {
      return Account{db.GetInt(1), db.GetInt(2), db.GetString(4)};
    }
  } catch (const vapp::DbError&) {
    // as an unknown account
  }
  *why = std::string("the batch account \"") + name + "\" is unknown, inactive or may not generate reports";
  return std::nullopt;
}

std::string ReportName(int rid) {
  volmora db;
  try {
    db.Open("VolmoraCNF");
    db.Execute("SELECT Name FROM TB_Reports WHERE RepId=?", rid);
    if (db.Fetch() == 0) return db.GetString(1);
  } catch (const vapp::DbError&) {
    // no name: the caller's default
  }
  return {};
}

// Where the HTML of a batch run goes: the HTML value when it is an absolute path, else
// <DataPath>/Reports/<report name>.htm with the name made one safe file-name component.
std::string HtmlPath(const std::string& value, const std::string& name) {
  if (!value.empty() && value[0] == '/') return value;
  char data[1024] = {};
  RgGet("DataPath", data, sizeof data);
  std::string safe;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    safe += (c == '/' || c == '\\' || u < 0x20) ? '_' : c;
  }
  if (safe.empty() || safe == "." || safe == "..") safe = "report";
  return std::string(data) + "/Reports/" + safe + ".htm";
}

}  // namespace

namespace {

std::string Unquoted(const std::string& text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

}  // namespace

std::string CmdKeyValue(const std::string& argument, const std::string& key) {
  const std::string text = Unquoted(argument);
  const size_t at = text.find(key + "=");
  if (at == std::string::npos) return {};
  return Unquoted(text.substr(at + key.size() + 1, 128));
}

bool IsBatchRun(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a.find("RID=") != std::string::npos) return true;
  }
  return false;
}

std::string MailslotLine(const std::string& text) {
  time_t now = std::time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%d.%m.%Y %H:%M:%S", &tm);
  std::string line = std::string(stamp) + "  Tavrin: " + text;
  line.push_back('\0');
  return line;
}

void MailslotLog(const std::string& mailslot, const std::string& text) {
  if (mailslot.empty()) return;
  vos::MailslotWrite(mailslot, MailslotLine(text));
}

namespace {

// The batch sequence; *made is set when the report was made.
int Batch(const std::vector<std::string>& args, vsheet::Spreadsheet& book, bool* made) {
  BatchKeys keys;
  for (const std::string& a : args) {
    if (std::string v = CmdKeyValue(a, "RID"); !v.empty()) keys.rid = v;
    if (std::string v = CmdKeyValue(a, "HTML"); !v.empty()) keys.html = v;
    if (std::string v = CmdKeyValue(a, "MAIL"); !v.empty()) keys.mail = v;
  }
  BatchUi ui(keys.mail);
  errno = 0;
  char* end = nullptr;
  const long rid = std::strtol(keys.rid.c_str(), &end, 10);
  if (keys.rid.empty() || *end != '\0' || errno != 0 || rid <= 0 || rid > INT_MAX) {
    ui.Failure("'" + keys.rid + "' is not a valid RID");
    return kBatchBadKeys;
  }

  std::string why;
  const std::optional<Account> account = BatchAccount(&why);
  if (!account) {
    ui.Failure(why);
    return kBatchNoAccount;
  }
  EditorSession session;
  session.batch = true;
  session.user_id = account->user_id;
  session.rights = account->rights;
  session.sheet_key = account->sheet_key;
  session.log = kalvor::LogText;

  ui.Progress("Try to open shablon, RID=" + std::to_string(rid));
  if (!book.Started()) {
    ui.Failure("The office could not be started: " + book.LastErrorText());
    return kBatchNoOffice;
  }
  OpenTemplate t;
  const std::string name = ReportName(static_cast<int>(rid));
  int code = kBatchDone;
  if (LoadTemplate(book, session, ui, t, static_cast<int>(rid), name, true) != kLoaded) {
    // The loader's last line says why.
    kalvor::LogText(2, "The template RID=" + std::to_string(rid) + " could not be loaded: " + ui.Last());
    code = kBatchLoadFailed;
  } else {
    vlinks::LinkTables tables;
    GenerateOutcome g = GenerateReport(book, session, ui, t, tables);
    if (!g.completed) {
      // The generation's error line, or the question it stopped at, says why.
      kalvor::LogText(2, "The report was not generated: " + (g.error.empty() ? ui.Last() : g.error));
      code = kBatchGenerateFailed;
    } else {
      *made = true;
      if (g.bad_links > 0) code = kBatchWithBadLinks;
      if (!keys.html.empty()) {
        const std::string file = HtmlPath(keys.html, name);
        try {
          vos::MakeFolders(file.substr(0, file.rfind('/')));
          book.SaveAs(file, vsheet::kFormatHtml);
          ui.Progress("Отчет сохранен в " + file);
        } catch (const std::exception& e) {
          ui.Failure("Ошибка в процессе сохранения " + file + " : " + e.what());
          code = kBatchHtmlFailed;
        }
      }
    }
    try {
      book.CloseWorkbook();
    } catch (const std::exception&) {
    }
  }
  RemoveTempFolder(session);
  return code;
}

}  // namespace

int RunTavrinBatch(const std::vector<std::string>& args, vsheet::Spreadsheet& book) {
  char data[1024] = {};
  RgGet("DataPath", data, sizeof data);
  kalvor::SetLogProgram("Tavrin");
  kalvor::SetLogFolder(data);
  kalvor::SetErrorsToStderr(true);
  std::string line = "*** Tavrin";
  for (const std::string& a : args) line += "  " + a;
  kalvor::LogText(0, line);
  bool made = false;
  const int code = Batch(args, book, &made);
  kalvor::LogExit(code, code == kBatchDone ? 0 : made && code == kBatchWithBadLinks ? 1 : 2);
  return code;
}

namespace {

// A stop request (SIGTERM, SIGINT, SIGHUP) during a batch run ends the run's office: the run's
// next office call fails, the run ends as a failed one, and the office's private folder and the
// run's temporary folder go as at any end. Without this the signal ends the process at once and
// leaves them behind.
class StopWatch {
 public:
  // Holds the stop signals from every thread; before the office starts, whose threads inherit it.
  StopWatch() {
    vos::HoldStopSignals();
    signals_ = vos::StopSignalDescriptor();
    end_ = ::eventfd(0, EFD_CLOEXEC);
  }
  ~StopWatch() {
    if (watcher_.joinable()) {
      const uint64_t one = 1;
      (void)!::write(end_, &one, sizeof one);
      watcher_.join();
    }
    if (signals_ >= 0) ::close(signals_);
    if (end_ >= 0) ::close(end_);
  }
  // From now on a stop request ends the office of process group `office`.
  void Watch(int office) {
    if (signals_ < 0 || end_ < 0) return;
    watcher_ = std::thread([this, office] {
      pollfd fds[2] = {{signals_, POLLIN, 0}, {end_, POLLIN, 0}};
      while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
      }
      if ((fds[0].revents & POLLIN) != 0 && office > 0) ::kill(-office, SIGTERM);
    });
  }

 private:
  int signals_ = -1, end_ = -1;
  std::thread watcher_;
};

}  // namespace

int RunTavrinBatch(const std::vector<std::string>& args) {
  StopWatch stop;
  vsheet::xOffice office(1, vsheet::OperatorOfficeOptions(), [](int, const std::string&) {});
  stop.Watch(office.OfficePid());
  return RunTavrinBatch(args, office);
}

}  // namespace tavrin
