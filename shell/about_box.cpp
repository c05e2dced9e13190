// The about box (see about_box.h).
#include "shell/about_box.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "shell/shell_session.h"

namespace stavlin {

// Builds the whole dialog in its constructor: a column of labels over a default OK button that
// accepts it, then a move to the middle of the primary screen. The widgets belong to the dialog
// through their parent.
AboutBox::AboutBox(const QString& user_name, const QString& copyright, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("About"));
  auto* layout = new QVBoxLayout(this);
  auto* name = new QLabel(QStringLiteral("Stavlin"), this);
  QFont big = name->font();
  big.setPointSize(big.pointSize() + 6);
  big.setBold(true);
  name->setFont(big);
  user_ = new QLabel(QStringLiteral("Пользователь: ") + user_name, this);
  user_->setObjectName(QStringLiteral("LB_User"));
  copyright_ = new QLabel(copyright, this);
  copyright_->setObjectName(QStringLiteral("LB_Copyright"));
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(name);
  layout->addWidget(user_);
  layout->addWidget(copyright_);
  layout->addWidget(ok, 0, Qt::AlignRight);
  // The size must be settled before centring, since width() and height() are read below; the
  // minimum then widens a narrower box to 320.
  adjustSize();
  setMinimumWidth(320);
  // Without a screen the box keeps its default position.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->geometry();
    Corner c = CenterOnScreen(area.width(), area.height(), width(), height());
    move(c.x, c.y);
  }
}

}  // namespace stavlin
