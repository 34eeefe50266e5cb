// The replay's cost: zanrik's start with the SMBus host absent replayed against its traced and untraced runs, and a replay's memory on long traces and on files that are no trace.
// SPDX-License-Identifier: MIT
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/run_program.h"
#include "board/virtual_board.h"
#include "platform/backend.h"
#include "platform/ce.h"
#include "platform/replay/replay_backend.h"
#include "platform/trace.h"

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

// Each iteration: the untraced start, the traced start (a fresh trace), then its replay, in
// turns so that all three meet the same load on the machine.
void BM_ReplayedZanrikStartAgainstTracedStart(benchmark::State& state) {
  RecordedStart start;
  double untraced_seconds = 0, traced_seconds = 0, replayed_seconds = 0;
  for (auto _ : state) {
    start.ResetRegistry();
    const dispkit::bench::ProgramRun untraced = dispkit::bench::RunProgram(start.Zanrik("--backend=virtual"));
    fs::remove(start.trace);
    start.ResetRegistry();
    const dispkit::bench::ProgramRun traced =
        dispkit::bench::RunProgram(start.Zanrik("--trace=" + start.trace.string()));
    const dispkit::bench::ProgramRun replayed =
        dispkit::bench::RunProgram(start.Zanrik("--backend=replay:" + start.trace.string()));
    if (untraced.exit_code != 0 || traced.exit_code != 0 || replayed.exit_code != 0) {
      state.SkipWithError("the untraced, traced or replayed start did not end with exit code 0");
      return;
    }
    untraced_seconds += untraced.seconds;
    traced_seconds += traced.seconds;
    replayed_seconds += replayed.seconds;
    state.SetIterationTime(replayed.seconds);
  }
  state.counters["vs_traced"] = replayed_seconds / traced_seconds;
  state.counters["vs_untraced"] = replayed_seconds / untraced_seconds;  // target at most 1.5
  state.counters["events_per_s"] =
      benchmark::Counter(kStatusReadsPerStart * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReplayedZanrikStartAgainstTracedStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A run of `lines` port accesses that never fold: an index register written, its data read.
constexpr const char* kLongProgram = "bench_replay";
void WriteLongTrace(const fs::path& path, long lines) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) throw std::runtime_error("cannot write " + path.string());
  std::fprintf(out, "backend virtual board\nprogram %s\n", kLongProgram);
  for (long i = 0; i < lines / 2; ++i) std::fprintf(out, "out8 3d4 %lx\nin8 3d5 %lx\n", i & 0xff, (i >> 8) & 0xff);
  std::fclose(out);
}

// The program's side of that run, replayed in a child of its own; its exit code and peak memory.
std::pair<int, long> ReplayLongTrace(const fs::path& trace, long lines) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dispkit::BackendConfig config;
    config.program = kLongProgram;
    config.argument = trace.string();
    dispkit::BackendRefusal refusal;
    if (!dispkit::replay::kReplayBackend.setup(config, refusal)) _exit(2);
    dispkit::InstallPortBackend(&dispkit::replay::kReplayBackend);
    dispkit::TraceEvent("program bench_replay");
    for (long i = 0; i < lines / 2; ++i) {
      WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x3d4), static_cast<UCHAR>(i & 0xff));
      if (READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x3d5)) != ((i >> 8) & 0xff)) _exit(4);
    }
    dispkit::InstallPortBackend(nullptr);
    dispkit::replay::kReplayBackend.cleanup();
    _exit(0);
  }
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

// 5 million lines (69 MB), a hundred times the longest recorded session of the tests, replayed
// to the end: the peak memory stays that of a short one (target at most 32 MB).
void BM_ReplayLongTracePeakMemory(benchmark::State& state) {
  RecordedStart start;
  const long lines = state.range(0);
  const fs::path trace = start.dir / "long.trace";
  WriteLongTrace(trace, lines);
  long peak_kb = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    const auto [code, kb] = ReplayLongTrace(trace, lines);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    if (code != 0) return state.SkipWithError("the long replay did not end with exit code 0");
    peak_kb = std::max(peak_kb, kb);
  }
  state.counters["trace_mb"] = static_cast<double>(fs::file_size(trace)) / 1e6;
  state.counters["peak_mb"] = static_cast<double>(peak_kb) / 1024;
}
BENCHMARK(BM_ReplayLongTracePeakMemory)->Arg(5000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Files that are no trace: refused at their first line, in well under a second (targets at
// most 1 s and 32 MB).
void BM_ReplayOfNoTrace(benchmark::State& state, const char* file) {
  RecordedStart start;
  long peak_kb = 0;
  for (auto _ : state) {
    const dispkit::bench::ProgramRun run =
        dispkit::bench::RunProgram(start.Zanrik(std::string("--backend=replay:") + file));
    if (run.exit_code != 2) return state.SkipWithError("the replay was not refused with exit code 2");
    state.SetIterationTime(run.seconds);
    peak_kb = std::max(peak_kb, run.peak_kb);
  }
  state.counters["peak_mb"] = static_cast<double>(peak_kb) / 1024;
}
BENCHMARK_CAPTURE(BM_ReplayOfNoTrace, DevZero, "/dev/zero")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
