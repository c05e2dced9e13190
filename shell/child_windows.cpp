// The child table of the shell (see child_windows.h): one row per kind, in the order in which
// the main window looks for the open child.
#include "shell/child_windows.h"

#include "platform/core/volmora.h"
#include "shell/configurator/config_window.h"
#include "shell/placeholders.h"
#include "shell/report_selection.h"
#include "shell/user_editor.h"

namespace stavlin {

std::vector<ChildInfo> ChildTable() {
  return {
      {ChildKind::kConfigurator, rtConfig, "Нет прав просмотра/редактирования конфигурации",
       [](ShellHost& host) -> ShellChild* { return new ConfigWindow(host); }},
      {ChildKind::kUserEditor, rtUsers, "Нет прав администрирования пользователей",
       [](ShellHost& host) -> ShellChild* { return new UserEditor(host); }},
      {ChildKind::kEventWindow, 0, "", [](ShellHost& host) -> ShellChild* { return new EventWindow(host); }},
      {ChildKind::kReportSelection, 0, "",
       [](ShellHost& host) -> ShellChild* { return new ReportSelection(host); }},
  };
}

}  // namespace stavlin
