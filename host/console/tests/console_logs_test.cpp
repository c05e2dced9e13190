// The log viewer's files and their true last lines.
#include "host/console/console_logs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"

using namespace vhost;

using namespace testing_support;

namespace {

using Lines = std::vector<std::pair<long, std::string>>;

// Each line, the last included, ends with a line feed; a case that needs an unfinished last line
// appends it itself. With `from` above `to` the text is empty.
std::string Numbered(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// Builds the rows a viewer of fixed height should give: `empty` padding rows first, then the
// numbered ones. Expected(15, 1, 5) is 15 rows of {0, ""} and then 1 to 5, 20 in all; Expected(20,
// 1, 0) skips the loop and leaves padding alone.
Lines Expected(int empty, int from, int to) {
  Lines lines(static_cast<size_t>(empty), {0, ""});
  for (int i = from; i <= to; ++i) lines.emplace_back(i, "line " + std::to_string(i));
  return lines;
}

TEST(LastLines, TheTrueLastLinesNumbered) {
  std::string dir = MakeTempFolder("tail");
  struct {
    const char* what;
    std::string text;
    Lines lines;
  } const cases[] = {
      {"empty file", "", Expected(20, 1, 0)},
      {"five lines", Numbered(1, 5), Expected(15, 1, 5)},
      {"exactly twenty", Numbered(1, 20), Expected(0, 1, 20)},
      {"a long file", Numbered(1, 100000), Expected(0, 99981, 100000)},
      {"last line without its line feed", Numbered(1, 3) + "line 4", Expected(16, 1, 4)},
      {"CR LF", "line 1\r\nline 2\r\n", Expected(18, 1, 2)},
  };
  for (const auto& c : cases) {
    // All cases share one file name, so each write has to replace the text of the case before.
    WriteFile(dir + "/f.log", c.text);
    Lines lines;
    ASSERT_TRUE(LastLines(dir + "/f.log", 20, 127, &lines)) << c.what;
    EXPECT_EQ(lines, c.lines) << c.what;
  }
  // A line longer than the width (and than a read) is one line, cut to the width.
  WriteFile(dir + "/f.log", "short\n" + std::string(200000, 'x') + "\nafter\n");
  Lines lines;
  ASSERT_TRUE(LastLines(dir + "/f.log", 3, 127, &lines));
  // The long line takes one number, so "after" is 3; three lines for three rows leave no padding.
  EXPECT_EQ(lines, (Lines{{1, "short"}, {2, std::string(127, 'x')}, {3, "after"}}));
  EXPECT_FALSE(LastLines(dir + "/missing.log", 20, 127, &lines));
  RemoveTree(dir);
}

// The expected names show that ".log" counts anywhere in the name, not just at its end: "old.log1"
// and "x.Log.gz" are listed, while "log" without the dot is not.
TEST(ListLogFiles, LogFilesInAnyCaseAndNoFolders) {
  std::string dir = MakeTempFolder("logs");
  for (const char* name :
       {"volmora.log", "DispTask.LOG", "old.log1", "notes.txt", "log", "x.Log.gz"}) {
    WriteFile(dir + "/" + name, "x\n");
  }
  // Here folder.log is a directory: its name matches, yet it must stay out of the list.
  WriteFile(dir + "/folder.log/inside", "x\n");
  std::vector<std::string> names = ListLogFiles(dir);
  // Sorting keeps the test independent of the listing order; capitals sort before small letters,
  // so "DispTask.LOG" comes first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"DispTask.LOG", "old.log1", "volmora.log", "x.Log.gz"}));
  EXPECT_TRUE(ListLogFiles(dir + "/missing").empty());
  RemoveTree(dir);
}

// Only a short number in closed brackets right after the date and time gains "info "; a word, five
// digits, a missing bracket or another line layout leaves the text unchanged.
TEST(ShownLogLine, BareLevelsOfTheOperatorLogReadAsInformation) {
  const struct {
    const char* line;
    const char* shown;
  } kCases[] = {
      {"2026-01-05 10:00:00 [7] VolmoraService START\n", "2026-01-05 10:00:00 [info 7] VolmoraService START\n"},
      {"2026-01-05 10:00:00 [0] Чтение шаблона", "2026-01-05 10:00:00 [info 0] Чтение шаблона"},
      {"2026-01-05 10:00:00 [error] disk full", "2026-01-05 10:00:00 [error] disk full"},
      {"2026-01-05 10:00:00 [notice] @11 job", "2026-01-05 10:00:00 [notice] @11 job"},
      {"2026-01-05 10:00:00 [-] Log0 text", "2026-01-05 10:00:00 [-] Log0 text"},
      {"2026-01-05 10:00:00 [7", "2026-01-05 10:00:00 [7"},
      {"2026-01-05 10:00:00 [12345] x", "2026-01-05 10:00:00 [12345] x"},
      {"01/05/26 10:00:00  127.0.0.1:5 Подключен", "01/05/26 10:00:00  127.0.0.1:5 Подключен"},
      {"line [7] in the text", "line [7] in the text"},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(ShownLogLine(c.line), c.shown) << c.line;
}

}  // namespace
