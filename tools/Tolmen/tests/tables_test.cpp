// The assistant's logic without a database: the list pages' HTML, the walk that finds the tops
// of lost branches, the kind and period texts, and the reading of the pages' links.
#include <gtest/gtest.h>

#include "components/tests/support/qstring_print.h"
#include "tools/Tolmen/list_page.h"
#include "tools/Tolmen/lost_branches.h"
#include "tools/Tolmen/properties.h"
#include "tools/Tolmen/trend_viewer.h"

namespace tolmen {

// Checks the assistant's pure functions against tables of inputs and expected results. List pages
// are compared as exact HTML, object rows go through the search for lost tops, which also changes
// them, kind and period numbers become text, and link URLs become keys and then arguments. The
// tests keep no state between them, so they can run in any order. The printer stands in the
// namespace of LinkKeys because GoogleTest finds it there by argument lookup; a failed comparison
// then shows readable keys, with a dash for a missing DID.
inline void PrintTo(const LinkKeys& k, std::ostream* os) {
  *os << "OID=" << k.oid << " DID=" << (k.did ? std::to_string(*k.did) : "-");
}

namespace {

const QString kSep = QString::fromUtf8(kSeparator);

TEST(TolmenPages, BodiesAndDocument) {
  struct Case {
    ListPage page;
    QString body;
  };
  // The separator stands before the title and after every part. With no entries, the third field
  // decides whether the "(список пустой)" line appears: the first two cases differ in that flag
  // alone.
  const Case cases[] = {
      {{QStringLiteral("Список"), {}, true}, kSep + "Список" + kSep + "(список пустой)" + kSep},
      {{QStringLiteral("Список"), {}, false}, kSep + "Список" + kSep},
      {{QStringLiteral("T"), {NameEntry(12, 7, QStringLiteral("Ток"))}, true},
       kSep + "T" + kSep + "<a href=\"/QUARVIS?OID=12&DID=7\">Ток</a>" + kSep},
      {{QStringLiteral("T"), {DeviceEntry(61, 7, QStringLiteral("Ток B")), NameEntry(5, 0, QStringLiteral("x"))}, true},
       kSep + "T" + kSep + "<a href=\"/QUARVIS?OID=61&DID=7\">[Dev7] Ток B</a>" + kSep +
           "<a href=\"/QUARVIS?OID=5&DID=0\">x</a>" + kSep},
      // A name is text, never markup, and never a link of its own.
      {{QStringLiteral("T"), {NameEntry(1, 2, QStringLiteral("<a href=\"/QUARVIS?OID=9\">&'%1"))}, true},
       kSep + "T" + kSep + "<a href=\"/QUARVIS?OID=1&DID=2\">&lt;a href=&quot;/QUARVIS?OID=9&quot;&gt;&amp;'%1</a>" +
           kSep},
  };
  for (const Case& c : cases) EXPECT_EQ(Body(c.page), c.body);
  EXPECT_EQ(Document(QStringLiteral("b")),
            QStringLiteral("<HTML><HEAD><TITLE>Список</TITLE></HEAD><BODY>b</BODY></HTML>"));
}

TEST(TolmenLostTops, EveryWalkEndsAndEachBranchIsReportedOnce) {
  struct Case {
    const char* what;
    std::vector<ObjectRow> rows;  // (ObjId, Parent, DevId)
    std::vector<int> tops;        // ObjIds, in the order found
  };
  std::vector<ObjectRow> deep;
  // Row 1 gets parent 0, so the chain 40, 39, ... 1 ends at the root and nothing in it is lost.
  // Changing that one parent to 77 below loses all 40 rows, yet the one top to report is still row
  // 1.
  for (int id = 1; id <= 40; ++id) deep.push_back({id, id - 1, 0});
  std::vector<ObjectRow> deep_lost = deep;
  deep_lost[0].parent = 77;
  // For a cycle, the expected top is a member of the cycle, not the row that leads into it. With 1
  // under 2, 2 under 3, 3 under 4 and 4 under 2, the answer is 2: once it moves to the root, 4, 3
  // and 1 hang below it again. Reporting 1 would leave the cycle closed.
  const Case cases[] = {
      {"empty", {}, {}},
      {"all reach the root", {{1, 0, 0}, {2, 1, 0}, {3, 2, 0}}, {}},
      {"dangling folder with a branch below, reported once", {{1, 9, 0}, {2, 1, 0}, {3, 2, 0}, {4, 0, 0}}, {1}},
      {"the branch's rows come first", {{1, 3, 0}, {2, 3, 0}, {3, 50, 0}}, {3}},
      {"two folders naming each other", {{30, 31, 0}, {31, 30, 0}, {32, 30, 0}}, {30}},
      {"its own parent", {{5, 5, 0}}, {5}},
      {"a cycle entered from a row outside it", {{1, 2, 0}, {2, 3, 0}, {3, 4, 0}, {4, 2, 0}}, {2}},
      {"a chain of 40 real ancestors", deep, {}},
      {"a chain of 40 below a dangling parent", deep_lost, {1}},
      {"a parent of id 0 or below is no row", {{1, -3, 0}, {2, 0, 0}}, {1}},
      {"two lost branches in table order", {{1, 8, 0}, {2, 2, 0}, {3, 1, 0}}, {1, 2}},
  };
  for (const Case& c : cases) {
    // The search rewrites the parents of the rows it is given, so it works on a copy and the table
    // of cases stays constant.
    std::vector<ObjectRow> rows = c.rows;
    std::vector<int> found;
    // The results are positions in the vector, not ObjIds, hence the lookup through rows. The call
    // runs once, before the first pass of the loop, so the parents checked inside are already the
    // repaired ones.
    for (size_t t : FindLostTops(rows)) {
      found.push_back(rows[t].obj_id);
      EXPECT_EQ(rows[t].parent, 0) << c.what;
    }
    EXPECT_EQ(found, c.tops) << c.what;
    // Once the tops stand at the root, nothing is lost any more.
    EXPECT_TRUE(FindLostTops(rows).empty()) << c.what;
  }
}

TEST(TolmenProperties, KindAndPeriodTexts) {
  // Kinds 0 to 5 have their own text; 6 and -1 probe both sides of that range and share the text
  // for an unknown kind.
  const std::pair<int, const char*> kinds[] = {
      {0, "Первичный параметр"}, {1, "Препроцессор"}, {2, "Агрегатирущий параметр"}, {3, "Группирование"},
      {4, "Селектор"}, {5, "Параметр ручного ввода"}, {6, "Неизв.тип параметра"}, {-1, "Неизв.тип параметра"}};
  for (const auto& [calc, text] : kinds) EXPECT_EQ(KindText(calc), QString::fromUtf8(text)) << calc;
  // Periods 0 to 7 have names. Any other number tested is shown as its own digits, including the
  // negative one, so 1800 reads "1800".
  const std::pair<int, const char*> periods[] = {{0, "непериодичный"}, {1, "сутки"},     {2, "месяц"},
                                                 {3, "квартал"},       {4, "год"},       {5, "неделя"},
                                                 {6, "расч.сутки"},    {7, "расч.месяц"}, {8, "8"},
                                                 {1800, "1800"},       {-2, "-2"}};
  for (const auto& [period, text] : periods) EXPECT_EQ(PeriodText(period), QString::fromUtf8(text)) << period;
}

TEST(TolmenLinks, QuarvisLinksAndTheTrendViewersArguments) {
  struct Case {
    QString url;
    std::optional<LinkKeys> keys;
    QStringList args;
  };
  // 100 characters after the marker are read, no more.
  const QString far = QStringLiteral("/QUARVIS?") + QString(95, QLatin1Char(' ')) + QStringLiteral("OID=12");
  // In the far case the 95 spaces and "OID=1" use up the 100 characters, so the final 2 is cut off
  // and the key read is 1, not 12. The case with DID first shows that the arguments come out in a
  // fixed order, OID before DID, whatever the order in the link.
  const Case cases[] = {
      {QStringLiteral("/QUARVIS?OID=12&DID=7"), LinkKeys{12, 7}, {QStringLiteral("OID=12"), QStringLiteral("DID=7")}},
      {QStringLiteral("about:blank/QUARVIS?OID=5"), LinkKeys{5, std::nullopt}, {QStringLiteral("OID=5")}},
      {QStringLiteral("/QUARVIS?DID=3&OID=2"), LinkKeys{2, 3}, {QStringLiteral("OID=2"), QStringLiteral("DID=3")}},
      {QStringLiteral("/QUARVIS?OID=abc&DID=1"), std::nullopt, {}},
      {QStringLiteral("/QUARVIS?OID=4&DID=x"), std::nullopt, {}},
      {QStringLiteral("/QUARVIS?DID=3"), std::nullopt, {}},
      {QStringLiteral("/QUARVIS?OID=1;rm -rf /"), std::nullopt, {}},
      {far, LinkKeys{1, std::nullopt}, {QStringLiteral("OID=1")}},
      {QStringLiteral("about:blank"), std::nullopt, {}},
      {QStringLiteral("http://example.org/"), std::nullopt, {}},
  };
  for (const Case& c : cases) {
    auto keys = ReadQuarvisLink(c.url);
    EXPECT_EQ(keys, c.keys) << c.url.toStdString();
    // Arguments exist only for a link that was read; for the refused URLs the empty list in the
    // table is not compared.
    if (keys) {
      EXPECT_EQ(TrendViewerArguments(*keys), c.args) << c.url.toStdString();
    }
  }
}

}  // namespace
}  // namespace tolmen
