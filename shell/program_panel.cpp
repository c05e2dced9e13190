// The program panel (see program_panel.h).
#include "shell/program_panel.h"

#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

namespace stavlin {

// Builds a column of group buttons around an icon list and keeps it in step with the pressed
// group. PressGroup does the work for both the constructor and the button clicks: it moves the
// buttons between the two columns, re-reads the ini file and refills the list. A row's position in
// the list is also its index in items_, and that position is what ItemActivated reports.
ProgramPanel::ProgramPanel(QString ini_file, QWidget* parent) : QWidget(parent), ini_file_(std::move(ini_file)) {
  setObjectName(QStringLiteral("ProgramPanel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  top_ = new QVBoxLayout;
  top_->setSpacing(0);
  bottom_ = new QVBoxLayout;
  bottom_->setSpacing(0);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("LView_Left"));
  list_->setViewMode(QListView::IconMode);
  list_->setFlow(QListView::TopToBottom);
  list_->setWrapping(false);
  list_->setMovement(QListView::Static);
  list_->setIconSize(QSize(kIconSize, kIconSize));
  list_->setGridSize(QSize(150, kIconSize + 40));
  list_->setWordWrap(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  layout->addLayout(top_);
  layout->addWidget(list_, 1);
  layout->addLayout(bottom_);
  for (int g = 0; g < kPanelGroups; ++g) {
    auto* button = new QPushButton(PanelModel::GroupCaption(g), this);
    button->setObjectName(QStringLiteral("Btn%1").arg(g + 1));
    connect(button, &QPushButton::clicked, this, [this, g] { PressGroup(g); });
    buttons_[g] = button;
    bottom_->addWidget(button);
  }
  connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    // A double click that leaves its item unselected is not passed on.
    if (item != nullptr && item->isSelected()) emit ItemActivated(group_, list_->row(item));
  });
  setMinimumWidth(160);
  // Has to come last, because it moves the buttons and fills the list created above.
  PressGroup(0);
}

bool ProgramPanel::InTopColumn(int group) const { return top_->indexOf(buttons_[group]) >= 0; }

void ProgramPanel::PressGroup(int group) {
  if (group < 0 || group >= kPanelGroups) return;
  group_ = group;
  // The buttons up to the pressed one stand above the items, the others below them.
  for (int g = 0; g < kPanelGroups; ++g) {
    // The column a button is in is not tracked, so it is taken out of both; removing a widget from
    // a layout that does not hold it does nothing.
    top_->removeWidget(buttons_[g]);
    bottom_->removeWidget(buttons_[g]);
  }
  for (int g = 0; g < kPanelGroups; ++g) (g <= group ? top_ : bottom_)->addWidget(buttons_[g]);
  layout()->activate();

  model_.Apply(ini_file_);
  items_ = model_.Items(group);
  list_->clear();
  for (const PanelItem& item : items_) {
    auto* row = new QListWidgetItem(QIcon(QPixmap::fromImage(item.picture)), item.caption, list_);
    row->setTextAlignment(Qt::AlignHCenter);
    row->setSizeHint(list_->gridSize());
  }
  if (list_->count() > 0) list_->setCurrentRow(0, QItemSelectionModel::NoUpdate);  // focused, not chosen
}

QString ProgramPanel::SelectedCaption() const {
  auto selected = list_->selectedItems();
  return selected.isEmpty() ? QString() : selected.front()->text();
}

void ProgramPanel::ActivateItem(int item) {
  QListWidgetItem* row = list_->item(item);
  if (row == nullptr) return;
  // Selecting the row comes first, since the double-click handler ignores items that are not
  // selected.
  list_->setCurrentItem(row);
  emit list_->itemDoubleClicked(row);
}

}  // namespace stavlin
