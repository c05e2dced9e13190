// The parameter editor window (see param_editor.h).
#include "shell/configurator/param_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdlib>

#include "appbase/configuration/config_objects.h"
#include "components/widgets/date_edits.h"
#include "components/app/prompter.h"
#include "components/data/tvolmora.h"
#include "shell/configurator/base_picker.h"
#include "shell/params/elements.h"
#include "shell/params/param_save.h"

namespace stavlin {
namespace {

using namespace params;

// Edits one configuration parameter: Load reads it into `state_` and the widgets, State reads the
// widgets back into a copy, and Apply checks that copy, writes it and makes it the new `state_`.
// SetUpKind shows and enables the groups that fit the kind in `state_.calc`, after a load and
// after a change of kind. `loading_` marks changes made by code, so that signal handlers do not
// take them for the operator's. Database lists have parallel id vectors; base ids are kept as
// button properties and element ids as tree item data. Start times are edited by widgets placed in
// the tree.
const QString kTitle = QStringLiteral("Редактирование параметра");

void Show(const QString& text) { vgui::CurrentPrompter().Message(kTitle, text); }

// A list of a table's names with the ids behind its entries (SetCB).
void FillList(vgui::TVolmora& cnf, QComboBox* box, std::vector<int>* ids, const char* table, const char* id,
              const char* name, bool with_empty) {
  // Box and vector grow in step, so a combo index is also the index of its id. With `with_empty`
  // the entry "-" takes index 0 with id 0, and the table's rows start at 1.
  box->clear();
  ids->clear();
  if (with_empty) {
    box->addItem(QStringLiteral("-"));
    ids->push_back(0);
  }
  cnf.Execute(QStringLiteral("SELECT %1,%2 FROM %3 WHERE %1>0").arg(QLatin1String(id), QLatin1String(name), QLatin1String(table)));
  // The limit counts the "-" entry, so at most 1000 rows are taken when it is present.
  while (cnf.Fetch() == 0 && ids->size() < 1001) {
    ids->push_back(cnf.GetInt(1));
    box->addItem(cnf.GetString(2));
  }
}

// Gives -1 for an id that is not in the list, which as a combo index means no selection. IdAt
// turns that back into -1, so a missing entry stays distinct from "-", whose id is 0.
int IndexOf(const std::vector<int>& ids, int id) {
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] == id) return static_cast<int>(i);
  }
  return -1;
}

int IdAt(const std::vector<int>& ids, int index) {
  return index >= 0 && index < static_cast<int>(ids.size()) ? ids[static_cast<size_t>(index)] : -1;
}

QString BaseText(int id, const QString& name) {
  if (id == 0) return QStringLiteral("Базовый параметр неизвестнен");
  // The id is padded with zeros to five digits, so 42 is shown as "[00042]" before the name;
  // longer ids appear in full.
  return QStringLiteral("[%1] %2").arg(id, 5, 10, QLatin1Char('0')).arg(name);
}

}  // namespace

ParamEditor::ParamEditor(const QString& server, bool linked, std::function<bool()> ask_right, QWidget* parent)
    : QDialog(parent), server_(server), linked_(linked), ask_right_(std::move(ask_right)) {
  setObjectName(QStringLiteral("Frm_EditParam"));
  setWindowTitle(kTitle);
  // PickBase and PickElement both choose through `pick_`, so they share one picker window. It is a
  // child of this dialog and is destroyed with it.
  pick_ = [this](int offered, QString* name) {
    if (picker_ == nullptr) picker_ = new BasePicker(this);  // made at first use, then reused
    return picker_->Pick(server_, offered, name);
  };
  Build();
}

void ParamEditor::Build() {
  auto* top = new QVBoxLayout(this);
  edit_panel_ = new QWidget(this);
  auto* grid = new QGridLayout(edit_panel_);
  grid->setContentsMargins(0, 0, 0, 0);
  top->addWidget(edit_panel_, 1);

  // Names, unit, kind and type.
  auto* names = new QGroupBox(QStringLiteral("Параметр"), edit_panel_);
  auto* nl = new QGridLayout(names);
  id_label_ = new QLabel(names);
  name_ = new QLineEdit(names);
  name_->setObjectName(QStringLiteral("Name"));
  short_name_ = new QLineEdit(names);
  short_name_->setObjectName(QStringLiteral("ShortName"));
  dim_ = new QComboBox(names);
  kind_ = new QComboBox(names);
  kind_->setObjectName(QStringLiteral("Calc"));
  kind_->addItems(KindTexts());
  type_ = new QComboBox(names);
  type_->addItems(TypeTexts());
  period_ = new QComboBox(names);
  period_->setObjectName(QStringLiteral("Period"));
  period_->setEditable(true);
  period_->addItems(PeriodTexts());
  koeff_ = new QLineEdit(names);
  koeff_->setObjectName(QStringLiteral("Koeff"));
  nl->addWidget(id_label_, 0, 0, 1, 2);
  nl->addWidget(new QLabel(QStringLiteral("Название"), names), 1, 0);
  nl->addWidget(name_, 1, 1);
  nl->addWidget(new QLabel(QStringLiteral("Краткое"), names), 2, 0);
  nl->addWidget(short_name_, 2, 1);
  nl->addWidget(new QLabel(QStringLiteral("Ед. изм."), names), 3, 0);
  nl->addWidget(dim_, 3, 1);
  nl->addWidget(new QLabel(QStringLiteral("Значение"), names), 4, 0);
  nl->addWidget(kind_, 4, 1);
  nl->addWidget(new QLabel(QStringLiteral("Тип"), names), 5, 0);
  nl->addWidget(type_, 5, 1);
  nl->addWidget(new QLabel(QStringLiteral("Период"), names), 6, 0);
  nl->addWidget(period_, 6, 1);
  nl->addWidget(new QLabel(QStringLiteral("Коэффициент"), names), 7, 0);
  nl->addWidget(koeff_, 7, 1);
  grid->addWidget(names, 0, 0);

  // Device and address.
  device_box_ = new QGroupBox(QStringLiteral("Устройство"), edit_panel_);
  auto* dl = new QGridLayout(device_box_);
  device_ = new QComboBox(device_box_);
  device_->setObjectName(QStringLiteral("DevId"));
  mem_ind_ = new QLineEdit(device_box_);
  mem_ind_->setObjectName(QStringLiteral("MemInd"));
  dl->addWidget(device_, 0, 0, 1, 2);
  dl->addWidget(new QLabel(QStringLiteral("Адрес"), device_box_), 1, 0);
  dl->addWidget(mem_ind_, 1, 1);
  grid->addWidget(device_box_, 1, 0);

  // Limits and reactions.
  limits_box_ = new QGroupBox(QStringLiteral("Границы и реакции"), edit_panel_);
  auto* ll = new QGridLayout(limits_box_);
  const char* limit_names[4] = {"Авария  >", "Предупр. >", "Предупр. <", "Авария  <"};
  for (int i = 0; i < 4; ++i) {
    limits_[i] = new QLineEdit(limits_box_);
    ll->addWidget(new QLabel(QString::fromUtf8(limit_names[i]), limits_box_), i, 0);
    ll->addWidget(limits_[i], i, 1);
  }
  const char* react_names[3] = {"Авария", "Предупреждение", "Норма"};
  for (int i = 0; i < 3; ++i) {
    reacts_[i] = new QComboBox(limits_box_);
    ll->addWidget(new QLabel(QString::fromUtf8(react_names[i]), limits_box_), i, 2);
    ll->addWidget(reacts_[i], i, 3);
  }
  enable_react_ = new QCheckBox(QStringLiteral("Реакции на события"), limits_box_);
  ll->addWidget(enable_react_, 3, 2, 1, 2);
  fill_ = new QCheckBox(QStringLiteral("Нет данных - значение"), limits_box_);
  fill_val_ = new QLineEdit(limits_box_);
  ll->addWidget(fill_, 4, 0);
  ll->addWidget(fill_val_, 4, 1);
  grid->addWidget(limits_box_, 0, 1);

  // Storage, counters and rounding.
  storage_box_ = new QGroupBox(QStringLiteral("Хранение"), edit_panel_);
  auto* sl = new QGridLayout(storage_box_);
  store_ = new QCheckBox(QStringLiteral("Хранение в"), storage_box_);
  time1_ = new QSpinBox(storage_box_);
  // The two ranges start the second time above the first, at 2 and 3. The `time1_` handler below
  // keeps it so: setting 30 there makes 31 the smallest value of `time2_`.
  time1_->setRange(2, 100000);
  time2_ = new QSpinBox(storage_box_);
  time2_->setRange(3, 200000);
  correct_mark_ = new QCheckBox(QStringLiteral("Корректировать метку времени"), storage_box_);
  count_lim_ = new QSpinBox(storage_box_);
  count_lim_->setRange(1, 9);
  hi_count_ = new QSpinBox(storage_box_);
  hi_count_->setRange(-99, 99);
  round_ = new QCheckBox(QStringLiteral("Округлять"), storage_box_);
  decimals_ = new QSpinBox(storage_box_);
  decimals_->setRange(-9, 9);
  carry_ = new QCheckBox(QStringLiteral("перенос"), storage_box_);
  round_down_ = new QCheckBox(QStringLiteral("в меньшую стор."), storage_box_);
  carry_period_ = new QComboBox(storage_box_);
  carry_period_->addItems(CarryPeriodTexts());
  sl->addWidget(store_, 0, 0);
  sl->addWidget(time1_, 0, 1);
  sl->addWidget(new QLabel(QStringLiteral("сут., архив"), storage_box_), 0, 2);
  sl->addWidget(time2_, 0, 3);
  sl->addWidget(correct_mark_, 1, 0, 1, 4);
  sl->addWidget(new QLabel(QStringLiteral("Разрядов"), storage_box_), 2, 0);
  sl->addWidget(count_lim_, 2, 1);
  sl->addWidget(new QLabel(QStringLiteral("Старшие"), storage_box_), 2, 2);
  sl->addWidget(hi_count_, 2, 3);
  sl->addWidget(round_, 3, 0);
  sl->addWidget(decimals_, 3, 1);
  sl->addWidget(carry_, 3, 2);
  sl->addWidget(round_down_, 3, 3);
  sl->addWidget(carry_period_, 4, 2, 1, 2);
  grid->addWidget(storage_box_, 1, 1);

  // Calculation: bases, function, formula, elements.
  calc_panel_ = new QGroupBox(QStringLiteral("Вычисление"), edit_panel_);
  auto* cl = new QGridLayout(calc_panel_);
  for (int i = 0; i < 2; ++i) {
    base_buttons_[i] = new QPushButton(QStringLiteral("@%1").arg(i + 1), calc_panel_);
    base_labels_[i] = new QLabel(calc_panel_);
    cl->addWidget(base_buttons_[i], i, 0);
    cl->addWidget(base_labels_[i], i, 1);
    connect(base_buttons_[i], &QPushButton::clicked, this, [this, i] { PickBase(i + 1); });
  }
  function_ = new QComboBox(calc_panel_);
  function_->setObjectName(QStringLiteral("Function"));
  formula_ = new QLineEdit(calc_panel_);
  formula_->setObjectName(QStringLiteral("Formula"));
  cl->addWidget(function_, 2, 0, 1, 2);
  cl->addWidget(formula_, 3, 0, 1, 2);
  elements_ = new QTreeWidget(calc_panel_);
  elements_->setObjectName(QStringLiteral("Elements"));
  elements_->setRootIsDecorated(false);
  elements_->setContextMenuPolicy(Qt::CustomContextMenu);
  elements_->header()->setSectionsClickable(true);
  cl->addWidget(elements_, 4, 0, 1, 2);
  grid->addWidget(calc_panel_, 0, 2, 2, 1);

  times_label_ = new QLabel(this);
  top->addWidget(times_label_);
  auto* buttons = new QHBoxLayout;
  save_ = new QPushButton(QStringLiteral("&Сохранить"), this);
  cancel_ = new QPushButton(QStringLiteral("&Отменить"), this);
  apply_ = new QPushButton(QStringLiteral("&Применить"), this);
  edit_ = new QPushButton(QStringLiteral("Редактировать"), this);
  buttons->addWidget(edit_);
  buttons->addStretch(1);
  buttons->addWidget(save_);
  buttons->addWidget(apply_);
  buttons->addWidget(cancel_);
  top->addLayout(buttons);

  connect(save_, &QPushButton::clicked, this, [this] {
    if (Apply()) done(6);
  });
  connect(apply_, &QPushButton::clicked, this, [this] { Apply(); });
  // done() does not pass through reject(), so this button drops changes without the question asked
  // there. Saving closes with 6 and cancelling with 7, while "Применить" leaves the window open.
  connect(cancel_, &QPushButton::clicked, this, [this] { done(7); });
  connect(edit_, &QPushButton::clicked, this, [this] {
    if (ask_right_ && ask_right_()) SetEditable(true);
  });
  connect(kind_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (loading_ || index < 0) return;
    // The widgets are read into `state_` before SetUpKind refills some of them from it; otherwise
    // a base, function or formula entered so far would be lost when the kind changes.
    state_ = State();
    state_.calc = index;
    // State() has just read the old element tree under the new kind, so both list kinds replace
    // the elements here: a grouping from the formula as it was loaded, a selector from its stored
    // elements. If that read fails, the selector starts empty.
    if (index == kGrouping) {
      state_.elements.clear();
      for (int e : ParseGroupFormula(state_.loaded_formula)) state_.elements.push_back({e, {}});
    } else if (index == kSelector) {
      state_.elements = {};
      vgui::Guard([&] {
        vgui::TVolmora cnf;
        cnf.Server = server_;
        cnf.Open(QStringLiteral("VolmoraCNF"));
        state_.elements = LoadSelectorElements(cnf, state_.obj_id);
      });
    }
    SetUpKind();
    Changed();
  });
  connect(function_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // Index -1 comes from clearing the box. The bounds checks below matter because FillFunctions
    // adds entries while this handler is connected, so it can run before the vectors are complete.
    if (index < 0) return;
    QString hint = index < function_hints_.size() ? function_hints_[index] : QString();
    function_->setToolTip(index == 0 ? QStringLiteral("Укажите функцию агрегатирования") : hint);
    int code = index < static_cast<int>(function_codes_.size()) ? function_codes_[static_cast<size_t>(index)] : 0;
    formula_->setVisible(state_.calc == kPreprocessor && code == vgui::FormulaFunction);
    if (!loading_) Changed();
  });
  connect(round_, &QCheckBox::toggled, this, [this](bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{carry_, round_down_, carry_period_, decimals_}) w->setEnabled(on);
    // Switching rounding off also clears the options that depend on it. This is skipped while
    // loading, since Load sets those options itself from the record.
    if (!on && !loading_) {
      carry_->setChecked(false);
      round_down_->setChecked(false);
      carry_period_->setCurrentIndex(0);
    }
  });
  // Entry 5 is the type whose text shows the two digit settings, so the text is rebuilt when
  // either box changes while that entry is selected.
  auto counter = [this] {
    if (type_->currentIndex() == 5) type_->setItemText(5, CounterText(hi_count_->value(), count_lim_->value()));
  };
  connect(count_lim_, &QSpinBox::valueChanged, this, counter);
  connect(hi_count_, &QSpinBox::valueChanged, this, counter);
  connect(type_, &QComboBox::currentIndexChanged, this, [this](int index) {
    count_lim_->setEnabled(index == 5);
    hi_count_->setEnabled(index == 5);
  });
  connect(time1_, &QSpinBox::valueChanged, this, [this](int v) { time2_->setMinimum(v + 1); });
  connect(elements_, &QTreeWidget::itemDoubleClicked, this, [this] { PickElement(); });
  connect(elements_, &QTreeWidget::currentItemChanged, this, [this] { CloseInPlace(); });
  connect(elements_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
    CloseInPlace();
    // A second click on the same column reverses the order, and another column starts ascending.
    // State reads the items in the order shown, so sorting also changes the order in which the
    // elements are passed on for saving.
    sort_up_ = column == sort_column_ ? !sort_up_ : true;
    sort_column_ = column;
    elements_->sortItems(column, sort_up_ ? Qt::AscendingOrder : Qt::DescendingOrder);
  });
  connect(elements_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(this);
    QStringList commands = {QStringLiteral("Добавить элемент"), QStringLiteral("Удалить элемент")};
    if (state_.calc == kGrouping) {
      commands << QStringLiteral("Сменить знак");
    } else {
      commands << QStringLiteral("Изменить время") << QStringLiteral("Симв.редактирование Даты-Времени");
    }
    for (const QString& c : commands) menu.addAction(c, this, [this, c] { RunElementCommand(c); });
    menu.exec(elements_->viewport()->mapToGlobal(at));
  });
  // Every input change marks the parameter modified.
  for (QLineEdit* e : findChildren<QLineEdit*>()) connect(e, &QLineEdit::textEdited, this, [this] { Changed(); });
  // These signals also fire when code sets a value, hence the `loading_` tests; textEdited above
  // fires for the operator's edits alone and needs none. The search runs at the end of Build, so
  // editors placed in the element tree later are not connected here and have to report their
  // changes themselves.
  for (QCheckBox* b : findChildren<QCheckBox*>()) {
    connect(b, &QCheckBox::toggled, this, [this] {
      if (!loading_) Changed();
    });
  }
  for (QSpinBox* b : findChildren<QSpinBox*>()) {
    connect(b, &QSpinBox::valueChanged, this, [this] {
      if (!loading_) Changed();
    });
  }
  for (QComboBox* b : findChildren<QComboBox*>()) {
    connect(b, &QComboBox::currentTextChanged, this, [this] {
      if (!loading_) Changed();
    });
  }
}

void ParamEditor::FillLists() {
  vgui::TVolmora cnf;
  cnf.Server = server_;
  cnf.Open(QStringLiteral("VolmoraCNF"));
  FillList(cnf, dim_, &dims_, "TB_Dim", "DimId", "Name", true);
  // "-" stands for a parameter of no device, which then stays of no device.
  FillList(cnf, device_, &devices_, "TB_Devices", "DevId", "Name", true);
  // The same query fills the three boxes and rebuilds `reactions_` each time, so one vector serves
  // them all as long as the rows come in the same order.
  for (QComboBox* r : reacts_) FillList(cnf, r, &reactions_, "TB_Reactions", "ReactId", "Name", true);
}

bool ParamEditor::Load(int id) {
  // Set before the lists are filled, since filling them already fires change signals. It is
  // cleared below whether or not the read succeeds.
  loading_ = true;
  bool ok = vgui::Guard([&] {
    FillLists();
    vgui::TVolmora cnf;
    cnf.Server = server_;
    cnf.Open(QStringLiteral("VolmoraCNF"));
    state_ = LoadParameter(cnf, id);
  });
  if (ok) {
    const ParamState& s = state_;
    id_label_->setText(QStringLiteral("ObjId %1").arg(id));
    name_->setText(s.name);
    short_name_->setText(s.short_name);
    dim_->setCurrentIndex(IndexOf(dims_, s.dim_id));
    device_->setCurrentIndex(IndexOf(devices_, s.dev_id));
    mem_ind_->setText(s.mem_ind);
    kind_->setCurrentIndex(s.calc);
    // Types are numbered from 1 and list entries from 0, so type 6 is entry 5; State adds the 1
    // back.
    type_->setCurrentIndex(s.type - 1);
    std::optional<int> period = PeriodOf(s.period);
    // Codes up to 7 are entries of the list, and a greater one is shown as the record's own text.
    // The index is set first because choosing an entry overwrites the edit text. A text that gives
    // no code falls back to entry 0.
    if (period && *period > 7) {
      period_->setCurrentIndex(0);
      period_->setEditText(s.period);
    } else {
      period_->setCurrentIndex(period.value_or(0));
    }
    koeff_->setText(s.koeff);
    const QString* limits[4] = {&s.max2, &s.max1, &s.min1, &s.min2};
    for (int i = 0; i < 4; ++i) limits_[i]->setText(*limits[i]);
    fill_val_->setText(s.fill_val);
    enable_react_->setChecked(s.enable_react);
    fill_->setChecked(s.fill);
    int reacts[3] = {s.react_alrm, s.react_warn, s.react_norm};
    for (int i = 0; i < 3; ++i) reacts_[i]->setCurrentIndex(IndexOf(reactions_, reacts[i]));
    fill_->setVisible(period.value_or(0) != 0);
    fill_val_->setVisible(period.value_or(0) != 0);
    store_->setChecked(s.store);
    correct_mark_->setChecked(s.correct_mark);
    time1_->setValue(s.time1);
    // Set directly as well, because the signal of `time1_` does not fire when its value stays the
    // same. The minimum has to come before the value, which the spin box would otherwise clamp to
    // the old one: times 30 and 40 give a minimum of 31, and 40 is kept.
    time2_->setMinimum(s.time1 + 1);
    time2_->setValue(s.time2);
    count_lim_->setValue(s.count_lim);
    hi_count_->setValue(s.hi_count);
    count_lim_->setEnabled(s.type == 6);
    hi_count_->setEnabled(s.type == 6);
    round_->setChecked(s.round);
    decimals_->setValue(s.decimals);
    carry_->setChecked(s.carry);
    round_down_->setChecked(s.round_down);
    // A stored value outside 0 to 7 is brought to the nearest entry, so 9 selects entry 7.
    carry_period_->setCurrentIndex(std::clamp(s.carry_period, 0, 7));
    for (QWidget* w : std::initializer_list<QWidget*>{carry_, round_down_, carry_period_, decimals_}) w->setEnabled(s.round);
    // @1 and @2 as loaded (a manual input keeps its CalcId through them).
    base_buttons_[0]->setProperty("baseId", s.base1);
    base_buttons_[1]->setProperty("baseId", s.base2);
    times_label_->setText(QStringLiteral("Время создания/модификации: ") + MarkText(s.tm_create) + QStringLiteral(" / ") +
                          MarkText(s.tm_modif));
    // Called explicitly because the handler of `kind_` returns early while loading. It comes after
    // the base ids are on the buttons, as it rewrites them only for the kinds that use bases.
    SetUpKind();
  }
  loading_ = false;
  modified_ = false;
  return ok;
}

void ParamEditor::FillFunctions(int part) {
  // Both vectors get their entry for "-" before the box does, because adding the first entry makes
  // it current and runs the function handler.
  function_codes_ = {0};
  function_hints_ = {QString()};
  function_->clear();
  function_->addItem(QStringLiteral("-"));
  vgui::Guard([&] {
    vgui::TVolmora cnf;
    cnf.Server = server_;
    cnf.Open(QStringLiteral("VolmoraCNF"));
    cnf.ExecuteBound(QStringLiteral("SELECT TextId,Name,Comment FROM TB_Strings WHERE Part=? ORDER BY TextId"), {part});
    while (cnf.Fetch() == 0 && function_codes_.size() < 101) {
      function_codes_.push_back(cnf.GetInt(1));
      function_->addItem(cnf.GetString(2));
      function_hints_ << cnf.GetString(3);
    }
  });
  // `state_` holds the function by name, so it is looked up by text; a name that is not in this
  // part of the table falls back to "-".
  int at = function_->findText(state_.function);
  function_->setCurrentIndex(at >= 0 ? at : 0);
}

void ParamEditor::SetUpKind() {
  // The former value is put back at the end instead of false: Load calls this with loading still
  // on, the kind handler with it off.
  bool was_loading = loading_;
  loading_ = true;
  const int kind = state_.calc;
  // Enabled first, so that leaving the link kind, which switches limits and storage off below,
  // brings them back.
  for (QGroupBox* box : {device_box_, limits_box_, storage_box_}) box->setEnabled(true);
  formula_->setVisible(false);
  calc_panel_->setVisible(kind != kPrimary && kind != kManual);
  bool bases = kind == kPreprocessor || kind == kAggregation || kind == kLink;
  bool lists = kind == kGrouping || kind == kSelector;
  base_buttons_[0]->setVisible(bases);
  base_labels_[0]->setVisible(bases);
  base_buttons_[1]->setVisible(kind == kPreprocessor);
  base_labels_[1]->setVisible(kind == kPreprocessor);
  function_->setVisible(kind == kPreprocessor || kind == kAggregation);
  elements_->setVisible(lists);
  device_->setEnabled(kind == kPrimary);
  mem_ind_->setEnabled(kind == kPrimary);
  // A link takes its period from the base chosen in PickBase, so the field is locked for it.
  period_->setEnabled(kind != kLink);
  if (kind == kLink) {
    limits_box_->setEnabled(false);
    storage_box_->setEnabled(false);
  }
  if (kind == kPreprocessor) FillFunctions(5);
  if (kind == kAggregation) FillFunctions(4);
  if (kind == kPreprocessor) formula_->setText(state_.formula);
  if (bases) {
    ShowBase(1);
    if (kind == kPreprocessor) ShowBase(2);
  }
  if (lists) ShowElements();
  // By now FillFunctions has chosen an entry, so the formula field hidden above can be shown again
  // if that entry is the formula function.
  if (kind == kPreprocessor) {
    int index = function_->currentIndex();
    formula_->setVisible(index >= 0 && function_codes_[static_cast<size_t>(index)] == vgui::FormulaFunction);
  }
  loading_ = was_loading;
}

// Shows base `n` (1 or 2) from `state_` and puts its id on the button, where State reads it. Id 0
// needs no lookup and gets the text for an unknown base; when no name is found, the id is shown
// with an empty name.
void ParamEditor::ShowBase(int n) {
  int id = n == 1 ? state_.base1 : state_.base2;
  QString name;
  if (id != 0) {
    vgui::Guard([&] {
      vgui::TVolmora cnf;
      cnf.Server = server_;
      cnf.Open(QStringLiteral("VolmoraCNF"));
      name = QString::fromStdString(vapp::config::ObjectName(cnf.Database(), static_cast<uint32_t>(id)).value_or(""));
    });
  }
  base_labels_[n - 1]->setText(BaseText(id, name));
  base_buttons_[n - 1]->setProperty("baseId", id);
}

void ParamEditor::ShowElements() {
  CloseInPlace();
  elements_->clear();
  bool selector = state_.calc == kSelector;
  if (selector) {
    elements_->setColumnCount(2);
    elements_->setHeaderLabels({QStringLiteral("Базовый элемент"), QStringLiteral("Активен с ..")});
    // The first column gets 70 percent of this width: a tree 320 wide counts as 300 and gives 210,
    // one 100 wide counts as 200 and gives 140.
    int width = std::max(elements_->width() - 20, 200);
    elements_->setColumnWidth(0, width * 70 / 100);
  } else {
    elements_->setColumnCount(1);
    elements_->setHeaderLabels({QStringLiteral("Базовые элементы Группы")});
  }
  for (const Element& e : state_.elements) {
    auto* item = new QTreeWidgetItem(elements_);
    item->setData(0, Qt::UserRole, e.id);
    // An empty time is shown as "0", and State then reads it back as "0".
    if (selector) item->setText(1, e.time.isEmpty() ? QStringLiteral("0") : e.time);
    SetCaption(item);
  }
}

void ParamEditor::SetCaption(QTreeWidgetItem* item) {
  int id = item->data(0, Qt::UserRole).toInt();
  // Needs the id to be in the item already. If the lookup fails, the item keeps its former text.
  vgui::Guard([&] {
    vgui::TVolmora cnf;
    cnf.Server = server_;
    cnf.Open(QStringLiteral("VolmoraCNF"));
    item->setText(0, ElementCaption(cnf, id, state_.calc == kSelector));
  });
}

ParamState ParamEditor::State() const {
  // Starts from `state_` so that values without an input widget, such as the object id and the
  // creation time, are carried over.
  ParamState s = state_;
  s.name = name_->text();
  s.short_name = short_name_->text();
  s.dim_id = IdAt(dims_, dim_->currentIndex());
  s.dev_id = IdAt(devices_, device_->currentIndex());
  s.mem_ind = mem_ind_->text();
  s.calc = kind_->currentIndex();
  s.type = type_->currentIndex() + 1;
  s.period = period_->currentText();
  s.koeff = koeff_->text();
  QString* limits[4] = {&s.max2, &s.max1, &s.min1, &s.min2};
  for (int i = 0; i < 4; ++i) *limits[i] = limits_[i]->text();
  s.fill_val = fill_val_->text();
  s.enable_react = enable_react_->isChecked();
  s.fill = fill_->isChecked();
  int* reacts[3] = {&s.react_alrm, &s.react_warn, &s.react_norm};
  for (int i = 0; i < 3; ++i) *reacts[i] = IdAt(reactions_, reacts_[i]->currentIndex());
  s.store = store_->isChecked();
  s.correct_mark = correct_mark_->isChecked();
  // isEnabled is also false when a parent widget is disabled, so a link, whose storage box
  // SetUpKind switches off, gives false here.
  s.correct_mark_enabled = correct_mark_->isEnabled();
  s.time1 = time1_->value();
  s.time2 = time2_->value();
  s.count_lim = count_lim_->value();
  s.hi_count = hi_count_->value();
  s.round = round_->isChecked();
  s.decimals = decimals_->value();
  s.carry = carry_->isChecked();
  s.round_down = round_down_->isChecked();
  s.carry_period = carry_period_->currentIndex();
  s.function = function_->currentText();
  s.formula = formula_->text();
  // Read for every kind, also when the buttons are hidden, so the ids that Load put there are not
  // lost.
  s.base1 = base_buttons_[0]->property("baseId").toInt();
  s.base2 = base_buttons_[1]->property("baseId").toInt();
  // For the other kinds the tree is hidden and may hold rows of an earlier kind, so the elements
  // already in `state_` are kept.
  if (s.calc == kGrouping || s.calc == kSelector) {
    s.elements.clear();
    for (int i = 0; i < elements_->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = elements_->topLevelItem(i);
      s.elements.push_back({item->data(0, Qt::UserRole).toInt(), item->text(1)});
    }
  }
  return s;
}

bool ParamEditor::Apply() {
  CloseInPlace();
  ParamState s = State();
  if (std::optional<QString> why = CheckParameter(s)) {
    Show(*why);
    return false;
  }
  std::optional<QString> error;
  bool ran = vgui::Guard([&] {
    vgui::TVolmora cnf;
    cnf.Server = server_;
    cnf.Open(QStringLiteral("VolmoraCNF"));
    error = SaveParameter(cnf, s, static_cast<uint32_t>(QDateTime::currentSecsSinceEpoch()));
  });
  if (!ran) return false;
  if (error) {
    vgui::CurrentPrompter().Message(kTitle, *error, vgui::Prompter::Icon::kCritical);
    return false;
  }
  // Reached only after the write went through, so a refused or failed save leaves `state_` and the
  // modified mark as they were.
  state_ = s;
  modified_ = false;
  // For a linked server the core check is replaced by a warning. A remark from the check is shown
  // but undoes nothing: the parameter is already stored and true is returned.
  if (linked_) {
    Show(LinkedServerWarning());
  } else if (std::optional<QString> remark = CoreCheck(s.obj_id, s.name.trimmed())) {
    vgui::CurrentPrompter().Message(kTitle, *remark, vgui::Prompter::Icon::kWarning);
  }
  return true;
}

void ParamEditor::SetEditable(bool editable) {
  edit_panel_->setEnabled(editable);
  save_->setEnabled(editable);
  apply_->setEnabled(editable);
  // Cancel works in both modes, while the edit button is on only when the fields are locked; its
  // handler comes here once the right is granted.
  cancel_->setEnabled(true);
  edit_->setEnabled(!editable);
}

void ParamEditor::reject() {
  // Escape and the window's close box come here. Yes closes the window only if Apply succeeds, so
  // after a failed save, as after Cancel, it stays open with the input.
  if (modified_) {
    auto answer = vgui::CurrentPrompter().Ask(kTitle, QStringLiteral("Сохранить изменения?"),
                                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                              vgui::Prompter::Icon::kQuestion);
    if (answer == QMessageBox::Cancel) return;
    if (answer == QMessageBox::Yes) {
      if (Apply()) done(6);
      return;
    }
    done(7);
    return;
  }
  QDialog::reject();
}

void ParamEditor::RunElementCommand(const QString& text) {
  CloseInPlace();
  bool selector = state_.calc == kSelector;
  QTreeWidgetItem* current = elements_->currentItem();
  if (text == QStringLiteral("Добавить элемент")) {
    if (selector) {
      int n = elements_->topLevelItemCount();
      // A last row without a caption is dropped before the new one is added, unless it is the only
      // row.
      if (n > 1 && elements_->topLevelItem(n - 1)->text(0).isEmpty()) delete elements_->takeTopLevelItem(n - 1);
    }
    auto* item = new QTreeWidgetItem(elements_);
    item->setData(0, Qt::UserRole, 0);
    item->setText(0, selector ? QStringLiteral("0 Пустой элемент") : QStringLiteral("+0 Пустой элемент"));
    if (selector) item->setText(1, QStringLiteral("0"));
  } else if (text == QStringLiteral("Удалить элемент")) {
    // Deleting an item also takes it out of its tree. With nothing selected `current` is null, and
    // the delete does nothing.
    delete current;
  } else if (text == QStringLiteral("Сменить знак") && current != nullptr) {
    // A grouping element carries its sign in its id: 17 becomes -17, and a leading "+" in the
    // caption becomes "-".
    int id = -current->data(0, Qt::UserRole).toInt();
    current->setData(0, Qt::UserRole, id);
    QString caption = current->text(0);
    if (caption.startsWith(QLatin1Char('-'))) {
      caption[0] = QLatin1Char('+');
    } else if (caption.startsWith(QLatin1Char('+'))) {
      caption[0] = QLatin1Char('-');
    }
    current->setText(0, caption);
  } else if (text == QStringLiteral("Изменить время")) {
    // This command and the next return without Changed(), because the editors they open report the
    // change themselves.
    OpenDatePicker();
    return;
  } else if (text == QStringLiteral("Симв.редактирование Даты-Времени")) {
    OpenTextEdit();
    return;
  } else {
    return;
  }
  Changed();
}

void ParamEditor::PickElement() {
  QTreeWidgetItem* item = elements_->currentItem();
  if (item == nullptr) {
    // With no current item the first one is made current and nothing is picked yet.
    if (elements_->topLevelItemCount() > 0) elements_->setCurrentItem(elements_->topLevelItem(0));
    return;
  }
  int old_id = item->data(0, Qt::UserRole).toInt();
  QString name;
  // The picker is offered the id without its sign, while TakePicked below gets the signed old id
  // together with the choice. A mismatch returns before the item is touched.
  int chosen = pick_(std::abs(old_id), &name);
  std::optional<QString> mismatch;
  vgui::Guard([&] {
    vgui::TVolmora cnf;
    cnf.Server = server_;
    cnf.Open(QStringLiteral("VolmoraCNF"));
    mismatch = CheckPicked(cnf, chosen, PeriodOf(state_.period).value_or(0));
  });
  if (mismatch) {
    Show(*mismatch);
    return;
  }
  item->setData(0, Qt::UserRole, TakePicked(old_id, chosen));
  SetCaption(item);
  Changed();
}

void ParamEditor::PickBase(int n) {
  QPushButton* button = base_buttons_[n - 1];
  QString name;
  int chosen = pick_(button->property("baseId").toInt(), &name);
  // Zero means nothing was chosen, and the old base stays.
  if (chosen == 0) return;
  button->setProperty("baseId", chosen);
  base_labels_[n - 1]->setText(BaseText(chosen, name));
  // The period field is locked for a link, so period and unit are copied from the base. A base
  // period of 900 is put in as the text "900", while 5 selects entry 5.
  if (state_.calc == kLink && n == 1) {
    vgui::Guard([&] {
      vgui::TVolmora cnf;
      cnf.Server = server_;
      cnf.Open(QStringLiteral("VolmoraCNF"));
      if (std::optional<vapp::config::Object> base = vapp::config::ReadObject(cnf.Database(), static_cast<uint32_t>(chosen))) {
        if (base->period > 7) {
          period_->setEditText(QString::number(base->period));
        } else {
          period_->setCurrentIndex(base->period);
        }
        dim_->setCurrentIndex(IndexOf(dims_, static_cast<int>(base->dim)));
      }
    });
  }
  Changed();
}

int ParamEditor::PeriodCode() const { return PeriodOf(period_->currentText()).value_or(0); }

void ParamEditor::CloseInPlace() {
  if (in_place_ == nullptr) return;
  QWidget* w = in_place_;
  // Cleared before the widget is taken out, since removal can cost it the focus and make a date
  // box emit editingFinished, whose handler compares itself with `in_place_`. deleteLater is used
  // because this may run inside a signal of the same widget.
  in_place_ = nullptr;
  if (in_place_item_ != nullptr) elements_->removeItemWidget(in_place_item_, 1);
  in_place_item_ = nullptr;
  w->deleteLater();
}

void ParamEditor::OpenDatePicker() {
  QTreeWidgetItem* item = elements_->currentItem();
  if (item == nullptr || state_.calc != kSelector) return;
  auto* date = new QDateEdit(elements_);
  date->setObjectName(QStringLiteral("StartDate"));
  date->setCalendarPopup(true);
  vgui::RussianDates(date, QStringLiteral("dd.MM.yyyy"));
  std::optional<uint32_t> mark = MarkOf(item->text(1));
  // A time that cannot be read, or 0, starts the box at today's date.
  date->setDate(mark && *mark != 0 ? QDateTime::fromSecsSinceEpoch(*mark).date() : QDate::currentDate());
  elements_->setItemWidget(item, 1, date);
  in_place_ = date;
  in_place_item_ = item;
  connect(date, &QDateEdit::editingFinished, this, [this, date] {
    // Ignores a late signal from a date box that has already been closed or replaced.
    if (in_place_ == date) OpenTimeList(date->date());
  });
}

void ParamEditor::OpenTimeList(const QDate& date) {
  // Copied because CloseInPlace clears `in_place_item_`, while the same item is needed again for
  // the time list.
  QTreeWidgetItem* item = in_place_item_;
  if (item == nullptr) return;
  QString date_text = date.toString(QStringLiteral("dd.MM.yyyy"));
  item->setText(1, date_text);
  CloseInPlace();
  auto* times = new QComboBox(elements_);
  times->setObjectName(QStringLiteral("StartTimes"));
  times->setEditable(true);
  int period = PeriodOf(state_.period).value_or(0);
  int step = TimeListStep(period, period_->currentIndex());
  auto day = static_cast<uint32_t>(QDateTime(date, QTime(12, 0)).toSecsSinceEpoch());
  for (uint32_t t : SelectorTimes(day, step)) times->addItem(QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral("hh:mm")));
  times->setEditText(date_text);
  elements_->setItemWidget(item, 1, times);
  in_place_ = times;
  in_place_item_ = item;
  connect(times, &QComboBox::activated, this, [this, times, item, date_text](int index) {
    if (in_place_ != times) return;
    QString chosen = times->itemText(index);
    // The listed entries are plain times, so 07:30 chosen for 05.03.2024 becomes "05.03.2024
    // 07:30". A typed text that already contains the date is taken as it stands.
    item->setText(1, chosen.contains(date_text) ? chosen : date_text + QStringLiteral(" ") + chosen);
    CloseInPlace();
    Changed();
    // With the first period entry the text editor opens right after the choice, on the time just
    // stored in the item.
    if (period_->currentIndex() == 0 && period_->currentText() == PeriodTexts()[0]) OpenTextEdit();
  });
}

void ParamEditor::OpenTextEdit() {
  QTreeWidgetItem* item = elements_->currentItem();
  if (item == nullptr || state_.calc != kSelector) return;
  CloseInPlace();
  auto* edit = new QLineEdit(item->text(1), elements_);
  edit->setObjectName(QStringLiteral("StartText"));
  elements_->setItemWidget(item, 1, edit);
  in_place_ = edit;
  in_place_item_ = item;
  // Each change goes straight to the item, so closing the editor has nothing left to take over.
  connect(edit, &QLineEdit::textChanged, this, [this, item](const QString& text) {
    item->setText(1, text);
    Changed();
  });
}

}  // namespace stavlin
