// Reads the object tree of one mode from the configuration database of each server shown.
//
// Hierarchy (each level sorted: folders first, then by name, then by id):
//   0, 0x8002  server > connections > devices (ConnId) > parameter folders > parameters,
//              then "Устройства без соединения" (devices whose ConnId names no connection) and
//              "Параметры без устройства" (parameters of no known device); in 0x8002 devices and
//              parameters carry check boxes.
//   0x8000     every server of the installation (this one first), each as in mode 0, then the
//              configuration objects by table: modems, reactions, jobs, units, tariffs.
//   0x8001     server > report folders > templates > papers (TB_Reports by Parent and Type).
//   0x400C     server > connections.
// Rows nest under their Parent when that row is a folder of the same table (TB_Objects Type 0,
// IsBranch rows, TB_Reports folders and templates); otherwise, and in a Parent cycle, they go to
// their natural place above. Empty groups are left out, except "Параметры без устройства" in an
// editable tree (the place of new top-level parameters).
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "components/tree/tree_node.h"

namespace vgui {

struct TreeOptions {
  int mode = kParameterTree;
  QString server;  // the server asked for ("" the local one); 0x8000 shows all of them
  bool editable = false;
};

// The roots. A server whose database cannot be read gets one message node with the error.
std::vector<std::unique_ptr<TreeNode>> LoadObjectTree(const TreeOptions& options);

// The servers of the installation: this one first (as ""), then those named by connection
// settings.
QStringList KnownServers();
// This machine's server name (the core's current server).
QString LocalServerName();

}  // namespace vgui
