// The folder picker (see folder_browser.h).
#include "tools/VolmoraXML/folder_browser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QStandardPaths>
#include <QUrl>

namespace volmoraxml {
namespace {

// Lets the user pick a folder in Qt's file dialog behind the interface of a shell folder picker.
// This table pairs flags with shell bits for ShellFlag, SetFlags and Flags alike, and a flag
// missing from it is ignored by all three. Root, FolderName, Caption and StatusText are read when
// Execute runs, so they must be set before it; the choice comes back in FolderName.
constexpr struct {
  TBrowseFlag flag;
  uint32_t bit;
} kFlagBits[] = {
    {TBrowseFlag::bf_BrowseForComputer, 0x1000}, {TBrowseFlag::bf_BrowseForPrinter, 0x2000},
    {TBrowseFlag::bf_DontGoBelowDomain, 0x0002}, {TBrowseFlag::bf_statustext, 0x0004},
    {TBrowseFlag::bf_ReturnFSanceStors, 0x0008}, {TBrowseFlag::bf_ReturnOnlyFSDIRS, 0x0001},
    {TBrowseFlag::bf_EditBox, 0x0010},           {TBrowseFlag::bf_NEWDIALOGSTYLE, 0x0040},
};

QString Standard(QStandardPaths::StandardLocation location) { return QStandardPaths::writableLocation(location); }

}  // namespace

uint32_t ShellFlag(TBrowseFlag flag) {
  for (const auto& f : kFlagBits) {
    if (f.flag == flag) return f.bit;
  }
  return 0;
}

// An empty result means that no folder stands for the place. Execute then leaves the sidebar alone
// and starts from FolderName, if there is one.
std::optional<QString> RootFolder(TBrowseLocation root) {
  using L = TBrowseLocation;
  switch (root) {
    case L::bl_DESKTOP:
    case L::bl_DESKTOPDIRECTORY:
    case L::bl_COMMON_DESKTOPDIRECTORY:
      return Standard(QStandardPaths::DesktopLocation);
    case L::bl_PERSONAL:
      return Standard(QStandardPaths::DocumentsLocation);
    case L::bl_PROGRAMS:
    case L::bl_STARTMENU:
    case L::bl_COMMON_STARTMENU:
    case L::bl_COMMON_PROGRAMS:
      return Standard(QStandardPaths::ApplicationsLocation);
    case L::bl_FONTS:
      return Standard(QStandardPaths::FontsLocation);
    case L::bl_APPDATA:
      return Standard(QStandardPaths::GenericDataLocation);
    case L::bl_DRIVES:
      return QDir::rootPath();
    // The folders of the user's profile.
    case L::bl_FAVORITES:
    case L::bl_STARTUP:
    case L::bl_COMMON_STARTUP:
    case L::bl_RECENT:
    case L::bl_SENDTO:
    case L::bl_NETHOOD:
    case L::bl_TEMPLATES:
    case L::bl_PRINTHOOD:
      return Standard(QStandardPaths::HomeLocation);
    // The standard root, the (empty) custom one, and the places that are no folders.
    case L::bl_STANDART:
    case L::bl_CUSTOM:
    case L::bl_CONTROLS:
    case L::bl_PRINTERS:
    case L::bl_BITBUCKET:
    case L::bl_NETWORK:
      return std::nullopt;
  }
  return std::nullopt;
}

TBrowseForFolder::TBrowseForFolder(QWidget* owner) : QObject(owner), owner_(owner) {}

void TBrowseForFolder::SetFlags(const TBrowseFlags& flags) {
  for (const auto& f : kFlagBits) {
    if (flags.count(f.flag) != 0) {
      shell_flags_ |= f.bit;
    } else {
      // Clearing the flags absent from the set makes each call replace the earlier choice. Bits
      // outside the table stay as they are.
      shell_flags_ &= ~f.bit;
    }
  }
}

TBrowseFlags TBrowseForFolder::Flags() const {
  TBrowseFlags flags;
  for (const auto& f : kFlagBits) {
    if ((shell_flags_ & f.bit) != 0) flags.insert(f.flag);
  }
  return flags;
}

bool TBrowseForFolder::Execute() {
  shell_flags_ |= kValidateFlag;
  QFileDialog dialog(owner_, Caption);
  dialog.setObjectName(QStringLiteral("BrowseForFolder"));
  // The status label below goes into the dialog's own layout, which a native dialog would not
  // show.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  QString start = FolderName;
  if (std::optional<QString> root = RootFolder(Root)) {
    dialog.setSidebarUrls({QUrl::fromLocalFile(*root)});
    // A start folder outside the root gives way to it: with the root /home/u/Desktop, /tmp opens
    // the Desktop, while /home/u/Desktop/a is kept.
    if (start.isEmpty() || !QDir::cleanPath(start).startsWith(QDir::cleanPath(*root))) start = *root;
  }
  if (!start.isEmpty()) dialog.setDirectory(start);
  if (!StatusText.isEmpty()) {
    auto* status = new QLabel(StatusText, &dialog);
    status->setObjectName(QStringLiteral("StatusText"));
    status->setWordWrap(true);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
      // rowCount() is the index just past the last row, so the text gets a new row across the full
      // width.
      grid->addWidget(status, grid->rowCount(), 0, 1, grid->columnCount());
    } else if (dialog.layout() != nullptr) {
      dialog.layout()->addWidget(status);
    }
  }
  // The dialog itself refuses a typed name that is no folder and stays open.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  QFileInfo chosen(dialog.selectedFiles().first());
  // FolderName and display_name_ change only after this check, so when false is returned they hold
  // what they held before.
  if (!chosen.isDir()) return false;
  FolderName = QDir::cleanPath(chosen.absoluteFilePath());
  // A file system root has no last path part, so its full path serves as the display name.
  display_name_ = chosen.fileName().isEmpty() ? FolderName : chosen.fileName();
  return true;
}

}  // namespace volmoraxml
