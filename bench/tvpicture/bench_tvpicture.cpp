// TvEncoderRead and TvEncoderWrite on the virtual board, in transactions a second (target: 20,000 reads).
// SPDX-License-Identifier: MIT
#include <benchmark/benchmark.h>

#include "bench/bench_board.h"
#include "board/virtual_board.h"
#include "tvpicture/tv_encoder.h"

namespace {

using namespace dispkit::board;

dispkit::bench::BenchBoard& Board() {
  static dispkit::bench::BenchBoard board("bench_tvpicture");
  return board;
}

void ReportTransactions(benchmark::State& state) {
  state.counters["transactions"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The card check of every start: the version register, a whole read frame with its
// unlock: some 365 port accesses through the board's lock and the pin-level model.
void BM_TvEncoderRead(benchmark::State& state) {
  if (!Board().ready) return state.SkipWithError("no board");
  BYTE value = 0;
  for (auto _ : state) {
    TvEncoderRead(0x25, &value);
    benchmark::DoNotOptimize(value);
  }
  if (value != 0x3A) state.SkipWithError("the version read back wrong");
  ReportTransactions(state);
}
BENCHMARK(BM_TvEncoderRead);

void BM_TvEncoderWrite(benchmark::State& state) {
  if (!Board().ready) return state.SkipWithError("no board");
  BYTE value = 0;
  for (auto _ : state) TvEncoderWrite(0x09, value++);
  ReportTransactions(state);
}
BENCHMARK(BM_TvEncoderWrite);

}  // namespace

BENCHMARK_MAIN();
