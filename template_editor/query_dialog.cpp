// The query link dialog (see query_dialog.h).
#include "template_editor/query_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "components/app/prompter.h"
#include "components/lang/tlanguage.h"
#include "template_editor/query_test_run.h"

namespace tavrin {

// Moves a query link between its text and the form, and can try it out before it is accepted.
// showEvent has editor_ read the stored comment and fills the controls from editor_.c. Edits stay
// in the controls until ToEditor copies them back, so both Check and Ok call it before they use
// editor_. Check shows the outcome of a test run and leaves link_ alone; Ok sets link_ and closes
// the dialog only when Compose returns a text.
QueryDialog::QueryDialog(const QString& comment, const std::vector<vlinks::dtdef>& markers, const QString& server,
                         QWidget* parent, vgui::TLanguage* language)
    : QDialog(parent), comment_(comment.toStdString()), markers_(markers), server_(server) {
  setObjectName(QStringLiteral("FormQuery"));
  setWindowTitle(QStringLiteral("Программирование SQL-запроса"));
  dsn_ = new QComboBox(this);
  // editor_ gets the chosen source as a position in this list, not as a name, so sorting or
  // filtering the combo would change what dsn_index refers to.
  for (const std::string& name : QueryDataSources()) dsn_->addItem(QString::fromStdString(name));
  select_ = new QLineEdit(this);
  from_ = new QLineEdit(this);
  where_ = new QLineEdit(this);
  where_->setToolTip(QStringLiteral("условие выборки, например DT>=[dt1:0]  AND DT<[dt1:1]"));
  orderby_ = new QLineEdit(this);
  astime_ = new QSpinBox(this);
  // Columns count from 1 in the test run, so 0 means that no column is converted to a date.
  astime_->setRange(0, 32);
  limit_ = new QSpinBox(this);
  // The test run takes 0 as kTestRowLimit, which equals the upper bound here.
  limit_->setRange(0, 100000);
  shift_ = new QCheckBox(QStringLiteral("\"Раздвигать ячейки колонки вниз\""), this);
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  cancel_ = new QPushButton(QStringLiteral("Отмена"), this);
  check_ = new QPushButton(QStringLiteral("Проверка"), this);
  sql_ = new QLabel(this);
  sql_->setWordWrap(true);
  sql_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  err_ = new QLabel(this);
  err_->setWordWrap(true);
  rows_ = new QTreeWidget(this);
  rows_->setRootIsDecorated(false);
  // Lets Qt skip measuring every row, which matters with up to 100000 of them; it requires all
  // rows to have the same height.
  rows_->setUniformRowHeights(true);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("DSN"), dsn_);
  form->addRow(QStringLiteral("SELECT"), select_);
  form->addRow(QStringLiteral("FROM"), from_);
  form->addRow(QStringLiteral("WHERE"), where_);
  form->addRow(QStringLiteral("ORDER BY"), orderby_);
  form->addRow(QStringLiteral("ASTIME"), astime_);
  form->addRow(QStringLiteral("LIMIT"), limit_);
  form->addRow(shift_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(check_);
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  auto* main = new QVBoxLayout(this);
  main->addLayout(form);
  main->addLayout(buttons);
  main->addWidget(sql_);
  main->addWidget(err_);
  main->addWidget(rows_, 1);

  if (language) language->TranslateComponent(this);

  connect(ok_, &QPushButton::clicked, this, &QueryDialog::Ok);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(check_, &QPushButton::clicked, this, &QueryDialog::Check);
}

void QueryDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Every activation shows the link's values again.
  const std::string error = editor_.Open(comment_);
  const QueryControls& c = editor_.c;
  dsn_->setCurrentIndex(c.dsn_index);
  select_->setText(QString::fromStdString(c.select));
  from_->setText(QString::fromStdString(c.from));
  where_->setText(QString::fromStdString(c.where));
  orderby_->setText(QString::fromStdString(c.orderby));
  // Spin boxes clamp to their range: a limit of 250000 in the link shows as 100000, and ToEditor
  // then reads back 100000.
  astime_->setValue(c.astime);
  limit_->setValue(c.limit);
  shift_->setChecked(c.shift);
  // Reported last, so the controls already show what Open left in editor_.c when the box appears.
  if (!error.empty()) vgui::ShowError(QString::fromStdString(error));
}

void QueryDialog::ToEditor() {
  QueryControls& c = editor_.c;
  c.dsn_index = dsn_->currentIndex();
  c.select = select_->text().toStdString();
  c.from = from_->text().toStdString();
  c.where = where_->text().toStdString();
  c.orderby = orderby_->text().toStdString();
  c.astime = astime_->value();
  c.limit = limit_->value();
  c.shift = shift_->isChecked();
}

void QueryDialog::Check() {
  ToEditor();
  // Old rows and columns go first, so a run that fails early does not leave the previous result on
  // screen beside its error.
  rows_->clear();
  rows_->setColumnCount(0);
  QueryTestResult r = RunQueryTest(QString::fromStdString(editor_.TestLinkText()), markers_, server_, editor_.c.astime,
                                   editor_.c.limit);
  sql_->setText(r.sql);
  // Columns are empty when the run stopped before reading any names, for example on a second
  // statement or a failed connection.
  if (!r.columns.isEmpty()) {
    rows_->setColumnCount(static_cast<int>(r.columns.size()));
    rows_->setHeaderLabels(r.columns);
  }
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(r.rows.size()) + 1);
  for (const QStringList& row : r.rows) items.append(new QTreeWidgetItem(row));
  // The overflow line is an extra item with its text in the first column, hence the one added to
  // the reserve. A limit of 100 with more rows to come gives 101 items.
  if (!r.overflow.isEmpty()) items.append(new QTreeWidgetItem(QStringList{r.overflow}));
  // Added in one call rather than row by row; the tree takes ownership of the items.
  rows_->addTopLevelItems(items);
  err_->setText(r.status);
}

void QueryDialog::Ok() {
  ToEditor();
  std::string error;
  std::optional<std::string> text = editor_.Compose(&error);
  if (!text) {
    // The dialog stays open with the user's input, and link_ keeps its former value.
    vgui::CurrentPrompter().Message(windowTitle(), QString::fromStdString(error), vgui::Prompter::Icon::kWarning);
    return;
  }
  link_ = QString::fromStdString(*text);
  accept();
}

}  // namespace tavrin
