// The placeholder children and the event window (see placeholders.h).
#include "shell/placeholders.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/app/prompter.h"
#include "components/data/kinds.h"
#include "components/data/tvolmora.h"
#include "components/tree/tvolmora_view.h"
#include "shell/device_windows.h"
#include "shell/log_view_model.h"
#include "shell/param_editor.h"
#include "shell/params/param_save.h"

namespace stavlin {
namespace {

QLabel* Notice(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QStringLiteral("PlaceholderNotice"));
  label->setWordWrap(true);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

}  // namespace

ConfiguratorPlaceholder::ConfiguratorPlaceholder(ShellHost& host, QWidget* parent) : ShellChild(host, parent) {
  setObjectName(QStringLiteral("Frm_Config"));
  setWindowTitle(QStringLiteral("Конфигуратор"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Notice(QStringLiteral("Конфигуратор: страницы устройств, соединений и заданий появятся в "
                                          "следующей версии Stavlin. Здесь пока дерево конфигурации и протоколы."),
                           this));
  tree_ = new vgui::TVolmoraView(this);
  tree_->ViewRep = vgui::kConfigTree;
  layout->addWidget(tree_, 1);
  logs_ = new QPushButton(QStringLiteral("Просмотр протоколов работы"), this);
  logs_->setEnabled(false);
  param_ = new QPushButton(QStringLiteral("Редактирование параметра"), this);
  summary_ = new QPushButton(QStringLiteral("СВОДКА"), this);
  props_ = new QPushButton(QStringLiteral("Свойства"), this);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {logs_, param_, summary_, props_}) {
    b->setEnabled(false);
    buttons->addWidget(b);
  }
  buttons->addStretch(1);
  layout->addLayout(buttons);
  connect(tree_, &vgui::TVolmoraView::OnFocused, this,
          [this](vgui::TVolmoraView*, qint32 oid, const QString&, const QString& server, qint32 event, qint32) {
            focused_ = event == 2 ? oid : 0;
            server_ = server;
            uint32_t kind = vgui::KindOf(static_cast<uint32_t>(focused_));
            logs_->setEnabled(focused_ != 0 && (kind == vgui::okDevice || kind == vgui::okJob));
            param_->setEnabled(focused_ != 0 && kind == vgui::okParameter);
            summary_->setEnabled(focused_ != 0 && kind == vgui::okDevice);
            props_->setEnabled(focused_ != 0 && kind == vgui::okDevice);
          });
  connect(logs_, &QPushButton::clicked, this, &ConfiguratorPlaceholder::ShowLogs);
  connect(param_, &QPushButton::clicked, this, &ConfiguratorPlaceholder::EditParameter);
  connect(summary_, &QPushButton::clicked, this, &ConfiguratorPlaceholder::ShowSummary);
  connect(props_, &QPushButton::clicked, this, &ConfiguratorPlaceholder::EditProperties);
  tree_->ConfigEnable = (host.Rights() & rtConfig) != 0 ? 1 : 0;
  tree_->Attach();
}

bool ConfiguratorPlaceholder::RightsChanged(int rights) {
  int enable = (rights & rtConfig) != 0 ? 1 : 0;
  if (enable != tree_->ConfigEnable) {
    tree_->ConfigEnable = enable;
    tree_->Attach();  // shown editable or read-only from now on
  }
  return true;
}

void ConfiguratorPlaceholder::ShowLogs() {
  auto oid = static_cast<uint32_t>(focused_);
  uint32_t kind = vgui::KindOf(oid);
  if (kind != vgui::okDevice && kind != vgui::okJob) return;
  int poll = 0;
  if (kind == vgui::okDevice) {
    bool ok = vgui::Guard([&] {
      vgui::TVolmora cnf;
      cnf.Server = server_;
      cnf.Open(QStringLiteral("VolmoraCNF"));
      poll = DeviceParameter(cnf, vgui::RowOf(oid), 502);
    });
    if (!ok) return;
  }
  host_.ShowLogView(oid, server_, poll, 0);
}

void ConfiguratorPlaceholder::EditParameter() {
  auto oid = static_cast<uint32_t>(focused_);
  if (oid == 0 || vgui::KindOf(oid) != vgui::okParameter) return;
  ParamEditor editor(server_, params::ServerIsLinked(server_),
                     [this] { return host_.RequireRight(rtConfig, QStringLiteral("Зарегистрируйтесь!")); }, this);
  if (!editor.Load(static_cast<int>(oid))) return;
  editor.SetEditable((host_.Rights() & rtConfig) != 0);
  editor.exec();
}

void ConfiguratorPlaceholder::ShowSummary() {
  auto oid = static_cast<uint32_t>(focused_);
  if (vgui::KindOf(oid) != vgui::okDevice || oid == vgui::okDevice) return;
  ShowDeviceSummary(server_, static_cast<int>(vgui::RowOf(oid)), this);
}

void ConfiguratorPlaceholder::EditProperties() {
  auto oid = static_cast<uint32_t>(focused_);
  if (vgui::KindOf(oid) != vgui::okDevice || oid == vgui::okDevice) return;
  DevicePropertyEditor editor(this);
  editor.Activate(server_, static_cast<int>(vgui::RowOf(oid)));
  editor.exec();
}

EventWindow::EventWindow(ShellHost& host, QWidget* parent) : ShellChild(host, parent) {
  setObjectName(QStringLiteral("Frm_ListView"));
  setWindowTitle(QStringLiteral("Frm_ListView"));
}

}  // namespace stavlin
