// TFloatSpinEdit: an edit box for one floating-point number with a pair of spin buttons at its
// right edge, shared by the windowed programs (the template editor's link factor, the trend
// viewer's thinning percentage).
//
// Value is the text read as a number (MinValue when it holds none) and is written clamped to
// [MinValue, MaxValue] in the general format with 15 significant digits; MinValue = MaxValue
// means no bound. The spin buttons and the arrow keys step by Increment; leaving the control or
// pressing Enter normalises the text. Only '+', '-', digits, the decimal separator and control
// characters other than Enter can be typed; with EditorEnabled false nothing can be typed, cut
// or pasted, though the buttons still step. A refused key or a step on a read-only control
// beeps. Making one switches the program's decimal separator to '.' (format_settings.h).
#pragma once

#include <QLineEdit>

class QToolButton;

namespace vgui {

// The rules of the control, without a window.
struct FloatSpinRules {
  double MinValue = 0;
  double MaxValue = 0;
  double Increment = 1.0;
  bool EditorEnabled = true;

  double ClampValue(double v) const;
  // The text as a number, MinValue when it holds none.
  double ReadValue(const QString& text) const;
  // The clamped value as text.
  QString WriteValue(double v) const;
  // Whether a typed character may reach the edit box.
  bool AcceptsChar(QChar key) const;
};

class TFloatSpinEdit : public QLineEdit {
  Q_OBJECT
  Q_PROPERTY(double MinValue READ MinValue WRITE SetMinValue)
  Q_PROPERTY(double MaxValue READ MaxValue WRITE SetMaxValue)
  Q_PROPERTY(double Increment READ Increment WRITE SetIncrement)
  Q_PROPERTY(double Value READ Value WRITE SetValue)
  Q_PROPERTY(bool EditorEnabled READ EditorEnabled WRITE SetEditorEnabled)

 public:
  explicit TFloatSpinEdit(QWidget* parent = nullptr);

  double MinValue() const { return rules_.MinValue; }
  void SetMinValue(double v) { rules_.MinValue = v; }
  double MaxValue() const { return rules_.MaxValue; }
  void SetMaxValue(double v) { rules_.MaxValue = v; }
  double Increment() const { return rules_.Increment; }
  void SetIncrement(double v) { rules_.Increment = v; }
  bool EditorEnabled() const { return rules_.EditorEnabled; }
  void SetEditorEnabled(bool on) { rules_.EditorEnabled = on; }
  // Select the whole text when the control is entered by keyboard.
  bool AutoSelect = true;

  double Value() const { return rules_.ReadValue(text()); }
  void SetValue(double v) { setText(rules_.WriteValue(v)); }
  const FloatSpinRules& Rules() const { return rules_; }

  // The spin buttons' actions (a beep instead on a read-only control).
  void StepUp();
  void StepDown();

  QToolButton* UpButton() const { return up_; }
  QToolButton* DownButton() const { return down_; }
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 signals:
  // The control beeped (a refused key, a step on a read-only control).
  void Beeped();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void Beep();
  bool MayChangeText() const { return rules_.EditorEnabled && !isReadOnly(); }
  int MinimalHeight() const;

  FloatSpinRules rules_;
  QToolButton* up_;
  QToolButton* down_;
};

}  // namespace vgui
