// A test medium for the alarm manager: a medium task that records every job handed to it and
// answers with the results a test scripts (the alarm media proper are a module of their own).
// It can also hold a job unanswered until the test releases it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "alarm/manager/medium.h"

namespace alarm_testing {

struct Delivery {
  int medium = 0;
  uint32_t number = 0;   // job number
  uint32_t copy_id = 0;
  int32_t entry = 0;     // SEQ number of the user entry
  int32_t group = 0;
  std::string source, text;
  uint32_t at = 0;       // the alarm clock when it was delivered
};

inline constexpr int kHold = -1;  // a scripted result: keep the job until Release

// Registers the test medium as the task of the given media rows; Uninstall takes it back and
// forgets the deliveries and scripts.
void InstallTestMedium(const std::vector<int>& media);
void UninstallTestMedium();
// The next answers of a medium, in order; without a script a medium answers 0 (sent).
void ScriptAnswers(int medium, const std::vector<int>& results);
// Answers the held job with `result`.
void ReleaseHeld(int result);
std::vector<Delivery> Deliveries();
int DeliveriesTo(int medium);

}  // namespace alarm_testing
