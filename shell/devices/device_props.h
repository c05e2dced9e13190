// The properties of a device in TB_Prop (Id = okDevice + DevId) without windows: what the
// property editor shows (its caption, the rows, the list of known keys from TB_Strings part 8)
// and its save: keys no longer in the grid deleted, new ones inserted, changed values updated,
// blanks of a key written as "_", all in one transaction with the values bound.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace vgui {
class TVolmora;
}

namespace stavlin::devices {

struct Property {
  QString key, value;
  bool operator==(const Property&) const = default;
};

// "Редактирование свойств устройства [serial] name"; nothing when the device has no row.
std::optional<QString> PropertyCaption(vgui::TVolmora& cnf, int dev);
// The stored properties of the device in the order the database gives them.
std::vector<Property> ReadProperties(vgui::TVolmora& cnf, int dev);
// The key list: "name - comment" of every known key, then "НовоеСвойство".
QStringList KeyList(vgui::TVolmora& cnf);
// The key of a key-list entry: its text up to " -", or the whole text.
QString KeyOfEntry(const QString& entry);
// The key as stored: each blank as "_".
QString StoredKey(const QString& key);

// Writes the grid's rows as the device's properties with the time mark `now`. Nothing, or the
// database's text of why it failed (then nothing was changed).
std::optional<QString> SaveProperties(vgui::TVolmora& cnf, int dev, const std::vector<Property>& rows, uint32_t now);

}  // namespace stavlin::devices
