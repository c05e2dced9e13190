// The log view dialog (see log_view.h).
#include "shell/log_view.h"

#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "components/widgets/column_shares.h"
#include "components/app/prompter.h"

namespace stavlin {

// Lists protocol entries beside two read-only text views and saves the chosen protocol to a file.
// Activate loads the model and fills the list; each row keeps its index into the model's entries
// under Qt::UserRole. A change of the current row hands that index to ShowEntry, which lets the
// model read the protocol and raises the plain or the XML view. Save works on the entry the model
// last showed, so it does nothing until a row has been current.
LogViewDialog::LogViewDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Fm_LogView"));
  setWindowTitle(QStringLiteral("Протоколы"));
  resize(900, 560);
  auto* layout = new QVBoxLayout(this);
  auto* split = new QSplitter(this);
  list_ = new QTreeWidget(split);
  list_->setObjectName(QStringLiteral("ListView1"));
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({QStringLiteral("К"), QStringLiteral("Время"), QStringLiteral("Тип")});
  stack_ = new QStackedWidget(split);
  memo_ = new QPlainTextEdit(stack_);
  memo_->setObjectName(QStringLiteral("Memo1"));
  memo_->setReadOnly(true);
  xml_ = new QPlainTextEdit(stack_);
  xml_->setObjectName(QStringLiteral("WebBrowser1"));
  xml_->setReadOnly(true);
  xml_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  stack_->addWidget(memo_);
  stack_->addWidget(xml_);
  split->addWidget(list_);
  split->addWidget(stack_);
  split->setStretchFactor(1, 3);
  layout->addWidget(split, 1);
  auto* bottom = new QHBoxLayout;
  warning_ = new QLabel(this);
  warning_->setObjectName(QStringLiteral("lbWarn"));
  warning_->setWordWrap(true);
  save_ = new QPushButton(QStringLiteral("Сохр в файл"), this);
  save_->setObjectName(QStringLiteral("Button1"));
  bottom->addWidget(warning_, 1);
  bottom->addWidget(save_);
  layout->addLayout(bottom);

  ask_file = [this](const QString& suggested) {
    return QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить протокол"), suggested);
  };
  connect(save_, &QPushButton::clicked, this, &LogViewDialog::Save);
  // Clearing the list drops the current row and signals a null item, which has no entry to show.
  connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (item != nullptr) ShowEntry(item->data(0, Qt::UserRole).toInt());
  });
}

bool LogViewDialog::ShowsXml() const { return stack_->currentWidget() == xml_; }

bool LogViewDialog::Activate(const LogViewInput& input) {
  // The old rows go before the model reloads, because their stored indexes refer to the entries
  // about to be replaced.
  stack_->setCurrentWidget(memo_);
  memo_->clear();
  list_->clear();
  if (!vgui::Guard([&] { model_.Activate(input); })) return false;
  if (!model_.Caption().isEmpty()) setWindowTitle(model_.Caption());
  warning_->setText(model_.Warning());

  list_->setEnabled(false);
  // A viewport of, say, 98 pixels counts as 240, so a narrow list still gets usable columns.
  int width = std::max(list_->viewport()->width(), 240);
  vgui::ShareColumns(list_, width, {14, 57});
  const auto& entries = model_.Entries();
  QTreeWidgetItem* preselected = nullptr;
  int row = 0;
  for (int i : model_.Order()) {
    const LogEntry& e = entries[i];
    auto* item = new QTreeWidgetItem(list_, {CodeText(e.code), TimeText(e.mark), TypeText(e.type)});
    item->setData(0, Qt::UserRole, i);
    // The row is a place in the list, not an entry index: with order {2, 0, 1} and preselected row
    // 1, the item chosen carries entry 0. A preselected row of -1 matches nothing.
    if (row++ == model_.PreselectedRow()) preselected = item;
  }
  list_->setEnabled(true);
  // This fires currentItemChanged, so ShowEntry reads the protocol before Activate returns.
  if (preselected != nullptr) list_->setCurrentItem(preselected);
  return true;
}

void LogViewDialog::ShowEntry(int entry) {
  auto shown = model_.Show(entry);
  QPlainTextEdit* view = shown.xml ? xml_ : memo_;
  QString text = shown.text;
  // A session line and an error can come together; the error then goes on a line of its own.
  if (!shown.error.isEmpty()) text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + shown.error;
  view->setPlainText(text);
  stack_->setCurrentWidget(view);
}

void LogViewDialog::Save() {
  int selected = model_.Selected();
  if (selected < 0 || selected >= static_cast<int>(model_.Entries().size())) return;
  QString file = ask_file(SuggestedName(model_.Entries()[selected]));
  if (file.isEmpty()) return;
  QString reason;
  QString shown = memo_->toPlainText();
  // Splitting an empty string would give one empty line, so an empty memo is passed as no lines at
  // all.
  QStringList lines = shown.isEmpty() ? QStringList() : shown.split(QLatin1Char('\n'));
  if (!model_.Save(lines, file, &reason)) {
    vgui::CurrentPrompter().Message(QStringLiteral("Запись файла \"%1\"").arg(file), QStringLiteral("Файл не записан!"),
                                    vgui::Prompter::Icon::kCritical);
  }
}

}  // namespace stavlin
