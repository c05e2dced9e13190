// Column widths by shares (see column_shares.h).
#include "components/widgets/column_shares.h"

#include <QHeaderView>
#include <QTreeView>
#include <algorithm>

namespace vgui {

void ShareColumns(QTreeView* view, int width, std::initializer_list<int> percent) {
  int column = 0;
  for (int p : percent) {
    // The caption's own need: its text in the header's font, with the header's margins.
    const int needed = view->header()->sectionSizeHint(column);
    view->setColumnWidth(column, std::max(width * p / 100, needed));
    ++column;
  }
}

}  // namespace vgui
