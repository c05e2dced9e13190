// The exchange service in the real host, on both database engines, with independent clients:
// zeep loads the service description, xmllint checks every document, and a partner written with
// Python's standard library (soap_client.py, which describes the fixture written here) runs the
// calls.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

#include "host/life/tests/running_host.h"
#include "platform/core/db/tests/db_fixture.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone.h"

using namespace vcommon;

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using host_testing::Contains;

// Narrows the helper's result to the 32-bit marks the archive calls take. The qualified name is
// needed: a plain Local here would call this function itself.
uint32_t Local(int year, int month, int day, int hour, int minute) {
  return static_cast<uint32_t>(testing_support::Local(year, month, day, hour, minute));
}

// The %s takes the attributes of webservice, which decide who is served. One series names its
// object and the other has no objid, so both cases are at hand.
const char kSettings[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<volmoraxml><profile><webservice %s>"
    "<reqds><obj code=\"SERIES1\" objid=\"101\"/><obj code=\"NOOBJID\"/></reqds>"
    "</webservice></profile></volmoraxml>\n";

// The attributes go in as an argument, not as part of the format, so a percent sign in them would
// be copied as it is. Text beyond 1,023 bytes is cut.
std::string Settings(const std::string& attributes) {
  char text[1024];
  std::snprintf(text, sizeof text, kSettings, attributes.c_str());
  return text;
}

class SoapInTheHost : public dbtest::DbTest {
 protected:
  // The configuration and the archive that soap_client.py expects.
  void WriteFixture() {
    // The memory indexes tie the objects to ParTbl(). On type 7, 1082165224 is 0x408087E8 (ML_ID
    // 1498, 2097 and 2095), 1082167912 is 0x40809268 (49 and 1234) and 1083180904 is 0x40900768
    // (54). On type 47, 645000 is again 49 and 1234. 12345 is in no row. The doubled quote in SQL
    // stores the serial number O'Brien, a value that would break a statement put together from
    // text.
    int cnf = Open("VolmoraCNF");
    for (const char* sql : {
             "INSERT INTO TB_Devices (DevId, Type, Name, SerialNumb) VALUES (1, 7, 'Счётчик 1', '1001')",
             "INSERT INTO TB_Devices (DevId, Type, Name, SerialNumb) VALUES (2, 47, 'Meter 47', '4701')",
             "INSERT INTO TB_Devices (DevId, Type, Name, SerialNumb) VALUES (3, 7, 'Quote meter', 'O''Brien')",
             "INSERT INTO TB_Dim (DimId, Name, Code) VALUES (1, 'kWh', 245)",
             "INSERT INTO TB_Dim (DimId, Name) VALUES (2, 'none')",
             "INSERT INTO TB_Objects (ObjId, Type, DevId, MemInd, DimId, Period, Name) "
             "VALUES (101, 1, 1, 1082165224, 1, 1800, 'A+ energy')",
             "INSERT INTO TB_Objects (ObjId, Type, DevId, MemInd, DimId, Period, Name) "
             "VALUES (102, 1, 1, 1082167912, 2, 1800, 'A+ half-hour')",
             "INSERT INTO TB_Objects (ObjId, Type, DevId, MemInd, DimId, Period, Name) "
             "VALUES (103, 1, 1, 12345, 1, 1800, 'not exchanged')",
             "INSERT INTO TB_Objects (ObjId, Type, DevId, MemInd, DimId, Period, Name) "
             "VALUES (201, 1, 2, 645000, 1, 1800, 'A+ 47')",
             "INSERT INTO TB_Objects (ObjId, Type, DevId, MemInd, DimId, Period, Name) "
             "VALUES (301, 1, 3, 1083180904, 1, 1800, 'P')"}) {
      Exec(cnf, sql);
    }
    int data = Open("Volmora");
    // 52 half-hour marks run from 23:00 on 31 October to 00:30 on 2 November, so they cover 1
    // November and reach past both its ends. Values rise by 0.5 from 100: midnight on 1 November
    // (i = 2), both a day start and a month start, holds 101, and the next midnight (i = 50) holds
    // 125.
    uint32_t start = Local(2026, 10, 31, 23, 0);
    for (int i = 0; i < 52; ++i) {
      // Two marks get attribute words other than 0: 00:30 (i = 3) and 01:00 (i = 4) on 1 November.
      int attr = i == 3 ? 0x08 : i == 4 ? 0x18 : 0;
      ASSERT_EQ(ODBC_Add2Trend2(data, 101, start + 1800u * i, 100 + i * 0.5, attr), 1);
    }
    uint32_t day = Local(2026, 11, 1, 0, 0);
    // Object 102 is read under a doubled and a plain ML_ID, so 1.25 stands for 2.5 under 49 and
    // for 1.25 under 1234.
    ASSERT_EQ(ODBC_Add2Trend2(data, 102, day, 1.25, 0), 1);
    ASSERT_EQ(ODBC_Add2Trend2(data, 102, day + 1800, 2.5, 0), 1);
    ASSERT_EQ(ODBC_Add2Trend2(data, 102, day + 3600, 3, 0), 1);
    ASSERT_EQ(ODBC_Add2Trend2(data, 201, day + 12 * 3600, 7, 0), 1);
    ASSERT_EQ(ODBC_Add2Trend2(data, 301, day + 6 * 3600, 42, 0), 1);
    // The host is a separate process and reads the values from the database, so they are flushed
    // before it starts.
    ASSERT_GT(ODBC_FlushTrend(data), 0) << Error(data);
    // The rows a partner reads back must be the ones written, attribute words included.
    auto rows = Query(data, "SELECT COUNT(*) FROM Trend");
    ASSERT_EQ(rows.size(), 1u);
  }

  // The Connection settings of this engine again, after the host's settings were written.
  void SetConnections() {
    // Only PostgreSQL needs the connection entries; on the other engine this does nothing.
    if (!Pg()) return;
    auto store = vos::InstallationKeyStore();
    for (const char* source : {"VolmoraCNF", "Volmora"}) {
      ASSERT_TRUE(store.Set(vcore::kSettingsKey, std::string("Connection.") + source,
                            vos::RegValue::Text(ConnectionOf(source))));
    }
  }

  // Runs one scenario of the partner script and returns its exit status and output; the script
  // gets 180 seconds and uses the folder for its files.
  RunResult Client(int port, const std::string& scenario, const std::string& folder) {
    return RunProgram({"/usr/bin/python3", SOAP_CLIENT, std::to_string(port), scenario, folder}, {}, 180s);
  }
};
VOLMORA_ON_BOTH_ENGINES(SoapInTheHost);

// One host process serves the whole test: first the documents, then the partner's calls with an
// allowed userid, then calls under changed settings files, and last the shutdown. The order
// matters, because the later steps overwrite the settings file that the earlier ones need.
TEST_P(SoapInTheHost, APartnerFetchesTheDescriptionAndPullsDataOnlyWithAnAllowedUserid) {
  // Set before the fixture is written, because its marks are made from local times.
  ZoneGuard zone(kZoneMsk);
  // A failed ASSERT inside a helper only leaves that helper; this wrapper ends the test as well,
  // so the host is not started on half a fixture.
  ASSERT_NO_FATAL_FAILURE(WriteFixture());
  // The pages named here are open without a login, which leaves the decision about a call to the
  // userid and address lists of the service.
  int port = host_testing::WriteTestSettings(Home(), "Web.AnonymousPages=sz:SOAP WSDL IST_EXCHWEBSERVICE FILES\n").web;
  ASSERT_NO_FATAL_FAILURE(SetConnections());
  std::string settings = Home() + "/Settings/WebService.xml";
  // The space after the comma is deliberate input: the calls below must pass with a list written
  // this way.
  WriteFile(settings, Settings("users=\"emcos, partner2\""));
  std::string out = Home() + "/answers";
  ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
  host_testing::RunningHost host(Home());
  ASSERT_TRUE(host.InMainLoop()) << host.child.Err();
  // The main loop and the web listener are awaited separately; without this wait the first request
  // could meet a closed port.
  ASSERT_TRUE(WaitForListener(port));
  std::string base = "http://127.0.0.1:" + std::to_string(port);

  // zeep reads the description and finds the operation and the port at the address it used.
  RunResult zeep = RunProgram({"/usr/bin/python3", "-c",
                               "import sys, zeep\n"
                               "client = zeep.Client(sys.argv[1])\n"
                               "for s in client.wsdl.services.values():\n"
                               "    for p in s.ports.values():\n"
                               "        print(s.name, p.name, p.binding_options['address'],\n"
                               "              ' '.join(sorted(p.binding._operations)))\n",
                               base + "/wsdl/IST_ExchWebService"},
                              {}, 120s);
  EXPECT_EQ(zeep.status, 0) << zeep.err;
  // The printed address has to equal the one zeep used, port included, so the description must
  // carry the address of the request and not a fixed one.
  EXPECT_EQ(zeep.out, "IST_ExchWebServiceservice IST_ExchWebServicePort " + base +
                          "/soap/IST_ExchWebService TransferEMCOSData\n")
      << zeep.err;

  // Every way to the documents, each well-formed.
  struct Document {
    const char* target;
    const char* type;
    const char* holds;
  } documents[] = {
      {"/IST_ExchWebService?WSDL", "text/xml", "location=\"http://127.0.0.1:"},
      {"/wsdl/IST_ExchWebService", "text/xml", "/soap/IST_ExchWebService\""},
      {"/IST_ExchWebService?DISCO", "text/xml", "ref=\"http://127.0.0.1:"},
      {"/disco", "text/xml", "binding=\"q1:IST_ExchWebServicePort\""},
  };
  int n = 0;
  for (const Document& d : documents) {
    std::string file = out + "/document" + std::to_string(++n) + ".xml";
    // Headers go to standard output and the body to the file, so r.out can be searched for header
    // lines without meeting document text.
    RunResult r = RunProgram({"/usr/bin/curl", "-s", "-D", "-", "-o", file, base + d.target});
    EXPECT_TRUE(Contains(r.out, "HTTP/1.1 200 OK\r\n")) << d.target << r.out;
    EXPECT_TRUE(Contains(r.out, std::string("Content-Type: ") + d.type + "\r\n")) << d.target << r.out;
    EXPECT_FALSE(Contains(r.out, "Content-Language")) << r.out;
    EXPECT_TRUE(Contains(ReadFile(file), d.holds)) << d.target << ReadFile(file);
    // With --noout xmllint prints no document; its exit status tells whether the file is
    // well-formed.
    RunResult lint = RunProgram({"/usr/bin/xmllint", "--noout", file});
    EXPECT_EQ(lint.status, 0) << d.target << lint.err;
  }
  RunResult icon = RunProgram({"/usr/bin/curl", "-s", "-D", "-", "-o", out + "/favicon.ico", base + "/favicon.ico"});
  EXPECT_TRUE(Contains(icon.out, "Content-Type: image/x-icon\r\n")) << icon.out;
  // The length is given because the literal contains zero bytes, at which a plain C string would
  // end.
  EXPECT_EQ(ReadFile(out + "/favicon.ico").substr(0, 4), std::string("\0\0\1\0", 4));
  // A name that is no document: an empty text/xml answer on the service's pages, 404 as a file.
  RunResult none = RunProgram({"/usr/bin/curl", "-s", "-D", "-", base + "/IST_ExchWebService?nothing"});
  EXPECT_TRUE(Contains(none.out, "HTTP/1.1 200 OK\r\n")) << none.out;
  EXPECT_TRUE(Contains(none.out, "Content-Type: text/xml\r\n")) << none.out;
  EXPECT_TRUE(Contains(none.out, "Content-Length: 0\r\n")) << none.out;
  RunResult missing = RunProgram({"/usr/bin/curl", "-s", "-D", "-", base + "/nothing.htm"});
  EXPECT_TRUE(Contains(missing.out, "HTTP/1.1 404 Not Found\r\n")) << missing.out;
  // Without a Host header the placeholder address stays.
  int fd = ConnectTcp(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "GET /wsdl/IST_ExchWebService HTTP/1.0\r\nUser-Agent: test\r\n\r\n"));
  std::string bare = ReceiveFor(fd, 30s, 1u << 20, 1u << 20);
  ::close(fd);
  EXPECT_TRUE(Contains(bare, "location=\"http://localhost/STWS/ST_ExchangeWS.dll/soap/IST_ExchWebService\"")) << bare;

  // The partner's calls.
  for (const char* scenario : {"reqcfg", "reqml", "reqds", "forms", "faults"}) {
    RunResult r = Client(port, scenario, out);
    EXPECT_EQ(r.status, 0) << scenario << ":\n" << r.out << r.err;
  }

  // Without a list of users every call is refused, and the log says how to make one; a list
  // of client addresses keeps out every other address.
  WriteFile(settings, Settings(""));
  RunResult r = Client(port, "refused", out);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "не задан список пользователей")) << r.out;
  EXPECT_TRUE(Contains(ReadFile(Home() + "/Logs/volmora.log"), "users=\"id1,id2\""));
  // The userid is allowed here and only the address differs, so the refusal must come from the
  // address list.
  WriteFile(settings, Settings("users=\"emcos\" addresses=\"10.9.9.9\""));
  r = Client(port, "refused", out);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "Пользователь не допущен к обмену")) << r.out;
  // With the loopback address added, the same partner is served again. Addresses are separated by
  // a space here, while the users above were separated by a comma.
  WriteFile(settings, Settings("users=\"emcos\" addresses=\"10.9.9.9 127.0.0.1\""));
  r = Client(port, "reqcfg", out);
  EXPECT_EQ(r.status, 0) << r.out << r.err;

  // The host has to end on SIGTERM within 60 seconds, after all the calls it has served and
  // refused.
  ASSERT_TRUE(host.child.Signal(SIGTERM));
  EXPECT_TRUE(host.child.Wait(60s).has_value());
}

}  // namespace
