// TBrowseForFolder: the folder picker of the export dialog, over Qt's folder dialog. It opens at
// a preselected folder, shows a status text under the folder list, and gives back the chosen
// folder's path and display name. Its flags keep the picker options of the original component
// as the bits they stood for (so an option set reads back as it was written), and its roots are
// the desktop's standard folders where Linux has one (home, desktop, documents, data, fonts,
// templates, the application menu); the other roots start at the standard root.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>
#include <set>

class QWidget;

namespace volmoraxml {

enum class TBrowseFlag {
  bf_BrowseForComputer,
  bf_BrowseForPrinter,
  bf_DontGoBelowDomain,
  bf_statustext,
  bf_ReturnFSanceStors,
  bf_ReturnOnlyFSDIRS,
  bf_EditBox,
  bf_NEWDIALOGSTYLE,
};
using TBrowseFlags = std::set<TBrowseFlag>;

// The bit each flag stands for.
uint32_t ShellFlag(TBrowseFlag flag);
// The validation bit that Execute adds.
inline constexpr uint32_t kValidateFlag = 0x0020;

enum class TBrowseLocation {
  bl_STANDART,
  bl_CUSTOM,
  bl_DESKTOP,
  bl_PROGRAMS,
  bl_CONTROLS,
  bl_PRINTERS,
  bl_PERSONAL,
  bl_FAVORITES,
  bl_STARTUP,
  bl_RECENT,
  bl_SENDTO,
  bl_BITBUCKET,
  bl_STARTMENU,
  bl_DESKTOPDIRECTORY,
  bl_DRIVES,
  bl_NETWORK,
  bl_NETHOOD,
  bl_FONTS,
  bl_TEMPLATES,
  bl_COMMON_STARTMENU,
  bl_COMMON_PROGRAMS,
  bl_COMMON_STARTUP,
  bl_COMMON_DESKTOPDIRECTORY,
  bl_APPDATA,
  bl_PRINTHOOD,
};

// The folder a root stands for on this desktop; nothing for the standard root and for the roots
// without a folder here (the picker then starts at the file system's root).
std::optional<QString> RootFolder(TBrowseLocation root);

class TBrowseForFolder : public QObject {
  Q_OBJECT

 public:
  // `owner`: the form whose window owns the picker.
  explicit TBrowseForFolder(QWidget* owner);

  QString StatusText = QStringLiteral("Plase select folder");
  QString FolderName = QStringLiteral("/");
  TBrowseLocation Root = TBrowseLocation::bl_STANDART;
  QString Caption = QStringLiteral("Select Folder");
  const QString& DisplayName() const { return display_name_; }

  // Sets or clears each of the eight flag bits; other bits stay.
  void SetFlags(const TBrowseFlags& flags);
  TBrowseFlags Flags() const;
  // The picker's option bits as they stand (the flags, and the validation bit once Execute ran).
  uint32_t ShellFlags() const { return shell_flags_; }

  // Shows the picker modally: true when a folder was chosen (FolderName and DisplayName then hold
  // it); false when the operator cancelled, both unchanged. A name typed that is no folder keeps
  // the picker open.
  bool Execute();

 private:
  QWidget* owner_;
  QString display_name_;
  uint32_t shell_flags_ = 0;
};

}  // namespace volmoraxml
