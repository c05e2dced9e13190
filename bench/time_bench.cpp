// Time module and MD5 figures. Each figure "<name>/ours" is measured beside
// "<name>/ref:<reference>", and bench/run.sh prints the ratio of the two.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include "common/time/dtvalue.h"
#include "common/codec/md5.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace {

// Every figure runs under one zone with summer time, whatever the machine's.
void CentralEurope() {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
}

constexpr size_t kMarks = 1000000;

const std::vector<uint32_t>& Marks() {
  static const std::vector<uint32_t> marks = [] {
    std::mt19937 rng(1);
    std::vector<uint32_t> v(kMarks);
    for (auto& m : v) m = static_cast<uint32_t>(rng());
    return v;
  }();
  return marks;
}

// ---- MD5 ----------------------------------------------------------------------------------

std::vector<unsigned char> RandomBytes(size_t n) {
  std::mt19937 rng(2);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(rng());
  return v;
}

void Md5Ours(benchmark::State& state) {
  const auto data = RandomBytes(static_cast<size_t>(state.range(0)));
  unsigned char digest[16];
  for (auto _ : state) {
    md5(data.data(), static_cast<int32_t>(data.size()), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(Md5Ours)->Name("md5_1MiB/ours")->Arg(1 << 20);
BENCHMARK(Md5Ours)->Name("md5_64B/ours")->Arg(64);

void Md5OpenSsl(benchmark::State& state) {
  const auto data = RandomBytes(static_cast<size_t>(state.range(0)));
  unsigned char digest[16];
  unsigned int size = 0;
  const EVP_MD* md = EVP_md5();
  for (auto _ : state) {
    EVP_Digest(data.data(), data.size(), digest, &size, md, nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(Md5OpenSsl)->Name("md5_1MiB/ref:openssl")->Arg(1 << 20);
BENCHMARK(Md5OpenSsl)->Name("md5_64B/ref:openssl")->Arg(64);

// ---- Local time of 1M marks ---------------------------------------------------------------

void LocalTimeOurs(benchmark::State& state) {
  CentralEurope();
  const auto& marks = Marks();
  for (auto _ : state) {
    int64_t sum = 0;
    for (uint32_t m : marks) sum += ToLocal(static_cast<time_t>(m));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kMarks));
}
BENCHMARK(LocalTimeOurs)->Name("local_time_1M/ours")->Unit(benchmark::kMillisecond);

void LocalTimeRuntime(benchmark::State& state) {
  CentralEurope();
  const auto& marks = Marks();
  for (auto _ : state) {
    int64_t sum = 0;
    for (uint32_t m : marks) {
      const time_t t = m;
      struct tm tm;
      localtime_r(&t, &tm);
      sum += tm.tm_hour + tm.tm_mday;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kMarks));
}
BENCHMARK(LocalTimeRuntime)->Name("local_time_1M/ref:localtime_r")->Unit(benchmark::kMillisecond);

// ---- Start of the local day of 1M marks (the core's ReduceSecond) -------------------------

void DayStartOurs(benchmark::State& state) {
  CentralEurope();
  const auto& marks = Marks();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t m : marks) sum += ReduceSecond(m, 1, 0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kMarks));
}
BENCHMARK(DayStartOurs)->Name("day_start_1M/ours")->Unit(benchmark::kMillisecond);

// Reference: the runtime's local midnight, localtime_r and then mktime.
void DayStartRuntime(benchmark::State& state) {
  CentralEurope();
  const auto& marks = Marks();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t m : marks) {
      const time_t t = m;
      struct tm tm;
      localtime_r(&t, &tm);
      tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
      tm.tm_isdst = -1;
      sum += static_cast<uint64_t>(mktime(&tm));
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kMarks));
}
BENCHMARK(DayStartRuntime)->Name("day_start_1M/ref:mktime")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
