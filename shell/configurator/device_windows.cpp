// The device summary preview, the property editor and the trend viewer's start (see
// device_windows.h).
#include "shell/configurator/device_windows.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>
#include <QVBoxLayout>

#include "appbase/configuration/config_objects.h"
#include "components/app/prompter.h"
#include "components/data/tvolmora.h"
#include "components/data/unit_routines.h"
#include "shell/devices/device_props.h"
#include "shell/devices/device_summary.h"

namespace stavlin {

// Prepares the configurator's windows and outside programs for one device, and edits the device's
// properties in a grid. The summary is read as text lines first and then laid out as a print
// preview, which the caller owns. The two program starters check that the program exists, start it
// with one argument naming the device or its parameter, and report a failure. In the property
// editor Activate must run before Save, since it stores the server and device that Save writes to.
// Between the two the rows live in the grid alone.
QPrintPreviewDialog* MakeDeviceSummaryPreview(const QString& server, int dev, QWidget* parent) {
  QStringList lines;
  // The summary is read before the preview is made, so on a failure null is returned and there is
  // nothing to free.
  if (!vgui::Guard([&] { lines = devices::ReportLines(server, dev); })) return nullptr;
  QPrintPreviewDialog* preview = devices::ReportDocument(lines).MakePreview(parent);
  preview->setObjectName(QStringLiteral("DeviceSummary"));
  return preview;
}

void ShowDeviceSummary(const QString& server, int dev, QWidget* parent) {
  QPrintPreviewDialog* preview = MakeDeviceSummaryPreview(server, dev, parent);
  if (preview == nullptr) return;
  preview->exec();
  // The preview may have a parent, which would otherwise keep it alive until the parent goes; each
  // use would then leave one more behind.
  delete preview;
}

void StartMeterReader(const QString& data_path, int dev, QWidget* parent) {
  const QString program = vgui::ProgramFile(QStringLiteral("Pravik"), data_path);
  QString message;
  // The missing-program text and the start error share `message`, so both failures reach the one
  // prompt below; a successful start returns before it.
  if (std::optional<QString> missing = vgui::ProgramMissing(QStringLiteral("Pravik"), data_path)) {
    message = *missing;
  } else if (!vgui::RunProgram(QStringList{program, QStringLiteral("DEV=%1").arg(dev)}, message)) {
    message = QStringLiteral("Программа Pravik не запущена: %1 (%2)").arg(message, program);
  } else {
    return;
  }
  vgui::CurrentPrompter().Message(parent != nullptr ? parent->windowTitle() : vgui::ProgramTitle(), message,
                                  vgui::Prompter::Icon::kWarning);
}

void StartTrendViewer(const QString& server, int dev, const QString& data_path) {
  int oid = 0;
  if (!vgui::Guard([&] {
        vgui::TVolmora cnf;
        cnf.Server = server;
        cnf.Open(QStringLiteral("VolmoraCNF"));
        // The device's first row by id.
        for (const vapp::config::Object& o : vapp::config::DeviceObjects(cnf.Database(), static_cast<uint32_t>(dev))) {
          // Keeps the smallest id whatever order the rows come in: for 31, 12, 40 `oid` goes from
          // 0 to 31 to 12 and stays there. Zero means no row seen yet.
          if (oid == 0 || static_cast<int>(o.id) < oid) oid = static_cast<int>(o.id);
        }
      })) {
    // A failed lookup ends here, while a device without rows goes on with 0.
    return;
  }
  const QString program = vgui::ProgramFile(QStringLiteral("Quarvis"), data_path);
  QString message;
  if (std::optional<QString> missing = vgui::ProgramMissing(QStringLiteral("Quarvis"), data_path)) {
    vgui::ShowError(*missing);
  } else if (!vgui::RunProgram(QStringList{program, QStringLiteral("OID=%1").arg(oid)}, message)) {
    vgui::ShowError(QStringLiteral("Программа Quarvis не запущена: %1 (%2)").arg(message, program));
  }
}

DevicePropertyEditor::DevicePropertyEditor(std::function<bool()> may_write, QWidget* parent)
    : QDialog(parent), may_write_(std::move(may_write)) {
  setObjectName(QStringLiteral("Form3"));
  setWindowTitle(QStringLiteral("Form3"));
  resize(520, 360);
  auto* top = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  keys_ = new QComboBox(this);
  keys_->setObjectName(QStringLiteral("Keys"));
  auto* add = new QPushButton(QStringLiteral("Добавить свойство->"), this);
  row->addWidget(keys_, 1);
  row->addWidget(add);
  top->addLayout(row);
  grid_ = new QTableWidget(0, 2, this);
  grid_->setObjectName(QStringLiteral("Grid"));
  grid_->setHorizontalHeaderLabels({QStringLiteral("Свойство"), QStringLiteral("Значение")});
  grid_->horizontalHeader()->setStretchLastSection(true);
  grid_->verticalHeader()->setVisible(false);
  top->addWidget(grid_, 1);
  top->addWidget(new QLabel(QStringLiteral("(Удаление свойства  - Ctrl+Del)"), this));
  auto* buttons = new QHBoxLayout;
  auto* save = new QPushButton(QStringLiteral("Сохранить"), this);
  auto* cancel = new QPushButton(QStringLiteral("Отменить"), this);
  buttons->addStretch(1);
  buttons->addWidget(save);
  buttons->addWidget(cancel);
  top->addLayout(buttons);
  connect(add, &QPushButton::clicked, this, &DevicePropertyEditor::AddProperty);
  connect(save, &QPushButton::clicked, this, [this] {
    if (Save()) done(1);
  });
  connect(cancel, &QPushButton::clicked, this, [this] { done(2); });
  // The shortcut has the default window context, so it can fire while the focus is elsewhere in
  // the dialog; DeleteRow then acts on the grid's current row.
  auto* del = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete), grid_);
  connect(del, &QShortcut::activated, this, &DevicePropertyEditor::DeleteRow);
}

void DevicePropertyEditor::Activate(const QString& server, int dev) {
  server_ = server;
  dev_ = dev;
  grid_->setRowCount(0);
  keys_->clear();
  vgui::Guard([&] {
    vgui::TVolmora cnf;
    cnf.Server = server;
    cnf.Open(QStringLiteral("VolmoraCNF"));
    if (std::optional<QString> caption = devices::PropertyCaption(cnf, dev)) setWindowTitle(*caption);
    for (const devices::Property& p : devices::ReadProperties(cnf, dev)) {
      int r = grid_->rowCount();
      grid_->insertRow(r);
      grid_->setItem(r, 0, new QTableWidgetItem(p.key));
      grid_->setItem(r, 1, new QTableWidgetItem(p.value));
    }
    keys_->addItems(devices::KeyList(cnf));
  });
  // Also covers a failed read, where the list is still empty after the clear: AddProperty then has
  // an entry to take its key from.
  if (keys_->count() == 0) keys_->addItem(QStringLiteral("НовоеСвойство"));
  keys_->setCurrentIndex(0);
}

void DevicePropertyEditor::AddProperty() {
  int r = grid_->rowCount();
  grid_->insertRow(r);
  grid_->setItem(r, 0, new QTableWidgetItem(devices::KeyOfEntry(keys_->currentText())));
  grid_->setItem(r, 1, new QTableWidgetItem(QStringLiteral("0")));
  grid_->setCurrentCell(r, 1);
}

void DevicePropertyEditor::DeleteRow() {
  int r = grid_->currentRow();
  if (r >= 0) grid_->removeRow(r);
}

bool DevicePropertyEditor::Save() {
  // The right is asked for first, so a refusal leaves the grid and the database as they were.
  if (!may_write_()) return false;
  std::vector<devices::Property> rows;
  for (int r = 0; r < grid_->rowCount(); ++r) {
    auto text = [&](int c) { return grid_->item(r, c) != nullptr ? grid_->item(r, c)->text() : QString(); };
    QString key = text(0);
    // Keys are unique in the grid: a second row of a key is refused before anything is written.
    for (const devices::Property& p : rows) {
      // Compared in the form StoredKey gives, so two spellings with the same stored key count as
      // duplicates.
      if (devices::StoredKey(p.key) == devices::StoredKey(key)) {
        vgui::CurrentPrompter().Message(windowTitle(), QStringLiteral("Свойство \"%1\" указано дважды").arg(key),
                                        vgui::Prompter::Icon::kWarning);
        return false;
      }
    }
    rows.push_back({key, text(1)});
  }
  std::optional<QString> error;
  // Two kinds of failure are kept apart: `ran` is false when the database work was broken off,
  // `error` carries a text returned by SaveProperties. Either one returns false, which keeps the
  // window open with the rows still in the grid.
  bool ran = vgui::Guard([&] {
    vgui::TVolmora cnf;
    cnf.Server = server_;
    cnf.Open(QStringLiteral("VolmoraCNF"));
    error = devices::SaveProperties(cnf, dev_, rows, static_cast<uint32_t>(QDateTime::currentSecsSinceEpoch()));
  });
  if (!ran) return false;
  if (error) {
    vgui::CurrentPrompter().Message(windowTitle(), *error, vgui::Prompter::Icon::kCritical);
    return false;
  }
  return true;
}

}  // namespace stavlin
