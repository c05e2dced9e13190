// The lists of the configuration database (see config_lists.h).
#include "tools/Tolmen/config_lists.h"

#include <algorithm>
#include <functional>

#include "appbase/configuration/config_objects.h"

namespace tolmen {
namespace {

// Opens "VolmoraCNF", runs the query with its bound values, hands each row to `row`, and closes
// the source again, also when a call throws.
void EachRow(vgui::TVolmora& db, const QString& sql, const QVariantList& values, const std::function<void()>& row) {
  ConfigOpen open(db);
  db.ExecuteBound(sql, values);
  while (db.Fetch() == 0) row();
}

}  // namespace

ListPage ComputedParameters(vgui::TVolmora& db) {
  ListPage page{QStringLiteral("Список вычисляемых параметров"), {}, false};
  EachRow(db, QStringLiteral("SELECT ObjId,Name,Parent,DevId FROM TB_Objects WHERE Calc>0 ORDER BY Parent,ObjId"), {},
          [&] { page.entries.push_back(NameEntry(db.GetInt(1), db.GetInt(4), db.GetString(2))); });
  return page;
}

ListPage UnboundParameters(vgui::TVolmora& db) {
  ListPage page{QStringLiteral("Список не привязанных к устройствам параметров"), {}, true};
  EachRow(db,
          QStringLiteral("SELECT ObjId,Name,DevId FROM TB_Objects WHERE Type>0 "
                         "EXCEPT "
                         "SELECT ObjId,TB_Objects.Name,TB_Objects.DevId FROM TB_Objects,TB_Devices "
                         "WHERE TB_Objects.DevId=TB_Devices.DevId "
                         "ORDER BY ObjId"),
          {}, [&] { page.entries.push_back(DeviceEntry(db.GetInt(1), db.GetInt(3), db.GetString(2))); });
  return page;
}

ListPage DuplicatedParameters(vgui::TVolmora& db) {
  ListPage page{QStringLiteral("Список сдублированных параметров"), {}, true};
  // The run count of the pair of the row before; the first row has none before it.
  bool first = true;
  int prev_dev = 0, prev_mem = 0, run = 0;
  EachRow(db, QStringLiteral("SELECT ObjId,Name,DevId,MemInd FROM TB_Objects WHERE Type>0 ORDER BY DevId,MemInd,ObjId"),
          {}, [&] {
            int dev = db.GetInt(3), mem = db.GetInt(4);
            if (!first && dev == prev_dev && mem == prev_mem) {
              if (++run == 1) page.entries.push_back(DeviceEntry(db.GetInt(1), dev, db.GetString(2)));
            } else {
              run = 0;
            }
            first = false;
            prev_dev = dev;
            prev_mem = mem;
          });
  return page;
}

ListPage DeviceParameters(vgui::TVolmora& db, int dev_id) {
  ListPage page{QStringLiteral("Список параметров устройства"), {}, true};
  std::vector<vapp::config::Object> rows;
  {
    ConfigOpen open(db);
    rows = vapp::config::DeviceObjects(db.Database(), static_cast<uint32_t>(dev_id));
  }
  // By MemInd and id already: by parent first.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.parent < b.parent; });
  for (const vapp::config::Object& o : rows) {
    page.entries.push_back(NameEntry(static_cast<int>(o.id), static_cast<int>(o.device), QString::fromStdString(o.name)));
  }
  return page;
}

}  // namespace tolmen
