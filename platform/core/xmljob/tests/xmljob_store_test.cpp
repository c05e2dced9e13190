// The XML job actions on the stores around the archive, on both engines: deletion of values,
// the depths of the archive and the database's backup, the settings and status tree, and the
// place where the device drivers' poll plugs in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/xml/xmljob.h"
#include "platform/core/volmora.h"
#include "platform/core/xmljob/tests/xmljob_fixture.h"
#include "platform/core/xmljob/xml_job.h"
#include "platform/os/byte_order.h"
#include "platform/os/keystore.h"

using namespace vcommon;

namespace {

using dbtest::JobRun;
using dbtest::XmlJobTest;
using Lines = std::vector<std::string>;

// Plants values, settings or a handler, runs one job action and then looks at the stores
// themselves as well as at the protocol. The deletion and archiving tests write through the
// fixture's Write and read the archive tables back, so a protocol that merely claims success is
// not enough. The status test fills the settings and the node tree first and searches the
// resulting document for what must and must not appear. The poll test swaps a process-wide
// handler, which has to be taken out again before anything else polls.
class XmlStores : public XmlJobTest {};
VOLMORA_ON_BOTH_ENGINES(XmlStores);

TEST_P(XmlStores, DeletionNeedsAnIntervalAndKeepsCurrentInStep) {
  const uint32_t t0 = dbtest::kJobDay;
  Write(11, {{t0, 1, 1}, {t0 + 1800, 2, 1}, {t0 + 3600, 3, 1}});
  Write(21, {{t0, 5, 1}});
  // Neither the query nor the options give a time range. The job answers 1 and explains itself in
  // the protocol, but all three values must survive, so the code alone does not tell whether
  // anything was deleted.
  JobRun none = Run(kXmlDelete, QueryDoc({{"SN-1", {1}}}));
  EXPECT_EQ(none.code, 1);
  EXPECT_TRUE(none.Said("не задан интервал")) << none.output;
  EXPECT_EQ(Trend(data_, 11, 0, 0xFFFFFFFF).size(), 3u);

  // The marks of parameter 11 are 00:00, 00:30 and 01:00. The range from 00:30 to 01:00 removes
  // the last two, so both of its ends are included.
  JobRun run = Run(kXmlDelete, QueryDoc({{"SN-1", {}}, {"SN-2", {}}}), "FROM=20240101T0030 TO=20240101T01 EXCLUDE=SN-2");
  ASSERT_EQ(run.code, 1) << run.output;
  EXPECT_TRUE(run.Said("удалено 2 значений")) << run.output;
  EXPECT_EQ(Trend(data_, 11, 0, 0xFFFFFFFF), Lines{std::to_string(t0) + " 1 1"});
  // The newest value was among those deleted, so Current has to fall back to the newest one left,
  // the value 1 at t0.
  EXPECT_EQ(Query(data_, "SELECT DT, Val FROM Current WHERE ObjId=11"), (std::vector<dbtest::Row>{{std::to_string(t0), "1"}}));
  EXPECT_EQ(Trend(data_, 21, 0, 0xFFFFFFFF).size(), 1u) << "EXCLUDE= spares a device";
}

TEST_P(XmlStores, ArchivingMovesOldValuesToTheSecondLevelAndDropsTheOldest) {
  // Depths are counted back from the present, so the marks are built from the clock and not from
  // the fixed day the other tests use.
  const auto now = static_cast<uint32_t>(std::time(nullptr));
  const uint32_t today = ReduceSecond(now, 1, 0);
  // With depths of 2 and 5 days, a value 10 days old is past both and is deleted, the two values 3
  // days old are past only the first and move, and today's stays in Trend. That gives the 2 moved
  // and 1 deleted of the protocol.
  Exec(cnf_, "UPDATE TB_Objects SET Time1=2, Time2=5 WHERE ObjId=11");
  Exec(cnf_, "UPDATE TB_Objects SET Time1=0, Time2=0 WHERE ObjId=12");
  const uint32_t old = ReduceSecond(today - 10 * 86400, 1, 0) + 3600;  // beyond Time2
  const uint32_t middle = ReduceSecond(today - 3 * 86400, 1, 0) + 3600;  // beyond Time1
  Write(11, {{old, 1, 1}, {middle, 2, 3}, {middle + 1800, 2.5, 1}, {today + 60, 3, 1}});
  Write(12, {{old, 7, 1}});
  JobRun run = Run(kXmlArchive, nullptr);
  ASSERT_EQ(run.code, 1) << run.output;
  EXPECT_TRUE(run.Said("перенесено во второй уровень 2 значений, удалено 1")) << run.output;
  EXPECT_EQ(Trend(data_, 11, 0, 0xFFFFFFFF), Lines{std::to_string(today + 60) + " 3 1"});
  EXPECT_EQ(Trend(data_, 12, 0, 0xFFFFFFFF), Lines{std::to_string(old) + " 7 1"}) << "0 keeps for ever";
  // The middle day keeps its count and its values, packed.
  auto days = Query(data_, "SELECT DT, Cnt FROM Trend2 WHERE ObjId=11 ORDER BY DT");
  ASSERT_EQ(days.size(), 2u) << "the oldest day went";
  // Rows are ordered by DT, so finding the middle day first also shows that no older day is left.
  // Its count of 2 stands for the marks `middle` and `middle + 1800`.
  EXPECT_EQ(days[0], (dbtest::Row{std::to_string(ReduceSecond(middle, 1, 0)), "2"}));
  dbtest::MemBuffer packed;
  // Two values in 32 bytes make 16 for each: the mark in bytes 0 to 3, the double in 4 to 11 and
  // the attribute word from 12 on.
  ASSERT_EQ(ODBC_GetLongData(data_,
                             ("SELECT Data FROM Trend2 WHERE ObjId=11 AND DT=" + days[0][0]).c_str(), packed.get()),
            32);
  const std::string bytes = packed.str();
  const uint32_t first = vos::Get32(bytes.data());
  double value = 0;
  // Copied and not read through a pointer, because offset 4 is not aligned for a double.
  std::memcpy(&value, bytes.data() + 4, 8);
  EXPECT_EQ(first, middle);
  EXPECT_EQ(value, 2);
  // Finding 3 in the first byte of the word means that its lowest byte is stored first.
  EXPECT_EQ(static_cast<uint8_t>(bytes[12]), 3) << "the attribute word";
  EXPECT_EQ(Query(data_, "SELECT DT FROM Current WHERE ObjId=12")[0][0], std::to_string(old));

  // The copy is a file only with SQLite. Its full name is not known in advance, so the test checks
  // the prefix and then that the protocol names the very file found in the folder.
  if (!Pg()) {
    std::vector<std::string> copies;
    for (const auto& e : std::filesystem::directory_iterator(vcore::DataPath() + "/Archive")) {
      copies.push_back(e.path().filename().string());
    }
    // Fatal, since copies[0] is read next.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].rfind("Volmora_", 0), 0u);
    EXPECT_TRUE(run.Said(copies[0])) << run.output;
  }
}

TEST_P(XmlStores, TheStatusTreeWithTheSettingsAndNoPassword) {
  // The argument after the type follows the type: 1 takes a printf format with its values, 3 a
  // pointer to a 32-bit integer. Here %d becomes 1, and the angle brackets must come out escaped
  // in the document.
  ASSERT_GT(MyRegCrKey(0, "VOLMORAHOST%SERVICES%DISP", 1, "Планировщик <%d>", 1), 0);
  int32_t forced = 7;
  ASSERT_GT(MyRegCrKey(0, "VOLMORAHOST%SERVICES%DISP%ForcedJob", 3, &forced), 0);
  auto store = vos::InstallationKeyStore();
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Connection.REMOTE.Volmora",
                        vos::RegValue::Text("DRIVER=psqlodbcw.so;Server=db;UID=v;PWD=secret;Database=x")));
  // Values whose names speak of keys and passwords are not shown at all.
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "IPT.TscKey", vos::RegValue::Text("tsc-secret")));
  // A number this time, so that hiding is shown not to depend on the value being text.
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Mail.Password", vos::RegValue::Dword(4242)));
  ASSERT_GT(MyRegCrKey(0, "VOLMORAHOST%SERVICES%GATE%ModemPwd", 1, "%s", "node-secret"), 0);
  JobRun run = Run(kXmlStatusTree, nullptr);
  ASSERT_EQ(run.code, 1) << run.output;
  EXPECT_NE(run.output.find("<node name=\"DISP\" type=\"text\" value=\"Планировщик &lt;1&gt;\">"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("<node name=\"ForcedJob\" type=\"int\" value=\"7\"/>"), std::string::npos);
  EXPECT_NE(run.output.find("name=\"Connection.REMOTE.Volmora\""), std::string::npos);
  // The connection string, the key and the modem entry all contain this word, so one search covers
  // the three; the numeric value needs the search below. The names stay visible, with *** in place
  // of the value.
  EXPECT_EQ(run.output.find("secret"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("4242"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("<value name=\"IPT.TscKey\" type=\"sz\">***</value>"), std::string::npos);
  EXPECT_NE(run.output.find("<node name=\"ModemPwd\" type=\"text\" value=\"***\"/>"), std::string::npos);
  EXPECT_EQ(JobKindOf(run.output.c_str()), kJobKindOther) << "a well-formed document of its own kind";
}

int g_polled = 0;
// Stands in for the drivers' poll. DeviceDone, SessionLimit and Info each hand the callback one
// text, in the order of the calls; WriteProtocol adds none to that list.
int FakePoll(vcore::xmljob::Job& job) {
  ++g_polled;
  job.DeviceDone("SN-1", 1);
  job.SessionLimit(3600);
  job.Info("опрошено");
  job.WriteProtocol();
  return 1;
}

TEST_P(XmlStores, TheDriversPollPlugsIntoActionFive) {
  // The test runs once for each engine and the counter is global, so it starts from zero every
  // time.
  g_polled = 0;
  vcore::xmljob::SetAction(kXmlPoll, FakePoll);
  JobRun run = Run(kXmlPoll, QueryDoc({{"SN-1", {}}}), "FSMART=1");
  // Taken out before the first check, so that a failed expectation cannot leave the fake handler
  // in place for later jobs.
  vcore::xmljob::SetAction(kXmlPoll, nullptr);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(g_polled, 1);
  // Compared as a whole list: the STATE text comes from the job itself before the handler runs,
  // and the other three from FakePoll.
  EXPECT_EQ(run.texts, (Lines{"STATE=Опрос устройств", "DEV=SN-1 CODE=1", "SESLIM=3600", "опрошено"}));
  JobRun own = Run(kXmlPoll, QueryDoc({{"SN-1", {}}}));  // removed again: the drivers' own poll
  EXPECT_EQ(own.code, 0);
  EXPECT_TRUE(own.Said("device SN-1 has no connection")) << own.output;
}

}  // namespace
