// The object tree as indented text for comparisons: servers "[server NAME]" ("local" for this
// one), groups "<caption>", objects "name #<oid in hex>" with " /" for a folder and " [ ]" or
// " [x]" for a check box, messages "! text".
#pragma once

#include <QAbstractItemModelTester>
#include <string>

#include "components/tree/object_tree_model.h"
#include "components/tree/tree_loader.h"

namespace vgui::testkit {

inline void DumpNode(const TreeNode* n, int depth, std::string* out) {
  std::string line(static_cast<size_t>(depth) * 2, ' ');
  switch (n->role) {
    case TreeNode::Role::kServer:
      line += "[server " + (n->server.isEmpty() ? std::string("local") : n->server.toStdString()) + "]";
      break;
    case TreeNode::Role::kGroup:
      line += "<" + n->name.toStdString() + ">";
      break;
    case TreeNode::Role::kMessage:
      line += "! " + n->name.toStdString();
      break;
    case TreeNode::Role::kObject: {
      char oid[16];
      std::snprintf(oid, sizeof oid, "%08X", n->oid);
      line += n->name.toStdString() + " #" + oid;
      if (n->folder) line += " /";
      if (n->checkable) line += n->check == Qt::Checked ? " [x]" : " [ ]";
      break;
    }
  }
  *out += line + "\n";
  for (const auto& c : n->children) DumpNode(c.get(), depth + 1, out);
}

inline std::string Dump(const ObjectTreeModel& model) {
  std::string out;
  for (int r = 0; r < model.rowCount(); ++r) DumpNode(model.Node(model.index(r, 0)), 0, &out);
  return out;
}

}  // namespace vgui::testkit
