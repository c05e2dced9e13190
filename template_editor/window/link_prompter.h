// The link scanner's questions as the editor's message boxes (through the current prompter).
#pragma once

#include "report_generator/links/link_workbook.h"

namespace tavrin {

class LinkBoxPrompter : public links::LinkPrompter {
 public:
  links::Answer Ask(links::Buttons buttons, links::Icon icon, const std::string& caption,
                    const std::string& text) override;
  void ShowError(const std::string& text) override;
};

}  // namespace tavrin
