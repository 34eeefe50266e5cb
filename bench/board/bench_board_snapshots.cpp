// Snapshots of a whole board, taken and put back, as vboard snapshot and restore do them, in snapshots a second.
// SPDX-License-Identifier: MIT
//
// On a family 1 board, whose 512 KiB aperture is the larger: a snapshot goes through every
// dword of it, and a restore takes one first to check the file against.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_board.h"
#include "board/board_snapshot.h"
#include "board/virtual_board.h"

namespace {

using namespace dispkit::board;

dispkit::bench::BenchBoard& Board() {
  static dispkit::bench::BenchBoard board("bench_board_snapshots", Profile::kFamily1);
  return board;
}

void ReportSnapshotsPerSecond(benchmark::State& state) {
  state.counters["snapshots"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_BoardSnapshotTake(benchmark::State& state) {
  if (!Board().ready) return state.SkipWithError("no board");
  BoardImage& image = *BackendImage();
  std::string error;
  image.SetMmio(0x100, 0xCAFEF00D, error);
  for (auto _ : state) benchmark::DoNotOptimize(TakeSnapshot(image));
  ReportSnapshotsPerSecond(state);
}
BENCHMARK(BM_BoardSnapshotTake);

// The file's text read and put back onto the board it was taken of.
void BM_BoardSnapshotReadAndRestore(benchmark::State& state) {
  if (!Board().ready) return state.SkipWithError("no board");
  BoardImage& image = *BackendImage();
  const std::string text = FormatSnapshot(TakeSnapshot(image));
  std::string error;
  for (auto _ : state) {
    Snapshot snapshot;
    if (!ParseSnapshot(text, "bench.snap", snapshot, error) || !RestoreSnapshot(image, snapshot, "bench.snap", error)) {
      return state.SkipWithError(error.c_str());
    }
  }
  ReportSnapshotsPerSecond(state);
}
BENCHMARK(BM_BoardSnapshotReadAndRestore);

}  // namespace

BENCHMARK_MAIN();
