// Host message queue and core status store figures. Each "<figure>/ours" is measured beside
// "<figure>/ref:<reference>"; bench/run.sh prints the ratio of their times.
//
// queue_1p, queue_4p: 100,000 messages of 16 bytes from 1 or 4 posting threads to one taker that
//   waits on the queue; the time of the whole batch (items_per_second: messages per second).
// queue_wakeup: one message posted to a taker asleep in its wait; the time until it holds the
//   message (mean); queue_wakeup_p99: the 99th percentile of 5,000 such wake-ups.
// status_update, status_read: a counter value written or read by path; status_update_handle by
//   its node; the reference is a mutex-guarded map inside one process (what sharing costs).
// status_update_dumped_p99, _max: the 99th percentile and the longest of 200,000 updates while
//   another thread lists a tree of 2,000 nodes without pause (reference: the updates alone).
// status_visibility: a value written by one process and answered by another that polls it, the
//   round trip (reference: the same ping-pong over two pipes).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "bench/bench_support.h"
#include "host/tasks/zulque.h"
#include "platform/core/volmora.h"

using namespace vcommon;

using namespace vhost;

namespace {

using Clock = std::chrono::steady_clock;

// ---- The reference queue: a deque of messages under a mutex and a condition variable --------

struct RefMessage {
  uint32_t code;
  uintptr_t owner;
  void* pointer;
  std::vector<char> data;
};

class RefQueue {
 public:
  void Post(uint32_t code, uintptr_t owner, void* pointer, const void* data, int length) {
    RefMessage m{
        code, owner, pointer,
        std::vector<char>(static_cast<const char*>(data), static_cast<const char*>(data) + length)};
    {
      std::lock_guard<std::mutex> g(lock_);
      queue_.push_back(std::move(m));
    }
    ready_.notify_one();
  }
  bool Get(RefMessage* out) {
    std::unique_lock<std::mutex> g(lock_);
    ready_.wait(g, [this] { return !queue_.empty(); });
    *out = std::move(queue_.front());
    queue_.pop_front();
    return true;
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<RefMessage> queue_;
};

struct Ours {
  zulque q;
  void Post(const void* data, int n) { q.PostData(data, n); }
  void Take() {
    _msgque* m = q._get(0);
    benchmark::DoNotOptimize(MsgData(m)[0]);
    std::free(m);
  }
};

struct Ref {
  RefQueue q;
  void Post(const void* data, int n) { q.Post(0, 0, nullptr, data, n); }
  void Take() {
    RefMessage m;
    q.Get(&m);
    benchmark::DoNotOptimize(m.data[0]);
  }
};

constexpr int kBatch = 100000;

template <class Q>
void Throughput(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Q queue;
    auto start = Clock::now();
    std::vector<std::thread> posters;
    for (int p = 0; p < producers; ++p) {
      posters.emplace_back([&queue, producers] {
        char payload[16] = "0123456789abcde";
        for (int i = 0; i < kBatch / producers; ++i) queue.Post(payload, sizeof payload);
      });
    }
    for (int i = 0; i < kBatch / producers * producers; ++i) queue.Take();
    for (auto& t : posters) t.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(Throughput<Ours>)
    ->Name("queue_1p/ours")
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Throughput<Ref>)
    ->Name("queue_1p/ref:mutex_cv_deque")
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Throughput<Ours>)
    ->Name("queue_4p/ours")
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Throughput<Ref>)
    ->Name("queue_4p/ref:mutex_cv_deque")
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// The taker sleeps in its wait; each post is timed until the taker holds the message. Returns
// the latencies in microseconds of `samples` posts, or, with samples 0, one per state iteration.
template <class Q>
std::vector<double> WakeupLatencies(benchmark::State& state, int samples) {
  Q queue;
  std::atomic<int64_t> posted_at{0};
  std::atomic<int> taken{0};
  std::atomic<bool> stop{false};
  std::vector<double> latencies;
  latencies.reserve(samples > 0 ? static_cast<size_t>(samples) : 100000);
  std::thread taker([&] {
    while (true) {
      queue.Take();
      if (stop) return;
      int64_t now = Clock::now().time_since_epoch().count();
      latencies.push_back(static_cast<double>(now - posted_at.load()) / 1000.0);
      taken.fetch_add(1);
    }
  });
  int sent = 0;
  char payload[16] = "wake";
  auto one = [&] {
    std::this_thread::sleep_for(std::chrono::microseconds(50));  // the taker is asleep again
    posted_at = Clock::now().time_since_epoch().count();
    queue.Post(payload, sizeof payload);
    ++sent;
    while (taken.load() < sent) {
    }
  };
  if (samples > 0) {
    for (int i = 0; i < samples; ++i) one();
  } else {
    for (auto _ : state) {
      one();
      state.SetIterationTime(latencies.back() / 1e6);
    }
  }
  stop = true;
  queue.Post(payload, sizeof payload);
  taker.join();
  return latencies;
}

template <class Q>
void Wakeup(benchmark::State& state) {
  WakeupLatencies<Q>(state, 0);
}
BENCHMARK(Wakeup<Ours>)->Name("queue_wakeup/ours")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Wakeup<Ref>)
    ->Name("queue_wakeup/ref:mutex_cv_deque")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The 99th percentile of 5,000 wake-ups, reported as the figure's time.
template <class Q>
void WakeupP99(benchmark::State& state) {
  for (auto _ : state) {
    state.SetIterationTime(Percentile(WakeupLatencies<Q>(state, 5000), 0.99) / 1e6);
  }
}
BENCHMARK(WakeupP99<Ours>)
    ->Name("queue_wakeup_p99/ours")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(WakeupP99<Ref>)
    ->Name("queue_wakeup_p99/ref:mutex_cv_deque")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// ---- Status store ----------------------------------------------------------------------------

// A throw-away installation for the store figures.
BenchHome& Home() {
  static BenchHome home;
  return home;
}

struct LocalMap {
  std::mutex lock;
  std::unordered_map<std::string, int32_t> values;
};

void StatusUpdateOurs(benchmark::State& state) {
  Home();
  MyRegNode node = MyRegCrKey(0, "VOLMORAHOST%SERVICES%WEB2", 1, "%s", "Web");
  int32_t hits = 0;
  for (auto _ : state) {
    ++hits;
    benchmark::DoNotOptimize(MyRegCrKey(node, "Hits", 3, &hits));
  }
}
BENCHMARK(StatusUpdateOurs)->Name("status_update/ours");

void StatusUpdateRef(benchmark::State& state) {
  LocalMap map;
  int32_t hits = 0;
  for (auto _ : state) {
    std::lock_guard<std::mutex> g(map.lock);
    map.values["VOLMORAHOST%SERVICES%WEB2%Hits"] = ++hits;
  }
}
BENCHMARK(StatusUpdateRef)->Name("status_update/ref:local_map");

void StatusUpdateHandleOurs(benchmark::State& state) {
  Home();
  int32_t hits = 0;
  MyRegNode value = MyRegCrKey(0, "VOLMORAHOST%SERVICES%WEB2%Hits", 3, &hits);
  for (auto _ : state) {
    ++hits;
    benchmark::DoNotOptimize(MyRegCrKey(value, nullptr, 3, &hits));
  }
}
BENCHMARK(StatusUpdateHandleOurs)->Name("status_update_handle/ours");
BENCHMARK(StatusUpdateRef)->Name("status_update_handle/ref:local_map");

void StatusReadOurs(benchmark::State& state) {
  Home();
  int32_t port = 5081;
  MyRegCrKey(0, "VOLMORAHOST%SERVICES%WEB2%Port", 3, &port);
  for (auto _ : state) {
    int32_t v;
    benchmark::DoNotOptimize(MyRegGetVal(0, "VOLMORAHOST%SERVICES%WEB2%Port", &v, 4, 0));
  }
}
BENCHMARK(StatusReadOurs)->Name("status_read/ours");

void StatusReadRef(benchmark::State& state) {
  LocalMap map;
  map.values["VOLMORAHOST%SERVICES%WEB2%Port"] = 5081;
  for (auto _ : state) {
    std::lock_guard<std::mutex> g(map.lock);
    benchmark::DoNotOptimize(map.values.find("VOLMORAHOST%SERVICES%WEB2%Port")->second);
  }
}
BENCHMARK(StatusReadRef)->Name("status_read/ref:local_map");

// 200,000 updates by handle, each timed, while another thread lists the whole tree (2,000
// nodes) without pause, or alone; the figure's time is the given percentile of the updates.
std::vector<double> TimedUpdates(bool dump) {
  Home();
  for (int job = 0; job < 500; ++job) {
    char path[64];
    std::snprintf(path, sizeof path, "VOLMORAHOST%%SERVICES%%DISP%%jb%04d", job);
    MyRegNode n = MyRegCrKey(0, path, 1, "[job] %d", job);
    uint32_t mark = 1700000000u + static_cast<uint32_t>(job);
    MyRegCrKey(n, "NextStart", 2, &mark);
    MyRegCrKey(n, "LastStart", 2, &mark);
    MyRegCrKey(n, "LastCode", 3, &job);
  }
  std::atomic<bool> stop{false};
  std::thread reader;
  if (dump) {
    reader = std::thread([&] {
      while (!stop) benchmark::DoNotOptimize(vcore::StatusList(nullptr).size());
    });
  }
  int32_t hits = 0;
  MyRegNode value = MyRegCrKey(0, "VOLMORAHOST%SERVICES%WEB2%Hits", 3, &hits);
  std::vector<double> latencies;
  latencies.reserve(200000);
  for (int i = 0; i < 200000; ++i) {
    ++hits;
    auto start = Clock::now();
    MyRegCrKey(value, nullptr, 3, &hits);
    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  stop = true;
  if (reader.joinable()) reader.join();
  return latencies;
}

template <bool kDump, int kPerMille>
void UpdatePercentile(benchmark::State& state) {
  for (auto _ : state) {
    state.SetIterationTime(Percentile(TimedUpdates(kDump), kPerMille / 1000.0) / 1e6);
  }
}
BENCHMARK(UpdatePercentile<true, 990>)
    ->Name("status_update_dumped_p99/ours")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kNanosecond);
BENCHMARK(UpdatePercentile<false, 990>)
    ->Name("status_update_dumped_p99/ref:no_reader")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kNanosecond);
BENCHMARK(UpdatePercentile<true, 1000>)
    ->Name("status_update_dumped_max/ours")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(UpdatePercentile<false, 1000>)
    ->Name("status_update_dumped_max/ref:no_reader")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Round trip between two processes through the store: we write the sequence number, the other
// process polls it and writes it back into a second value.
void VisibilityOurs(benchmark::State& state) {
  Home();
  int32_t zero = 0;
  MyRegNode ping = MyRegCrKey(0, "BENCH%Ping", 3, &zero);
  MyRegNode pong = MyRegCrKey(0, "BENCH%Pong", 3, &zero);
  pid_t child = fork();
  if (child == 0) {
    int32_t seen = 0;
    while (seen >= 0) {
      int32_t v = 0;
      MyRegGetVal(ping, nullptr, &v, 4, 0);
      if (v != seen) {
        seen = v;
        MyRegCrKey(pong, nullptr, 3, &seen);
      }
    }
    _exit(0);
  }
  int32_t seq = 0;
  for (auto _ : state) {
    ++seq;
    MyRegCrKey(ping, nullptr, 3, &seq);
    int32_t back = 0;
    while (back != seq) MyRegGetVal(pong, nullptr, &back, 4, 0);
  }
  int32_t end = -1;
  MyRegCrKey(ping, nullptr, 3, &end);
  waitpid(child, nullptr, 0);
}
BENCHMARK(VisibilityOurs)
    ->Name("status_visibility/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void VisibilityPipes(benchmark::State& state) {
  int there[2], back[2];
  if (pipe(there) != 0 || pipe(back) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  pid_t child = fork();
  if (child == 0) {
    int32_t v;
    while (read(there[0], &v, 4) == 4 && v >= 0) {
      if (write(back[1], &v, 4) != 4) break;
    }
    _exit(0);
  }
  int32_t seq = 0;
  for (auto _ : state) {
    ++seq;
    int32_t got = 0;
    if (write(there[1], &seq, 4) != 4 || read(back[0], &got, 4) != 4) break;
  }
  int32_t end = -1;
  if (write(there[1], &end, 4) != 4) kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  for (int fd : {there[0], there[1], back[0], back[1]}) close(fd);
}
BENCHMARK(VisibilityPipes)
    ->Name("status_visibility/ref:pipe_pingpong")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
