// The floating-point spin edit (see float_spin_edit.h).
#include "components/widgets/float_spin_edit.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QStyle>
#include <QToolButton>
#include <algorithm>

#include "components/widgets/format_settings.h"

namespace vgui {

namespace {

// Keeps a number in an edit box with the text as its only store: Value parses it, and SetValue
// clamps a number and writes it back. Steps, Enter and leaving the control all go through that
// pair, so text that does not parse is taken as MinValue. Typed keys are filtered by
// FloatSpinRules as they arrive, while pasted text is judged only when it is next read.
constexpr int kButtonWidth = 15;

}  // namespace

double FloatSpinRules::ClampValue(double v) const {
  // Equal bounds mean no bound, which is also how a new control starts, with both at 0.
  if (MinValue == MaxValue) return v;
  if (v < MinValue) return MinValue;
  if (v > MaxValue) return MaxValue;
  return v;
}

double FloatSpinRules::ReadValue(const QString& text) const { return ParseFloat(text).value_or(MinValue); }

QString FloatSpinRules::WriteValue(double v) const { return FormatFloat(ClampValue(v), 15); }

bool FloatSpinRules::AcceptsChar(QChar key) const {
  const char16_t c = key.unicode();
  bool ok = c == u'+' || c == u'-' || (c >= u'0' && c <= u'9') || key == DecimalSeparator() || (c < 32 && c != 13);
  // With the editor off, Backspace and printable characters are refused, but other control
  // characters such as Tab (9) still pass.
  if (ok && !EditorEnabled && (c == 8 || c >= 32)) ok = false;
  return ok;
}

TFloatSpinEdit::TFloatSpinEdit(QWidget* parent) : QLineEdit(parent) {
  // Comes before the text below: under a comma separator "0.0" would not parse and would read as
  // MinValue.
  SetDecimalSeparator(QChar('.'));
  up_ = new QToolButton(this);
  down_ = new QToolButton(this);
  for (QToolButton* b : {up_, down_}) {
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRepeat(true);
    b->setCursor(Qt::ArrowCursor);
    b->setFixedWidth(kButtonWidth);
  }
  up_->setArrowType(Qt::UpArrow);
  down_->setArrowType(Qt::DownArrow);
  up_->setObjectName(QStringLiteral("up"));
  down_->setObjectName(QStringLiteral("down"));
  connect(up_, &QToolButton::clicked, this, &TFloatSpinEdit::StepUp);
  connect(down_, &QToolButton::clicked, this, &TFloatSpinEdit::StepDown);
  setText(QStringLiteral("0.0"));
  setTextMargins(0, 0, kButtonWidth + 2, 0);
}

void TFloatSpinEdit::Beep() {
  QApplication::beep();
  emit Beeped();
}

// With bounds 0 and 10 and a step of 1, "9.5" becomes 10.5, is clamped and shown as "10".
void TFloatSpinEdit::StepUp() {
  if (isReadOnly()) return Beep();
  SetValue(Value() + rules_.Increment);
}

void TFloatSpinEdit::StepDown() {
  if (isReadOnly()) return Beep();
  SetValue(Value() - rules_.Increment);
}

void TFloatSpinEdit::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Up || key == Qt::Key_Down) {
    key == Qt::Key_Up ? StepUp() : StepDown();
    event->accept();
    return;
  }
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    // The text is normalised; the key goes on to the window (its default button).
    SetValue(Value());
    event->ignore();
    return;
  }
  // Handled before the character filter, which lets control characters through even with the
  // editor off.
  if (event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Paste)) {
    if (MayChangeText()) QLineEdit::keyPressEvent(event);
    return;
  }
  if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll)) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  // Keys that change the text without a character of their own count as characters: Backspace
  // is 8, Delete 127.
  QString text = event->text();
  if (key == Qt::Key_Backspace) text = QString(QChar(8));
  if (key == Qt::Key_Delete) text = QString(QChar(127));
  if (!text.isEmpty() && !rules_.AcceptsChar(text.at(0))) {
    Beep();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void TFloatSpinEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  if (AutoSelect && event->reason() != Qt::MouseFocusReason) selectAll();
}

void TFloatSpinEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  SetValue(Value());
}

void TFloatSpinEdit::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu();
  for (QAction* a : menu->actions()) {
    if (a->objectName() == QLatin1String("edit-cut") || a->objectName() == QLatin1String("edit-paste") ||
        a->objectName() == QLatin1String("edit-delete")) {
      if (!MayChangeText()) a->setEnabled(false);
    }
  }
  // popup() returns at once, so the menu has to delete itself on closing.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

// A control font 20 pixels high against an application font of 16 gives 20 + 4 + 4 + 2 = 30.
int TFloatSpinEdit::MinimalHeight() const {
  const int screen = QFontMetrics(QApplication::font()).height();
  const int own = fontMetrics().height();
  return own + std::min(screen, own) / 4 + 4 + 2;
}

QSize TFloatSpinEdit::minimumSizeHint() const {
  QSize s = QLineEdit::minimumSizeHint();
  return {s.width() + kButtonWidth, std::max(s.height(), MinimalHeight())};
}

QSize TFloatSpinEdit::sizeHint() const {
  QSize s = QLineEdit::sizeHint();
  return {s.width(), std::max(s.height(), MinimalHeight())};
}

void TFloatSpinEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  const int h = height() - 2;
  const int left = width() - kButtonWidth - 1;
  up_->setGeometry(left, 1, kButtonWidth, h / 2);
  // An odd pixel goes to the lower button: at height 25, h is 23, split into 11 and 12.
  down_->setGeometry(left, 1 + h / 2, kButtonWidth, h - h / 2);
}

}  // namespace vgui
