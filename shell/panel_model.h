// The program panel's contents, without widgets: four groups of items with captions and 50 x 50
// pictures. The first three groups have built-in items; "App.ini" beside the shell can rename
// them and give them other pictures, and fills the fourth group ("Доп. программы") with a site's
// own entries, each a file to open. The file is read afresh each time a group is shown.
//
//   [panel1] .. [panel3]   count (present and not -1: the section applies), textN, iconN
//   [panel4]               count (the number of entries), textN (default "Программа"), pathN,
//                          iconN (default a blank picture)
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <array>
#include <vector>

namespace stavlin {

inline constexpr int kPanelGroups = 4;
inline constexpr int kIconSize = 50;

struct PanelItem {
  QString caption;
  QImage picture;
  QString path;  // the extra programs' group only
};

class PanelModel {
 public:
  PanelModel();

  // The caption of group button g (0..3).
  static QString GroupCaption(int group);

  // Builds the groups from the built-in items and applies the settings file when it exists.
  void Apply(const QString& ini_file);

  // The items group g shows: one per picture, with the caption of the same position.
  std::vector<PanelItem> Items(int group) const;

 private:
  std::array<QStringList, kPanelGroups> captions_;
  std::array<std::vector<QImage>, kPanelGroups> pictures_;
  QStringList paths_;  // the extra programs' entries
};

// The built-in picture of an item of the first three groups.
QImage BuiltinPicture(int group, int item);
// A blank picture.
QImage BlankPicture();

}  // namespace stavlin
