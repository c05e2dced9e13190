// The arguments of a generation (see generation.h).
#include "shell/reports/generation.h"

#include <QDir>

#include "components/reports/date_prompt.h"
#include "appbase/template_links/run_cmd.h"

namespace stavlin::reports {

// Turns a template row and the operator's settings into the generator's argument list and the
// workbook path. BuildGeneration parses RunCmd, checks the kinds, asks for the dates in item order
// and only then fills the arguments, so a refusal or a cancelled date leaves them empty.
// WorkbookFileName cleans the row's name before it enters the path.
QString WorkbookFileName(const QString& name) {
  QString out;
  out.reserve(name.size());
  for (QChar c : name) {
    if (c == u'"') {
      out += u'\'';
    } else if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7F) {
      out += u'_';
    } else {
      out += c;
    }
  }
  // Separators are already replaced here: "../../etc/passwd" arrives as ".._.._etc_passwd" and
  // ends as "____etc_passwd".
  out.replace(QStringLiteral(".."), QStringLiteral("_"));
  return out;
}

Generation BuildGeneration(const LaunchSettings& settings, const vgui::reports::TemplateRow& row, DateAsker& asker,
                           const std::function<bool()>& confirm_repoll) {
  Generation g;
  auto items = vlinks::ParseRunCmd(row.run_cmd.toStdString());
  if (!items) {
    g.error = QStringLiteral("RunCmd of report %1 is not a list of DT<n>=\"@<type>:<question>\" items").arg(settings.rid);
    return g;
  }
  // A separate pass ahead of the questions, so a negative kind in the last item is refused before
  // the operator has answered anything.
  for (const auto& item : *items) {
    if (item.Type < 0) {
      g.error = QStringLiteral("RunCmd of report %1: negative period kind %2").arg(settings.rid).arg(item.Type);
      return g;
    }
  }
  QStringList dates;
  QString labels;
  if (!items->empty()) {
    // Each label brings its own leading blank, so one empty label gives " [ ]".
    labels = QStringLiteral(" [");
    for (const auto& item : *items) {
      std::optional<vcommon::SYSTEMTIME> moment = asker.Ask(item.Type, QString::fromStdString(item.Question));
      if (!moment) {
        g.status = Generation::Status::kCancelled;
        return g;
      }
      vgui::reports::DatePromptState answer;
      answer.kind = item.Type;
      answer.reduced = *moment;
      dates << QString::fromStdString(item.Key + "=" + vgui::reports::DTst(answer));
      labels += u' ' + QString::fromStdString(vgui::reports::Dt2Str(item.Type, *moment));
    }
    labels += u']';
  }
  int autoread = settings.autoread;
  // Reached only when no date was cancelled; without a callback 1 stays 1.
  if (autoread == 1 && confirm_repoll) autoread = confirm_repoll() ? 2 : 0;
  g.args << QStringLiteral("VIEW") << QStringLiteral("RID=%1").arg(settings.rid)
         << QStringLiteral("AUTOREAD=%1").arg(autoread) << QStringLiteral("SRV=") + settings.server << dates;
  QDir data(settings.data_path);
  g.workbook = data.filePath(QStringLiteral("Reports/") + WorkbookFileName(row.name) + labels + QStringLiteral(".xls"));
  g.args << QStringLiteral("XLS=") + g.workbook;
  if (settings.debug) g.args << QStringLiteral("XML=") + data.filePath(QStringLiteral("Xml/Rep2xml.xml"));
  g.status = Generation::Status::kReady;
  return g;
}

}  // namespace stavlin::reports
