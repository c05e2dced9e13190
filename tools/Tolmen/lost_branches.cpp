// The analysis and repair of lost branches (see lost_branches.h).
#include "tools/Tolmen/lost_branches.h"

#include <QHash>

#include "appbase/configuration/config_objects.h"
#include "components/app/prompter.h"
#include "components/data/kinds.h"
#include "components/tree/tree_editor.h"
#include "tools/Tolmen/config_lists.h"

namespace tolmen {

std::vector<ObjectRow> ReadObjects(vgui::TVolmora& db) {
  std::vector<ObjectRow> rows;
  for (const vapp::config::Object& o : vapp::config::Objects(db.Database())) {
    rows.push_back({static_cast<int>(o.id), static_cast<int>(o.parent), static_cast<int>(o.device)});
  }
  return rows;
}

std::vector<size_t> FindLostTops(std::vector<ObjectRow>& rows) {
  QHash<int, size_t> at;
  for (size_t i = 0; i < rows.size(); ++i) at.insert(rows[i].obj_id, i);
  // Rows known to reach the root; a walk stops at one of them.
  std::vector<bool> rooted(rows.size(), false);
  std::vector<size_t> tops;
  std::vector<bool> in_walk(rows.size(), false);
  std::vector<size_t> walk;
  for (size_t j = 0; j < rows.size(); ++j) {
    size_t top = j;
    walk.assign(1, j);
    in_walk[j] = true;
    bool lost = false;
    for (;;) {
      if (rooted[top] || rows[top].parent == 0) break;
      auto found = at.constFind(rows[top].parent);
      if (found == at.constEnd()) {
        lost = true;  // an id that no row has: the last row reached heads the branch
        break;
      }
      if (in_walk[*found]) {
        top = *found;  // back to a row of this walk: the cycle is cut where the walk entered it
        lost = true;
        break;
      }
      top = *found;
      walk.push_back(top);
      in_walk[top] = true;
    }
    if (lost) {
      tops.push_back(top);
      rows[top].parent = 0;
    }
    // Every row of the walk now reaches the root (through the new top, if one was found).
    for (size_t i : walk) {
      rooted[i] = true;
      in_walk[i] = false;
    }
  }
  return tops;
}

QString TopName(vgui::TVolmora& db, int obj_id) {
  if (std::optional<std::string> name = vapp::config::ObjectName(db.Database(), static_cast<uint32_t>(obj_id))) {
    return QString::fromStdString(*name);
  }
  return QStringLiteral("Параметр %1").arg(obj_id);
}

void BranchRepair::Hang(int top) {
  // The holder's id comes from the core's allocator before the transaction (the allocator
  // commits on its own connection state); should the repair fail, that id just stays unused.
  int holder = holder_;
  if (holder == 0) {
    holder = db_.GetNewId(QStringLiteral("TB_Objects"), QStringLiteral("ObjId"));
    if (holder <= 0) throw vgui::DbError("Нет нового номера для TB_Objects");
  }
  vapp::Transaction tx(db_.Database());
  if (holder_ == 0) {
    db_.ExecuteBound(QStringLiteral("INSERT INTO TB_Objects(ObjId,Type,Parent,Name,ShortName) VALUES(?,0,0,?,?)"),
                     {holder, QString::fromUtf8(kHolderName), QString::fromUtf8(kHolderShortName)});
  }
  db_.ExecuteBound(QStringLiteral("UPDATE TB_Objects SET Parent=? WHERE ObjId=?"), {holder, top});
  tx.Commit();
  holder_ = holder;
}

ListPage LostBranches(vgui::TVolmora& db, const std::function<void(int top)>& repaired) {
  ListPage page{QStringLiteral("Список утерянных ветвей"), {}, true};
  ConfigOpen open(db);
  std::vector<ObjectRow> rows = ReadObjects(db);
  const std::vector<size_t> tops = FindLostTops(rows);
  BranchRepair repair(db);
  bool asking = true;
  for (size_t t : tops) {
    const ObjectRow& row = rows[t];
    QString name = TopName(db, row.obj_id);
    page.entries.push_back(NameEntry(row.obj_id, row.dev_id, name));
    if (!asking) continue;
    auto answer = vgui::CurrentPrompter().Ask(
        QStringLiteral("Анализ висящих ветвей"),
        QStringLiteral("Обнаружена висящая ветвь \"%1\"\nКорректировать?").arg(name),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, vgui::Prompter::Icon::kQuestion);
    if (answer == QMessageBox::Cancel) return page;  // what was listed stays
    if (answer != QMessageBox::Yes) continue;
    if (!vgui::HasRight(vgui::rtConfig)) {
      asking = false;
      continue;
    }
    repair.Hang(row.obj_id);
    if (repaired) repaired(row.obj_id);
  }
  return page;
}

}  // namespace tolmen
