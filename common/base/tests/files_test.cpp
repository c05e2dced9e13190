// Line reading, folder creation and deletion by mask.
#include "common/base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"

using namespace vcommon;

namespace fs = std::filesystem;
using testing_support::MakeTempFolder;
using testing_support::RemoveTree;
using testing_support::WriteFile;

namespace {

// Runs ReadStr, CreatePath and RemoveByMask on real files and compares both the results and what
// is left on disk. gtest builds a new fixture object for each test, so the member initializer
// makes a folder before the body runs and TearDown deletes it afterwards, also when an expectation
// has failed.
class FilesTest : public ::testing::Test {
 protected:
  void TearDown() override { RemoveTree(dir_); }
  std::string dir_ = MakeTempFolder("files");
};

TEST_F(FilesTest, ReadStrSplitsLinesAndReportsTheEnd) {
  WriteFile(dir_ + "/f", "one\r\ntwo\nlong-line\nlast");
  int fd = open((dir_ + "/f").c_str(), O_RDONLY);
  char buf[6];
  std::vector<std::pair<int, std::string>> got;
  // A result of 0 is an empty line, not the end, so only a negative result stops the loop.
  for (int n; (n = ReadStr(fd, buf, sizeof buf)) >= 0;) got.emplace_back(n, buf);
  close(fd);
  // CR LF gives the line and an empty line; a long line comes in parts of size - 1 bytes.
  std::vector<std::pair<int, std::string>> want = {
      {3, "one"}, {0, ""}, {3, "two"}, {5, "long-"}, {4, "line"}, {4, "last"}};
  EXPECT_EQ(got, want);
}

TEST_F(FilesTest, ReadStrWithSizeOneReadsNothing) {
  WriteFile(dir_ + "/f", "abc");
  int fd = open((dir_ + "/f").c_str(), O_RDONLY);
  char buf[1] = {'x'};
  EXPECT_EQ(ReadStr(fd, buf, 1), 0);
  EXPECT_EQ(buf[0], '\0');
  char rest[8];
  EXPECT_EQ(ReadStr(fd, rest, sizeof rest), 3);  // nothing was consumed
  close(fd);
}

TEST_F(FilesTest, CreatePathMakesEveryLevelAndTurnsBackSlashes) {
  // CreatePath works on the string's own buffer. Turning a back slash keeps the length, so the
  // string can be compared afterwards.
  std::string path = dir_ + "\\a\\b/c";
  EXPECT_EQ(CreatePath(path.data()), 0);
  EXPECT_EQ(path, dir_ + "/a/b/c");
  EXPECT_TRUE(fs::is_directory(dir_ + "/a/b/c"));
  EXPECT_EQ(CreatePath(path.data()), 0);  // existing levels are fine

  std::string relative = "plain";
  EXPECT_EQ(CreatePath(relative.data()), 0);  // no '/': nothing to do
  EXPECT_FALSE(fs::exists("plain"));
}

TEST_F(FilesTest, CreatePathFailsUnderAFile) {
  WriteFile(dir_ + "/file", "x");
  std::string path = dir_ + "/file/sub";
  EXPECT_EQ(CreatePath(path.data()), -1);
}

TEST_F(FilesTest, RemoveByMaskFollowsWindowsWildcards) {
  for (const char* name : {"SheA1B2", "she01.tmp", "Shell.log", "other.txt", "XShe.1"}) {
    WriteFile(dir_ + "/" + name, "x");
  }
  fs::create_directory(dir_ + "/SheDir");
  // The three are SheA1B2 (*.* also takes a name without a dot), she01.tmp (case is ignored) and
  // Shell.log. XShe.1 does not start with the prefix, and SheDir fits the mask but is a folder.
  EXPECT_EQ(RemoveByMask((dir_ + "/She*.*").c_str()), 3);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"SheDir", "other.txt", "XShe.1"}));
  EXPECT_EQ(RemoveByMask((dir_ + "/*.none").c_str()), 0);
  // A missing folder counts as nothing deleted, not as an error.
  EXPECT_EQ(RemoveByMask((dir_ + "/missing/*.*").c_str()), 0);
}

}  // namespace
