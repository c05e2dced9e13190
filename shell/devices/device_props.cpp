// The device properties (see device_props.h).
#include "shell/devices/device_props.h"

#include <algorithm>
#include <deque>
#include <string>

#include "components/data/kinds.h"
#include "components/data/tvolmora.h"
#include "platform/core/volmora.h"

namespace stavlin::devices {
namespace {

using vcore::odbc::Param;

// Reads a device's properties for a grid and writes the edited grid back as a set of differences.
// Reading and saving both go through the owner id made here, so they reach the same rows. The save
// reads the stored rows first, then deletes, inserts and updates in one transaction, and reports
// failure as text instead of throwing database errors.
int OwnerOf(int dev) { return static_cast<int>(vgui::okDevice + static_cast<uint32_t>(dev)); }

}  // namespace

std::optional<QString> PropertyCaption(vgui::TVolmora& cnf, int dev) {
  cnf.ExecuteBound(QStringLiteral("SELECT SerialNumb,Name FROM TB_Devices WHERE DevId=?"), {dev});
  if (cnf.Fetch() != 0) return std::nullopt;
  return QStringLiteral("Редактирование свойств устройства [%1] %2").arg(cnf.GetString(1), cnf.GetString(2));
}

std::vector<Property> ReadProperties(vgui::TVolmora& cnf, int dev) {
  std::vector<Property> out;
  // Columns count from 1, so the value is column 3; PrpName is selected but not used.
  cnf.ExecuteBound(QStringLiteral("SELECT PrpKey,PrpName,PrpVal FROM TB_Prop WHERE Id=?"), {OwnerOf(dev)});
  while (cnf.Fetch() == 0) out.push_back({cnf.GetString(1), cnf.GetString(3)});
  return out;
}

QStringList KeyList(vgui::TVolmora& cnf) {
  QStringList out;
  cnf.Execute(QStringLiteral("SELECT Name,Comment FROM TB_Strings WHERE Part=8"));
  while (cnf.Fetch() == 0) out << cnf.GetString(1) + QStringLiteral(" - ") + cnf.GetString(2);
  out << QStringLiteral("НовоеСвойство");
  return out;
}

QString KeyOfEntry(const QString& entry) {
  // The first " -" ends the key: "Ктт - коэффициент тока" gives "Ктт". An entry without it, such
  // as the last one of the list, is returned whole.
  int dash = entry.indexOf(QStringLiteral(" -"));
  return dash >= 0 ? entry.left(dash) : entry;
}

QString StoredKey(const QString& key) {
  QString out = key;
  out.replace(QLatin1Char(' '), QLatin1Char('_'));
  return out;
}

std::optional<QString> SaveProperties(vgui::TVolmora& cnf, int dev, const std::vector<Property>& rows, uint32_t now) {
  const int owner = OwnerOf(dev);
  std::vector<Property> stored;
  try {
    cnf.ExecuteBound(QStringLiteral("SELECT PrpKey,PrpVal FROM TB_Prop WHERE Id=?"), {owner});
    while (cnf.Fetch() == 0) stored.push_back({cnf.GetString(1), cnf.GetString(2)});
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  const int h = cnf.Handle();
  auto error = [h] {
    char buffer[1024] = {};
    ODBC_GetError(h, sizeof buffer, buffer);
    return QString::fromUtf8(buffer);
  };
  // A deque does not move its strings as it grows, so a Param that refers to one stays valid while
  // more are added.
  std::deque<std::string> texts;
  auto text = [&texts](const QString& t) { return Param::Text(texts.emplace_back(t.toStdString())); };
  auto run = [h](const char* sql, std::initializer_list<Param> params) {
    return ODBC_ExecuteBound(h, sql, params.begin(), static_cast<int>(params.size())) != 0;
  };
  try {
    vapp::Transaction tx(cnf.Database());
    bool ok = true;
    for (const Property& s : stored) {
      bool kept = false;
      // The grid's key is compared as typed. A row "Ктт ввод 1" does not keep a stored
      // "Ктт_ввод_1"; that row is deleted and inserted again below.
      for (const Property& r : rows) kept = kept || r.key == s.key;
      // After the first failure ok stops further statements, so the error text read at the end is
      // still that of the failed one.
      if (!kept) ok = ok && run("DELETE FROM TB_Prop WHERE Id=? AND PrpKey=?", {Param::Int(owner), text(s.key)});
    }
    std::vector<Property> written;  // what the table holds after the deletes and the rows so far
    for (const Property& s : stored) {
      bool kept = false;
      for (const Property& r : rows) kept = kept || r.key == s.key;
      if (kept) written.push_back(s);
    }
    for (const Property& r : rows) {
      if (!ok) break;
      QString key = StoredKey(r.key);
      // Two grid rows may end in the same stored key, such as "a b" and "a_b". The first is
      // inserted, the second finds it here and becomes an update, so the later value wins.
      auto at = std::find_if(written.begin(), written.end(), [&](const Property& p) { return p.key == key; });
      if (at == written.end()) {
        ok = run("INSERT INTO TB_Prop(Id,PrpKey,PrpVal,TmCreate,TmModif) VALUES (?,?,?,?,?)",
                 {Param::Int(owner), text(key), text(r.value), Param::Int(now), Param::Int(now)});
        written.push_back({key, r.value});
      } else if (at->value != r.value) {
        // Reached only for a changed value, so an untouched property keeps its old TmModif.
        ok = run("UPDATE TB_Prop SET PrpVal=?,TmModif=? WHERE Id=? AND PrpKey=?",
                 {text(r.value), Param::Int(now), Param::Int(owner), text(key)});
        at->value = r.value;
      }
    }
    if (!ok) return error();  // read before the rollback at the end of the scope
    tx.Commit();
  } catch (const vapp::DbError& e) {
    return QString::fromUtf8(e.what());
  }
  return std::nullopt;
}

}  // namespace stavlin::devices
