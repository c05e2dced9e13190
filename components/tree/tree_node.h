// The nodes of the object tree and the tree modes. A tree is a list of server roots; below each
// the configuration of that server as the mode shows it (see tree_loader.h and the README).
#pragma once

#include <QString>
#include <Qt>
#include <cstdint>
#include <memory>
#include <vector>

namespace vgui {

// Tree modes (TVolmoraView::ViewRep).
enum TreeMode : int {
  kParameterTree = 0,       // parameters of the configuration, single choice
  kConfigTree = 0x8000,     // the whole configuration, all servers
  kReportTree = 0x8001,     // report folders, templates and papers
  kMultiChoice = 0x8002,    // devices and parameters, multiple choice with preselection
  kConnectionTree = 0x400C  // connections
};

// The configuration table an object node stands for.
enum class NodeTable { kNone, kObjects, kDevices, kConnections, kModems, kReactions, kJobs, kDims, kTariffs, kReports };

struct TreeNode {
  enum class Role { kServer, kGroup, kObject, kMessage };
  Role role = Role::kGroup;
  NodeTable table = NodeTable::kNone;  // objects: their table; groups: the table they hold
  uint32_t oid = 0;                    // objects: kind bits + row id; 0 otherwise
  QString name;                        // as the tree shows it
  QString server;                      // the server the node belongs to, "" for the local one
  int type = 0;                        // TB_Objects.Type, TB_Reports.Type
  bool folder = false;                 // a folder row (holds rows of its own table)
  int device = 0;                      // objects of TB_Objects, devices: the DevId they belong to
  bool checkable = false;
  Qt::CheckState check = Qt::Unchecked;
  TreeNode* parent = nullptr;
  std::vector<std::unique_ptr<TreeNode>> children;

  TreeNode* Add(std::unique_ptr<TreeNode> child) {
    child->parent = this;
    children.push_back(std::move(child));
    return children.back().get();
  }
  int Row() const;
  bool IsObject() const { return role == Role::kObject; }
};

}  // namespace vgui
