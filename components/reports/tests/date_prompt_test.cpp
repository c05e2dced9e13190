// The date prompt without windows: the reduction of a chosen moment to its marker's period, the
// key's date text and the workbook label (Russian month names whatever the locale), the time
// picker by kind, and the state that one generation leaves to the next.
#include <gtest/gtest.h>

#include <clocale>

#include "components/reports/date_prompt.h"
#include "components/reports/tests/local_moment.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone.h"

namespace vgui::reports {
namespace {

using testkit::Local;

class DatePrompt : public testing::Test {
 protected:
  testing_support::TempHome home_;
  testing_support::ZoneGuard zone_{testing_support::kZoneMsk};
};

TEST_F(DatePrompt, AChosenMomentBecomesTheStartOfItsPeriod) {
  const char* saved = std::setlocale(LC_TIME, nullptr);
  std::string old = saved ? saved : "C";
  std::setlocale(LC_TIME, "C");
  struct Case {
    int kind;
    vcommon::SYSTEMTIME chosen;
    const char* date;   // DTst
    const char* label;  // Dt2Str
    bool time_picker;
  } cases[] = {
      {1, Local(2014, 3, 5, 14, 37, 12), "2014/3/5", "05 мар 2014", false},
      {2, Local(2014, 3, 17, 9, 0, 0), "2014/3/1", "Март 2014", false},
      {2, Local(2014, 12, 31, 23, 59, 59), "2014/12/1", "Декабрь 2014", false},
      {3, Local(2014, 8, 17), "2014/7/1", "3 qw. 2014", false},
      {4, Local(2014, 8, 17), "2014/1/1", "2014", false},
      {5, Local(2014, 3, 5, 10), "2014/3/3", "03 мар 2014", false},  // a Wednesday: the week from Monday
      {1800, Local(2014, 3, 5, 14, 47, 10), "2014/3/5T14:30:0", "", true},
      {3600, Local(2014, 3, 5, 0, 20), "2014/3/5T0:0:0", "", true},
      {7, Local(2014, 3, 5, 10), nullptr, "", false},  // a time part, the start set by the settings
  };
  for (const auto& c : cases) {
    DatePromptState s;
    s.kind = c.kind;
    EXPECT_EQ(ActivatePrompt(s), c.time_picker) << c.kind;
    EXPECT_FALSE(s.ok_enabled);
    vcommon::SYSTEMTIME date = c.chosen, time = c.chosen;
    date.wHour = date.wMinute = date.wSecond = 0;
    time.wYear = 2000;
    time.wMonth = time.wDay = 1;
    time.wMilliseconds = 640;
    SelectDate(s, date, time);
    EXPECT_TRUE(s.ok_enabled);
    EXPECT_EQ(s.value.wDay, c.chosen.wDay);
    EXPECT_EQ(s.value.wMonth, c.chosen.wMonth);
    EXPECT_EQ(s.value.wHour, c.chosen.wHour);
    EXPECT_EQ(s.value.wMinute, c.chosen.wMinute);
    if (c.date != nullptr) {
      EXPECT_EQ(DTst(s), c.date) << c.kind;
    } else {
      EXPECT_NE(DTst(s).find('T'), std::string::npos) << c.kind;
    }
    EXPECT_EQ(Dt2Str(c.kind, s.reduced), c.label) << c.kind;
    EXPECT_EQ(s.label, MomentText(s.reduced));
  }
  std::setlocale(LC_TIME, old.c_str());
}

TEST_F(DatePrompt, ANonPeriodicMarkerHasAFullLabelAndNoTimeInItsDate) {
  DatePromptState s;
  s.kind = 0;
  SelectDate(s, Local(2014, 3, 5), Local(2000, 1, 1, 7, 8, 9));
  EXPECT_EQ(DTst(s).find('T'), std::string::npos);
  std::string label = Dt2Str(0, Local(2014, 3, 5, 7, 8, 9));
  EXPECT_EQ(label, "05 мар 2014  07:08:09");
}

TEST_F(DatePrompt, TheNextPromptStartsFromTheLastKindAndChoice) {
  DatePromptState s;
  // The first prompt of the program: kind 0, today at midnight, nothing selected.
  CreatePrompt(s, Local(2014, 3, 17, 15, 42, 1));
  EXPECT_EQ(s.label, QStringLiteral("(date not selected)"));
  EXPECT_FALSE(s.ok_enabled);
  EXPECT_EQ(s.value.wDay, 17);
  EXPECT_EQ(s.value.wHour, 0);

  // A month marker was asked last: the next prompt shows the first of the month.
  s.kind = 2;
  CreatePrompt(s, Local(2014, 3, 17, 15, 42, 1));
  EXPECT_EQ(s.value.wDay, 1);
  EXPECT_EQ(s.value.wMonth, 3);
  EXPECT_EQ(s.label, QStringLiteral("(date not selected)"));

  // The reduced moment is what the launch reads; the chosen one is what the pickers show again.
  SelectDate(s, Local(2014, 3, 17), Local(2000, 1, 1, 11, 5, 0));
  EXPECT_EQ(s.label, QStringLiteral("01.03.2014 00:00:00"));
  EXPECT_EQ(s.value.wDay, 17);
  EXPECT_EQ(s.value.wHour, 11);
  EXPECT_EQ(s.reduced.wDay, 1);
  EXPECT_EQ(s.reduced.wHour, 0);
  EXPECT_FALSE(ActivatePrompt(s));
  EXPECT_FALSE(s.ok_enabled);
  EXPECT_EQ(s.value.wDay, 17);
}

// The second marker of a generation (a month after a day) is offered the day chosen for the first,
// but as a moment of its own period: what a cancelled prompt then passes on, and what its label
// shows, is the first of that month.
TEST_F(DatePrompt, AMarkerAskedAfterAnotherIsOfferedAMomentOfItsOwnPeriod) {
  DatePromptState s;
  s.kind = 1;
  CreatePrompt(s, Local(2014, 3, 20, 8));
  EXPECT_FALSE(ActivatePrompt(s));
  EXPECT_EQ(DTst(s), "2014/3/20");
  EXPECT_EQ(s.label, QStringLiteral("(date not selected)")) << "nothing chosen yet";
  SelectDate(s, Local(2014, 3, 17), Local(2000, 1, 1));
  EXPECT_EQ(DTst(s), "2014/3/17");
  s.kind = 2;
  ActivatePrompt(s);
  EXPECT_EQ(s.value.wDay, 17) << "the pickers show the last choice";
  EXPECT_EQ(DTst(s), "2014/3/1");
  EXPECT_EQ(s.label, QStringLiteral("01.03.2014 00:00:00"));
}

}  // namespace
}  // namespace vgui::reports
