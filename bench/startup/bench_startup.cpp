// Whole-process starts of the board programs, each measured side by side with `vboard show`.
// SPDX-License-Identifier: MIT
//
// A start is what a user waits for before anything happens: loading the program and its
// libraries, the launcher, the board and, for a dialog program in script mode, the dialog up to
// its close. regagent's start is measured with --version (without a desk it would measure the
// connection attempt instead).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/run_program.h"
#include "board/virtual_board.h"

namespace {

namespace fs = std::filesystem;

struct StartBoard {
  fs::path dir;
  fs::path script;
  std::string error;

  StartBoard() {
    char pattern[] = "/tmp/bench_startup.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      error = "mkdtemp failed";
      return;
    }
    dir = pattern;
    if (!dispkit::board::InitBoard(dir.string(), dispkit::board::Profile::kFamily0, true, error)) return;
    script = dir / "close.script";
    std::ofstream(script) << "close\n";
  }
  ~StartBoard() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

// The seconds a run took, or -1 when it did not end with 0.
double TimeRun(const std::vector<std::string>& args) {
  const dispkit::bench::ProgramRun run = dispkit::bench::RunProgram(args);
  return run.exit_code == 0 ? run.seconds : -1;
}

// state.range(0) picks the program; each iteration starts it and `vboard show` once each.
const char* const kPrograms[] = {"zanrik", "tvpicture", "qe4470v3", "escprobe", "regagent"};

void BM_StartAgainstVboardShow(benchmark::State& state) {
  StartBoard board;
  if (!board.error.empty()) {
    state.SkipWithError(board.error.c_str());
    return;
  }
  const std::string name = kPrograms[state.range(0)];
  const std::string bin = DISPKIT_BIN_DIR "/";
  std::vector<std::string> program = {bin + name, "--board", board.dir.string()};
  if (name == "regagent") {
    program.push_back("--version");
  } else if (name != "escprobe") {
    program.insert(program.end(), {"--script", board.script.string()});
  }
  const std::vector<std::string> reference = {bin + "vboard", "--board", board.dir.string(), "show"};
  double program_seconds = 0, reference_seconds = 0;
  for (auto _ : state) {
    const double took = TimeRun(program);
    const double reference_took = TimeRun(reference);
    if (took < 0 || reference_took < 0) {
      state.SkipWithError((name + " or vboard show did not end with exit code 0").c_str());
      return;
    }
    program_seconds += took;
    reference_seconds += reference_took;
    state.SetIterationTime(took);
  }
  state.SetLabel(name);
  state.counters["vs_vboard_show"] = program_seconds / reference_seconds;
}
BENCHMARK(BM_StartAgainstVboardShow)->DenseRange(0, 4)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
