// The other link dialogs' logic without windows: a new time marker's number, name, period and
// question, a period in seconds written and read back, a DONTASK kept from the last use; the
// query link's data source names and bad numbers; the write-back link without a parameter; the
// property link for a device that is gone and one without properties; the RTD formula's ObjId.
#include <gtest/gtest.h>

#include "appbase/template_links/other_links.h"
#include "appbase/template_links/query_link.h"
#include "template_editor/link_editors.h"

namespace tavrin {
namespace {

// Checks the editors behind the link dialogs by opening a link text, changing the editor's fields
// and composing the link again. Many checks run over tables of link texts with the expected field
// values, and some composed texts are parsed back to compare the values rather than the spelling.
// The marker editors share one memory object, so the order of the steps in that test matters. The
// property editor gets its devices from a source made of lambdas, so no database is needed. This
// helper builds day markers named after their numbers, the list against which a new marker gets
// its own.
std::vector<vlinks::dtdef> Markers(std::initializer_list<int> numbers) {
  std::vector<vlinks::dtdef> list;
  for (int n : numbers) {
    vlinks::dtdef m;
    m.Number = n;
    m.Name = "DT" + std::to_string(n);
    m.Type = 1;
    list.push_back(m);
  }
  return list;
}

TEST(MarkerEditor, ANewMarkerAndAPeriodInSeconds) {
  vlinks::dtdef memory;
  MarkerEditor e(memory);
  // With 1 and 3 taken the new marker becomes DT4; the gap at 2 is not filled.
  e.Open("", Markers({1, 3}));
  EXPECT_EQ(e.c.name, "DT4");
  EXPECT_EQ(e.c.type_index, 5);
  EXPECT_EQ(e.c.question, "Select date");
  EXPECT_FALSE(e.c.seconds_visible);
  EXPECT_EQ(e.c.seconds, 10);

  // Index 0 is the period in seconds, the choice that makes the seconds field visible.
  e.TypeClicked(0);
  EXPECT_TRUE(e.c.seconds_visible);
  e.c.seconds = 900;
  e.c.dont_ask = true;
  std::string error;
  std::optional<std::string> text = e.Compose(&error);
  ASSERT_TRUE(text) << error;
  vlinks::dtdef back;
  ASSERT_TRUE(vlinks::ParseTimeMarker(*text, back));
  // The seconds are stored in the type itself: 900 in the field comes back as Type 900.
  EXPECT_EQ(back.Type, 900);
  EXPECT_EQ(back.Number, 4);
  EXPECT_EQ(back.Name, "DT4");
  EXPECT_EQ(back.DontAsk, 1);

  // A second editor on the same memory, opened with the composed text: Type 900 must lead back to
  // index 0 with 900 in the seconds field.
  MarkerEditor again(memory);
  again.Open(*text, Markers({1, 3, 4}));
  EXPECT_EQ(again.c.type_index, 0);
  EXPECT_EQ(again.c.seconds, 900);
  EXPECT_TRUE(again.c.seconds_visible);
  EXPECT_TRUE(again.c.dont_ask);

  // DONTASK comes from the last use when the cell holds no marker.
  MarkerEditor fresh(memory);
  // Only DONTASK is carried over. The type is back at 5 although the last marker used seconds, and
  // the name follows the highest number, 4.
  fresh.Open("", Markers({1, 3, 4}));
  EXPECT_EQ(fresh.c.name, "DT5");
  EXPECT_EQ(fresh.c.type_index, 5);
  EXPECT_TRUE(fresh.c.dont_ask);

  // The border between the two meanings of TYPE: 2 and 7 select the button of that index, while 8
  // and 86400 are taken as seconds and select index 0. DONTASK=0 in the text wins over the value
  // remembered from the earlier editors.
  struct Case {
    const char* text;
    int index;
    bool seconds;
  } cases[] = {{"DATE=DT2 NAME=\"DT2\" TYPE=2 QUERY=\"Месяц?\" DONTASK=0", 2, false},
               {"DATE=DT2 NAME=\"DT2\" TYPE=7 QUERY=\"q\" DONTASK=0", 7, false},
               {"DATE=DT2 NAME=\"DT2\" TYPE=8 QUERY=\"q\" DONTASK=0", 0, true},
               {"DATE=DT2 NAME=\"DT2\" TYPE=86400 QUERY=\"q\" DONTASK=0", 0, true}};
  for (const Case& k : cases) {
    MarkerEditor m(memory);
    m.Open(k.text, Markers({2}));
    EXPECT_EQ(m.c.type_index, k.index) << k.text;
    EXPECT_EQ(m.c.seconds_visible, k.seconds) << k.text;
    EXPECT_FALSE(m.c.dont_ask) << k.text;
  }

  // A question no marker text can hold is refused.
  e.c.question = "say \"when\"";
  // The question is written between double quotes, so a quote inside it would end the value early.
  // Compose returns no text and fills the error.
  EXPECT_FALSE(e.Compose(&error));
  EXPECT_FALSE(error.empty());
}

TEST(QueryEditor, DataSourcesNumbersAndTheLinkWritten) {
  struct Case {
    const char* text;
    // Index 1 is Volmora in any letter case. A longer name that merely starts with it, another
    // name or no DSN at all gives index 0.
    int dsn;
  } dsns[] = {{"DSN=volmora SELECT=\"1\"", 1},   {"DSN=VOLMORA SELECT=\"1\"", 1}, {"DSN=VolmoraCNF SELECT=\"1\"", 0},
              {"DSN=Other SELECT=\"1\"", 0},     {"SELECT=\"1\"", 0}};
  for (const Case& k : dsns) {
    QueryEditor e;
    EXPECT_EQ(e.Open(k.text), "") << k.text;
    EXPECT_EQ(e.c.dsn_index, k.dsn) << k.text;
  }

  QueryEditor e;
  // Open returns an error text, so the empty string means success.
  EXPECT_EQ(e.Open("DSN=Volmora SELECT=\"N,DT\" FROM=\"T\" WHERE=\"DT>=[DT1:0]\" ORDERBY=\"N\" ASTIME=2 LIMIT=50 SHIFT=-1"), "");
  EXPECT_EQ(e.c.select, "N,DT");
  EXPECT_EQ(e.c.where, "DT>=[DT1:0]");
  EXPECT_EQ(e.c.astime, 2);
  EXPECT_EQ(e.c.limit, 50);
  EXPECT_TRUE(e.c.shift);
  std::string error;
  std::optional<std::string> text = e.Compose(&error);
  ASSERT_TRUE(text) << error;
  vlinks::QueryLink q;
  ASSERT_TRUE(vlinks::ReadQueryLink(*text, &q));
  EXPECT_EQ(q.Dsn, "Volmora");
  EXPECT_EQ(q.OrderBy, "N");
  EXPECT_TRUE(q.Shift);
  // The flag is written as -1, not as 1, and ReadQueryLink above accepts that as true.
  EXPECT_NE(text->find("SHIFT=-1"), std::string::npos);
  // The text for the test run leaves out ASTIME, LIMIT and SHIFT and keeps the parts that make up
  // the SQL.
  EXPECT_EQ(e.TestLinkText(), "DSN=Volmora SELECT=\"N,DT\" FROM=\"T\" WHERE=\"DT>=[DT1:0]\" ORDERBY=\"N\"");

  // A number that is no integer is reported; the texts read stay.
  QueryEditor bad;
  EXPECT_NE(bad.Open("DSN=Volmora SELECT=\"N\" ASTIME=x2"), "");
  EXPECT_EQ(bad.c.select, "N");
  EXPECT_EQ(bad.c.dsn_index, 1);

  // As with the marker's question, a double quote inside a quoted part is refused.
  e.c.where = "a=\"b\"";
  EXPECT_FALSE(e.Compose(&error));
}

TEST(QueryEditor, PreparedSqlUsesTheMomentsLastAsked) {
  std::vector<vlinks::dtdef> markers = Markers({1});
  markers[0].Mark = 1700000000;  // a day marker: the start of that day in local time is the core's
  std::optional<std::string> sql = vlinks::PrepareSQL("DSN=Volmora SELECT=\"N\" FROM=\"T\" WHERE=\"DT>=[DT1:0]\"", markers);
  ASSERT_TRUE(sql);
  // rfind from position 0 is a test for the beginning. The moment after ">=" depends on the local
  // time zone, so it is not compared.
  EXPECT_EQ(sql->rfind("SELECT N FROM T WHERE DT>=", 0), 0u) << *sql;
  EXPECT_EQ(sql->find('['), std::string::npos);
  // The offset after the colon must be a number; "x" gives no SQL at all instead of a statement
  // with a bracket left in it.
  EXPECT_FALSE(vlinks::PrepareSQL("DSN=Volmora SELECT=\"N\" WHERE=\"DT>=[DT1:x]\"", markers));
  // A "]" before the first "[" stays and the text does not grow without end.
  sql = vlinks::PrepareSQL("DSN=Volmora SELECT=\"N\" WHERE=\"a]b[DT1]\"", markers);
  ASSERT_TRUE(sql);
  EXPECT_LT(sql->size(), 80u);
}

TEST(WriteEditor, LinksWithoutAndWithARowCount) {
  struct Case {
    const char* text;
    uint32_t oid;
    bool fixed;
    int rows;
    bool error;
  } cases[] = {{"", 0, false, 1, false},
               {"WRITEOID=15 NROW=0", 15, false, 1, false},
               {"WRITEOID=15 NROW=30", 15, true, 30, false},
               {"WRITEOID=15", 15, false, 1, false},
               {"WRITEOID=abc NROW=3", 0, false, 1, true},
               {"WRITEOID=-3", 0, false, 1, true},
               {"WRITEOID=15 NROW=3x", 15, false, 1, true}};
  // NROW=0 and a missing NROW both mean no fixed count, with 1 in the rows field. A bad WRITEOID
  // leaves ObjId 0 and the row count unread: "WRITEOID=abc NROW=3" still shows 1. A bad NROW keeps
  // the ObjId 15 read before it.
  for (const Case& k : cases) {
    WriteEditor e;
    EXPECT_EQ(e.Open(k.text).empty(), !k.error) << k.text;
    EXPECT_EQ(e.c.oid, k.oid) << k.text;
    EXPECT_EQ(e.c.fixed_rows, k.fixed) << k.text;
    EXPECT_EQ(e.c.rows, k.rows) << k.text;
  }
  WriteEditor e;
  e.Open("");
  std::string error;
  EXPECT_FALSE(e.OkEnabled());
  EXPECT_FALSE(e.Compose(&error));  // no link into ObjId 0
  e.Selected(10, "A+");
  e.c.fixed_rows = true;
  e.c.rows = 12;
  EXPECT_EQ(*e.Compose(&error), "WRITEOID=10 NROW=12");
  e.c.fixed_rows = false;
  // The rows field still holds 12 here; without the fixed count it is ignored and 0 is written.
  EXPECT_EQ(*e.Compose(&error), "WRITEOID=10 NROW=0");
}

// The lambda keeps the pointer, not the number, so the counter must outlive the returned source;
// the callers declare it before the editor.
PropSource FakeSource(int* comment_reads) {
  PropSource s;
  s.devices = [] { return std::vector<PropDevice>{{1, "Счётчик", "0812345"}, {2, "УСПД", "77"}}; };
  s.serial = [](int dev) -> std::optional<std::string> {
    if (dev == 1) return "0812345";
    if (dev == 2) return "77";
    return std::nullopt;
  };
  s.properties = [](int dev) {
    std::vector<std::pair<std::string, std::string>> list;
    // The order sets the key indexes expected below: ADDR is 0 and KT is 1. Device 2 gets an empty
    // list.
    if (dev == 1) list = {{"ADDR", "5"}, {"KT", "10"}};
    return list;
  };
  s.comment = [comment_reads](const std::string& key) -> std::optional<std::string> {
    ++*comment_reads;
    if (key == "KT") return "Коэффициент трансформации";
    return std::nullopt;
  };
  return s;
}

TEST(PropEditor, DevicesKeysAndWhatIsGone) {
  struct Case {
    const char* text;
    int device, key;
    const char* value_label;
    const char* comment;
    const char* link;
  } cases[] = {
      {"PROP=KT SN=0812345", 0, 1, "Текущее значение: KT=10", "Коэффициент трансформации", "PROP=KT SN=0812345"},
      {"PROP=GONE SN=999", 0, 0, "Текущее значение: ADDR=5", "(Описание свойства отсутствует)", "PROP=ADDR SN=0812345"},
      {"PROP=KT SN=77", 1, -1, "Текущее значение: none=none", "(Описание свойства отсутствует)", "PROP=none SN=77"},
      {"", 0, 0, "Текущее значение: ADDR=5", "(Описание свойства отсутствует)", "PROP=ADDR SN=0812345"},
  };
  // An unknown serial falls back to the first device and its first key, so "PROP=GONE SN=999"
  // composes as ADDR of 0812345. A known device without properties keeps its serial but gets key
  // index -1 and the word "none".
  for (const Case& k : cases) {
    int reads = 0;
    PropEditor e(FakeSource(&reads));
    e.Open(k.text);
    EXPECT_EQ(e.c.device_index, k.device) << k.text;
    EXPECT_EQ(e.c.key_index, k.key) << k.text;
    EXPECT_EQ(e.c.value_label, k.value_label) << k.text;
    EXPECT_EQ(e.c.comment_label, k.comment) << k.text;
    EXPECT_EQ(e.Compose(), k.link) << k.text;
  }
  int reads = 0;
  PropEditor e(FakeSource(&reads));
  e.Open("PROP=KT SN=0812345");
  ASSERT_EQ(e.c.device_items[1], "[77] УСПД");
  // The key KT of the first device is not carried over to a device that lacks it.
  e.DeviceChanged(1);
  EXPECT_EQ(e.Compose(), "PROP=none SN=77");
}

TEST(RtdEditor, FormulaReadAndWritten) {
  struct Case {
    const char* formula;
    uint32_t oid;
    int view;
    const char* label;
  } cases[] = {
      {"=RTD(\"VolmoraRTD\",,\"OID=1234567\",\"NAME=A\",\"VIEW=1\",\"DEV=\")", 1234567, 1, "A"},  // every digit
      {"=RTD(\"VolmoraRTD\",,\"OID=12\",\"NAME=say \"\"x\"\"\",\"VIEW=0\",\"DEV=\")", 12, 0, "say \"x\""},
      {"=SUM(A1:A2)", 0, 0, ""},
      {"", 0, 0, ""},
  };
  // Doubled quotes inside the formula's strings are read as one. A formula that is no RTD call
  // leaves ObjId 0, and with it OK stays disabled.
  for (const Case& k : cases) {
    RtdEditor e;
    e.Open(k.formula);
    EXPECT_EQ(e.c.oid, k.oid) << k.formula;
    EXPECT_EQ(e.c.view, k.view) << k.formula;
    EXPECT_EQ(e.c.label, k.label) << k.formula;
    EXPECT_EQ(e.OkEnabled(), k.oid != 0) << k.formula;
  }
  RtdEditor e;
  e.Open(cases[1].formula);
  EXPECT_EQ(e.Compose(), cases[1].formula);  // OK without a new choice keeps the parameter and name
  e.Selected(30, "Ток");
  e.c.view = 1;
  EXPECT_EQ(e.Compose(), vlinks::ComposeRtdFormula(30, "Ток", 1));
}

}  // namespace
}  // namespace tavrin
