// Shared by the report selection's tests: local calendar readings and a scripted date asker.
#pragma once

#include <QString>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "common/time/timemod.h"
#include "components/reports/date_prompt.h"
#include "components/reports/tests/local_moment.h"
#include "shell/reports/generation.h"

namespace stavlin::reports::testkit {

using vgui::reports::testkit::Local;

// Answers each marker with the next moment of its list (reduced with the marker's kind, as the
// prompt does), or gives up when the list holds nothing for it; records what it was asked.
class ScriptedAsker : public DateAsker {
 public:
  explicit ScriptedAsker(std::deque<std::optional<vcommon::SYSTEMTIME>> answers) : answers_(std::move(answers)) {}
  std::optional<vcommon::SYSTEMTIME> Ask(int kind, const QString& question) override {
    asked.emplace_back(kind, question);
    if (answers_.empty()) return std::nullopt;
    auto a = answers_.front();
    answers_.pop_front();
    if (!a) return std::nullopt;
    return vgui::reports::Reduce(*a, kind);
  }
  std::vector<std::pair<int, QString>> asked;

 private:
  std::deque<std::optional<vcommon::SYSTEMTIME>> answers_;
};

}  // namespace stavlin::reports::testkit
