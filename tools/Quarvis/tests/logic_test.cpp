// The trend viewer's small rules as tables: the settings text and the start keys, the depth
// list's spans (also across the change to summer time), the recalculation's days and its job
// document, the texts of times, numbers and value rows, the period lengths, and the list's bound.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cmath>

#include "components/data/tvolmora.h"
#include "components/tests/support/qstring_print.h"
#include "components/widgets/format_settings.h"
#include "platform/core/volmora.h"
#include "tools/Quarvis/archive_reader.h"
#include "tools/Quarvis/listed_parameters.h"
#include "tools/Quarvis/recalc_job.h"
#include "tools/Quarvis/tests/quarvis_fixture.h"
#include "tools/Quarvis/time_texts.h"
#include "tools/Quarvis/value_texts.h"
#include "tools/Quarvis/viewer_settings.h"

namespace quarvis::testkit {
namespace {

// Each text is read and then written back, so the last column is the normalized form: DEPTH first,
// NOINFO second, with both keys present. "NOINFO=1 DEPTH=0" therefore comes back as "DEPTH=0
// NOINFO=1", and an unusable value such as 99 or x falls back to its default of 1.
TEST(ViewerSettings, TheSettingsTextAndItsDefaults) {
  const struct {
    const char* text;
    int depth;
    bool noinfo;
    const char* written;
  } cases[] = {
      {"", 1, true, "DEPTH=1 NOINFO=1"},
      {"DEPTH=5 NOINFO=0", 5, false, "DEPTH=5 NOINFO=0"},
      {"NOINFO=1 DEPTH=0", 0, true, "DEPTH=0 NOINFO=1"},
      {"DEPTH=99 NOINFO=7", 1, true, "DEPTH=1 NOINFO=1"},  // no such item: the default
      {"DEPTH=x", 1, true, "DEPTH=1 NOINFO=1"},
  };
  for (const auto& c : cases) {
    const ViewerSettings s = ReadSettings(QString::fromUtf8(c.text));
    EXPECT_EQ(s.depth, c.depth) << c.text;
    EXPECT_EQ(s.noinfo, c.noinfo) << c.text;
    EXPECT_EQ(SettingsText(s), QString::fromUtf8(c.written)) << c.text;
  }
  // Pins one place in the depth list by its index, because inserting or reordering items would
  // move the texts against the numbers.
  EXPECT_EQ(QString::fromUtf8(kDepths[5].text), QStringLiteral("1 год"));
}

TEST(ViewerSettings, TheStartKeys) {
  // The keys come in no particular order, and a word that is no key must not disturb the others.
  const StartKeys k = ReadStartKeys({QStringLiteral("OID=1204"), QStringLiteral("FROM=DAY3"), QStringLiteral("HANDLE=77"),
                                     QStringLiteral("TO=no date"), QStringLiteral("something")});
  EXPECT_EQ(k.oid, 1204u);
  EXPECT_EQ(k.handle, 77u);
  ASSERT_TRUE(k.from.has_value());
  // Compared with ScanDate itself instead of a fixed number, so the check holds whatever mark DAY3
  // stands for on the day of the run.
  EXPECT_EQ(*k.from, ScanDate("DAY3"));
  EXPECT_FALSE(k.to.has_value()) << "a text that gives no mark is no span end";
  const StartKeys none = ReadStartKeys({});
  EXPECT_EQ(none.oid, 0u);
  EXPECT_FALSE(none.from.has_value());
}

// A depth of N months starts at local midnight on the first of the month N months back: from 16
// March, 1 gives 1 February and 12 gives 1 March of the year before. Depth 0 is yesterday's
// midnight and 999 is time 0, the whole archive. The starts are written in UTC, so a winter
// midnight is 23:00 of the day before and a summer one 22:00.
TEST(ViewerSettings, TheDepthListsSpans) {
  const uint32_t today = At(2024, 3, 15, 23);  // 16 March 00:00 local
  const uint32_t spring = At(2024, 3, 31, 22);  // 1 April 00:00, summer time
  const struct {
    uint32_t today;
    int months;
    uint32_t start;
  } cases[] = {
      {today, 0, At(2024, 3, 14, 23)},  {today, 1, At(2024, 1, 31, 23)}, {today, 3, At(2023, 11, 30, 23)},
      {today, 12, At(2023, 2, 28, 23)}, {today, 999, 0},                 {spring, 0, At(2024, 3, 30, 23)},
      {spring, 1, At(2024, 2, 29, 23)},
  };
  for (const auto& c : cases) EXPECT_EQ(DepthStart(c.months, c.today), c.start) << c.months;
  EXPECT_EQ(DepthEnd(today), At(2024, 3, 16, 23));
  // The end is the next local midnight, not 86400 seconds on: 31 March 2024 has 23 hours, and a
  // fixed day length would land at 01:00 on 1 April.
  EXPECT_EQ(DepthEnd(At(2024, 3, 30, 23)), spring) << "the 23-hour day";
}

// Days are counted back from today, 16 March, and the end comes out one less than its distance. In
// the last case the span runs from 10 March to 13 March 00:00, 6 and 3 days back, which gives 6
// and 2. An end at tomorrow's midnight is -1 day back and gives -2.
TEST(Recalculation, TheDaysBackOfTheSpan) {
  const uint32_t today = At(2024, 3, 15, 23);
  const struct {
    uint32_t from, to;
    int day_from, day_to;
  } cases[] = {
      {At(2024, 1, 31, 23), At(2024, 3, 16, 23), 44, -2},  // from the first of last month to tomorrow
      {At(2024, 3, 14, 23), At(2024, 3, 15, 23), 1, -1},   // yesterday
      {At(2024, 3, 9, 23), At(2024, 3, 12, 23), 6, 2},
  };
  for (const auto& c : cases) {
    const RecalcDays d = RecalcSpan(today, c.from, c.to);
    EXPECT_EQ(d.from, c.day_from);
    EXPECT_EQ(d.to, c.day_to);
  }
}

// An attribute of the first element of that name, from the document text.
std::string AttributeOf(const std::string& document, const char* element, const char* attribute) {
  // The document is parsed with a real XML parser, so the values compared are the unescaped ones.
  // XML_PARSE_NONET keeps the parser off the network.
  xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr, XML_PARSE_NONET);
  if (doc == nullptr) return "<not XML>";
  std::string value = "<none>";
  for (xmlNodePtr n = xmlDocGetRootElement(doc); n != nullptr;) {
    if (xmlStrcmp(n->name, BAD_CAST element) == 0) {
      xmlChar* v = xmlGetProp(n, BAD_CAST attribute);
      if (v != nullptr) value = reinterpret_cast<const char*>(v);
      // xmlGetProp returns a copy that the caller owns; its text is already in value by now.
      xmlFree(v);
      break;
    }
    n = n->children != nullptr ? xmlFirstElementChild(n) : nullptr;
  }
  xmlFreeDoc(doc);
  return value;
}

TEST(Recalculation, TheJobDocumentCarriesTheParameterSafely) {
  objinf p;
  p.Server = QStringLiteral("SRV2");
  // A quote, an apostrophe and the markup characters together: pasted in unescaped they would end
  // the attribute or break the document.
  p.SerialNumb = QStringLiteral("08\"12<&>'345");
  p.MemInd = 502;
  const std::string doc = RecalcDocument(p, {44, -2});
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(doc.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << doc;
  EXPECT_EQ(AttributeOf(doc, "volmoraxml", "serverto"), "SRV2");
  EXPECT_EQ(AttributeOf(doc, "query", "from"), "DAY44");
  EXPECT_EQ(AttributeOf(doc, "query", "to"), "CURRENT") << "a day ahead";
  EXPECT_EQ(DayText(0), "DAY0");
  EXPECT_EQ(DayText(-1), "CURRENT");
  EXPECT_EQ(AttributeOf(doc, "device", "serialnumb"), "08\"12<&>'345");
  EXPECT_EQ(AttributeOf(doc, "par", "memind"), "502");
}

TEST(TimeTexts, TheFormsOfTimesAndNumbers) {
  const uint32_t t = At(2024, 3, 5, 9, 0, 7);  // 10:00:07 local
  EXPECT_EQ(ListTime(t), QStringLiteral("10:00:07  05мар24"));
  EXPECT_EQ(PivotTime(t, true), QStringLiteral("10:00:07 05мар24"));
  EXPECT_EQ(PivotTime(t, false), QStringLiteral("10:00 05мар24"));
  EXPECT_EQ(StampTime(t), QStringLiteral("2024/03/05 10:00:07"));
  // 22:59:59 UTC is one second before local midnight, so a wrong offset would show in the day and
  // the year as well.
  EXPECT_EQ(ListTime(At(2024, 12, 31, 22, 59, 59)), QStringLiteral("23:59:59  31дек24"));
  const struct {
    double v;
    QChar sep;
    const char* text;
  } numbers[] = {{1.5, ',', "1,5"}, {1.5, '.', "1.5"}, {1234567.891, '.', "1234567.891"}, {0.0001, ',', "0,0001"},
                 {-3, ',', "-3"},   {NAN, '.', ""}};
  for (const auto& n : numbers) EXPECT_EQ(vgui::ValueText(n.v, n.sep), QString::fromUtf8(n.text)) << n.v;
}

// An empty value cell has two sources, the gap attribute (even with a stored 0) and NaN, and a
// time of writing of 0 gives an empty last cell. Time 0 marks an error row, unless the row carries
// kGapAttr: then it is a real time, 01:00 local on 1 January 1970.
TEST(TimeTexts, TheValueListsCells) {
  vgui::TVolmora db;  // attribute texts need no connection
  const uint32_t t = At(2024, 3, 5, 9, 0, 7);
  const struct {
    rezitm row;
    QStringList texts;
  } cases[] = {
      {{t, 1.5, 1, t + 60}, {"10:00:07  05мар24", "1.5", "O", "10:01:07  05мар24"}},
      {{t, 0, kGapAttr, 0}, {"10:00:07  05мар24", "", "?P", ""}},
      {{t, NAN, 3, t}, {"10:00:07  05мар24", "", "H", "10:00:07  05мар24"}},
      {{0, 2.5, 1, t}, {"Ошибка", "Error", "", ""}},
      {{0, 0, kGapAttr, 0}, {"01:00:00  01янв70", "", "?P", ""}},  // the first period of the whole archive
      {{t, 1235115.891, 1, t}, {"10:00:07  05мар24", "1235115.891", "O", "10:00:07  05мар24"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ValueTexts(c.row, db), c.texts) << c.row.Time;
  EXPECT_EQ(ValueCaptions(), QStringList({"Метка времени", "Значение", "Атрибуты", "Внесено в БД:"}));
}

// Periods 1, 2 and 5 are codes for a day, 31 days and a week, zero and negative ones give 0, and
// larger numbers such as 1800 are already seconds.
TEST(ParameterList, PeriodsAndTheListsBound) {
  const struct {
    int period;
    uint32_t seconds;
  } periods[] = {{0, 0}, {-1, 0}, {1, 86400}, {2, 31 * 86400}, {5, 7 * 86400}, {1800, 1800}, {3600, 3600}};
  for (const auto& p : periods) EXPECT_EQ(PeriodSeconds(p.period), p.seconds) << p.period;
  ParameterList list;
  for (int i = 0; i < ParameterList::kCapacity; ++i) {
    // Append returns the index of the new entry, or -1 once the list is full.
    objinf r;
    r.ObjId = static_cast<uint32_t>(i);
    ASSERT_EQ(list.Append(r), i);
  }
  EXPECT_TRUE(list.Full());
  EXPECT_EQ(list.Append(objinf{}), -1);
  list.RemoveAt(1);
  EXPECT_EQ(list.Count(), ParameterList::kCapacity - 1);
  // Removal closes the gap: the entry with ObjId 2 moves from index 2 to index 1.
  EXPECT_EQ(list[1].ObjId, 2u);
  // An index past the end must change nothing.
  list.RemoveAt(5000);
  EXPECT_EQ(list.Count(), ParameterList::kCapacity - 1);
}

class RecalcJob : public QuarvisDbTest {};
VOLMORA_ON_BOTH_ENGINES(RecalcJob);

TEST_P(RecalcJob, TheCoreTakesTheDocument) {
  objinf p;
  p.SerialNumb = QStringLiteral("0812346");
  p.MemInd = 42;
  // The span ends at tomorrow's midnight, so the document carries CURRENT as its end, the same
  // form the document test checks.
  const int code = RunRecalc(RecalcDocument(p, RecalcSpan(Today(), Today() - 3 * 86400, DepthEnd(Today()))));
  // Both 0 and 1 count as accepted, so the test does not depend on which of them the core returns.
  EXPECT_TRUE(code == 0 || code == 1) << code << ": the core refused the document";
}

}  // namespace
}  // namespace quarvis::testkit
