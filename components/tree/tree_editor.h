// The editing commands of an editable object tree: new parameter folder, new parameter, new
// report folder, new template, rename, delete. Each asks the current prompter for what it needs,
// checks the user's right first (rtConfig for the configuration, rtTemplates for the report
// tree; the core's logon dialog comes up when it is missing), writes into the configuration
// database of the node's server and ends with RefreshCash of the object. Database failures are
// thrown as DbError (the view shows them in the standard error box).
#pragma once

#include <cstdint>
#include <optional>

#include "components/tree/tree_node.h"

namespace vgui {

enum class TreeCommand { kNewFolder, kNewParameter, kNewTemplate, kRename, kDelete };

// Whether the command applies to the node (regardless of rights).
bool CanRun(TreeCommand command, const TreeNode* node);

// Whether the logged-on user holds the right `needed` (an rt* bit): the core's logon dialog comes
// up when it is missing; a refusal is told in a message box. The check of every command that
// writes the configuration.
bool HasRight(int needed);

// Runs the command on the node. Returns nothing when nothing was written (cancelled, refused, no
// right), else the object id to show afterwards: the new or renamed object, the parent of a
// deleted one (0 when that parent is no object).
std::optional<uint32_t> RunTreeCommand(TreeCommand command, const TreeNode* node);

}  // namespace vgui
