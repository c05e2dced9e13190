// The link format: compose/parse round trips, the editor's defaults and refusals, time markers
// and their references, query SQL, RunCmd, labels with Russian month names, A1 names.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

#include "platform/core/volmora.h"
#include "appbase/template_links/cell_addr.h"
#include "appbase/template_links/cell_link.h"
#include "appbase/template_links/link_text.h"
#include "appbase/template_links/marker_label.h"
#include "appbase/template_links/other_links.h"
#include "appbase/template_links/query_link.h"
#include "appbase/template_links/run_cmd.h"
#include "appbase/template_links/time_marker.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone.h"

using namespace vcommon;

namespace vlinks {
namespace {

using testing_support::kZoneMsk;
using testing_support::ZoneGuard;

// Builds a local calendar time. The weekday and milliseconds stay 0, and the casts are needed
// because the fields of SYSTEMTIME are 16 bits wide.
SYSTEMTIME Local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  SYSTEMTIME t{};
  t.wYear = static_cast<uint16_t>(year);
  t.wMonth = static_cast<uint16_t>(month);
  t.wDay = static_cast<uint16_t>(day);
  t.wHour = static_cast<uint16_t>(hour);
  t.wMinute = static_cast<uint16_t>(minute);
  t.wSecond = static_cast<uint16_t>(second);
  return t;
}

// Seconds mark of a local time. The result depends on the zone in force, so tests that use it run
// under MarkerMoments, which sets one.
uint32_t LocalMark(int year, int month, int day, int hour = 0) {
  SYSTEMTIME t = Local(year, month, day, hour);
  return SystemTime2Second(&t);
}

// The kind is decided by the very start of the text, in exact case. A leading blank or a
// lower-case key makes it an ordinary note.
TEST(LinkKinds, ExactPrefixesInOrder) {
  struct Case {
    const char* text;
    LinkKind kind;
  } cases[] = {
      {"DATE=DT1 NAME=\"DT1\" TYPE=2 QUERY=\"q\" DONTASK=0", LinkKind::kTimeMarker},
      {"PROP=ADDR SN=123", LinkKind::kProperty},
      {"DSN=Volmora SELECT=\"x\"", LinkKind::kQuery},
      {"WRITEOID=5 NROW=0", LinkKind::kWriteBack},  // holds "OID=" but is never a parameter link
      {"OID=5 FROM=DT1:0 NAME=\"x\"", LinkKind::kParameter},
      {"oid=5 from=DT1:0 name=\"x\"", LinkKind::kNone},  // lower case: no link for the editor
      {" OID=5", LinkKind::kNone},
      {"Примечание оператора", LinkKind::kNone},
      {"", LinkKind::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(KindOf(c.text), c.kind) << c.text;
  // Parameter, query and write-back links count as tall comments; time markers and property links
  // do not.
  EXPECT_TRUE(IsTallComment(LinkKind::kParameter));
  EXPECT_TRUE(IsTallComment(LinkKind::kQuery));
  EXPECT_TRUE(IsTallComment(LinkKind::kWriteBack));
  EXPECT_FALSE(IsTallComment(LinkKind::kTimeMarker));
  EXPECT_FALSE(IsTallComment(LinkKind::kProperty));
}

// Every field set away from its default, with and without the optional items.
TEST(CellLink, ComposeGoldenAndRoundTrip) {
  // The two links cover opposite halves of the format: this one has a TO marker and several rows
  // but no new period, so TO and SPLIT are written while FUNC, NEWPERIOD and KOEF are left out.
  celldef full;
  full.ObjId = 1234;
  full.FromName = "DT1";
  full.FromShift = 0;
  full.ToName = "DT1";
  full.ToShift = 1;
  full.Name = "[Счётчик 1] А+";
  full.View = 3;
  full.DevNum = 1;
  full.SN = "0812345";
  full.MemInd = 10;
  full.Period = 1800;
  full.IfNo = 1;
  full.MultiLine = true;
  full.Split = 0;
  // Starting from the copy, clearing ToName drops TO, setting NewPeriod brings in FUNC, NEWPERIOD
  // and KOEF, and MultiLine = false drops SPLIT from the text.
  celldef aggregated = full;
  aggregated.ToName.clear();
  aggregated.FromShift = -2;
  aggregated.NewPeriod = 2;
  aggregated.Func = 3;
  aggregated.Koef = 1.5;
  aggregated.IfNo = 3;
  aggregated.IfNoText = "нет данных";
  aggregated.IfNoColor = 16711680;
  aggregated.IfSingle = 0;
  aggregated.Revers = 1;
  aggregated.MaxCnt = 2000;
  aggregated.MultiLine = false;
  struct Case {
    const celldef* link;
    const char* text;
  } cases[] = {
      {&full,
       "OID=1234 FROM=DT1:0 TO=DT1:1 NAME=\"[Счётчик 1] А+\" VIEW=3 DEVNUM=1 SN=0812345 MEMIND=10 PERIOD=1800 "
       "IFNO=1 IFNOTXT=\"\" IFNOCOLOR=255 IFSINGLE=1 REVERS=0 MAXCNT=0 MLTLINE=1 SPLIT=0"},
      {&aggregated,
       "OID=1234 FROM=DT1:-2 NAME=\"[Счётчик 1] А+\" VIEW=3 DEVNUM=1 SN=0812345 MEMIND=10 PERIOD=1800 "
       "FUNC=3 NEWPERIOD=2 KOEF=1.5 IFNO=3 IFNOTXT=\"нет данных\" IFNOCOLOR=16711680 IFSINGLE=0 REVERS=1 "
       "MAXCNT=2000 MLTLINE=0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComposeCellLink(*c.link), c.text);
    celldef back;
    back.ToShift = 77;  // an absent TO leaves the shift as it was
    ASSERT_TRUE(ParseCellLink(c.text, back)) << c.text;
    EXPECT_EQ(back.ObjId, c.link->ObjId);
    EXPECT_EQ(back.FromName, c.link->FromName);
    EXPECT_EQ(back.FromShift, c.link->FromShift);
    EXPECT_EQ(back.ToName, c.link->ToName);
    // For the aggregated link the text has no TO, so the 77 put in above must survive; a reader
    // that reset the shift would fail here.
    EXPECT_EQ(back.ToShift, c.link->ToName.empty() ? 77 : c.link->ToShift);
    EXPECT_EQ(back.Name, c.link->Name);
    EXPECT_EQ(back.View, c.link->View);
    EXPECT_EQ(back.DevNum, c.link->DevNum);
    EXPECT_EQ(back.SN, c.link->SN);
    EXPECT_EQ(back.MemInd, c.link->MemInd);
    EXPECT_EQ(back.Period, c.link->Period);
    EXPECT_EQ(back.NewPeriod, c.link->NewPeriod);
    EXPECT_EQ(back.Func, c.link->Func);
    // KOEF is in the text only together with a new period. Without one the reader has nothing to
    // read and gives 1.
    EXPECT_EQ(back.Koef, c.link->NewPeriod != 0 ? c.link->Koef : 1.0);
    EXPECT_EQ(back.IfNo, c.link->IfNo);
    EXPECT_EQ(back.IfNoText, c.link->IfNoText);
    EXPECT_EQ(back.IfNoColor, c.link->IfNoColor);
    EXPECT_EQ(back.IfSingle, c.link->IfSingle);
    EXPECT_EQ(back.Revers, c.link->Revers);
    EXPECT_EQ(back.MaxCnt, c.link->MaxCnt);
    EXPECT_EQ(back.MultiLine, c.link->MultiLine);
    // Fields that the text leaves out do not spoil the round trip: the 77 in ToShift is not
    // written while ToName is empty.
    EXPECT_EQ(ComposeCellLink(back), c.text) << "composing what was read gives the same text";
  }
}

// KOEF is written with a point even when the process runs under a locale with a decimal comma.
TEST(CellLink, KoefIgnoresTheLocale) {
  const char* saved = std::setlocale(LC_NUMERIC, nullptr);
  // The name is copied at once, because the string setlocale returns may be overwritten by the
  // next call.
  std::string old = saved ? saved : "C";
  // The German locale is tried only when the Russian one is not installed. With neither, the test
  // still runs but proves less, and the failure message below says so.
  bool switched = std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") != nullptr || std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  celldef link;
  link.FromName = "DT1";
  link.Name = "x";
  // Without a new period KOEF would not be written at all and the test would have nothing to look
  // at.
  link.NewPeriod = 1;
  link.Koef = 0.001;
  std::string text = ComposeCellLink(link);
  celldef back;
  // Reading happens under the comma locale as well. The result is kept and the locale restored
  // before the first assertion, since a failing ASSERT leaves the function and would pass the
  // changed locale on to later tests.
  bool parsed = ParseCellLink(text, back);
  std::setlocale(LC_NUMERIC, old.c_str());
  EXPECT_NE(text.find(" KOEF=0.001 "), std::string::npos) << text << (switched ? "" : " (no comma locale here)");
  ASSERT_TRUE(parsed);
  EXPECT_DOUBLE_EQ(back.Koef, 0.001);
  EXPECT_EQ(FormatDouble(1234567.0), "1.23457e+06") << "six significant digits, as %g";
  EXPECT_EQ(FormatDouble(2.5), "2.5");
}

// What the editor reads for absent, odd and broken keys.
TEST(CellLink, DefaultsAndRefusals) {
  // One row for each text, with the values expected after reading. In the rows that are refused
  // the remaining columns are fillers and are not compared.
  struct Case {
    const char* text;
    bool ok;
    int view, ifsingle, ifnocolor;
    double koef;
    bool multiline;
    int split;  // SPLIT after parsing into a record whose Split was 9
    int memind;
  } cases[] = {
      // Bare minimum: every default.
      {"OID=5 FROM=DT1:0 NAME=\"x\"", true, 4, 1, 255, 1.0, false, 9, 0},
      {"OID=5 FROM=DT1:0 NAME=\"x\" KOEF=abc", true, 4, 1, 255, 1.0, false, 9, 0},
      {"OID=5 FROM=DT1:0 NAME=\"x\" KOEF=2.5e-1", true, 4, 1, 255, 0.25, false, 9, 0},
      {"OID=5 FROM=DT1:0 NAME=\"x\" KOEF=1,5", true, 4, 1, 255, 1.0, false, 9, 0},  // the comma ends the value
      {"OID=5 FROM=DT1:0 NAME=\"x\" VIEW=zz IFSINGLE=0 IFNOCOLOR=0", true, 4, 0, 0, 1.0, false, 9, 0},
      // MLTLINE other than "1": a single cell, SPLIT not read.
      {"OID=5 FROM=DT1:0 NAME=\"x\" MLTLINE=2 SPLIT=10", true, 4, 1, 255, 1.0, false, 9, 0},
      {"OID=5 FROM=DT1:0 NAME=\"x\" MLTLINE=1", true, 4, 1, 255, 1.0, true, 0, 0},
      {"OID=5 FROM=DT1:0 NAME=\"x\" MLTLINE=1 SPLIT=25", true, 4, 1, 255, 1.0, true, 25, 0},
      // MEMIND is read as 64 bits and its low 32 bits kept.
      {"OID=5 FROM=DT1:0 NAME=\"x\" MEMIND=4294967297", true, 4, 1, 255, 1.0, false, 9, 1},
      {"OID=5 FROM=DT1:0 NAME=\"x\" MEMIND=-3", true, 4, 1, 255, 1.0, false, 9, -3},
      // Keys the editor must have, and marker references without a colon.
      {"FROM=DT1:0 NAME=\"x\"", false, 0, 0, 0, 0, false, 0, 0},
      {"OID=abc FROM=DT1:0 NAME=\"x\"", false, 0, 0, 0, 0, false, 0, 0},
      {"OID=5 NAME=\"x\"", false, 0, 0, 0, 0, false, 0, 0},
      {"OID=5 FROM=DT1 NAME=\"x\"", false, 0, 0, 0, 0, false, 0, 0},
      {"OID=5 FROM=DT1:x NAME=\"x\"", false, 0, 0, 0, 0, false, 0, 0},
      {"OID=5 FROM=DT1:0 TO=DT2 NAME=\"x\"", false, 0, 0, 0, 0, false, 0, 0},
      {"OID=5 FROM=DT1:0", false, 0, 0, 0, 0, false, 0, 0},
      {"OID=5 FROM=DT1:0 NAME=\"\"", false, 0, 0, 0, 0, false, 0, 0},
  };
  for (const auto& c : cases) {
    celldef link;
    // The 9 shows whether SPLIT was touched: a single-cell link leaves it alone, MLTLINE=1 without
    // SPLIT sets it to 0, and MLTLINE=1 SPLIT=25 sets it to 25.
    link.Split = 9;
    ASSERT_EQ(ParseCellLink(c.text, link), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(link.View, c.view) << c.text;
    EXPECT_EQ(link.IfSingle, c.ifsingle) << c.text;
    EXPECT_EQ(link.IfNoColor, c.ifnocolor) << c.text;
    // A KOEF that is no number falls back to 1 and does not refuse the link. In "1,5" the value
    // ends at the comma, and the 1 before it is read.
    EXPECT_DOUBLE_EQ(link.Koef, c.koef) << c.text;
    EXPECT_EQ(link.MultiLine, c.multiline) << c.text;
    EXPECT_EQ(link.Split, c.split) << c.text;
    // 4294967297 is 2 to the power 32 plus 1, so the low 32 bits kept are 1.
    EXPECT_EQ(link.MemInd, c.memind) << c.text;
    EXPECT_EQ(link.ObjId, 5u);
  }
}

TEST(CellLink, FieldsReadBeforeAFailureStayWritten) {
  celldef link;
  link.Name = "old";
  // OID and FROM are stored before the TO reference without a colon stops the reading, and NAME is
  // not reached. A caller that needs its old record after a refusal must parse into a copy.
  EXPECT_FALSE(ParseCellLink("OID=77 FROM=DT3:-1 TO=DT4", link));
  EXPECT_EQ(link.ObjId, 77u);
  EXPECT_EQ(link.FromName, "DT3");
  EXPECT_EQ(link.FromShift, -1);
  EXPECT_EQ(link.Name, "old");
}

TEST(CellLink, MissingSerialIsLookedUpAndALookUpFailureRejects) {
  celldef link;
  std::vector<uint32_t> asked;
  // Records each ObjId it is asked for, so the test can tell whether a look-up took place and not
  // only what it gave.
  auto lookup = [&](uint32_t oid) {
    asked.push_back(oid);
    return std::string("SN-9");
  };
  ASSERT_TRUE(ParseCellLink("OID=12 FROM=DT1:0 NAME=\"x\"", link, lookup));
  EXPECT_EQ(link.SN, "SN-9");
  ASSERT_TRUE(ParseCellLink("OID=13 FROM=DT1:0 NAME=\"x\" SN=777", link, lookup));
  EXPECT_EQ(link.SN, "777");
  // Only the first text caused a look-up. The second has its own SN key, and that value also
  // replaces the SN-9 left in the reused record.
  EXPECT_EQ(asked, std::vector<uint32_t>{12});
  auto failing = [](uint32_t) -> std::string { throw std::runtime_error("database away"); };
  // The exception does not leave the parser: a look-up that throws makes the link refused, like a
  // broken key.
  EXPECT_FALSE(ParseCellLink("OID=12 FROM=DT1:0 NAME=\"x\"", link, failing));
}

// A parameter without a device has no serial number: the next key must not become its value.
TEST(CellLink, AnEmptySerialNumberReadsBackEmpty) {
  celldef link;
  link.ObjId = 8;
  link.FromName = "DT1";
  link.Name = "x";
  link.MemInd = 42;
  std::string text = ComposeCellLink(link);
  // The empty value is written as a pair of quotes. Bare, it would leave "SN= MEMIND=42", where
  // the text after the equals sign runs on to the next key.
  EXPECT_NE(text.find(" SN=\"\" MEMIND=42 "), std::string::npos) << text;
  celldef back;
  ASSERT_TRUE(ParseCellLink(text, back));
  EXPECT_EQ(back.SN, "");
  EXPECT_EQ(back.MemInd, 42);
  EXPECT_EQ(ComposeCellLink(back), text);
}

TEST(CellLink, WritersAreToldWhatNoReaderCouldReadBack) {
  // The base link sits exactly on two limits, 127 characters of name and 63 of serial number, so
  // the cases with 128 and 64 show where refusal begins.
  celldef good;
  good.FromName = "DT1";
  good.Name = std::string(127, 'n');
  good.SN = std::string(63, '7');
  EXPECT_EQ(CellLinkProblem(good), "");
  struct Case {
    const char* what;
    // A plain function pointer is enough, because lambdas without captures convert to it.
    void (*change)(celldef&);
  } cases[] = {
      {"quote in name", [](celldef& l) { l.Name = "a\"b"; }},
      {"quote in no-data text", [](celldef& l) { l.IfNoText = "\""; }},
      {"blank in serial", [](celldef& l) { l.SN = "12 34"; }},
      {"comma in serial", [](celldef& l) { l.SN = "12,34"; }},
      {"colon in marker name", [](celldef& l) { l.ToName = "D:T"; }},
      {"no FROM marker", [](celldef& l) { l.FromName.clear(); }},
      {"128-character name", [](celldef& l) { l.Name = std::string(128, 'n'); }},
      {"64-character serial", [](celldef& l) { l.SN = std::string(64, '7'); }},
      {"64-character no-data text", [](celldef& l) { l.IfNoText = std::string(64, 'x'); }},
      {"name not UTF-8", [](celldef& l) { l.Name = "a\x94"; }},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy of the accepted link and changes one field, so a refusal
    // can only come from that change.
    celldef link = good;
    c.change(link);
    EXPECT_NE(CellLinkProblem(link), "") << c.what;
  }
  // Limits are in characters: 127 Cyrillic letters fit although they are 254 bytes.
  celldef cyrillic = good;
  // Each of these letters takes two bytes in UTF-8. A limit counted in bytes would refuse this
  // name although it has the same 127 characters as the one above.
  cyrillic.Name.clear();
  for (int i = 0; i < 127; ++i) cyrillic.Name += "ж";
  EXPECT_EQ(CellLinkProblem(cyrillic), "");
}

TEST(TimeMarker, ComposeParseAndTheFormatsEdges) {
  dtdef m;
  m.Number = 3;
  m.Name = "DT3";
  m.Type = 2;
  m.Query = "Отчётный месяц";
  m.DontAsk = 1;
  // DATE is built from Number and NAME from the Name field. The two are separate and need not
  // agree, as the case named "Начало dt" below shows.
  EXPECT_EQ(ComposeTimeMarker(m), "DATE=DT3 NAME=\"DT3\" TYPE=2 QUERY=\"Отчётный месяц\" DONTASK=1");
  struct Case {
    const char* text;
    bool ok;
    int number, type, dontask;
    const char* name;
    const char* query;
  } cases[] = {
      {"DATE=DT3 NAME=\"DT3\" TYPE=2 QUERY=\"Отчётный месяц\" DONTASK=1", true, 3, 2, 1, "DT3", "Отчётный месяц"},
      {"DATE=DT12 NAME=\"dt12\" TYPE=86400 QUERY=\"\" DONTASK=0", true, 12, 86400, 0, "DT12", ""},
      // Numbers above 99 are outside the format: DT100 reads as DT10.
      {"DATE=DT100 NAME=\"DT100\" TYPE=1 QUERY=\"q\" DONTASK=0", true, 10, 1, 0, "DT100", "q"},
      // DONTASK absent reads 0; the name is upper-cased for ASCII letters only.
      {"DATE=DT5 NAME=\"Начало dt\" TYPE=5 QUERY=\"q\"", true, 5, 5, 0, "Начало DT", "q"},
      // TYPE takes at most six digits.
      {"DATE=DT1 NAME=\"DT1\" TYPE=1234567 QUERY=\"q\" DONTASK=0", true, 1, 123456, 0, "DT1", "q"},
      {"DATE=DX1 NAME=\"DT1\" TYPE=1 QUERY=\"q\"", false, 0, 0, 0, "", ""},
      {"DATE=DT1 NAME=\"DT1\" QUERY=\"q\"", false, 1, 0, 0, "", ""},
      {"DATE=DT1 NAME=\"DT1\" TYPE=1 QUERY=q", false, 1, 1, 0, "", ""},
      {"DATE=DT1 NAME=DT1 TYPE=1 QUERY=\"q\"", false, 1, 1, 0, "", "q"},
  };
  // The fields are compared after refusals as well, so the table also fixes the reading order:
  // number, type, question, then name. A missing TYPE leaves the question empty, while an unquoted
  // NAME fails after the question "q" has been stored.
  for (const auto& c : cases) {
    dtdef r;
    ASSERT_EQ(ParseTimeMarker(c.text, r), c.ok) << c.text;
    EXPECT_EQ(r.Number, c.number) << c.text;
    EXPECT_EQ(r.Type, c.type) << c.text;
    EXPECT_EQ(r.DontAsk, c.dontask) << c.text;
    EXPECT_EQ(r.Name, c.name) << c.text;
    EXPECT_EQ(r.Query, c.query) << c.text;
  }
  // A question without its closing quote is cut at 128 characters.
  std::string long_question;
  for (int i = 0; i < 200; ++i) long_question += "в";
  dtdef r;
  ASSERT_TRUE(ParseTimeMarker("DATE=DT1 NAME=\"DT1\" TYPE=1 QUERY=\"" + long_question, r));
  // The cut counts characters: 128 of these letters are 256 bytes. A question written by the rules
  // stays below that, as 127 characters is the longest one accepted.
  EXPECT_EQ(CharCount(r.Query), 128u);
}

TEST(TimeMarker, WritersAreToldWhatNoReaderCouldReadBack) {
  // Number 99 and a question of 127 characters are the largest values accepted; the cases below go
  // one step beyond each.
  dtdef good;
  good.Number = 99;
  good.Name = "DT99";
  good.Type = 86400;
  good.Query = std::string(127, 'q');
  EXPECT_EQ(TimeMarkerProblem(good), "");
  dtdef back;
  // What the check lets through must also read back, so the largest marker makes a full round
  // trip.
  ASSERT_TRUE(ParseTimeMarker(ComposeTimeMarker(good), back));
  EXPECT_EQ(ComposeTimeMarker(back), ComposeTimeMarker(good));
  struct Case {
    const char* what;
    void (*change)(dtdef&);
  } cases[] = {
      {"number 100", [](dtdef& m) { m.Number = 100; }},
      {"number 0", [](dtdef& m) { m.Number = 0; }},
      {"no name", [](dtdef& m) { m.Name.clear(); }},
      {"blank in name", [](dtdef& m) { m.Name = "DT 1"; }},
      {"colon in name", [](dtdef& m) { m.Name = "DT:1"; }},
      {"bracket in name", [](dtdef& m) { m.Name = "DT]"; }},
      {"'=' in name", [](dtdef& m) { m.Name = "TYPE=9"; }},
      {"DONTASK= in question", [](dtdef& m) { m.Query = "DONTASK=1?"; }},
      {"question not UTF-8", [](dtdef& m) { m.Query = "\xFF"; }},
      {"quote in question", [](dtdef& m) { m.Query = "say \"when\""; }},
      {"128-character question", [](dtdef& m) { m.Query = std::string(128, 'q'); }},
      {"64-character name", [](dtdef& m) { m.Name = std::string(64, 'N'); }},
      {"type 0", [](dtdef& m) { m.Type = 0; }},
      {"type of seven digits", [](dtdef& m) { m.Type = 1000000; }},
      {"DONTASK 2", [](dtdef& m) { m.DontAsk = 2; }},
  };
  for (const auto& c : cases) {
    // As with cell links, one changed field for each case on a copy of the accepted marker. Only
    // the presence of a message is tested, not its wording.
    dtdef m = good;
    c.change(m);
    EXPECT_NE(TimeMarkerProblem(m), "") << c.what;
  }
}

TEST(TimeMarker, LookUpByNameAndNumbersOfNewMarkers) {
  // Names are compared without regard to case for ASCII letters only. Both Cyrillic spellings are
  // therefore markers of their own, and the mixed-case "Начало" matches neither.
  std::vector<dtdef> markers(4);
  markers[0].Name = "DT1";
  markers[0].Number = 1;
  markers[1].Name = "НАЧАЛО";
  markers[1].Number = 3;
  markers[2].Name = "DT1";  // a second marker of the same name: never found
  markers[2].Number = 7;
  markers[3].Name = "начало";
  markers[3].Number = 2;
  struct Case {
    const char* name;
    int index;
  } cases[] = {{"DT1", 0}, {"dt1", 0}, {"Dt1", 0}, {"НАЧАЛО", 1}, {"начало", 3}, {"Начало", -1}, {"DT2", -1}, {"", -1}};
  // Of two markers with the same name the first in the list is found, and -1 means none. The
  // number plays no part: "начало" gives index 3 although its Number is 2.
  for (const auto& c : cases) EXPECT_EQ(FindTimeMarker(markers, c.name), c.index) << c.name;

  EXPECT_EQ(NextTimeMarkerNumber({}), 1);
  std::vector<dtdef> one_three(2);
  one_three[0].Number = 1;
  one_three[1].Number = 3;
  // The new number is one above the highest and does not fill the gap at 2. Gaps are used only
  // once the highest is already 99, as in the next case.
  EXPECT_EQ(NextTimeMarkerNumber(one_three), 4);
  std::vector<dtdef> high(2);
  high[0].Number = 99;
  high[1].Number = 1;
  EXPECT_EQ(NextTimeMarkerNumber(high), 2) << "never 100, which the format cannot hold";
  std::vector<dtdef> full(99);
  for (int i = 0; i < 99; ++i) full[static_cast<size_t>(i)].Number = i + 1;
  // With 1 to 99 all taken the result is 0, which TimeMarkerProblem refuses as a number. A caller
  // has to test for it before adding a marker.
  EXPECT_EQ(NextTimeMarkerNumber(full), 0);
}

TEST(TimeMarker, MarkerReferences) {
  struct Case {
    const char* value;
    bool ok;
    const char* name;
    int shift;
  } cases[] = {{"DT1:0", true, "DT1", 0},   {"DT1:-12", true, "DT1", -12}, {"DT1:+1", true, "DT1", 1},
               {"Начало:3", true, "Начало", 3}, {"DT1", false, "", 0},     {"DT1:", false, "", 0},
               {"DT1:1x", false, "", 0},    {"DT1:1:2", false, "", 0},    {":4", true, "", 4}};
  for (const auto& c : cases) {
    std::string name;
    int shift = 0;
    // A reference needs a colon followed by one whole integer, with or without a sign. An empty
    // name before the colon is accepted here, so whether the marker exists has to be settled by
    // the look-up.
    ASSERT_EQ(SplitMarkerRef(c.value, &name, &shift), c.ok) << c.value;
    // After a refusal the outputs are not compared, so nothing is promised about them.
    if (!c.ok) continue;
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(shift, c.shift);
  }
}

// The Part's own example: a month marker DT1 whose moment is 1 March.
class MarkerMoments : public testing::Test {
 protected:
  testing_support::TempHome home_;
  // Marks are seconds made from local calendar times, so the tests need one known zone, whatever
  // the machine is set to.
  ZoneGuard zone_{kZoneMsk};
};

TEST_F(MarkerMoments, QueryReferencesBecomeMarks) {
  std::vector<dtdef> markers(1);
  markers[0].Name = "DT1";
  markers[0].Type = 2;
  // The type must be set first, because it decides the reduction: for a month marker 17 March
  // 15:00 becomes 1 March 00:00.
  SetMarkerMoment(markers[0], LocalMark(2014, 3, 17, 15));
  EXPECT_EQ(markers[0].Mark, LocalMark(2014, 3, 1));
  // An OLE date counts days from 30 December 1899: 1 January 2014 is 41640, and 59 days later is
  // 41699.
  EXPECT_DOUBLE_EQ(markers[0].Moment, 41699.0) << "1 March 2014 as an OLE date";
  // A shift counts in units of the marker's type, here months, so DT1:1 is 1 April and DT1:-1 is 1
  // February.
  std::string march = std::to_string(LocalMark(2014, 3, 1)), april = std::to_string(LocalMark(2014, 4, 1));
  struct Case {
    const char* where;
    std::string sql_where;
  } cases[] = {
      {"DT>=[dt1:0]  AND DT<[dt1:1]", "DT>=" + march + "  AND DT<" + april},
      {"DT>=[DT1]", "DT>=" + march},
      {"DT>=[XX:0]", "DT>=0"},                       // no such marker
      {"DT>=[DT1:0", "DT>=?DT1:0"},                   // "[" without "]"
      {"DT>[XX AND DT<[DT1:1]", "DT>0"},             // the first "]" closes the first "["
      {"[[DT1:0]]", "0]"},                            // nested: the reference is "[DT1:0", no marker
      {"A]B [DT1:-1]", "A]B " + std::to_string(LocalMark(2014, 2, 1))},  // a stray "]" stays
      {"]]][", "]]]?"},
      {"", ""},
  };
  for (const auto& c : cases) {
    QueryLink q;
    q.Dsn = "Volmora";
    q.Select = "DT,Value";
    q.From = "Trend";
    q.Where = c.where;
    // The condition goes through a composed link first, so brackets and odd texts must survive the
    // link format before the references are replaced.
    auto sql = PrepareSQL(ComposeQueryLink(q), markers);
    ASSERT_TRUE(sql.has_value()) << c.where;
    std::string expected = "SELECT DT,Value FROM Trend";
    // An empty condition must not leave a bare WHERE in the statement.
    if (!c.sql_where.empty()) expected += " WHERE " + c.sql_where;
    EXPECT_EQ(*sql, expected) << c.where;
  }
  // The editor refuses a shift that is no integer; the generator reads its leading number.
  auto resolve = [&](std::string_view name, int shift) { return ReferencedMoment(markers, name, shift); };
  // Strict reading gives no text at all for a bad shift. Leading reading takes the digits it can:
  // "1x" counts as 1 and gives April, "x" counts as 0 and gives March.
  EXPECT_FALSE(ReplaceMarkerRefs("DT>=[DT1:x]", resolve, ShiftRule::kStrict).has_value());
  EXPECT_EQ(*ReplaceMarkerRefs("DT>=[DT1:1x]", resolve, ShiftRule::kLeading), "DT>=" + april);
  EXPECT_EQ(*ReplaceMarkerRefs("DT>=[DT1:x]", resolve, ShiftRule::kLeading), "DT>=" + march);
  // The reference runs from the first "[" to the first "]", so its shift reads "0 AND DT<[DT1:1".
  // Strict reading refuses that; leading reading takes the 0, and the second condition disappears
  // with the reference.
  EXPECT_FALSE(ReplaceMarkerRefs("DT>[DT1:0 AND DT<[DT1:1]", resolve, ShiftRule::kStrict).has_value());
  EXPECT_EQ(*ReplaceMarkerRefs("DT>[DT1:0 AND DT<[DT1:1]", resolve, ShiftRule::kLeading), "DT>" + march);
}

TEST(QueryLink, ComposeReadAndSqlParts) {
  QueryLink q;
  q.Dsn = "VolmoraCNF";
  q.Select = "Name, SerialNumb";
  q.From = "TB_Devices";
  q.OrderBy = "Name";
  q.AsTime = 2;
  q.Limit = 100;
  // A set Shift is written as -1, not 1, and must read back as true.
  q.Shift = true;
  std::string text = ComposeQueryLink(q);
  EXPECT_EQ(text,
            "DSN=VolmoraCNF SELECT=\"Name, SerialNumb\" FROM=\"TB_Devices\" WHERE=\"\" ORDERBY=\"Name\" ASTIME=2 "
            "LIMIT=100 SHIFT=-1");
  QueryLink back;
  ASSERT_TRUE(ReadQueryLink(text, &back));
  EXPECT_EQ(back.Select, q.Select);
  EXPECT_EQ(back.From, q.From);
  EXPECT_EQ(back.OrderBy, q.OrderBy);
  EXPECT_EQ(back.AsTime, 2);
  EXPECT_EQ(back.Limit, 100);
  EXPECT_TRUE(back.Shift);
  // WHERE stands in the link even when empty, but an empty part is left out of the SQL. No markers
  // are needed, since the query has no references.
  EXPECT_EQ(*PrepareSQL(text, {}), "SELECT Name, SerialNumb FROM TB_Devices ORDER BY Name");
  // Keys that are absent act like empty ones, so SELECT alone is a complete query.
  EXPECT_EQ(*PrepareSQL("DSN=Volmora SELECT=\"1\"", {}), "SELECT 1");
  // A LIMIT that is no integer refuses the whole link; it is not replaced with a default.
  EXPECT_FALSE(ReadQueryLink("DSN=Volmora SELECT=\"1\" LIMIT=many", &back));

  // Cyrillic text and "=" inside a quoted value survive (the byte 0x94 of "Д" is no quote).
  QueryLink cyr = q;
  // The value also holds apostrophes and a marker reference, and the reader must still find
  // ORDERBY behind it.
  cyr.Where = "Name='Дом' AND DT>=[DT1:0]";
  ASSERT_TRUE(ReadQueryLink(ComposeQueryLink(cyr), &back));
  EXPECT_EQ(back.Where, cyr.Where);
  EXPECT_EQ(back.OrderBy, "Name");

  // The unchanged query has to pass first, or the refusals below would prove nothing about the
  // single changes.
  EXPECT_EQ(QueryLinkProblem(q), "");
  struct Case {
    const char* what;
    void (*change)(QueryLink&);
  } cases[] = {
      {"quoted identifier", [](QueryLink& l) { l.Select = "\"Name\""; }},
      {"other data source", [](QueryLink& l) { l.Dsn = "postgres"; }},
      {"ASTIME 33", [](QueryLink& l) { l.AsTime = 33; }},
      {"LIMIT 100001", [](QueryLink& l) { l.Limit = 100001; }},
      {"520 characters", [](QueryLink& l) { l.Where = std::string(520, 'w'); }},
  };
  for (const auto& c : cases) {
    QueryLink l = q;
    c.change(l);
    EXPECT_NE(QueryLinkProblem(l), "") << c.what;
  }
}

TEST(OtherLinks, WriteBackPropertyAndRtd) {
  // The row count is written even when it is 0.
  EXPECT_EQ(ComposeWriteLink(4711, 0), "WRITEOID=4711 NROW=0");
  uint32_t oid = 0;
  int rows = -1;
  ASSERT_TRUE(ReadWriteLink("WRITEOID=4711 NROW=12", &oid, &rows));
  EXPECT_EQ(oid, 4711u);
  EXPECT_EQ(rows, 12);
  // An ObjId is unsigned, so a minus sign is refused and does not wrap to a large number.
  EXPECT_FALSE(ReadWriteLink("WRITEOID=-1 NROW=0", &oid, &rows));
  EXPECT_FALSE(ReadWriteLink("WRITEOID=x NROW=0", &oid, &rows));

  EXPECT_EQ(ComposePropLink("ADDR", "0812345"), "PROP=ADDR SN=0812345");
  // Empty parts are written as the word none, so both keys always have a value.
  EXPECT_EQ(ComposePropLink("", ""), "PROP=none SN=none");

  // Quotes in the name are doubled, as a spreadsheet string requires, and the server argument
  // stays empty, hence the two commas in a row.
  std::string formula = ComposeRtdFormula(1234567, "Фидер \"Южный\" А+", 1);
  EXPECT_EQ(formula, "=RTD(\"VolmoraRTD\",,\"OID=1234567\",\"NAME=Фидер \"\"Южный\"\" А+\",\"VIEW=1\",\"DEV=\")");
  EXPECT_TRUE(IsRtdFormula(formula));
  EXPECT_FALSE(IsRtdFormula("=SUM(A1:A3)"));
  int view = -1;
  ReadRtdFormula(formula, &oid, &view);
  // Guards against a reader that cuts long ObjIds short.
  EXPECT_EQ(oid, 1234567u) << "all seven digits";
  EXPECT_EQ(view, 1);
  // The variables still hold 1234567 and 1 from the formula before. Absent topics must overwrite
  // them with 0, or a stale ObjId would pass for one that was read.
  ReadRtdFormula("=RTD(\"VolmoraRTD\",,\"NAME=x\")", &oid, &view);
  EXPECT_EQ(oid, 0u);
  EXPECT_EQ(view, 0);
  // Here the topics come as separate strings, with their keys read in any letter case. OID is
  // required in this form: the list without it is refused.
  ASSERT_TRUE(ReadRtdTopics({"oid=55", "NAME=x", "view=1", "DEV="}, &oid, &view));
  EXPECT_EQ(oid, 55u);
  EXPECT_EQ(view, 1);
  EXPECT_FALSE(ReadRtdTopics({"NAME=x", "VIEW=1"}, &oid, &view));
}

TEST(RtdFormula, GivesItsTopicStrings) {
  // Accepted formulas give the program name and the topics with doubled quotes made single again.
  // The server argument must be there but may be empty or "". Refused are an unclosed bracket or
  // string, an unquoted topic, a missing server argument and text after the closing bracket.
  struct Case { const char* formula; bool ok; const char* prog_id; std::vector<std::string> topics; };
  const Case cases[] = {
      {"=RTD(\"VolmoraRTD\",,\"OID=12\",\"NAME=say \"\"x\"\"\",\"VIEW=0\",\"DEV=\")", true, "VolmoraRTD",
       {"OID=12", "NAME=say \"x\"", "VIEW=0", "DEV="}},
      {"=RTD(\"VolmoraRTD\",,\"OID=5\")", true, "VolmoraRTD", {"OID=5"}},
      {"=rtd(\"X\",\"\")", true, "X", {}},
      {"=RTD(\"VolmoraRTD\",,\"OID=5\"", false, "", {}},
      {"=RTD(\"VolmoraRTD\",,\"OID=5)", false, "", {}},
      {"=RTD(\"VolmoraRTD\",,OID=5)", false, "", {}},
      {"=RTD(\"VolmoraRTD\")", false, "", {}},
      {"=RTD(\"VolmoraRTD\",,\"OID=5\")x", false, "", {}},
      {"OID=5", false, "", {}},
  };
  for (const auto& c : cases) {
    std::string prog_id;
    std::vector<std::string> topics;
    ASSERT_EQ(RtdFormulaTopics(c.formula, &prog_id, &topics), c.ok) << c.formula;
    if (!c.ok) continue;
    EXPECT_EQ(prog_id, c.prog_id);
    EXPECT_EQ(topics, c.topics) << c.formula;
  }
  std::string prog_id;
  std::vector<std::string> topics;
  // Composing doubles the quote in the name and reading halves it, so the original name comes
  // back. The empty DEV topic is kept as an entry.
  ASSERT_TRUE(RtdFormulaTopics(ComposeRtdFormula(7, "a\"b", 1), &prog_id, &topics));
  EXPECT_EQ(topics, (std::vector<std::string>{"OID=7", "NAME=a\"b", "VIEW=1", "DEV="}));
}

TEST(RunCmd, ComposeParseAndDates) {
  // Builds a marker whose name follows from its number, as DT1 does from 1.
  auto marker = [](int number, int type, const char* query, int dontask) {
    dtdef m;
    m.Number = number;
    m.Type = type;
    m.Name = "DT" + std::to_string(number);
    m.Query = query;
    m.DontAsk = dontask;
    return m;
  };
  std::vector<dtdef> markers = {marker(1, 1, "Дата отчёта", 0),
                                marker(2, 2, "Месяц", 1),  // not asked: left out
                                marker(3, 1800, "Получас: начало", 0)};
  std::string run = ComposeRunCmd(markers);
  // Each item ends with a blank, the last one too. The type stands between "@" and the first
  // colon, so a colon inside the question does no harm.
  EXPECT_EQ(run, "DT1=\"@1:Дата отчёта\" DT3=\"@1800:Получас: начало\" ");
  auto items = ParseRunCmd(run);
  ASSERT_TRUE(items.has_value());
  // DT3 is now the second item. Positions in the result do not match positions in the marker list,
  // so an item must be matched by its number.
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].Key, "DT1");
  EXPECT_EQ((*items)[0].Number, 1);
  EXPECT_EQ((*items)[0].Type, 1);
  EXPECT_EQ((*items)[0].Question, "Дата отчёта");
  EXPECT_EQ((*items)[1].Key, "DT3");
  EXPECT_EQ((*items)[1].Type, 1800);
  EXPECT_EQ((*items)[1].Question, "Получас: начало");

  EXPECT_EQ(ComposeRunCmd({markers[1]}), "") << "no asked marker: empty RunCmd, no date asked";
  // An empty text is valid and gives an empty list, which is different from the missing result of
  // a broken text.
  ASSERT_TRUE(ParseRunCmd("").has_value());
  EXPECT_TRUE(ParseRunCmd("")->empty());
  const char* broken[] = {"RUN=\"@1:x\" ",          // another generator key smuggled in
                          "DT1=\"@x:q\" ",           // TYPE no integer
                          "DT1=\"@1:q",             // no closing quote
                          "DT1=@1:q\" ",            // no opening quote
                          "DT123=\"@1:q\" ",        // three digits
                          "DT=\"@1:q\" ",
                          "DT1=\"@1:q\" XLS=\"/etc/x\" "};
  // One bad item refuses the whole text, even after a good one: the last case starts with a valid
  // DT1 and fails because of the XLS key behind it.
  for (const char* text : broken) EXPECT_FALSE(ParseRunCmd(text).has_value()) << text;

  // Month, day and time parts have no leading zeros. Types 1 and 5 give the date alone, while 6
  // and 1800 add the time after a T, even at midnight.
  EXPECT_EQ(RunCmdDate(Local(2014, 3, 5), 1), "2014/3/5");
  EXPECT_EQ(RunCmdDate(Local(2014, 3, 1), 5), "2014/3/1");
  EXPECT_EQ(RunCmdDate(Local(2014, 3, 5), 6), "2014/3/5T0:0:0");
  EXPECT_EQ(RunCmdDate(Local(2014, 12, 31, 23, 30, 0), 1800), "2014/12/31T23:30:0");
}

TEST(Labels, PaperAndWorkbookStylesWithRussianMonths) {
  // Whatever the process's locale says, the names stay Russian.
  const char* saved = std::setlocale(LC_TIME, nullptr);
  // Copied before the locale changes, because the returned string may not outlive the next
  // setlocale call.
  std::string old = saved ? saved : "C";
  std::setlocale(LC_TIME, "C");
  // The paper style has an underscore where the workbook style has a colon. Types 6 and 7 have a
  // label on paper only, and 1800 and -1 have none in either style. The quarter follows from the
  // month: October gives (10 - 1) / 3 + 1 = 4.
  struct Case {
    int type;
    SYSTEMTIME time;
    const char* paper;
    const char* workbook;
  } cases[] = {
      {0, Local(2014, 3, 5, 7, 8, 9), "05 мар 2014  07_08_09", "05 мар 2014  07:08:09"},
      {1, Local(2014, 3, 5), "05 мар 2014", "05 мар 2014"},
      {5, Local(2014, 12, 29), "29 дек 2014", "29 дек 2014"},
      {2, Local(2014, 3, 1), "Март 2014", "Март 2014"},
      {2, Local(2015, 5, 1), "Май 2015", "Май 2015"},
      {3, Local(2014, 10, 1), "4 qw. 2014", "4 qw. 2014"},
      {3, Local(2014, 1, 1), "1 qw. 2014", "1 qw. 2014"},
      {4, Local(2014, 1, 1), "2014", "2014"},
      {6, Local(2014, 3, 5, 8), "05 мар 2014  08_00", ""},
      {7, Local(2014, 3, 1, 8), "01 мар 2014  08_00", ""},
      {1800, Local(2014, 3, 5, 7, 30), "", ""},
      {-1, Local(2014, 3, 5), "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MarkerLabel(c.type, c.time, LabelStyle::kPaper), c.paper) << c.type;
    EXPECT_EQ(MarkerLabel(c.type, c.time, LabelStyle::kWorkbook), c.workbook) << c.type;
  }
  // The checks above do not leave the function on failure, so the locale is put back in either
  // case.
  std::setlocale(LC_TIME, old.c_str());
  const char* long_names[] = {"Январь", "Февраль", "Март",     "Апрель",  "Май",    "Июнь",
                              "Июль",   "Август",  "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
  // The table counts from 0, while wMonth counts from 1: March is entry 2.
  for (int m = 0; m < 12; ++m) EXPECT_STREQ(kLongMonthNames[m], long_names[m]);
}

TEST_F(MarkerMoments, FormatTimeMarkerUsesTheLocalMoment) {
  dtdef quarter;
  quarter.Type = 3;
  // 20 November lies in the quarter that starts on 1 October, and the label is made from that
  // reduced moment.
  SetMarkerMoment(quarter, LocalMark(2014, 11, 20, 12));
  EXPECT_EQ(FormatTimeMarker(quarter), "4 qw. 2014") << "reduced to 1 October";
  dtdef day;
  day.Type = 1;
  SetMarkerMoment(day, LocalMark(2014, 1, 1, 1));  // 22:00 UTC the day before
  EXPECT_EQ(FormatTimeMarker(day), "01 янв 2014");
  dtdef fixed = day;
  fixed.DontAsk = 1;  // not asked: not in the paper's name
  // Each asked marker adds a blank and its label inside the brackets, in list order. With none
  // asked the brackets stay, but empty.
  EXPECT_EQ(PaperName("Отчёт", {quarter, fixed, day}), "Отчёт [ 4 qw. 2014 01 янв 2014]");
  EXPECT_EQ(PaperName("Отчёт", {fixed}), "Отчёт []");
}

TEST(CellAddr, A1NamesOfCellsAndRanges) {
  // Column letters count from A = 1 without a zero: 52 is 1 * 26 + 26, so AZ, and 703 is 1 * 676 +
  // 1 * 26 + 1, so AAA. A row or column below 1 gives an empty name.
  struct Case {
    int row, column;
    const char* name;
  } cells[] = {{3, 2, "B3"},     {1, 1, "A1"},      {1, 26, "Z1"},    {1, 27, "AA1"},    {1, 52, "AZ1"},
               {1, 53, "BA1"},   {65536, 256, "IV65536"}, {1, 702, "ZZ1"}, {1, 703, "AAA1"}, {1, 16384, "XFD1"},
               {0, 1, ""},       {1, 0, ""},        {-5, 3, ""}};
  for (const auto& c : cells) EXPECT_EQ(CellAddr(c.row, c.column), c.name) << c.row << "," << c.column;
  // The arguments are the first row and column, then the number of rows and columns: five rows and
  // three columns from A1 end at C5. A single cell still gets both corners, and a range without
  // rows has no name.
  EXPECT_EQ(RangeAddr(1, 1, 5, 3), "A1:C5");
  EXPECT_EQ(RangeAddr(2, 26, 1, 2), "Z2:AA2");
  EXPECT_EQ(RangeAddr(2, 2, 1, 1), "B2:B2");
  EXPECT_EQ(RangeAddr(1, 1, 0, 3), "");
}

TEST(LinkText, KeysNumbersAndFilledTexts) {
  EXPECT_EQ(KeyValue("OID=5 NAME=\"a b\"", "NAME"), "a b");
  EXPECT_EQ(KeyValue("OID=5", "NAME"), "");
  // With 4094 bytes before it, the two-byte letter would end at byte 4096, past the longest value
  // returned. It has to be dropped whole, since half of it would not be valid UTF-8.
  std::string huge = "OID=5 NAME=\"" + std::string(4094, 'x') + "ж\"";
  std::string v = KeyValue(huge, "NAME");
  EXPECT_EQ(v, std::string(4094, 'x')) << "cut at a character boundary, not inside the letter";
  int n = 0;
  // The whole text must be the number: blanks on either side, an empty text and values beyond 32
  // bits are refused.
  EXPECT_FALSE(ParseInt32(" 5", &n));
  EXPECT_FALSE(ParseInt32("5 ", &n));
  EXPECT_FALSE(ParseInt32("", &n));
  EXPECT_FALSE(ParseInt32("99999999999", &n));
  EXPECT_TRUE(ParseInt32("-5", &n));
  EXPECT_EQ(n, -5);
  double d = 0;
  // The C library's own number reader accepts these words, so ParseDouble has to refuse them
  // itself to keep such values out of calculations.
  EXPECT_FALSE(ParseDouble("nan", &d));
  EXPECT_FALSE(ParseDouble("inf", &d));
}

}  // namespace
}  // namespace vlinks
