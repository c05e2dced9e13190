// Configuration profiles on both engines: an export, a replacement with it and another export
// give the same document; a replacement that cannot go through changes nothing.
#include <gtest/gtest.h>

#include <string>

#include "common/xml/xmljob.h"
#include "platform/core/xmljob/tests/xmljob_fixture.h"

using namespace vcommon;

namespace {

using dbtest::JobRun;
using dbtest::MemBuffer;
using dbtest::XmlJobTest;

// Runs the configuration export and replacement jobs against a database filled with values that
// are hard to carry through XML, and compares whole documents as text. SetUp adds its rows to the
// small configuration of the base fixture, so the row counts expected below cover both sets.
// Export is the measuring tool: a test takes a document before its work and another after it, and
// equal strings stand for an equal configuration. Replacements go through Run, which collects the
// callback's texts; the abort test calls VolmoraXML2 itself because it needs a callback that can
// answer 555.
class XmlConfig : public XmlJobTest {
 protected:
  // The base opens cnf_; when it skipped or failed, that handle may still be 0, so nothing may be
  // executed on it.
  void SetUp() override {
    XmlJobTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Each row carries something a careless writer would lose: quotes and markup characters in a
    // name, Cyrillic text, doubles near both ends of their range, columns left NULL. The tab in
    // PrpVal matters because an XML parser turns a raw tab inside an attribute into a blank, so
    // the second export would differ unless the tab was written as a character reference.
    for (const char* sql : {
             "INSERT INTO TB_Modems(ModId, Name, UsageType, Port, Speed, Mode, Frame) "
             "VALUES(1, 'GSM \"A\" & <B>', 'M', 3, 19200, 'T', '8N1')",
             "INSERT INTO TB_Connections(ConnId, Name, DLL, ModId, IniStr) VALUES(4, 'Линия', 'drv', 1, 'PHB=123')",
             "INSERT INTO TB_Reactions(ReactId, Name, RFlags, AlrId, EvType) VALUES(2, 'Авария', 3, 5, 2)",
             "INSERT INTO TB_Tarif(TarifId, Name, Selector) VALUES(1, 'T', '000000000000000011111111111111110000000000000000')",
             "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, CalcId, Formula, DevId, MemInd, Period, Koeff, Max2, "
             "Min2, DcPoint) VALUES(30, 'sum', 1, 2, 11, 'SUM', 1, 30, 1, 0.1, 1e300, -2.5e-300, 12)",
             "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(30, 1, 11, 0)",
             "INSERT INTO TB_Prop(Id, PrpKey, PrpVal) VALUES(268435457, 'ADDR', 'x\ty')",
             "DELETE FROM TB_Strings WHERE Part=4",
             "INSERT INTO TB_Strings(Part, TextId, Name, Comment) VALUES(4, 8, 'SUM', 'сумма')",
             "INSERT INTO TB_Sheduler(DispId, ShName, Name, XmlAction, XmlOption) VALUES(3, 'J', 'Job', 0, 'FINFO=1')",
             "INSERT INTO TB_User(UserId, Name, Rights) VALUES(1, 'admin', 127)",
         }) {
      Exec(cnf_, sql);
    }
    // Binary columns: bytes that are no text, and an empty one.
    MemBuffer notes(std::string("\0\x01\xFF\xFE<&>\"", 8));
    // Notes begins with a zero byte, so its text was built with an explicit length of 8; a plain C
    // string would end before its first character.
    ASSERT_EQ(ODBC_PutLongData(cnf_, "UPDATE TB_Devices SET Notes=? WHERE DevId=1", notes.get()), 0) << Error(cnf_);
    MemBuffer job("<volmoraxml><query/></volmoraxml>");
    ASSERT_EQ(ODBC_PutLongData(cnf_, "UPDATE TB_Sheduler SET DocInput=? WHERE DispId=3", job.get()), 0);
  }

  // Uses EXPECT because a fatal ASSERT cannot stand in a function that returns a value; after a
  // failure the caller still gets whatever output there was.
  std::string Export() {
    JobRun run = Run(kXmlExportConfig, nullptr);
    EXPECT_EQ(run.code, 1) << run.output;
    return run.output;
  }
};
VOLMORA_ON_BOTH_ENGINES(XmlConfig);

TEST_P(XmlConfig, ExportReplaceExportGivesTheSameProfile) {
  const std::string first = Export();
  EXPECT_EQ(JobKindOf(first.c_str()), kJobKindProfile);
  EXPECT_NE(first.find("<table name=\"TB_Objects\">"), std::string::npos);
  EXPECT_NE(first.find("Koeff=\"0.1\""), std::string::npos);
  EXPECT_NE(first.find("Name=\"GSM &quot;A&quot; &amp; &lt;B&gt;\""), std::string::npos) << first;
  // The eight bytes 00 01 FF FE 3C 26 3E 22 in groups of three: 00 01 FF gives AAH/, FE 3C 26
  // gives /jwm, and the last two give PiI with one padding sign.
  EXPECT_NE(first.find("<blob name=\"Notes\">AAH//jwmPiI=</blob>"), std::string::npos) << first;
  EXPECT_EQ(first.find("TB_User"), std::string::npos) << "users stay in their database";
  EXPECT_EQ(first.find("CalcId=\"\""), std::string::npos) << "NULL is no attribute";

  // The configuration changes, then the profile puts it back.
  Exec(cnf_, "DELETE FROM TB_Dim");
  // Together with the emptied TB_Dim this makes three kinds of difference: rows missing, a row
  // changed and a row too many. The extra device disappears only if the replacement clears a table
  // before filling it; a merge by key would leave it there.
  Exec(cnf_, "UPDATE TB_Objects SET Name='changed' WHERE ObjId=11");
  Exec(cnf_, "INSERT INTO TB_Devices(DevId, Name, SerialNumb) VALUES(9, 'extra', 'SN-9')");
  MemBuffer profile(first);
  JobRun replaced = Run(kXmlReplaceConfig, first);
  ASSERT_EQ(replaced.code, 1) << replaced.output;
  // Objects 11, 12 and 21 come from the base fixture and 30 from SetUp, which makes four.
  EXPECT_TRUE(replaced.Said("TB_Objects: 4 строк")) << replaced.output;
  EXPECT_EQ(Export(), first);
  EXPECT_EQ(Query(cnf_, "SELECT count(*) FROM TB_User")[0][0], "1");
  // Every program hears of it: a message to the host asks its services to reload.
  bool reload = false;
  // The lambda captures nothing, so it can serve as a plain callback; its result travels through
  // the context pointer. The |= keeps a match found earlier when later records do not contain the
  // text.
  VolmoraEnum(
      [](const char* record, void* context) {
        *static_cast<bool*>(context) |= std::string(record).find("ACTION2HOST=0") != std::string::npos;
        return 1;
      },
      4, &reload);
  EXPECT_TRUE(reload);
}

TEST_P(XmlConfig, AProfileReplacesOnlyTheTablesItNames) {
  // The table name is in lower case and still finds TB_Dim, and the iec104 element beside it does
  // not stop the job. Unit 1 gives way to unit 7, while the four objects stay, although object 11
  // was entered with unit 1.
  JobRun run = Run(kXmlReplaceConfig,
                   "<volmoraxml><profile><table name=\"tb_dim\"><row DimId=\"7\" Name=\"MW\"/></table>"
                   "<iec104 wmin=\"20\"/></profile></volmoraxml>");
  ASSERT_EQ(run.code, 1) << run.output;
  EXPECT_EQ(Query(cnf_, "SELECT DimId, Name FROM TB_Dim"), (std::vector<dbtest::Row>{{"7", "MW"}}));
  EXPECT_EQ(Query(cnf_, "SELECT count(*) FROM TB_Objects")[0][0], "4");
}

TEST_P(XmlConfig, AReplacementThatCannotGoThroughChangesNothing) {
  const std::string before = Export();
  // The export without its closing tags: a case appends one faulty table and then `close`, so the
  // fault comes after a whole valid configuration has been read.
  const std::string good = before.substr(0, before.find("</profile>"));
  const std::string close = "</profile></volmoraxml>";
  // A code of -2 means the document was refused, -3 that the database refused a row. The limits
  // are chosen just past what fits: 4294967296 is 2^32, one more than 32 bits hold, and 1e999 is
  // beyond the largest double, about 1.8e308. TB_Dim counts as named twice because `good` already
  // contains it.
  struct Case {
    std::string doc;
    int code;
    const char* said;
  } cases[] = {
      {before.substr(0, before.size() * 2 / 3), -2, "не является правильным XML"},
      {good + "<table name=\"TB_User\"><row UserId=\"5\" Name=\"x\"/></table>" + close, -2, "не входит в конфигурацию"},
      {good + "<table name=\"Trend\"/>" + close, -2, "не входит в конфигурацию"},
      {good + "<table name=\"TB_Dim\"/>" + close, -2, "указана дважды"},
      {"<volmoraxml><profile><table name=\"TB_Dim\"><row DimId=\"1\" Nope=\"2\"/></table>" + close, -2,
       "нет столбца 'Nope'"},
      {"<volmoraxml><profile><table name=\"TB_Dim\"><row DimId=\"x\"/></table>" + close, -2, "не целое"},
      {"<volmoraxml><profile><table name=\"TB_Dim\"><row DimId=\"4294967296\"/></table>" + close, -2, "не целое"},
      {"<volmoraxml><profile><table name=\"TB_Objects\"><row ObjId=\"1\" Koeff=\"1e999\"/></table>" + close, -2,
       "не число"},
      {"<volmoraxml><profile><table name=\"TB_Devices\"><row DevId=\"1\"><blob name=\"Notes\">@@@</blob></row>"
       "</table>" + close,
       -2, "base64"},
      {"<volmoraxml><profile><table name=\"TB_Devices\"><row DevId=\"1\" Notes=\"AA==\"/></table>" + close, -2,
       "элементом blob"},
      // Both rows are read well; the database refuses the second (the key is taken).
      {"<volmoraxml><profile><table name=\"TB_Dim\"><row DimId=\"1\"/><row DimId=\"1\"/></table>" + close, -3, ""},
      {"<volmoraxml><profile/></volmoraxml>", -2, "нет ни одной таблицы"},
      {QueryDoc({{"SN-1", {}}}), -2, "первый элемент 'query'"},
  };
  // The cases share one database, so the export is compared after each of them: a case that left a
  // trace fails at its own document and not at a later one.
  for (const Case& c : cases) {
    JobRun run = Run(kXmlReplaceConfig, c.doc);
    EXPECT_EQ(run.code, c.code) << c.doc.substr(0, 300) << "\n" << run.output;
    EXPECT_TRUE(run.Said(c.said)) << c.said << "\n" << run.output;
    EXPECT_TRUE(run.Said("конфигурация не изменена")) << run.output;
    EXPECT_EQ(Export(), before) << c.doc.substr(0, 300);
  }
  // An abort rolls back what was written before it: the first text is held, so the next one
  // comes from the first row written.
  dbtest::Stopper abort;
  // Stopper::Call raises `calls` before it asks here. The first text sees 1 and is held, the
  // second sees 2 and gets 555, hence the expected `answered` of 2.
  abort.reading = [&](const std::string&) { return abort.calls >= 2; };
  MemBuffer out;
  std::string slow = "<volmoraxml><profile><table name=\"TB_Prop\">";
  // The rows share one Id but have keys K0 to K19999, so no two of them are the same and the
  // abort, not a duplicate, is what ends the job.
  for (int i = 0; i < 20000; ++i) slow += "<row Id=\"1\" PrpKey=\"K" + std::to_string(i) + "\"/>";
  slow += "</table>" + close;
  int code = VolmoraXML2(kXmlReplaceConfig, slow.c_str(), out.get(), dbtest::Stopper::Call, nullptr, &abort);
  EXPECT_EQ(code, -555) << out.str();
  EXPECT_EQ(abort.answered, 2);
  // The ADDR row from SetUp must be back as well, though the aborted document named its table
  // without it.
  EXPECT_EQ(Export(), before);
}

}  // namespace
