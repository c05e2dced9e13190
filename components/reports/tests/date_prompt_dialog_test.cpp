// The date prompt of one time marker, offscreen: it starts from the marker's moment, enables the
// time picker for periods finer than a week, keeps OK off until a picker is touched and stores
// the reduced moment in the marker; Cancel leaves the marker as it was. A screenshot is saved.
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>

#include "components/app/screenshot.h"
#include "components/reports/date_prompt_dialog.h"
#include "components/reports/tests/local_moment.h"
#include "platform/core/volmora.h"

namespace vgui {
namespace {

uint32_t Mark(int year, int month, int day, int hour, int minute) {
  vcommon::SYSTEMTIME t = reports::testkit::Local(year, month, day, hour, minute);
  return SystemTime2Second(&t);
}

TEST(MarkerDatePrompt, TheMarkerReceivesThePickedMomentReduced) {
  struct Case {
    int type;
    bool time_picker;
    QTime picked;
    uint32_t expected;
  } cases[] = {
      {5, false, QTime(0, 0), Mark(2024, 3, 11, 0, 0)},      // a week: Monday of the week of 14.03.2024
      {1800, true, QTime(10, 47), Mark(2024, 3, 14, 10, 30)},
      {1, false, QTime(0, 0), Mark(2024, 3, 14, 0, 0)},
      {6, true, QTime(10, 47), ReduceSecond(Mark(2024, 3, 14, 10, 47), 6, 0)},
  };
  for (const Case& k : cases) {
    vlinks::dtdef marker;
    marker.Type = 1;
    marker.Query = "Дата отчёта";
    vlinks::SetMarkerMoment(marker, Mark(2024, 3, 1, 0, 0));
    marker.Type = k.type;
    DatePromptDialog d(marker);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Дата отчёта"));
    EXPECT_EQ(d.DatePicker()->date(), QDate(2024, 3, 1)) << k.type;  // the marker's moment, not today
    EXPECT_EQ(d.TimePicker()->isEnabled(), k.time_picker) << k.type;
    EXPECT_FALSE(d.OkButton()->isEnabled()) << k.type;
    d.DatePicker()->setDate(QDate(2024, 3, 14));
    if (k.time_picker) d.TimePicker()->setTime(k.picked);
    EXPECT_TRUE(d.OkButton()->isEnabled());
    if (k.type == 1800) SaveScreenshot(&d, QStringLiteral("tavrin_date_prompt"));
    d.OkButton()->click();
    EXPECT_EQ(marker.Mark, k.expected) << k.type;
    vlinks::dtdef same;
    same.Type = k.type;
    vlinks::SetMarkerMoment(same, k.expected);
    EXPECT_DOUBLE_EQ(marker.Moment, same.Moment);
  }

  // Cancel leaves the marker as it was.
  vlinks::dtdef marker;
  marker.Type = 1;
  vlinks::SetMarkerMoment(marker, Mark(2024, 3, 1, 0, 0));
  const vlinks::dtdef before = marker;
  DatePromptDialog d(marker);
  d.show();
  d.DatePicker()->setDate(QDate(2024, 5, 5));
  d.CancelButton()->click();
  EXPECT_EQ(marker.Mark, before.Mark);
  EXPECT_EQ(marker.Moment, before.Moment);
}

}  // namespace
}  // namespace vgui
