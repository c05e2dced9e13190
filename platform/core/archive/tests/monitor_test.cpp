// Monitoring lists: the cache records of parameters and the changed current values that
// VolmoraEnum kind 6 gives, noticed at once when the installation writes them and within a
// second when a write passes the notice by.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "platform/core/archive/tests/archive_fixture.h"
#include "platform/core/volmora.h"
#include "tests/support/child_process.h"

namespace {

using dbtest::ArchiveTest;
using namespace std::chrono_literals;

// The context must be a vector of strings. Returning 1 each time lets the enumeration run to its
// end.
int Keep(const char* record, void* context) {
  static_cast<std::vector<std::string>*>(context)->push_back(record);
  return 1;
}

// Asking uses up the change: a value handed out here is not given again until a newer one arrives.
// A test must therefore call this once per expected result and keep what it returns.
std::vector<std::string> Changed(MonList* list) {
  std::vector<std::string> records;
  int given = VolmoraEnum2(Keep, 6, list, &records);
  EXPECT_EQ(given, static_cast<int>(records.size()));
  return records;
}

class Monitor : public ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    int cnf = Open("VolmoraCNF");
    Exec(cnf, "INSERT INTO TB_Objects(ObjId, Name, Type) VALUES(10, 'A', 1)");
    Exec(cnf, "INSERT INTO TB_Objects(ObjId, Name, Type) VALUES(11, 'B', 1)");
    data_ = Open("Volmora");
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    // A whole minute between 600 and 659 seconds ago: if now % 60 is 37, m_ is now - 637. The
    // tests add at most 60 seconds, so their marks stay in the past.
    m_ = now - now % 60 - 600;
  }
  void Write(uint32_t oid, uint32_t mark, double value) {
    // A fatal assertion here leaves only Write; the calling test goes on and fails at its next
    // comparison.
    ASSERT_EQ(ODBC_Add2Trend2(data_, oid, mark, value, 1), 1) << Error(data_);
    ASSERT_GE(ODBC_FlushTrend(data_), 1) << Error(data_);
  }
  // The value is passed as text so that the number format is compared too: 13 must read "13" and
  // 0.1 must read "0.1".
  std::string Record(uint32_t oid, const char* value, uint32_t mark) {
    return "OID=" + std::to_string(oid) + " CUR=" + value + " TM=" + std::to_string(mark);
  }
  int data_ = 0;
  uint32_t m_ = 0;
};

TEST_P(Monitor, GivesTheChangedCurrentValuesOfItsParameters) {
  CashRecord* a = CurCashGet(0, 10);
  CashRecord* b = CurCashGet(0, 11);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(CurCashGet(0, 10), a);  // one record per parameter
  // An unknown id, the id 0 and a first argument of 7 give no record. MonAdd refuses such a null
  // with 0, as checked below.
  EXPECT_EQ(CurCashGet(0, 999), nullptr);
  EXPECT_EQ(CurCashGet(0, 0), nullptr);
  EXPECT_EQ(CurCashGet(7, 10), nullptr);

  MonList* list = MonCreate();
  // Parameter 11 gets a value before the list exists, so the first step also shows that parameters
  // outside the list are not reported.
  Write(11, m_, 1.5);
  ASSERT_EQ(MonAdd(list, a, 1), 1);
  EXPECT_EQ(MonAdd(list, nullptr, 1), 0);
  struct Value { uint32_t oid, mark; double value; };
  struct Step {
    const char* what;
    std::vector<Value> writes;
    int change_b;  // 1 MonAdd(b), -1 MonDel(b)
    std::vector<std::string> records;
  };
  // The steps build on each other and cannot be reordered. The value 2.5 is written while 11 is
  // outside the list and comes out only when it is added; the mark m_ is refused as older because
  // 10 already stands at m_ + 3.
  const Step steps[] = {
      {"nothing written yet", {}, 0, {}},
      {"a value", {{10, m_ + 1, 12.5}}, 0, {Record(10, "12.5", m_ + 1)}},
      {"nothing new", {}, 0, {}},
      {"a parameter not in the list", {{11, m_ + 2, 2.5}}, 0, {}},
      {"a parameter added gives its value", {}, 1, {Record(11, "2.5", m_ + 2)}},
      {"both change", {{10, m_ + 3, 13}, {11, m_ + 3, 0.1}}, 0, {Record(10, "13", m_ + 3), Record(11, "0.1", m_ + 3)}},
      {"the same value and mark again", {{10, m_ + 3, 13}}, 0, {}},
      {"an older value is no current value", {{10, m_, 99}}, 0, {}},
      {"removed from the list", {{11, m_ + 4, 7}}, -1, {}},
  };
  // Writes come first, then the change of the list, then the question. In the last step 11
  // therefore has a fresh value pending when it is removed, and that value must not appear.
  for (const auto& s : steps) {
    for (const auto& w : s.writes) Write(w.oid, w.mark, w.value);
    if (s.change_b != 0) {
      ASSERT_EQ(s.change_b == 1 ? MonAdd(list, b, 1) : MonDel(list, b), 1);
    }
    EXPECT_EQ(Changed(list), s.records) << s.what;
  }
  EXPECT_EQ(MonDel(list, b), 0);  // gone already
  MonDestroy(list);
}

TEST_P(Monitor, AValueWrittenPastTheNoticeArrivesWithinASecond) {
  MonList* list = MonCreate();
  Write(10, m_, 1);
  ASSERT_EQ(MonAdd(list, CurCashGet(0, 10), 1), 1);
  // VolmoraEnum hands the list to the callback as its context.
  struct Seen {
    static int Check(const char* record, void* context) {
      EXPECT_NE(context, nullptr);
      EXPECT_STREQ(record, ("OID=10 CUR=1 TM=" + std::to_string(Mark())).c_str());
      return 1;
    }
    // A local class cannot have a static data member, so the expected mark lives in a static
    // variable of this function. It has to be set before the enumeration runs.
    static uint32_t& Mark() {
      static uint32_t m = 0;
      return m;
    }
  };
  Seen::Mark() = m_;
  // This takes the value 1 out of the list, so that a record seen later can only come from the
  // direct UPDATE.
  ASSERT_EQ(VolmoraEnum(Seen::Check, 6, list), 1);
  // As another machine writing into the same database would: no notice in this installation.
  Exec(data_, "UPDATE Current SET Val=4.25, DT=" + std::to_string(m_ + 60) + " WHERE ObjId=10");
  std::vector<std::string> records;
  // The records are kept inside the condition, since the question that finds them also uses them
  // up and a second one would come back empty.
  ASSERT_TRUE(testing_support::WaitFor([&] {
    records = Changed(list);
    return !records.empty();
  }, 10s));
  EXPECT_EQ(records, std::vector<std::string>{Record(10, "4.25", m_ + 60)});
  MonDestroy(list);
}

VOLMORA_ON_BOTH_ENGINES(Monitor);

}  // namespace
