// The start picture of the shell's work area: "<DataPath>/Stavlin.bmp" with the copyright text
// near its bottom, centred, and the user's third text in its top-left corner, drawn in the
// largest size from 11 points down to 6 that fits the picture's width.
#pragma once

#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>

namespace stavlin {

// The x of the copyright: half of (picture width - text width) taken as an unsigned 32-bit
// number, so that a text wider than the picture lands beyond its right edge and is not seen.
uint32_t CopyrightX(int picture_width, int text_width);
// The y of the copyright: picture height - picture top - |font height| - 5.
int CopyrightY(int picture_height, int picture_top, int font_height);
// The size of the third text: 11, one point less while `width_at(size)` is wider than the
// picture width - 5 and the size is above 6.
int ThirdTextSize(int picture_width, const std::function<int(int size)>& width_at);

// The picture file loaded (an empty image when it is missing or unreadable) with both texts
// drawn on it. `form_font_height` is the window font's height in pixels.
QImage ComposeStartPicture(const QString& file, const QString& copyright, const QString& third_text,
                           int form_font_height);

}  // namespace stavlin
