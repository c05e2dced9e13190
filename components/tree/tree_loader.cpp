// The object tree read from the configuration tables (see tree_loader.h for the hierarchy).
#include "components/tree/tree_loader.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <unordered_map>

#include "appbase/configuration/config_objects.h"
#include "components/data/kinds.h"
#include "components/data/tvolmora.h"
#include "components/lang/ml.h"
#include "platform/core/volmora.h"

namespace vgui {

// Builds the forest of server, group and object nodes from the configuration databases.
// LoadObjectTree chooses the servers, and for each of them LoadServer opens the database and reads
// the tables that the mode asks for into plain rows. Nest then turns the rows of one table into
// nodes and hangs each under its folder or, failing that, under the place its table calls for,
// such as a parameter's device. Sorting comes last, when all children are in place. A database
// error is turned into a message node below its server, so the other servers still load.
int TreeNode::Row() const {
  if (parent == nullptr) return 0;
  for (size_t i = 0; i < parent->children.size(); ++i) {
    if (parent->children[i].get() == this) return static_cast<int>(i);
  }
  return 0;
}

namespace {

// One row of a configuration table as the tree needs it.
struct Row {
  int id = 0;
  QString name;
  // An id in the same table. A value that matches no row, such as 0, means the row goes to its
  // natural place.
  int parent = 0;
  int type = 0;
  bool folder = false;
  int link = 0;  // devices: ConnId; parameters: DevId
};

// A table of the tree: its name, key, the shown name column, the kind bits.
struct ConfigTable {
  NodeTable table;
  // The columns must come in the order ReadRows expects, because they are read by number.
  const char* sql;
  uint32_t kind;
  const char* group;  // the group caption in the configuration tree
};

// Reads rows with columns id, name, parent, folder/type, link.
std::vector<Row> ReadRows(TVolmora& db, const char* sql, bool folder_is_type_zero) {
  std::vector<Row> rows;
  db.Execute(QString::fromUtf8(sql));
  while (db.Fetch() == 0) {
    Row r;
    r.id = db.GetInt(1);
    r.name = db.GetString(2);
    r.parent = db.GetInt(3);
    r.type = db.GetInt(4);
    // The fourth column has two readings: as a report's Type, 0 marks a folder, while as IsBranch
    // any value but 0 does.
    r.folder = folder_is_type_zero ? r.type == 0 : r.type != 0;
    // Of the queries here only the one for devices selects a fifth column; the other rows get link
    // 0.
    r.link = db.GetColNumber() >= 5 ? db.GetInt(5) : 0;
    rows.push_back(r);
  }
  return rows;
}

// The parameters and their folders (Type 0), linked to their devices.
std::vector<Row> ReadObjectRows(TVolmora& db) {
  std::vector<Row> rows;
  for (const vapp::config::Object& o : vapp::config::Objects(db.Database())) {
    Row r;
    r.id = static_cast<int>(o.id);
    r.name = QString::fromStdString(o.name);
    r.parent = static_cast<int>(o.parent);
    r.type = o.type;
    r.folder = o.type == 0;
    r.link = static_cast<int>(o.device);
    rows.push_back(r);
  }
  return rows;
}

std::unique_ptr<TreeNode> MakeNode(TreeNode::Role role, const QString& name, const QString& server) {
  auto node = std::make_unique<TreeNode>();
  node->role = role;
  node->name = name;
  node->server = server;
  return node;
}

std::unique_ptr<TreeNode> MakeGroup(const char* caption, NodeTable table, const QString& server) {
  auto node = MakeNode(TreeNode::Role::kGroup, Tr(caption), server);
  // The table lets the editor tell the groups apart: new parameters may go into a kObjects group
  // but not into one of devices.
  node->table = table;
  return node;
}

// Places the rows of one table: under their Parent when it is a folder row of the table (and no
// Parent cycle is met), otherwise where `natural` says. Returns the nodes by row id.
template <class Natural, class CanHold>
QHash<int, TreeNode*> Nest(const std::vector<Row>& rows, NodeTable table, uint32_t kind, const QString& server,
                           bool checkable, Natural natural, CanHold can_hold) {
  QHash<int, const Row*> by_id;
  // Holds pointers into `rows`, which must not change during the call. Ids must be unique, as all
  // the maps here are keyed by them.
  for (const Row& r : rows) by_id.insert(r.id, &r);
  auto folder_parent = [&](const Row& r) -> const Row* {
    const Row* p = by_id.value(r.parent, nullptr);
    // A row that is its own Parent counts as having none, and can_hold may turn down a parent that
    // exists.
    return p != nullptr && p != &r && can_hold(*p, r) ? p : nullptr;
  };
  // A row whose chain of folder parents comes back to itself goes to its natural place (rows
  // that only hang below such a cycle stay under their parent).
  auto in_cycle = [&](const Row& r) {
    // With rows 1 and 2 as each other's Parent, the chain from 1 runs 2, 1 and meets itself, so
    // both go to their natural places; nested, they would own each other and hang off no root. A
    // row 3 under 1 runs 1, 2, 1, stops at the repeated 1 and stays where it is. Without `seen`
    // that last walk would never end.
    QSet<int> seen;
    for (const Row* p = folder_parent(r); p != nullptr; p = folder_parent(*p)) {
      if (p->id == r.id) return true;
      if (seen.contains(p->id)) return false;
      seen.insert(p->id);
    }
    return false;
  };
  std::unordered_map<int, std::unique_ptr<TreeNode>> made;
  // All nodes are made before any is placed, so a child may come before its parent in the query
  // result.
  for (const Row& r : rows) {
    auto node = MakeNode(TreeNode::Role::kObject, r.name, server);
    node->table = table;
    // The mask keeps a large row id from spilling into the kind bits.
    node->oid = kind | (static_cast<uint32_t>(r.id) & ~ObjectKindMask);
    node->type = r.type;
    node->folder = r.folder;
    // For a device this is its own id, for a parameter or parameter folder the linked device. The
    // editor copies it into new parameters.
    node->device = table == NodeTable::kObjects ? r.link : table == NodeTable::kDevices ? r.id : 0;
    node->checkable = checkable && !r.folder;
    made[r.id] = std::move(node);
  }
  QHash<int, TreeNode*> placed;
  // Raw pointers are noted before ownership moves on; moving a unique_ptr leaves the node at its
  // address, so they remain good for the caller's lookups.
  for (const Row& r : rows) placed.insert(r.id, made[r.id].get());
  for (const Row& r : rows) {
    const Row* p = in_cycle(r) ? nullptr : folder_parent(r);
    TreeNode* target = p != nullptr ? placed.value(p->id) : natural(r);
    if (target != nullptr) target->Add(std::move(made[r.id]));
  }
  return placed;
}

bool Less(const std::unique_ptr<TreeNode>& a, const std::unique_ptr<TreeNode>& b) {
  if (a->role != b->role) return a->role == TreeNode::Role::kObject && b->role != TreeNode::Role::kObject;
  if (a->folder != b->folder) return a->folder;
  int c = a->name.compare(b->name, Qt::CaseInsensitive);
  // Names that differ only in case fall back to the row id, which keeps the order the same from
  // load to load: "Pump" with id 7 comes after "pump" with id 3.
  if (c != 0) return c < 0;
  return (a->oid & ~ObjectKindMask) < (b->oid & ~ObjectKindMask);
}

// Sorts the objects of every level; groups keep the order they were added in, after the objects.
void Sort(TreeNode* node) {
  // Two groups compare as equal, so it is the stable sort that keeps them in the order they were
  // added.
  std::stable_sort(node->children.begin(), node->children.end(), [](const auto& a, const auto& b) {
    bool ao = a->role == TreeNode::Role::kObject, bo = b->role == TreeNode::Role::kObject;
    if (ao != bo) return ao;
    return ao && Less(a, b);
  });
  for (auto& c : node->children) Sort(c.get());
}

// Connections > devices > parameter folders > parameters, and the two groups of the rest.
void LoadParameters(TVolmora& db, TreeNode* root, const TreeOptions& options) {
  const QString& server = root->server;
  bool multi = options.mode == kMultiChoice;
  auto conns = ReadRows(db, "SELECT ConnId, Name, Parent, IsBranch FROM TB_Connections WHERE ConnId>0", false);
  auto devs = ReadRows(db, "SELECT DevId, Name, Parent, IsBranch, ConnId FROM TB_Devices WHERE DevId>0", false);
  auto objs = ReadObjectRows(db);
  auto folders_only = [](const Row& p, const Row&) { return p.folder; };

  // The order of the three Nest calls matters: devices look up their connection in conn_nodes, and
  // parameters their device in dev_nodes.
  auto conn_nodes = Nest(conns, NodeTable::kConnections, okConnection, server, false,
                         [&](const Row&) { return root; }, folders_only);
  auto no_conn = MakeGroup("Устройства без соединения", NodeTable::kDevices, server);
  auto dev_nodes = Nest(devs, NodeTable::kDevices, okDevice, server, multi, [&](const Row& r) {
    TreeNode* conn = conn_nodes.value(r.link, nullptr);
    // A ConnId that is unknown or names a folder sends the device to the group for devices without
    // a connection.
    return conn != nullptr && !conn->folder ? conn : no_conn.get();
  }, folders_only);
  auto no_dev = MakeGroup("Параметры без устройства", NodeTable::kObjects, server);
  Nest(objs, NodeTable::kObjects, okParameter, server, multi, [&](const Row& r) {
    TreeNode* dev = dev_nodes.value(r.link, nullptr);
    return dev != nullptr && !dev->folder ? dev : no_dev.get();
  }, folders_only);
  if (!no_conn->children.empty()) root->Add(std::move(no_conn));
  // An editable tree keeps this group even when empty, which leaves a node on which a parameter
  // without a device can be created.
  if (!no_dev->children.empty() || options.editable) root->Add(std::move(no_dev));
}

// The configuration objects by table, each in a group of its own.
void LoadConfigObjects(TVolmora& db, TreeNode* root) {
  static const ConfigTable kTables[] = {
      {NodeTable::kModems, "SELECT ModId, Name, Parent, IsBranch FROM TB_Modems WHERE ModId>0", okModem, "Модемы"},
      {NodeTable::kReactions, "SELECT ReactId, Name, Parent, IsBranch FROM TB_Reactions WHERE ReactId>0",
       okReaction, "Реакции"},
      {NodeTable::kJobs, "SELECT DispId, ShName, Parent, IsBranch FROM TB_Sheduler WHERE DispId>0", okJob,
       "Задания"},
      {NodeTable::kDims, "SELECT DimId, Name, Parent, IsBranch FROM TB_Dim WHERE DimId>0", okDimension,
       "Единицы измерения"},
      {NodeTable::kTariffs, "SELECT TarifId, Name, Parent, IsBranch FROM TB_Tarif WHERE TarifId>0", okTariff,
       "Тарифы"},
  };
  for (const ConfigTable& t : kTables) {
    auto group = MakeGroup(t.group, t.table, root->server);
    // The raw pointer is taken for the lambda, since `group` gives up ownership when it is added
    // to the root. A table with no rows still shows its group.
    TreeNode* g = group.get();
    Nest(ReadRows(db, t.sql, false), t.table, t.kind, root->server, false,
         [&](const Row&) { return g; }, [](const Row& p, const Row&) { return p.folder; });
    root->Add(std::move(group));
  }
}

// Report folders (Type 0) hold anything; templates (Type 1) hold their papers (Type 2).
void LoadReports(TVolmora& db, TreeNode* root) {
  auto rows = ReadRows(db, "SELECT RepId, Name, Parent, Type FROM TB_Reports WHERE RepId>0", true);
  // Type alone decides the nesting here: a paper with another paper as Parent, or a template
  // inside a template, goes to the root instead.
  Nest(rows, NodeTable::kReports, okReport, root->server, false, [&](const Row&) { return root; },
       [](const Row& p, const Row& r) { return p.type == 0 || (p.type == 1 && r.type == 2); });
}

std::unique_ptr<TreeNode> LoadServer(const QString& server, const QString& shown, const TreeOptions& options) {
  auto root = MakeNode(TreeNode::Role::kServer, shown, server);
  // A server root holds what its tree shows: report rows, connections, or parameters.
  root->table = options.mode == kReportTree       ? NodeTable::kReports
                : options.mode == kConnectionTree ? NodeTable::kConnections
                                                  : NodeTable::kObjects;
  TVolmora db;
  db.Server = server;
  try {
    db.Open(QStringLiteral("VolmoraCNF"));
    switch (options.mode) {
      case kReportTree:
        LoadReports(db, root.get());
        break;
      case kConnectionTree:
        Nest(ReadRows(db, "SELECT ConnId, Name, Parent, IsBranch FROM TB_Connections WHERE ConnId>0", false),
             NodeTable::kConnections, okConnection, server, false, [&](const Row&) { return root.get(); },
             [](const Row& p, const Row&) { return p.folder; });
        break;
      case kConfigTree:
        LoadParameters(db, root.get(), options);
        LoadConfigObjects(db, root.get());
        break;
      default:
        LoadParameters(db, root.get(), options);
        break;
    }
  } catch (const DbError& e) {
    // Drops what was loaded before the failure, for example the parameters when a later table
    // can't be read, so a half-filled tree isn't taken for a complete one.
    root->children.clear();
    root->Add(MakeNode(TreeNode::Role::kMessage, QString::fromUtf8(e.what()), server));
  }
  Sort(root.get());
  return root;
}

int CollectRecord(const char* record, void* context) {
  // `context` must be the QStringList that the caller handed to VolmoraEnum; the record's text is
  // copied into it.
  static_cast<QStringList*>(context)->append(QString::fromUtf8(record));
  return 1;
}

}  // namespace

QString LocalServerName() {
  QStringList records;
  VolmoraEnum(CollectRecord, 3, &records);
  return records.isEmpty() ? QString() : records.first();
}

QStringList KnownServers() {
  QStringList records, servers;
  VolmoraEnum(CollectRecord, 0, &records);
  for (const QString& record : records) {
    QByteArray r = record.toUtf8();
    // Zeroed first, so a key that isn't filled in reads as an empty name and as flag 0.
    char name[128] = {0}, flag[16] = {0};
    StrGetKey(r.constData(), "NAME", name, sizeof name);
    StrGetKey(r.constData(), "FLAG", flag, sizeof flag);
    // An entry whose flag has the bit of value 8 is listed under the empty name, which
    // LoadObjectTree shows with the local server's name. FLAG 12 contains that bit, FLAG 4 does
    // not.
    servers << ((std::atoi(flag) & 8) != 0 ? QString() : QString::fromUtf8(name));
  }
  // The first entry is thus the empty name in each case, and the list is never empty.
  if (servers.isEmpty() || !servers.first().isEmpty()) servers.prepend(QString());
  return servers;
}

std::vector<std::unique_ptr<TreeNode>> LoadObjectTree(const TreeOptions& options) {
  QString local = LocalServerName();
  QStringList servers;
  if (options.mode == kConfigTree) servers = KnownServers();
  // The empty name and the local server's own name both count as listed, because KnownServers
  // already supplies the local entry.
  bool asked_listed = options.server.isEmpty() || options.server.compare(local, Qt::CaseInsensitive) == 0;
  for (const QString& s : servers) asked_listed = asked_listed || s.compare(options.server, Qt::CaseInsensitive) == 0;
  // Outside the configuration tree the list is still empty here, so the requested server becomes
  // the single root. With "" and "A" known, a request for "a" adds nothing, while "B" is added as
  // a third root.
  if (!asked_listed || servers.isEmpty()) servers << options.server;
  std::vector<std::unique_ptr<TreeNode>> roots;
  // The local name is just the caption; nodes loaded for the empty name keep it in `server`.
  for (const QString& s : servers) roots.push_back(LoadServer(s, s.isEmpty() ? local : s, options));
  return roots;
}

}  // namespace vgui
