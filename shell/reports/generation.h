// A generation of a report, without windows: the report generator's arguments for a template or
// paper and the dates its RunCmd asks for. The arguments are a list, one KEY=VALUE each, handed to
// the program without any shell:
//   VIEW  RID=<id>  AUTOREAD=<0..2>  SRV=<server>  DT<n>=<date>...  XLS=<workbook>  [XML=<trace>]
// The workbook is "<data folder>/Reports/<name> [ <label>...].xls" (no brackets when nothing is
// asked). Only DT<n>= keys of one or two digits come from RunCmd, and the template's name becomes
// one file-name component, so no text of the database adds a key or leaves the Reports folder.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "common/time/timemod.h"
#include "components/reports/report_rows.h"

namespace stavlin::reports {

// What the window knows when "Генерация" is pressed.
struct LaunchSettings {
  QString data_path;
  int rid = 0;        // the generation id: the chosen template's or paper's RepId
  int autoread = 0;   // re-poll choice: 0 off, 1 on confirmation, 2 automatic
  QString server;     // "" the local server
  bool debug = false; // "Режим отладки": the generator also writes its XML trace
};

// Asks the operator for the date of one time marker: `kind` its period kind, `question` the text
// shown. The reduced moment to pass, or nothing when the operator gives up the generation.
class DateAsker {
 public:
  virtual ~DateAsker() = default;
  virtual std::optional<vcommon::SYSTEMTIME> Ask(int kind, const QString& question) = 0;
};

struct Generation {
  enum class Status {
    kReady,      // start the generator with `args`
    kCancelled,  // the operator gave up at a date: nothing is started
    kRefused,    // RunCmd breaks the item form: nothing is started (`error` says why)
  };
  Status status = Status::kRefused;
  QStringList args;  // the generator's arguments, program not included
  QString workbook;  // the workbook the generator writes
  QString error;
};

// The name as one file-name component: a double quote becomes a single quote (as the names of
// stored workbooks always had it), '/', '\', control characters and ".." become '_'.
QString WorkbookFileName(const QString& name);

// The re-poll question of "По подтверждению": the generator runs without a terminal or a window
// to ask in, so the shell asks before it starts it.
inline constexpr const char* kRepollTitle = "Kalvor: Автоопрос";
inline constexpr const char* kRepollQuestion =
    "Для генерации отчета может понадобиться доопросить устройства, данных которых нет в архиве.\n"
    "Выполнять доопрос?";

// Builds the arguments of a generation, asking `asker` for each marker of the row's RunCmd in
// its order. With the re-poll choice 1 ("По подтверждению") `confirm_repoll` is asked after the
// dates: yes passes AUTOREAD=2 (re-poll), no AUTOREAD=0; without it the choice passes as it is.
Generation BuildGeneration(const LaunchSettings& settings, const vgui::reports::TemplateRow& row, DateAsker& asker,
                           const std::function<bool()>& confirm_repoll = {});

}  // namespace stavlin::reports
