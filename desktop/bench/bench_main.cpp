// The benchmarks' entry point. The programs keep freed memory for reuse; so do the benchmarks
// that stand in for them.
#include <benchmark/benchmark.h>

#include "storage/memory_reuse.h"

int main(int argc, char** argv) {
  corvella::keep_freed_memory_for_reuse();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
