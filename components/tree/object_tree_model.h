// The object tree as a Qt item model: one column, the node's name; check boxes on the nodes of a
// multiple choice. The nodes are read by LoadObjectTree (tree_loader.h).
#pragma once

#include <QAbstractItemModel>
#include <memory>
#include <vector>

#include "components/tree/tree_node.h"

namespace vgui {

class ObjectTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  // The object id of a node (0 for servers, groups and messages).
  static constexpr int kOidRole = Qt::UserRole + 1;

  explicit ObjectTreeModel(QObject* parent = nullptr);
  ~ObjectTreeModel() override;

  // Replaces the whole tree.
  void SetRoots(std::vector<std::unique_ptr<TreeNode>> roots);
  void Clear() { SetRoots({}); }

  const TreeNode* Node(const QModelIndex& index) const;
  QModelIndex IndexOf(const TreeNode* node) const;
  // The first object node with the id on the server (case ignored), in tree order.
  QModelIndex Find(uint32_t oid, const QString& server) const;
  // The checked object nodes in tree order.
  std::vector<const TreeNode*> Checked() const;

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  std::vector<std::unique_ptr<TreeNode>> roots_;
};

}  // namespace vgui
