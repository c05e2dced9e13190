// Colours as the system's forms give them: Windows colour values 0x00BBGGRR (blue in the high
// byte, red in the low one), as the grids of the operator tools name their cell colours.
#pragma once

#include <QColor>
#include <cstdint>

namespace vgui {

inline QColor WindowsColor(uint32_t bgr) {
  return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF), static_cast<int>((bgr >> 16) & 0xFF));
}

}  // namespace vgui
