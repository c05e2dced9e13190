// The placeholder children and the event window (see placeholders.h).
#include "shell/placeholders.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/app/prompter.h"
#include "components/data/kinds.h"
#include "components/data/tvolmora.h"
#include "components/tree/tvolmora_view.h"
#include "shell/log_view_model.h"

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
  layout->addWidget(logs_, 0, Qt::AlignLeft);
  connect(tree_, &vgui::TVolmoraView::OnFocused, this,
          [this](vgui::TVolmoraView*, qint32 oid, const QString&, const QString& server, qint32 event, qint32) {
            focused_ = event == 2 ? oid : 0;
            server_ = server;
            uint32_t kind = vgui::KindOf(static_cast<uint32_t>(focused_));
            logs_->setEnabled(focused_ != 0 && (kind == vgui::okDevice || kind == vgui::okJob));
          });
  connect(logs_, &QPushButton::clicked, this, &ConfiguratorPlaceholder::ShowLogs);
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

EventWindow::EventWindow(ShellHost& host, QWidget* parent) : ShellChild(host, parent) {
  setObjectName(QStringLiteral("Frm_ListView"));
  setWindowTitle(QStringLiteral("Frm_ListView"));
}

}  // namespace stavlin
