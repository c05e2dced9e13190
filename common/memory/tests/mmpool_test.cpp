// Cross-process pools between real processes: creation and attachment, the collision line, the
// bump allocator, the recursive lock and a holder that dies, permissions and removal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/memory/mmpool.h"

using namespace vcommon;

namespace {

// A pool call made on another thread can log through Capture while the test thread reads the
// lines, so both sides take this mutex.
std::mutex g_lock;
// After a fork the child appends to its own copy, so a message logged in a child has to be checked
// in that child.
std::vector<std::string> g_lines;
void Capture(const char* text) {
  std::lock_guard<std::mutex> g(g_lock);
  g_lines.push_back(text);
}

// Points the pool's log at Capture and empties the collected lines before each test, so that a
// check on the log sees no message from an earlier test.
class MMPool : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMMPoolLog(Capture);
    std::lock_guard<std::mutex> g(g_lock);
    g_lines.clear();
  }
  // A name no other test run uses.
  std::string Name(const char* what) {
    // The process id is part of the name, so a child that built it after fork would get a
    // different one. The tests therefore compute the name before forking and pass the string on.
    return std::string("test_") + what + "_" + std::to_string(getpid());
  }
  // Returns a copy taken under the lock, so Logged can search it without holding up a thread that
  // is logging.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_lines;
  }
  bool Logged(const std::string& part) {
    for (const auto& l : Lines()) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

// Runs `body` in a child process; its exit status.
template <class F>
int InChild(F body) {
  // Expectations that fail in a child do not reach the parent's test result, so `body` reports
  // through its return value.
  pid_t pid = fork();
  // _exit ends the child here, without running exit handlers or returning into the parent's
  // remaining tests.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal is kept apart from small exit codes: SIGKILL, number 9, gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(MMPool, OpeningAPoolNobodyMadeGivesNothingAndLogsNothing) {
  EXPECT_EQ(MMPoolOpen(Name("none").c_str()), nullptr);
  EXPECT_EQ(MMPoolGet(Name("none").c_str()), nullptr);
  // Checked before the bad names below, because those do log.
  EXPECT_TRUE(Lines().empty());
  for (const char* bad : {"", "a/b"}) {
    EXPECT_EQ(MMPoolInit(16, bad, nullptr, nullptr), nullptr) << bad;
  }
  // 64 characters are already too long for a pool name.
  EXPECT_EQ(MMPoolInit(16, std::string(64, 'n').c_str(), nullptr, nullptr), nullptr);
  EXPECT_TRUE(Logged("failed; bad pool name"));
}

// Takes 6 bytes, five letters and the terminator, which is why the 100-byte pool below has 94
// left.
void WriteGreeting(mmappool* p) { std::strcpy(static_cast<char*>(MMPoolAlloc(p, 6)), "hello"); }

TEST_F(MMPool, TwoProcessesShareOnePoolAndALargerSizeIsACollision) {
  std::string name = Name("shared");
  int created = -1;
  mmappool* mine = MMPoolInit(100, name.c_str(), &created, WriteGreeting);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(MMPoolLeft(mine), 94u);
  int child = InChild([&] {
    // Starts at -1 so that a flag which was not written differs from both 0 (attached) and 1
    // (created).
    int again = -1;
    mmappool* p = MMPoolInit(200, name.c_str(), &again, WriteGreeting);
    if (p == nullptr || again != 0) return 1;
    if (std::strcmp(static_cast<char*>(MMPoolView(p)), "hello") != 0) return 2;
    // 94 also shows that the greeting callback did not run again on attaching: a second 6-byte
    // allocation would have left 88.
    if (MMPoolLeft(p) != 94) return 3;  // the old size stays
    std::strcpy(static_cast<char*>(MMPoolAlloc(p, 4)), "abc");
    if (!Logged("secondary MMPoolInit('" + name + "', 200 bytes) collision; old is 100 bytes"))
      return 4;
    return MMPoolDelete(p) == 1 ? 0 : 5;
  });
  EXPECT_EQ(child, 0);
  // The child's block starts right after the 6 bytes of the greeting, and its text is visible
  // through the parent's own mapping.
  EXPECT_STREQ(static_cast<char*>(MMPoolView(mine)) + 6, "abc");
  mmappool* opened = MMPoolOpen(name.c_str());
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(MMPoolSign(opened), 1);
  const _mmaphdr* header = MMPoolGet(name.c_str());
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->size, 100u);
  // 6 bytes for the greeting plus 4 for the child's "abc".
  EXPECT_EQ(header->used, 10u);
  EXPECT_STREQ(header->name, name.c_str());

  // Permissions: the installation's user and group only.
  struct stat st {};
  ASSERT_EQ(stat(("/dev/shm/MMPool_MMF_" + name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  // The last handle removes the pool; a new one has a new signature.
  EXPECT_EQ(MMPoolDelete(mine), 1);
  // The parent has two handles on the pool, `mine` and `opened`. The object has to be gone after
  // this second delete, as the child released its own handle before it ended.
  EXPECT_EQ(MMPoolDelete(opened), 1);
  EXPECT_NE(stat(("/dev/shm/MMPool_MMF_" + name).c_str(), &st), 0);
  EXPECT_EQ(MMPoolOpen(name.c_str()), nullptr);
  EXPECT_EQ(MMPoolDelete(nullptr), 0);
}

TEST_F(MMPool, AllocationBeyondWhatIsLeftChangesNothing) {
  // The 10 bytes are used up exactly: 4 leave 6, a request for 7 is refused and still leaves 6, a
  // request for 6 leaves 0, and then even 1 byte is refused.
  mmappool* p = MMPoolInit(10, Name("alloc").c_str(), nullptr, nullptr);
  ASSERT_NE(p, nullptr);
  char* a = static_cast<char*>(MMPoolAlloc(p, 4));
  EXPECT_EQ(a, static_cast<char*>(MMPoolView(p)));
  EXPECT_EQ(MMPoolAlloc(p, 7), nullptr);
  EXPECT_EQ(MMPoolLeft(p), 6u);
  // The refused request did not move the allocation point, so this block follows the first one
  // directly.
  EXPECT_EQ(MMPoolAlloc(p, 6), a + 4);
  EXPECT_EQ(MMPoolLeft(p), 0u);
  EXPECT_EQ(MMPoolAlloc(p, 1), nullptr);
  MMPoolDelete(p);
}

TEST_F(MMPool, TwoProcessesNeverGetTheSameBytes) {
  std::string name = Name("race");
  constexpr uint32_t kChunks = 4000;
  // 4000 chunks of 4 bytes make 16000 bytes, so the pool runs out exactly when the last chunk is
  // taken.
  mmappool* p = MMPoolInit(kChunks * 4, name.c_str(), nullptr, nullptr);
  ASSERT_NE(p, nullptr);
  // Takes chunks until the pool is empty and marks each with `tag`. The child uses the handle it
  // inherited through fork, so both processes draw from the same shared memory.
  auto grab = [&](uint32_t tag) {
    int n = 0;
    while (void* chunk = MMPoolAlloc(p, 4)) {
      std::memcpy(chunk, &tag, 4);
      ++n;
    }
    return n;
  };
  int go[2], result[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(result), 0);
  pid_t child = fork();
  if (child == 0) {
    char c;
    if (read(go[0], &c, 1) != 1) _exit(1);
    int n = grab(2);
    _exit(write(result[1], &n, sizeof n) == sizeof n ? 0 : 1);
  }
  ASSERT_EQ(write(go[1], "g", 1), 1);  // both start together
  int mine = grab(1);
  int theirs = -1;
  // Blocks until the child has finished its loop, so the chunks are counted after both processes
  // have stopped writing.
  ASSERT_EQ(read(result[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
  waitpid(child, nullptr, 0);
  for (int fd : {go[0], go[1], result[0], result[1]}) close(fd);
  uint32_t counts[3] = {};
  auto* words = static_cast<uint32_t*>(MMPoolView(p));
  // A word that is neither 1 nor 2 is counted in slot 0. If a chunk had been given out twice, one
  // tag would have overwritten the other and the counts would not match the two totals.
  for (uint32_t i = 0; i < kChunks; ++i) ++counts[words[i] < 3 ? words[i] : 0];
  // Every chunk was written by exactly the one process that got it.
  EXPECT_EQ(counts[0], 0u);
  EXPECT_EQ(counts[1], static_cast<uint32_t>(mine));
  EXPECT_EQ(counts[2], static_cast<uint32_t>(theirs));
  EXPECT_EQ(static_cast<uint32_t>(mine + theirs), kChunks);
  MMPoolDelete(p);
}

TEST_F(MMPool, TheLockIsRecursiveAndExcludesOtherProcesses) {
  std::string name = Name("lock");
  mmappool* p = MMPoolInit(8, name.c_str(), nullptr, nullptr);
  ASSERT_NE(p, nullptr);
  // The header lies directly in front of the pool's data, so one header back from the view reaches
  // it.
  _mmaphdr* h = static_cast<_mmaphdr*>(MMPoolView(p)) - 1;
  _MMPoolEnter(p, "/src/host/terminate_prog.cpp", 7);
  _MMPoolEnter(p, "again", 8);
  EXPECT_EQ(h->recursion, 2u);
  EXPECT_EQ(h->lockcount, 2u);
  EXPECT_EQ(h->owner_process, static_cast<uint32_t>(getpid()));
  EXPECT_STREQ(h->owner_tag, "minate_prog.cpp");  // its last 15 characters
  // Still the value of the first enter: the nested one with "again" and 8 raises the counts but
  // leaves the recorded owner alone.
  EXPECT_EQ(h->owner_value, 7u);
  EXPECT_EQ(MMPoolDelete(p), 0);  // held by this thread: kept
  EXPECT_TRUE(Logged("MMPoolDelete(): shouldn't be destroyed if our thread owns it"));

  // Another thread may not leave it.
  std::string thrown;
  std::thread([&] {
    try {
      // The exception has to be caught inside the thread, since one that escapes a thread function
      // ends the whole program.
      MMPoolLeave(p);
    } catch (const PoolError& e) {
      thrown = e.what();
    }
  }).join();
  EXPECT_EQ(thrown, "MMPoolLeave(): Only the owning thread can leave the optex");

  // Another process waits while we hold it, and counts with us afterwards.
  auto* counter = static_cast<uint32_t*>(MMPoolAlloc(p, 4));
  *counter = 0;
  pid_t child = fork();
  if (child == 0) {
    mmappool* q = MMPoolOpen(name.c_str());
    if (q == nullptr) _exit(1);
    // The counter was the first allocation in this pool, so the child finds it at the start of the
    // view.
    auto* c = static_cast<uint32_t*>(MMPoolView(q));
    for (int i = 0; i < 20000; ++i) {
      _MMPoolEnter(q, "child", 0);
      // Read and write are separate steps on purpose: if both processes were inside at once,
      // increments would be lost and the total would fall short of 40000.
      uint32_t v = *c;
      *c = v + 1;
      MMPoolLeave(q);
    }
    _exit(MMPoolDelete(q) == 1 ? 0 : 2);
  }
  // Gives the child time to open the pool and reach its first enter while the parent still holds
  // the lock.
  usleep(100 * 1000);
  EXPECT_EQ(*counter, 0u);  // still ours
  // Two leaves for the two enters above; the first only lowers the recursion, the second frees the
  // lock for the child.
  MMPoolLeave(p);
  MMPoolLeave(p);
  // The waiting child may own it already; this thread does not.
  EXPECT_NE(h->owner_thread, static_cast<uint32_t>(gettid()));
  EXPECT_THROW(MMPoolLeave(p), PoolError);
  for (int i = 0; i < 20000; ++i) {
    _MMPoolEnter(p, "parent", 0);
    uint32_t v = *counter;
    *counter = v + 1;
    MMPoolLeave(p);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(*counter, 40000u);
  EXPECT_EQ(h->lockcount, 0u);
  EXPECT_EQ(MMPoolDelete(p), 1);
}

TEST_F(MMPool, AHolderKilledWhileInsideBlocksNoOne) {
  std::string name = Name("killed");
  mmappool* p = MMPoolInit(8, name.c_str(), nullptr, nullptr);
  ASSERT_NE(p, nullptr);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    mmappool* q = MMPoolOpen(name.c_str());
    _MMPoolEnter(q, "doomed", 42);
    char c = 'x';
    // Sent only once the child is inside, so the parent's read returns when the lock is known to
    // be held.
    ssize_t n = write(ready[1], &c, 1);
    (void)n;
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  kill(child, SIGKILL);
  // Waits until the child is really gone, so the enter below meets a dead holder and not a dying
  // one.
  waitpid(child, nullptr, 0);
  auto start = std::chrono::steady_clock::now();
  _MMPoolEnter(p, "survivor", 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  _mmaphdr* h = static_cast<_mmaphdr*>(MMPoolView(p)) - 1;
  EXPECT_EQ(h->owner_process, static_cast<uint32_t>(getpid()));
  // The counts start afresh for the new owner; nothing of the dead holder's entry is carried over.
  EXPECT_EQ(h->recursion, 1u);
  EXPECT_EQ(h->lockcount, 1u);
  // The message names the previous holder by the tag and value it entered with and by its process
  // id.
  EXPECT_TRUE(Logged("): WAIT_ABANDONED; owned by 'doomed'[42] PID=" + std::to_string(child)));
  MMPoolLeave(p);
  close(ready[0]);
  close(ready[1]);
  // The killed process never released its handle, so the object outlives ours (as a leaked
  // handle keeps it); the test removes it.
  EXPECT_EQ(MMPoolDelete(p), 1);
  shm_unlink(("/MMPool_MMF_" + name).c_str());
}

}  // namespace
