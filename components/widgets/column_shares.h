// Column widths of the list views: each column takes its share of the list's width, as the forms
// give it, but never less than its header caption needs, so that no caption is cut.
#pragma once

#include <initializer_list>

class QTreeView;

namespace vgui {

// Sets the widths of the first columns of `view` to `percent`[i] % of `width` each, or to what
// the column's header caption needs where that is more.
void ShareColumns(QTreeView* view, int width, std::initializer_list<int> percent);

}  // namespace vgui
