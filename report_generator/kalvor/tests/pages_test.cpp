// The CGI pages over a report tree on both engines: the frameset, the tree script, the list of a
// folder with its path and paper counts, the marker form, the generation with its result page,
// and the escaping of names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/core/volmora.h"
#include "report_generator/fill/fill_markers.h"
#include "report_generator/kalvor/kalvor_args.h"
#include "report_generator/kalvor/kalvor_cgi.h"
#include "report_generator/kalvor/tests/kalvor_fixture.h"

using namespace vcommon;

namespace kalvor::test {
namespace {

using vauto::Variant;

// Asks for pages by query string and compares the returned HTML and script with exact fragments.
// Pages::SetUp stores one small report tree; Page parses a query into Args and passes it to
// HtmlMaker, after a reset of the run settings. The generation test goes on from the result page
// to the files on disk and the log. Count serves for repeated fragments and moves on by one
// character after a hit, so overlapping hits count too.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Pages : public KalvorTest {
 protected:
  void SetUp() override {
    KalvorTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    vsheet::TestBook month;
    month.sheets.push_back(
        SheetBuilder().Comment(1, 1, "DATE=DT1 NAME=\"MONTH\" TYPE=2 QUERY=\"Месяц\" DONTASK=0").sheet);
    vsheet::TestBook two = month;
    // In this sheet DT1 is the month and DT2 the day, while the RunCmd stored with template 9 has
    // them the other way round. The form expected below, with the day as DT1, follows RunCmd.
    two.sheets[0].cells[{2, 1}] = vsheet::TestCell{Variant(), "", true, "DATE=DT2 NAME=\"DAY\" TYPE=1 QUERY=\"День\" DONTASK=0", false, 0};
    // Rows 1, 7, 8 and 9 have parent 0 and make the top list. Report 2 lies in folder 1, and
    // papers 3, 4 and 5 lie under report 2.
    Row(1, 0, 0, "Отчёты <b>");
    StoreTemplate(2, month, 1, "XLS", "DT1=\"@2:Месяц\" ", 1, "Day 'A'");
    for (int p : {3, 4, 5}) Row(p, 2, 2, "paper " + std::to_string(p));
    Row(7, 0, 0, "Empty");
    StoreTemplate(8, month, 1, "XLS", "DT1=\"@2:Месяц\" ", 0, "Month");
    StoreTemplate(9, two, 1, "XLS", "DT1=\"@1:День\" DT2=\"@2:Месяц\" ", 0, "Two");
    // Rows 20 and 21 are each other's parent, so a walk up from either never reaches 0. The page
    // code has to end such a walk by itself.
    Row(20, 21, 0, "loop a");
    Row(21, 20, 0, "loop b");
  }
  void Row(int id, int parent, int type, const std::string& name) {
    Exec(cnf_, "INSERT INTO TB_Reports (RepId,Parent,Type,Name,Media) VALUES (" + std::to_string(id) + "," +
                   std::to_string(parent) + "," + std::to_string(type) + "," + SqlQuote(name) + ",'XLS')");
  }
  // The page of a request, as a fresh process makes it.
  std::string Page(const std::string& query, int* result = nullptr) {
    // Clears what the previous request left in Args, so several pages can be asked for in one test
    // without a marker or RID carrying over.
    ResetRun();
    RunArgs& a = Args();
    EXPECT_TRUE(ParseQuery(a, query));
    std::string page;
    int r = HtmlMaker(a.oid, a.cgi_rid, a.html5, a.body, page);
    if (result) *result = r;
    return page;
  }
};
VOLMORA_ON_BOTH_ENGINES(Pages);

TEST_P(Pages, FramesetTreeAndLists) {
  std::string frames = Page("BODY=0&HTML5=1");
  EXPECT_NE(frames.find("<frame name='rt' src='Kalvor?OID=0&HTML5=1&BODY=2'>"), std::string::npos) << frames;
  EXPECT_NE(frames.find("<TITLE>Volmora - выбор отчета</TITLE>"), std::string::npos);
  EXPECT_NE(Page("BODY=0&RID=3").find("Volmora - генерация отчета"), std::string::npos);

  std::string tree = Page("BODY=2");
  // The name is escaped twice, for HTML and then for the script string: '<' becomes '&lt;', whose
  // '&' becomes '\x26', which gives '\x26lt;'.
  EXPECT_NE(tree.find("var t2=new TreeNode(new Element('span',{onclick:'msg(\"4\")'}).insert('Отчёты \\x26lt;b\\x26gt;'));"),
            std::string::npos)
      << tree;
  EXPECT_NE(tree.find("t2.insert(t3);"), std::string::npos);
  EXPECT_NE(tree.find("insert('Day \\x26#39;A\\x26#39;')"), std::string::npos) << tree;
  EXPECT_NE(tree.find("t3.insert(new TreeNode(new Element('span',{onclick:'load(4)'}).insert('готов paper 4')));"),
            std::string::npos);
  EXPECT_EQ(tree.find("<b>"), std::string::npos);
  EXPECT_NE(tree.rfind("</script></BODY></HTML>\n"), std::string::npos);

  std::string top = Page("BODY=1&HTML5=1");
  EXPECT_NE(top.find("<A title='look inside' HREF='Kalvor?OID=1&HTML5=1&BODY=1'>Отчёты &lt;b&gt;</A>"), std::string::npos)
      << top;
  EXPECT_NE(top.find("<A target='rb' title='ГЕНЕРАЦИЯ отчета' HREF='Kalvor?OID=0&RID=8&HTML5=1&BODY=1'>Month</A>"),
            std::string::npos);
  EXPECT_EQ(top.find("reset tree"), std::string::npos);

  std::string folder = Page("BODY=1&OID=1");
  EXPECT_NE(folder.find("<A HREF='Kalvor?OID=0&HTML5=0&BODY=1'>reset tree</A>"), std::string::npos) << folder;
  EXPECT_NE(folder.find(">Отчёты &lt;b&gt;</A></p>"), std::string::npos);
  EXPECT_NE(folder.find("href='Kalvor?RID=2&HTML5=0&BODY=1'>*Day &#39;A&#39;</a>&nbsp;&nbsp;&nbsp;"), std::string::npos)
      << folder;
  // The 3 is the number of papers 3, 4 and 5 under report 2.
  EXPECT_NE(folder.find("<font color='#FF0000'>список (3)</a></p>"), std::string::npos);

  std::string papers = Page("BODY=1&OID=2");
  EXPECT_NE(papers.find("<p style='margin-top: 0; margin-bottom: 0'>*<A target='rb' title='run report builder' "
                        "HREF='Kalvor?OID=1&RID=2&HTML5=0&BODY=1'>Day &#39;A&#39;</A></p>"),
            std::string::npos)
      << papers;
  EXPECT_EQ(Count(papers, "(готов) paper"), 3u);
  EXPECT_NE(papers.find("HREF='Kalvor?OID=2&RID=3&HTML5=0&BODY=1'>**(готов) paper 3</A>"), std::string::npos) << papers;

  EXPECT_NE(Page("BODY=1&OID=7").find("<span lang='ru'>     (patters list is empty)</span>"), std::string::npos);
  std::string loop = Page("BODY=1&OID=20");
  // The path from 20 goes through 21 and stops on coming back to 20, which gives two links; the
  // third is 21 listed as the child of 20.
  EXPECT_EQ(Count(loop, "look inside"), 3u) << "two path lines and one entry: " << loop;
  EXPECT_NE(loop.rfind("</BODY></HTML>\n"), std::string::npos);
}

TEST_P(Pages, MarkerFormsAndAGeneration) {
  std::string month = Page("BODY=1&RID=8");
  EXPECT_NE(month.find("<p>Для генерации отчета 'Month' необходимо определить значения для меток времени</p>"),
            std::string::npos)
      << month;
  EXPECT_EQ(Count(month, "<OPTION value="), 37u);
  char first[kFormatTimeSize];
  uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  // The day is the literal 01, because a month's option carries the first day of that month.
  FormatTime(first, "<OPTION value=%Y.%m.01T00:00:00>", now);
  // Equal positions mean that the first option of all is the current month. If that month were
  // missing, its find would give npos and differ from the position of the first option.
  EXPECT_EQ(month.find("<OPTION value="), month.find(first)) << "the current month comes first";
  EXPECT_NE(month.find("Месяц: <SELECT size=1 name=DT1>"), std::string::npos);
  EXPECT_NE(month.find("<input type='hidden' name='RID' value=8>"), std::string::npos);

  std::string two = Page("BODY=1&RID=9&HTML5=1");
  EXPECT_NE(two.find("День: <input type='date' name=DT1>"), std::string::npos) << two;
  // The count is the same as for one marker, since the day is a date input and adds no options.
  EXPECT_EQ(Count(two, "<OPTION value="), 37u);
  // A date given in the query becomes a hidden field, with its slashes turned into dots, and the
  // form asks for the remaining marker DT2.
  std::string given = Page("BODY=1&RID=9&DT1=2015/03/01");
  EXPECT_NE(given.find("<input type='hidden' name='DT1' value='2015.03.01'>"), std::string::npos) << given;
  EXPECT_NE(given.find("<SELECT size=1 name=DT2>"), std::string::npos);

  int result = 0;
  // The one marker has its date, with %3A standing for ':', so the same address now runs the
  // report instead of showing the form.
  std::string done = Page("BODY=1&RID=8&DT1=2015.03.01T00%3A00%3A00", &result);
  EXPECT_EQ(result, 1) << KalvorLog();
  EXPECT_NE(done.find("Генерация отчета 'Month' успешно выполнена</p>"), std::string::npos) << done;
  EXPECT_NE(done.find("<p>DT1 [MONTH : Месяц] = "), std::string::npos) << done;
  size_t at = done.find("HREF='../Temp/Rp");
  ASSERT_NE(at, std::string::npos);
  // The searched text up to "Temp/" is 14 characters long, so the name starts at its "Rp" and runs
  // to the dot of ".htm'".
  std::string name = done.substr(at + 14, done.find(".htm'", at) - at - 14);
  // "Rp" and 12 digits: two each for day, hour, minute and second, and four for the milliseconds.
  EXPECT_EQ(name.size(), 14u) << name;
  // The reports have the installation's file mode, not the world-readable default.
  for (const char* ext : {".htm", ".xls"}) {
    struct stat st;
    ASSERT_EQ(::stat((Home() + "/WebRoot/Temp/" + name + ext).c_str(), &st), 0) << ext;
    EXPECT_EQ(st.st_mode & 0777, 0640u) << ext;
  }
  EXPECT_NE(done.find("<A HREF='../Temp/" + name + ".xls'>Загрузить XLS-отчёт</A>"), std::string::npos);
  // The run took the page's date for its marker.
  EXPECT_NE(KalvorLog().find("use time marker DT1 (MONTH) " + LocalTimeText(Local(2015, 3, 1))), std::string::npos)
      << KalvorLog();
}

TEST(PageParts, NamesOptions) {
  // This test does not use the fixture, so it sets the zone itself; the expected texts are local
  // clock readings.
  testing_support::ZoneGuard zone(testing_support::kZoneCet);
  // Day, hour, minute, second and millisecond: no month.
  int64_t ms = static_cast<int64_t>(Local(2015, 3, 7, 9, 5)) * 1000 + 42 * 1000 + 7;
  // 7 March 09:05:42.007 gives 07, 09, 05, 42 and 0007. The same day and time in April gives the
  // same name below.
  EXPECT_EQ(ReportFileName(ms), "Rp07090542" "0007");
  EXPECT_EQ(ReportFileName(static_cast<int64_t>(Local(2015, 4, 7, 9, 5)) * 1000 + 42 * 1000 + 7), "Rp070905420007");
  struct Case {
    int type;
    uint32_t mark;
    const char* text;
  } cases[] = {
      {1, Local(2015, 3, 7), "2015 Март,07"},
      {2, Local(2015, 3, 1), "2015 Март"},
      {3, Local(2015, 7, 1), "IIIкв 2015"},
      {3, Local(2015, 12, 1), "IVкв 2015"},
      {4, Local(2015, 1, 1), "2015"},
      {6, Local(2015, 3, 7, 8), "2015 Март,07 08:00"},
      {1800, Local(2015, 3, 7, 8, 30), "2015 Март,07 08:30:00"},
  };
  // For type 3 the month picks the quarter, so July gives III and December IV; types 1, 2 and 4
  // leave out the parts finer than a day, a month and a year.
  for (const Case& c : cases) EXPECT_EQ(MarkerOptionText(c.type, c.mark), c.text) << c.type;
}

}  // namespace
}  // namespace kalvor::test
