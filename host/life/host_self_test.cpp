// The self-test schedule of the main loop and the thread each test runs on.
#include "host/life/host_self_test.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/base/thread_log.h"
#include "platform/core/volmora.h"
#include "platform/os/thread_name.h"

using namespace vcommon;

namespace vhost {

// The state of one test, shared with its thread: a hung thread keeps it alive on its own.
struct HostSelfTest::Running {
  std::mutex lock;
  bool done = false;
  int faults = 0;
};

HostSelfTest::HostSelfTest(Runner run, Logger log, uint32_t start_time, uint32_t loop_tick)
    : run_(std::move(run)), log_(std::move(log)), start_time_(start_time), check_tick_(loop_tick) {}

HostSelfTest::~HostSelfTest() = default;

void HostSelfTest::Start(uint32_t now, uint32_t tick) {
  faults_ = 0;
  test_start_ = now;
  started_before_ = true;
  auto state = std::make_shared<Running>();
  try {
    std::thread([state, run = run_] {
      vos::NameThisThread("SelfTest");
      // Above normal priority where the system allows it (raising needs the right to).
      setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -5);
      int faults = run();
      std::lock_guard<std::mutex> guard(state->lock);
      state->faults = faults;
      state->done = true;
    }).detach();
  } catch (const std::system_error& e) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "Ошибка запуска потока SelfTest(): GetLastError()=%d errno=%d doserrno=%d",
                  e.code().value(), errno, 0);
    DebugMsg("%s", text);
    Log0(text);
    return;
  }
  running_ = state;
  running_since_ = tick;
}

void HostSelfTest::Look(uint32_t tick) {
  if (!running_) return;
  {
    std::lock_guard<std::mutex> guard(running_->lock);
    if (running_->done) {
      faults_ = running_->faults;
      hung_ = 0;
      running_.reset();
      return;
    }
  }
  if (tick - running_since_ <= kHungAfter) return;
  log_(2, "ALARM=SELFTEST TXT=\"Функция SelfTest() зависла\"");
  if (++hung_ >= kHungInARow) ++faults_;
  running_.reset();  // its thread may end some day; its result no longer counts
}

int HostSelfTest::Pass(uint32_t now, uint32_t tick, bool restarted) {
  Look(tick);
  if (now - start_time_ > kUptimeBefore && tick - check_tick_ > kEvery) {
    check_tick_ = tick;
    if (started_before_ && now - test_start_ > kSuspendedAfter) {
      log_(2, "@1Компьютер был в анабиозе " + std::to_string((now - test_start_) / 60) + "минут?");
      test_start_ = now;
    } else if (!restarted) {
      Start(now, tick);
    }
  }
  return faults_;
}

}  // namespace vhost
