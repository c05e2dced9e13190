// The pages in the real host (VolmoraHost started as the service manager starts it) on both
// database engines, in an installation made by create-installation.sh, with curl and headless
// Chromium as clients: what a browser shows of the main page, the SQL page, the log viewer, the
// data view with its tree, the chat, the registry, an uploaded XML job and the maket generator;
// the trees of the data view and of the report generator clicked through in the browser with the
// web root's own scripts. Screenshots of the main pages go to <build>/screenshots for review.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/base/textcode.h"
#include "host/life/tests/running_host.h"
#include "platform/core/db/tests/db_fixture.h"
#include "platform/core/volmora.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"
#include "web/server/tests/web_fixture.h"

using namespace vcommon;

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using host_testing::Contains;

int AnswerAdmin(void*, const char*, char* user, char* password, size_t size) {
  std::snprintf(user, size, "admin");
  std::snprintf(password, size, "admin-pw");
  return 1;
}

class HostPages : public dbtest::DbTest {
 protected:
  // Headless Chromium with a profile of its own: what it prints for `what` ("--dump-dom", or
  // "--screenshot=<file>").
  RunResult Chromium(const std::string& what, const std::string& target) {
    return RunProgram({"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                       "--no-first-run", "--disable-background-networking", "--disable-component-update",
                       "--disable-sync", "--hide-scrollbars", "--window-size=1000,700",
                       "--user-data-dir=" + Home() + "/chromium", what, base_ + target},
                      {}, 120s);
  }
  std::string Dom(const std::string& target) {
    RunResult r = Chromium("--dump-dom", target);
    EXPECT_EQ(r.status, 0) << target << ": " << r.err;
    return r.out;
  }
  // The body of a GET as UTF-8 (kept for the HTML check when it is a page).
  std::string Get(const std::string& target, std::vector<std::string> more = {}) {
    more.push_back(base_ + target);
    RunResult r = webtest::Curl(more);
    EXPECT_EQ(r.status, 0) << target << ": " << r.err;
    if (r.out.rfind("<?xml", 0) != 0) {
      std::string file = Home() + "/page" + std::to_string(pages_.size()) + ".html";
      WriteFile(file, r.out);
      pages_.push_back(file);
    }
    return Cp1251ToUtf8(r.out);
  }
  void Screenshot(const std::string& target, const std::string& name) {
    std::string shots = WEB_SCREENSHOTS;
    ::mkdir(shots.c_str(), 0755);
    std::string png = shots + "/pages_" + name + ".png";
    ::unlink(png.c_str());
    RunResult shot = Chromium("--screenshot=" + png, target);
    std::string bytes = ReadFile(png);
    EXPECT_GT(bytes.size(), 1000u) << name << ": " << shot.err;
    EXPECT_EQ(bytes.substr(0, 4), "\x89PNG") << name;
  }

  // An installation as create-installation.sh makes it (its folders and web root), its settings
  // with `more` and the databases of the engine, and the administrator "admin": the web port.
  int Prepare(const std::string& more) {
    RunResult made = RunProgram({"/bin/bash", std::string(VOLMORA_SCRIPTS) + "/create-installation.sh", Home()});
    EXPECT_EQ(made.status, 0) << made.out << made.err;
    std::string settings = more;
    for (const char* source : {"VolmoraCNF", "Volmora"}) {
      if (!ConnectionOf(source).empty()) settings += std::string("Connection.") + source + "=sz:" + ConnectionOf(source) + "\n";
    }
    int port = host_testing::WriteTestSettings(Home(), settings).web;
    EXPECT_GT(AddUser("admin", "ad", "admin-pw", 0x7F, 1), 0);
    SetLogonPrompt(AnswerAdmin, nullptr);
    EXPECT_EQ(GetRights("", 1, rtUsers), 0x7F);
    SetLogonPrompt(nullptr, nullptr);
    CloseUser();
    return port;
  }

  std::string base_;
  std::vector<std::string> pages_;
};
VOLMORA_ON_BOTH_ENGINES(HostPages);

// The log of the test page tree_clicks.htm after Chromium has clicked through the tree of `page`.
std::string ClickThrough(const std::string& profile, const std::string& base, const std::string& page,
                         const std::string& steps, const std::string& screenshot) {
  std::vector<std::string> argv = {"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                                   "--no-first-run", "--disable-background-networking", "--disable-component-update",
                                   "--disable-sync", "--hide-scrollbars", "--window-size=1000,760",
                                   "--user-data-dir=" + profile, "--virtual-time-budget=120000"};
  std::string url = base + "/tree_clicks.htm?" + page + "#" + steps;
  if (!screenshot.empty()) {
    std::string shots = WEB_SCREENSHOTS;
    ::mkdir(shots.c_str(), 0755);
    std::vector<std::string> shot = argv;
    shot.push_back("--screenshot=" + shots + "/" + screenshot);
    shot.push_back(url);
    RunProgram(shot, {}, std::chrono::seconds(180));
  }
  argv.push_back("--dump-dom");
  argv.push_back(url);
  RunResult r = RunProgram(argv, {}, std::chrono::seconds(180));
  const std::string open = "<pre id=\"log\">";
  size_t from = r.out.find(open), to = r.out.find("</pre>");
  if (from == std::string::npos || to == std::string::npos) return r.out + r.err;
  from += open.size();
  return r.out.substr(from, to - from);
}

TEST_P(HostPages, TheTreesWorkInABrowserOnAFreshInstallation) {
  int port = Prepare("");
  int cnf = Open("VolmoraCNF");
  for (const char* sql : {
           "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId) VALUES(1, 0, 'Объекты', 0, 0)",
           "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId) VALUES(4, 1, 'Ввод \"Б\" 10 кВ', 0, 0)",
           "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period) VALUES(301, 4, 'Фидер 5 час', 1, 7, 301, 3600)",
           "INSERT INTO TB_Reports(RepId, Parent, Type, Name, RunCmd) VALUES(1, 0, 0, 'Отчёты ПС', '')",
           "INSERT INTO TB_Reports(RepId, Parent, Type, Name, RunCmd) VALUES(2, 1, 1, 'Суточный', 'DT1=\"@1:Дата отчёта\"')",
       }) {
    Exec(cnf, sql);
  }
  // The test's own page beside the web root's files; nothing else is added to the web root.
  WriteFile(Home() + "/WebRoot/tree_clicks.htm", ReadFile(std::string(WEB_TEST_PAGES) + "/tree_clicks.htm"));
  host_testing::RunningHost host(Home());
  ASSERT_TRUE(host.InMainLoop()) << host.child.Err() << ReadFile(Home() + "/Logs/volmora.log");
  ASSERT_TRUE(WaitForListener(port));
  std::string base = "http://admin:admin-pw@127.0.0.1:" + std::to_string(port);
  std::string profile = Home() + "/chromium";
  std::string shot = Pg() ? "" : "pages_quarvis_tree.png";

  std::string data = ClickThrough(profile, base, "QUARVIS",
                                  "[[\"click\",\"Список параметров\",\"rt\",\"Объекты\"],"
                                  "[\"click\",\"Объекты\",\"rt\",\"Ввод \\\"Б\\\" 10 кВ\"],"
                                  "[\"click\",\"Ввод \\\"Б\\\" 10 кВ\",\"rt\",\"Фидер 5 час\"],"
                                  "[\"click\",\"Фидер 5 час\",\"rb\",\"Время [период 3600 сек]\"],"
                                  "[\"fold\",\"Объекты\"]]",
                                  shot);
  EXPECT_EQ(data,
            "clicked Список параметров: Объекты\n"
            "clicked Объекты: Ввод \"Б\" 10 кВ\n"
            "clicked Ввод \"Б\" 10 кВ: Фидер 5 час\n"
            "clicked Фидер 5 час: Время [период 3600 сек]\n"
            "folded Объекты: true true\n"
            "END\n");
  std::string reports = ClickThrough(profile, base, "KALVOR?RID=0&HTML5=1",
                                     "[[\"click\",\"Список отчётов\",\"rb\",\"Ветвь содержит несколько элементов\"],"
                                     "[\"click\",\"Отчёты ПС\",\"rb\",\"Ветвь содержит 1 элементов\"],"
                                     "[\"click\",\"Суточный\",\"rb\",\"необходимо определить значения для меток времени\"],"
                                     "[\"fold\",\"Отчёты ПС\"]]",
                                     Pg() ? "" : "pages_report_tree.png");
  EXPECT_EQ(reports,
            "clicked Список отчётов: Ветвь содержит несколько элементов\n"
            "clicked Отчёты ПС: Ветвь содержит 1 элементов\n"
            "clicked Суточный: необходимо определить значения для меток времени\n"
            "folded Отчёты ПС: true true\n"
            "END\n");

  ASSERT_TRUE(host.child.Signal(SIGTERM));
  EXPECT_TRUE(host.child.Wait(60s).has_value());
}

TEST_P(HostPages, ABrowserWalksThePagesOfTheHost) {
  int port = Prepare("Web.AnonymousPages=sz:*\n");
  int cnf = Open("VolmoraCNF"), data = Open("Volmora");
  for (const char* sql : {
           "INSERT INTO TB_Dim(DimId, Name) VALUES(1, 'кВт*ч')",
           "INSERT INTO TB_Devices(DevId, Name, SerialNumb) VALUES(7, 'Подстанция', 'MK-7')",
           "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId) VALUES(1, 0, 'Объекты', 0, 0)",
           "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period, DimId) "
           "VALUES(2, 1, 'Ввод \"A\" </script><b>x</b>', 1, 7, 2, 1800, 1)",
           "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period, DimId) "
           "VALUES(300, 1, 'Фидер 5', 1, 7, 300, 1, 1)",
           "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period) "
           "VALUES(301, 1, 'Фидер 5 час', 1, 7, 301, 3600)",
       }) {
    Exec(cnf, sql);
  }
  const uint32_t month = ReduceSecond(static_cast<uint32_t>(::time(nullptr)), 2, 0);
  ASSERT_EQ(ODBC_Add2Trend2(data, 2, month + 1800, 12.5, 1), 1);
  const uint32_t day = ReduceSecond(ScanDate("2024/01/15"), 1, 0);
  std::string fields = "300*кВт*ч:";
  for (int j = 0; j < 24; ++j) {
    ASSERT_EQ(ODBC_Add2Trend2(data, 301, day + j * 3600, j * 10 + 0.25, 1), 1);
    fields += std::to_string(j * 10) + ".25:";
  }
  ASSERT_EQ(ODBC_Add2Trend2(data, 300, day, 300, 1), 1);
  ASSERT_EQ(ODBC_FlushTrend(data), 26);
  std::string log;
  for (int i = 1; i <= 26; ++i) log += "paging line " + std::to_string(i) + "\n";
  WriteFile(Home() + "/Logs/paging.log", log);

  host_testing::RunningHost host(Home());
  ASSERT_TRUE(host.InMainLoop()) << host.child.Err() << ReadFile(Home() + "/Logs/volmora.log");
  ASSERT_TRUE(WaitForListener(port));
  base_ = "http://127.0.0.1:" + std::to_string(port);

  // The main page (the web root has no default.htm), its script choosing the report link.
  std::string main = Dom("/");
  EXPECT_TRUE(Contains(main, "Встроенный Web-сервер VolmoraHost")) << main;
  EXPECT_TRUE(Contains(main, "KALVOR?RID=0&amp;HTML5=1")) << "Chromium knows date inputs";
  Get("/");

  // SQL with two columns; the name with its quote and tags is a cell's text.
  std::string sql = Dom("/SQL?Query=ObjId%2CName+FROM+TB_Objects+WHERE+ObjId%3C3+ORDER+BY+ObjId");
  EXPECT_TRUE(Contains(sql, "<td>2</td><td>Ввод \"A\" &lt;/script&gt;&lt;b&gt;x&lt;/b&gt;</td>")) << sql;
  EXPECT_TRUE(Contains(sql, "<td>1</td><td>Объекты</td>"));
  Get("/SQL?Query=ObjId%2CName+FROM+TB_Objects");
  // A statement that would load a library into the host is refused, and the host goes on.
  for (const char* load : {"load_extension(%27libc.so.6%27%2C%27abort%27)", "LOAD_EXTENSION(%27libc.so.6%27)"}) {
    RunResult refused = webtest::Curl({base_ + "/SQL?Query=" + load});  // an error page ends unclosed
    EXPECT_TRUE(Contains(Cp1251ToUtf8(refused.out), "<p>ОШИБКА: ")) << load << refused.out;
  }
  EXPECT_TRUE(host.child.Wait(std::chrono::milliseconds(0)) == std::nullopt) << "the host is alive";

  // The log viewer: 26 lines make two pages.
  std::string page1 = Get("/LOGVIEW?FILE=paging.log&PAGE=1");
  EXPECT_TRUE(Contains(page1, "000025 |   paging line 25\n</textarea>")) << page1;
  EXPECT_FALSE(Contains(page1, "paging line 26"));
  std::string page2 = Dom("/LOGVIEW?FILE=paging.log&PAGE=2");
  EXPECT_TRUE(Contains(page2, "000026 |   paging line 26"));
  EXPECT_FALSE(Contains(page2, "paging line 25\n"));
  EXPECT_TRUE(Contains(page2, "(строк:26 байт:"));
  Get("/LOGVIEW");
  Get("/LOGVIEW?FILE=paging.log");

  // The data view: the tree, a node whose name has a quote and "</script>", a parameter's values.
  std::string tree = Dom("/QUARVIS?OID=0&BODY=1");
  EXPECT_TRUE(Contains(tree, "Список параметров</span>")) << tree;
  std::string children = Dom("/QUARVIS?OID=1&BODY=2");
  EXPECT_TRUE(Contains(children, ">Ввод \"A\" &lt;/script&gt;&lt;b&gt;x&lt;/b&gt;</span>")) << children;
  EXPECT_FALSE(Contains(children, "<b>x</b>"));
  std::string values = Dom("/QUARVIS?OID=2");
  EXPECT_TRUE(Contains(values, "Значение [кВт*ч]")) << values;
  EXPECT_TRUE(Contains(values, "<td>12.5</td><td>O</td>")) << values;
  EXPECT_TRUE(Contains(values, "1800 сек"));
  for (const char* target : {"/QUARVIS", "/QUARVIS?OID=0&BODY=1", "/QUARVIS?OID=1&BODY=2", "/QUARVIS?OID=2"}) {
    Get(target);
  }

  // A chat message with a script in it is shown as text.
  Get("/CHAT?Msg=%3Cscript%3Edocument.title%3D%27owned%27%3C%2Fscript%3E+hi");
  std::string chat = Dom("/CHAT");
  EXPECT_TRUE(Contains(chat, "127.0.0.1: &lt;script&gt;document.title='owned'&lt;/script&gt; hi")) << chat;
  EXPECT_FALSE(Contains(chat, "<title>owned"));

  // The registry as an XML document; the same through an XMLFORM upload as XMLQUERY runs it.
  std::string registry_file = Home() + "/registry.xml";
  webtest::Curl({"-o", registry_file, base_ + "/REGISTRY"});
  std::string xml_check = "import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])";
  EXPECT_EQ(RunProgram({"/usr/bin/python3", "-c", xml_check, registry_file}).status, 0) << ReadFile(registry_file);
  EXPECT_TRUE(Contains(ReadFile(registry_file), "<registry>"));
  Get("/XMLFORM");
  std::string empty = Home() + "/empty.xml";
  WriteFile(empty, "");
  std::string uploaded = Home() + "/uploaded.xml";
  RunResult job = webtest::Curl({"-u", "admin:admin-pw", "-o", uploaded, "-w", "%{content_type}", "-F", "Action=16",
                                 "-F", "Option=", "-F", "file=@" + empty, base_ + "/XMLQUERY"});
  EXPECT_EQ(job.out, "text/xml");
  EXPECT_EQ(RunProgram({"/usr/bin/python3", "-c", xml_check, uploaded}).status, 0) << ReadFile(uploaded);
  EXPECT_TRUE(Contains(ReadFile(uploaded), "<registry>"));

  // The maket of model 30817 for a day of stored values.
  std::string maket = Get("/MAKGEN?CODE=30817&DATE=2024/01/15");
  EXPECT_TRUE(Contains(maket, "<pre>((//30817:20240115:MK-7&quot;Подстанция&quot;:++\r\n(3&quot;Фидер 5&quot;):" +
                                  fields + "==))\r\n</pre>"))
      << maket;
  std::string shown = Dom("/MAKGEN?CODE=30817&DATE=2024/01/15");
  EXPECT_TRUE(Contains(shown, "((//30817:20240115:MK-7\"Подстанция\":++")) << shown;

  std::vector<std::string> check = {"/usr/bin/python3", CHECK_HTML};
  check.insert(check.end(), pages_.begin(), pages_.end());
  RunResult parsed = RunProgram(check, {}, 60s);
  EXPECT_EQ(parsed.status, 0) << parsed.out << parsed.err;

  // The screenshots (a few seconds of Chromium each) are taken once, on the embedded engine.
  for (const auto& [target, name] :
       std::vector<std::pair<std::string, std::string>>{{"/", "main"},
                                                        {"/SQL?Query=ObjId%2CName+FROM+TB_Objects", "sql"},
                                                        {"/LOGVIEW?FILE=paging.log&PAGE=2", "logview"},
                                                        {"/QUARVIS", "quarvis"},
                                                        {"/QUARVIS?OID=2", "quarvis_values"},
                                                        {"/CHAT", "chat"},
                                                        {"/XMLFORM", "xmlform"},
                                                        {"/MAKGEN?CODE=30817&DATE=2024/01/15", "makgen"}}) {
    if (!Pg()) Screenshot(target, name);
  }

  ASSERT_TRUE(host.child.Signal(SIGTERM));
  EXPECT_TRUE(host.child.Wait(60s).has_value());
}

}  // namespace
