// The server's parts on their own: the answer header list, the gzip writer against zlib and the
// gzip tool, the confined web-root lookup, content types, the Temp folder's cleanup and the logon
// gate's rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <zlib.h>

#include <ctime>
#include <random>
#include <string>

#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"
#include "web/server/gzip.h"
#include "web/server/header.h"
#include "web/server/logon_gate.h"
#include "web/server/server.h"
#include "web/server/web_root.h"

using namespace vcommon;

namespace {

using namespace testing_support;
using namespace webserver;

// Names 0 and 1 are taken before the loop, which therefore starts at 2 and fills the list exactly
// to kEntries. The next new name has no room: Add answers 0, and Get finds nothing of it.
TEST(AnswerHeader, MatchesNamesWithoutCaseCutsLongTextsAndRefusesASeventeenth) {
  header h;
  EXPECT_EQ(h.Add("Content-Type", "text/html"), 1);
  // A name differing only in case is the same entry, so its value is replaced and the count stays
  // 1.
  EXPECT_EQ(h.Add("content-type", "text/xml"), 1);
  EXPECT_EQ(h.count(), 1);
  EXPECT_STREQ(h.Get("CONTENT-TYPE"), "text/xml");
  // Both texts are longer than an entry holds. They are stored cut, to 31 and 255 characters,
  // rather than refused.
  h.Add(std::string(40, 'N').c_str(), std::string(300, 'v').c_str());
  EXPECT_EQ(std::string(h.at(1).name), std::string(31, 'N'));
  EXPECT_EQ(std::string(h.at(1).value), std::string(255, 'v'));
  for (int i = 2; i < header::kEntries; ++i) EXPECT_EQ(h.AddI(("X-" + std::to_string(i)).c_str(), i), 1);
  EXPECT_EQ(h.Add("X-Seventeenth", "1"), 0);
  EXPECT_EQ(h.Get("X-Seventeenth"), nullptr);
}

// Unpacks one gzip member in rounds of 64 KiB. Damaged or truncated input ends the loop with a
// code other than Z_STREAM_END, and the marker text returned then cannot equal an input used
// below.
std::string Inflate(const std::string& gz) {
  z_stream s{};
  // Adding 16 to the window bits makes zlib expect the gzip wrapper, so the trailer's checksum and
  // length are verified as well as the packed data.
  inflateInit2(&s, 16 + MAX_WBITS);
  std::string out(1 << 16, '\0'), all;
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  s.avail_in = static_cast<uInt>(gz.size());
  int rc;
  do {
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&s, Z_NO_FLUSH);
    // avail_out is the unused part of the buffer, so the difference is what this round produced;
    // the last round is usually a partial one.
    all.append(out.data(), out.size() - s.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&s);
  return rc == Z_STREAM_END ? all : "(bad member)";
}

TEST(Gzip, MakesOneMemberThatZlibAndGzipRead) {
  // The fixed seed gives the same page on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string html;
  while (html.size() < 1'000'000) html += "<tr><td>" + std::to_string(rng() % 100000) + "</td></tr>\r\n";
  // The sizes cover no input at all, a single byte, and about a million bytes, which Inflate needs
  // many rounds to unpack.
  for (const std::string& input : {std::string(), std::string("x"), html}) {
    CA2GZIPT<10, -1, 0> gz(input.data(), input.size());
    ASSERT_TRUE(gz.ok());
    std::string member(gz.pgzip, gz.Length);
    // A gzip member has a header of at least 10 bytes and a trailer of 8, even when it holds no
    // data.
    ASSERT_GE(member.size(), 18u);
    // The length is given explicitly because the header contains NUL bytes, at which a plain
    // literal would end.
    EXPECT_EQ(member.substr(0, 10), std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x0B", 10));
    EXPECT_EQ(Inflate(member), input);
  }
  TempHome home;
  mem m;
  MemInit(&m);
  MemAdd(&m, html.data(), html.size());
  // The buffer is packed in place: the same mem is then written out as the .gz file and unpacked
  // back to the page.
  long n = MemGZip(&m);
  ASSERT_GT(n, 0);
  EXPECT_LT(n, static_cast<long>(html.size()));
  WriteFile(home.File("page.gz"), std::string(MemPtr(&m), MemLen(&m)));
  EXPECT_EQ(RunProgram({"/usr/bin/gzip", "-t", home.File("page.gz")}).status, 0);
  EXPECT_EQ(MemUnGZip(&m), static_cast<long>(html.size()));
  EXPECT_EQ(std::string(MemPtr(&m), MemLen(&m)), html);
  MemFree(&m);
  CA2GZIPT<> none(nullptr, 5);
  EXPECT_EQ(none.Length, 0u);
  // A writer that cannot start says so (the server then sends the plain body).
  CA2GZIPT<10, 42, 0> broken(html.data(), html.size());
  EXPECT_FALSE(broken.ok());
  EXPECT_EQ(broken.Length, 0u);
}

class WebRoot : public testing::Test {
 protected:
  void SetUp() override {
    // The root is a subfolder of the temporary home, so secret.txt lies just outside it, one "../"
    // away.
    root_ = home_.File("WebRoot");
    WriteFile(root_ + "/index.htm", "root");
    WriteFile(root_ + "/Reports/Month.XLS", "xls");
    WriteFile(home_.File("secret.txt"), "secret");
    // The link points back to its own parent folder, so a search that followed links downwards
    // would go round in circles.
    ASSERT_EQ(::symlink(root_.c_str(), (root_ + "/loop").c_str()), 0);
  }
  TempHome home_;
  std::string root_;
};

TEST_F(WebRoot, ServesOnlyFilesBelowTheRootAndFindsThemWithoutCase) {
  const struct {
    const char* name;
    const char* file;  // below the root, "" when refused
  } kCases[] = {
      {"index.htm", "/index.htm"},
      {"INDEX.HTM", "/index.htm"},
      {"reports/month.xls", "/Reports/Month.XLS"},
      {"./Reports//Month.XLS", "/Reports/Month.XLS"},
      {"../secret.txt", ""},
      {"Reports/../../secret.txt", ""},
      {"Reports/..", ""},
      {"/etc/passwd", ""},
      {"C:/etc/passwd", ""},
      {"..\\secret.txt", ""},
      {"a\x01.htm", ""},
      {"Reports", ""},   // a folder
      {"missing.htm", ""},
      {"", ""},
  };
  for (const auto& c : kCases) {
    // A match is expected under its spelling on disk, not the one asked for: "INDEX.HTM" gives
    // root_ plus "/index.htm". A refusal is an empty string.
    std::string want = c.file[0] != '\0' ? root_ + c.file : "";
    EXPECT_EQ(ConfinedFile(root_, c.name), want) << c.name;
  }
}

TEST(ContentTypes, FollowTheFirstKnownTextInTheName) {
  EXPECT_STREQ(ContentTypeOf("REPORT.XLS"), "application/vnd.ms-excel");
  // The name ends in .ZIP, yet .XML decides the type, so the last extension is not what counts.
  EXPECT_STREQ(ContentTypeOf("A.XML.ZIP"), "text/xml");
  EXPECT_STREQ(ContentTypeOf("STYLE.CSS"), "text/css");
  EXPECT_STREQ(ContentTypeOf("OSTREL.OCX"), "application/octet-stream");
  EXPECT_STREQ(ContentTypeOf("LOGO.GIF"), "image/gif");
  // An unknown name gives null instead of a default type, so a caller must check before using the
  // text.
  EXPECT_EQ(ContentTypeOf("PAGE.HTM"), nullptr);
}

TEST(DeleteFiles, RemovesWhatIsOlderThanTheAgeInUtcOnBothSides) {
  TempHome home;
  std::string temp = home.File("Temp");
  // File times are set relative to this fixed moment, which is also passed to DeleteFiles, so the
  // ages compared do not depend on when the test runs.
  const time_t now = 2'000'000'000;
  // ASSERT_EQ returns only from the lambda, so a failed utime is reported but the test goes on.
  auto touch = [&](const std::string& path, time_t age) {
    utimbuf t{now - age, now - age};
    ASSERT_EQ(::utime(path.c_str(), &t), 0) << path;
  };
  WriteFile(temp + "/old.htm", "");
  WriteFile(temp + "/new.xls", "");
  WriteFile(temp + "/.keep", "");
  WriteFile(temp + "/oldsub/old.htm", "");
  WriteFile(temp + "/mixed/old.htm", "");
  WriteFile(temp + "/mixed/new.htm", "");
  // One second over the limit of 36000 passed below.
  touch(temp + "/old.htm", 36001);
  touch(temp + "/new.xls", 35999);  // just inside the ten hours
  touch(temp + "/.keep", 99999);
  touch(temp + "/oldsub/old.htm", 50000);
  // Folder times are set after all files are written, because creating an entry renews its
  // folder's time.
  touch(temp + "/oldsub", 50000);
  touch(temp + "/mixed/old.htm", 50000);
  touch(temp + "/mixed/new.htm", 10);
  touch(temp + "/mixed", 50000);
  // old.htm, oldsub/old.htm, oldsub, mixed/old.htm; mixed keeps its new file and stays.
  EXPECT_EQ(DeleteFiles(temp.c_str(), 36000, now), 4);
  EXPECT_EQ(access((temp + "/new.xls").c_str(), F_OK), 0);
  EXPECT_EQ(access((temp + "/.keep").c_str(), F_OK), 0);
  EXPECT_EQ(access((temp + "/mixed/new.htm").c_str(), F_OK), 0);
  EXPECT_NE(access((temp + "/oldsub").c_str(), F_OK), 0);
  // A folder that does not exist counts as nothing deleted.
  EXPECT_EQ(DeleteFiles(home.File("none").c_str(), 1, now), 0);
}

// The user ends at the first colon and the rest is the password, so "u:p::q" gives "u" and "p::q".
// The scheme name matches without case, and extra spaces around the credentials are ignored.
TEST(LogonGate, ReadsBasicCredentialsAndNothingElse) {
  const struct {
    const char* value;
    bool ok;
    const char* user;
    const char* password;
  } kCases[] = {
      {"Basic dmlld2VyOnZpZXctcHc=", true, "viewer", "view-pw"},
      {"basic   dmlld2VyOnZpZXctcHc=  ", true, "viewer", "view-pw"},
      {"Basic dTpwOjpx", true, "u", "p::q"},  // "u:p::q"
      {"Basic dXNlcg==", false, "", ""},     // "user": no colon
      {"Bearer abc", false, "", ""},
      {"Basic ***", false, "", ""},
      {"Basicdmlld2Vy", false, "", ""},
      {"Basic dQB2OnA=", false, "", ""},       // a NUL inside
  };
  for (const auto& c : kCases) {
    std::string user, password;
    EXPECT_EQ(ParseBasic(c.value, &user, &password), c.ok) << c.value;
    // The outputs are compared only after success; what they hold after a refusal is not fixed
    // here.
    if (c.ok) {
      EXPECT_EQ(user, c.user);
      EXPECT_EQ(password, c.password);
    }
  }
}

TEST(LogonGate, AsksTheRightOfEachPageAndAction) {
  EXPECT_EQ(PageRight("", false), rtReports);
  EXPECT_EQ(PageRight("KALVOR", false), rtReports);
  EXPECT_EQ(PageRight("SQL", false), rtConfig);
  EXPECT_EQ(PageRight("THRLOG", false), rtConfig);
  EXPECT_EQ(PageRight("REGISTRY", false), rtConfig);
  EXPECT_EQ(PageRight("ANY.HTM", true), rtReports);
  // Action numbers without a right of their own, negative ones included, give -1, which a caller
  // must tell apart from a real right.
  const struct {
    int action, right;
  } kActions[] = {{0, rtReports}, {10, rtReports}, {16, rtConfig}, {5, rtPolling},
                  {3, rtDataEdit}, {7, rtDataEdit}, {11, rtDataEdit}, {1, rtConfig},
                  {2, rtConfig},  {4, -1},          {99, -1},         {-1, -1}};
  for (const auto& a : kActions) EXPECT_EQ(XmlActionRight(a.action), a.right) << a.action;

  AnonymousPages open;
  // The list mixes a comma, a semicolon, a space and lower case to show that each separator works
  // and that KALVOR matches "kalvor".
  open.Set("main, files;kalvor");
  EXPECT_TRUE(open.Open("", false));
  EXPECT_TRUE(open.Open("MAIN", false));
  EXPECT_TRUE(open.Open("X.HTM", true));
  EXPECT_TRUE(open.Open("KALVOR", false));
  EXPECT_FALSE(open.Open("SQL", false));
  // Set replaces the former list: MAIN was open a moment ago and is closed after an empty one.
  open.Set("");
  EXPECT_FALSE(open.Open("MAIN", false));
  open.Set("*");
  EXPECT_TRUE(open.Open("SQL", false));
}

}  // namespace

namespace {

TEST(StartString, SetsPortAddressPageAndLogOfTheInstance) {
  testing_support::TempHome home;
  const struct {
    const char* param;
    const char* instance;
    int port;
    const char* address;
    const char* page;
    const char* log;
  } kCases[] = {
      {"SERVICE=WEB2 PORT=5081", "WEB2", 5081, "", "main.htm", "VolmoraWeb.log"},
      {"SERVICE=DRAVENT PORT=5082", "DRAVENT", 5082, "", "main.htm", "Dravent.log"},
      {"SERVICE=WEB2 PORT=6000 IP=127.0.0.1 DAT=extra.htm", "WEB2", 6000, "127.0.0.1", "extra.htm",
       "VolmoraWeb.log"},
      {"SERVICE=WEB2 PORT=99999 LOG=../../x.log", "WEB2", 5081, "", "main.htm", "VolmoraWeb.log"},
      {"SERVICE=WEB2 LOG=agent.log IP=*", "WEB2", 5081, "", "main.htm", "agent.log"},
  };
  for (const auto& c : kCases) {
    // Fresh options for each case keep one start string's values from showing up in the next.
    webserver::ServerOptions o;
    // Unusable values do not fail the start: port 99999 falls back to 5081, and a log name with a
    // path to the default log.
    EXPECT_EQ(webserver::InitWeb2Task(c.param, &o), 1);
    EXPECT_EQ(o.instance, c.instance) << c.param;
    EXPECT_EQ(o.port, c.port) << c.param;
    EXPECT_EQ(o.address, c.address) << c.param;
    EXPECT_EQ(o.extra_page, c.page) << c.param;
    EXPECT_EQ(o.log_name, c.log) << c.param;
  }
  // The limits come from the settings: their defaults, then what is stored (a bad value keeps
  // the default).
  webserver::ServerOptions o;
  // This runs before the first store.Set below, so it reads the defaults.
  ASSERT_EQ(webserver::InitWeb2Task("SERVICE=WEB2", &o), 1);
  EXPECT_EQ(o.keep_alive_ms, 5000);
  EXPECT_EQ(o.anonymous_places, 4);
  EXPECT_EQ(o.anonymous_total, 4);
  EXPECT_EQ(o.database_places, 5);
  EXPECT_EQ(o.value_limit, 1u << 20);
  EXPECT_EQ(o.page_limit_ms, 30000);
  EXPECT_EQ(o.answer_limit, 64u << 20);
  auto store = vos::InstallationKeyStore();
  // The setting is in seconds and the option in milliseconds: "2" becomes 2000. Numbers are
  // accepted both as text and as Dword values.
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Web.KeepAliveLimit", vos::RegValue::Text("2")));
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Web.AnonymousPlaces", vos::RegValue::Dword(6)));
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Web.PageTimeLimit", vos::RegValue::Text("-3")));
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Web.AnonymousTotalPlaces", vos::RegValue::Text("7")));
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Web.DatabasePlaces", vos::RegValue::Dword(3)));
  // Zero is refused like the negative time limit above, so the value limit stays at 1u << 20, that
  // is 1048576.
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Web.ValueLimit", vos::RegValue::Text("0")));
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Web.AnswerLimit", vos::RegValue::Text("1000000")));
  // A new object shows that the values come from this call and were not left over from the first
  // one.
  webserver::ServerOptions set;
  ASSERT_EQ(webserver::InitWeb2Task("SERVICE=WEB2", &set), 1);
  EXPECT_EQ(set.keep_alive_ms, 2000);
  EXPECT_EQ(set.anonymous_places, 6);
  EXPECT_EQ(set.anonymous_total, 7);
  EXPECT_EQ(set.database_places, 3);
  EXPECT_EQ(set.value_limit, 1u << 20);
  EXPECT_EQ(set.page_limit_ms, 30000);
  EXPECT_EQ(set.answer_limit, 1000000u);
}

}  // namespace
