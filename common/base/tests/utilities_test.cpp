// CRC-32, sorted insertion, command lines, system errors, UTC time, printf into strings and
// thread logs.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/codec/crc32.h"
#include "common/base/runtime.h"
#include "common/memory/sorted_insert.h"
#include "common/base/thread_log.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

namespace {

// Checks checksums, sorted insertion, the runtime helpers and thread logs, where possible against
// an independent answer such as zlib, std::sort or strerror. Random data comes from fixed seeds,
// so a failure can be repeated. The log tests write lines from threads, print the logs into a
// temporary file and search the text read back.
TEST(Crc32, MatchesZlibOnRandomBuffers) {
  std::mt19937 rng(12345);
  EXPECT_EQ(calculate_crc("123456789", 9), 0xCBF43926u);  // the check value of the polynomial
  EXPECT_EQ(calculate_crc("", 0), 0u);
  for (size_t size : {1u, 7u, 64u, 1000u, 65537u}) {
    std::vector<unsigned char> buf(size);
    for (auto& b : buf) b = static_cast<unsigned char>(rng());
    EXPECT_EQ(calculate_crc(buf.data(), size),
              crc32(0, buf.data(), static_cast<uInt>(size))) << size;
  }
}

TEST(SortedInsert, KeepsRecordsSortedAndFindsEqualOnes) {
  struct Rec { int key; char tag; };
  auto cmp = [](const void* a, const void* b) {
    // The subtraction cannot overflow for the keys 0 to 9 used here; keys from the whole integer
    // range would need comparisons instead.
    return static_cast<const Rec*>(a)->key - static_cast<const Rec*>(b)->key;
  };
  std::vector<Rec> arr(16);
  size_t count = 0;
  for (int k : {5, 1, 9, 3, 7, 9, 0, 5}) {
    Rec r{k, 'n'};
    void* found = bsearch_and_ins(&r, arr.data(), count, sizeof(Rec), cmp);
    // NULL means the record was inserted, and the caller must then raise the count itself.
    // Otherwise the result points to the equal record already there. Of the eight keys 9 and 5
    // come twice, which leaves six.
    if (found == nullptr) {
      ++count;
    } else {
      EXPECT_EQ(static_cast<Rec*>(found)->key, k);
    }
  }
  ASSERT_EQ(count, 6u);
  std::vector<int> keys;
  for (size_t i = 0; i < count; ++i) keys.push_back(arr[i].key);
  EXPECT_EQ(keys, (std::vector<int>{0, 1, 3, 5, 7, 9}));
}

TEST(SortedInsert, IntegersMatchASortedSet) {
  std::mt19937 rng(7);
  // Room for all 2000 possible insertions and one spare element.
  std::vector<int32_t> arr(2001);
  std::vector<int32_t> expect;
  size_t count = 0;
  for (int i = 0; i < 2000; ++i) {
    int32_t k = static_cast<int32_t>(rng());  // the whole range, extremes included
    if (bsearch_and_ins4(&k, arr.data(), count) == nullptr) {
      ++count;
      expect.push_back(k);
    }
  }
  std::sort(expect.begin(), expect.end());
  // `expect` holds the keys reported as new. If a duplicate were inserted, it would vanish here
  // but stay in the array, and the comparison would fail.
  expect.erase(std::unique(expect.begin(), expect.end()), expect.end());
  EXPECT_EQ(std::vector<int32_t>(arr.begin(), arr.begin() + static_cast<long>(count)), expect);
}

TEST(BuildCommandLine, QuotesOnlyAFirstArgumentWithABlank) {
  char a0[] = "/opt/my prog", a1[] = "A=1", a2[] = "B C";
  char* argv[] = {a0, a1, a2, nullptr};
  // The count 99 is deliberately wrong: only the NULL entry may end the list.
  char* line = BuildCommandLine(99, argv);
  EXPECT_STREQ(line, "\"/opt/my prog\" A=1 B C");
  std::free(line);
  char* empty[] = {nullptr};
  line = BuildCommandLine(0, empty);
  // An empty list still gives an allocated text, which has to be freed like any other.
  EXPECT_STREQ(line, "");
  std::free(line);
}

TEST(Runtime, StrupcGetSysErrAndGMTime) {
  char text[] = "abc-xyz";
  EXPECT_STREQ(strupc(text), "ABC-XYZ");
  EXPECT_EQ(strupc(nullptr), nullptr);

  char msg[8];
  // Set right before the call, since other library calls may change errno.
  errno = ENOENT;
  EXPECT_EQ(GetSysErr(msg, sizeof msg), ENOENT);
  // Eight bytes hold seven characters and the NUL, so the system's text is cut to seven.
  EXPECT_EQ(std::string(msg), std::string(strerror(ENOENT)).substr(0, 7));
  errno = 0;
  EXPECT_EQ(GetSysErr(msg, sizeof msg), 0);
  // Code 0 must clear the earlier message instead of giving the system's text for success.
  EXPECT_STREQ(msg, "");

  // 1970 has 365 days, so the first term reaches 1 January 1971, and 3661 seconds add 1 hour, 1
  // minute and 1 second. tm_year counts from 1900, hence 71 below.
  uint32_t zero = 0, mark = 86400u * 365 + 3661;  // 1971-01-01 01:01:01
  EXPECT_EQ(GMTime(&zero), nullptr);
  struct tm* tm = GMTime(&mark);
  ASSERT_NE(tm, nullptr);
  EXPECT_EQ(tm->tm_year, 71);
  EXPECT_EQ(tm->tm_hour, 1);
  EXPECT_EQ(tm->tm_sec, 1);
}

// VFormat behind a variadic call, as its users call it.
std::string Formatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormat(format, args);
  // VFormat ends only its own copy of the list, so this one is ended here.
  va_end(args);
  return text;
}

TEST(Runtime, VFormatWritesTextsOfAnyLength) {
  // 1023 characters and the NUL just fill the stack buffer; 1024 are the shortest text that needs
  // the second pass.
  const std::string fits(1023, 'x'), full(1024, 'y'), long_text(70000, 'z');  // stack buffer: 1024
  // Both sides are std::string, so the text with a NUL from "%c" is compared in its full length.
  struct Case {
    std::string got, expected;
  } cases[] = {
      {Formatted(""), ""},
      {Formatted("%d-%s", -7, "a"), "-7-a"},
      {Formatted("%s", fits.c_str()), fits},
      {Formatted("%s", full.c_str()), full},
      {Formatted("<%s>", long_text.c_str()), "<" + long_text + ">"},
      {Formatted("a%cb", 0), std::string("a\0b", 3)},
      {Formatted("%s", "Счётчик \xE0"), "Счётчик \xE0"},
      {Formatted(nullptr), ""},
      {Formatted("%ls", L"\u0416"), ""},  // no wide character outside ASCII in the C locale: fails
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.expected.substr(0, 20);
}

TEST(ThreadLog, PrintsEveryThreadsLinesWithTheirLevels) {
  DebugMsg("main %d", 1);
  // The join makes sure the worker's lines are complete before printing, and that its log is read
  // after the thread has ended.
  std::thread([] {
    ThreadLogAppend(5, "from the worker\n");
    ThreadLog("%s", std::string(3000, 'x').c_str());  // cut to 2,047 characters
  }).join();
  std::string dir = testing_support::MakeTempFolder("thrlog");
  std::string file = dir + "/log";
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // The FILE serves only to supply a descriptor; nothing is written through its own buffer.
  ThreadLogPrint(fileno(f));
  fclose(f);
  std::string text = testing_support::ReadFile(file);
  testing_support::RemoveTree(dir);
  EXPECT_NE(text.find("[2] main 1\n"), std::string::npos);
  EXPECT_NE(text.find("[5] from the worker\n"), std::string::npos);
  EXPECT_NE(text.find(" ended,"), std::string::npos);  // the worker's ring outlives it
  EXPECT_NE(text.find("[2] " + std::string(2047, 'x') + "\n"), std::string::npos);
  // With the search above, this pins the cut at exactly 2,047 characters.
  EXPECT_EQ(text.find(std::string(2048, 'x')), std::string::npos);
}

TEST(ThreadLog, KeepsTheLastLinesOfAThread) {
  std::thread([] {
    for (size_t i = 0; i < kThreadLogLines + 10; ++i) ThreadLogAppend(1, ("ring " + std::to_string(i)).c_str());
  }).join();
  std::string dir = testing_support::MakeTempFolder("thrlog");
  FILE* f = fopen((dir + "/log").c_str(), "w");
  ThreadLogPrint(fileno(f));
  fclose(f);
  std::string text = testing_support::ReadFile(dir + "/log");
  testing_support::RemoveTree(dir);
  // The line break in the pattern keeps "ring 9" from matching "ring 90" and the like.
  EXPECT_EQ(text.find("ring 9\n"), std::string::npos);
  EXPECT_NE(text.find("ring 10\n"), std::string::npos);
  EXPECT_NE(text.find("ring " + std::to_string(kThreadLogLines + 9) + "\n"), std::string::npos);
}

}  // namespace
