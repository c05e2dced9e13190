// Shared by the report selection's tests: local calendar readings and a scripted date asker.
#pragma once

#include <QString>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "common/time/timemod.h"
#include "shell/reports/date_prompt.h"
#include "shell/reports/generation.h"

namespace stavlin::reports::testkit {

inline vcommon::SYSTEMTIME Local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  vcommon::SYSTEMTIME t{};
  t.wYear = static_cast<uint16_t>(year);
  t.wMonth = static_cast<uint16_t>(month);
  t.wDay = static_cast<uint16_t>(day);
  t.wHour = static_cast<uint16_t>(hour);
  t.wMinute = static_cast<uint16_t>(minute);
  t.wSecond = static_cast<uint16_t>(second);
  return t;
}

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
    return Reduce(*a, kind);
  }
  std::vector<std::pair<int, QString>> asked;

 private:
  std::deque<std::optional<vcommon::SYSTEMTIME>> answers_;
};

}  // namespace stavlin::reports::testkit
