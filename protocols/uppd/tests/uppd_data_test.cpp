// Buffers and queues of the UPPD protocol: the big-endian appenders, growth, completion
// callbacks and the priority order of queues.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocols/uppd/uppd_data.h"

namespace {

using namespace vuppd;

std::string Bytes(_data* b) { return std::string(reinterpret_cast<char*>(DatBytes(b)), b->length); }

TEST(UppdData, AppendersWriteBigEndianFieldsAndGrow) {
  _data* b = DatAlloc(4);  // small, so that every appender below has to grow it
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(AddChar(b, 0x7E));
  ASSERT_TRUE(AddW2(b, 0x0102));
  EXPECT_EQ(AddDW2(b, 0x03040506), 3);
  ASSERT_TRUE(AddDDW2(b, 0x0708090A0B0C0D0Eull));
  ASSERT_TRUE(AddDbl(b, 1.5));  // 0x3FF8000000000000
  ASSERT_TRUE(AddAdj(b));
  EXPECT_EQ(b->length, 24u);
  EXPECT_EQ(Bytes(b), std::string("\x7E\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E"
                                  "\x3F\xF8\0\0\0\0\0\0\0", 24));
  ASSERT_TRUE(RplDW2(b, 3, 0xA1B2C3D4));
  EXPECT_EQ(GetDW2(DatBytes(b) + 3), 0xA1B2C3D4u);
  EXPECT_FALSE(RplDW2(b, 22, 1));  // would pass the length in use
  EXPECT_EQ(GetDDW2(DatBytes(b) + 7), 0x0708090A0B0C0D0Eull);
  EXPECT_EQ(GetDbl(DatBytes(b) + 15), 1.5);
  EXPECT_EQ(hton64(0x0102030405060708ull), 0x0807060504030201ull);
  DatFree(b, 0);
}

TEST(UppdData, ZeroCapacityMeans4096AndReallocKeepsContents) {
  _data* b = DatAlloc(0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->capacity, 4096u);
  AddDW2(b, 42);
  ASSERT_NE(DatRealloc(&b, 9000), nullptr);
  EXPECT_EQ(b->capacity, 9000u);
  EXPECT_EQ(GetDW2(DatBytes(b)), 42u);
  EXPECT_EQ(DatRealloc(&b, 2), nullptr);  // below the length in use
  DatFree(b, 0);
  _data* none = nullptr;
  ASSERT_NE(DatRealloc(&none, 0), nullptr);
  EXPECT_EQ(none->capacity, 4096u);
  DatFree(none, 0);
}

std::vector<std::pair<int, int>> g_done;  // (context id, status) of completed buffers
int Done(_data* b) {
  g_done.emplace_back(static_cast<int>(reinterpret_cast<intptr_t>(b->context)), b->status);
  return 0;
}

TEST(UppdData, QueueKeepsPriorityOrderBehindItsHead) {
  g_done.clear();
  auto make = [](int id, uint32_t priority) {
    _data* b = DatAllocFnk(16, Done, reinterpret_cast<void*>(static_cast<intptr_t>(id)));
    b->priority = priority;
    return b;
  };
  {
    que q;
    q.Add(make(1, 5));  // the head stays first whatever comes
    q.Add(make(2, 3));
    q.Add(make(3, 0));
    q.Add(make(4, 3));  // behind the other 3
    q.Add(make(5, 9));
    EXPECT_EQ(q.Count(), 5);
    std::vector<int> order;
    _data* first = q.Get();
    order.push_back(static_cast<int>(reinterpret_cast<intptr_t>(first->context)));
    DatFree(first, 7);
    _data* second = q.Get();
    order.push_back(static_cast<int>(reinterpret_cast<intptr_t>(second->context)));
    q.PutBack(second);  // back at the head
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    EXPECT_EQ(q.Count(), 4);
  }  // the rest goes with status -1, in queue order
  EXPECT_EQ(g_done, (std::vector<std::pair<int, int>>{{1, 7}, {3, -1}, {2, -1}, {4, -1}, {5, -1}}));
}

}  // namespace
