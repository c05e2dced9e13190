// The scanner's questions through the prompter.
#include "template_editor/window/link_prompter.h"

#include "components/app/prompter.h"

namespace tavrin {

// Puts a scanner question to the current prompter and maps the pressed button back to the
// scanner's own answer type, so the scanner never handles Qt's button values.
links::Answer LinkBoxPrompter::Ask(links::Buttons buttons, links::Icon icon, const std::string& caption,
                                   const std::string& text) {
  // Ok alone remains for a button set other than the two tested below.
  QMessageBox::StandardButtons b = QMessageBox::Ok;
  if (buttons == links::Buttons::kOkCancel) b = QMessageBox::Ok | QMessageBox::Cancel;
  if (buttons == links::Buttons::kYesNoCancel) b = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
  const auto answer = vgui::CurrentPrompter().Ask(
      QString::fromStdString(caption), QString::fromStdString(text), b,
      icon == links::Icon::kQuestion ? vgui::Prompter::Icon::kQuestion : vgui::Prompter::Icon::kInformation);
  switch (answer) {
    case QMessageBox::Yes: return links::Answer::kYes;
    case QMessageBox::No: return links::Answer::kNo;
    case QMessageBox::Ok: return links::Answer::kOk;
    // Takes Cancel and every value not listed above, so an unexpected result counts as a refusal.
    default: return links::Answer::kCancel;
  }
}

void LinkBoxPrompter::ShowError(const std::string& text) { vgui::ShowError(QString::fromStdString(text)); }

}  // namespace tavrin
