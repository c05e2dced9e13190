// The connection selection dialog (see select_connection.h).
#include "components/connections/select_connection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include "components/app/prompter.h"
#include "components/connections/connection_description.h"
#include "components/data/kinds.h"
#include "components/data/tvolmora.h"
#include "components/tree/tvolmora_view.h"

namespace vgui {

// Builds the widgets and connects them, but gives the tree no server or mode: Activate does that
// at the first show. The choose button starts disabled and is enabled by Focused once a connection
// has been read.
SelectConnectionDialog::SelectConnectionDialog(const QString& server, int rights, int preselected, QWidget* parent)
    : QDialog(parent), server_(server), rights_(rights), preselected_(preselected) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("Выбор соединения"));
  setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  resize(676, 553);
  auto* splitter = new QSplitter(this);
  tree_ = new TVolmoraView(splitter);
  tree_->setObjectName(QStringLiteral("VolmoraView1"));
  auto* right = new QWidget(splitter);
  right->setObjectName(QStringLiteral("Panel3"));
  auto* labels = new QVBoxLayout(right);
  label1_ = new QLabel(right);
  label1_->setObjectName(QStringLiteral("Label1"));
  label2_ = new QLabel(right);
  label2_->setObjectName(QStringLiteral("Label2"));
  label3_ = new QLabel(right);
  label3_->setObjectName(QStringLiteral("Label3"));
  for (QLabel* l : {label1_, label2_, label3_}) {
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    labels->addWidget(l);
  }
  labels->addStretch(1);
  splitter->addWidget(tree_);
  splitter->addWidget(right);
  // The tree starts with 241 of the dialog's 676 pixels, leaving 435 for the description.
  splitter->setSizes({241, 676 - 241});
  auto* bottom = new QHBoxLayout;
  label4_ = new QLabel(this);
  label4_->setObjectName(QStringLiteral("Label4"));
  label4_->setStyleSheet(QStringLiteral("color: red"));
  button1_ = new QPushButton(QStringLiteral("Выбрать"), this);
  button1_->setObjectName(QStringLiteral("Button1"));
  button1_->setEnabled(false);
  button2_ = new QPushButton(QStringLiteral("Отказ"), this);
  button2_->setObjectName(QStringLiteral("Button2"));
  bottom->addWidget(label4_, 1);
  bottom->addWidget(button1_);
  bottom->addWidget(button2_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(splitter, 1);
  layout->addLayout(bottom);
  // `this` is the context object, so the connection ends with the dialog its lambda captures.
  connect(tree_, &TVolmoraView::OnFocused, this,
          [this](TVolmoraView*, qint32 oid, const QString& name, const QString& server, qint32 event, qint32 rezerv) {
            Focused(oid, name, server, event, rezerv);
          });
  connect(tree_, &TVolmoraView::OnSelected, this,
          [this](TVolmoraView*, qint32 oid, const QString& name, const QString& server) { Selected(oid, name, server); });
  connect(button1_, &QPushButton::clicked, this, &QDialog::accept);
  connect(button2_, &QPushButton::clicked, this, &QDialog::reject);
}

void SelectConnectionDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Show events can come again; the flag keeps the tree from being attached a second time, also
  // when a caller ran Activate before showing the dialog.
  if (!activated_) Activate();
}

void SelectConnectionDialog::Activate() {
  activated_ = true;
  tree_->ViewRep = kConnectionTree;
  setWindowTitle(QStringLiteral("Выбор соединения"));
  const bool editable = (rights_ & rtConfig) != 0;
  tree_->ConfigEnable = editable ? 1 : 0;
  label4_->setText(editable ? QStringLiteral("Разрешено редактирование дерева") : QString());
  tree_->Server = server_;
  // The tree wants an object id, so the kind bits are put onto the bare ConnId: 12 becomes
  // okConnection | 12. Zero or a negative number selects nothing.
  tree_->Selection = preselected_ > 0 ? static_cast<qint32>(okConnection | static_cast<uint32_t>(preselected_)) : 0;
  // Attach comes after the mode, server and selection are set. If it throws, Guard shows the error
  // and the dialog stays open.
  Guard([&] { tree_->Attach(); });
}

// Event 0 empties the description and disables the button but keeps chosen_; event 2 reads the
// focused connection; other events change nothing.
void SelectConnectionDialog::Focused(qint32 oid, const QString&, const QString&, qint32 event, qint32) {
  if (event == 0) {
    button1_->setEnabled(false);
    for (QLabel* l : {label1_, label2_, label3_}) l->clear();
    return;
  }
  if (event != 2) return;
  const int conn_id = static_cast<int>(RowOf(static_cast<uint32_t>(oid)));
  ConnectionDescription d;
  bool read = Guard([&] {
    TVolmora cnf;
    cnf.Server = server_;
    cnf.Open(QStringLiteral("VolmoraCNF"));
    d = DescribeConnection(cnf, conn_id);
  });
  // The labels, the button and chosen_ change only after a successful read, so a description is
  // never shown half filled.
  if (!read) return;
  label1_->setText(d.driver);
  label2_->setText(d.settings);
  label3_->setText(d.line);
  button1_->setEnabled(true);
  chosen_ = conn_id;
}

void SelectConnectionDialog::Selected(qint32 oid, const QString&, const QString&) {
  // Set before accept(), because ChooseConnection reads it as soon as exec() returns. RowOf takes
  // the kind bits off again.
  chosen_ = static_cast<int>(RowOf(static_cast<uint32_t>(oid)));
  accept();
}

std::optional<int> ChooseConnection(const QString& server, int rights, int preselected, QWidget* parent) {
  SelectConnectionDialog dialog(server, rights, preselected, parent);
  // chosen_ may hold a focused connection even when the operator cancels, so the result of exec()
  // is tested as well as the id.
  if (dialog.exec() != QDialog::Accepted || dialog.Chosen() <= 0) return std::nullopt;
  return dialog.Chosen();
}

}  // namespace vgui
