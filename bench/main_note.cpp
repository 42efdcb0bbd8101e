// kestrel-bench: Google Benchmark programs for the library. Each bench_*.cpp
// file holds the benchmarks of one module; benchmark_main provides main().
#include <benchmark/benchmark.h>
