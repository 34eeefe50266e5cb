// The replay's speed: zanrik's start with the SMBus host absent (33.5 million status reads, folded into runs) replayed from its trace, against the traced run on the virtual board.
// SPDX-License-Identifier: MIT
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/run_program.h"
#include "board/virtual_board.h"

namespace {

namespace fs = std::filesystem;

constexpr double kStatusReadsPerStart = 256.0 * 2 * 65535;

// A board with the host absent, a script that only closes the dialog, and the start's trace.
struct RecordedStart {
  fs::path dir, script, trace;

  RecordedStart() {
    char pattern[] = "/tmp/bench_replay.XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    std::string error;
    dispkit::board::BoardImage image;
    if (!dispkit::board::InitBoard(dir.string(), dispkit::board::Profile::kFamily0, true, error) ||
        !image.Open(dir.string(), error) || !image.SetFault("smbus-host-absent", true, 0, error))
      throw std::runtime_error(error);
    script = dir / "close.script";
    std::ofstream(script) << "close\n";
    trace = dir / "start.trace";
    fs::copy_file(dir / "registry.reg", dir / "new-board.reg");
  }
  // The start stores zanrik's overlay values; each recording starts from a new board's
  // registry again, the one a replay starts from.
  void ResetRegistry() const {
    fs::copy_file(dir / "new-board.reg", dir / "registry.reg", fs::copy_options::overwrite_existing);
  }
  ~RecordedStart() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  std::vector<std::string> Zanrik(const std::string& backend_or_trace) const {
    return {DISPKIT_BIN_DIR "/zanrik", "--board", dir.string(), "--script", script.string(), backend_or_trace};
  }
};

// Each iteration: the traced start (a fresh trace), then its replay; times side by side.
void BM_ReplayedZanrikStartAgainstTracedStart(benchmark::State& state) {
  RecordedStart start;
  double traced_seconds = 0, replayed_seconds = 0;
  for (auto _ : state) {
    fs::remove(start.trace);
    start.ResetRegistry();
    const dispkit::bench::ProgramRun traced =
        dispkit::bench::RunProgram(start.Zanrik("--trace=" + start.trace.string()));
    const dispkit::bench::ProgramRun replayed =
        dispkit::bench::RunProgram(start.Zanrik("--backend=replay:" + start.trace.string()));
    if (traced.exit_code != 0 || replayed.exit_code != 0) {
      state.SkipWithError("the traced or the replayed start did not end with exit code 0");
      return;
    }
    traced_seconds += traced.seconds;
    replayed_seconds += replayed.seconds;
    state.SetIterationTime(replayed.seconds);
  }
  state.counters["vs_traced"] = replayed_seconds / traced_seconds;
  state.counters["events_per_s"] =
      benchmark::Counter(kStatusReadsPerStart * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReplayedZanrikStartAgainstTracedStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
