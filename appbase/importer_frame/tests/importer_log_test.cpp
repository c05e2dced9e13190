// The importers' shared log: the line's form, text taken literally, the reasons of a failure on
// their own stream, the status as the last line, and the new file that starts when the log has
// grown past its limit.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "appbase/importer_frame/importer_log.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone.h"

namespace {

using testing_support::ReadFile;

// Checks the importers' log against real files in a temporary home folder. Each test that writes a
// log creates the Logs folder first, then builds the log, sends the console to a temporary stream
// or to nullptr, and compares what reached the file with what reached the streams. The checks
// cover the line prefix, literal text, the split between ordinary and failure output, the exit
// status and the move to a new file.
TEST(ImporterLog, LinePrefixHoldsPidDateAndHundredths) {
  testing_support::ZoneGuard zone(testing_support::kZoneMsk);
  // 2012-03-15 12:30:05.678 UTC is 15:30:05 in Moscow.
  const int64_t second = int64_t{1331814605} * 1000;
  // The offsets are milliseconds: 678 is cut to 67 hundredths, and 1078 carries into the next
  // second as 06.07. A pid of 7 is padded to three digits.
  const std::pair<int64_t, const char*> cases[] = {
      {678, "007  15/03 15:30:05.67 "},
      {900, "007  15/03 15:30:05.90 "},  // 5.9 s, not 5.09
      {90, "007  15/03 15:30:05.09 "},
      {0, "007  15/03 15:30:05.00 "},
      {1078, "007  15/03 15:30:06.07 "},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(importer::LogLinePrefix(7, second + ms), text) << ms;
  // A pid longer than three digits is kept whole, and 999 ms gives .99 instead of rounding up into
  // the next second.
  EXPECT_EQ(importer::LogLinePrefix(12345, second + 999), "12345  15/03 15:30:05.99 ");
}

TEST(ImporterLog, WritesTextAsGivenToConsoleAndFile) {
  testing_support::TempHome home;
  std::filesystem::create_directories(home.File("Logs"));
  importer::ImporterLog log("Quillfen");
  EXPECT_EQ(log.file(), home.File("Logs/Quillfen.log"));
  FILE* console = std::tmpfile();
  ASSERT_NE(console, nullptr);
  log.SetConsole(console);
  log.Write("100% done %s %n");          // no formatting of outside text
  log.Printf("END EXECUTE with code %d\n", 1);  // one line feed, not two
  // The log object is still alive here, so a line must have reached the file by the time Write or
  // Printf returns.
  std::string file = ReadFile(log.file());
  std::rewind(console);
  char buffer[512] = {};
  size_t n = std::fread(buffer, 1, sizeof buffer - 1, console);
  std::fclose(console);
  EXPECT_EQ(std::string(buffer, n), file);
  ASSERT_NE(file.find(" 100% done %s %n\n"), std::string::npos) << file;
  ASSERT_NE(file.find(" END EXECUTE with code 1\n"), std::string::npos) << file;
  // Two messages give two line feeds: Write adds the missing one, and Printf does not double the
  // one its text already has.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2) << file;
  struct stat st {};
  ASSERT_EQ(stat(log.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Rewinds and reads to the end, then closes the stream, so a stream can be passed here once and
// must not be written to afterwards.
std::string Contents(FILE* f) {
  std::rewind(f);
  std::string text;
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  return text;
}

TEST(ImporterLog, FailuresGoToTheirOwnStreamAndTheLastLineIsTheStatus) {
  testing_support::TempHome home;
  std::filesystem::create_directories(home.File("Logs"));
  importer::ImporterLog log("Orrisdane");
  FILE* console = std::tmpfile();
  FILE* failures = std::tmpfile();
  ASSERT_NE(console, nullptr);
  ASSERT_NE(failures, nullptr);
  // With two streams set, ordinary lines go to the first and failure lines to the second, while
  // the file receives both.
  log.SetConsole(console, failures);
  log.Write("converted");
  log.Fail("refused: 100%s");
  log.FailPrintf("file %s missing", "x.xml");
  // The expected value is the low eight bits, which is what a parent process sees of an exit
  // status: -6 becomes 250 and 257 becomes 1.
  const struct {
    int status, ends;
  } cases[] = {{0, 0}, {2, 2}, {-6, 250}, {256 + 1, 1}};
  for (const auto& c : cases) EXPECT_EQ(log.Exit(c.status), c.ends) << c.status;
  const std::string file = ReadFile(log.file()), out = Contents(console), err = Contents(failures);
  // The last case passes 257, so a final line ending in 1 shows that the log records the reduced
  // status, not the number given to Exit.
  EXPECT_TRUE(file.ends_with(" Код завершения 1\n")) << file;
  EXPECT_NE(out.find(" converted\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Код завершения 250\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("refused"), std::string::npos) << out;
  EXPECT_NE(err.find(" refused: 100%s\n"), std::string::npos) << err;
  EXPECT_NE(err.find(" file x.xml missing\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("converted"), std::string::npos) << err;
  EXPECT_EQ(err.find("Код завершения"), std::string::npos) << err;
  // Every line is in the file, in its order.
  EXPECT_LT(file.find("converted"), file.find("refused"));
  EXPECT_LT(file.find("refused"), file.find("x.xml missing"));
  // Code 0 comes from the first case, so this finds the earliest status line, which must follow
  // the failures.
  EXPECT_LT(file.find("x.xml missing"), file.find("Код завершения 0"));
}

TEST(ImporterLog, StartsANewFileAboveTheLimit) {
  testing_support::TempHome home;
  std::filesystem::create_directories(home.File("Logs"));
  importer::ImporterLog log("Tarnwick");
  log.SetConsole(nullptr);
  log.SetRotationLimit(200);
  // One line is 100 characters plus a prefix of at least 23 and a line feed, about 124 bytes and
  // below the limit; the second brings the file to about 248.
  log.Write(std::string(100, 'a'));
  log.Write(std::string(100, 'b'));  // the file is now above 200 bytes: it moves aside
  log.Write("after");
  std::string old = ReadFile(home.File("Logs/Tarnwick.log1"));
  std::string now = ReadFile(log.file());
  EXPECT_NE(old.find(std::string(100, 'a')), std::string::npos);
  EXPECT_NE(old.find(std::string(100, 'b')), std::string::npos);
  EXPECT_NE(now.find("Start new LOG-file. Old messages saved to " + log.rotated()), std::string::npos) << now;
  EXPECT_NE(now.find("after\n"), std::string::npos);
  // The old text must be gone from the current file, so the earlier lines were moved and not
  // copied.
  EXPECT_EQ(now.find(std::string(100, 'a')), std::string::npos);
}

}  // namespace
