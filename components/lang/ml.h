// The core's translation (ML) of a user-interface text, as a QString.
#pragma once

#include <QString>

#include "platform/core/volmora.h"

namespace vgui {

inline QString Tr(const char* text) { return QString::fromUtf8(ML(text)); }

}  // namespace vgui
