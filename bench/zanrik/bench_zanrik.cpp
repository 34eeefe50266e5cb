// Whole-process start of zanrik with the SMBus host absent: 256 transactions of 2 x 65535 status reads.
// SPDX-License-Identifier: MIT
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/run_program.h"
#include "board/virtual_board.h"

namespace {

namespace fs = std::filesystem;

// The start's ReadAllGroups makes 256 SMBus reads; each waits twice, 65535 status reads a wait.
constexpr double kStatusReadsPerStart = 256.0 * 2 * 65535;

// A board of its own with the host absent, and a script that only closes the dialog.
struct AbsentHostBoard {
  fs::path dir;
  fs::path script;

  AbsentHostBoard() {
    char pattern[] = "/tmp/bench_zanrik.XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    std::string error;
    if (!dispkit::board::InitBoard(dir.string(), dispkit::board::Profile::kFamily0, true, error)) {
      throw std::runtime_error(error);
    }
    dispkit::board::BoardImage image;
    if (!image.Open(dir.string(), error) || !image.SetFault("smbus-host-absent", true, 0, error)) {
      throw std::runtime_error(error);
    }
    script = dir / "close.script";
    std::ofstream(script) << "close\n";
  }
  ~AbsentHostBoard() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

void BM_ZanrikStartSmbusHostAbsent(benchmark::State& state) {
  AbsentHostBoard board;
  const std::vector<std::string> args = {DISPKIT_BIN_DIR "/zanrik", "--board", board.dir.string(), "--script",
                                         board.script.string()};
  for (auto _ : state) {
    const dispkit::bench::ProgramRun run = dispkit::bench::RunProgram(args);
    if (run.exit_code != 0) {
      state.SkipWithError("zanrik did not end with exit code 0");
      return;
    }
    state.SetIterationTime(run.seconds);
  }
  state.counters["status_reads_per_s"] =
      benchmark::Counter(kStatusReadsPerStart * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["target_s"] = 1.5;
}
BENCHMARK(BM_ZanrikStartSmbusHostAbsent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
