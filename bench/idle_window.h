// The main of a benchmark program that measures an idle process over a window of time: a minute,
// or 5 s in bench/run.sh's brief run (a --benchmark_min_time below 1 s).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

// Sets *window_s to 5 for a brief run, then runs the program's benchmarks: main's result.
inline int RunIdleBenchmarks(int argc, char** argv, double* window_s) {
  for (int i = 1; i < argc; ++i) {
    const char* flag = "--benchmark_min_time=";
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0 && std::atof(argv[i] + std::strlen(flag)) < 1) {
      *window_s = 5;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
