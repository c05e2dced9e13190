// The start picture (see start_picture.h).
#include "shell/start_picture.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <cstdlib>

namespace stavlin {

uint32_t CopyrightX(int picture_width, int text_width) {
  // A picture 400 wide and a text 300 wide give 50. With a text 500 wide the difference of -100
  // wraps to 4294967196, and the shift leaves 2147483598.
  return static_cast<uint32_t>(picture_width - text_width) >> 1;
}

int CopyrightY(int picture_height, int picture_top, int font_height) {
  return picture_height - picture_top - std::abs(font_height) - 5;
}

// A width equal to the limit fits: 295 passes on a picture 300 wide. Size 6 is returned even when
// the text is still too wide there.
int ThirdTextSize(int picture_width, const std::function<int(int size)>& width_at) {
  int size = 11;
  while (width_at(size) > picture_width - 5 && size > 6) --size;
  return size;
}

QImage ComposeStartPicture(const QString& file, const QString& copyright, const QString& third_text,
                           int form_font_height) {
  QImage picture;
  if (!picture.load(file)) return {};  // texts on an empty image show nothing
  // QPainter cannot draw on an image with a colour table, which a bitmap file may load as.
  picture = picture.convertToFormat(QImage::Format_RGB32);
  QPainter painter(&picture);
  painter.setPen(Qt::black);
  painter.setBackgroundMode(Qt::TransparentMode);

  QFont font = painter.font();
  font.setPointSize(10);
  painter.setFont(font);
  QFontMetrics metrics(font);
  uint32_t x = CopyrightX(picture.width(), metrics.horizontalAdvance(copyright));
  int y = CopyrightY(picture.height(), 0, form_font_height);
  if (x < static_cast<uint32_t>(picture.width())) {
    painter.drawText(static_cast<int>(x), y, metrics.horizontalAdvance(copyright) + 1, metrics.height(), Qt::AlignLeft,
                     copyright);
  }

  int size = ThirdTextSize(picture.width(), [&](int points) {
    QFont f = font;
    f.setPointSize(points);
    return QFontMetrics(f).horizontalAdvance(third_text);
  });
  font.setPointSize(size);
  painter.setFont(font);
  // The rectangle is as wide as the limit ThirdTextSize measured against, so a text that fitted
  // there is not cut.
  painter.drawText(QRect(5, 5, picture.width() - 5, QFontMetrics(font).height()), Qt::AlignLeft, third_text);
  return picture;
}

}  // namespace stavlin
