// The self-test schedule of the main loop, on an injected clock: when tests start, how hung tests
// count, and the line of a suspended computer.
#include "host/life/host_self_test.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

using namespace vhost;

using namespace std::chrono_literals;

namespace {

// A self test that the test lets finish with a fault count, or keeps hanging.
struct Tests {
  std::mutex lock;
  std::condition_variable cv;
  int started = 0;
  std::vector<int> results;  // the result of test i once set; -1 keeps it hanging
  bool release_all = false;

  int Run() {
    std::unique_lock<std::mutex> guard(lock);
    int mine = started++;
    cv.notify_all();
    cv.wait(guard, [&] {
      return release_all || (static_cast<int>(results.size()) > mine && results[mine] >= 0);
    });
    return release_all ? 0 : results[mine];
  }
  void Finish(int index, int faults) {
    std::lock_guard<std::mutex> guard(lock);
    if (results.size() <= static_cast<size_t>(index)) results.resize(index + 1, -1);
    results[index] = faults;
    cv.notify_all();
  }
  int Started() {
    std::lock_guard<std::mutex> guard(lock);
    return started;
  }
  ~Tests() {
    std::lock_guard<std::mutex> guard(lock);
    release_all = true;
    cv.notify_all();
  }
};

struct Clock {
  uint32_t now = 100000;  // s
  uint32_t tick = 5000;   // ms
  void Advance(uint32_t seconds) {
    now += seconds;
    tick += seconds * 1000;
  }
};

class SelfTestSchedule : public ::testing::Test {
 protected:
  SelfTestSchedule()
      : tests_(std::make_shared<Tests>()),
        schedule_([t = tests_] { return t->Run(); },
                  [this](int level, const std::string& text) {
                    log_.push_back(std::to_string(level) + " " + text);
                  },
                  clock_.now, clock_.tick) {}

  int Pass() { return schedule_.Pass(clock_.now, clock_.tick, false); }
  // Lets the self test's thread take its result before the next pass.
  int PassAfterFinish(int index, int faults) {
    tests_->Finish(index, faults);
    std::this_thread::sleep_for(50ms);
    return Pass();
  }

  Clock clock_;
  std::shared_ptr<Tests> tests_;
  std::vector<std::string> log_;
  HostSelfTest schedule_;
};

TEST_F(SelfTestSchedule, NoTestInTheFirstTenMinutesThenEveryTwoMinutes) {
  for (int s = 0; s < 600; s += 10) {
    clock_.Advance(10);
    EXPECT_EQ(Pass(), 0);
  }
  EXPECT_EQ(tests_->Started(), 0);
  clock_.Advance(1);  // 601 s up, more than 120 s since the loop began
  Pass();
  ASSERT_TRUE(testing_support::WaitFor([&] { return tests_->Started() == 1; }, 2s));
  EXPECT_EQ(PassAfterFinish(0, 0), 0);
  clock_.Advance(119);
  Pass();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(tests_->Started(), 1);
  clock_.Advance(2);
  Pass();
  ASSERT_TRUE(testing_support::WaitFor([&] { return tests_->Started() == 2; }, 2s));
  EXPECT_TRUE(log_.empty());
}

TEST_F(SelfTestSchedule, AFaultIsReportedToTheLoop) {
  clock_.Advance(601);
  Pass();
  ASSERT_TRUE(testing_support::WaitFor([&] { return tests_->Started() == 1; }, 2s));
  EXPECT_EQ(Pass(), 0);  // the loop does not wait for the running test
  EXPECT_EQ(PassAfterFinish(0, 2), 2);
}

TEST_F(SelfTestSchedule, ThreeHungTestsInARowAreAFaultTwoAndAGoodOneAreNot) {
  auto hang_once = [&](int index) {
    clock_.Advance(121);
    Pass();
    EXPECT_TRUE(testing_support::WaitFor([&] { return tests_->Started() == index + 1; }, 2s));
    clock_.Advance(101);
    return Pass();  // no answer for 100 s: hung
  };
  clock_.Advance(600);
  EXPECT_EQ(hang_once(0), 0);
  EXPECT_EQ(hang_once(1), 0);
  // A good third test resets the count.
  clock_.Advance(121);
  Pass();
  ASSERT_TRUE(testing_support::WaitFor([&] { return tests_->Started() == 3; }, 2s));
  EXPECT_EQ(PassAfterFinish(2, 0), 0);
  EXPECT_EQ(hang_once(3), 0);
  EXPECT_EQ(hang_once(4), 0);
  EXPECT_EQ(hang_once(5), 1);  // the third in a row
  EXPECT_EQ(
      std::count(log_.begin(), log_.end(), "2 ALARM=SELFTEST TXT=\"Функция SelfTest() зависла\""),
      5);
}

TEST_F(SelfTestSchedule, ASuspendedComputerIsLoggedAndThatTestSkipped) {
  clock_.Advance(601);
  Pass();
  ASSERT_TRUE(testing_support::WaitFor([&] { return tests_->Started() == 1; }, 2s));
  EXPECT_EQ(PassAfterFinish(0, 0), 0);
  clock_.Advance(400);  // the next pass comes 400 s later
  EXPECT_EQ(Pass(), 0);
  EXPECT_EQ(log_, std::vector<std::string>{"2 @1Компьютер был в анабиозе 6минут?"});
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(tests_->Started(), 1);  // no test this time
  clock_.Advance(121);
  Pass();
  EXPECT_TRUE(testing_support::WaitFor([&] { return tests_->Started() == 2; }, 2s));
}

TEST_F(SelfTestSchedule, NoNewTestOnceARestartWasAskedFor) {
  clock_.Advance(601);
  EXPECT_EQ(schedule_.Pass(clock_.now, clock_.tick, true), 0);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(tests_->Started(), 0);
}

}  // namespace
