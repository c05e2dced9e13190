// The status store across processes and restarts: the persistent file, runtime state of ended
// programs, a damaged file, a lock holder that dies, and the messages posted to the host.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/status/status_map.h"
#include "platform/core/volmora.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

using namespace testing_support;

namespace {

// The peer program lies beside this test program.
std::string Peer() {
  // Goes by the running binary's own link, so the peer is found whatever the working directory is.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/status_peer";
}

// Runs the peer to its end before returning. The status is 0 when each step succeeded, otherwise
// the number of the step that failed, counted from 1.
RunResult RunPeer(std::vector<std::string> args) {
  args.insert(args.begin(), Peer());
  return RunProgram(args);
}

// How long a test waits for another program: generous, a loaded machine starts programs slowly.
constexpr std::chrono::seconds kLong{30};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(StatusStore, ValueNodesSurviveARebuildAndRuntimeStateDoesNot) {
  TempHome home;
  int32_t port = 5081;
  uint32_t mark = 1700000000;
  // The tab and the backslash would break a line of tab-separated fields, so the file must hold
  // them escaped, and reading must turn them back.
  MyRegNode web = MyRegCrKey(0, "VOLMORAHOST%SERVICES%WEB2", 1, "%s", "Web\tконтроль\\1");
  MyRegNode value = MyRegCrKey(web, "Port", 3, &port);
  // This code is kept as the mark and is saved with the node. The next one, 0x1000015, is kept as
  // the state, which is why WEB2 shows 0x0 in the file.
  MyRegCntrl(value, 0x2000001);
  MyRegCntrl(web, 0x1000015);
  MyRegCrKey(web, "Started", 2, &mark);
  // MainThread lies under a top node's TASKS and is therefore runtime, and CPU inherits that.
  // TASKS itself is an ordinary node without a value, hence its "none" line.
  MyRegCrKey(0, "VOLMORAHOST%TASKS%MainThread%CPU", 1, "%s", "0.1$");
  ASSERT_EQ(vcore::StatusSave(), 1);
  EXPECT_EQ(vcore::StatusSave(), 0);  // nothing changed since
  std::string file = ReadFile(home.File("Settings/status.txt"));
  EXPECT_TRUE(Has(file, "VOLMORAHOST%SERVICES%WEB2\ttext\t0x0\tWeb\\tконтроль\\\\1\n")) << file;
  EXPECT_TRUE(Has(file, "VOLMORAHOST%SERVICES%WEB2%Port\tint\t0x2000001\t5081\n")) << file;
  EXPECT_TRUE(Has(file, "VOLMORAHOST%SERVICES%WEB2%Started\ttime\t0x0\t1700000000\n")) << file;
  EXPECT_TRUE(Has(file, "VOLMORAHOST%TASKS\tnone"));
  EXPECT_FALSE(Has(file, "MainThread"));

  // A restart of the machine: the live mapping is gone, another program builds it from the file.
  std::filesystem::remove(home.File("run/status.map"));
  RunResult r = RunPeer({"get", "VOLMORAHOST%SERVICES%WEB2%Port", "get",
                         "VOLMORAHOST%SERVICES%WEB2", "get", "VOLMORAHOST%TASKS%MainThread%CPU"});
  EXPECT_EQ(r.status, 0);
  // The text comes back with its real tab and single backslash, and the runtime node is absent.
  EXPECT_EQ(r.out, "5081\nWeb\tконтроль\\1\nabsent\n");
}

// The shell asks the scheduler for a job and posts a message; the host sees both.
TEST(StatusStore, TwoProgramsSeeEachOthersValuesAndMessages) {
  TempHome home;
  int32_t forced = 0;  // the scheduler's variable, bound to its status value
  MyRegNode disp = MyRegCrKey(0, "VOLMORAHOST%SERVICES%DISP", 1, "%s", "Диспетчер");
  // Binds forced to the node, so a number written there by another program reaches the variable
  // through the tick.
  MyRegCrKey(disp, "ForcedJob", 0, &forced);
  std::thread tick([] { mainThread(-1); });

  ChildProcess shell({Peer(), "set", "VOLMORAHOST%SERVICES%DISP%ForcedJob", "12", "post",
                      "SOUR=Stavlin TXT=\"Задание 12\""});
  std::string message;
  int32_t seen = 0;
  bool both = WaitFor([&] {
    // A message is handed out only once, so it is kept here and the queue is asked only until one
    // has come.
    if (message.empty()) {
      VolmoraEnum([](const char* r, void* c) { *static_cast<std::string*>(c) = r; return 1; }, 4,
                  &message);
    }
    MyRegGetVal(disp, "ForcedJob", &seen, sizeof seen, 0);
    return !message.empty() && seen == 12;
  }, kLong);
  EXPECT_TRUE(both);
  EXPECT_TRUE(Has(message, "SOUR=Stavlin TXT=\"Задание 12\"")) << message;
  // The bound variable follows on the host's next tick.
  EXPECT_TRUE(WaitFor([&] { return __atomic_load_n(&forced, __ATOMIC_RELAXED) == 12; }, kLong));
  // Status 0 means that both the set and the post step succeeded.
  EXPECT_EQ(shell.Wait(kLong), 0);

  // The other way: the host's live values are readable by another program.
  forced = 0;
  int32_t threads = 3;
  MyRegCrKey(0, "VOLMORAHOST%THREADS", 0, &threads);
  // Polled because the tick, not the assignment, publishes the variables; each try starts a new
  // peer, which prints one line per get.
  EXPECT_TRUE(WaitFor([] {
    return RunPeer({"get", "VOLMORAHOST%SERVICES%DISP%ForcedJob", "get", "VOLMORAHOST%THREADS"})
               .out == "0\n3\n";
  }, kLong));
  // The tick works on forced and threads by address, so it is ended and joined before these locals
  // go out of scope.
  RefreshCash(1);
  tick.join();
}

TEST(StatusStore, AChangeOfAnotherProgramIsSavedByTheNextSave) {
  TempHome home;
  int32_t v = 1;
  MyRegCrKey(0, "A", 3, &v);
  ASSERT_EQ(vcore::StatusSave(), 1);
  ASSERT_EQ(RunPeer({"set", "VOLMORAHOST%SERVICES%ALARM%AlrmNum", "41"}).status, 0);
  // The peer saved at its exit; a save here finds nothing new.
  EXPECT_TRUE(Has(ReadFile(home.File("Settings/status.txt")), "AlrmNum\tint\t0x0\t41\n"));
  // The change came from the peer, yet this process has nothing to write: what has been saved is
  // known to both programs, not counted by each for itself.
  EXPECT_EQ(vcore::StatusSave(), 0);
}

TEST(StatusStore, ADamagedFileKeepsItsGoodLinesAndACopy) {
  std::string text =
      "; comment\n"
      "VOLMORAHOST%SERVICES%WEB2%Port\tint\t0x2000001\t5082\n"
      "VOLMORAHOST%X\tint\t0\tnot-a-number\n"
      "VOLMORAHOST%Y\tfloat\t0\t1\n"
      "VOLMORAHOST%Z\ttext\t0\tbad\\escape\n"
      "just one field\n"
      "%A\tint\t0\t1\n"
      "VOLMORAHOST%SERVICES%PRINTER%ALRMPRN\tint\t1\t17\r\n";
  TempHome home;
  // The file must be in place before the first MyReg call, which builds the store from it.
  WriteFile(home.File("Settings/status.txt"), text);
  int32_t v = 0;
  EXPECT_EQ(MyRegGetVal(0, "VOLMORAHOST%SERVICES%WEB2%Port", &v, 4, 0), 4);
  EXPECT_EQ(v, 5082);
  EXPECT_EQ(MyRegGetVal(0, "VOLMORAHOST%SERVICES%PRINTER%ALRMPRN", &v, 4, 0), 4);
  EXPECT_EQ(v, 17);
  for (const char* path : {"VOLMORAHOST%X", "VOLMORAHOST%Y", "VOLMORAHOST%Z"}) {
    // A result of 0 means no value, so a rejected line leaves nothing readable under its path.
    EXPECT_EQ(MyRegGetVal(0, path, &v, 4, 0), 0) << path;
  }
  EXPECT_EQ(ReadFile(home.File("Settings/status.txt.damaged")), text);
  std::string log = ReadFile(home.File("Logs/volmora.log"));
  for (const char* part : {"line 3 ignored: bad integer", "line 4 ignored: unknown type",
                           "line 5 ignored: bad escape", "line 6 ignored: fewer than four fields",
                           "line 7 ignored: bad path"}) {
    EXPECT_TRUE(Has(log, part)) << part << "\n" << log;
  }
}

TEST(StatusStore, RuntimeNodesAndStatesOfAnEndedProgramGo) {
  TempHome home;
  MyRegNode tasks = MyRegCrKey(0, "VOLMORAHOST%TASKS", 1, "%s", "список задач");
  MyRegCrKey(tasks, "Mine", 1, "%s", "x");
  // The peer has ended when this returns, leaving behind a task record and a state that belong to
  // no running program.
  ASSERT_EQ(RunPeer({"task", "Theirs", "state", "VOLMORAHOST%SERVICES%AIN", "0x1000015"}).status,
            0);
  int32_t one = 1;
  MyRegCntrl(MyRegCrKey(0, "VOLMORAHOST%SERVICES%AIN%Counters", 3, &one), 0x2000001);
  char buf[64];
  // The end of the peer alone removes nothing; its record stays readable until StatusSweep runs.
  EXPECT_GT(MyRegGetVal(tasks, "Theirs", buf, sizeof buf, 0), 0);
  vcore::StatusSweep();
  EXPECT_EQ(MyRegGetVal(tasks, "Theirs", buf, sizeof buf, 0), 0);
  EXPECT_GT(MyRegGetVal(tasks, "Mine", buf, sizeof buf, 0), 0);
  auto ain = vcore::StatusList("VOLMORAHOST%SERVICES%AIN");
  // AIN comes first, then Counters. AIN is not below TASKS, so the sweep clears its state but
  // keeps the node.
  ASSERT_EQ(ain.size(), 2u);
  EXPECT_EQ(ain[0].state, 0u);          // the state of the ended program is gone
  EXPECT_EQ(ain[1].mark, 0x2000001u);  // marks stay
}

TEST(StatusStore, ALockHolderThatDiesBlocksNoOneAndTheTreeIsRepaired) {
  TempHome home;
  int32_t v = 1;
  for (const char* path : {"A%B", "A%C", "D"}) MyRegCrKey(0, path, 3, &v);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    vcore::status::Shared* s = vcore::status::Attach();
    // Made with new and never deleted, so no destructor releases the lock before the process dies.
    new vcore::status::Locked(s);  // never released
    // Only five slots are in use here, the root and four nodes, so this link leads outside the
    // tree and cuts the root off from its children.
    s->nodes[0].first = 9999;      // a change left half done
    // Unlike exit, _exit runs no exit handlers or static destructors, so nothing tidies up after
    // the broken change.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The repair has to come before the lookup, because FindChild starts from the root's first link,
  // the one the child spoiled.
  EXPECT_GT(MyRegCrKey(0, "E", 3, &v), 0);
  std::vector<std::string> paths;
  for (const auto& e : vcore::StatusList(nullptr)) paths.push_back(e.path);
  // The repaired tree has all four earlier nodes in their old order, with E added last.
  EXPECT_EQ(paths, (std::vector<std::string>{"A", "A%B", "A%C", "D", "E"}));
}

// The record for which it returns 0 still counts as taken: with three messages waiting, the first
// enumeration gives 2 and leaves one for the next.
int Collect(const char* record, void* context) {
  auto* out = static_cast<std::vector<std::string>*>(context);
  out->push_back(record);
  return out->size() < 2 ? 1 : 0;  // stop after the second
}

TEST(HostMessages, ComeInOrderOnceEachAndWithATimeMark) {
  TempHome home;
  EXPECT_EQ(PostHostMessage("GRP=1 TXT=first"), 1);
  // This record brings its own TM and is kept as it is; the first one has none and gets a time
  // mark put in front.
  EXPECT_EQ(PostHostMessage("TM=5 TXT=second"), 1);
  ASSERT_EQ(RunPeer({"post", "PRN=1 SOUR=peer TXT=\"third one\""}).status, 0);
  std::vector<std::string> got;
  EXPECT_EQ(VolmoraEnum(Collect, 4, &got), 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].substr(0, 3), "TM=");
  EXPECT_TRUE(Has(got[0], " GRP=1 TXT=first"));
  EXPECT_EQ(got[1], "TM=5 TXT=second");
  got.clear();
  EXPECT_EQ(VolmoraEnum(Collect, 4, &got), 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(Has(got[0], "PRN=1 SOUR=peer TXT=\"third one\""));
  EXPECT_EQ(VolmoraEnum(Collect, 4, &got), 0);
}

TEST(HostMessages, AFullQueueRefusesAndLosesNothingTaken) {
  TempHome home;
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(PostHostMessage(("TXT=" + std::to_string(i)).c_str()), 1);
  }
  // The queue holds 256 records; the next post is refused with 0 and does not push out an older
  // one.
  EXPECT_EQ(PostHostMessage("TXT=one too many"), 0);
  std::string last;
  // The callback overwrites last each time, so it ends with the newest record. TXT=255 there shows
  // that the refused message was not stored.
  int n = VolmoraEnum([](const char* r, void* c) { *static_cast<std::string*>(c) = r; return 1; },
                      4, &last);
  EXPECT_EQ(n, 256);
  EXPECT_TRUE(Has(last, "TXT=255"));
  std::string longer = "TXT=" + std::string(2000, 'y');
  EXPECT_EQ(PostHostMessage(longer.c_str()), 1);
  VolmoraEnum(
      [](const char* r, void* c) {
        *static_cast<std::string*>(c) = r;
        return 1;
      },
      4, &last);
  // The record is cut to 1023 bytes in all, time mark included, rather than refused.
  EXPECT_EQ(last.size(), 1023u);
}

}  // namespace
