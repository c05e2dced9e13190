// The base-parameter picker (see base_picker.h).
#include "shell/configurator/base_picker.h"

#include <QVBoxLayout>

#include "components/lang/tlanguage.h"
#include "components/tree/tvolmora_view.h"

namespace stavlin {

// Builds the tree window once and reuses it for each pick: a selection in the tree stores the id
// and name and accepts the dialog, and Pick hands back what was stored.
BasePicker::BasePicker(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Frm_SelCalcId"));
  setWindowTitle(QStringLiteral("Выбор базовой величины"));
  resize(360, 480);
  auto* layout = new QVBoxLayout(this);
  tree_ = new vgui::TVolmoraView(this);
  tree_->ViewRep = vgui::kParameterTree;
  tree_->ConfigEnable = 0;
  layout->addWidget(tree_);
  connect(tree_, &vgui::TVolmoraView::OnSelected, this,
          [this](vgui::TVolmoraView*, qint32 oid, const QString& name, const QString&) {
            chosen_ = oid;
            name_ = name;
            accept();
          });
  new vgui::TLanguage(this);  // the picker's texts in the operator's language
}

int BasePicker::Pick(const QString& server, int offered, QString* name) {
  // Cleared before each run, so closing the window without a choice returns 0 and an empty name
  // instead of the previous pick.
  chosen_ = 0;
  name_.clear();
  tree_->Selection = offered;
  tree_->Server = server;
  tree_->Attach();
  exec();
  if (name != nullptr) *name = name_;
  return chosen_;
}

}  // namespace stavlin
