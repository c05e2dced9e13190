// Common library figures. Each figure "<name>/ours" is measured beside "<name>/ref:<reference>",
// and bench/run.sh prints the ratio of the two.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/codec/crc32.h"
#include "common/base/keyval.h"
#include "common/memory/mem.h"

using namespace vcommon;

namespace {

// The generator has a fixed seed, so both CRC figures checksum the same bytes on every run.
std::vector<unsigned char> RandomBytes(size_t n) {
  std::mt19937 rng(1);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(rng());
  return v;
}

void Crc32Ours(benchmark::State& state) {
  auto data = RandomBytes(1 << 20);
  // Without DoNotOptimize the unused checksum could let the compiler drop the work being timed.
  for (auto _ : state) benchmark::DoNotOptimize(calculate_crc(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(Crc32Ours)->Name("crc32_1MiB/ours");

void Crc32Zlib(benchmark::State& state) {
  auto data = RandomBytes(1 << 20);
  // The 0 is zlib's starting value for a new checksum; the 1 MiB length fits uInt.
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(data.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(Crc32Zlib)->Name("crc32_1MiB/ref:zlib");

const char kStartString[] = "SERVICE=VMODEM PORT=2 MODE=3 NAME=\"Modem bridge one\" LINK=TCP:950";

void SyntaxOurs(benchmark::State& state) {
  // sizeof counts the terminating null, so the memcpy below leaves a complete C string.
  char text[sizeof kStartString];
  keyval items[16];
  for (auto _ : state) {
    std::memcpy(text, kStartString, sizeof text);
    benchmark::DoNotOptimize(Syntax(text, items));
    benchmark::DoNotOptimize(GetPar(items, "link"));
  }
}
BENCHMARK(SyntaxOurs)->Name("start_string/ours");

// Reference: splitting the same text with strtok_r and strchr, the least a parser must do.
void SyntaxStrtok(benchmark::State& state) {
  char text[sizeof kStartString];
  for (auto _ : state) {
    // strtok_r overwrites separators with nulls, so each iteration needs a fresh copy.
    std::memcpy(text, kStartString, sizeof text);
    char* save = nullptr;
    const char* found = nullptr;
    // Quotes mean nothing here: NAME="Modem bridge one" splits into three tokens, and the last
    // two, having no '=', are skipped.
    for (char* t = strtok_r(text, " ", &save); t != nullptr; t = strtok_r(nullptr, " ", &save)) {
      char* eq = std::strchr(t, '=');
      // For LINK=TCP:950 the key length is 4 and found points at TCP:950; the scan still runs to
      // the end of the text.
      if (eq != nullptr && strncasecmp(t, "link", static_cast<size_t>(eq - t)) == 0) found = eq + 1;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(SyntaxStrtok)->Name("start_string/ref:strtok");

// A 10 MB text built from pieces of 20 to 200 bytes.
std::vector<std::string> Pieces() {
  std::mt19937 rng(3);
  std::vector<std::string> pieces;
  for (size_t total = 0; total < (10u << 20);) {
    // The remainder is 0 to 180, giving lengths of 20 to 200; the total passes 10,485,760 by at
    // most 199 bytes.
    pieces.emplace_back(20 + rng() % 181, 'p');
    total += pieces.back().size();
  }
  return pieces;
}

void MemBuild(benchmark::State& state) {
  auto pieces = Pieces();
  for (auto _ : state) {
    mem m;
    MemInit(&m);
    for (const auto& p : pieces) MemAdd(&m, p.data(), p.size());
    benchmark::DoNotOptimize(MemPtr(&m));
    // Freeing inside the loop makes every iteration grow the buffer from empty.
    MemFree(&m);
  }
}
BENCHMARK(MemBuild)->Name("mem_10MB_text/ours")->Unit(benchmark::kMillisecond);

void StringBuild(benchmark::State& state) {
  auto pieces = Pieces();
  for (auto _ : state) {
    // Constructed per iteration without reserve, so reallocation and release are timed here too.
    std::string s;
    for (const auto& p : pieces) s.append(p);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(StringBuild)->Name("mem_10MB_text/ref:std::string")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
