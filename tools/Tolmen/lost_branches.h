// Lost branches of the object tree: rows of TB_Objects whose chain of Parents never reaches the
// root (Parent 0) because it ends at an id that no row has, or comes back on itself. The
// analysis finds the top of each such branch, the row whose Parent breaks the chain; the repair
// hangs a top under a holder node "*** УТЕРЯННЫЕ ВЕТВИ" (a folder at the root, made at the first
// repair of a run), the new node and the top's new Parent in one transaction.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "components/data/tvolmora.h"
#include "tools/Tolmen/list_page.h"

namespace tolmen {

// One row of the analysis table.
struct ObjectRow {
  int obj_id = 0;
  int parent = 0;
  int dev_id = 0;
};

// Every row with ObjId > 0, by ObjId ("VolmoraCNF" must be open on `db`).
std::vector<ObjectRow> ReadObjects(vgui::TVolmora& db);

// The positions of the tops of lost branches in the order found: each row in table order is
// walked up through its Parents. A walk that ends at an id no row has names the last row it
// reached as a top; a walk that comes back to a row it passed (a cycle) names that row. The
// top's Parent in the table becomes 0, so that the other rows of its branch end there and are
// not reported again. Every walk ends; a chain that reaches the root is never reported, however
// deep it is.
std::vector<size_t> FindLostTops(std::vector<ObjectRow>& rows);

// The name of a top as the run shows it: its Name, or "Параметр <id>" when the row is gone.
QString TopName(vgui::TVolmora& db, int obj_id);

// The repairs of one run.
class BranchRepair {
 public:
  explicit BranchRepair(vgui::TVolmora& db) : db_(db) {}

  // Hangs the branch of `top` under the run's holder node, making the node first when the run
  // has none: one transaction, all or nothing. Values are bound. A failure throws the
  // component's DbError after the rollback; the run then still has no holder if it had none.
  void Hang(int top);
  // The holder node's ObjId; 0 until the first repair.
  int Holder() const { return holder_; }

 private:
  vgui::TVolmora& db_;
  int holder_ = 0;
};

// The name and short name of the holder node.
inline constexpr char kHolderName[] = "*** УТЕРЯННЫЕ ВЕТВИ";
inline constexpr char kHolderShortName[] = "tmp";

// "Утеряные ветви": reads the table, lists each top and asks (through the current prompter)
// whether to repair it: Yes repairs it, once the user holds rtConfig (the logon is asked for when
// missing; refused, the remaining tops are listed without questions), No leaves it, Cancel ends
// the list. `repaired(top)` runs after each repair. "VolmoraCNF" is opened on `db` and closed at
// the end. The page of the run.
ListPage LostBranches(vgui::TVolmora& db, const std::function<void(int top)>& repaired);

}  // namespace tolmen
