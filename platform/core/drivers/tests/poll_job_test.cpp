// The poll of a query document: reading the query and the job's options, and on both engines
// the poll itself with its progress texts, data document, archive values, skipped and unknown
// devices, the session time limit and a callback that stops the job.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "common/memory/mem.h"
#include "common/time/timemod.h"
#include "common/xml/xmljob.h"
#include "common/xml/xmljob_texts.h"
#include "platform/core/drivers/driver.h"
#include "platform/core/drivers/poll_job.h"
#include "platform/core/drivers/tests/driver_fixture.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace {

using namespace vcore::drv;
using dbtest::DriverDbTest;

// A1 names its parameters, the second with an interval of its own in two different date forms; B2
// names none.
const char* kQuery = R"(<?xml version="1.0" encoding="UTF-8"?>
<volmoraxml><query from="DAY2" to="CURRENT" fsmart="1" fdebug="0"><select>
<device serialnumb="A1" name="first"><par memind="1"/><par memind="2" from="20240301T12" to="2024/03/02"/></device>
<device serialnumb="B2"/>
</select></query></volmoraxml>)";

// Options may be a null pointer or an empty text; both leave the document's values and the
// defaults in force.
TEST(PollQuery, TheDocumentAndItsDefaults) {
  zulxml doc(kQuery);
  PollQuery q;
  std::string error;
  ASSERT_EQ(ReadPollQuery(doc, nullptr, &q, &error), 1) << error;
  EXPECT_EQ(q.from, ScanDate("DAY2"));
  // CURRENT is the moment of reading, and the clock may move on before this check, hence the 2 s
  // of tolerance.
  EXPECT_NEAR(static_cast<double>(q.to), static_cast<double>(std::time(nullptr)), 2);
  EXPECT_TRUE(q.smart);
  EXPECT_FALSE(q.debug);
  EXPECT_TRUE(q.relative_from);
  ASSERT_EQ(q.devices.size(), 2u);
  EXPECT_EQ(q.devices[0].serial, "A1");
  ASSERT_EQ(q.devices[0].params.size(), 2u);
  EXPECT_EQ(q.devices[0].params[0].memind, 1);
  // A parameter without its own interval keeps the optional empty instead of getting a copy of the
  // query's from.
  EXPECT_FALSE(q.devices[0].params[0].from.has_value());
  EXPECT_EQ(q.devices[0].params[1].from, ScanDate("20240301T12"));
  EXPECT_EQ(q.devices[0].params[1].to, ScanDate("2024/03/02"));
  EXPECT_TRUE(q.devices[1].params.empty());

  // The same q is read into again. fsmart was 1 in the first document and this one does not name
  // it, so the checks below also prove that values of an earlier read do not linger. Without a
  // from the query starts at DAY2.
  zulxml bare("<?xml version=\"1.0\"?><volmoraxml><query><select><device serialnumb=\"X\"/></select></query></volmoraxml>");
  ASSERT_EQ(ReadPollQuery(bare, "", &q, &error), 1) << error;
  EXPECT_EQ(q.from, ScanDate("DAY2"));
  EXPECT_TRUE(q.relative_from);
  EXPECT_FALSE(q.smart);
  ASSERT_EQ(ReadPollQuery(bare, "FROM=2024/03/15", &q, &error), 1) << error;
  EXPECT_FALSE(q.relative_from) << "a date is taken as it is";
}

// Each key here contradicts or adds to the document: fsmart="1" gives way to FSMART=0, and DAY2 to
// DAY5. EXCLUDE is split at its commas, while the quoted OPT text is handed on whole, with its
// blanks and inner KEY=VALUE pairs.
TEST(PollQuery, OptionsWinOverTheDocument) {
  zulxml doc(kQuery);
  PollQuery q;
  std::string error;
  ASSERT_EQ(ReadPollQuery(doc, "FROM=DAY5 TO=DAY1 FSMART=0 EXCLUDE=\"A1,C3\" SERVER=here OPT=\"RESP=5000 REVERS=10\"",
                          &q, &error),
            1)
      << error;
  EXPECT_EQ(q.from, ScanDate("DAY5"));
  EXPECT_EQ(q.to, ScanDate("DAY1"));
  EXPECT_FALSE(q.smart);
  EXPECT_EQ(q.exclude, (std::vector<std::string>{"A1", "C3"}));
  EXPECT_EQ(q.server, "here");
  EXPECT_EQ(q.driver_options, "RESP=5000 REVERS=10");
}

// Each case is refused with 0 and an error that names the field or device at fault, whether the
// document or the options caused it.
TEST(PollQuery, WhatCannotBeReadIsRefusedWithItsReason) {
  struct Case {
    const char* document;
    const char* options;
    const char* error;
  } cases[] = {
      {"<?xml version=\"1.0\"?><volmoraxml><data/></volmoraxml>", "", "the job document is no query"},
      {"<?xml version=\"1.0\"?><volmoraxml><query from=\"YESTERDAY\"/></volmoraxml>", "", "from: 'YESTERDAY' is no date"},
      {kQuery, "TO=never", "to: 'never' is no date"},
      {kQuery, "FSMART=yes", "FSMART= needs a number"},
      {kQuery, "broken", "options are no KEY=VALUE list"},
      {"<?xml version=\"1.0\"?><volmoraxml><query><select><device name=\"x\"/></select></query></volmoraxml>", "",
       "a device without serialnumb"},
      {"<?xml version=\"1.0\"?><volmoraxml><query><select><device serialnumb=\"D\"><par memind=\"x1\"/></device>"
       "</select></query></volmoraxml>",
       "", "device D: a parameter without a memind number"},
      {"<?xml version=\"1.0\"?><volmoraxml><query><select><device serialnumb=\"D\"><par memind=\"1\" from=\"soon\"/>"
       "</device></select></query></volmoraxml>",
       "", "par from: 'soon' is no date"},
  };
  for (const Case& c : cases) {
    zulxml doc(c.document);
    PollQuery q;
    std::string error;
    EXPECT_EQ(ReadPollQuery(doc, c.options, &q, &error), 0) << c.error;
    // Compares only as much of the message as the case gives, so the reader may add details after
    // it.
    EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error);
  }
}

// ---- The poll on both engines ----------------------------------------------------------------

class PollJobs : public DriverDbTest {
 protected:
  void SetUp() override {
    DriverDbTest::SetUp();
    // A skip raised in the base SetUp only returns from that function; without this test the setup
    // would go on and use a database that may not be there.
    if (IsSkipped()) return;
    // Parameter 1 of each device refers to this dimension, and its name comes back as the unit in
    // the data document.
    Exec(cnf_, "INSERT INTO TB_Dim (DimId,Name) VALUES (3,'kW*h')");
    AddConnection(1, 0);
    AddConnection(2, 0);
    AddDevice(10, kTypeSimulator, 1, "S10");
    AddDevice(11, kTypeSimulator, 1, "S11");
    // S20 is the device whose poll fails. It sits on connection 2, so its failure falls into
    // another session than the polls of S10 and S11.
    AddDevice(20, kTypeSimulator, 2, "S20", "SIMDEAD=1 RESP=20 RETRY=1");
    AddDevice(30, kTypeSimulator, 1, "OFF", "", 0, "", 0);
    // Object ids follow from the device: device 10 gets 101 for memind 1 with period 0 and 102 for
    // memind 2 with period 3600. The tests pass these ids to Archive() and SimulatedValue().
    for (int dev : {10, 11, 20, 30}) {
      AddParam(dev * 10 + 1, dev, 1, 0, 3);
      AddParam(dev * 10 + 2, dev, 2, 3600);
    }
  }

  // Runs the poll of a query document text with options; the progress texts are kept.
  int Poll(const std::string& devices, const std::string& options, std::string* data = nullptr) {
    std::string doc = "<?xml version=\"1.0\"?><volmoraxml><query from=\"" + from_ + "\" to=\"" + to_ + "\"><select>" +
                      devices + "</select></query></volmoraxml>";
    zulxml in(doc.c_str());
    PollQuery q;
    std::string error;
    // A fatal ASSERT returns without a value and so cannot stand in a function that returns int. A
    // failed read is therefore recorded and the poll goes on.
    EXPECT_EQ(ReadPollQuery(in, options.c_str(), &q, &error), 1) << error;
    zulxml out;
    // The callback keeps each text before it decides, so the text that triggers the stop is in
    // progress too. 555 is the answer that stops the job; 0 lets it go on.
    int r = RunPoll(q, out, [&](const char* text) {
      progress.push_back(text);
      // stop_at_ counts all texts, and 0 switches it off. Because of >= a text arriving after the
      // stop would be answered with 555 again. When stop_on_ is set it replaces this decision; the
      // two are not combined.
      bool stop = stop_at_ != 0 && static_cast<int>(progress.size()) >= stop_at_;
      if (!stop_on_.empty()) stop = std::count(progress.begin(), progress.end(), stop_on_) >= stop_on_count_;
      return stop ? 555 : 0;
    });
    if (data != nullptr) {
      xmlChar* bytes = nullptr;
      int size = 0;
      // libxml2 allocates the buffer, so it is copied by its size and then given back with
      // xmlFree.
      xmlDocDumpMemory(out.Document(), &bytes, &size);
      data->assign(reinterpret_cast<char*>(bytes), static_cast<size_t>(size));
      xmlFree(bytes);
    }
    return r;
  }
  // The results in the order in which they were reported, which shows the order of polling as well
  // as the codes. rfind with position 0 tests for a prefix.
  std::vector<std::string> Devices() const {
    std::vector<std::string> d;
    for (const std::string& p : progress)
      if (p.rfind("DEV=", 0) == 0) d.push_back(p);
    return d;
  }
  bool Has(const std::string& text) const {
    for (const std::string& p : progress)
      if (p.find(text) != std::string::npos) return true;
    return false;
  }

  // Grows over several calls of Poll; a test that looks at one poll alone has to clear it first.
  std::vector<std::string> progress;
  int stop_at_ = 0;
  std::string stop_on_;  // with stop_on_count_: the job is stopped when this text came that often
  int stop_on_count_ = 0;
  // The default interval runs from yesterday up to now, so the number of hourly values depends on
  // the time of day and the tests check lower bounds.
  std::string from_ = "DAY1";
  std::string to_ = "CURRENT";
};
VOLMORA_ON_BOTH_ENGINES(PollJobs);

TEST_P(PollJobs, DevicesAreReadByConnectionIntoTheArchiveAndTheDocument) {
  std::string data;
  // S10 names no parameter and gets all of its own read; S11 is limited to memind 2.
  ASSERT_EQ(Poll("<device serialnumb=\"S10\"/><device serialnumb=\"S11\"><par memind=\"2\"/></device>", "", &data), 1);
  EXPECT_EQ(Devices(), (std::vector<std::string>{"DEV=S10 CODE=1", "DEV=S11 CODE=1"}));
  EXPECT_EQ(progress.front(), "STATE=polling");
  EXPECT_TRUE(Has("STATE=S11: device 11"));
  auto current = Archive(101);
  // A parameter with period 0 yields one current value, however long the interval is.
  ASSERT_EQ(current.size(), 1u);
  auto hours = Archive(102);
  ASSERT_GE(hours.size(), 24u);
  EXPECT_TRUE(Archive(111).empty());  // only memind 2 of S11
  EXPECT_GE(Archive(112).size(), 24u);

  // The document is parsed again from its text, so what is checked is what a receiver would get
  // and not the tree in memory.
  zulxml out(data.c_str());
  xmlNodePtr select = JobSelect(out);
  ASSERT_NE(select, nullptr) << data;
  xmlNodePtr dev = out.FindChildByKey(select, kJobDevice, kJobSerial, "S10");
  ASSERT_NE(dev, nullptr) << data;
  EXPECT_STREQ(out.GetPropA(dev, "name"), "device 10");
  xmlNodePtr par = out.FindChildByKey(dev, kJobPar, kJobMemInd, "1");
  ASSERT_NE(par, nullptr) << data;
  EXPECT_STREQ(out.GetPropA(par, "unit"), "kW*h");
  EXPECT_STREQ(out.GetPropA(par, "period"), "0");
  JobValue v;
  ASSERT_EQ(ReadJobValue(out, FirstJobNode(par, kJobValue), &v), 1);
  // Time and value in the document must be those of the archive row: both outputs come from the
  // same reading.
  EXPECT_EQ(v.t, static_cast<uint32_t>(current[0].first));
  EXPECT_EQ(v.v, current[0].second);
  EXPECT_STREQ(v.a, "O");
  xmlNodePtr hourly = out.FindChildByKey(dev, kJobPar, kJobMemInd, "2");
  int n = 0;
  // Counts the value nodes of the hourly parameter; one missing in either place would make the two
  // totals differ.
  for (xmlNodePtr p = FirstJobNode(hourly, kJobValue); p != nullptr; p = NextJobNode(p)) ++n;
  EXPECT_EQ(n, static_cast<int>(hours.size()));
  EXPECT_NE(data.find("<inf>"), std::string::npos);
  auto logs = Logs();
  // S10 and S11 share connection 1, so their polls leave a single log row.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0][0], std::to_string(0x20000000 + 1));  // both devices in one session
}

TEST_P(PollJobs, FailedUnknownExcludedAndInactiveDevices) {
  std::string data;
  // One failed or unknown device makes the whole poll return 0, although S10 was read and its
  // values are kept.
  EXPECT_EQ(Poll("<device serialnumb=\"S10\"/><device serialnumb=\"S20\"/><device serialnumb=\"NOPE\"/>"
                 "<device serialnumb=\"S11\"/><device serialnumb=\"OFF\"/>",
                 "EXCLUDE=\"S11\"", &data),
            0);
  // The unknown device is reported before the first session starts, though it stands third in the
  // query. The excluded and the inactive device get a message but no DEV= result.
  EXPECT_EQ(Devices(), (std::vector<std::string>{"DEV=NOPE CODE=0", "DEV=S10 CODE=1", "DEV=S20 CODE=0"}));
  EXPECT_TRUE(Has("device NOPE is not in the configuration"));
  EXPECT_TRUE(Has("device S11 was read by an earlier try: skipped"));
  EXPECT_TRUE(Has("device OFF is not active: skipped"));
  EXPECT_TRUE(Archive(111).empty());
  EXPECT_TRUE(Archive(301).empty());
  EXPECT_NE(data.find("<err>"), std::string::npos) << data;

  // The retry with the devices read so far excluded polls only what failed.
  progress.clear();
  EXPECT_EQ(Poll("<device serialnumb=\"S10\"/><device serialnumb=\"S20\"/>", "EXCLUDE=\"S10\""), 0);
  EXPECT_EQ(Devices(), (std::vector<std::string>{"DEV=S20 CODE=0"}));
  progress.clear();
  // A query whose devices are all excluded counts as done, so a series of retries can end with
  // success.
  EXPECT_EQ(Poll("<device serialnumb=\"S10\"/>", "EXCLUDE=\"S10\""), 1);  // nothing left to do
  EXPECT_TRUE(Devices().empty());
}

TEST_P(PollJobs, OnlyMissingDataWithFsmart) {
  // Yesterday: whole hours at any time of the day.
  from_ = "DAY1";
  to_ = "DAY0";
  ASSERT_EQ(Poll("<device serialnumb=\"S10\"><par memind=\"2\"/></device>", "FSMART=1"), 1);
  size_t first = Archive(102).size();
  // Change one stored hour: a smart poll leaves it as it is, a full one reads it again.
  auto rows = Archive(102);
  // 23 and not 24, since a day on which the clocks go forward is an hour shorter.
  ASSERT_GE(rows.size(), 23u);
  // -1 marks the row: if it is still there after a poll, the hour was not read again.
  Exec(data_, "UPDATE Trend SET Val=-1 WHERE ObjId=102 AND DT=" + std::to_string(rows[0].first));
  ASSERT_EQ(Poll("<device serialnumb=\"S10\"><par memind=\"2\"/></device>", "FSMART=1"), 1);
  EXPECT_EQ(Archive(102)[0].second, -1);
  EXPECT_GE(Archive(102).size(), first);
  // With FSMART=0 the stored row does not keep its hour from being read, and the simulator's value
  // replaces the mark.
  ASSERT_EQ(Poll("<device serialnumb=\"S10\"><par memind=\"2\"/></device>", "FSMART=0"), 1);
  // A simulated value depends on the object id and the time alone, so the test can work it out
  // without the device.
  EXPECT_EQ(Archive(102)[0].second, SimulatedValue(102, static_cast<uint32_t>(rows[0].first)));
}

// A parameter named twice, each time with its own interval: the hours of both intervals are read,
// the hours between them are not (a value stored there stays as it is).
TEST_P(PollJobs, AParameterNamedTwiceIsReadInBothIntervalsOnly) {
  from_ = "DAY1";
  to_ = "DAY0";
  // The start of yesterday. The loop below steps hour by hour from there to the start of the next
  // day, so hours[n] is the n-th hour of a day that is already over.
  const uint32_t day = ReduceSecond(static_cast<uint32_t>(std::time(nullptr)), 1, -1);
  std::vector<uint32_t> hours;
  for (uint32_t t = day; t < ReduceSecond(day, 1, 1); t = ReduceSecond(t, 3600, 1)) hours.push_back(t);
  ASSERT_GE(hours.size(), 23u);
  // Hour 4 is stored already with a value of its own.
  ASSERT_EQ(ODBC_Add2Trend2(data_, 102, hours[4], -1, 0), 1);
  // Writes the queued value out, so that the row is in the archive when the poll runs.
  ASSERT_GE(ODBC_FlushTrend(data_), 0);
  char a[kFormatTimeSize], b[kFormatTimeSize], c[kFormatTimeSize], d[kFormatTimeSize];
  // The interval ends are exclusive. From hour 2 to hour 4 gives hours 2 and 3, and the one-second
  // interval that starts at hour 6 gives hour 6 alone.
  FormatTimeGMT(a, "%Y%m%dT%H%M%S", hours[2]);
  FormatTimeGMT(b, "%Y%m%dT%H%M%S", hours[4]);
  FormatTimeGMT(c, "%Y%m%dT%H%M%S", hours[6]);
  FormatTimeGMT(d, "%Y%m%dT%H%M%S", hours[6] + 1);
  ASSERT_EQ(Poll(std::string("<device serialnumb=\"S10\"><par memind=\"2\" from=\"") + a + "\" to=\"" + b +
                     "\"/><par memind=\"2\" from=\"" + c + "\" to=\"" + d + "\"/></device>",
                 ""),
            1);
  const auto rows = Archive(102);
  // Hour 4 keeps its -1 although this poll is not a smart one, because it lies in neither
  // interval. Hour 5 has no row at all; one interval spanning both would have filled it.
  const std::vector<std::pair<int64_t, double>> expected{{hours[2], SimulatedValue(102, hours[2])},
                                                         {hours[3], SimulatedValue(102, hours[3])},
                                                         {hours[4], -1},
                                                         {hours[6], SimulatedValue(102, hours[6])}};
  EXPECT_EQ(rows, expected);
}

TEST_P(PollJobs, TheCallbackStopsTheJob) {
  // The stop comes before any device is polled, so there is no result and no value.
  stop_at_ = 1;  // the first text already
  EXPECT_EQ(Poll("<device serialnumb=\"S10\"/><device serialnumb=\"S11\"/>", ""), 0);
  EXPECT_TRUE(Devices().empty());
  EXPECT_TRUE(Archive(101).empty());

  progress.clear();
  stop_at_ = 0;
  // Stop at the first device's result: the second device is not polled.
  std::vector<std::string> seen;
  zulxml in("<?xml version=\"1.0\"?><volmoraxml><query from=\"DAY1\"><select><device serialnumb=\"S10\"/>"
            "<device serialnumb=\"S11\"/></select></query></volmoraxml>");
  PollQuery q;
  std::string error;
  ASSERT_EQ(ReadPollQuery(in, nullptr, &q, &error), 1);
  zulxml out;
  // Calls RunPoll directly, because this stop depends on the start of a text, while Poll compares
  // whole texts.
  EXPECT_EQ(RunPoll(q, out,
                    [&](const char* text) {
                      seen.push_back(text);
                      return std::string(text).rfind("DEV=", 0) == 0 ? 555 : 0;
                    }),
            0);
  // What was read before the stop stays in the archive; the stop ends the job but does not undo
  // it.
  EXPECT_FALSE(Archive(101).empty());
  EXPECT_TRUE(Archive(111).empty());
  int devices = 0;
  // Each comparison adds 1 or 0, so the sum is the number of results sent.
  for (const std::string& s : seen) devices += s.rfind("DEV=", 0) == 0;
  EXPECT_EQ(devices, 1);
}

// The device would keep the job ten minutes: the connection's limit of 3 s ends its session.
TEST_P(PollJobs, TheSessionTimeLimitIsReportedAndKept) {
  // The last argument is the limit of 3 s; connection 7 gets it through this modem.
  AddModem(7, 'L', 1, 0, "127.0.0.1", 3);
  AddConnection(7, 7);
  AddDevice(70, kTypeSimulator, 7, "S70", "SIMDELAY=600000");
  AddParam(701, 70, 1, 0);
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(Poll("<device serialnumb=\"S70\"/>", ""), 0);
  // Half of the ten minutes the device would wait: loose enough for a slow machine, yet out of
  // reach if the limit were ignored.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(300));
  // The text reports 63, which is 60 more than the configured 3.
  EXPECT_TRUE(Has("SESLIM=63"));
  EXPECT_TRUE(Has("the session's time limit has passed"));
  EXPECT_EQ(Devices(), std::vector<std::string>{"DEV=S70 CODE=0"});
  // A connection without a limit: no SESLIM= at all.
  progress.clear();
  Poll("<device serialnumb=\"S70\"/><device serialnumb=\"S10\"/>", "OPT=\"SIMDELAY=0\"");
  EXPECT_FALSE(Has("SESLIM="));
  EXPECT_TRUE(Has("DEV=S10 CODE=1"));
}

// While a device keeps the job waiting its state still goes out, so that a stop is heard.
TEST_P(PollJobs, AWaitingDeviceSendsItsStateAndHearsTheStop) {
  AddDevice(71, kTypeSimulator, 1, "S71", "SIMDELAY=600000");
  AddParam(711, 71, 1, 0);
  stop_on_ = "STATE=S71: device 71";
  // Counting to 3 needs the same state sent again and again during the wait. If it went out once,
  // the stop would not come and the poll would run into the ten minutes.
  stop_on_count_ = 3;
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(Poll("<device serialnumb=\"S71\"/>", ""), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(300));
  EXPECT_EQ(std::count(progress.begin(), progress.end(), stop_on_), 3);  // nothing reaches it after the stop
  // A device that was interrupted gets no DEV= result, neither success nor failure.
  EXPECT_TRUE(Devices().empty());
  EXPECT_TRUE(Archive(711).empty());
}

TEST_P(PollJobs, AQueryWithoutDevicesFails) {
  // An empty selection is a failure, unlike a query whose devices are all excluded, which returns
  // 1.
  EXPECT_EQ(Poll("", ""), 0);
  EXPECT_TRUE(Has("the query selects no device"));
}

TEST_P(PollJobs, ActionFiveOfTheXmlJobEntryPollsTheQuery) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><volmoraxml><query from=\"DAY1\" to=\"CURRENT\"><select>"
                    "<device serialnumb=\"S10\"/><device serialnumb=\"S20\"/></select></query></volmoraxml>";
  mem out;
  MemInit(&out);
  std::vector<std::string> texts;
  // A lambda without captures converts to the plain function pointer the entry takes, so the
  // vector travels through the context pointer.
  auto collect = [](const char* text, void* context) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(text);
    return 0;
  };
  int code = VolmoraXML2(kXmlPoll, doc.c_str(), &out, collect, "EXCLUDE=\"S20\"", &texts);
  // The text is copied out before MemFree gives the buffer back; an output that was not written
  // may have no data pointer.
  std::string data(out.data != nullptr ? out.data : "", out.length);
  MemFree(&out);
  EXPECT_EQ(code, 1) << data;
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "DEV=S10 CODE=1"), 1) << data;
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "DEV=S20 CODE=0"), 0);
  zulxml result(data.c_str());
  xmlNodePtr dev = result.FindChildByKey(JobSelect(result), kJobDevice, kJobSerial, "S10");
  ASSERT_NE(dev, nullptr) << data;
  xmlNodePtr par = result.FindChildByKey(dev, kJobPar, kJobMemInd, "1");
  JobValue v;
  ASSERT_EQ(ReadJobValue(result, FirstJobNode(par, kJobValue), &v), 1) << data;
  // The expected number is computed from the time in the document, so time and value are checked
  // as a pair.
  EXPECT_EQ(v.v, SimulatedValue(101, v.t));
  EXPECT_EQ(Archive(101).size(), 1u);
  EXPECT_NE(data.find("was read by an earlier try"), std::string::npos) << data;  // the protocol is in "log"

  // A document that is no query is refused; a callback's 555 stops the job.
  MemInit(&out);
  // -2 tells a refused document from a poll that ran.
  EXPECT_EQ(VolmoraXML2(kXmlPoll, "<?xml version=\"1.0\"?><volmoraxml><data/></volmoraxml>", &out, collect, "", &texts),
            -2);
  MemFree(&out);
  auto stop = [](const char*, void*) { return 555; };
  // The job returns the callback's stop code negated. Output and context may both be null here, as
  // this callback uses neither.
  EXPECT_EQ(VolmoraXML2(kXmlPoll, doc.c_str(), nullptr, stop, "", nullptr), -555);
}

}  // namespace
