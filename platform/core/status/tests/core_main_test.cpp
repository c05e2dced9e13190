// The core's tick: commands handed to it, its end on RefreshCash, refresh notices between
// programs, the save it makes; and the enumerations of the core's own records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/base/keyval.h"
#include "platform/core/status/core_main.h"
#include "platform/core/volmora.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Drives mainThread on a thread of its own and checks what reaches it: commands from
// Send2MainThread, RefreshCash notices from another program, bound variables and the final save.
// The callbacks write into one process-wide record that is never emptied, so a test that counts
// entries notes the length first and judges only what is added after it. The last test reads
// several kinds of VolmoraEnum. TempHome comes first in each test, before any call into the core.
std::string Peer() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/status_peer";
}

// Empties the host's queue: returning 1 asks for the next record, and records handed out under
// kind 4 do not come again.
std::vector<std::string> TakeMessages() {
  std::vector<std::string> out;
  VolmoraEnum([](const char* r, void* c) {
    static_cast<std::vector<std::string>*>(c)->push_back(r);
    return 1;
  }, 4, &out);
  return out;
}

// The three lists grow together under the lock, so one index gives the text, code and thread of
// the same call. The lock is needed because the tick's thread and the test's thread both add
// entries.
struct Recorded {
  std::mutex lock;
  std::vector<std::string> texts;
  std::vector<int> codes;
  std::vector<std::thread::id> threads;
};
Recorded& Seen() {
  static Recorded r;
  return r;
}
void Record(const char* text, int code) {
  std::lock_guard<std::mutex> g(Seen().lock);
  Seen().texts.push_back(text);
  Seen().codes.push_back(code);
  Seen().threads.push_back(std::this_thread::get_id());
}
void RecordRefresh(int code) { Record("refresh", code); }
size_t SeenCount() {
  std::lock_guard<std::mutex> g(Seen().lock);
  return Seen().texts.size();
}

// Runs the tick on a thread of its own for the life of the object.
class Tick {
 public:
  // Waits until the tick reports itself running; otherwise a command sent straight after
  // construction could still run on the caller's thread.
  Tick() : thread_([this] { result_ = mainThread(-1); }) {
    WaitFor([] { return vcore::MainThreadRunning(); }, 5s);
  }
  ~Tick() { Stop(); }
  // May be called more than once: after the first join the thread is no longer joinable, so the
  // destructor's call does nothing. RefreshCash(1) has to come before the join, as it is what
  // makes mainThread return.
  void Stop() {
    if (!thread_.joinable()) return;
    RefreshCash(1);
    thread_.join();
  }
  std::thread::id Id() const { return thread_.get_id(); }
  int Result() const { return result_; }

 private:
  // Declared before thread_ because members are initialised in that order, and the new thread
  // writes its result here.
  std::atomic<int> result_{-1};
  std::thread thread_;
};

TEST(CoreTick, RunsCommandsOnItsThreadAndEndsOnRefreshOne) {
  TempHome home;
  vcore::SetMainThreadCommand("TESTCMD", Record);
  EXPECT_EQ(Send2MainThread(nullptr, "NOSUCH=1", 0, 0), 0);
  EXPECT_EQ(Send2MainThread(nullptr, nullptr, 0, 0), 0);
  {
    Tick tick;
    EXPECT_EQ(mainThread(0), 0);  // one tick per process
    size_t before = SeenCount();
    // The length 10 covers "testcmd=1 " with its space, so X=2 never reaches the handler. The
    // lower-case name still finds the command registered as TESTCMD.
    EXPECT_EQ(Send2MainThread(nullptr, "testcmd=1 X=2 and more", 10, 7), 1);
    ASSERT_TRUE(WaitFor([&] { return SeenCount() == before + 1; }, 3s));
    // Declared after tick and so released before it; the tick is then not joined while this thread
    // holds the record's lock.
    std::lock_guard<std::mutex> g(Seen().lock);
    EXPECT_EQ(Seen().texts.back(), "testcmd=1 ");  // the length given was taken
    EXPECT_EQ(Seen().codes.back(), 7);
    EXPECT_EQ(Seen().threads.back(), tick.Id());
  }
  EXPECT_FALSE(vcore::MainThreadRunning());
  // Without a tick the command runs at once on the caller's thread.
  EXPECT_EQ(Send2MainThread(nullptr, "TESTCMD=2", 0, 3), 1);
  {
    std::lock_guard<std::mutex> g(Seen().lock);
    EXPECT_EQ(Seen().threads.back(), std::this_thread::get_id());
  }
  // This process has run the tick: 4 ends it again and is no configuration notice.
  EXPECT_EQ(RefreshCash(4), 1);
  EXPECT_TRUE(TakeMessages().empty());
}

TEST(CoreTick, SavesTheStoreWhenItEnds) {
  TempHome home;
  Tick tick;
  int32_t n = 33;
  MyRegCrKey(0, "VOLMORAHOST%SERVICES%PRINTER%ALRMPRN", 3, &n);
  tick.Stop();
  // Nothing in this test calls StatusSave, so the line comes from the tick. Its fields are path,
  // type, mark and value.
  EXPECT_NE(ReadFile(home.File("Settings/status.txt")).find("ALRMPRN\tint\t0x0\t33\n"),
            std::string::npos);
}

TEST(CoreTick, PublishesABoundVariableWithinASecond) {
  TempHome home;
  int32_t counter = 1;
  // Type 0 binds the variable's address, so the plain assignment below is enough. The counter is
  // declared before the tick and therefore outlives it.
  MyRegCrKey(0, "VOLMORAHOST%SERVICES%WEB2%Hits", 0, &counter);
  Tick tick;
  counter = 2;
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([] {
    int32_t v = 0;
    MyRegGetVal(0, "VOLMORAHOST%SERVICES%WEB2%Hits", &v, 4, 0);
    return v == 2;
  }, 3s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST(RefreshCash, ReloadsHereAndPostsANoticeAndAMessageToTheHost) {
  TempHome home;
  vcore::AddRefreshHook(RecordRefresh);
  size_t before = SeenCount();
  // 0x60000005 is 1610612741 in decimal, the form in which the message below carries it.
  EXPECT_EQ(RefreshCash(0x60000005), 1);
  ASSERT_EQ(SeenCount(), before + 1);
  {
    std::lock_guard<std::mutex> g(Seen().lock);
    EXPECT_EQ(Seen().codes.back(), 0x60000005);
  }
  // A program that never ran the tick takes 1 as an object id like any other.
  ASSERT_EQ(RunProgram({Peer(), "refresh", "1"}).status, 0);
  auto messages = TakeMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].find("TXT=ACTION2HOST=1610612741"), std::string::npos) << messages[0];
  EXPECT_NE(messages[1].find("TXT=ACTION2HOST=1"), std::string::npos);
  // The host's intake reads the record with the parameter-string parser.
  std::string copy = messages[0];
  keyval items[8];
  ASSERT_GT(Syntax(copy.data(), items), 0);
  EXPECT_STREQ(GetPar(items, "TXT"), "ACTION2HOST=1610612741");
  EXPECT_STREQ(GetPar(items, "SOUR"), "core_status_tests");
}

TEST(RefreshCash, NoticesOfAnotherProgramReachTheTick) {
  TempHome home;
  vcore::AddRefreshHook(RecordRefresh);
  Tick tick;
  size_t before = SeenCount();
  EXPECT_EQ(RefreshCash(5), 1);  // our own: reloaded at once, not again by the tick
  ASSERT_EQ(RunProgram({Peer(), "refresh", "77"}).status, 0);
  ASSERT_TRUE(WaitFor([&] { return SeenCount() >= before + 2; }, 3s));
  // Longer than the tick's one-second round, so a notice handled twice would show up as an extra
  // entry.
  std::this_thread::sleep_for(1200ms);  // one more tick: nothing repeated
  std::lock_guard<std::mutex> g(Seen().lock);
  ASSERT_EQ(Seen().codes.size(), before + 2);
  EXPECT_EQ(Seen().codes[before], 5);
  EXPECT_EQ(Seen().codes[before + 1], 77);
  EXPECT_EQ(Seen().threads[before + 1], tick.Id());
}

// Returns the first record of a kind, since the callback's 0 ends the enumeration; "none" is left
// when no record comes.
std::string First(int kind) {
  std::string record = "none";
  VolmoraEnum([](const char* r, void* c) {
    *static_cast<std::string*>(c) = r;
    return 0;
  }, kind, &record);
  return record;
}

TEST(VolmoraEnum, CoreInformationSiteNameAndPrograms) {
  TempHome home;
  std::string info = First(2);
  keyval items[12];
  ASSERT_GT(Syntax(info.data(), items), 0);
  EXPECT_STREQ(GetPar(items, "VERSHI"), "3");
  EXPECT_STREQ(GetPar(items, "VERSLO"), "1");
  EXPECT_GE(std::atoi(GetPar(items, "BUILD")), 9200);
  EXPECT_GE(std::atoi(GetPar(items, "NPROC")), 1);

  char host[256] = "";
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(First(5), host);
  char site[] = "Подстанция 7";
  // Once a site name is set, kind 5 gives it in place of the machine's host name checked above.
  ASSERT_EQ(RgGet("SiteName", site, -1), 1);
  EXPECT_EQ(First(5), "Подстанция 7");

  std::vector<std::string> programs;
  EXPECT_GE(VolmoraEnum([](const char* r, void* c) {
    static_cast<std::vector<std::string>*>(c)->push_back(r);
    return 1;
  }, 10, &programs), 1);
  std::string me = "PID=" + std::to_string(getpid()) + " NAME=\"core_status_tests\"";
  EXPECT_NE(std::find(programs.begin(), programs.end(), me), programs.end());

  EXPECT_EQ(VolmoraEnum([](const char*, void*) { return 1; }, 7, nullptr), -1);
  EXPECT_EQ(VolmoraEnum(nullptr, 2, nullptr), -1);
}

}  // namespace
