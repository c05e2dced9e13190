// The pages' own encodings: tariff slots both ways with the interval check, schedule moments and
// the repeat period, modem usage letters with their page layouts, and the small texts.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

#include "shell/config/encodings.h"

namespace stavlin::config {
namespace {

// Pins down the conversions between stored encodings and what the pages show, mostly by tables of
// input and expected result run through one function. A tariff is a string of 48 characters, one
// per half hour, with 1 where it applies; the helper here sets a run with both ends included, and
// a first slot beyond the last gives 48 zeros. The last test changes the process-wide default
// locale and sets the C locale before it ends.
QString Slots(int first, int last) {
  QString s(48, QLatin1Char('0'));
  for (int k = first; k <= last; ++k) s[k] = QLatin1Char('1');
  return s;
}

// A slot's number is its start in half hours: 07:00 is slot 14 and 23:00 would be slot 46, so the
// last one set is 45. Part of a slot takes all of it, as 07:10 to 07:20 sets slot 14. An end of
// 00:00 means the end of the day, so 22:00 to 00:00 sets 44 to 47.
TEST(TariffSelector, IntervalToSlots) {
  struct Case {
    QTime from, to;
    QString selector;
  } cases[] = {
      {QTime(7, 0), QTime(23, 0), Slots(14, 45)},
      {QTime(7, 10), QTime(7, 20), Slots(14, 14)},
      {QTime(0, 0), QTime(0, 0), Slots(0, 47)},
      {QTime(22, 0), QTime(0, 0), Slots(44, 47)},
      {QTime(7, 30), QTime(7, 30), Slots(1, 0)},   // nothing: the check refuses it first
      {QTime(7, 0, 59), QTime(8, 0), Slots(14, 15)},  // seconds do not count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TariffSelector(c.from, c.to), c.selector) << c.from.toString().toStdString();
  }
}

// The end returned is the start of the slot after the run: 45 is followed by 46, or 23:00, and a
// run up to 47 ends at 00:00. With several runs the first is returned. An empty selector gives
// 00:00 to 00:00, the same pair that encodes to a full day, so encoding it again does not restore
// it.
TEST(TariffSelector, SlotsToInterval) {
  struct Case {
    QString selector;
    QTime from, to;
    bool several;
  } cases[] = {
      {Slots(14, 45), QTime(7, 0), QTime(23, 0), false},
      {Slots(14, 14), QTime(7, 0), QTime(7, 30), false},
      {Slots(1, 0), QTime(0, 0), QTime(0, 0), false},
      {Slots(44, 47), QTime(22, 0), QTime(0, 0), false},
      {Slots(0, 3).left(40) + QString(8, QLatin1Char('1')), QTime(0, 0), QTime(2, 0), true},
      {Slots(1, 0) + QStringLiteral("1111"), QTime(0, 0), QTime(0, 0), false},  // past 48: ignored
  };
  for (const Case& c : cases) {
    QTime from, to;
    TariffInterval(c.selector, from, to);
    EXPECT_EQ(from, c.from) << c.selector.toStdString();
    EXPECT_EQ(to, c.to) << c.selector.toStdString();
    EXPECT_EQ(TariffHasSeveralRuns(c.selector), c.several) << c.selector.toStdString();
  }
}

// The end must be later than the start, with 00:00 as an end standing for the day's end. An
// interval over midnight, such as 22:00 to 06:00, is refused.
TEST(TariffSelector, IntervalCheck) {
  struct Case {
    QTime from, to;
    bool valid;
  } cases[] = {
      {QTime(0, 0), QTime(0, 0), true},   {QTime(22, 0), QTime(0, 0), true},
      {QTime(22, 0), QTime(6, 0), false}, {QTime(7, 0), QTime(7, 0), false},
      {QTime(7, 0), QTime(23, 0), true},  {QTime(0, 0), QTime(6, 0), true},
  };
  for (const Case& c : cases) EXPECT_EQ(TariffIntervalValid(c.from, c.to), c.valid) << c.from.toString().toStdString();
}

TEST(JobSchedule, MomentsAndRepeat) {
  // Wednesday (day 2) at 06:30.
  EXPECT_EQ((Moment{2, QTime(6, 30)}.Encoded()), 2 * 86400 + 23400);
  Moment m = Moment::Decode(2 * 86400 + 23400);
  EXPECT_EQ(m.day, 2);
  EXPECT_EQ(m.time, QTime(6, 30));
  // The largest monthly index with the last second of its day must still decode to 30 and not
  // spill into the next day.
  EXPECT_EQ(Moment::Decode(30 * 86400 + 86399).day, 30);
  EXPECT_EQ(RepeatMinutes(false, QTime(1, 0)), 0);
  EXPECT_EQ(RepeatMinutes(true, QTime(1, 30)), 90);
  EXPECT_EQ(RepeatMinutes(true, QTime(0, 0, 31)), 1);  // rounded to the nearest minute
  EXPECT_EQ(RepeatPickerTime(90), QTime(1, 30));
  EXPECT_EQ(RepeatPickerTime(0), QTime(0, 0));
  Moment start{0, QTime(6, 0)};
  EXPECT_FALSE(RepeatEndValid(true, start, start));
  EXPECT_TRUE(RepeatEndValid(false, start, start));
  EXPECT_TRUE(RepeatEndValid(true, start, Moment{0, QTime(6, 1)}));
  // Day 1 at 01:00 is 90000 seconds, later than day 0 at 23:00 with 82800.
  EXPECT_TRUE(RepeatEndValid(true, Moment{0, QTime(23, 0)}, Moment{1, QTime(1, 0)}));  // day counts
  EXPECT_EQ(DayItems(1).size(), 7);
  EXPECT_EQ(DayItems(2).size(), 31);
  EXPECT_EQ(DayItems(2).at(0), QStringLiteral(" 1"));
  EXPECT_TRUE(DayItems(0).isEmpty());
  EXPECT_EQ(ActionCaptions().at(kPollAction), QStringLiteral("Опрос устройств"));
  EXPECT_EQ(ActionCaptions().size(), 12);
}

// The first character decides, in either case, and an empty or unknown text falls back to position
// 0.
TEST(Modems, UsageTypesAndBoxes) {
  struct Case {
    QString stored;
    int position;
  } cases[] = {{"t", 6}, {"", 0}, {"N", 0}, {"m", 1}, {"L", 2}, {"R", 3},
               {"G", 4}, {"P", 5}, {"U", 7}, {"X", 0}, {"Tapi", 6}};
  for (const Case& c : cases) EXPECT_EQ(UsagePosition(c.stored), c.position) << c.stored.toStdString();
  for (int p = 0; p < 8; ++p) EXPECT_EQ(UsagePosition(QString(UsageLetter(p))), p);
  EXPECT_EQ(UsageCaptions().at(UsagePosition(QStringLiteral("t"))), QStringLiteral("Windows TAPI"));
  EXPECT_EQ(UsageCaptions().at(UsagePosition(QString())), QStringLiteral("NULL modem"));

  ModemLayout null = ModemInf(0);
  EXPECT_FALSE(null.init_visible);
  EXPECT_TRUE(null.flow_visible && null.frame_visible && !null.dial_visible);
  ModemLayout at = ModemInf(1);
  EXPECT_TRUE(at.dial_visible);
  EXPECT_EQ(at.port_label, QStringLiteral("Номер COM-порта"));
  ModemLayout lan = ModemInf(2);
  EXPECT_FALSE(lan.speed_enabled);
  EXPECT_EQ(lan.port_label, QStringLiteral("Сокет (порт):"));
  ModemLayout pool = ModemInf(5);
  EXPECT_FALSE(pool.port_visible || pool.speed_visible || pool.limits_visible);
  EXPECT_EQ(pool.init_label, QStringLiteral("Список модемов в формате @id1[,idN]"));

  EXPECT_EQ(FlowPosition(QStringLiteral("rtstoggle")), 3);
  EXPECT_EQ(FlowPosition(QStringLiteral("xyz")), 0);
  EXPECT_EQ(FramePosition(QStringLiteral("7o1")), 2);
  EXPECT_EQ(DialPosition(QStringLiteral("P")), 1);
  EXPECT_EQ(DialPosition(QStringLiteral("p")), 0);  // exactly "P" only
}

TEST(ConfigTexts, PollResultsFileNamesAndTimes) {
  EXPECT_EQ(PollResultText(1), QStringLiteral("OK"));
  EXPECT_EQ(PollResultText(2.5), QStringLiteral("2.5"));
  EXPECT_EQ(PollResultText(0), QStringLiteral("0"));
  // The first four numbers take two digits each and the last takes four: 4, 9, 5, 7, 12 become 04
  // 09 05 07 0012.
  EXPECT_EQ(JobDocumentFileName(QStringLiteral("/p"), 4, 9, 5, 7, 12), QStringLiteral("/p/Jb040905070012.xml"));
  EXPECT_EQ(CreatedChangedText(0, 0), QStringLiteral("-- / --"));
  EXPECT_TRUE(CreatedChangedText(1400000000, 0).endsWith(QStringLiteral(" / --")));
  EXPECT_FALSE(CreatedChangedText(1400000000, 0).startsWith(QStringLiteral("--")));
}

TEST(Encodings, MomentsShowInTheSystemsFormWhateverTheMachinesLocale) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // The mark is made from local time, so the expected text holds in whatever time zone the test
  // runs.
  auto mark = static_cast<uint32_t>(QDateTime(QDate(2026, 12, 16), QTime(20, 18, 52)).toSecsSinceEpoch());
  EXPECT_EQ(CreatedChangedText(mark, mark), QStringLiteral("16.12.2026 20:18 / 16.12.2026 20:18"));
  QLocale::setDefault(QLocale::c());
}

}  // namespace
}  // namespace stavlin::config
