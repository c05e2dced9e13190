// Screenshots of windows for review: when $VOLMORA_SHOTS names a folder, SaveScreenshot writes
// the window as "<folder>/<name>.png" (made with its parents). Works offscreen.
#pragma once

#include <QString>

class QWidget;

namespace vgui {

inline constexpr const char* kShotsVariable = "VOLMORA_SHOTS";

// The file written, or "" when $VOLMORA_SHOTS is not set or the file cannot be written. `name`
// is one file-name component ('/' and '\' become '_').
QString SaveScreenshot(QWidget* window, const QString& name);

}  // namespace vgui
