// The XML job entry on both engines: data export and import round trips, the forms of input and
// output, documents that are refused without a trace, the option keys of an export, and the abort
// of a long export by the callback's 555.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/xml/xmljob.h"
#include "common/xml/xmltime.h"
#include "platform/core/volmora.h"
#include "platform/core/db/odbc_sources.h"
#include "platform/core/xmljob/tests/xmljob_fixture.h"
#include "platform/os/keystore.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

namespace {

using dbtest::JobRun;
using dbtest::MemBuffer;
using dbtest::Stopper;
using dbtest::XmlJobTest;
using Lines = std::vector<std::string>;

constexpr uint32_t kDay = dbtest::kJobDay;

class XmlJob : public XmlJobTest {
 protected:
  void Fill() {
    Write(11, {{kDay, 1.5, 1}, {kDay + 1800, -2.25, 3}, {kDay + 3600, 1e10, 0x12}, {kDay + 7200, 0.1, 2}});
    Write(12, {{kDay + 17, 230.5, 1}});
    Write(21, {{kDay, 5, 0}, {kDay + 86400, 6, 4}});
  }
  std::string FullQuery() { return QueryDoc({{"SN-1", {1, 2}}, {"SN-2", {}}}, " from=\"2024/01/01\" to=\"2024/01/03\""); }
  bool StoringHeld();
  bool FeedUntilStoring(class PipedImport& job, const std::string& head);
  void React();

 public:
  JobRun RunJob(int action, const std::string& input) { return Run(action, input); }
};
VOLMORA_ON_BOTH_ENGINES(XmlJob);

TEST_P(XmlJob, ExportImportExportGivesTheSameDocumentAndTheSameValues) {
  Fill();
  JobRun first = Run(kXmlExportData, FullQuery(), "FINFO=1");
  ASSERT_EQ(first.code, 1) << first.output;
  EXPECT_NE(first.output.find("<device serialnumb=\"SN-1\" name=\"Счётчик 1\">"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("<par memind=\"1\" name=\"A+\" period=\"1800\" unit=\"kW*h\">"), std::string::npos);
  EXPECT_NE(first.output.find("<p t=\"20240101T01\" v=\"10000000000\" a=\"CP\"/>"), std::string::npos) << first.output;
  EXPECT_EQ(first.output.find("<log>"), std::string::npos) << "action 0 logs warnings and errors only";
  const auto before = Trend(data_, 11, 0, 0xFFFFFFFF);

  Exec(data_, "DELETE FROM Trend");
  Exec(data_, "DELETE FROM Current");
  Exec(data_, "DELETE FROM Trend2");
  MemBuffer doc(first.output);
  MemBuffer protocol;
  ASSERT_EQ(VolmoraXML(kXmlImportData, doc.get(), protocol.get(), nullptr, nullptr), 1) << protocol.str();
  EXPECT_NE(protocol.str().find("записано 7 значений"), std::string::npos) << protocol.str();
  EXPECT_EQ(Trend(data_, 11, 0, 0xFFFFFFFF), before);
  EXPECT_EQ(Query(data_, "SELECT DT, Val FROM Current WHERE ObjId=21"), (std::vector<dbtest::Row>{{
                                                                            std::to_string(kDay + 86400), "6"}}));

  JobRun second = Run(kXmlExportData, FullQuery(), "FINFO=1");
  ASSERT_EQ(second.code, 1);
  EXPECT_EQ(second.output, first.output);
}

TEST_P(XmlJob, InputAndOutputAreFilesMemsTextsOrNothing) {
  Fill();
  const std::string query = QueryDoc({{"SN-2", {7}}}, " from=\"2024/01/01\" to=\"2024/01/05\"");
  const std::string folder = Home() + "/io";
  testing_support::WriteFile(Home() + "/q.xml", query);
  ::mkdir(folder.c_str(), 0755);
  const std::string out_file = folder + "/data.xml";
  ASSERT_EQ(VolmoraXML(kXmlExportData, (Home() + "/q.xml").c_str(), out_file.c_str(), nullptr, nullptr), 1);
  const std::string from_file = testing_support::ReadFile(out_file);
  EXPECT_NE(from_file.find("<p t=\"20240102\" v=\"6\" a=\"G\"/>"), std::string::npos) << from_file;

  // The same document through a mem whose text ends in NULs (as the client-request server passes
  // it), and as text after a byte-order mark and blanks.
  MemBuffer in(query + std::string("\0\0", 2));
  MemBuffer out;
  ASSERT_EQ(VolmoraXML(kXmlExportData, in.get(), out.get(), nullptr, nullptr), 1);
  EXPECT_EQ(out.str(), from_file);
  JobRun text = Run(kXmlExportData, "\xEF\xBB\xBF \r\n" + query);
  JobRun bare = Run(kXmlExportData, " " + query.substr(query.find("<volmoraxml")));
  EXPECT_EQ(bare.output, from_file);
  EXPECT_EQ(text.output, from_file);

  // No input where one is needed; no output where one is needed.
  EXPECT_EQ(Run(kXmlExportData, nullptr).code, -1);
  EXPECT_EQ(VolmoraXML(kXmlExportData, query.c_str(), nullptr, nullptr, nullptr), -1);
  JobRun missing = Run(kXmlExportData, (Home() + "/none.xml").c_str());
  EXPECT_EQ(missing.code, -1);
  EXPECT_TRUE(missing.Said("none.xml")) << missing.output;
  // An output file that cannot be made leaves nothing behind.
  EXPECT_EQ(VolmoraXML(kXmlExportData, query.c_str(), (Home() + "/no/such/folder/x.xml").c_str(), nullptr, nullptr),
            -1);
}

TEST_P(XmlJob, ADocumentThatIsNotAWellFormedDataDocumentChangesNothing) {
  Fill();
  const std::string good = Run(kXmlExportData, FullQuery(), "FINFO=1").output;
  ASSERT_FALSE(good.empty());
  // A data document that would create a parameter and store values before its fault.
  const std::string head = "<volmoraxml><data><select><device serialnumb=\"SN-1\"><par memind=\"99\" name=\"new\">"
                           "<p t=\"20240105\" v=\"1\"/>";
  const std::string tail = "</par></device></select></data></volmoraxml>";
  struct Case {
    std::string doc;
    int code;
    const char* said;
  } cases[] = {
      {good.substr(0, good.size() / 2), -2, "не является правильным XML"},
      {good.substr(0, good.size() - 8), -2, "не является правильным XML"},
      {"<volmoraxml><data>", -2, "не является правильным XML"},
      {"<?xml version=\"1.0\"?>", -2, "XML"},
      {FullQuery(), -2, "первый элемент 'query'"},
      {"<other><data/></other>", -2, "корневой элемент 'other'"},
      {"<volmoraxml/>", -2, "нет элемента data"},
      {head + "<p t=\"2024-01-06\" v=\"1\"/>" + tail, -2, "неверное время"},
      {head + "<p t=\"20400101\" v=\"1\"/>" + tail, -2, "позже 2038"},
      {head + "<p t=\"20240106\" v=\"1,5\"/>" + tail, -2, "неверное значение"},
      {head + "<p t=\"20240106\" v=\"nan\"/>" + tail, -2, "неверное значение"},
      {head + "<p t=\"20240106\"/>" + tail, -2, "неверное значение"},
      {head + "<p t=\"20240106\" v=\"1\" a=\"XYZ\"/>" + tail, -2, "неверные признаки"},
      {head + tail + "<volmoraxml/>", -2, "не является правильным XML"},
      {"<volmoraxml><data><select><device><par memind=\"1\"/></device></select></data></volmoraxml>", -2,
       "нет serialnumb"},
      {"<volmoraxml><data><select><device serialnumb=\"SN-1\"><par memind=\"-1\"/></device></select></data>"
       "</volmoraxml>",
       -2, "memind"},
      {"<volmoraxml><data><select><device serialnumb=\"SN-1\"><p t=\"20240106\" v=\"1\"/></device></select></data>"
       "</volmoraxml>",
       -2, "не на своём месте"},
      {"<volmoraxml><data><select><device serialnumb=\"SN-1\"><par memind=\"2\"><p t=\"20240106\" v=\"1\">"
       "<p t=\"bad\"/></p></par></device></select></data></volmoraxml>",
       1, ""},
  };
  const auto state = DataState();
  for (const Case& c : cases) {
    JobRun run = Run(kXmlImportData, c.doc);
    if (c.said[0] == '\0') {
      // What stands inside a "p" is passed over like any element of another place.
      EXPECT_EQ(run.code, 1) << c.doc << run.output;
      continue;
    }
    EXPECT_EQ(run.code, c.code) << c.doc << "\n" << run.output;
    EXPECT_TRUE(run.Said(c.said)) << c.said << "\n" << run.output;
    EXPECT_TRUE(run.Said("ничего не записано")) << run.output;
    EXPECT_EQ(DataState(), state) << c.doc;
  }
}

TEST_P(XmlJob, ValuesOfUnknownDevicesAreSkippedAndTheJobSaysSo) {
  const std::string doc =
      "<volmoraxml><data><select>"
      "<device serialnumb=\"NOPE\"><par memind=\"1\"><p t=\"20240101\" v=\"1\"/><p t=\"20240102\" v=\"2\"/></par></device>"
      "<device serialnumb=\"SN-1\"><par memind=\"1\"><p t=\"20240101\" v=\"3\"/></par></device>"
      "</select></data></volmoraxml>";
  JobRun run = Run(kXmlImportData, doc);
  EXPECT_EQ(run.code, 0) << "an importer must keep a file whose values did not all find a parameter";
  EXPECT_TRUE(run.Said("устройство NOPE отсутствует")) << run.output;
  EXPECT_TRUE(run.Said("пропущено 2 значений")) << run.output;
  EXPECT_EQ(Trend(data_, 11, 0, 0xFFFFFFFF), Lines{std::to_string(kDay) + " 3 0"});
  // The protocol is a data document whose log the consoles show.
  EXPECT_EQ(JobKindOf(run.output.c_str()), kJobKindData);
}

TEST_P(XmlJob, TheImportsOfASessionShareOneConnectionAndCommitEachOnItsOwn) {
  auto doc = [](const std::string& values) {
    return "<volmoraxml><data><select><device serialnumb=\"SN-2\"><par memind=\"7\">" + values +
           "</par></device></select></data></volmoraxml>";
  };
  const std::string first = std::to_string(kDay) + " 1 0", second = std::to_string(kDay + 86400) + " 2 0";
  struct Case {
    std::string doc;
    int code;
    Lines trend;  // what another connection reads right after the job
  };
  const Case cases[] = {
      {doc("<p t=\"20240101\" v=\"1\"/>"), 1, {first}},
      {doc("<p t=\"20240102\" v=\"2\"/><p t=\"20240103\" v=\"nan\"/>"), -2, {first}},
      {doc("<p t=\"20240102\" v=\"2\"/>"), 1, {first, second}},
  };
  vcore::XmlJobSession session;
  int connection = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(session.Run(kXmlImportData, c.doc.c_str(), nullptr, nullptr, nullptr), c.code) << c.doc;
    EXPECT_EQ(Trend(data_, 21, 0, 0xFFFFFFFF), c.trend) << c.doc;
    int code = 0;
    const int now = session.Handle("Volmora", &code);
    ASSERT_NE(now, 0) << code;
    EXPECT_TRUE(connection == 0 || now == connection) << c.doc;
    connection = now;
  }
  int code = 0;
  EXPECT_EQ(session.Handle("NoSuchSource", &code), 0);
  EXPECT_LT(code, 0);
}

TEST_P(XmlJob, TheSelectionFollowsTheOptionKeys) {
  Fill();
  Exec(cnf_, "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, DevId, MemInd, Period, CalcId, Formula) "
             "VALUES(13, 'link', 1, 6, 1, 3, 1800, 11, '')");
  Write(13, {{kDay, 1.5, 2}});
  auto pars = [](const JobRun& run) {
    Lines out;
    for (size_t at = 0; (at = run.output.find("<par memind=\"", at)) != std::string::npos; ++at) {
      out.push_back(run.output.substr(at + 13, run.output.find('"', at + 13) - at - 13));
    }
    return out;
  };
  const std::string q = QueryDoc({{"SN-1", {1}}});
  struct Case {
    std::string query;
    const char* options;
    Lines pars;
  } cases[] = {
      {q, "FROM=2024/01/01 TO=2024/01/02", {"1"}},
      {q, "FALLPAR=29", {"1", "2", "7"}},             // every device, primary parameters of any period
      {q, "FALLPAR=21", {"1", "7"}},                  // periodic primary ones
      {q, "FALLPAR=23", {"1"}},                       // ... of the listed device
      {q, "FALLPAR=9 FALLPAR=37", {"3"}},             // the last key wins: periodic computed ones
      {q, "FALLPAR=63", {"1", "2", "3"}},             // only the listed device
      {QueryDoc({{"SN-1", {}}, {"SN-2", {}}}), "EXCLUDE=\"SN-1\"", {"7"}},
      {QueryDoc({{"SN-1", {1, 2}}, {"GONE", {}}}), nullptr, {"1", "2"}},
  };
  for (const Case& c : cases) {
    JobRun run = Run(kXmlExportData, c.query, c.options);
    EXPECT_EQ(run.code, 1) << c.options;
    EXPECT_EQ(pars(run), c.pars) << (c.options ? c.options : "") << "\n" << run.output;
  }
  // LIMIT ends the export; the simplified format has no attributes; the newer format carries ids
  // and its log.
  JobRun limited = Run(kXmlExportData, QueryDoc({{"SN-1", {1}}}), "LIMIT=2 FALLPAR=64");
  EXPECT_EQ(limited.output.find(" a=\""), std::string::npos) << limited.output;
  EXPECT_TRUE(limited.Said("LIMIT=2")) << limited.output;
  size_t values = 0;
  for (size_t at = 0; (at = limited.output.find("<p ", at)) != std::string::npos; ++at) ++values;
  EXPECT_EQ(values, 2u);
  JobRun newer = Run(kXmlExportDataNew, QueryDoc({{"SN-1", {1}}}));
  EXPECT_NE(newer.output.find("objid=\"11\""), std::string::npos);
  EXPECT_NE(newer.output.find("devid=\"1\""), std::string::npos);
  EXPECT_NE(newer.output.find("<inf>"), std::string::npos);
  EXPECT_EQ(Run(kXmlExportData, q, "ACTION=10").output.find("<inf>") != std::string::npos, true);
  // A date that does not read ends the job.
  EXPECT_EQ(Run(kXmlExportData, q, "FROM=yesterday").code, -1);
  // ... also where whole devices are selected, and it is not taken for a database failure.
  for (const char* options : {"FROM=yesterday FALLPAR=61", "TO=tomorrow"}) {
    JobRun run = Run(kXmlExportData, QueryDoc({{"SN-1", {}}}), options);
    EXPECT_EQ(run.code, -1) << options;
    EXPECT_FALSE(run.Said("база конфигурации")) << options << "\n" << run.output;
  }
  EXPECT_EQ(Run(kXmlExportData, q, "LIMIT=many").code, -1);
}

TEST_P(XmlJob, ServerNamesTheDataSourcesTheJobWorksOn) {
  Fill();
  const std::string other = NewDatabase();
  auto store = vos::InstallationKeyStore();
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Connection.OTHER.Volmora", vos::RegValue::Text(other)));
  const std::string cnf = Pg() ? ConnectionOf("VolmoraCNF")
                               : vcore::odbc::SQLiteConnectionString(vcore::DataPath() + "/VolmoraCNF.db");
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Connection.OTHER.VolmoraCNF", vos::RegValue::Text(cnf)));
  JobRun here = Run(kXmlExportData, QueryDoc({{"SN-1", {1}}}));
  JobRun there = Run(kXmlExportData, QueryDoc({{"SN-1", {1}}}), "SERVER=OTHER");
  EXPECT_EQ(here.code, 1);
  EXPECT_EQ(there.code, 1) << there.output;
  EXPECT_NE(here.output.find("<p "), std::string::npos);
  EXPECT_EQ(there.output.find("<p "), std::string::npos) << "the other server's archive is empty";
}

// The job looks at its callback's answer at least every quarter of a second and stops within a
// second of a 555; a loaded machine gets more time here, still far less than the whole export.
constexpr std::chrono::seconds kAbortEnds{5};

// Picks the status text of an export that comes from its reading of values: the job's first is
// its start, the second (the first after a held text) the selection's of the one parameter; the
// fourth is then the reading's second at the latest.
std::function<bool(const std::string&)> InTheReading() {
  auto states = std::make_shared<int>(0);
  return [states](const std::string& text) { return text.rfind("STATE=", 0) == 0 && ++*states == 4; };
}

TEST_P(XmlJob, AnAbortEndsALongExportAtOnce) {
  // 400,000 values: the export reads them in many pages, with status texts between them.
  const char* fill = Pg() ? "INSERT INTO Trend(ObjId, DT, Val, Attr, TmEnter) SELECT 11, 1704067200 + k * 60, k, 1, 0 "
                            "FROM generate_series(0, 399999) k"
                          : "WITH RECURSIVE k(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM k WHERE x < 399999) "
                            "INSERT INTO Trend(ObjId, DT, Val, Attr, TmEnter) SELECT 11, 1704067200 + x * 60, x, 1, 0 "
                            "FROM k";
  Exec(data_, fill);
  const std::string out_file = Home() + "/export.xml";
  testing_support::WriteFile(out_file, "old");
  const std::string query = QueryDoc({{"SN-1", {1}}}, " from=\"2024/01/01\" to=\"2025/01/01\"");
  // The values of one parameter come in pages: the first 25,000, in order, none twice.
  JobRun first = Run(kXmlExportData, query, "LIMIT=25000 FALLPAR=64");
  ASSERT_EQ(first.code, 1);
  size_t count = 0, last = 0;
  for (size_t at = 0; (at = first.output.find("<p ", at)) != std::string::npos; ++at, ++count) last = at;
  EXPECT_EQ(count, 25000u);
  EXPECT_EQ(first.output.substr(last, 32), "<p t=\"20240118T0839\" v=\"24999\"/>");

  // The abort falls while values go into the output file: the job asks nothing more, ends, and
  // leaves the old file.
  Stopper stopper;
  stopper.reading = InTheReading();
  int code = VolmoraXML2(kXmlExportData, query.c_str(), out_file.c_str(), Stopper::Call, nullptr, &stopper);
  auto end = std::chrono::steady_clock::now();
  EXPECT_EQ(code, -555);
  ASSERT_NE(stopper.answered, 0) << "the export ended before its reading said where it stood";
  EXPECT_EQ(stopper.calls, stopper.answered);
  EXPECT_LT(end - stopper.answered_at, kAbortEnds);
  EXPECT_EQ(testing_support::ReadFile(out_file), "old") << "an aborted export leaves the old file";
  for (const auto& entry : std::filesystem::directory_iterator(Home())) {
    EXPECT_NE(entry.path().filename().string().rfind(".xmljob-", 0), 0u) << "the aborted export's scratch file is removed";
  }
  // ... and a `mem` as it was, though the values went into it as they were read.
  MemBuffer held("held");
  Stopper again;
  again.reading = InTheReading();
  EXPECT_EQ(VolmoraXML2(kXmlExportData, query.c_str(), held.get(), Stopper::Call, nullptr, &again), -555);
  EXPECT_NE(again.answered, 0);
  EXPECT_EQ(again.calls, again.answered);
  EXPECT_EQ(held.str(), "held");

  // The abort falls while the job chooses its parameters (the selection's text, the first after
  // the held start): the old file stays, no protocol takes its place.
  Stopper choosing;
  auto states = std::make_shared<int>(0);
  choosing.reading = [states](const std::string& text) { return text.rfind("STATE=", 0) == 0 && ++*states == 2; };
  EXPECT_EQ(VolmoraXML2(kXmlExportData, query.c_str(), out_file.c_str(), Stopper::Call, nullptr, &choosing), -555);
  EXPECT_NE(choosing.answered, 0);
  EXPECT_EQ(testing_support::ReadFile(out_file), "old") << "an export stopped in its selection leaves the old file";

  // 555 to the first text: nothing is done.
  Stopper at_once;
  at_once.reading = [](const std::string&) { return true; };
  MemBuffer out;
  EXPECT_EQ(VolmoraXML2(kXmlImportData, query.c_str(), out.get(), Stopper::Call, nullptr, &at_once), -555);
  EXPECT_EQ(at_once.calls, 1);
}

// Values of SN-1's memind 2 (ObjId 12), one a minute from kDay on.
std::string Values(uint32_t from, uint32_t count) {
  std::string text;
  char t[kXmlTimeTextSize];
  for (uint32_t i = from; i < from + count; ++i) {
    FormatXmlTime(kDay + i * 60, t, sizeof t);
    text += "<p t=\"" + std::string(t) + "\" v=\"" + std::to_string(i) + "\"/>";
  }
  return text;
}

TEST_P(XmlJob, AnAbortedImportKeepsTheBatchesWrittenBeforeIt) {
  const std::string doc = "<volmoraxml><data><select><device serialnumb=\"SN-1\"><par memind=\"2\">" +
                          Values(0, 120000) + "</par></device></select></data></volmoraxml>";
  // The abort falls into the writing, at its first status text after a batch of 50,000 values
  // was stored. The job is held at every text after its check until then, so that each of its
  // steps (1,024 values, or a batch) comes with a text: the abort finds at most the batch written
  // behind the one being made, which is written whole, and the batch being made, which is
  // dropped. Mostly the first text of the writing finds the batches stored while the check read.
  auto stored = [&] { return std::stoll(Query(data_, "SELECT count(*) FROM Trend")[0][0]); };
  auto writing = [](const std::string& text) { return text.find("запись") != std::string::npos; };
  Stopper late;
  late.hold = [](const std::string& text) { return text.find("проверка") == std::string::npos; };
  late.reading = [&](const std::string& text) { return writing(text) && stored() > 0; };
  MemBuffer out;
  int code = VolmoraXML2(kXmlImportData, doc.c_str(), out.get(), Stopper::Call, nullptr, &late);
  EXPECT_EQ(code, -555) << out.str();
  const int64_t kept = stored();
  EXPECT_TRUE(kept == 50000 || kept == 100000) << kept << ": whole batches only, not all";
  EXPECT_NE(out.str().find("прерван"), std::string::npos) << out.str();
}

TEST_P(XmlJob, ABatchThatFailsEndsTheImportWithTheBatchesBeforeItKept) {
  // The archive refuses the value 70,000: the second batch of 50,000 fails, while the third is
  // being made or while the check still reads (then nothing is kept).
  if (Pg()) {
    Exec(data_, "CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN IF NEW.Val = 70000 THEN "
                "RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
    Exec(data_, "CREATE TRIGGER refuse BEFORE INSERT ON Trend FOR EACH ROW EXECUTE FUNCTION refuse()");
  } else {
    Exec(data_, "CREATE TRIGGER refuse BEFORE INSERT ON Trend WHEN NEW.Val = 70000 BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  const std::string doc = "<volmoraxml><data><select><device serialnumb=\"SN-1\"><par memind=\"2\">" +
                          Values(0, 120000) + "</par></device></select></data></volmoraxml>";
  MemBuffer out;
  EXPECT_EQ(VolmoraXML2(kXmlImportData, doc.c_str(), out.get(), nullptr, nullptr, nullptr), -3) << out.str();
  EXPECT_NE(out.str().find("запись в базу данных"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("refused"), std::string::npos) << out.str();
  const std::string kept = Query(data_, "SELECT count(*) FROM Trend")[0][0];
  EXPECT_TRUE(kept == "0" || kept == "50000") << kept << ": the first batch whole, or nothing";
  EXPECT_EQ(Query(data_, "SELECT count(*) FROM Trend WHERE Val >= 50000")[0][0], "0");
}

// A data document fed to an import through a pipe, part by part, so that the test decides how
// far the job's check has read. The job reads the pipe by its /proc path; the read end closes
// when the job ends, so that writing to a job that stopped fails at once.
class PipedImport {
 public:
  explicit PipedImport(XmlJob* test) {
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    fd_ = fds[1];
    job_ = std::thread([this, test, read = fds[0]] {
      JobRun run = test->RunJob(kXmlImportData, "/proc/self/fd/" + std::to_string(read));
      ::close(read);
      std::lock_guard lock(mu_);
      run_ = std::move(run);
      ended_ = true;
      ended_cv_.notify_all();
    });
  }
  ~PipedImport() { End(); }
  bool ok() const { return fd_ >= 0; }
  bool Write(const std::string& text) {
    for (size_t done = 0; done < text.size();) {
      ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Waits until `state` holds (looked at every 10 ms) or the job ends, for at most two minutes:
  // false unless the state was seen.
  bool WaitFor(const std::function<bool()>& state) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::unique_lock lock(mu_);
    for (;;) {
      lock.unlock();
      if (state()) return true;
      lock.lock();
      const auto next = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
      if (ended_cv_.wait_until(lock, next, [this] { return ended_; }) || next == deadline) return false;
    }
  }
  const JobRun& End() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (job_.joinable()) job_.join();
    return run_;
  }

 private:
  std::thread job_;
  std::mutex mu_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
  int fd_ = -1;
  JobRun run_;
};

// Whether a connection other than the test's holds a write transaction on the data database open:
// the import storing what its check has read so far.
bool XmlJob::StoringHeld() {
  if (Pg()) {
    return Query(data_,
                 "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE c.relname = 'trend' "
                 "AND l.mode = 'RowExclusiveLock' AND l.pid <> pg_backend_pid() "
                 "AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database())")[0][0] != "0";
  }
  sqlite3* db = nullptr;
  const std::string file = vcore::odbc::DefaultDatabaseFile(vcore::DataSource::kData);
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);  // no busy wait
  if (rc == SQLITE_OK) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc == SQLITE_BUSY;
}

// ObjId 12 reacts to its limits (posts to the host); the values fed cross them.
void XmlJob::React() {
  Exec(cnf_, "INSERT INTO TB_Reactions(ReactId, Name, RFlags, AlrId, EvType) VALUES(2, 'Авария', 0, 7, 2)");
  Exec(cnf_, "UPDATE TB_Objects SET Max2=100, Max1=50, Min1=0, Min2=-10, EnableReact=1, ReactAlrm=2 WHERE ObjId=12");
  dbtest::HostMessages();
}

// Feeds the head of a long document and waits until the import stores while its check still
// reads (the part fed so far holds more than two batches).
bool XmlJob::FeedUntilStoring(PipedImport& job, const std::string& head) {
  return job.ok() && job.Write(head + Values(0, 120000)) && job.WaitFor([this] { return StoringHeld(); });
}

TEST_P(XmlJob, WhatIsStoredWhileTheCheckReadsIsDroppedWhenTheDocumentFailsLater) {
  Fill();
  React();
  const auto state = DataState();
  const std::string head = "<volmoraxml><data><select><device serialnumb=\"SN-1\"><par memind=\"2\">";
  PipedImport job(this);
  const bool storing = FeedUntilStoring(job, head);
  job.Write("<p t=\"2024-01-06\" v=\"1\"/></par></device></select></data></volmoraxml>");
  const JobRun& run = job.End();
  ASSERT_TRUE(storing) << "the import did not store while its check read";
  EXPECT_EQ(run.code, -2) << run.output;
  EXPECT_TRUE(run.Said("неверное время")) << run.output;
  EXPECT_TRUE(run.Said("ничего не записано")) << run.output;
  EXPECT_EQ(DataState(), state);
  EXPECT_EQ(dbtest::HostMessages(), Lines{}) << "a reaction of a value that was not stored";
}

TEST_P(XmlJob, AParameterALongDocumentMakesAfterStoredValuesIsMadeOnceTheDocumentIsWhole) {
  const std::string head = "<volmoraxml><data><select><device serialnumb=\"NOPE\"><par memind=\"1\">"
                           "<p t=\"20240101\" v=\"1\"/></par></device><device serialnumb=\"SN-1\"><par memind=\"2\">";
  React();
  PipedImport job(this);
  const bool storing = FeedUntilStoring(job, head);
  job.Write("</par><par memind=\"99\" name=\"Новый\">" + Values(200000, 3) + Values(120000, 30000) +
            "</par></device></select></data></volmoraxml>");
  const JobRun& run = job.End();
  ASSERT_TRUE(storing) << "the import did not store while its check read";
  EXPECT_EQ(run.code, 0) << "a value was skipped" << run.output;
  EXPECT_TRUE(run.Said("документ проверен: 150004 значений 2 устройств")) << run.output;
  EXPECT_TRUE(run.Said("устройство NOPE отсутствует")) << run.output;
  EXPECT_TRUE(run.Said("создан параметр")) << run.output;
  EXPECT_TRUE(run.Said("записано 150003 значений, сообщений о границах 1")) << run.output;
  // The held reaction, then the refresh that the new parameter asks of the host.
  const Lines posted = dbtest::HostMessages();
  ASSERT_EQ(posted.size(), 2u) << testing::PrintToString(posted);
  EXPECT_EQ(posted[0].rfind("TM=" + std::to_string(kDay + 101 * 60) + " GRP=7 ", 0), 0u) << posted[0];
  EXPECT_NE(posted[1].find("TXT=ACTION2HOST="), std::string::npos) << posted[1];
  // The messages of the held storing come after the check's, in their order.
  const std::string& out = run.output;
  EXPECT_LT(out.find("документ проверен"), out.find("устройство NOPE")) << out;
  EXPECT_LT(out.find("устройство NOPE"), out.find("создан параметр")) << out;
  EXPECT_EQ(Query(data_, "SELECT count(*), min(Val), max(Val) FROM Trend WHERE ObjId=12"),
            (std::vector<dbtest::Row>{{"120000", "0", "119999"}}));
  EXPECT_EQ(Query(cnf_, "SELECT count(*) FROM TB_Objects WHERE DevId=1 AND MemInd=99"), (std::vector<dbtest::Row>{{"1"}}));
  EXPECT_EQ(Query(data_, "SELECT count(*) FROM Trend WHERE ObjId=(SELECT max(ObjId) FROM Trend)"),
            (std::vector<dbtest::Row>{{"30003"}}));
}

TEST_P(XmlJob, ActionsWithoutAFunctionAnswerClearly) {
  for (int action : {4, 8, 12, -1}) {
    JobRun run = Run(action, QueryDoc({{"SN-1", {}}}));
    EXPECT_EQ(run.code, -1) << action;
    EXPECT_TRUE(run.Said("неизвестное действие")) << action;
  }
  JobRun bad = Run(kXmlExportData, QueryDoc({{"SN-1", {}}}), "FINFO");
  EXPECT_EQ(bad.code, -1);
  EXPECT_TRUE(bad.Said("ключи задания не читаются")) << bad.output;
}

}  // namespace
