// The parameter link dialog (see param_link_dialog.h).
#include "template_editor/param_link_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <climits>

#include "components/app/prompter.h"
#include "components/lang/tlanguage.h"
#include "components/tree/tvolmora_view.h"
#include "components/widgets/float_spin_edit.h"
#include "template_editor/config_reads.h"

namespace tavrin {

// Puts the parameter link editor on screen: a parameter tree on the left, the link's settings on
// the right. The constructor builds the widgets, opens the comment in the editor, fills the
// widgets from it and connects the signals last; the tree is attached when the dialog is shown.
// Choices that affect other controls go to the editor at once, and UpdateEnabled then derives
// captions and usable controls from the editor, so a handler must change the editor first. Ok
// gathers what is left and composes the link. Colours are kept as integers with red in the lowest
// byte.
QColor ColorOfRef(int ref) { return QColor(ref & 0xFF, (ref >> 8) & 0xFF, (ref >> 16) & 0xFF); }
// Red 255, green 128, blue 0 gives 255 + 128 * 256 = 33023, or 0x0080FF. Alpha is dropped.
int RefOfColor(const QColor& color) { return color.red() | (color.green() << 8) | (color.blue() << 16); }

namespace {

// A group box of radio buttons in one column, their ids the item indexes.
QButtonGroup* RadioGroup(QWidget* owner, const QString& title, const QStringList& items, QVBoxLayout** layout_out,
                         QGroupBox** box_out) {
  auto* box = new QGroupBox(title, owner);
  auto* layout = new QVBoxLayout(box);
  auto* group = new QButtonGroup(owner);
  for (int i = 0; i < items.size(); ++i) {
    auto* radio = new QRadioButton(items[i], box);
    // The explicit id is what checkedId() returns later; Qt's automatic ids are negative and could
    // not serve as item indexes.
    group->addButton(radio, i);
    layout->addWidget(radio);
  }
  // layout_out may be null when the caller adds nothing below the buttons; box_out must always be
  // given.
  if (layout_out) *layout_out = layout;
  *box_out = box;
  return group;
}

void Check(QButtonGroup* group, int index) {
  // Null for an index without a button, such as view_index -1 for a link with VIEW 0.
  QAbstractButton* button = group->button(index);
  if (button) {
    button->setChecked(true);
    return;
  }
  // No item chosen.
  group->setExclusive(false);
  // An exclusive group does not let its checked button be unchecked, so exclusivity is off during
  // this loop.
  for (QAbstractButton* b : group->buttons()) b->setChecked(false);
  // Without this the user could check several items at once.
  group->setExclusive(true);
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

ParamLinkDialog::ParamLinkDialog(const QString& comment, const std::vector<vlinks::dtdef>& markers, const QString& server,
                                 QWidget* parent, vgui::TLanguage* language)
    : QDialog(parent), server_(server) {
  setObjectName(QStringLiteral("FormSelObj"));
  setWindowTitle(QStringLiteral("Привязка ячейки к параметру БД Volmora"));
  setWindowFlag(Qt::WindowStaysOnTopHint);

  tree_ = new vgui::TVolmoraView(this);
  tree_->setMinimumWidth(300);
  label_ = new QLabel(this);
  from_ = new QComboBox(this);
  to_ = new QComboBox(this);
  from_shift_ = new QSpinBox(this);
  // The box clamps what it is given: a link with shift 1500 shows 1000, and Ok reads back 1000.
  from_shift_->setRange(-1000, 1000);
  to_shift_ = new QSpinBox(this);
  // The full int range is set because a spin box otherwise stops at 0..99 and would cut the link's
  // shift.
  to_shift_->setRange(INT_MIN, INT_MAX);

  QGroupBox* view_box;
  QGroupBox* ifno_box;
  QGroupBox* order_box;
  QVBoxLayout* ifno_layout;
  view_ = RadioGroup(this, QStringLiteral("что выводить:"),
                     {QStringLiteral("Значение"), QStringLiteral("МеткаВр"), QStringLiteral("Знач; Метка"), QStringLiteral("Метка; Знач")},
                     nullptr, &view_box);
  ifno_ = RadioGroup(this, QStringLiteral("If no data:"),
                     {QStringLiteral("Нуль"), QStringLiteral("Пробел"), QStringLiteral("#error#"), QStringLiteral("Текст:")},
                     &ifno_layout, &ifno_box);
  ifno_text_ = new QLineEdit(ifno_box);
  color_ = new QPushButton(QStringLiteral("Color"), ifno_box);
  ifno_layout->addWidget(ifno_text_);
  ifno_layout->addWidget(color_);
  // The captions stay blank here; UpdateEnabled writes them, as they depend on the MultiLine box.
  order_ = RadioGroup(this, QStringLiteral("Получение данных"), {QString(), QString()}, nullptr, &order_box);

  aggregate_ = new QCheckBox(QStringLiteral("Агрегатирование"), this);
  period_ = new QComboBox(this);
  function_ = new QComboBox(this);
  koef_ = new vgui::TFloatSpinEdit(this);
  koef_->SetIncrement(1);
  multiline_ = new QCheckBox(QStringLiteral("MultiLine"), this);
  split_ = new QCheckBox(QStringLiteral("в столбце"), this);
  split_count_ = new QSpinBox(this);
  split_count_->setRange(1, 999999);
  maxcnt_ = new QSpinBox(this);
  maxcnt_->setRange(0, 2000);
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  ok_->setDefault(true);

  auto* markers_grid = new QGridLayout;
  markers_grid->addWidget(new QLabel(QStringLiteral("FROM"), this), 0, 0);
  markers_grid->addWidget(from_, 0, 1);
  markers_grid->addWidget(from_shift_, 0, 2);
  markers_grid->addWidget(new QLabel(QStringLiteral("TO"), this), 1, 0);
  markers_grid->addWidget(to_, 1, 1);
  markers_grid->addWidget(to_shift_, 1, 2);

  auto* aggr_box = new QGroupBox(this);
  auto* aggr_layout = new QGridLayout(aggr_box);
  aggr_layout->addWidget(aggregate_, 0, 0, 1, 2);
  aggr_layout->addWidget(period_, 1, 0);
  aggr_layout->addWidget(function_, 1, 1);
  aggr_layout->addWidget(new QLabel(QStringLiteral("KOEF"), aggr_box), 2, 0);
  aggr_layout->addWidget(koef_, 2, 1);

  auto* run_box = new QGroupBox(this);
  auto* run_layout = new QGridLayout(run_box);
  run_layout->addWidget(multiline_, 0, 0);
  run_layout->addWidget(split_, 1, 0);
  run_layout->addWidget(split_count_, 1, 1);
  run_layout->addWidget(new QLabel(QStringLiteral("MaxCnt"), run_box), 2, 0);
  run_layout->addWidget(maxcnt_, 2, 1);

  auto* right = new QVBoxLayout;
  right->addWidget(label_);
  right->addLayout(markers_grid);
  auto* groups = new QHBoxLayout;
  groups->addWidget(view_box);
  groups->addWidget(ifno_box);
  right->addLayout(groups);
  right->addWidget(aggr_box);
  auto* lower = new QHBoxLayout;
  lower->addWidget(order_box);
  lower->addWidget(run_box);
  right->addLayout(lower);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  right->addLayout(buttons);
  auto* main = new QHBoxLayout(this);
  main->addWidget(tree_, 1);
  main->addLayout(right);

  // Runs while the combo boxes are still empty, so marker and function names are not among the
  // texts it meets.
  if (language) language->TranslateComponent(this);

  // FormCreate: the comment into the editor, the editor into the controls.
  const std::string error = editor_.Open(comment.toStdString(), markers, [&] { return ReadAggregationFunctions(server_); });
  // Items are added in list order, so a combo box index is also the position in the editor's list.
  for (const CodeEntry& p : AggregationPeriods()) period_->addItem(Q(p.name));
  for (const CodeEntry& f : editor_.Functions()) function_->addItem(Q(f.name));
  // Adding the first item makes a combo box select it. With no handler connected yet, this does
  // not overwrite the editor's from_index, and Show then sets the real index.
  for (const std::string& name : editor_.c.from_items) from_->addItem(Q(name));
  for (const std::string& name : editor_.c.to_items) to_->addItem(Q(name));
  Show();
  // Reported after the form is filled. The dialog stays usable without the function list, but
  // Compose refuses aggregation.
  if (!error.empty()) vgui::ShowError(Q(error));

  connect(from_, &QComboBox::currentIndexChanged, this, [this](int index) {
    editor_.FromChanged(index);
    UpdateEnabled();
  });
  connect(aggregate_, &QCheckBox::toggled, this, [this](bool on) {
    editor_.c.aggregate = on;
    UpdateEnabled();
  });
  // Uses clicked, not toggled, because MultiLineClicked marks the box as touched, which changes
  // the captions and MaxCnt; setChecked from code must not count as that.
  connect(multiline_, &QCheckBox::clicked, this, [this](bool on) {
    editor_.MultiLineClicked(on);
    // The click may have swapped the order keys and reloaded the count. Both must go back into the
    // widgets, since Ok reads them from there.
    split_count_->setValue(editor_.c.split_count);
    Check(order_, editor_.c.order_index);
    UpdateEnabled();
  });
  connect(split_, &QCheckBox::toggled, this, [this](bool on) {
    editor_.c.split = on;
    UpdateEnabled();
  });
  // Stored at the click because MultiLineClicked swaps the editor's value; a choice still only in
  // the buttons would be lost in the swap.
  connect(order_, &QButtonGroup::idClicked, this, [this](int id) { editor_.c.order_index = id; });
  connect(color_, &QPushButton::clicked, this, &ParamLinkDialog::ChooseColor);
  connect(ok_, &QPushButton::clicked, this, &ParamLinkDialog::Ok);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(tree_, &vgui::TVolmoraView::OnSelected, this,
          [this](vgui::TVolmoraView*, qint32 oid, const QString& name, const QString&) {
            // The reader runs inside Selected, and only when the parameter differs from the
            // previous one. The label and the OK button are brought up to date before an error is
            // shown.
            const std::string error = editor_.Selected(static_cast<uint32_t>(oid), name.toStdString(), [this](uint32_t id) {
              return ReadParameterDevice(server_, id);
            });
            label_->setText(Q(editor_.c.label));
            UpdateEnabled();
            if (!error.empty()) vgui::ShowError(Q(error));
          });
}

void ParamLinkDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The tree's settings are assigned before Attach. This runs at each show event, so the selection
  // is the parameter the record holds at that moment.
  tree_->ViewRep = vgui::kParameterTree;
  tree_->ConfigEnable = 0;
  tree_->Selection = static_cast<qint32>(editor_.Record().ObjId);
  tree_->Server = server_;
  tree_->Attach();
}

void ParamLinkDialog::Show() {
  const ParamLinkControls& c = editor_.c;
  label_->setText(Q(c.label));
  // An index of -1 leaves the box with nothing chosen.
  from_->setCurrentIndex(c.from_index);
  to_->setCurrentIndex(c.to_index);
  from_shift_->setValue(c.from_shift);
  to_shift_->setValue(c.to_shift);
  Check(view_, c.view_index);
  Check(ifno_, c.ifno_index);
  ifno_text_->setText(Q(c.ifno_text));
  // palette() gives a read-only reference, so a copy is changed and set back.
  QPalette palette = color_->palette();
  palette.setColor(QPalette::ButtonText, ColorOfRef(c.ifno_color));
  color_->setPalette(palette);
  maxcnt_->setValue(c.maxcnt);
  multiline_->setChecked(c.multiline);
  split_->setChecked(c.split);
  split_count_->setValue(c.split_count);
  Check(order_, c.order_index);
  function_->setCurrentIndex(c.function_index);
  period_->setCurrentIndex(c.period_index);
  koef_->SetValue(c.koef);
  aggregate_->setChecked(c.aggregate);
  // Called directly because no signal is connected yet when the constructor runs Show.
  UpdateEnabled();
}

void ParamLinkDialog::UpdateEnabled() {
  const auto captions = editor_.OrderCaptions();
  order_->button(0)->setText(Q(captions.first));
  order_->button(1)->setText(Q(captions.second));
  const bool aggregate = editor_.c.aggregate;
  period_->setEnabled(aggregate);
  function_->setEnabled(aggregate);
  koef_->setEnabled(aggregate);
  split_->setEnabled(editor_.SplitBoxEnabled());
  split_count_->setEnabled(editor_.SplitCountEnabled());
  maxcnt_->setEnabled(editor_.MaxCntEnabled());
  // OK is hidden, not greyed out, until there are both a FROM marker and a label.
  ok_->setVisible(editor_.OkVisible());
}

void ParamLinkDialog::ChooseColor() {
  QColor chosen = QColorDialog::getColor(ColorOfRef(editor_.c.ifno_color), this);
  // Closing the colour dialog with Cancel gives an invalid colour, and the old one stays.
  if (!chosen.isValid()) return;
  // Kept in the editor right away; Ok does not read the colour from the button.
  editor_.c.ifno_color = RefOfColor(chosen);
  QPalette palette = color_->palette();
  palette.setColor(QPalette::ButtonText, chosen);
  color_->setPalette(palette);
}

void ParamLinkDialog::Ok() {
  ParamLinkControls& c = editor_.c;
  // With no item checked this is -1, which Compose turns into VIEW 0; the other two groups fall
  // back to item 0. The FROM marker is not read here, as FromChanged has already stored it.
  c.view_index = view_->checkedId();
  c.ifno_index = std::max(0, ifno_->checkedId());
  c.ifno_text = ifno_text_->text().toStdString();
  c.from_shift = from_shift_->value();
  c.to_index = to_->currentIndex();
  c.to_shift = to_shift_->value();
  c.koef = koef_->Value();
  c.aggregate = aggregate_->isChecked();
  c.period_index = period_->currentIndex();
  c.function_index = function_->currentIndex();
  c.multiline = multiline_->isChecked();
  c.split = split_->isChecked();
  // A disabled box still returns its number; Compose uses it only when both MultiLine and the
  // split box are on.
  c.split_count = split_count_->value();
  c.maxcnt = maxcnt_->value();
  c.order_index = std::max(0, order_->checkedId());
  std::string error;
  std::optional<std::string> text = editor_.Compose(&error);
  // On refusal the dialog stays open and link_ keeps its value, so the user can correct the
  // entries and press OK again.
  if (!text) {
    vgui::CurrentPrompter().Message(windowTitle(), Q(error), vgui::Prompter::Icon::kWarning);
    return;
  }
  link_ = Q(*text);
  accept();
}

}  // namespace tavrin
