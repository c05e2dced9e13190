// The link check against a configuration database on both engines: valid links, the ObjId
// repair and its refusal, unknown markers, missing parameters, serial numbers that hold quotes,
// the unattended check of a batch run, and the template's own server.
#include <gtest/gtest.h>

#include "platform/core/db/tests/db_fixture.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "appbase/template_links/config_db.h"
#include "appbase/template_links/link_check.h"
#include "appbase/template_links/link_scan.h"
#include "appbase/template_links/tests/fake_workbook.h"

namespace vlinks {
namespace {

using testing_doubles::FakeWorkbook;
using testing_doubles::ScriptedPrompter;

// The one time marker of the test workbook, in R1C1. Links that name DT1 in any letter case find
// it; DT9 and NONE find nothing.
const char* const kMarker = "DATE=DT1 NAME=\"DT1\" TYPE=2 QUERY=\"Месяц\" DONTASK=0";

// Gives each test a configuration database and a workbook whose only comment is the marker. A test
// adds its links, scripts the answers, runs the scan and the check, then looks at what was asked,
// written and shown.
class CheckLinksTest : public dbtest::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A skip or a fatal failure inside the base SetUp only leaves that function. Without this
    // return Fill would go on to use a database that was not set up.
    if (IsSkipped() || HasFatalFailure()) return;
    Fill(Open("VolmoraCNF"), 101);
    sheet_ = book_.AddSheet("Лист1");
    book_.SetComment(sheet_, 1, 1, kMarker);
  }

  // Two devices (one whose serial number holds an apostrophe) and three parameters; ObjIds
  // start at `first`.
  void Fill(int h, uint32_t first) {
    // The doubled apostrophe is SQL quoting; the stored serial number of device 2 is O'Brien-7.
    Exec(h, "INSERT INTO TB_Devices(DevId, DevNum, Name, SerialNumb) VALUES(1, 1, 'Счётчик 1', '0812345')");
    Exec(h, "INSERT INTO TB_Devices(DevId, DevNum, Name, SerialNumb) VALUES(2, 2, 'Счётчик 2', 'O''Brien-7')");
    auto object = [&](uint32_t oid, int dev, int memind, int period) {
      Exec(h, "INSERT INTO TB_Objects(ObjId, Name, DevId, MemInd, Period) VALUES(" + std::to_string(oid) +
                  ", 'p', " + std::to_string(dev) + ", " + std::to_string(memind) + ", " + std::to_string(period) +
                  ")");
    };
    // MemInd 10 occurs on both devices, so a parameter is identified by serial number and MemInd
    // together. With first = 101, the pair 0812345 and 11 is ObjId 102, and O'Brien-7 and 10 is
    // ObjId 103.
    object(first, 1, 10, 1800);
    object(first + 1, 1, 11, 3600);
    object(first + 2, 2, 10, 2);
  }

  // Scans the workbook and checks its links against `server`.
  bool ScanAndCheck(const std::string& server = "") {
    // The check works on the tables the scan fills, so the scan comes first. Some tests call this
    // repeatedly and read cells by index, which relies on each scan starting the tables anew.
    if (!ScanCellLinks(tables_, book_, prompter_)) return false;
    return CheckLinks(tables_, book_, prompter_, server, &changed_);
  }

  FakeWorkbook book_;
  ScriptedPrompter prompter_;
  LinkTables tables_;
  bool changed_ = false;
  int sheet_ = 0;
};
VOLMORA_ON_BOTH_ENGINES(CheckLinksTest);

TEST_P(CheckLinksTest, ValidLinksTakeTheirPeriodFromTheDatabase) {
  // The first link says PERIOD=0 and the second has no PERIOD at all; both must end up with the
  // value stored in TB_Objects. The second also covers a lower-case marker name and a serial
  // number with an apostrophe.
  book_.SetComment(sheet_, 3, 2, "OID=101 FROM=DT1:0 NAME=\"A+\" SN=0812345 MEMIND=10 PERIOD=0");
  book_.SetComment(sheet_, 4, 2, "OID=103 FROM=dt1:0 TO=DT1:1 NAME=\"B\" SN=O'Brien-7 MEMIND=10");
  ASSERT_TRUE(ScanAndCheck());
  EXPECT_TRUE(prompter_.asked.empty());
  EXPECT_TRUE(prompter_.errors.empty());
  EXPECT_FALSE(changed_);
  EXPECT_TRUE(book_.events.empty()) << "nothing is written";
  ASSERT_EQ(tables_.cells.size(), 2u);
  EXPECT_EQ(tables_.cells[0].Period, 1800);
  EXPECT_EQ(tables_.cells[1].Period, 2);
}

TEST_P(CheckLinksTest, AnOutdatedObjIdIsRepairedAfterOk) {
  // ObjId 999 does not exist, but serial number 0812345 with MemInd 11 does, as ObjId 102 with
  // period 3600. That pair is what makes the repair possible.
  const std::string old_text = "OID=999 FROM=DT1:0 NAME=\"A+\" VIEW=1 DEVNUM=1 SN=0812345 MEMIND=11 PERIOD=0";
  book_.SetComment(sheet_, 3, 2, old_text);
  prompter_.answers = {Answer::kOk};
  ASSERT_TRUE(ScanAndCheck());
  ASSERT_EQ(prompter_.asked.size(), 1u);
  EXPECT_EQ(prompter_.asked[0].buttons, Buttons::kOkCancel);
  EXPECT_EQ(prompter_.asked[0].icon, Icon::kQuestion);
  EXPECT_EQ(prompter_.asked[0].caption, "Корректировать связь в Лист1 : Row3Col2");
  EXPECT_EQ(prompter_.asked[0].text,
            "Параметр \"A+\" [SN=0812345, MemInd=11] нарушена целостность связи по ObjId=999.\r\n"
            "OK     - автоматически исправить objid\r\n"
            "ОТМЕНА - прервать проверку");
  EXPECT_TRUE(changed_);
  EXPECT_EQ(tables_.cells[0].ObjId, 102u);
  EXPECT_EQ(tables_.cells[0].Period, 3600);
  // The order matters: the sheets are unprotected before the comment is replaced and protected
  // again afterwards.
  EXPECT_EQ(book_.events, (std::vector<std::string>{"unprotect", "replace Лист1!R3C2", "protect"}));
  EXPECT_FALSE(book_.protected_during_replace);
  std::string repaired = book_.CommentAt("Лист1", 3, 2);
  EXPECT_EQ(repaired, ComposeCellLink(tables_.cells[0]));
  // The 27 bytes run up to the end of A+, which is enough to see the new ObjId with the marker
  // reference and name kept.
  EXPECT_EQ(repaired.substr(0, 27), "OID=102 FROM=DT1:0 NAME=\"A+");
  // The repaired template checks clean.
  ScriptedPrompter quiet;
  LinkTables again;
  // The new prompter has no script, so a question here would fail the test. The new tables make
  // sure the links come from the rewritten comment and not from the earlier check.
  ASSERT_TRUE(ScanCellLinks(again, book_, quiet));
  EXPECT_TRUE(CheckLinks(again, book_, quiet, ""));
  EXPECT_TRUE(quiet.asked.empty());
}

TEST_P(CheckLinksTest, CancelStopsTheCheckAndShowsTheCell) {
  book_.SetComment(sheet_, 3, 2, "OID=999 FROM=DT1:0 NAME=\"A+\" SN=0812345 MEMIND=11");
  // A second outdated link, further down, would raise a second question if the check went on after
  // Cancel.
  book_.SetComment(sheet_, 5, 2, "OID=998 FROM=DT1:0 NAME=\"B\" SN=0812345 MEMIND=10");
  prompter_.answers = {Answer::kCancel};
  EXPECT_FALSE(ScanAndCheck());
  EXPECT_EQ(prompter_.asked.size(), 1u) << "the later link is not checked";
  EXPECT_FALSE(changed_);
  EXPECT_EQ(book_.CommentAt("Лист1", 3, 2), "OID=999 FROM=DT1:0 NAME=\"A+\" SN=0812345 MEMIND=11");
  EXPECT_EQ(book_.shown, std::vector<std::string>{"Лист1!R3C2"});
}

TEST_P(CheckLinksTest, StopsAtTheFirstFailingLink) {
  struct Case {
    const char* what;
    std::string link;
    std::string caption, text;
  } cases[] = {
      // The marker is looked up first: this link's parameter does not exist either.
      {"unknown FROM marker", "OID=101 FROM=DT9:0 NAME=\"A+\" SN=none MEMIND=77", "Error: неизвестная дата",
       "Лист1 : R3C2"},
      {"missing parameter", "OID=101 FROM=DT1:0 NAME=\"A+\" SN=0812345 MEMIND=77", "Ошибка в Лист1 : Row3Col2",
       "Параметр \"A+\" [SN=0812345, MemInd=77] отсутствует в БД. Проверьте связь"},
      // A serial number is a literal, never SQL.
      {"serial number as SQL", "OID=101 FROM=DT1:0 NAME=\"A+\" SN=x'OR'1'='1 MEMIND=10",
       "Ошибка в Лист1 : Row3Col2",
       "Параметр \"A+\" [SN=x'OR'1'='1, MemInd=10] отсутствует в БД. Проверьте связь"},
  };
  // Each round overwrites the same two cells, so the failing link in R3C2 is scanned before the
  // good one in R6C1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    book_.SetComment(sheet_, 3, 2, c.link);
    // A TO marker that names no marker is not reported.
    book_.SetComment(sheet_, 6, 1, "OID=102 FROM=DT1:0 TO=NONE:0 NAME=\"B\" SN=0812345 MEMIND=11");
    // A fresh prompter drops the questions of the previous round, so the count of one below
    // belongs to this case alone.
    prompter_ = ScriptedPrompter();
    prompter_.answers = {Answer::kOk};
    book_.shown.clear();
    EXPECT_FALSE(ScanAndCheck());
    ASSERT_EQ(prompter_.asked.size(), 1u);
    EXPECT_EQ(prompter_.asked[0].buttons, Buttons::kOk);
    EXPECT_EQ(prompter_.asked[0].caption, c.caption);
    EXPECT_EQ(prompter_.asked[0].text, c.text);
    EXPECT_EQ(book_.shown, std::vector<std::string>{"Лист1!R3C2"});
    // The later link carries no PERIOD, so its period stays 0 until the check reaches it; a
    // checked link would show 3600.
    EXPECT_EQ(tables_.cells[1].Period, 0) << "the later link was not checked";
  }
  // Without the failing link the TO reference to no marker passes.
  book_.SetComment(sheet_, 3, 2, "plain note");
  prompter_ = ScriptedPrompter();
  EXPECT_TRUE(ScanAndCheck());
}

// Unattended (a batch run) the check asks nothing and goes past every link: the fill is left to
// show why a link cannot be filled, a changed ObjId is taken without touching the workbook.
TEST_P(CheckLinksTest, UnattendedItAsksNothingAndStopsAtNoLink) {
  // Four links in scan order: an unknown marker, a missing parameter, an outdated ObjId that can
  // be repaired, and a valid link that proves the check got to the end.
  book_.SetComment(sheet_, 3, 2, "OID=101 FROM=DT9:0 NAME=\"A+\" SN=0812345 MEMIND=10");
  book_.SetComment(sheet_, 4, 2, "OID=101 FROM=DT1:0 NAME=\"A+\" SN=0812345 MEMIND=77");
  book_.SetComment(sheet_, 5, 2, "OID=999 FROM=DT1:0 NAME=\"A+\" SN=0812345 MEMIND=11");
  book_.SetComment(sheet_, 6, 2, "OID=101 FROM=DT1:0 NAME=\"A+\" SN=0812345 MEMIND=10");
  ASSERT_TRUE(ScanCellLinks(tables_, book_, prompter_));
  // The last argument turns on the unattended mode.
  ASSERT_TRUE(CheckLinks(tables_, book_, prompter_, "", &changed_, true));
  EXPECT_TRUE(prompter_.asked.empty());
  // Only the missing parameter is reported, and as an error text that carries the cell in front,
  // since no dialog caption exists here.
  EXPECT_EQ(prompter_.errors, std::vector<std::string>{"Ошибка в Лист1 : Row4Col2: Параметр \"A+\" [SN=0812345, "
                                                       "MemInd=77] отсутствует в БД. Проверьте связь"});
  ASSERT_EQ(tables_.cells.size(), 4u);
  EXPECT_EQ(tables_.cells[0].Error, "") << "the fill says the marker is missing";
  EXPECT_EQ(tables_.cells[1].Error, kNoSuchParameter);
  // The new ObjId is taken into the table only, which is why changed_ stays false below.
  EXPECT_EQ(tables_.cells[2].ObjId, 102u);
  EXPECT_EQ(tables_.cells[2].Period, 3600);
  EXPECT_EQ(tables_.cells[3].Period, 1800) << "the links after the bad ones are checked";
  EXPECT_FALSE(changed_);
  EXPECT_TRUE(book_.events.empty()) << "the workbook is left as it is";
  EXPECT_TRUE(book_.shown.empty());
}

TEST_P(CheckLinksTest, TheTemplatesServerIsTheOneChecked) {
  // Server SRV2 numbers the same parameters from 501.
  auto store = vos::InstallationKeyStore();
  // The setting links the server name SRV2 to a second database, which the name "$SRV2$VolmoraCNF"
  // then opens.
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Connection.SRV2.VolmoraCNF", vos::RegValue::Text(NewDatabase())));
  Fill(Open("$SRV2$VolmoraCNF"), 501);
  book_.SetComment(sheet_, 3, 2, "OID=101 FROM=DT1:0 NAME=\"A+\" SN=0812345 MEMIND=10");
  // ObjId 101 is right for the default server, so nothing is asked. On SRV2 the same parameter is
  // 501, so the second check meets an outdated ObjId and needs the scripted OK.
  ASSERT_TRUE(ScanAndCheck());
  EXPECT_TRUE(prompter_.asked.empty());
  prompter_.answers = {Answer::kOk};
  ASSERT_TRUE(ScanAndCheck("SRV2"));
  EXPECT_EQ(tables_.cells[0].ObjId, 501u);
  // The trailing blank belongs to the comparison: it makes sure the number ends after 501.
  EXPECT_EQ(book_.CommentAt("Лист1", 3, 2).substr(0, 8), "OID=501 ");
}

TEST_P(CheckLinksTest, ADatabaseFailureFailsTheCheckWithItsText) {
  book_.SetComment(sheet_, 3, 2, "OID=101 FROM=DT1:0 NAME=\"A+\" SN=0812345 MEMIND=10");
  ASSERT_TRUE(ScanCellLinks(tables_, book_, prompter_));
  // No connection is set up for this server name. The check must turn the database error into a
  // shown text and a false result, without asking anything.
  EXPECT_FALSE(CheckLinks(tables_, book_, prompter_, "NOSUCHSERVER", &changed_));
  ASSERT_EQ(prompter_.errors.size(), 1u);
  EXPECT_NE(prompter_.errors[0].find("NOSUCHSERVER"), std::string::npos) << prompter_.errors[0];
  EXPECT_TRUE(prompter_.asked.empty());
}

TEST_P(CheckLinksTest, AFailedRewriteRestoresTheProtection) {
  book_.SetComment(sheet_, 3, 2, "OID=999 FROM=DT1:0 NAME=\"A+\" SN=0812345 MEMIND=10");
  book_.fail_replace = true;
  prompter_.answers = {Answer::kOk};
  // The scan is called separately so that the exception can only come from the check.
  ASSERT_TRUE(ScanCellLinks(tables_, book_, prompter_));
  EXPECT_THROW(CheckLinks(tables_, book_, prompter_, "", &changed_), std::runtime_error);
  // Protection must come back on the exception path too, or a failed rewrite would leave the
  // user's sheets open to edits.
  EXPECT_TRUE(book_.protected_);
  EXPECT_FALSE(changed_);
  EXPECT_EQ(tables_.cells[0].ObjId, 999u) << "the table still says what the workbook holds";
}

TEST_P(CheckLinksTest, TheScannersSerialLookUp) {
  ConfigDb db("");
  EXPECT_EQ(db.SerialOf(101), "0812345");
  EXPECT_EQ(db.SerialOf(103), "O'Brien-7");
  EXPECT_EQ(db.SerialOf(4242), "");
  book_.SetComment(sheet_, 3, 2, "OID=103 FROM=DT1:0 NAME=\"A+\" MEMIND=10");
  // The link has no SN key, so the scan asks for the serial number by ObjId: 103 belongs to device
  // 2. The check can then find the parameter by O'Brien-7 and MemInd 10.
  ASSERT_TRUE(ScanCellLinks(tables_, book_, prompter_, [&](uint32_t oid) { return db.SerialOf(oid); }));
  ASSERT_EQ(tables_.cells.size(), 1u);
  EXPECT_EQ(tables_.cells[0].SN, "O'Brien-7");
  EXPECT_TRUE(CheckLinks(tables_, book_, prompter_, ""));
}

}  // namespace
}  // namespace vlinks
