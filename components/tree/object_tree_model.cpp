// The item model over the tree nodes.
#include "components/tree/object_tree_model.h"

#include <QApplication>
#include <QFont>
#include <QStyle>
#include <functional>

namespace vgui {

// Serves a forest of TreeNode objects to Qt views as a one-column item model. The model owns the
// nodes through roots_, and an index carries the raw address of its node, so Node turns an index
// into a node and IndexOf goes back by way of the node's parent pointer. Searches by id or check
// state walk the nodes depth first, a parent before its children. SetRoots swaps the whole forest
// inside a model reset, after which earlier indexes and node pointers must no longer be used.
ObjectTreeModel::ObjectTreeModel(QObject* parent) : QAbstractItemModel(parent) {}
ObjectTreeModel::~ObjectTreeModel() = default;

void ObjectTreeModel::SetRoots(std::vector<std::unique_ptr<TreeNode>> roots) {
  beginResetModel();
  roots_ = std::move(roots);
  // A null parent is how IndexOf tells a root from an inner node, so it has to hold for each entry
  // of roots_.
  for (auto& r : roots_) r->parent = nullptr;
  endResetModel();
}

const TreeNode* ObjectTreeModel::Node(const QModelIndex& index) const {
  return index.isValid() ? static_cast<const TreeNode*>(index.internalPointer()) : nullptr;
}

QModelIndex ObjectTreeModel::IndexOf(const TreeNode* node) const {
  if (node == nullptr) return {};
  if (node->parent != nullptr) return createIndex(node->Row(), 0, const_cast<TreeNode*>(node));
  // A root has no parent to ask for its row, so its place in roots_ is searched; a parentless node
  // that is not in roots_ gets an invalid index.
  for (size_t i = 0; i < roots_.size(); ++i) {
    if (roots_[i].get() == node) return createIndex(static_cast<int>(i), 0, const_cast<TreeNode*>(node));
  }
  return {};
}

namespace {

void Walk(const TreeNode* node, const std::function<bool(const TreeNode*)>& visit, bool* stop) {
  if (*stop) return;
  // The flag outlives this call: once set, it ends the recursion and also the walks of the roots
  // that follow.
  if (!visit(node)) {
    *stop = true;
    return;
  }
  for (const auto& c : node->children) Walk(c.get(), visit, stop);
}

}  // namespace

QModelIndex ObjectTreeModel::Find(uint32_t oid, const QString& server) const {
  const TreeNode* found = nullptr;
  bool stop = false;
  for (const auto& r : roots_) {
    Walk(r.get(), [&](const TreeNode* n) {
      if (n->IsObject() && n->oid == oid && n->server.compare(server, Qt::CaseInsensitive) == 0) found = n;
      return found == nullptr;
    }, &stop);
  }
  return IndexOf(found);
}

std::vector<const TreeNode*> ObjectTreeModel::Checked() const {
  std::vector<const TreeNode*> out;
  bool stop = false;
  for (const auto& r : roots_) {
    Walk(r.get(), [&](const TreeNode* n) {
      if (n->checkable && n->check == Qt::Checked) out.push_back(n);
      return true;
    }, &stop);
  }
  return out;
}

QModelIndex ObjectTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  const TreeNode* p = Node(parent);
  // Without this check a valid index that has no node would be taken for the invisible root and be
  // given the roots as children.
  if (parent.isValid() && p == nullptr) return {};
  const auto& list = p != nullptr ? p->children : roots_;
  if (row >= static_cast<int>(list.size())) return {};
  return createIndex(row, 0, list[static_cast<size_t>(row)].get());
}

QModelIndex ObjectTreeModel::parent(const QModelIndex& child) const {
  const TreeNode* n = Node(child);
  return n == nullptr ? QModelIndex() : IndexOf(n->parent);
}

int ObjectTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  const TreeNode* p = Node(parent);
  return static_cast<int>(p != nullptr ? p->children.size() : parent.isValid() ? 0 : roots_.size());
}

int ObjectTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant ObjectTreeModel::data(const QModelIndex& index, int role) const {
  const TreeNode* n = Node(index);
  if (n == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return n->name;
    case Qt::FontRole: {
      // Servers bold, groups italic: they are places, not objects.
      if (n->role == TreeNode::Role::kObject) return {};
      QFont font;
      font.setBold(n->role == TreeNode::Role::kServer);
      font.setItalic(n->role != TreeNode::Role::kServer);
      return font;
    }
    case Qt::DecorationRole:
      if (n->folder) return QApplication::style()->standardIcon(QStyle::SP_DirIcon);
      if (n->role == TreeNode::Role::kServer) return QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon);
      return {};
    case Qt::CheckStateRole:
      return n->checkable ? QVariant(static_cast<int>(n->check)) : QVariant();
    case kOidRole:
      // Widened from uint32_t to qint64, so an id with its top bit set stays positive.
      return static_cast<qint64>(n->oid);
    default:
      return {};
  }
}

bool ObjectTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  auto* n = const_cast<TreeNode*>(Node(index));
  if (n == nullptr || role != Qt::CheckStateRole || !n->checkable) return false;
  // A partial check is stored as unchecked, and neither parent nor children change with the node.
  n->check = value.toInt() == Qt::Checked ? Qt::Checked : Qt::Unchecked;
  emit dataChanged(index, index, {Qt::CheckStateRole});
  return true;
}

Qt::ItemFlags ObjectTreeModel::flags(const QModelIndex& index) const {
  const TreeNode* n = Node(index);
  if (n == nullptr) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (n->checkable) f |= Qt::ItemIsUserCheckable;
  // Tells views that a leaf can't be expanded; the hint stays true because the model offers no row
  // insertion, just a full reset.
  if (n->children.empty()) f |= Qt::ItemNeverHasChildren;
  return f;
}

}  // namespace vgui
