// The status tree through the MyReg calls: value types, paths, sizes, codes, deletion, and the
// variables bound to values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/core/volmora.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

using testing_support::TempHome;

namespace {

std::string Text(MyRegNode node, const char* name) {
  char buf[1100] = "absent";
  MyRegGetVal(node, name, buf, sizeof buf, 0);
  return buf;
}

int32_t Number(MyRegNode node, const char* name, int32_t preset = -12345) {
  int32_t v = preset;
  MyRegGetVal(node, name, &v, sizeof v, 0);
  return v;
}

TEST(MyReg, ValuesOfEachTypeByNameAndPath) {
  TempHome home;
  MyRegNode host = MyRegCrKey(0, "VOLMORAHOST", 1, "%s", "server");
  ASSERT_GT(host, 0);
  MyRegNode services = MyRegCrKey(host, "SERVICES", 1, "%s", "Список сервисов");
  ASSERT_GT(services, 0);
  int32_t port = 5081;
  uint32_t mark = 0xF0000001u;  // a time mark beyond the signed range stays unsigned
  EXPECT_GT(MyRegCrKey(services, "WEB2%Port", 3, &port), 0);
  EXPECT_GT(MyRegCrKey(services, "DISP%LastStart", 2, &mark), 0);
  EXPECT_GT(MyRegCrKey(services, "DISP", 1, "[%s] %d", "job", 7), 0);

  EXPECT_EQ(Text(0, "VOLMORAHOST"), "server");
  EXPECT_EQ(Text(0, "volmorahost%services"), "Список сервисов");  // names ignore case
  EXPECT_EQ(Number(0, "VOLMORAHOST%SERVICES%WEB2%Port"), 5081);
  uint32_t back = 0;
  EXPECT_EQ(MyRegGetVal(services, "DISP%LastStart", &back, sizeof back, 0), 4);
  EXPECT_EQ(back, 0xF0000001u);
  EXPECT_EQ(Text(services, "DISP"), "[job] 7");

  // No name: the node's own value; the same path again finds the same node.
  MyRegNode disp = MyRegCrKey(services, "DISP", 1, "%s", "again");
  EXPECT_EQ(MyRegCrKey(disp, nullptr, 1, "%s", "own text"), disp);
  EXPECT_EQ(Text(disp, nullptr), "own text");
  EXPECT_EQ(MyRegCrKey(0, "VOLMORAHOST%SERVICES%disp", 1, "%s", "x"), disp);
}

TEST(MyReg, AbsentValuesLeaveTheBufferAndReadAsZero) {
  TempHome home;
  int32_t v = 77;
  EXPECT_EQ(MyRegGetVal(0, "CONFIG%OfficeMode", &v, sizeof v, 0), 0);
  EXPECT_EQ(v, 77);
  // A node made as a parent holds no value of its own.
  int32_t one = 1;
  MyRegCrKey(0, "A%B%C", 3, &one);
  EXPECT_EQ(MyRegGetVal(0, "A%B", &v, sizeof v, 0), 0);
  EXPECT_EQ(v, 77);
}

TEST(MyReg, BuffersTooSmallAreReportedAndTextsCutWhole) {
  TempHome home;
  MyRegCrKey(0, "T", 1, "%s", "Привет");  // 12 bytes of UTF-8
  char small[6];
  EXPECT_EQ(MyRegGetVal(0, "T", small, sizeof small, 0), -13);
  EXPECT_STREQ(small, "Пр");  // cut before a split character
  char exact[13];
  EXPECT_EQ(MyRegGetVal(0, "T", exact, sizeof exact, 0), 13);
  EXPECT_STREQ(exact, "Привет");
  int32_t n = 3;
  MyRegCrKey(0, "N", 3, &n);
  char two[2] = {'x', 'y'};
  EXPECT_EQ(MyRegGetVal(0, "N", two, sizeof two, 0), -4);
  EXPECT_EQ(two[0], 'x');
}

TEST(MyReg, BadNamesTypesAndLimits) {
  TempHome home;
  int32_t v = 1;
  struct Case { const char* name; int type; };
  for (const Case& c : {Case{"A%%B", 3}, Case{"%A", 3}, Case{"A%", 3}, Case{"A", 9}}) {
    EXPECT_EQ(MyRegCrKey(0, c.name, c.type, &v), -1) << c.name;
  }
  EXPECT_EQ(MyRegCrKey(0, "A", 3, nullptr), -1);
  EXPECT_EQ(MyRegCrKey(123456, "A", 3, &v), -3);  // a node that never existed

  // Long texts and names are cut, not refused.
  std::string long_text(3000, 'x');
  MyRegNode t = MyRegCrKey(0, "Long", 1, "%s", long_text.c_str());
  ASSERT_GT(t, 0);
  EXPECT_EQ(Text(t, nullptr), std::string(1023, 'x'));
  std::string long_name(200, 'n');
  MyRegNode n = MyRegCrKey(0, long_name.c_str(), 3, &v);
  ASSERT_GT(n, 0);
  EXPECT_EQ(MyRegCrKey(0, std::string(127, 'n').c_str(), 3, &v), n);
}

TEST(MyReg, AFullTreeRefusesNewNodesUntilOneIsDeleted) {
  TempHome home;
  int32_t v = 0;
  MyRegNode first = 0;
  std::string refused;
  for (int i = 0;; ++i) {
    std::string path = "G" + std::to_string(i / 100) + "%N" + std::to_string(i);
    MyRegNode n = MyRegCrKey(0, path.c_str(), 3, &v);
    if (n < 0) {
      EXPECT_EQ(n, -2);
      refused = path;
      break;
    }
    if (first == 0) first = n;
  }
  EXPECT_EQ(vcore::StatusList(nullptr).size(), 16383u);  // every slot but the root's
  EXPECT_EQ(MyRegCrKey(0, "Another", 3, &v), -2);
  EXPECT_EQ(Number(0, "G1%N100"), 0);  // the tree itself is intact
  ASSERT_EQ(MyRegDelKey(first, 0), 1);
  EXPECT_GT(MyRegCrKey(0, "Another", 3, &v), 0);
  std::string log = testing_support::ReadFile(home.File("Logs/volmora.log"));
  EXPECT_EQ(log.find("nodes are in use"), log.rfind("nodes are in use"));  // told once
  EXPECT_NE(log.find("status store: all 16384 nodes are in use, \"" + refused + "\" not made"),
            std::string::npos) << log;
}

TEST(MyReg, DeletedNodesAndTheirHandlesAreGone) {
  TempHome home;
  int32_t v = 5;
  MyRegNode job = MyRegCrKey(0, "VOLMORAHOST%SERVICES%DISP%jb0001", 1, "%s", "[a] b");
  MyRegNode code = MyRegCrKey(job, "LastCode", 3, &v);
  ASSERT_GT(code, 0);
  EXPECT_EQ(MyRegDelKey(job, 0), 1);
  EXPECT_EQ(Number(0, "VOLMORAHOST%SERVICES%DISP%jb0001%LastCode", -1), -1);
  EXPECT_EQ(MyRegCrKey(code, nullptr, 3, &v), -3);  // the old handle names nothing now
  EXPECT_EQ(MyRegCntrl(job, 0x1000016), -3);
  EXPECT_EQ(MyRegDelKey(job, 0), -3);
  EXPECT_EQ(MyRegDelKey(0, 0), -1);  // never the root
  // The slot is reused by a new node with a new handle.
  MyRegNode again = MyRegCrKey(0, "VOLMORAHOST%SERVICES%DISP%jb0002", 3, &v);
  EXPECT_GT(again, 0);
  EXPECT_NE(again, job);
}

TEST(MyReg, ControlCodesAreKeptAsStateAndMark) {
  TempHome home;
  int32_t port = 1;
  MyRegNode node = MyRegCrKey(0, "VOLMORAHOST%SERVICES%WEB2", 1, "%s", "Web-контроль");
  MyRegNode value = MyRegCrKey(node, "Port", 3, &port);
  EXPECT_EQ(MyRegCntrl(value, 1), 1);
  EXPECT_EQ(MyRegCntrl(value, 0x2000001), 1);
  EXPECT_EQ(MyRegCntrl(node, 0x1000015), 1);
  EXPECT_EQ(MyRegCntrl(node, 0x1000016), 1);
  auto list = vcore::StatusList("VOLMORAHOST%SERVICES%WEB2");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].state, 0x1000016u);
  EXPECT_EQ(list[1].path, "VOLMORAHOST%SERVICES%WEB2%Port");
  EXPECT_EQ(list[1].mark, 0x2000001u);
  EXPECT_EQ(list[1].state, 0u);
}

TEST(MyReg, ABoundIntegerGoesBothWays) {
  TempHome home;
  int32_t threads = 2;
  MyRegNode node = MyRegCrKey(0, "VOLMORAHOST%THREADS", 0, &threads);
  ASSERT_GT(node, 0);
  EXPECT_EQ(Number(0, "VOLMORAHOST%THREADS"), 2);
  threads = 3;
  EXPECT_EQ(Number(0, "VOLMORAHOST%THREADS"), 2);  // published by the tick only
  vcore::SyncBoundValues();
  EXPECT_EQ(Number(0, "VOLMORAHOST%THREADS"), 3);
  int32_t outside = 9;
  vcore::StatusPut(node, nullptr, vcore::StatusValue{3, outside, ""});
  vcore::SyncBoundValues();
  EXPECT_EQ(threads, 9);
  // A second binding of the same variable replaces the first, publishing the variable now.
  threads = 4;
  EXPECT_EQ(MyRegCrKey(0, "VOLMORAHOST%THREADS", 0, &threads), node);
  EXPECT_EQ(Number(0, "VOLMORAHOST%THREADS"), 4);
}

TEST(MyReg, SynchTakesTheStoredValueAndMakesMissingOnes) {
  TempHome home;
  MyRegNode gate = MyRegCrKey(0, "VOLMORAHOST%SERVICES%GATE", 1, "%s", "Мост");
  MyRegCrKey(gate, "Incom", 1, "%s", "TCP:951/SOCKET:*");
  char incom[256] = "TCP:950/SOCKET:*";
  char link[256] = "ATMODEM:123/ASYNC/COM:2";
  int32_t auto_open = -1;
  EXPECT_GT(MyRegSynch(gate, "Incom", 1, incom, sizeof incom), 0);
  EXPECT_STREQ(incom, "TCP:951/SOCKET:*");  // the stored value wins
  EXPECT_GT(MyRegSynch(gate, "Link", 1, link, sizeof link), 0);
  EXPECT_EQ(Text(gate, "Link"), "ATMODEM:123/ASYNC/COM:2");
  MyRegNode open = MyRegSynch(gate, "AutoOpen", 3, &auto_open, sizeof auto_open);
  ASSERT_GT(open, 0);

  // An operator sets AutoOpen and Link; the bridge changes nothing: the variables follow.
  vcore::StatusPut(open, nullptr, vcore::StatusValue{3, 1, ""});
  vcore::StatusPut(gate, "Link", vcore::StatusValue{1, 0, "TCP:1.2.3.4:5"});
  vcore::SyncBoundValues();
  EXPECT_EQ(auto_open, 1);
  EXPECT_STREQ(link, "TCP:1.2.3.4:5");
  // The bridge changes a variable: the node follows.
  auto_open = 0;
  vcore::SyncBoundValues();
  EXPECT_EQ(Number(gate, "AutoOpen"), 0);
  // A text longer than the variable is cut to it.
  char small[4] = "abc";
  MyRegSynch(gate, "Small", 1, small, sizeof small);
  vcore::StatusPut(gate, "Small", vcore::StatusValue{1, 0, "defgh"});
  vcore::SyncBoundValues();
  EXPECT_STREQ(small, "def");
  EXPECT_EQ(MyRegSynch(gate, "Bad", 1, small, 0), -1);
}

TEST(MyReg, BindingsEndWithTheirThreadAndTheirNode) {
  TempHome home;
  int32_t kept = 1;
  int32_t deleted = 1;
  MyRegNode node = 0;
  std::thread([&] { node = MyRegCrKey(0, "T%Bound", 0, &kept); }).join();
  MyRegNode other = MyRegCrKey(0, "T%Deleted", 0, &deleted);
  MyRegDelKey(other, 0);
  kept = deleted = 5;
  vcore::StatusPut(node, nullptr, vcore::StatusValue{3, 8, ""});
  vcore::SyncBoundValues();
  EXPECT_EQ(kept, 5);     // its thread ended: no longer bound
  EXPECT_EQ(Number(0, "T%Bound"), 8);
  EXPECT_EQ(Number(0, "T%Deleted", -1), -1);  // not made again by the tick
}

}  // namespace
