// The maket generator (XML job action 9) on both engines: the maket text of each model for a
// day of stored values, on ordinary days and on the days the clock skips or repeats an hour, and
// clear texts for what it cannot make.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/textcode.h"
#include "common/xml/xmljob_texts.h"
#include "platform/core/xmljob/tests/xmljob_fixture.h"
#include "tests/support/time_zone.h"

using namespace vcommon;

namespace {

using dbtest::JobRun;
using testing_support::Utc;

class Maket : public dbtest::XmlJobTest {
 protected:
  // The base opens the databases, so it goes first. If it skipped the test or failed, the rows
  // below would have nowhere to go.
  void SetUp() override {
    XmlJobTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* sql : {
             "INSERT INTO TB_Devices(DevId, Name, SerialNumb) VALUES(7, 'Подстанция \"Север\": ввод', 'MK-7')",
             // 30817, line 3: daily and hourly; line 12: hourly only.
             "INSERT INTO TB_Objects(ObjId, Name, Type, DevId, MemInd, Period, DimId) "
             "VALUES(300, 'Фидер 5 (макет 30817) : потребление за сутки', 1, 7, 300, 1, 1)",
             "INSERT INTO TB_Objects(ObjId, Name, Type, DevId, MemInd, Period) "
             "VALUES(301, 'Фидер 5 (макет 30817) : Почасовой ГН', 1, 7, 301, 3600)",
             "INSERT INTO TB_Objects(ObjId, Name, Type, DevId, MemInd, Period) VALUES(1201, 'Ф(12)', 1, 7, 1201, 3600)",
             // 30917, line 4: half-hours.
             "INSERT INTO TB_Objects(ObjId, Name, Type, DevId, MemInd, Period) VALUES(411, 'Ввод 4', 1, 7, 411, 1800)",
             // 30818, line 9: directions 1, 2 and 4.
             "INSERT INTO TB_Objects(ObjId, Name, Type, DevId, MemInd, Period, DimId) VALUES(920, 'Н9', 1, 7, 920, 0, 1)",
             "INSERT INTO TB_Objects(ObjId, Name, Type, DevId, MemInd, Period) VALUES(921, 'Н9', 1, 7, 921, 0)",
             "INSERT INTO TB_Objects(ObjId, Name, Type, DevId, MemInd, Period) VALUES(923, 'Н9', 1, 7, 923, 0)",
             // A parameter of another period is no maket line.
             "INSERT INTO TB_Objects(ObjId, Name, Type, DevId, MemInd, Period) VALUES(1300, 'x', 1, 7, 1300, 1800)",
         }) {
      Exec(cnf_, sql);
    }
  }

  // The fragment of a job as UTF-8.
  JobRun Generate(const std::string& options) {
    JobRun run = Run(kXmlLayout, nullptr, options.c_str());
    // The job gives CP1251, while the expected texts are compared as UTF-8.
    run.output = Cp1251ToUtf8(run.output);
    return run;
  }

  // The maket text of the first preformatted block, its lines without CR LF.
  static std::vector<std::string> Lines(const std::string& fragment) {
    // Without a preformatted block the result is empty, so a test fails on the number of lines and
    // shows the output instead of reading past the end.
    size_t from = fragment.find("<pre>"), to = fragment.find("</pre>");
    std::vector<std::string> lines;
    if (from == std::string::npos || to == std::string::npos) return lines;
    std::string text = fragment.substr(from + 5, to - from - 5);
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find("\r\n", at);
      // The last line may lack its CR LF; a CR LF at the very end adds no empty line.
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    return lines;
  }

  // Every value is followed by its colon, an empty one too, so a missing value still keeps its
  // place: {"", "1"} gives ":1:".
  static std::string Fields(const std::vector<std::string>& values) {
    std::string s;
    for (const std::string& v : values) s += v + ":";
    return s;
  }

  // Set while the fixture is constructed, so before SetUp and the jobs. Local midnight is 23:00
  // UTC in winter and 22:00 UTC in summer.
  testing_support::ZoneGuard zone_{testing_support::kZoneCet};
};
VOLMORA_ON_BOTH_ENGINES(Maket);

TEST_P(Maket, WritesTheDailyAndHourlyLinesOfAnOrdinaryDay) {
  const uint32_t day = static_cast<uint32_t>(Utc(2024, 1, 14, 23));  // 15 January, local midnight
  std::vector<std::tuple<uint32_t, double, int32_t>> hours;
  std::vector<std::string> expected;
  // Hour j starts at day + (j - 1) * 3600 and holds j * 1.5: hour 2 is "3", hour 3 is "4.5". Hour
  // 5 is never stored, so its field has to come out empty.
  for (int j = 1; j <= 24; ++j) {
    if (j != 5) hours.emplace_back(day + (j - 1) * 3600, j * 1.5, 1);
    expected.push_back(j == 5 ? "" : j % 2 == 0 ? std::to_string(j * 3 / 2) : std::to_string(j * 3 / 2) + ".5");
  }
  Write(301, hours);
  // The daily value stands at the start of its own day; 99 belongs to the 16th and must not
  // appear.
  Write(300, {{day, 123.25, 1}, {day + 86400, 99, 1}});
  JobRun run = Generate("CODE=30817&DATE=2024/01/15");
  EXPECT_EQ(run.code, 1) << run.output;
  std::vector<std::string> lines = Lines(run.output);
  ASSERT_EQ(lines.size(), 3u) << run.output;
  // The names lose the layout's characters; HTML shows the quote as an entity.
  EXPECT_EQ(lines[0], "((//30817:20240115:MK-7&quot;Подстанция 'Север'. ввод&quot;:++");
  // The name is cut before its "(макет" part. The daily value comes first with its unit, then the
  // 24 hours.
  EXPECT_EQ(lines[1], "(3&quot;Фидер 5&quot;):123.25*kW*h:" + Fields(expected));
  EXPECT_EQ(lines[2], "(12&quot;Ф[12]&quot;):" + Fields(std::vector<std::string>(25, "")) + "==))");
}

TEST_P(Maket, FollowsTheLocalClockOnTheDaysItChanges) {
  // 31 March: 23 hours. 27 October: 25, the two instances of 02:00 make one field.
  const uint32_t spring = static_cast<uint32_t>(Utc(2024, 3, 30, 23));
  // Midnight of 27 October is still summer time, hence 22:00 UTC, while 31 March begins in winter
  // time at 23:00 UTC.
  const uint32_t autumn = static_cast<uint32_t>(Utc(2024, 10, 26, 22));
  std::vector<std::tuple<uint32_t, double, int32_t>> values;
  for (int k = 0; k < 23; ++k) values.emplace_back(spring + k * 3600, k + 1, 1);
  for (int k = 0; k < 25; ++k) values.emplace_back(autumn + k * 3600, k + 1, 1);
  Write(301, values);
  // The first field is the daily value, which has none here. The skipped hour leaves no gap: 23
  // hours follow one another, 24 fields in all.
  std::vector<std::string> spring_fields = {""};
  for (int k = 1; k <= 23; ++k) spring_fields.push_back(std::to_string(k));
  // The values 3 and 4 both belong to 02:00 and are added up to 7. The 25 hours thus fill 24
  // fields, which with the empty daily one makes 25.
  std::vector<std::string> autumn_fields = {"", "1", "2", "7"};
  for (int k = 5; k <= 25; ++k) autumn_fields.push_back(std::to_string(k));
  ASSERT_EQ(autumn_fields.size(), 25u);
  std::vector<std::string> lines = Lines(Generate("CODE=30817&DATE=2024/03/31").output);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "(3&quot;Фидер 5&quot;):" + Fields(spring_fields));
  lines = Lines(Generate("CODE=30817&DATE=2024/10/27").output);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "(3&quot;Фидер 5&quot;):" + Fields(autumn_fields));
  // One instance of the repeated hour missing: that field stays empty.
  ASSERT_EQ(ODBC_Execute(data_, ("DELETE=301 FROM=" + std::to_string(autumn + 3 * 3600) + " TO=" +
                                 std::to_string(autumn + 3 * 3600)).c_str()), 1);
  // Only the second 02:00, value 4, was deleted. The field is empty rather than 3, since half of
  // the repeated hour would pass for the whole.
  autumn_fields[3] = "";
  lines = Lines(Generate("CODE=30817&DATE=2024/10/27").output);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "(3&quot;Фидер 5&quot;):" + Fields(autumn_fields));
}

TEST_P(Maket, WritesHalfHoursAndDirections) {
  const uint32_t day = static_cast<uint32_t>(Utc(2024, 1, 14, 23));
  std::vector<std::tuple<uint32_t, double, int32_t>> halves;
  std::vector<std::string> expected = {""};
  for (int j = 0; j < 48; ++j) {
    halves.emplace_back(day + j * 1800, j, 1);
    expected.push_back(std::to_string(j));
  }
  Write(411, halves);
  std::vector<std::string> lines = Lines(Generate("CODE=30917&DATE=2024/01/15").output);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "((//30917:20240115:MK-7&quot;Подстанция 'Север'. ввод&quot;:++");
  EXPECT_EQ(lines[1], "(4&quot;Ввод 4&quot;):" + Fields(expected) + "==))");
  // 30818: the values at the start of the next day, the unit with the first direction.
  Write(920, {{day + 86400, 10.5, 1}});
  // The 999 at the start of the day itself must not be taken: this maket reads the mark at the
  // day's end, unlike the daily value of 30817.
  Write(921, {{day + 86400, 20, 1}, {day, 999, 1}});
  Write(923, {{day + 86400, 0.125, 1}});
  lines = Lines(Generate("CODE=30818&DATE=2024/01/15").output);
  ASSERT_EQ(lines.size(), 2u);
  // Direction 3 has no parameter, and its empty field keeps 0.125 in the fourth place.
  EXPECT_EQ(lines[1], "(9&quot;Н9&quot;):10.5*kW*h:20::0.125:==))");
}

TEST_P(Maket, SaysWhatItCannotMake) {
  // Each refusal gives code 0 and a paragraph with the reason. The second case has no date either,
  // and it is the code that is reported. In the last one DATE has no "=", so the whole option text
  // is quoted, its ampersand escaped for HTML.
  struct Case {
    const char* options;
    const char* said;
  } cases[] = {
      {"CODE=1&DATE=2024/01/15", "Макет 1 не поддерживается"},
      {"CODE=30817x", "Макет 30817x не поддерживается"},
      {"DATE=2024/01/15", "не задан код макета (CODE=)"},
      {"CODE=30817&DATE=someday", "не распознана дата 'someday'"},
      {"CODE=30817&DATE", "ключи не читаются: 'CODE=30817&amp;DATE'"},
  };
  for (const Case& c : cases) {
    JobRun run = Generate(c.options);
    EXPECT_EQ(run.code, 0) << c.options;
    EXPECT_NE(run.output.find(std::string("<p>ОШИБКА: ") + c.said), std::string::npos)
        << c.options << ": " << run.output;
  }
  // Parameter 1300 also has half-hour values, but it is no line of this maket, so without 411
  // nothing remains. The text then names the maket and the day and is not marked as an error.
  Exec(cnf_, "DELETE FROM TB_Objects WHERE ObjId=411");
  JobRun none = Generate("CODE=30917&DATE=2024/01/15");
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.output, "<p>Макет 30917 за 15.01.2024: в конфигурации нет его параметров</p>\n");
}

}  // namespace
