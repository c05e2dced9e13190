// Link collection and resolution: every comment classified with the generator's defaults and
// limits, unknown keys and parameters logged, full tables, resolution on the chosen server.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "report_generator/fill/fill_collect.h"
#include "report_generator/fill/tests/fill_fixture.h"

namespace kalvor::filltest {

using vapp::volmora;

namespace {

// Template comments are turned into link tables, and the tests compare the tables, the return
// values and the log lines with what is expected. Whole sheets go through Collect1, while single
// comments go straight to VerifLinks with a database opened beforehand; the last test carries the
// collected tables on into ResolveLinks. Every test starts with device 1 (number 7, serial
// 0812345) and its parameters 101 (MemInd 10, Period 1800) and 102 (MemInd 11, Period 1), which
// the expected bindings rely on.
class Collect : public FillTest {
 protected:
  void SetUp() override {
    FillTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it is checked
    // here before rows are inserted through connections that may not be open.
    if (IsSkipped() || HasFatalFailure()) return;
    Device(1, 7, "0812345");
    Parameter(101, 1, 10, 1800);
    Parameter(102, 1, 11, 1);
  }
  // Collects the template of one sheet.
  void Collect1() {
    FillLog l(settings);
    int sheet = 0;
    CollectLinks(book, tables, l, &sheet);
  }
};
VOLMORA_ON_BOTH_ENGINES(Collect);

// The first link leaves most keys out and so shows the defaults, while the second sets them. Each
// kind of link has its own table, so the indexes below count within a kind and not over the sheet.
TEST_P(Collect, EveryKindIsStoredWithTheGeneratorsDefaults) {
  int s = Sheet("Итоги");
  Comment(s, 2, 3, "oid=101 from=DT1:-1 to=DT1:2 name=\"A+\" sn=0812345 memind=10");  // lower-case keys
  Comment(s, 3, 3, "OID=102 FROM=DT1:0 NAME=\"B\" VIEW=3 KOEF=2.5 MLTLINE=1 SPLIT=10 IFNO=3 IFNOTXT=\"н/д\" "
                   "IFNOCOLOR=16711680 IFSINGLE=1 REVERS=1 MAXCNT=5 PERIOD=1 NEWPERIOD=2 FUNC=7 DEVNUM=7 MEMIND=11");
  Comment(s, 1, 1, "DATE=DT1 NAME=\"DT1\" TYPE=2 QUERY=\"Месяц\" DONTASK=0");
  Comment(s, 1, 2, "DATE=DT12 NAME=\"Конец\" TYPE=1 QUERY=\"День\" DONTASK=1");
  Comment(s, 4, 1, "PROP=ADDR SN=0812345");
  Comment(s, 5, 1, "DSN=Volmora SELECT=\"DT\" FROM=\"Trend\" WHERE=\"DT>=[DT1:0]\"");
  Comment(s, 6, 1, "WRITEOID=102 NROW=0");
  Comment(s, 7, 1, "WRITEOID=101 NROW=24");
  Comment(s, 8, 1, "Комментарий оператора");
  Collect1();

  ASSERT_EQ(tables.cells.size(), 2u) << LogText();
  const celldef& a = tables.cells[0];
  EXPECT_EQ(a.ObjId, 101u);
  EXPECT_EQ(a.FromName, "DT1");
  EXPECT_EQ(a.FromShift, -1);
  EXPECT_EQ(a.ToName, "DT1");
  EXPECT_EQ(a.ToShift, 2);
  EXPECT_EQ(a.Name, "A+");
  EXPECT_EQ(a.SN, "0812345");
  EXPECT_EQ(a.MemInd, 10);
  EXPECT_EQ(a.View, 0) << "no VIEW: nothing is written";
  EXPECT_EQ(a.IfSingle, 0) << "no IFSINGLE: the first value";
  EXPECT_EQ(a.IfNoColor, 255);
  EXPECT_EQ(a.Koef, 1.0);
  EXPECT_FALSE(a.MultiLine);
  EXPECT_EQ(a.Cell.Sheet, 1);
  EXPECT_EQ(a.Cell.Row, 2);
  EXPECT_EQ(a.Cell.Column, 3);
  EXPECT_EQ(a.Cell.A1, "$C$2");
  const celldef& b = tables.cells[1];
  EXPECT_EQ(b.View, 3);
  EXPECT_EQ(b.Koef, 2.5);
  EXPECT_TRUE(b.MultiLine);
  EXPECT_EQ(b.Split, 10);
  EXPECT_EQ(b.IfNo, 3);
  EXPECT_EQ(b.IfNoText, "н/д");
  EXPECT_EQ(b.IfNoColor, 16711680);
  EXPECT_EQ(b.IfSingle, 1);
  EXPECT_EQ(b.Revers, 1);
  EXPECT_EQ(b.MaxCnt, 5);
  EXPECT_EQ(b.Period, 1);
  EXPECT_EQ(b.NewPeriod, 2);
  EXPECT_EQ(b.Func, 7);
  EXPECT_EQ(b.DevNum, 7);
  EXPECT_TRUE(b.ToName.empty());

  ASSERT_EQ(tables.markers.size(), 2u);
  EXPECT_EQ(tables.markers[0].Number, 1);
  EXPECT_EQ(tables.markers[0].Type, 2);
  EXPECT_EQ(tables.markers[0].Query, "Месяц");
  EXPECT_EQ(tables.markers[1].Number, 12);
  EXPECT_EQ(tables.markers[1].Name, "Конец");
  EXPECT_EQ(tables.markers[1].DontAsk, 1);
  // The result is an index into the markers, or -1 when none matches; "dt1" finds "DT1" because
  // Latin letters compare without case.
  EXPECT_EQ(FindMarker(tables.markers, "dt1"), 0);
  EXPECT_EQ(FindMarker(tables.markers, "конец"), -1) << "Cyrillic letters compare in their case";

  ASSERT_EQ(tables.props.size(), 1u);
  EXPECT_EQ(tables.props[0].PropKey, "ADDR");
  EXPECT_EQ(tables.props[0].SN, "0812345");
  ASSERT_EQ(tables.queries.size(), 1u);
  // A query is kept as its whole comment, with the [DT1:0] reference still unreplaced at this
  // stage.
  EXPECT_EQ(tables.queries[0].Text, "DSN=Volmora SELECT=\"DT\" FROM=\"Trend\" WHERE=\"DT>=[DT1:0]\"");
  EXPECT_EQ(tables.queries[0].Cell.Row, 5);
  ASSERT_EQ(tables.writes.size(), 2u);
  EXPECT_EQ(tables.writes[0].NRow, 10000) << "NROW 0 reads as 10000";
  // The comment names no period: 1 and 1800 come from the configuration rows of parameters 102 and
  // 101.
  EXPECT_EQ(tables.writes[0].Period, 1);
  EXPECT_EQ(tables.writes[1].NRow, 24);
  EXPECT_EQ(tables.writes[1].Period, 1800);
  EXPECT_TRUE(Logged(1, "ScanComment() warning on Итоги:$A$8, comment is 'Комментарий оператора'")) << LogText();
  // The operator's note in row 8 is the one comment reported as unrecognised; the eight links
  // before it raise no such warning.
  EXPECT_EQ(LogCount("ScanComment()"), 1);
}

// An unknown key costs an OID, DATE or PROP link only a warning, and the link is still stored,
// whereas a WRITEOID link with one is dropped. The same split holds for a parameter that does not
// exist: WRITEOID=999 is refused at once with an error, and OID=999 is stored without a word.
TEST_P(Collect, RefusedAndDoubtfulComments) {
  struct Case {
    const char* comment;
    int stored;
    int level;            // of the expected log line, -1 none
    const char* message;  // part of it
  } cases[] = {
      {"OID=101 FROM=DT1:0 NAME=\"x\" FOO=1", 1, 1, "RID=77 Неподдерживаемый ключ 'FOO', Sheet1 [$A$1]"},
      {"OID=999 FROM=DT1:0 NAME=\"x\"", 1, -1, ""},  // the resolution decides (see below)
      {"WRITEOID=102 NROWS=5", 0, 1, "RID=77: Неподдерживаемый ключ 'NROWS', Sheet1 [$A$1]"},
      {"WRITEOID=999 NROW=5", 0, 2, "RID=77: Параметр для записи ObjId=999 (Sheet1 [$A$1]) не существует!"},
      {"DATE=DT3 NAME=\"DT3\" TYPE=1 COLOR=5", 1, 1, "Неподдерживаемый ключ 'COLOR'"},
      {"PROP=ADDR SN=1 X=2", 1, 1, "PROP=ADDR Неподдерживаемый ключ 'X', Sheet1 [$A$1]"},
      {"just a note", 0, -1, ""},
      {"NAME=\"x\" OID=101", 0, -1, ""},  // the first item decides the kind
      {"", 0, -1, ""},
  };
  settings.rid = 77;
  FillLog l(settings);
  volmora db;
  OpenOnServer(db, settings, "VolmoraCNF");
  for (const auto& c : cases) {
    log.clear();
    // New tables and a cleared log for each case, so that neither a link nor a message of an
    // earlier case can satisfy a later one.
    FillTables t;
    EXPECT_EQ(VerifLinks(t, l, db, 1, "R1C1", c.comment, "$A$1"), c.stored) << c.comment;
    if (c.level >= 0) {
      EXPECT_TRUE(Logged(c.level, c.message)) << c.comment << "\n" << LogText();
    } else {
      EXPECT_TRUE(log.empty()) << c.comment << "\n" << LogText();
    }
  }
}

TEST_P(Collect, ValuesAreReadTheGeneratorsWay) {
  FillLog l(settings);
  volmora db;
  OpenOnServer(db, settings, "VolmoraCNF");
  FillTables t;
  // A reference without ":" is all name; a KOEF with a comma stops there; a long NAME is cut.
  std::string name(200, 'N');
  // The position comes from the "R4C5" text, read as row 4 and column 5 below; "$E$4" is the same
  // cell in the other notation.
  ASSERT_EQ(VerifLinks(t, l, db, 2, "R4C5", "OID=101 FROM=DT7 TO=DT1:x VIEW=2x NAME=\"" + name + "\" KOEF=1,5", "$E$4"),
            1);
  const celldef& c = t.cells[0];
  EXPECT_EQ(c.FromName, "DT7");
  EXPECT_EQ(c.FromShift, 0);
  EXPECT_EQ(c.ToName, "DT1");
  EXPECT_EQ(c.ToShift, 0);
  EXPECT_EQ(c.Koef, 1.0) << "the splitter ends a bare value at a comma";
  EXPECT_EQ(c.View, 2);
  EXPECT_EQ(c.Name.size(), 127u);
  EXPECT_EQ(c.Cell.Sheet, 2);
  EXPECT_EQ(c.Cell.Row, 4);
  EXPECT_EQ(c.Cell.Column, 5);

  // A comment over 519 characters is read up to there; items past the 64th are dropped.
  std::string long_text = "OID=101 FROM=DT1:0 NAME=\"" + std::string(600, 'x') + "\" VIEW=1";
  // The text before the x's takes 25 characters, so the cut at 519 falls inside the name. The
  // closing quote is lost as well, yet the link is still stored, as the table's second cell.
  ASSERT_EQ(VerifLinks(t, l, db, 1, "R1C1", long_text, "$A$1"), 1);
  EXPECT_EQ(t.cells[1].View, 0) << "VIEW lies past the 519th character";
  EXPECT_TRUE(Logged(1, "comment longer than 519 characters")) << LogText();
  std::string many = "OID=101 FROM=DT1:0";
  for (int i = 0; i < 70; ++i) many += " IFNO=" + std::to_string(i);
  // OID and FROM are items 1 and 2, so IFNO=0 is item 3 and IFNO=61 is item 64; of repeated keys
  // the last one read wins. The text is 568 characters long and is cut at 519 too, but IFNO=62
  // still fits before that cut, so the item limit is what decides the result.
  ASSERT_EQ(VerifLinks(t, l, db, 1, "R1C1", many, "$A$1"), 1);
  EXPECT_EQ(t.cells[2].IfNo, 61) << "items 3..64 are read";
  EXPECT_TRUE(Logged(1, "more than 64 items")) << LogText();
}

// Each kind gets exactly one link more than its table holds, for example 3001 cell links for 3000
// places. A change of a limit needs its loop, its size check and its message changed together.
TEST_P(Collect, FullTablesKeepTheFirstLinksInScanOrder) {
  int s = Sheet("Data");
  for (int i = 0; i < 3001; ++i) Comment(s, i + 1, 2, "OID=101 FROM=DT1:0 NAME=\"p" + std::to_string(i) + "\"");
  // All of these are marker DT1, and a hundred are still kept: a repeated marker number is not
  // refused, so only the limit stops the last one.
  for (int i = 0; i < 101; ++i) Comment(s, i + 1, 3, "DATE=DT1 NAME=\"M" + std::to_string(i) + "\" TYPE=1");
  for (int i = 0; i < 201; ++i) Comment(s, i + 1, 4, "PROP=K" + std::to_string(i) + " SN=1");
  for (int i = 0; i < 201; ++i) Comment(s, i + 1, 5, "DSN=Volmora SELECT=\"1\"");
  for (int i = 0; i < 1001; ++i) Comment(s, i + 1, 6, "WRITEOID=101 NROW=1");
  Collect1();
  EXPECT_EQ(tables.cells.size(), 3000u);
  EXPECT_EQ(tables.cells.back().Name, "p2999");
  EXPECT_EQ(tables.markers.size(), 100u);
  EXPECT_EQ(tables.props.size(), 200u);
  EXPECT_EQ(tables.queries.size(), 200u);
  EXPECT_EQ(tables.writes.size(), 1000u);
  EXPECT_TRUE(Logged(2, "VerifLinks():  nCellDB>=3000"));
  EXPECT_TRUE(Logged(1, "ScanComment() warning on Data:$B$3001, comment is 'OID=101 FROM=DT1:0 NAME=\"p3000\"'"))
      << LogText().substr(0, 2000);
  EXPECT_TRUE(Logged(2, "VerifLinks():  nDtTm>=100"));
  EXPECT_TRUE(Logged(2, "VerifLinks():  nPROP>=200"));
  EXPECT_TRUE(Logged(2, "VerifLinks():  nQUERY>=200"));
  EXPECT_TRUE(Logged(2, "VerifLinks():  nWriteDB>=1000"));
  // One for each table: a link that finds its table full is also reported like an unrecognised
  // comment, beside the error that names the limit.
  EXPECT_EQ(LogCount("ScanComment()"), 5);
}

// ObjId 5 exists nowhere, so each link has to be found by its serial number or device number
// together with MEMIND. Links 1, 2 and 5 are found that way; link 3 names a MEMIND its device
// lacks, and link 4 a serial number no device has.
TEST_P(Collect, ResolutionBindsLinksOnTheChosenServer) {
  // A second device with the same serial number: the first row the database gives wins.
  Device(2, 8, "0812345");
  Parameter(201, 2, 10, 1800);
  Device(3, 9, "0999");
  Parameter(301, 3, 12, 1800, 3);
  int s = Sheet("S");
  Comment(s, 1, 1, "OID=5 FROM=DT1:0 NAME=\"by serial\" SN=0999 MEMIND=12");
  Comment(s, 2, 1, "OID=5 FROM=DT1:0 NAME=\"by number\" DEVNUM=7 MEMIND=11");
  Comment(s, 3, 1, "OID=5 FROM=DT1:0 NAME=\"missing\" SN=0999 MEMIND=13");
  Comment(s, 4, 1, "OID=5 FROM=DT1:0 NAME=\"quote\" SN=09'99 MEMIND=12");
  Comment(s, 5, 1, "OID=5 FROM=DT1:0 NAME=\"twice\" SN=0812345 MEMIND=10");
  Collect1();
  FillLog l(settings);
  ASSERT_EQ(ResolveLinks(tables, l), 1);
  ASSERT_EQ(tables.cells.size(), 5u);
  EXPECT_EQ(tables.cells[0].ObjId, 301u);
  // Calc is the last argument of Parameter(301, ...) above, so the resolution also copies it from
  // the parameter's row into the link.
  EXPECT_EQ(tables.cells[0].Calc, 3);
  EXPECT_EQ(tables.cells[0].DevId, 3);
  EXPECT_TRUE(tables.cells[0].Error.empty());
  EXPECT_EQ(tables.cells[1].ObjId, 102u);
  // This link gave only DEVNUM=7; the serial number was filled in from the device it found.
  EXPECT_EQ(tables.cells[1].SN, "0812345");
  EXPECT_EQ(tables.cells[2].Error, "Несуществующий параметр!");
  EXPECT_TRUE(Logged(2, "ERROR in Sheet1 : Row3Col1  - Параметр missing [DevNum=0, MemInd=13] отсутствует в БД!"))
      << LogText();
  EXPECT_EQ(tables.cells[3].Error, "Несуществующий параметр!") << "the serial number is a literal, not SQL";
  // Devices 1 and 2 both have this serial number and a MEMIND 10, so either parameter is accepted.
  EXPECT_TRUE(tables.cells[4].ObjId == 101u || tables.cells[4].ObjId == 201u);
  // ObjId 5 is nowhere: the links that SN and MEMIND find are filled without an error; the one
  // they do not find is an error, with its ObjId named.
  EXPECT_EQ(LogCount("ERROR in"), 2) << LogText();
  // The exclamation mark matters: a link found by other means logs the same words followed by a
  // comma, so only the two unfound links count here.
  EXPECT_EQ(LogCount("Параметр ObjId=5 не существует!"), 2) << LogText();
  EXPECT_TRUE(Logged(2, "Параметр ObjId=5 не существует!")) << LogText();
  EXPECT_TRUE(Logged(0, "Параметр ObjId=5 не существует, по SN и MEMIND найден ObjId=301")) << LogText();
  for (const auto& [level, text] : log) {
    if (text.find("найден ObjId") != std::string::npos) {
      EXPECT_EQ(level, 0) << text;
    }
  }

  // Another server: its own configuration, where the same serial number and MEMIND name
  // another ObjId.
  auto store = vos::InstallationKeyStore();
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Connection.SRV2.VolmoraCNF", vos::RegValue::Text(NewDatabase())));
  int other = Open("$SRV2$VolmoraCNF");
  Exec(other, "INSERT INTO TB_Devices (DevId, DevNum, SerialNumb) VALUES (40, 1, '0999')");
  Exec(other, "INSERT INTO TB_Objects (ObjId, DevId, MemInd, Period) VALUES (4001, 40, 12, 1800)");
  // The setting is in lower case while the connection was stored under SRV2; the lookup has to
  // match them regardless of case.
  settings.server = "srv2";
  FillTables t2;
  // The copy is already bound to ObjId 301 and device 3. It has to end at 4001 and 40, which shows
  // that an earlier binding does not survive a change of server.
  t2.cells.push_back(tables.cells[0]);
  ASSERT_EQ(ResolveLinks(t2, l), 1);
  EXPECT_EQ(t2.cells[0].ObjId, 4001u);
  EXPECT_EQ(t2.cells[0].DevId, 40);
}

}  // namespace
}  // namespace kalvor::filltest
