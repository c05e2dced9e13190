// Answers a modal dialog that a command under test opens and waits on (exec()): the first
// modal widget of type T that is open while the GUI thread's event loop runs (looked for every
// 10 ms) is handed to `act`, once. Every such wait ends: when no dialog of that type has come
// within the limit, the test fails, whatever modal widget is open then is rejected so that the
// command goes on, and the watch stops; a dialog of another type that stays open past the limit
// is rejected the same way. An answered dialog that is still open a limit later (an answer it did
// not take) fails the test and is rejected too. Make the watch before the command and keep it
// until the command has returned.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

class QFileDialog;
class QWidget;

namespace vgui::testkit {

class ModalAnswer : public QObject {
 public:
  // Generous for a loaded machine: a dialog comes within seconds.
  static constexpr std::chrono::milliseconds kLimit{120000};

  template <class T>
  static std::unique_ptr<ModalAnswer> Of(std::function<void(T*)> act, std::chrono::milliseconds limit = kLimit) {
    auto take = [act](QWidget* widget) {
      T* dialog = qobject_cast<T*>(widget);
      if (dialog == nullptr) return false;
      act(dialog);
      return true;
    };
    return std::unique_ptr<ModalAnswer>(new ModalAnswer(take, T::staticMetaObject.className(), limit));
  }
  ~ModalAnswer() override;

  // The dialog came and was answered.
  bool Fired() const { return fired_; }
  // The limit passed without it.
  bool TimedOut() const { return timed_out_; }

  // Chooses `file` (a full path) in a file dialog and accepts it, as an operator who goes to the
  // folder and types the name: the name goes into the name field whether or not that field has
  // the focus (where the dialog's own selectFile leaves the field as it is and the dialog then
  // takes its folder for the choice). A dialog still open afterwards fails the test and is
  // rejected.
  static void ChooseFile(QFileDialog* dialog, const QString& file);

 private:
  ModalAnswer(std::function<bool(QWidget*)> take, std::string what, std::chrono::milliseconds limit);
  void Tick();

  std::function<bool(QWidget*)> take_;
  std::string what_;
  std::chrono::milliseconds limit_;
  QTimer timer_;
  QElapsedTimer since_;
  QPointer<QWidget> answered_;  // the dialog answered, watched until it closes
  bool acting_ = false;
  bool fired_ = false;
  bool timed_out_ = false;
};

}  // namespace vgui::testkit
