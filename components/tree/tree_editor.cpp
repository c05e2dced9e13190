// The editing commands of the object tree (see tree_editor.h).
#include "components/tree/tree_editor.h"

#include <ctime>

#include "components/app/prompter.h"
#include "components/data/kinds.h"
#include "components/data/tvolmora.h"
#include "components/data/unit_routines.h"
#include "components/lang/ml.h"
#include "platform/core/volmora.h"

namespace vgui {
namespace {

// Carries out the tree's editing commands as SQL on the configuration database of the clicked
// node's server. RunTreeCommand lets a command through only if CanRun accepts it, then hands it to
// the creating, renaming or deleting routine. Each of these checks the user's right, asks for a
// name or a confirmation, opens the database, writes with bound values and calls RefreshCash. The
// nodes themselves are only read, so a tree on screen shows the change after it is loaded again.
// The returned object id tells the caller what to select then.
struct TableInfo {
  // Null when no table stands behind the node; CanRun relies on this to refuse a rename.
  const char* table;
  const char* key;
  const char* name;
  bool modified;  // has TmModif
  // Counted in QString characters after trimming, and inclusive: with 64, a name of 64 characters
  // passes and one of 65 is refused.
  int max_name;
};

TableInfo InfoOf(NodeTable t) {
  switch (t) {
    case NodeTable::kObjects: return {"TB_Objects", "ObjId", "Name", true, 255};
    case NodeTable::kDevices: return {"TB_Devices", "DevId", "Name", true, 255};
    case NodeTable::kConnections: return {"TB_Connections", "ConnId", "Name", true, 255};
    case NodeTable::kModems: return {"TB_Modems", "ModId", "Name", true, 255};
    case NodeTable::kReactions: return {"TB_Reactions", "ReactId", "Name", true, 255};
    case NodeTable::kJobs: return {"TB_Sheduler", "DispId", "ShName", true, 64};
    case NodeTable::kDims: return {"TB_Dim", "DimId", "Name", false, 64};
    case NodeTable::kTariffs: return {"TB_Tarif", "TarifId", "Name", false, 255};
    case NodeTable::kReports: return {"TB_Reports", "RepId", "Name", true, 255};
    case NodeTable::kNone: break;
  }
  return {nullptr, nullptr, nullptr, false, 0};
}

int RowId(const TreeNode* n) { return static_cast<int>(RowOf(n->oid)); }
// Seconds since 1970, taken through an unsigned 32-bit value and then widened, so the number stays
// positive past 2038, up to 2106.
qint64 Now() { return static_cast<qint64>(static_cast<uint32_t>(std::time(nullptr))); }

// The place new rows go: for parameters a server, the parameters' group, a device or a parameter
// folder; for reports a server of the report tree or a report folder. Walks up from the node.
const TreeNode* PlaceOf(const TreeNode* n, bool reports) {
  for (; n != nullptr; n = n->parent) {
    if (n->role == TreeNode::Role::kServer) {
      // The loader gives the root of a connection tree a table of its own, so new parameters find
      // no place there.
      return n->table == (reports ? NodeTable::kReports : NodeTable::kObjects) ? n : nullptr;
    }
    if (reports) {
      if (n->table == NodeTable::kReports && n->type == 0) return n;
      // Templates and their papers can't take new rows, so the search moves on to the parent, up
      // to a folder or the server.
      continue;
    }
    if (n->role == TreeNode::Role::kGroup) return n->table == NodeTable::kObjects ? n : nullptr;
    if (n->table == NodeTable::kObjects && n->folder) return n;
    if (n->table == NodeTable::kDevices && !n->folder) return n;
    // A plain parameter passes and the search goes on with its parent. Other objects, such as a
    // connection or a device folder, end it with no place.
    if (n->table != NodeTable::kObjects) return nullptr;
  }
  return nullptr;
}

// Whether the node belongs to a report tree.
bool InReportTree(const TreeNode* n) {
  while (n->parent != nullptr) n = n->parent;
  return n->table == NodeTable::kReports;
}

// Asks a name; nothing when cancelled, empty or too long (the last with a message).
std::optional<QString> AskName(const QString& title, const QString& initial, int max_chars) {
  auto name = CurrentPrompter().AskText(title, Tr("Имя"), initial);
  if (!name) return std::nullopt;
  QString n = name->trimmed();
  if (n.isEmpty()) return std::nullopt;
  if (n.size() > max_chars) {
    CurrentPrompter().Message(ProgramTitle(), Tr("Имя слишком длинное"), Prompter::Icon::kWarning);
    return std::nullopt;
  }
  return n;
}

int CurrentUserId() {
  char info[512] = {0};
  int rights = 0;
  return GetUserInfo(info, &rights);
}

void OpenConfig(TVolmora& db, const TreeNode* n) {
  // The server must be set before Open, which is told just the name of the database.
  db.Server = n->server;
  db.Open(QStringLiteral("VolmoraCNF"));
}

// True when the query gives at least one row.
bool Any(TVolmora& db, const QString& sql, const QVariantList& values) {
  db.ExecuteBound(sql, values);
  return db.Fetch() == 0;
}

std::optional<uint32_t> NewRow(TreeCommand command, const TreeNode* node) {
  bool reports = InReportTree(node);
  bool folder = command == TreeCommand::kNewFolder;
  const TreeNode* place = PlaceOf(node, reports);
  // Place, right and name are settled before the database is opened, so a cancelled command costs
  // no connection and no new id.
  if (place == nullptr) return std::nullopt;
  if (!HasRight(reports ? rtTemplates : rtConfig)) return std::nullopt;
  const char* caption = folder ? "Новая папка" : reports ? "Новый шаблон" : "Новый параметр";
  auto name = AskName(Tr(caption), Tr(caption), 255);
  if (!name) return std::nullopt;
  TVolmora db;
  OpenConfig(db, node);
  // Parent is filled in only below a folder; elsewhere it is 0 and the loader finds the place by
  // DevId. A parameter made on device 5 gets Parent 0 and DevId 5, while one made in folder 12 of
  // that device gets Parent 12 and DevId 5.
  int parent = place->role == TreeNode::Role::kObject && place->folder ? RowId(place) : 0;
  uint32_t oid;
  if (reports) {
    int id = db.GetNewId(QStringLiteral("TB_Reports"), QStringLiteral("RepId"));
    if (id <= 0) throw DbError(ML("Нет нового номера для TB_Reports"));
    db.ExecuteBound(QStringLiteral("INSERT INTO TB_Reports(RepId, Parent, Type, Name, Media, UserId, TmCreate, TmModif) "
                                   "VALUES(?, ?, ?, ?, ?, ?, ?, ?)"),
                    {id, parent, folder ? 0 : 1, QuoteSafe(*name), folder ? QVariant() : QVariant(QStringLiteral("EXCEL")),
                     CurrentUserId(), Now(), Now()});
    // Built from kind and row id as the loader does it, so the caller can find the new node by
    // this id after a reload.
    oid = okReport | static_cast<uint32_t>(id);
  } else {
    int id = db.GetNewId(QStringLiteral("TB_Objects"), QStringLiteral("ObjId"));
    if (id <= 0) throw DbError(ML("Нет нового номера для TB_Objects"));
    // The loader stores a device's own id in its node and the linked device's id in a parameter
    // folder, so one field serves both. On a server or group the result is 0, and the parameter
    // shows up among those without a device.
    int device = place->role == TreeNode::Role::kObject ? place->device : 0;
    db.ExecuteBound(QStringLiteral("INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, TmCreate, TmModif) "
                                   "VALUES(?, ?, ?, ?, ?, ?, ?)"),
                    {id, parent, QuoteSafe(*name), folder ? 0 : 1, device, Now(), Now()});
    oid = okParameter | static_cast<uint32_t>(id);
  }
  // The write is flushed before RefreshCash announces the object.
  db.Flush();
  RefreshCash(static_cast<int>(oid));
  return oid;
}

std::optional<uint32_t> Rename(const TreeNode* node) {
  TableInfo info = InfoOf(node->table);
  if (!HasRight(node->table == NodeTable::kReports ? rtTemplates : rtConfig)) return std::nullopt;
  auto name = AskName(Tr("Переименовать"), node->name, info.max_name);
  // An unchanged name counts as nothing written, so TmModif keeps its old value.
  if (!name || *name == node->name) return std::nullopt;
  TVolmora db;
  OpenConfig(db, node);
  // The table and column names are the tree's own; the values are bound.
  QVariantList values{QuoteSafe(*name)};
  QString set = QStringLiteral("%1=?").arg(QString::fromLatin1(info.name));
  if (info.modified) {
    set += QStringLiteral(", TmModif=?");
    values.push_back(Now());
  }
  values.push_back(RowId(node));
  db.ExecuteBound(QStringLiteral("UPDATE %1 SET %2 WHERE %3=?")
                      .arg(QString::fromLatin1(info.table), set, QString::fromLatin1(info.key)),
                  values);
  db.Flush();
  RefreshCash(static_cast<int>(node->oid));
  return node->oid;
}

std::optional<uint32_t> Delete(const TreeNode* node) {
  TableInfo info = InfoOf(node->table);
  if (!HasRight(node->table == NodeTable::kReports ? rtTemplates : rtConfig)) return std::nullopt;
  QString question = Tr("Удалить \"%1\"?").arg(node->name);
  if (CurrentPrompter().Ask(ProgramTitle(), question, QMessageBox::Yes | QMessageBox::No, Prompter::Icon::kQuestion) !=
      QMessageBox::Yes) {
    return std::nullopt;
  }
  TVolmora db;
  OpenConfig(db, node);
  int id = RowId(node);
  QString table = QString::fromLatin1(info.table), key = QString::fromLatin1(info.key);
  auto refuse = [&](const char* why) -> std::optional<uint32_t> {
    CurrentPrompter().Message(ProgramTitle(), Tr(why), Prompter::Icon::kWarning);
    return std::nullopt;
  };
  // A row that names itself as Parent is not its own child, which matches how the loader nests
  // rows; without the second condition such a row could never be deleted.
  if (Any(db, QStringLiteral("SELECT %1 FROM %2 WHERE Parent=? AND %1<>?").arg(key, table), {id, id})) {
    return refuse("Удаление невозможно: объект не пуст");
  }
  // Only parameters and their folders are checked for references. A row whose CalcId points to
  // itself doesn't block its own deletion.
  if (node->table == NodeTable::kObjects &&
      (Any(db, QStringLiteral("SELECT ObjId FROM TB_Depend WHERE BaseId=?"), {id}) ||
       Any(db, QStringLiteral("SELECT ObjId FROM TB_Objects WHERE CalcId=? AND ObjId<>?"), {id, id}))) {
    return refuse("Удаление невозможно, т.к. существует ссылка на этот объект");
  }
  // The row and its dependency rows go together: a failure of either leaves both.
  vapp::Transaction tx(db.Database());
  db.ExecuteBound(QStringLiteral("DELETE FROM %1 WHERE %2=?").arg(table, key), {id});
  db.ExecuteBound(QStringLiteral("DELETE FROM TB_Depend WHERE ObjId=?"), {static_cast<int>(node->oid)});
  tx.Commit();
  RefreshCash(static_cast<int>(node->oid));
  // The node is still in memory although its row is gone, so its parent can be read here; a server
  // or group as parent gives 0.
  const TreeNode* up = node->parent;
  return up != nullptr && up->IsObject() ? up->oid : 0u;
}

}  // namespace

bool HasRight(int needed) {
  int rights = GetRights(ML("Зарегистрируйтесь!"), 1, needed);
  // All bits of `needed` must be present: with needed 6 and rights 4 the result is 4, not 6, and
  // the command is refused.
  if ((rights & needed) == needed) return true;
  CurrentPrompter().Message(ProgramTitle(), Tr("Недостаточно прав для этой команды"), Prompter::Icon::kWarning);
  return false;
}

bool CanRun(TreeCommand command, const TreeNode* node) {
  // This comes first because InReportTree follows the parent pointers without a null check.
  if (node == nullptr || node->role == TreeNode::Role::kMessage) return false;
  bool reports = InReportTree(node);
  switch (command) {
    case TreeCommand::kNewFolder:
      return PlaceOf(node, reports) != nullptr;
    case TreeCommand::kNewParameter:
      return !reports && PlaceOf(node, false) != nullptr;
    case TreeCommand::kNewTemplate:
      return reports && PlaceOf(node, true) != nullptr;
    case TreeCommand::kRename:
      return node->IsObject() && InfoOf(node->table).table != nullptr;
    case TreeCommand::kDelete:
      // Devices, connections and the other configuration objects can be renamed but not deleted
      // from the tree.
      return node->IsObject() && (node->table == NodeTable::kObjects || node->table == NodeTable::kReports);
  }
  return false;
}

std::optional<uint32_t> RunTreeCommand(TreeCommand command, const TreeNode* node) {
  // Checked again here even if the caller did so: the routines below count on a node that isn't
  // null and, for rename and delete, on a known table.
  if (!CanRun(command, node)) return std::nullopt;
  switch (command) {
    case TreeCommand::kNewFolder:
    case TreeCommand::kNewParameter:
    case TreeCommand::kNewTemplate:
      return NewRow(command, node);
    case TreeCommand::kRename:
      return Rename(node);
    case TreeCommand::kDelete:
      return Delete(node);
  }
  return std::nullopt;
}

}  // namespace vgui
