// The program's entry: the keys of the command line and of a CGI request as a table, the exit
// codes of the real program with their reasons on standard error and its log's last line, and
// its log lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "common/base/textcode.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "report_generator/fill/run_log.h"
#include "report_generator/kalvor/kalvor_args.h"
#include "report_generator/kalvor/tests/kalvor_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

namespace kalvor::test {
namespace {

using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::TempHome;

// Checks the program's entry on two levels: Entry calls the parsers and log functions inside the
// test process, while Program starts the built executable and judges its exit status, output
// streams and log. Most tests walk a table of cases in one loop. The log file keeps growing during
// a test, so a search after a loop can still find a line of an earlier case, and checks on the
// newest run use the last line instead. The run state outlives a single test, which is why Entry
// resets it both before and after each one.
class Entry : public testing::Test {
 protected:
  void SetUp() override {
    ResetRun();
    ::mkdir(home_.File("Logs").c_str(), 0755);
  }
  void TearDown() override { ResetRun(); }
  std::string Log() const { return ReadFile(home_.File("Logs/Kalvor.log")); }
  TempHome home_;
};

TEST_F(Entry, CommandLineKeys) {
  struct Case {
    std::vector<std::string> arguments;
    std::string expect;  // the settings as Describe() shows them
  };
  // Puts the settings into one string, so a key that also changes a setting it should leave alone
  // fails its case.
  auto describe = [](const RunArgs& a) {
    std::string d = "rid=" + std::to_string(a.rid) + " file=" + a.template_file + " srv=" + a.server +
                    " html=" + a.html + " passw=" + a.password + " xls=" + a.xls + " xml=" + a.trace +
                    " run=" + a.run + " run0=" + a.run0 + " mode=" + std::to_string(a.repoll_mode) +
                    " guard=" + std::to_string(a.noxls_guard) + " view=" + std::to_string(a.view) +
                    " window=" + std::to_string(a.window) + " dt=";
    for (const MarkerArg& m : a.markers) d += std::to_string(m.number) + "@" + std::to_string(m.mark) + ";";
    return d;
  };
  // The untouched defaults; window=1 is the one switch that starts on, and the NO... keys turn it
  // off.
  const std::string none = "rid=0 file= srv= html= passw= xls= xml= run= run0= mode=0 guard=0 view=0 window=1 dt=";
  // Replaces the first occurrence of from, which must be present, since replace() throws on npos.
  // "run=" does not match inside "run0=", so the two keys can be edited separately.
  auto edit = [](std::string s, const std::string& from, const std::string& to) {
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // LASTMON depends on the current date, so the expected mark is computed at run time by
  // ScanDate() rather than written as a constant.
  const std::string lastmon = std::to_string(ScanDate("LASTMON"));
  // The AUTOREAD cases fix how its number splits: the low two bits give the re-poll mode and the
  // bit of value 4 arms the guard. So 6 = 4 + 2 gives mode 2 with the guard, 3 gives mode 3
  // without it, and 4 gives the guard with mode 0.
  Case cases[] = {
      {{}, none},
      {{"RID=12"}, edit(none, "rid=0", "rid=12")},
      {{"RID=5", "RID=7"}, edit(none, "rid=0", "rid=7")},  // the last value wins
      {{"RUN0=Macro1"}, edit(none, "run0=", "run0=Macro1")},  // not RUN=
      {{"RUN=Total"}, edit(none, "run=", "run=Total")},
      {{"SRV=\"SERVER2\""}, edit(none, "srv=", "srv=SERVER2")},  // quotes around the value go
      {{"\"XLS=/tmp/a b.xls\""}, edit(none, "xls=", "xls=/tmp/a b.xls")},
      {{"FROMFILE=/t/x.xls", "HTML=/o/r.htm", "XML=/o/trace.xml", "PASSW=s"},
       edit(edit(edit(edit(none, "file=", "file=/t/x.xls"), "html=", "html=/o/r.htm"), "xml=", "xml=/o/trace.xml"),
            "passw=", "passw=s")},
      {{"VIEWER"}, edit(none, "view=0", "view=1")},
      {{"VIx"}, edit(none, "view=0", "view=1")},
      {{"NOSPLASH"}, edit(none, "window=1", "window=0")},
      {{"NOWINDOW"}, edit(none, "window=1", "window=0")},
      {{"USEOO"}, none},
      {{"AUTOREAD=6"}, edit(edit(none, "mode=0", "mode=2"), "guard=0", "guard=1")},
      {{"AUTOREAD=3"}, edit(none, "mode=0", "mode=3")},
      {{"AUTOREAD=4"}, edit(none, "guard=0", "guard=1")},
      {{"DT3"}, none},  // no "=": nothing stored
      {{"DT3=LASTMON"}, edit(none, "dt=", "dt=3@" + lastmon + ";")},
      {{"DT1=2015/3/1", "DT2=2015/3/1T10:0:0"},
       edit(none, "dt=", "dt=1@" + std::to_string(Local(2015, 3, 1)) + ";2@" + std::to_string(Local(2015, 3, 1, 10)) + ";")},
      {{"BOGUS=1", "rid=4"}, none},  // keys are compared as written
  };
  for (const Case& c : cases) {
    // A fresh RunArgs for each case, since markers are appended and other settings would carry
    // over.
    RunArgs args;
    ParseCommandLine(args, c.arguments);
    EXPECT_EQ(describe(args), c.expect) << testing::PrintToString(c.arguments);
  }
  // An unknown key is logged as a warning and parsing goes on; it does not refuse the run.
  EXPECT_NE(Log().find("  ?  Неизвестный ключ 'BOGUS=1'"), std::string::npos) << Log();
  EXPECT_NE(Log().find("  ?  Неизвестный ключ 'rid=4'"), std::string::npos);

  // Bounds: an overlong argument and the 101st marker are refused.
  RunArgs args;
  // The same DT1 is repeated on purpose: the count shows that a repeated marker is added to the
  // list, unlike RID, where a later value replaces the earlier one. The HTML argument is 3005
  // characters long.
  std::vector<std::string> many(101, "DT1=2015/3/1");
  many.push_back("HTML=" + std::string(3000, 'x'));
  ParseCommandLine(args, many);
  EXPECT_EQ(args.markers.size(), kMaxMarkerArgs);
  EXPECT_TRUE(args.html.empty());
}

TEST_F(Entry, CgiRequestItems) {
  // Unlike the command line, a request's keys match in either case (dt2, rid), and a comma or a
  // space separates items as well as "&". The rows give the expected oid, rid, html5 and body; 0
  // stands for an item that was absent or not read.
  struct Case {
    const char* query;
    int oid, rid, html5, body;
    std::vector<std::pair<int, uint32_t>> markers;
  } cases[] = {
      {"OID=3&RID=7&HTML5=1&BODY=2", 3, 7, 1, 2, {}},
      {"RIDX=5", 0, 5, 0, 0, {}},       // three characters decide
      {"HTML=1&BODY=1", 0, 0, 0, 1, {}},  // HTML is not HTML5
      {"dt2=2015/03/01&rid=9", 0, 9, 0, 0, {{2, Local(2015, 3, 1)}}},
      {"BODY=1&DT1=2015.03.01T10%3A00%3A00", 0, 0, 0, 1, {{1, Local(2015, 3, 1, 10)}}},  // a form's encoding
      {"DT1=2015-03-01,RID=4 BODY=1", 0, 4, 0, 1, {{1, Local(2015, 3, 1)}}},
      {"RID=2&BROKEN&BODY=1", 0, 2, 0, 0, {}},  // items after one without '=' are not read
      {"", 0, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    RunArgs args;
    ASSERT_TRUE(ParseQuery(args, c.query));
    // Parsing a query marks the run as a web request, even when the query is empty.
    EXPECT_TRUE(args.cgi);
    // A request's RID lands in cgi_rid, apart from the rid that the command line sets.
    EXPECT_EQ(std::vector<int>({args.oid, args.cgi_rid, args.html5, args.body}),
              std::vector<int>({c.oid, c.rid, c.html5, c.body}))
        << c.query;
    std::vector<std::pair<int, uint32_t>> markers;
    for (const MarkerArg& m : args.markers) markers.emplace_back(m.number, m.mark);
    EXPECT_EQ(markers, c.markers) << c.query;
  }
  RunArgs args;
  // 2109 characters are over the limit: the parser returns false and leaves the reason in refused.
  EXPECT_FALSE(ParseQuery(args, "BODY=1&X=" + std::string(2100, 'a')));
  EXPECT_FALSE(args.refused.empty());
  // The query is logged as received; this is the line of the first case.
  EXPECT_NE(Log().find("Run HTML-maker: QUERY_STRING='OID=3&RID=7&HTML5=1&BODY=2'"), std::string::npos) << Log();
}

TEST_F(Entry, LogLinesFileOperatorLogAndStandardError) {
  // The level is a single mark between two pairs of spaces: blank for 0, "?" for 1, "!" for 2. The
  // texts therefore line up whatever the level.
  EXPECT_EQ(LogLine("14/12/26 09:05", 0, "text"), "14/12/26 09:05     text");
  EXPECT_EQ(LogLine("14/12/26 09:05", 1, "warn"), "14/12/26 09:05  ?  warn");
  EXPECT_EQ(LogLine("14/12/26 09:05", 2, "err"), "14/12/26 09:05  !  err");

  // A negative percentage means a status without a bar. Otherwise the bar has 20 places of 5%
  // each, so 45 fills 9 of them, and a line break in the text becomes a space to keep the status
  // on one line.
  EXPECT_EQ(StatusLine(-1, "Запуск.."), "Запуск..");
  EXPECT_EQ(StatusLine(0, "a"), "[....................]   0%  a");
  EXPECT_EQ(StatusLine(45, "two\nlines"), "[#########...........]  45%  two lines");
  EXPECT_EQ(StatusLine(100, ""), "[####################] 100%  ");
  // The letter takes two bytes in UTF-8, the 100th and 101st here; it is dropped whole instead of
  // leaving half a character at the end.
  EXPECT_EQ(StatusLine(-1, std::string(99, 'x') + "ё"), std::string(99, 'x')) << "a character is never cut";

  LogMessage(0, "info %d", 1);
  LogMessage(1, "warning %s", "two");
  LogMessage(2, "error %d%%", 3);
  std::string log = Log();
  // Group 1 catches the level mark and group 2 the text; the time is checked for its form alone,
  // as its value changes from run to run.
  std::regex line(R"(^\d\d/\d\d/\d\d \d\d:\d\d  ([ ?!])  (.*)$)");
  std::vector<std::string> texts;
  size_t start = 0;
  // Takes lines that end in a line feed; a last line without one would be left out and show up as
  // a missing text below.
  for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    std::smatch m;
    std::string l = log.substr(start, end - start);
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    texts.push_back(m[1].str() + m[2].str());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{" info 1", "?warning two", "!error 3%"}));
  // Warnings and errors reach the operator log with their level; information does not.
  std::string op = ReadFile(vcore::OperatorLogPath());
  EXPECT_NE(op.find("[warning] Kalvor: warning two"), std::string::npos) << op;
  EXPECT_NE(op.find("[notice] Kalvor: error 3%"), std::string::npos) << op;
  EXPECT_EQ(op.find("info 1"), std::string::npos);

  // Errors go to standard error too where the program asks for it, the exit line does not; and
  // without the Logs folder the line goes to standard error, never to standard output.
  std::string err_file = home_.File("stderr.txt");
  // Flushed before the descriptor is switched, so that earlier output does not end up in the file.
  fflush(stderr);
  // Keeps the real standard error so that it can be put back; whatever is written to descriptor 2
  // until then goes into the file.
  int saved = ::dup(STDERR_FILENO);
  FILE* f = std::fopen(err_file.c_str(), "w");
  ::dup2(fileno(f), STDERR_FILENO);
  SetErrorsToStderr(true);
  LogMessage(1, "a warning");
  LogMessage(2, "an error");
  // A status of -6 is logged as 250, which is 256 - 6, with the signed code in brackets.
  LogExit(-6, 2);
  // Switched last, so that the lines above still reach the real log, which is read again below.
  SetLogFolder(home_.File("nowhere"));
  LogMessage(2, "lost line");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  // Closing f is still needed after the restore: dup2 made a second descriptor, and f kept its
  // own.
  std::fclose(f);
  // The warning and the exit line are absent from the expected text, and the line that had no log
  // file arrives without the "Kalvor: " prefix.
  EXPECT_EQ(ReadFile(err_file), "Kalvor: an error\n*** ERROR while open " + home_.File("nowhere/Logs/Kalvor.log") +
                                    " ***\nlost line\n");
  log = Log();
  EXPECT_NE(log.find("  !  an error\n"), std::string::npos) << log;
  // 31 is the length of the expected ending: 5 characters of level mark and spaces, 25 of text and
  // the line feed.
  EXPECT_EQ(log.substr(log.size() - 31), "  !  ends with status 250 (-6)\n") << log;
}

// ---- The program --------------------------------------------------------------------------

class Program : public KalvorTest {
 protected:
  // Starts the real executable with the given arguments and environment changes and waits at most
  // 120 seconds.
  testing_support::RunResult Run(const std::vector<std::string>& arguments, testing_support::EnvChanges env = {}) {
    std::vector<std::string> argv{testing_support::ProgramPath("Kalvor")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // nullopt removes the variable. Without this, a QUERY_STRING inherited from the test's own
    // environment would turn a run without arguments into a web request.
    if (!env.count("QUERY_STRING")) env["QUERY_STRING"] = std::nullopt;
    return RunProgram(argv, env, std::chrono::seconds(120));
  }
  // The log's last line without its time.
  std::string LastLogLine() const {
    std::string log = KalvorLog();
    if (!log.empty() && log.back() == '\n') log.pop_back();
    // With a single line in the log rfind() gives npos, and npos + 1 wraps to 0, so the whole text
    // is taken.
    const std::string line = log.substr(log.rfind('\n') + 1);
    // The time, such as "14/12/26 09:05", has 14 characters; what remains begins with the spaces
    // around the level mark.
    return line.size() > 14 ? line.substr(14) : line;
  }
};
VOLMORA_ON_BOTH_ENGINES(Program);

TEST_P(Program, ExitCodesOfFailedRuns) {
  vsheet::TestBook book;
  StoreTemplate(7, book, 1, "ODS");
  StoreTemplate(8, book, 3);
  // The process status is one byte, so a negative code c arrives as 256 + c: -6 is seen as 250, -7
  // as 249 and -8 as 248.
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* logged;
  } cases[] = {
      {{}, 256 - 6, "TB_Reports(RepId=0) отсутствует в VolmoraCNF"},
      {{"RID=99", "NOWINDOW"}, 256 - 6, "LoadFromVolmora() error -6"},
      {{"RID=7"}, 256 - 7, "Unsupported Media=ODS"},
      {{"RID=8"}, 256 - 8, "TB_Reports(RepId=8).Type=3, unsupported"},
      {{"FROMFILE=" + Home() + "/missing.xls"}, 256 - 6, "Error [GetLastError()=2] while CopyFile("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    auto r = Run(c.arguments);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(KalvorLog().find(c.logged), std::string::npos) << c.logged << "\n" << KalvorLog();
    // Why, on standard error; the status the process really ends with, as the log's last line.
    EXPECT_NE(r.err.find(std::string("Kalvor: ") + c.logged), std::string::npos) << r.err;
    // Looks at the last line because the log already holds the exit lines of the earlier cases.
    EXPECT_EQ(LastLogLine(), "  !  ends with status " + std::to_string(c.status) + " (" +
                                 std::to_string(c.status - 256) + ")");
    // A failed command-line run keeps standard output empty; its reasons go to standard error.
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_EQ(FilesLike(Home() + "/Patterns", "KLV"), 0) << "no temporary workbook is left behind";
  // The first line shows the arguments, with the password hidden.
  Run({"RID=99", "PASSW=secret"});
  EXPECT_NE(KalvorLog().find("  RID=99  PASSW=***"), std::string::npos) << KalvorLog();
  EXPECT_EQ(KalvorLog().find("secret"), std::string::npos);
}

TEST_P(Program, ADatabaseThatCannotBeUsedEndsWithTen) {
  auto store = vos::InstallationKeyStore();
  // The unusable driver path is put into the stored settings before the start, so the program
  // meets it when it opens its databases.
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Connection.VolmoraCNF",
                        vos::RegValue::Text("DRIVER=/nonexistent/driver.so;Database=x")));
  auto r = Run({"RID=1"});
  EXPECT_EQ(r.status, 10) << r.err;
  EXPECT_NE(KalvorLog().find("  !  VerifyDB() error"), std::string::npos) << KalvorLog();
  EXPECT_NE(r.err.find("Kalvor: VerifyDB() error"), std::string::npos) << r.err;
  // A positive status is logged without the signed code in brackets.
  EXPECT_EQ(LastLogLine(), "  !  ends with status 10");
  EXPECT_NE(ReadFile(vcore::OperatorLogPath()).find("Kalvor: VerifyDB() error"), std::string::npos);
}

TEST_P(Program, CgiRequestsTooLongAreRefusedWithAPage) {
  auto r = Run({}, {{"QUERY_STRING", "BODY=1&X=" + std::string(3000, 'a')}});
  EXPECT_EQ(r.status, 1);
  // The page is written in Windows-1251 and has to be converted before it is compared with the
  // UTF-8 text of this source.
  EXPECT_NE(Cp1251ToUtf8(r.out).find("Запрос не принят"), std::string::npos) << r.out;
  // A refused request still ends with 1 and an information line, because the page itself was the
  // answer.
  EXPECT_EQ(LastLogLine(), "     ends with status 1");
  // An argument makes it a command-line run even with QUERY_STRING set.
  r = Run({"RID=99"}, {{"QUERY_STRING", "BODY=0"}});
  // Report 99 does not exist, so the run fails as a command-line run does: status 250 and no page
  // on standard output.
  EXPECT_EQ(r.status, 256 - 6);
  EXPECT_TRUE(r.out.empty());
}

}  // namespace
}  // namespace kalvor::test
