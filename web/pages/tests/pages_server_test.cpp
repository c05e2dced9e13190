// The pages in a running web server of this process, on both database engines, with curl as the
// client: the texts and layouts of the pages, what a visitor may and may not reach through them,
// and that every page parses as HTML.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/base/textcode.h"
#include "host/chat/chat_list.h"
#include "host/tasks/taskserv.h"
#include "platform/core/db/tests/db_fixture.h"
#include "platform/core/volmora.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"
#include "web/pages/page_text.h"
#include "web/pages/pages.h"
#include "web/server/dispatch.h"
#include "web/server/tests/web_fixture.h"

using namespace vhost;

using namespace vcommon;

namespace {

using namespace std::chrono_literals;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::WriteFile;
using webtest::Has;

struct PageName {
  const char* name;
  webserver::WebPage page;
};
constexpr PageName kPages[] = {
    {"MAIN", webpages::MainPage},          {"SQL", webpages::SqlPage},
    {"LOGVIEW", webpages::LogViewPage},    {"GUEST", webpages::GuestPage},
    {"GUESTBOOK", webpages::GuestBookPage}, {"CONFIG", webpages::ConfigPage},
    {"QUARVISX", webpages::QuarvisXPage},  {"CHAT", webpages::ChatPage},
    {"QUARVIS", webpages::QuarvisPage},    {"REGISTRY", webpages::RegistryPage},
    {"XMLFORM", webpages::XmlFormPage},    {"XMLQUERY", webpages::XmlQueryPage},
    {"MAKGEN", webpages::MakGenPage},
};

int AnswerAdmin(void*, const char*, char* user, char* password, size_t size) {
  std::snprintf(user, size, "admin");
  std::snprintf(password, size, "admin-pw");
  return 1;
}

class Pages : public dbtest::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(MakeHostNodes(), 1);
    for (const PageName& p : kPages) webserver::RegisterWebPage(p.name, p.page);
    webtest::SetSetting("Web.AnonymousPages", "*");
    // An administrator with every right and a user who may only view reports.
    ASSERT_GT(AddUser("admin", "ad", "admin-pw", 0x7F, 1), 0);
    SetLogonPrompt(AnswerAdmin, nullptr);
    ASSERT_EQ(GetRights("", 1, rtUsers), 0x7F);
    SetLogonPrompt(nullptr, nullptr);
    ASSERT_GT(AddUser("viewer", "vw", "view-pw", rtReports, 1), 0);
    CloseUser();
    cnf_ = Open("VolmoraCNF");
    data_ = Open("Volmora");
    for (const char* sql : {
             "INSERT INTO TB_Dim(DimId, Name) VALUES(1, 'кВт*ч')",
             "INSERT INTO TB_Devices(DevId, Name, SerialNumb) VALUES(7, 'Подстанция', 'MK-7')",
             "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId) VALUES(1, 0, 'Объекты', 0, 0)",
             "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period, DimId) "
             "VALUES(2, 1, 'Ввод \"A\" </script><b>x</b>', 1, 7, 2, 48, 1)",
             "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period) VALUES(3, 1, 'Папка', 0, 0, 0, 0)",
             "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period, DimId) "
             "VALUES(300, 1, 'Фидер 5', 1, 7, 300, 1, 1)",
             "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period) "
             "VALUES(301, 1, 'Фидер 5 час', 1, 7, 301, 3600)",
         }) {
      Exec(cnf_, sql);
    }
    chat::Clear();
    pages_ = Home() + "/pages";
    ASSERT_EQ(::mkdir(pages_.c_str(), 0755), 0);
  }
  void TearDown() override {
    for (const PageName& p : kPages) webserver::RegisterWebPage(p.name, nullptr);
    DbTest::TearDown();
  }

  // The answer (head and body) to a GET; the body is also kept for the HTML check.
  std::string Get(const webtest::ServerTask& server, const std::string& target, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-i"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(server.Url(target));
    RunResult r = webtest::Curl(args);
    EXPECT_EQ(r.status, 0) << target << ": " << r.err;
    std::string body = r.out.substr(r.out.find("\r\n\r\n") + 4);
    std::string file = pages_ + "/" + std::to_string(++saved_) + ".html";
    if (Has(r.out, "text/html")) WriteFile(file, body);
    return Cp1251ToUtf8(r.out);
  }
  static std::string Body(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

  void ExpectEveryPageParses() {
    std::vector<std::string> argv = {"/usr/bin/python3", CHECK_HTML};
    for (int i = 1; i <= saved_; ++i) {
      std::string f = pages_ + "/" + std::to_string(i) + ".html";
      struct stat st {};
      if (::stat(f.c_str(), &st) == 0) argv.push_back(f);
    }
    RunResult check = RunProgram(argv, {}, 60s);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }

  int cnf_ = 0, data_ = 0;
  std::string pages_;
  int saved_ = 0;
};
VOLMORA_ON_BOTH_ENGINES(Pages);

TEST_P(Pages, MainGuestControlAndChatPages) {
  webtest::ServerTask server;
  std::string main = Get(server, "/MAIN");
  EXPECT_TRUE(Has(main, "<p align=center><span style='color:red'><b>Встроенный Web-сервер VolmoraHost</b></span></p>"));
  EXPECT_TRUE(Has(main, "<p><a href='../main.htm' target='_self'>ДОП.СТРАНИЦА</a>&nbsp;&nbsp;&nbsp;- выполнение "
                        "страницы WebRoot/main.htm</p>"))
      << main;
  EXPECT_TRUE(Has(main, "</BODY></HTML>"));

  std::string guest = Get(server, "/GUEST");
  EXPECT_TRUE(Has(guest, "<form name='myForm' action='GUESTBOOK' method='post'>"));
  RunResult posted = webtest::Curl({"--data-binary", "name=%D0%98%D0%B2%D0%B0%D0%BD&message=Hi+there%21%",
                                    server.Url("/GUESTBOOK")});
  EXPECT_TRUE(Has(Cp1251ToUtf8(posted.out), "<p>Ваше сообщение записано в гостевую книгу.</p>"));
  webtest::Curl({"-X", "POST", server.Url("/GUESTBOOK")});  // an empty entry is written too
  std::string book = ReadFile(Home() + "/Logs/WebGuest.log");
  EXPECT_TRUE(Has(book, " [127.0.0.1]\nname=Иван&message=Hi there!%\n")) << book;
  EXPECT_EQ(book.back(), '\n');
  EXPECT_EQ(book.substr(book.size() - 14), "  [127.0.0.1]\n") << "an empty entry: time, two blanks, the address";

  // The test page (no page name reaches it; here it stands in for GUEST).
  webserver::RegisterWebPage("GUEST", webpages::TestPage);
  std::string test = Get(server, "/GUEST");
  webserver::RegisterWebPage("GUEST", webpages::GuestPage);
  EXPECT_TRUE(Has(test, "<form action='GUESTBOOK' method='get'>"));
  size_t days = 0;
  for (size_t at = test.find("<OPTION value='"); at != std::string::npos; at = test.find("<OPTION value='", at + 1)) ++days;
  EXPECT_EQ(days, 41u);
  EXPECT_TRUE(Has(test, "<input type='hidden' name='RID' value='123'><input type='submit' value='Установить'>"));
  // A full guest book moves aside and a new one begins.
  webtest::SetSetting("Web.GuestBookLimit", "100");
  webtest::Curl({"--data-binary", std::string(120, 'z'), server.Url("/GUESTBOOK")});
  webtest::Curl({"--data-binary", "after", server.Url("/GUESTBOOK")});
  EXPECT_TRUE(Has(ReadFile(Home() + "/Logs/WebGuest.log1"), std::string(120, 'z')));
  EXPECT_TRUE(Has(ReadFile(Home() + "/Logs/WebGuest.log"), "]\nafter"));
  EXPECT_FALSE(Has(ReadFile(Home() + "/Logs/WebGuest.log"), "zzz"));

  std::string config = Get(server, "/CONFIG");
  EXPECT_TRUE(Has(config, "<TITLE>Конфигуратор АСКУЭ Volmora ["));
  EXPECT_TRUE(Has(config, "CODEBASE=\"../Ostrel.ocx#version=1,0,0,3\""));
  EXPECT_TRUE(Has(config, "<PARAM NAME=ServerLink VALUE=\"TCP:5000/SOCKET:127.0.0.1\">")) << config;
  EXPECT_TRUE(Has(Get(server, "/QUARVISX"), "CODEBASE=\"../Quarvis.ocx#version=1,0,0,27\""));

  std::string chat = Get(server, "/CHAT?Msg=Hello+world%21");
  EXPECT_TRUE(Has(chat, "Connection: keep-alive\r\n"));
  // The header says what the server does: a client that does not keep the connection is told so.
  EXPECT_TRUE(Has(Get(server, "/CHAT", {"--http1.0"}), "Connection: close\r\n"));
  EXPECT_TRUE(Has(chat, "<meta http-equiv='Refresh' content='10;URL=/CHAT'>"));
  EXPECT_TRUE(Has(chat, "127.0.0.1: Hello world!\r\n\r\n</textarea>")) << chat;
  chat = Get(server, "/CHAT?Msg=%3C%2Ftextarea%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E");
  EXPECT_TRUE(Has(chat, "127.0.0.1: &lt;/textarea&gt;&lt;script&gt;alert(1)&lt;/script&gt;\r\n")) << chat;
  EXPECT_FALSE(Has(chat, "<script>alert"));
  // Long messages in Cyrillic: 125 letters arrive whole; past 1,023 bytes the text is cut
  // between letters, never inside one.
  std::string letters;
  for (int i = 0; i < 125; ++i) letters += i % 2 == 0 ? "ж" : "Ё";
  Get(server, "/CHAT?Msg=" + webpages::UrlValue(letters));
  std::string many;
  for (int i = 0; i < 600; ++i) many += "щ";
  Get(server, "/CHAT?Msg=x" + webpages::UrlValue(many));
  std::vector<chat::chatmsg> all = chat::Since(0);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].text, "Hello world!\r\n");
  EXPECT_EQ(all[1].text, "</textarea><script>alert(1)</script>\r\n") << "kept as typed";
  EXPECT_EQ(all[2].text, letters + "\r\n");
  std::string cut = "x";
  for (int i = 0; i < 511; ++i) cut += "щ";
  EXPECT_EQ(all[3].text, cut + "\r\n");
  ExpectEveryPageParses();
}

TEST_P(Pages, SqlPageRunsOneReadingStatement) {
  webtest::ServerTask server;
  std::string empty = Get(server, "/SQL");
  EXPECT_TRUE(Has(empty, "<FONT  SIZE='-2' COLOR='#AA0000'>Список таблиц:")) << empty;
  EXPECT_TRUE(Has(empty, "TB_Objects") || Has(empty, "tb_objects"));
  EXPECT_TRUE(Has(Body(empty), "</FONT></TABLE></BODY></HTML>")) << "no statement: an empty table end";

  std::string name_id = "<p>ВЫПОЛНЕНО</p><TABLE Width='100%' CellSpacing=0 CellPadding=0 Border=3><TR>";
  std::string two = Get(server, "/SQL?Query=ObjId%2CName+FROM+TB_Objects+WHERE+ObjId%3C3+ORDER+BY+ObjId");
  EXPECT_TRUE(Has(two, name_id)) << two;
  EXPECT_TRUE(Has(two, "<TD>1</TD><TD>Объекты</TD></TR><TR><TD>2</TD><TD>Ввод &quot;A&quot; "
                       "&lt;/script&gt;&lt;b&gt;x&lt;/b&gt;</TD></TR></TABLE>"))
      << two;
  EXPECT_TRUE(Has(two, "value='ObjId,Name FROM TB_Objects WHERE ObjId&lt;3 ORDER BY ObjId'"));

  struct Refused {
    std::string query;
    const char* said;
  } refused[] = {
      {"1%3B+DELETE+FROM+TB_Objects", "разрешён только один оператор"},
      {"*+FROM+TB_User", "таблица пользователей недоступна"},
      {"*+FROM+%22tb_user%22", "таблица пользователей недоступна"},
      {"*+FROM+U%26%22tb%5C005fuser%22", "такие обращения"},
      {"query_to_xml(%27select+1%27%2Ctrue%2Ctrue%2C%27%27)", "такие обращения"},
      {"load_extension(%27libc.so.6%27%2C%27abort%27)", "функции, выходящие за пределы базы"},
      {"Load_Extension+(%27libc.so.6%27)", "функции, выходящие за пределы базы"},
      {"pg_read_file(%27%2Fetc%2Fpasswd%27)", "функции, выходящие за пределы базы"},
      {"%22PG_READ_BINARY_FILE%22(%27%2Fetc%2Fpasswd%27)", "функции, выходящие за пределы базы"},
      {"pg_catalog.pg_ls_dir(%27.%27)", "функции, выходящие за пределы базы"},
      {"lo_import(%27%2Fetc%2Fpasswd%27)", "функции, выходящие за пределы базы"},
      {"dblink(%27host%3Dx%27%2C%27select+1%27)", "функции, выходящие за пределы базы"},
      {"pg_terminate_backend(1)", "функции, выходящие за пределы базы"},
      {"pg_sleep(100)", "функции, выходящие за пределы базы"},
      {"set_config(%27default_transaction_read_only%27%2C%27off%27%2Cfalse)", "функции, выходящие за пределы базы"},
      {"ts_stat(%27select+1%27)", "функции, выходящие за пределы базы"},
      {"ObjId+FROM+TB_Objects+WHERE+Name%3D%27" + std::string(1020, 'x') + "%27", "оператор длиннее 1023 байт"},
  };
  for (const Refused& r : refused) {
    std::string page = Get(server, std::string("/SQL?Query=") + r.query);
    EXPECT_TRUE(Has(page, std::string("<p>ОШИБКА: ") + r.said)) << r.query << page;
  }
  // A statement of up to 1023 bytes runs whole.
  std::string head = "ObjId FROM TB_Objects WHERE Name<>'", tail = "' AND ObjId=1";
  std::string longest = head + std::string(1023 - head.size() - tail.size(), 'y') + tail;
  std::string whole = Get(server, "/SQL?Query=" + webpages::UrlValue(longest));
  EXPECT_TRUE(Has(whole, "<p>ВЫПОЛНЕНО</p>")) << whole.substr(0, 2000);
  EXPECT_TRUE(Has(whole, "<TD>1</TD></TR></TABLE>")) << whole.substr(0, 2000);
  // A result of more rows than the page shows ends with a note.
  std::string many = Get(server, "/SQL?Query=x+FROM+(WITH+RECURSIVE+c(x)+AS+(SELECT+1+UNION+ALL+SELECT+x%2B1+FROM+c+"
                                 "WHERE+x%3C10005)+SELECT+x+FROM+c)+t");
  EXPECT_TRUE(Has(many, "<TD>10000</TD></TR></TABLE><p>Показаны первые 10000 строк</p></BODY></HTML>"))
      << many.substr(many.size() > 300 ? many.size() - 300 : 0);
  EXPECT_FALSE(Has(many, "<TD>10001</TD>"));

  std::string error = Get(server, "/SQL?Query=nothing+FROM+NoSuchTable");
  EXPECT_TRUE(Has(error, "<p>ОШИБКА: ")) << error;
  // Refusals and errors are in the server's log (with the user, when the page asked for one).
  std::string log = ReadFile(Home() + "/Logs/VolmoraWeb.log");
  EXPECT_TRUE(Has(log, "SQL пользователя '': ОШИБКА: функции, выходящие за пределы базы, не разрешены\n")) << log;
  EXPECT_TRUE(Has(log, "SQL пользователя '': ОШИБКА: оператор длиннее 1023 байт\n")) << log;
  EXPECT_FALSE(Has(error, "</BODY></HTML>")) << "an error ends the page";
  EXPECT_EQ(Query(cnf_, "SELECT count(*) FROM TB_Objects")[0][0], "5");
  if (Pg()) {  // a function that writes is refused by the read-only connection
    Exec(cnf_, "CREATE SEQUENCE page_seq");
    std::string write = Get(server, "/SQL?Query=nextval(%27page_seq%27)");
    EXPECT_TRUE(Has(write, "<p>ОШИБКА: ")) << write;
    EXPECT_TRUE(Has(write, "read-only")) << write;
  }
  // Only users with the configuration right reach it.
  webtest::SetSetting("Web.AnonymousPages", "");
  webtest::ServerTask gated;
  EXPECT_TRUE(Has(Get(gated, "/SQL"), "HTTP/1.1 401 Unauthorized"));
  EXPECT_TRUE(Has(Get(gated, "/SQL", {"-u", "viewer:view-pw"}), "HTTP/1.1 403 Forbidden"));
  EXPECT_TRUE(Has(Get(gated, "/SQL", {"-u", "admin:admin-pw"}), "HTTP/1.1 200 OK"));
  EXPECT_TRUE(Has(Get(gated, "/SQL?Query=nothing+FROM+NoSuchTable", {"-u", "admin:admin-pw"}), "<p>ОШИБКА: "));
  EXPECT_TRUE(Has(ReadFile(Home() + "/Logs/VolmoraWeb.log"), "SQL пользователя 'admin': ОШИБКА: "));
}

// A statement that would run for hours ends at the page time limit on either engine, and the
// server answers its other clients meanwhile.
TEST_P(Pages, ALongStatementEndsAtThePageTimeLimitWhileOthersAreAnswered) {
  WriteFile(Home() + "/WebRoot/quick.htm", "quick page");
  webserver::ServerOptions options;
  options.page_limit_ms = 4000;  // "Web.PageTimeLimit" (s)
  webtest::ServerTask server(options);
  std::string endless = Pg() ? "count(*) FROM generate_series(1, 10000000000)"
                             : "count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                               "WHERE x < 10000000000) SELECT x FROM c) t";
  testing_support::ChildProcess sql({"/usr/bin/curl", "-sS", "--max-time", "120",
                                     server.Url("/SQL?Query=" + webpages::UrlValue(endless))});
  ASSERT_TRUE(testing_support::WaitFor([&] { return Has(server.Console(), "*** START EXECUTE SQL"); }, 60s));
  EXPECT_EQ(webtest::Curl({server.Url("/quick.htm")}).out, "quick page");
  EXPECT_FALSE(sql.Wait(0ms).has_value()) << "the statement was still running";
  ASSERT_TRUE(sql.Wait(120s).has_value());
  std::string stopped = Cp1251ToUtf8(sql.Out());
  EXPECT_TRUE(Has(stopped, "<p>ОШИБКА: оператор остановлен: не выполнен за 4 с (Web.PageTimeLimit)</p>"))
      << sql.Out() << sql.Err();
  EXPECT_FALSE(Has(stopped, "ВЫПОЛНЕНО"));
  EXPECT_TRUE(Has(ReadFile(Home() + "/Logs/VolmoraWeb.log"), "ОШИБКА: оператор остановлен: не выполнен за 4 с"));
  // The page's connection is gone with its limit: the next statement runs.
  EXPECT_TRUE(Has(Get(server, "/SQL?Query=count(*)+FROM+TB_Objects"), "<TD>5</TD>"));
}

// Ten statements that would run for hours, sent by a user with the SQL right, take no more than
// their share of the places: a static page on a connection that logged on before and a new logon
// are answered while every statement still runs; each statement then ends at the page time
// limit and says it was stopped. (The fault held both until the statements' limit.)
TEST_P(Pages, TenLongStatementsLeaveAStaticPageAndALogonTheirPlaces) {
  webtest::SetSetting("Web.AnonymousPages", "");
  WriteFile(Home() + "/WebRoot/quick.htm", "quick page");
  webserver::ServerOptions options;
  options.page_limit_ms = 15000;  // long beside the answers looked for
  webtest::ServerTask server(options);
  const std::string quick = "GET /quick.htm HTTP/1.1\r\nHost: x\r\nAuthorization: Basic YWRtaW46YWRtaW4tcHc=\r\n\r\n";
  int kept = testing_support::ConnectTcp(server.Port());
  ASSERT_GE(kept, 0);
  auto answer = [&](int fd) {
    std::string got;
    testing_support::WaitFor(
        [&] {
          got += testing_support::ReceiveFor(fd, 50ms);
          return Has(got, "quick page");
        },
        60s);
    return got;
  };
  testing_support::SendAll(kept, quick);
  ASSERT_TRUE(Has(answer(kept), "quick page"));

  std::string endless = Pg() ? "count(*) FROM generate_series(1, 10000000000)"
                             : "count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                               "WHERE x < 10000000000) SELECT x FROM c) t";
  std::vector<std::unique_ptr<testing_support::ChildProcess>> statements;
  for (int i = 0; i < 10; ++i) {
    statements.push_back(std::make_unique<testing_support::ChildProcess>(std::vector<std::string>{
        "/usr/bin/curl", "-sS", "--max-time", "180", "-u", "admin:admin-pw",
        server.Url("/SQL?Query=" + webpages::UrlValue(endless))}));
  }
  auto begun = [&] {
    std::string console = server.Console();
    size_t n = 0;
    for (size_t at = console.find("*** START EXECUTE SQL"); at != std::string::npos;
         at = console.find("*** START EXECUTE SQL", at + 1)) {
      ++n;
    }
    return n;
  };
  ASSERT_TRUE(testing_support::WaitFor([&] { return begun() >= 5; }, 60s));
  auto running = [&] {
    for (auto& s : statements) {
      if (s->Wait(0ms).has_value()) return false;
    }
    return true;
  };
  testing_support::SendAll(kept, quick);
  EXPECT_TRUE(Has(answer(kept), "quick page"));
  EXPECT_TRUE(running()) << "the static page came while every statement ran";
  EXPECT_EQ(webtest::Curl({"-u", "admin:admin-pw", server.Url("/quick.htm")}).out, "quick page");
  EXPECT_TRUE(running()) << "the logon came while every statement ran";
  EXPECT_EQ(begun(), 5u) << "the database pages' share of the places";
  for (auto& s : statements) {
    ASSERT_TRUE(s->Wait(180s).has_value());
    std::string page = Cp1251ToUtf8(s->Out());
    EXPECT_TRUE(Has(page, "<p>ОШИБКА: оператор остановлен: не выполнен за 15 с (Web.PageTimeLimit)</p>")) << page;
    EXPECT_FALSE(Has(page, "ВЫПОЛНЕНО")) << page;
  }
  ::close(kept);
}

// Peak resident memory of this process since the last reset (kB), and its reset.
long long PeakKb() {
  std::string status = ReadFile("/proc/self/status");
  size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::atoll(status.c_str() + at + 6);
}
bool ResetPeak() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// Ten statements that each make a value of 20 MB at once: refused by the value limit, they leave
// this process's memory where it was; a long value within the limit shows its first 511
// characters. (The fault read each value whole, and four of 150 MB took the host to 4 GB.)
TEST_P(Pages, HugeValuesStayWithinTheValueLimit) {
  webserver::ServerOptions options;
  options.value_limit = 1u << 20;  // "Web.ValueLimit"
  webtest::ServerTask server(options);
  std::string long_text = Pg() ? "repeat('0', 800000)" : "hex(zeroblob(400000))";
  std::string shown = Get(server, "/SQL?Query=" + webpages::UrlValue(long_text));
  EXPECT_TRUE(Has(shown, "<p>ВЫПОЛНЕНО</p>")) << shown.substr(0, 2000);
  EXPECT_TRUE(Has(shown, "<TD>" + std::string(511, '0') + "</TD>")) << shown.substr(0, 2000);

  std::string huge = Pg() ? "decode(repeat('00', 20000000), 'hex')" : "hex(zeroblob(20000000))";
  ASSERT_TRUE(ResetPeak());
  const long long before = PeakKb();
  std::vector<std::unique_ptr<testing_support::ChildProcess>> statements;
  for (int i = 0; i < 10; ++i) {
    statements.push_back(std::make_unique<testing_support::ChildProcess>(std::vector<std::string>{
        "/usr/bin/curl", "-sS", "--max-time", "180", server.Url("/SQL?Query=" + webpages::UrlValue(huge))}));
  }
  for (auto& s : statements) {
    ASSERT_TRUE(s->Wait(180s).has_value());
    std::string page = Cp1251ToUtf8(s->Out());
    EXPECT_TRUE(Has(page, "<p>ОШИБКА: оператор остановлен: значение длиннее 1048576 байт (Web.ValueLimit)</p>"))
        << page.substr(0, 3000);
    EXPECT_FALSE(Has(page, "ВЫПОЛНЕНО"));
  }
  EXPECT_LT(PeakKb() - before, 150 * 1024) << "kB more at the peak than before the statements";
}

// The page reaches neither the user table nor the catalogs and statistics, however the statement
// spells them: refused by what it reads. On PostgreSQL it runs as the role of Web.SqlRole.
TEST_P(Pages, TheSqlPageReachesNoCatalogNorTheUserTable) {
  Exec(cnf_, "CREATE VIEW v_people AS SELECT * FROM TB_User");
  if (Pg()) Exec(cnf_, "ANALYZE TB_User");  // the statistics then hold the users' hashes
  webtest::ServerTask server;
  std::vector<std::string> refused = {"*+FROM+v_people", "(SELECT+max(PassHash)+FROM+v_people)"};
  if (Pg()) {
    refused.insert(refused.end(), {webpages::UrlValue("attname, histogram_bounds::text FROM pg_stats WHERE tablename='tb_'||'user'"),
                                   webpages::UrlValue("* FROM pg_catalog.pg_statistic"),
                                   webpages::UrlValue("table_name FROM information_schema.columns")});
  } else {
    refused.insert(refused.end(), {webpages::UrlValue("sql FROM sqlite_master"), webpages::UrlValue("* FROM sqlite_stat1")});
  }
  for (const std::string& query : refused) {
    std::string page = Get(server, "/SQL?Query=" + query);
    EXPECT_TRUE(Has(page, "<p>ОШИБКА: ")) << query << page;
    EXPECT_FALSE(Has(page, "$y$")) << "no hash: " << query;
  }
  if (!Pg()) return;
  Exec(cnf_, "CREATE ROLE volmora_sql NOLOGIN");
  Exec(cnf_, "GRANT SELECT ON ALL TABLES IN SCHEMA public TO volmora_sql");
  Exec(cnf_, "REVOKE SELECT ON TB_User FROM volmora_sql");
  Exec(cnf_, "GRANT volmora_sql TO CURRENT_USER");
  webtest::SetSetting("Web.SqlRole", "volmora_sql");
  webtest::ServerTask as_role;
  EXPECT_TRUE(Has(Get(as_role, "/SQL?Query=current_user"), "<TD>volmora_sql</TD>"));
  EXPECT_TRUE(Has(Get(as_role, "/SQL?Query=count(*)+FROM+TB_Objects"), "<TD>5</TD>"));
  webtest::SetSetting("Web.SqlRole", "no_such_role");
  webtest::ServerTask no_role;
  EXPECT_TRUE(Has(Get(no_role, "/SQL?Query=1"), "<p>ОШИБКА: роль базы данных из настройки Web.SqlRole недоступна</p>"));
}

TEST_P(Pages, LogViewerPagesAFileAndStaysInTheLogsFolder) {
  std::string lines, lines25;
  for (int i = 1; i <= 26; ++i) {
    lines += "line " + std::to_string(i) + (i == 3 ? " <script>alert(3)</script>" : "") + "\n";
    if (i <= 25) lines25 += "x\n";
  }
  WriteFile(Home() + "/Logs/a.log", lines);
  WriteFile(Home() + "/Logs/b.log.1", lines25);
  WriteFile(Home() + "/Logs/notes.txt", "not a log\n");
  WriteFile(Home() + "/secret.log", "outside\n");
  webtest::ServerTask server;
  std::string list = Get(server, "/LOGVIEW");
  EXPECT_TRUE(Has(list, "<A HREF='LOGVIEW?FILE=a.log&PAGE=99999'>a.log</A>"));
  EXPECT_TRUE(Has(list, "<A HREF='LOGVIEW?FILE=b.log.1&PAGE=99999'>b.log.1</A>"));
  EXPECT_FALSE(Has(list, "notes.txt"));
  EXPECT_TRUE(Has(list, "<A HREF='../MAIN'>возврат на главную страницу</A>"));

  std::string last = Get(server, "/LOGVIEW?FILE=a.log&PAGE=99999");
  EXPECT_TRUE(Has(last, "<Caption align=Center>Файл a.log (строк:26 байт:" + std::to_string(lines.size()) + ")"));
  EXPECT_TRUE(Has(last, "<TH><A HREF='LOGVIEW?FILE=a.log&PAGE=1'>Предыдущая страница</A></TH>"));
  EXPECT_TRUE(Has(last, "<TH><A HREF='LOGVIEW?FILE=a.log&PAGE=3'>Следующая страница</A></TH>"));
  EXPECT_TRUE(Has(last, "rows=25 cols=120>000026 |   line 26\n</textarea>")) << last;
  std::string first = Get(server, "/LOGVIEW?FILE=a.log&PAGE=0");
  EXPECT_TRUE(Has(first, "000001 |   line 1\n"));
  EXPECT_TRUE(Has(first, "000003 |   line 3 &lt;script&gt;alert(3)&lt;/script&gt;\n"));
  EXPECT_TRUE(Has(first, "000025 |   line 25\n</textarea>"));
  EXPECT_TRUE(Has(first, "PAGE=1'>Предыдущая страница"));
  std::string empty_second = Get(server, "/LOGVIEW?FILE=b.log.1&PAGE=99999");
  EXPECT_TRUE(Has(empty_second, "(строк:25 байт:50)"));
  EXPECT_TRUE(Has(empty_second, "cols=120></textarea>"));
  EXPECT_TRUE(Has(empty_second, "PAGE=3'>Следующая страница"));
  EXPECT_TRUE(Has(Get(server, "/LOGVIEW?PAGE=1"), "-- просмотр volmora.log</TITLE>"));

  std::string threads = Get(server, "/THRLOG");
  EXPECT_TRUE(Has(threads, "-- просмотр VolmoraHost_ThrLog.log</TITLE>")) << threads;
  EXPECT_TRUE(Has(threads, "<A href='THRLOG'>Обновить просмотр</A>"));

  std::string whole = Get(server, "/LOGVIEW?FILE=a.log&WHOLE=1");
  EXPECT_TRUE(Has(whole, "Content-Type: text/plain; charset=utf-8\r\n"));
  EXPECT_EQ(Body(whole), lines);
  for (const char* name : {"..%2Fsecret.log", "../secret.log", "notes.txt", "%2Fetc%2Fpasswd", "..",
                           "..%2FSettings%2Fregistry.ini", "missing.log"}) {
    std::string page = Get(server, std::string("/LOGVIEW?FILE=") + name);
    EXPECT_TRUE(Has(page, "</TITLE></HEAD><BODY></BODY></HTML>")) << name << page;
    EXPECT_FALSE(Has(page, "outside")) << name;
    std::string raw = Get(server, std::string("/LOGVIEW?FILE=") + name + "&WHOLE=1");
    EXPECT_TRUE(Has(raw, "HTTP/1.1 404 Not Found")) << name;
    EXPECT_FALSE(Has(raw, "outside")) << name;
  }
  ExpectEveryPageParses();
}

TEST_P(Pages, DataViewWalksTheTreeAndShowsValues) {
  const uint32_t month = ReduceSecond(static_cast<uint32_t>(::time(nullptr)), 2, 0);
  ASSERT_EQ(ODBC_Add2Trend2(data_, 2, month + 3600, 12.5, 1), 1);
  ASSERT_EQ(ODBC_Add2Trend2(data_, 2, month + 7200, -3, 0x13), 1);
  // Awkward values: each shown as stored, to 15 significant digits, without an exponent.
  const struct {
    double value;
    const char* text;
  } awkward[] = {
      {0.000123456789, "0.000123456789"}, {-1e-7, "-0.0000001"},     {-2.5e-6, "-0.0000025"},
      {1e-5, "0.00001"},                  {12345678901.2345, "12345678901.2345"}, {98765432.1234, "98765432.1234"},
      {999999999, "999999999"},           {1235115.891, "1235115.891"}, {123456.789012, "123456.789012"},
      {1.2e10, "12000000000"},            {0.1 + 0.2, "0.3"},           {-0.0, "0"},
  };
  uint32_t at = month + 3 * 3600;
  for (const auto& a : awkward) ASSERT_EQ(ODBC_Add2Trend2(data_, 2, at += 3600, a.value, 1), 1);
  ASSERT_EQ(ODBC_FlushTrend(data_), static_cast<int>(2 + std::size(awkward)));
  webtest::ServerTask server;
  std::string frames = Get(server, "/QUARVIS");
  EXPECT_TRUE(Has(frames, "<frameset frameborder='1' rows='30,70'><frame name='rt' src='QUARVIS?OID=0&BODY=1'>"));
  EXPECT_TRUE(Has(Get(server, "/QUARVIS?OID=0&BODY=1"), "var pelTree=new PelvoTree({aAsChild:true});"));
  std::string children = Get(server, "/QUARVIS?OID=1&BODY=2");
  EXPECT_TRUE(Has(children, "var t = parent.rt.find(parent.rt.t0, 1);"));
  EXPECT_TRUE(Has(children, "{onclick:'u(this)',r:2,o:2}).insert('Ввод \\x26quot;A\\x26quot; "
                            "\\x26lt;/script\\x26gt;\\x26lt;b\\x26gt;x\\x26lt;/b\\x26gt;'),true));"))
      << children;
  EXPECT_TRUE(Has(children, "{onclick:'u(this)',r:0,o:3}).insert('Папка'),false));"));

  std::string values = Get(server, "/QUARVIS?OID=2");
  EXPECT_TRUE(Has(values, "<TR><TH>Время [период 48 сек]</TH><TH Width=25%>Значение [кВт*ч]</TH>")) << values;
  // The value cells in the order of time.
  std::vector<std::string> cells;
  for (size_t row = values.find("<TR><TD> "); row != std::string::npos; row = values.find("<TR><TD> ", row + 1)) {
    const size_t value = values.find("</TD><TD>", row) + 9;
    cells.push_back(values.substr(value, values.find("</TD>", value) - value));
  }
  std::vector<std::string> expected = {"12.5", "-3"};
  for (const auto& a : awkward) expected.push_back(a.text);
  EXPECT_EQ(cells, expected) << values;
  EXPECT_TRUE(Has(values, "<TD>12.5</TD><TD>O</TD>"));
  EXPECT_TRUE(Has(values, "<TD>-3</TD><TD>HP</TD>"));
  EXPECT_TRUE(Has(values, "</TABLE></BODY></HTML>"));
  std::string folder = Get(server, "/QUARVIS?OID=3&BODY=3");
  EXPECT_TRUE(Has(folder, "<p>   Измерительные параметры отсутствуют</p></BODY></HTML>")) << folder;
  EXPECT_TRUE(Has(Get(server, "/QUARVIS?OID=999"), "<p>   Измерительные параметры отсутствуют</p>"));
  // A day that holds no value: the table without rows.
  std::string none = Get(server, "/QUARVIS?OID=2&FROM=2001-01-01&TO=2001-01-02");
  EXPECT_TRUE(Has(none, "value='2001-01-01'"));
  EXPECT_FALSE(Has(none, "<TD>"));
  ExpectEveryPageParses();
}

TEST_P(Pages, XmlJobPagesRunWithTheRightsOfTheirOperations) {
  webtest::ServerTask server;
  std::string registry = Get(server, "/REGISTRY");
  EXPECT_TRUE(Has(registry, "Content-Type: text/xml\r\n"));
  EXPECT_TRUE(Has(registry, "<registry>"));
  std::string form = Get(server, "/XMLFORM");
  EXPECT_TRUE(Has(form, "<OPTION value=16>Текущий реестр</OPTION>"));

  std::string empty = Home() + "/empty.xml";
  WriteFile(empty, "");
  auto upload = [&](const std::string& action, std::vector<std::string> more) {
    std::vector<std::string> args = {"-i", "-F", "Action=" + action, "-F", "Option=", "-F", "file=@" + empty};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(server.Url("/XMLQUERY"));
    return webtest::Curl(args).out;
  };
  std::string as_admin = upload("16", {"-u", "admin:admin-pw"});
  EXPECT_TRUE(Has(as_admin, "HTTP/1.1 200 OK")) << as_admin;
  EXPECT_TRUE(Has(as_admin, "Content-Type: text/xml\r\n"));
  EXPECT_TRUE(Has(as_admin, "<registry>"));
  EXPECT_TRUE(Has(upload("16", {}), "HTTP/1.1 401 Unauthorized")) << "an operation always needs its user";
  EXPECT_TRUE(Has(upload("2", {"-u", "viewer:view-pw"}), "HTTP/1.1 403 Forbidden"));
  // The registry is one document with one right, whichever page gives it.
  std::string registry_as_viewer = upload("16", {"-u", "viewer:view-pw"});
  EXPECT_TRUE(Has(registry_as_viewer, "HTTP/1.1 403 Forbidden")) << registry_as_viewer;
  EXPECT_FALSE(Has(registry_as_viewer, "<registry>"));
  EXPECT_TRUE(Has(upload("0", {"-u", "viewer:view-pw"}), "HTTP/1.1 200 OK")) << "an export is a report";
  EXPECT_TRUE(Has(upload("99", {"-u", "admin:admin-pw"}), "HTTP/1.1 403 Forbidden"));
  // An uploaded import with the right: its values reach the archive.
  std::string doc = Home() + "/import.xml";
  WriteFile(doc, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><volmoraxml><data><select><device serialnumb=\"MK-7\">"
                 "<par memind=\"2\"><p t=\"20240101\" v=\"42.5\"/></par></device></select></data></volmoraxml>");
  RunResult imported = webtest::Curl({"-i", "-u", "admin:admin-pw", "-F", "Action=3", "-F", "Option=", "-F",
                                      "file=@" + doc + ";type=text/xml", server.Url("/XMLQUERY")});
  EXPECT_TRUE(Has(imported.out, "HTTP/1.1 200 OK")) << imported.out;
  EXPECT_EQ(Query(data_, "SELECT Val FROM Trend WHERE ObjId=2")[0][0], "42.5");
  // Text that is no document is never taken for the name of a file.
  WriteFile(Home() + "/name.txt", Home() + "/import.xml");
  std::string as_name = Cp1251ToUtf8(webtest::Curl({"-u", "admin:admin-pw", "-F", "Action=3", "-F", "Option=",
                                                    "-F", "file=@" + Home() + "/name.txt", server.Url("/XMLQUERY")})
                                         .out);
  EXPECT_FALSE(Has(as_name, "файл " + Home())) << as_name;

  // MAKGEN: the frame around the generator's fragment.
  const uint32_t day = ReduceSecond(ScanDate("2024/01/15"), 1, 0);
  for (int j = 0; j < 24; ++j) ASSERT_EQ(ODBC_Add2Trend2(data_, 301, day + j * 3600, j + 0.5, 1), 1);
  ASSERT_EQ(ODBC_Add2Trend2(data_, 300, day, 300, 1), 1);
  ASSERT_EQ(ODBC_FlushTrend(data_), 25);
  std::string maket = Get(server, "/MAKGEN?CODE=30817&DATE=2024/01/15");
  EXPECT_TRUE(Has(maket, "Content-Type: text/html; charset=windows-1251\r\n"));
  std::string fields = "300*кВт*ч:";
  for (int j = 0; j < 24; ++j) fields += std::to_string(j) + ".5:";
  EXPECT_TRUE(Has(maket, "<pre>((//30817:20240115:MK-7&quot;Подстанция&quot;:++\r\n(3&quot;Фидер 5&quot;):" + fields +
                             "==))\r\n</pre>"))
      << maket;
  EXPECT_TRUE(Has(maket, "</pre>\n</BODY></HTML>"));
  EXPECT_TRUE(Has(Get(server, "/MAKGEN?CODE=12345"), "<p>ОШИБКА: Макет 12345 не поддерживается"));
  ExpectEveryPageParses();
}

// An export larger than an answer may hold is stopped and refused, never built whole in memory;
// a smaller one comes as before.
TEST_P(Pages, AnXmlQueryAnswerPastTheAnswerLimitIsRefused) {
  const uint32_t day = ReduceSecond(ScanDate("2024/01/15"), 1, 0);
  for (int j = 0; j < 4000; ++j) ASSERT_EQ(ODBC_Add2Trend2(data_, 2, day + j * 48, j + 0.25, 0), 1);
  ASSERT_EQ(ODBC_FlushTrend(data_), 4000);
  std::string query = Home() + "/query.xml";
  WriteFile(query, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><volmoraxml><query from=\"2024/01/15\" "
                   "to=\"2024/01/20\"><select><device serialnumb=\"MK-7\"><par memind=\"2\"/></device></select>"
                   "</query></volmoraxml>");
  auto exported = [&](const webtest::ServerTask& server) {
    return webtest::Curl({"-i", "-u", "viewer:view-pw", "-F", "Action=0", "-F", "Option=", "-F",
                          "file=@" + query + ";type=text/xml", server.Url("/XMLQUERY")})
        .out;
  };
  {
    webtest::ServerTask server;
    std::string whole = exported(server);
    EXPECT_TRUE(Has(whole, "HTTP/1.1 200 OK")) << whole.substr(0, 500);
    EXPECT_TRUE(Has(whole, "v=\"3999.25\"")) << whole.substr(whole.size() > 500 ? whole.size() - 500 : 0);
    ASSERT_GT(whole.size(), 60000u);
  }
  webserver::ServerOptions options;
  options.answer_limit = 20000;  // "Web.AnswerLimit"
  webtest::ServerTask server(options);
  std::string refused = Cp1251ToUtf8(exported(server));
  EXPECT_TRUE(Has(refused, "HTTP/1.1 500 Internal Server Error")) << refused.substr(0, 500);
  EXPECT_TRUE(Has(refused, "Ответ больше 20000 байт: сузьте запрос")) << refused;
  EXPECT_LT(refused.size(), 2000u);
  EXPECT_TRUE(Has(ReadFile(Home() + "/Logs/VolmoraWeb.log"), "Ответ страницы XMLQUERY больше 20000 байт"));
}

}  // namespace
