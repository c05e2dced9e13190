// Tracked heap and memory buffer.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/memory/heap.h"
#include "common/memory/mem.h"
#include "common/base/thread_log.h"
#include "platform/os/byte_order.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

using testing_support::MakeTempFolder;
using testing_support::ReadFile;
using testing_support::RemoveTree;
using testing_support::WriteFile;

namespace {

uint32_t At32(const void* p, size_t off) { return vos::Get32(static_cast<const char*>(p) + off); }

std::string ThreadLogText() {
  std::string dir = MakeTempFolder("heap");
  FILE* f = fopen((dir + "/log").c_str(), "w");
  ThreadLogPrint(fileno(f));
  fclose(f);
  std::string text = ReadFile(dir + "/log");
  RemoveTree(dir);
  return text;
}

TEST(TrackedHeap, TagsBlocksBehindTheRequestedBytes) {
  void* p = _Malloc_dbg(10, "/src/some/long/path/taskserv.cpp", 77);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(At32(p, 10), kHeapTagMagic);
  EXPECT_EQ(At32(p, 14), 10u);
  EXPECT_EQ(At32(p, 18), 77u);
  EXPECT_EQ(At32(p, 22), static_cast<uint32_t>(getpid()));
  EXPECT_STREQ(static_cast<char*>(p) + 30, "th/taskserv.cpp");  // the last 15 characters

  p = _ReAlloc_dbg(p, 100, "short.c", 5);
  EXPECT_EQ(At32(p, 100), kHeapTagMagic);
  EXPECT_EQ(At32(p, 104), 100u);
  EXPECT_STREQ(static_cast<char*>(p) + 120, "short.c");
  EXPECT_NE(Free(p), 0);
  EXPECT_NE(Free(nullptr), 0);

  char* s = _Strdup_dbg("abc", "x.c", 1);
  EXPECT_STREQ(s, "abc");
  EXPECT_EQ(At32(s, 4), kHeapTagMagic);  // behind the terminator
  Free(s);
  EXPECT_EQ(_Strdup(nullptr), nullptr);
  EXPECT_EQ(_ReAlloc(_Malloc(0), 0), nullptr);  // n 0 frees
  auto* z = static_cast<unsigned char*>(_Calloc_dbg(4, 4, "z.c", 2));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(z[i], 0);
  Free(z);
  EXPECT_EQ(_Calloc(SIZE_MAX / 2, 4), nullptr);  // an overflowing request is refused
}

// The ids in a tag are those of the thread and process that allocated the block, also on another
// thread and in a child made by fork (whose ids differ from those the parent had seen).
TEST(TrackedHeap, TagsCarryTheIdsOfTheAllocatingThreadAndProcess) {
  auto ids_match = [] {
    void* p = _Malloc_dbg(1, "ids.cpp", 1);
    bool same = At32(p, 13) == static_cast<uint32_t>(getpid()) &&
                At32(p, 17) == static_cast<uint32_t>(syscall(SYS_gettid));
    Free(p);
    return same;
  };
  EXPECT_TRUE(ids_match());
  bool other = false;
  std::thread([&] { other = ids_match() && ids_match(); }).join();
  EXPECT_TRUE(other);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(ids_match() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(ids_match());
}

TEST(TrackedHeap, ReportListsLiveTaggedBlocks) {
  void* zero = _Malloc_dbg(0, "zero.cpp", 12);
  void* untagged = _Malloc(50);
  void* freed = _Malloc_dbg(5, "gone.cpp", 1);
  Free(freed);
  EXPECT_EQ(DbgMemChk(), 0);
  std::string log = ThreadLogText();
  EXPECT_NE(log.find("==== M e m C h k\n"), std::string::npos);
  EXPECT_NE(log.find("zero.cpp [12] 36 bytes\n"), std::string::npos);  // the tag at offset 0
  EXPECT_EQ(log.find("gone.cpp"), std::string::npos);
  EXPECT_NE(log.find("Total "), std::string::npos);
  EXPECT_NE(log.find("==== M e m C h k : end.\n"), std::string::npos);
  Free(zero);
  Free(untagged);
  EXPECT_EQ(MemChk(), 0);
}

// Large buffers go back to the system from any thread: in a fresh process (each child here) the
// first returns come from several threads at once, as the web server's loops make them.
TEST(TrackedHeap, FreeMemoryIsReturnedFromManyThreadsAtOnce) {
  constexpr int kProcesses = 40, kThreads = 8;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::atomic<int> ready{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
          ready.fetch_add(1);
          while (ready.load() < kThreads) std::this_thread::yield();
          ReturnFreeMemory();
        });
      }
      for (std::thread& t : threads) t.join();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << i << " status " << status;
  }
}

class MemTest : public ::testing::Test {
 protected:
  void SetUp() override { MemInit(&m_); }
  void TearDown() override {
    MemFree(&m_);
    RemoveTree(dir_);
  }
  mem m_;
  std::string dir_ = MakeTempFolder("mem");
};

TEST_F(MemTest, GrowsByTheRule) {
  EXPECT_EQ(std::memcmp(m_.marker, "@@@@", 4), 0);
  ASSERT_EQ(MemMalloc(&m_, 10), 1);
  EXPECT_EQ(m_.capacity, 10u);
  EXPECT_EQ(MemAdd(&m_, "123456789", 9), 1);
  EXPECT_EQ(m_.capacity, 10u);  // need 9 stays below 10
  MemReset(&m_);
  EXPECT_EQ(MemAdd(&m_, "0123456789", 10), 1);
  EXPECT_EQ(m_.capacity, 20u);  // need 10 fills the block exactly: it grows
  EXPECT_EQ(std::string(MemPtr(&m_), MemLen(&m_)), "0123456789");

  WriteFile(dir_ + "/k", std::string(1000, 'k'));
  ASSERT_EQ(MemLoad(&m_, (dir_ + "/k").c_str()), 1);
  ASSERT_EQ(m_.capacity, 1000u);  // a loaded file fills its block exactly
  ASSERT_EQ(MemLen(&m_), 1000u);
  ASSERT_EQ(MemAdd(&m_, "x", 1), 1);
  EXPECT_EQ(m_.capacity, 1513u);  // min(2 x 1,001, 1,001 + 512)
  EXPECT_EQ(MemLen(&m_), 1001u);
  EXPECT_EQ(At32(MemPtr(&m_), 1513), kHeapTagMagic);  // the tag moved with the capacity
}

TEST_F(MemTest, PrintfAppendsWholeTexts) {
  std::string big(20000, 'b');
  ASSERT_EQ(MemPrintf(&m_, "%d-%s", 42, big.c_str()), 1);
  EXPECT_EQ(MemLen(&m_), 3u + big.size());  // not cut at 16,383 characters
  MemReset(&m_);
  ASSERT_EQ(MemPrintUTF8(&m_, "%s", "\xcf\xf0\xe8\xe2\xe5\xf2\tok"), 1);  // CP1251 "Привет", a tab
  EXPECT_EQ(std::string(MemPtr(&m_), MemLen(&m_)), "Привет.ok");
}

// The kind of a FileOrMem follows the type passed: a name that looks like a buffer's marker
// stays a name.
TEST(FileOrMem, KindFollowsTheTypeNotTheText) {
  mem m;
  MemInit(&m);
  const mem* cm = &m;
  struct { FileOrMem where; bool empty, is_mem; const char* path; const mem* source; mem* target; } cases[] = {
      {nullptr, true, false, nullptr, nullptr, nullptr},
      {static_cast<const char*>(nullptr), true, false, nullptr, nullptr, nullptr},
      {static_cast<mem*>(nullptr), true, false, nullptr, nullptr, nullptr},
      {"@@@@", false, false, "@@@@", nullptr, nullptr},
      {"@@@@AAAAAAAAAAAAAAAA", false, false, "@@@@AAAAAAAAAAAAAAAA", nullptr, nullptr},
      {"/tmp/x", false, false, "/tmp/x", nullptr, nullptr},
      {&m, false, true, nullptr, &m, &m},
      {cm, false, true, nullptr, &m, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path ? c.path : c.is_mem ? "mem" : "null");
    EXPECT_EQ(c.where.empty(), c.empty);
    EXPECT_EQ(c.where.is_mem(), c.is_mem);
    EXPECT_EQ(c.where.path() == nullptr ? std::string("-") : std::string(c.where.path()),
              c.path == nullptr ? std::string("-") : std::string(c.path));
    EXPECT_EQ(c.where.source(), c.source);
    EXPECT_EQ(c.where.target(), c.target);
  }
}

TEST_F(MemTest, SaveLoadAndReadFiles) {
  std::string file = dir_ + "/f.bin";
  MemAdd(&m_, "abc", 3);
  EXPECT_EQ(MemSave(&m_, file.c_str(), 0, 0), 3);
  EXPECT_EQ(MemSave(&m_, file.c_str(), 0, 0), 3);  // appends
  EXPECT_EQ(ReadFile(file), "abcabc");
  EXPECT_EQ(MemSave(&m_, file.c_str(), 0, 1), 3);  // truncates first
  EXPECT_EQ(ReadFile(file), "abc");

  mem loaded;
  MemInit(&loaded);
  EXPECT_EQ(MemLoad(&loaded, file.c_str()), 1);
  EXPECT_EQ(std::string(MemPtr(&loaded), MemLen(&loaded)), "abc");
  WriteFile(dir_ + "/empty", "");
  EXPECT_EQ(MemLoad(&loaded, (dir_ + "/empty").c_str()), 1);
  EXPECT_EQ(MemLen(&loaded), 0u);
  EXPECT_EQ(MemLoad(&loaded, (dir_ + "/missing").c_str()), -1);
  MemFree(&loaded);

  FILE* f = fopen(file.c_str(), "rb");
  EXPECT_EQ(MemRead(&m_, f, 1, 2), 2);
  EXPECT_EQ(std::string(MemPtr(&m_), MemLen(&m_)), "abcbc");
  EXPECT_EQ(MemRead(&m_, f, 2, 10), 1);  // a short read
  EXPECT_STREQ(m_.error, "MemRead() : fread(10) return 1");
  EXPECT_EQ(MemRead(&m_, f, 9, 1), -1);  // beyond the end: nothing changes
  EXPECT_STREQ(m_.error, "MemRead() : filelen(3) < offs(9)");
  EXPECT_EQ(std::string(MemPtr(&m_), MemLen(&m_)), "abcbcc");
  fclose(f);
}

TEST_F(MemTest, FailedSaveSetsTheErrorAndStillFrees) {
  MemAdd(&m_, "abc", 3);
  std::string file = dir_ + "/no/such/folder/f";
  EXPECT_EQ(MemSave(&m_, file.c_str(), 0, 0), -1);
  EXPECT_EQ(std::string(m_.error), "MemSave(" + file + ") : GetLastError()=2");
  EXPECT_EQ(MemSave(&m_, file.c_str(), 1, 0), -1);
  EXPECT_EQ(m_.data, nullptr);  // freed as asked
  EXPECT_EQ(m_.error, nullptr);
  EXPECT_EQ(MemLen(&m_), 0u);
}

TEST_F(MemTest, SwapExchangesContentsButNotErrors) {
  mem other;
  MemInit(&other);
  MemAdd(&m_, "left", 4);
  MemErr(&m_, "left error %d", 1);
  MemAdd(&other, "right!", 6);
  MemSwap(&m_, &other);
  EXPECT_EQ(std::string(MemPtr(&m_), MemLen(&m_)), "right!");
  EXPECT_EQ(std::string(MemPtr(&other), MemLen(&other)), "left");
  EXPECT_STREQ(m_.error, "left error 1");
  EXPECT_EQ(other.error, nullptr);
  MemFree(&other);
}

TEST(Utf8, ConvertsIntoTheDestinationOnly) {
  struct { std::string src; std::string out; } cases[] = {
      {"plain", "plain"},
      {"\xcf\xf0\xe8\xe2\xe5\xf2", "Привет"},         // CP1251
      {"Привет", "Привет"},                             // already UTF-8
      {"a\tb\r\nc\x01", "a.b\r\nc."},                   // tab and control bytes, CR LF kept
      {"\xb9 5 \xab\xbb", "№ 5 «»"},
  };
  for (const auto& c : cases) {
    std::string src = c.src;
    char dst[64];
    EXPECT_STREQ(UTF8(src.c_str(), dst, sizeof dst), c.out.c_str());
    EXPECT_EQ(src, c.src);  // the source keeps its bytes
  }
  const char* literal = "tab\there";  // a constant text is only read
  char dst[64];
  EXPECT_STREQ(UTF8(literal, dst, sizeof dst), "tab.here");
  char small[6];
  EXPECT_STREQ(UTF8("Привет", small, sizeof small), "Пр");  // whole characters only
}

}  // namespace

namespace {

TEST(MemGrowth, LargeBuffersGrowInFewSteps) {
  mem m;
  MemInit(&m);
  std::string piece(100, 'p');
  int grows = 0;
  uint32_t cap = 0;
  while (MemLen(&m) < (8u << 20)) {
    ASSERT_EQ(MemAdd(&m, piece.data(), piece.size()), 1);
    if (m.capacity != cap) {
      ++grows;
      cap = m.capacity;
      EXPECT_LE(cap, MemLen(&m) + std::max<uint32_t>(512, MemLen(&m) / 8) + 1);  // small overshoot
    }
  }
  EXPECT_LT(grows, 120);  // not one copy per 512 bytes (16,000 of them for 8 MiB)
  MemFree(&m);
}

}  // namespace
