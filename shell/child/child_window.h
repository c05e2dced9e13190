// The plug of the shell's work windows: the kinds of child window, what the main window offers
// them (ShellHost) and what each of them answers (ShellChild). The configurator's windows and
// the shell's own children stand on this; the table that makes them is the shell's
// (child_windows.h).
//
// A child is a ShellChild: the main window asks it before closing it (CanClose: false keeps it
// open, for unsaved changes) and tells it of every logon and logoff (RightsChanged: the
// configurator makes its tree editable or read-only; false asks the main window to close it).
// Through the ShellHost a child reaches what the main window keeps for the whole run: the
// rights, the core's build, the data folder, the launcher, the log view.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

namespace stavlin {

enum class ChildKind { kConfigurator, kUserEditor, kEventWindow, kReportSelection };
inline constexpr ChildKind kChildKinds[] = {ChildKind::kConfigurator, ChildKind::kUserEditor, ChildKind::kEventWindow,
                                            ChildKind::kReportSelection};

// What the main window offers its children.
class ShellHost {
 public:
  virtual ~ShellHost() = default;
  // The logged-on user's rights (0: nobody), as of the last logon, logoff or rights check.
  virtual int Rights() const = 0;
  // Asks for the logon when `right` is missing, after `message`; true when it is held then.
  virtual bool RequireRight(int right, const QString& message) = 0;
  // The core's build number.
  virtual int CoreBuild() const = 0;
  // The data folder.
  virtual QString DataPath() const = 0;
  // Starts a program of the system (by its name in the data folder or beside the shell), or
  // brings its running copy to the front; `slot` 0..1000 remembers it (see launcher.h).
  virtual void UseProg(const QString& program, const QString& window_class, int slot, int help_context) = 0;
  // The log view of a device or a job, modal: `poll_parameter` the ObjId of the device's poll
  // results (0 none), `mark` the moment to preselect (0 the newest).
  virtual void ShowLogView(uint32_t oid, const QString& server, int poll_parameter, uint32_t mark) = 0;
  // The topic line above the work area (a child's own: "Конфигуратор [server]").
  virtual void SetTopic(const QString& text) { (void)text; }
  // Reads the logged-on user again and sets the caption from it.
  virtual void ShowUserInfo() {}
};

class ShellChild : public QWidget {
  Q_OBJECT

 public:
  explicit ShellChild(ShellHost& host, QWidget* parent = nullptr) : QWidget(parent), host_(host) {}
  // True when the child may close now; false keeps it open (unsaved changes it refuses to drop).
  virtual bool CanClose() { return true; }
  // The rights after a logon or logoff; false when the child cannot stay open with them.
  virtual bool RightsChanged(int rights) {
    (void)rights;
    return true;
  }

 protected:
  ShellHost& host_;
};

}  // namespace stavlin
