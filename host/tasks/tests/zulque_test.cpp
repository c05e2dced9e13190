// The message queue: time-out rules, copies with their header, order across threads, the event.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/memory/heap.h"
#include "host/tasks/zulque.h"
#include "platform/os/byte_order.h"

using namespace vcommon;

using namespace vhost;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using vos::Get32;

TEST(Zulque, GetWithoutWaitAndWithATimeOut) {
  zulque q;
  auto start = Clock::now();
  EXPECT_EQ(q._get(-1), nullptr);
  EXPECT_LT(Clock::now() - start, 20ms);
  start = Clock::now();
  EXPECT_EQ(q._get(100), nullptr);
  EXPECT_GE(Clock::now() - start, 95ms);

  // A message posted meanwhile is returned at once.
  std::thread poster([&] {
    std::this_thread::sleep_for(30ms);
    q.Post(KX_CONNECT, 7, nullptr, nullptr, 0);
  });
  start = Clock::now();
  _msgque* m = q._get(0);  // without limit
  poster.join();
  ASSERT_NE(m, nullptr);
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(m->code, KX_CONNECT);
  EXPECT_EQ(m->owner, 7u);
  std::free(m);
}

TEST(Zulque, AStaleSignalDoesNotEndTheNextWait) {
  zulque q;
  q.PostData("x", 1);
  std::free(q._get(-1));  // taken without waiting: the event is still set
  auto start = Clock::now();
  EXPECT_EQ(q._get(100), nullptr);
  EXPECT_GE(Clock::now() - start, 95ms);
}

TEST(Zulque, PostWithoutDataStoresNoLength) {
  zulque q;
  ASSERT_EQ(q.Post(KX_DISCONNECT, 1, nullptr, nullptr, 50), 1);
  _msgque* m = q._get(-1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->length, 0);
  std::free(m);
}

TEST(Zulque, GetCopiesHeaderAndDataAndReportsAShortBuffer) {
  zulque q;
  // Freed by Get: a copy cannot carry the block.
  char* block = static_cast<char*>(_Malloc_dbg(16, "test", 1));
  q.Post(KX_CANREAD, 0x11223344, block, "0123456789", 10);
  unsigned char buf[40];
  std::memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(q.Get(buf, 30, -1), -34);
  EXPECT_EQ(Get32(buf + 0), 0u);  // next
  EXPECT_EQ(Get32(buf + 4), 0u);  // prev
  EXPECT_EQ(Get32(buf + 8), KX_CANREAD);
  EXPECT_EQ(Get32(buf + 12), 0x11223344u);
  EXPECT_EQ(Get32(buf + 16), 0u);  // no address is handed out
  EXPECT_EQ(Get32(buf + 20), 10u);
  EXPECT_EQ(std::memcmp(buf + 24, "012345", 6), 0);
  EXPECT_EQ(buf[30], 0xEE);

  q.PostData("abc", 3);
  EXPECT_EQ(q.Get(buf, sizeof buf, -1), 27);
  EXPECT_EQ(std::memcmp(buf + 24, "abc", 3), 0);
  EXPECT_EQ(q.Get(buf, sizeof buf, -1), 0);

  struct Case { int size; int result; const char* copied; };
  for (const Case& c : {Case{20, 5, "hello"}, Case{5, 5, "hello"}, Case{3, -5, "hel"}}) {
    char out[8] = {};
    q.PostData("hello", 5);
    EXPECT_EQ(q.GetData(out, c.size, -1), c.result) << c.size;
    EXPECT_STREQ(out, c.copied);
  }
}

TEST(Zulque, MessagesComeInTheOrderPostedByEachThread) {
  zulque q;
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&q, t] {
      for (int i = 0; i < kEach; ++i) {
        int v[2] = {t, i};
        q.PostData(v, sizeof v);
      }
    });
  }
  std::vector<int> next(kThreads, 0);
  int taken = 0;
  while (taken < kThreads * kEach) {
    _msgque* m = q._get(1000);
    ASSERT_NE(m, nullptr);
    int v[2];
    std::memcpy(v, MsgData(m), sizeof v);
    std::free(m);
    ASSERT_EQ(v[1], next[v[0]]) << "thread " << v[0];
    ++next[v[0]];
    ++taken;
  }
  for (auto& p : posters) p.join();
  EXPECT_EQ(q._get(-1), nullptr);
}

struct Recording : zulque {
  std::vector<int> destroyed;
  void OnDestroyMsg(_msgque* m) override { destroyed.push_back(static_cast<int>(m->code)); }
};

TEST(Zulque, ClearDropsEveryMessageOldestFirst) {
  Recording q;
  for (uint32_t code : {1u, 2u, 3u}) q.Post(code, 0, nullptr, "d", 1);
  EXPECT_EQ(q.Clear(), 3);
  EXPECT_EQ(q.destroyed, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(q._get(-1), nullptr);
  EXPECT_EQ(q.Clear(), 0);
}

TEST(Zulque, CheckQueConsumesTheSignalAndWakeUpEndsAWait) {
  zulque q;
  q.PostData("m", 1);
  EXPECT_EQ(q.CheckQue(100), 0);
  auto start = Clock::now();
  EXPECT_EQ(q.CheckQue(50), kWaitTimeout);  // the signal was taken, the message was not
  EXPECT_GE(Clock::now() - start, 45ms);
  _msgque* m = q._get(-1);
  ASSERT_NE(m, nullptr);
  std::free(m);

  std::thread waker([&] {
    std::this_thread::sleep_for(30ms);
    q.WakeUp();
  });
  start = Clock::now();
  EXPECT_EQ(q._get(5000), nullptr);  // woken without a message: one more look, then none
  EXPECT_LT(Clock::now() - start, 2s);
  waker.join();
}

// Two takers asleep on the event: each time it is set one of them wakes and takes it, the other
// sleeps on until the next.
TEST(Zulque, EachSetOfTheEventWakesOneOfTwoSleepers) {
  zulque q;
  std::atomic<int> woken{0};
  std::vector<std::thread> takers;
  for (int i = 0; i < 2; ++i) {
    takers.emplace_back([&] {
      EXPECT_EQ(q.CheckQue(60000), 0);
      ++woken;
    });
  }
  auto wait_for = [&](int n) {
    for (auto end = Clock::now() + 30s; woken < n && Clock::now() < end;) std::this_thread::yield();
    return woken.load();
  };
  q.WakeUp();
  EXPECT_EQ(wait_for(1), 1);
  q.PostData("m", 1);
  EXPECT_EQ(wait_for(2), 2);
  for (auto& t : takers) t.join();
  _msgque* m = q._get(-1);
  ASSERT_NE(m, nullptr);  // the second wait took the event, not the message
  std::free(m);
}

// The event as a descriptor follows the event: readable while it is set, cleared by whatever
// takes it, and a blocking poll on it ends when another thread posts.
TEST(Zulque, TheWakeDescriptorIsReadableExactlyWhileTheEventIsSet) {
  auto readable = [](int fd, int ms = 0) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
  };
  zulque q;
  q.PostData("before", 6);  // set before the descriptor was asked for
  int fd = q.WakeFd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(q.WakeFd(), fd);
  EXPECT_TRUE(readable(fd));
  std::free(q._get(-1));
  EXPECT_TRUE(readable(fd)) << "taking a message leaves the event set";
  EXPECT_EQ(q._get(-1), nullptr);
  EXPECT_FALSE(readable(fd)) << "an empty queue drops the event";

  q.WakeUp();
  EXPECT_TRUE(readable(fd));
  EXPECT_EQ(q.CheckQue(0), 0);
  EXPECT_FALSE(readable(fd));

  q.PostData("a", 1);
  q.PostData("b", 1);
  EXPECT_EQ(q.CheckQue(0), 0);
  EXPECT_FALSE(readable(fd)) << "one take clears it however many posts set it";

  std::thread poster([&] {
    std::this_thread::sleep_for(30ms);
    q.Post(KX_SHUTDOWN, 1, nullptr, nullptr, 0);
  });
  EXPECT_TRUE(readable(fd, 60000));
  poster.join();
  while (_msgque* m = q._get(-1)) std::free(m);
  EXPECT_FALSE(readable(fd));
}

}  // namespace
