// The program panel's contents (see panel_model.h).
#include "shell/panel_model.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include "shell/ini_file.h"

namespace stavlin {
namespace {

// Keeps the captions, pictures and paths of the panel's groups in parallel lists matched by
// position. Apply first rebuilds the lists from the built-in tables and then lays the settings
// file over them, so a missing or unreadable file leaves just the built-in items. Items joins the
// lists into rows and takes the number of rows from the pictures, so an entry without a picture
// does not appear. Text is drawn into the built-in pictures, so a QGuiApplication must exist
// before a PanelModel is built.
const char* const kGroupCaptions[kPanelGroups] = {"Отчёты", "Администрирование", "Данные", "Доп. программы"};

// The first three rows fix how many items their groups have, whatever the settings file says. The
// two captions of the fourth row get no picture, so Items returns nothing for that group until a
// file gives it entries.
const std::vector<std::vector<const char*>> kBuiltinCaptions = {
    {"Создание шаблонов", "Генерация отчётов"},
    {"Конфигуратор", "Пользователи", "Журнал событий", "Помощник VolmoraCNF", "XML-Конфигуратор"},
    {"Ручной опрос", "Просмотр данных", "XML консоль", "Проверка полноты БД", "Ручной ввод"},
    {"(резерв)", "(резерв)"},
};

// The number of built-in pictures per group (the fourth has none).
int BuiltinCount(int group) { return group < 3 ? static_cast<int>(kBuiltinCaptions[group].size()) : 0; }

// A picture file as a 50 x 50 picture with a transparent background (the colour of its
// bottom-left pixel), or a blank one when it does not load.
QImage LoadPicture(const QString& file) {
  QImage image;
  if (!image.load(file)) return BlankPicture();
  image = image.convertToFormat(QImage::Format_ARGB32);
  // Read before the loop changes any pixel. The comparison below is exact, and it also clears
  // pixels of this colour inside the drawing.
  QRgb background = image.pixel(0, image.height() - 1);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) == background) image.setPixel(x, y, qRgba(0, 0, 0, 0));
    }
  }
  // Scaled only after the background is cleared, because smooth scaling mixes neighbouring colours
  // and the exact comparison would then miss the edges. A 100 x 50 file becomes 50 x 25 and is
  // drawn at x 0, y 12.
  QImage scaled = image.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QImage picture = BlankPicture();
  QPainter painter(&picture);
  painter.drawImage((kIconSize - scaled.width()) / 2, (kIconSize - scaled.height()) / 2, scaled);
  return picture;
}

}  // namespace

QImage BlankPicture() {
  QImage image(kIconSize, kIconSize, QImage::Format_ARGB32);
  // A new QImage has undefined pixels, so without this fill the parts nobody draws on would show
  // garbage.
  image.fill(Qt::transparent);
  return image;
}

QImage BuiltinPicture(int group, int item) {
  static const QColor colours[3] = {QColor(0x2E, 0x7D, 0x32), QColor(0x15, 0x65, 0xC0), QColor(0xC6, 0x28, 0x28)};
  QImage image = BlankPicture();
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // Item 0 keeps the plain colour (factor 100), item 4 gets factor 148, so neighbours in a group
  // differ in shade.
  painter.setBrush(colours[group % 3].lighter(100 + 12 * item));
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(QRectF(3, 3, kIconSize - 6, kIconSize - 6), 8, 8);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPixelSize(22);
  font.setBold(true);
  painter.setFont(font);
  // Indexed without a check: group and item must name an entry of kBuiltinCaptions.
  QString caption = QString::fromUtf8(kBuiltinCaptions[group][item]);
  painter.drawText(image.rect(), Qt::AlignCenter, caption.left(1).toUpper());
  return image;
}

PanelModel::PanelModel() { Apply(QString()); }

QString PanelModel::GroupCaption(int group) {
  return group >= 0 && group < kPanelGroups ? QString::fromUtf8(kGroupCaptions[group]) : QString();
}

void PanelModel::Apply(const QString& ini_file) {
  for (int g = 0; g < kPanelGroups; ++g) {
    captions_[g].clear();
    pictures_[g].clear();
    for (const char* c : kBuiltinCaptions[g]) captions_[g] << QString::fromUtf8(c);
    for (int i = 0; i < BuiltinCount(g); ++i) pictures_[g].push_back(BuiltinPicture(g, i));
  }
  // The paths are appended below, so entries left from an earlier call would shift the new ones
  // away from their captions.
  paths_.clear();

  IniFile ini;
  if (ini_file.isEmpty() || !QFileInfo::exists(ini_file) || !ini.Load(ini_file)) return;
  for (int g = 0; g < kPanelGroups; ++g) {
    QString section = QStringLiteral("panel%1").arg(g + 1);
    int count = ini.Int(section, QStringLiteral("count"), -1);
    if (count == -1) continue;
    bool extra = g == kPanelGroups - 1;
    // In the first three groups count only switches the section on: with count=1 in panel2 all
    // five texts and icons are still looked up. In the fourth it is the number of entries, and a
    // negative one other than -1 gives none.
    int entries = extra ? std::max(count, 0) : BuiltinCount(g);
    if (extra) {
      captions_[g].clear();
      // Empty places first, because the loop below assigns captions by index.
      for (int n = 0; n < entries; ++n) captions_[g] << QString();
    }
    for (int n = 1; n <= entries; ++n) {
      QString text = ini.Text(section, QStringLiteral("text%1").arg(n));
      if (extra) {
        // Appended even when empty, so that paths_[i] stays with caption i.
        paths_ << ini.Text(section, QStringLiteral("path%1").arg(n));
        captions_[g][n - 1] = QStringLiteral("Программа");
      }
      if (!text.isEmpty()) captions_[g][n - 1] = text;
      QString icon = ini.Text(section, QStringLiteral("icon%1").arg(n));
      QImage picture;
      if (!icon.isEmpty()) {
        // A relative name is tried from the current directory first and only then from the
        // settings file's directory.
        if (QFileInfo(icon).isRelative() && !QFileInfo::exists(icon)) icon = QFileInfo(ini_file).dir().filePath(icon);
        picture = LoadPicture(icon);
      } else if (extra) {
        picture = BlankPicture();
      } else {
        continue;  // the built-in picture stays
      }
      auto& list = pictures_[g];
      // Built-in pictures are already there and get replaced. The fourth group's list starts empty
      // and grows by one each pass, so entry n lands at index n - 1.
      if (static_cast<int>(list.size()) >= n) {
        list[n - 1] = picture;
      } else {
        list.push_back(picture);
      }
    }
  }
}

std::vector<PanelItem> PanelModel::Items(int group) const {
  std::vector<PanelItem> items;
  if (group < 0 || group >= kPanelGroups) return items;
  for (size_t i = 0; i < pictures_[group].size(); ++i) {
    PanelItem item;
    item.caption = static_cast<qsizetype>(i) < captions_[group].size() ? captions_[group][i] : QString();
    item.picture = pictures_[group][i];
    if (group == kPanelGroups - 1 && static_cast<qsizetype>(i) < paths_.size()) item.path = paths_[i];
    items.push_back(item);
  }
  return items;
}

}  // namespace stavlin
