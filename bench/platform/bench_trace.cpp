// The trace's cost: a folded port access against an untraced one, and zanrik's traced start against its untraced one.
// SPDX-License-Identifier: MIT
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_board.h"
#include "bench/run_program.h"
#include "board/board_registers.h"
#include "board/virtual_board.h"
#include "platform/ce.h"
#include "platform/trace.h"

namespace {

using namespace dispkit::board;

// A board with the SMBus host absent: its status port reads 0xFF, as in zanrik's busy wait.
dispkit::bench::BenchBoard& Board() {
  static dispkit::bench::BenchBoard board("bench_trace");
  static const bool absent = [] {
    std::string error;
    BoardImage image;
    if (board.ready && image.Open(board.dir + "/board", error) && image.SetFault("smbus-host-absent", true, 0, error))
      return true;
    board.ready = false;
    board.error = error;
    return false;
  }();
  (void)absent;
  return board;
}

// Nanoseconds per SMBus status read over `reads` reads: the busy wait's access.
double TimeStatusReads(int reads) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < reads; ++i) benchmark::DoNotOptimize(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(kSmbusBase)));
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / reads;
}

// Untraced and traced reads in turns, so that both meet the same load on the machine. Every
// traced read folds into the one pending line, as in a busy wait.
void BM_TracedFoldedPortAccess(benchmark::State& state) {
  if (!Board().ready) return state.SkipWithError("no board");
  const std::string trace = Board().dir + "/folded.trace";
  constexpr int kReads = 200000;
  std::vector<double> untraced, traced;
  for (auto _ : state) {
    untraced.push_back(TimeStatusReads(kReads));
    std::string error;
    if (!dispkit::TraceOpenFile(trace, error)) return state.SkipWithError(error.c_str());
    traced.push_back(TimeStatusReads(kReads));
    dispkit::TraceClose();
    std::remove(trace.c_str());
    state.SetIterationTime(traced.back() * kReads * 1e-9);
  }
  const double untraced_ns = dispkit::bench::Median(untraced), traced_ns = dispkit::bench::Median(traced);
  state.counters["untraced_ns"] = untraced_ns;
  state.counters["traced_ns"] = traced_ns;
  state.counters["vs_untraced"] = traced_ns / untraced_ns;  // target at most 2
}
BENCHMARK(BM_TracedFoldedPortAccess)->UseManualTime()->Iterations(200);

// What a click on a bit of the tuner traces, fifteen lines, written to /dev/null: the writer's
// own cost a line, without the disk's.
void BM_TraceClickLines(benchmark::State& state) {
  std::string error;
  if (!dispkit::TraceOpenFile("/dev/null", error)) return state.SkipWithError(error.c_str());
  static const char* const kShown[] = {"text 1019 \"8\"", "text 1022 \"0x8\"", "check 1007 0", "check 1008 0",
                                       "check 1009 0",    "check 1010 1",      "check 1011 0", "check 1012 0",
                                       "check 1013 0",    "check 1014 0"};
  std::string script = "script 1 click 1010";
  for (auto _ : state) {
    dispkit::TraceEvent(script);
    dispkit::TracePortAccess(dispkit::TracedPortAccess::kOut8, 0x3c4, 0);
    dispkit::TracePortAccess(dispkit::TracedPortAccess::kIn8, 0x3c5, 0);
    for (const char* line : kShown) dispkit::TraceEvent(line);
    dispkit::TracePortAccess(dispkit::TracedPortAccess::kOut8, 0x3c4, 0);
    dispkit::TracePortAccess(dispkit::TracedPortAccess::kOut8, 0x3c5, 8);
  }
  dispkit::TraceClose();
  state.SetItemsProcessed(state.iterations() * 15);  // lines
}
BENCHMARK(BM_TraceClickLines);

// zanrik on `board` running `script`, with and without --trace, in turns.
void TimeZanrikTracedAgainstUntraced(benchmark::State& state, const std::string& board, const std::string& script) {
  const std::string trace = Board().dir + "/run.trace";
  const std::vector<std::string> plain = {std::string(DISPKIT_BIN_DIR) + "/zanrik", "--board", board, "--script",
                                          script};
  std::vector<std::string> traced_args = plain;
  traced_args.insert(traced_args.end(), {"--trace", trace});
  std::vector<double> untraced, traced;
  for (auto _ : state) {
    const dispkit::bench::ProgramRun untraced_run = dispkit::bench::RunProgram(plain);
    std::remove(trace.c_str());
    const dispkit::bench::ProgramRun traced_run = dispkit::bench::RunProgram(traced_args);
    if (untraced_run.exit_code != 0 || traced_run.exit_code != 0)
      return state.SkipWithError("zanrik did not end with exit code 0");
    untraced.push_back(untraced_run.seconds);
    traced.push_back(traced_run.seconds);
    state.SetIterationTime(traced_run.seconds);
  }
  const double untraced_s = dispkit::bench::Median(untraced), traced_s = dispkit::bench::Median(traced);
  state.counters["untraced_s"] = untraced_s;
  state.counters["traced_s"] = traced_s;
  state.counters["vs_untraced"] = traced_s / untraced_s;  // target at most 1.5
}

// zanrik's start with the SMBus host absent (33.5 million status reads, 3,702 trace lines, 315 of
// them what the dialog shows).
void BM_ZanrikTracedStartSmbusHostAbsent(benchmark::State& state) {
  if (!Board().ready) return state.SkipWithError("no board");
  const std::string script = Board().dir + "/close.script";
  std::ofstream(script) << "close\n";
  TimeZanrikTracedAgainstUntraced(state, Board().dir + "/board", script);
}
BENCHMARK(BM_ZanrikTracedStartSmbusHostAbsent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);

// A script of 100,000 clicks on a register's bit: 1.5 million trace lines, most of them what
// the dialog shows again after each click, so the trace's writing is most of the traced run.
void BM_ZanrikTracedScript100kLines(benchmark::State& state) {
  if (!Board().ready) return state.SkipWithError("no board");
  // A board of its own with the host present, so that the start is short beside the script.
  const std::string board = Board().dir + "/plain-board", script = Board().dir + "/clicks.script";
  std::string error;
  if (!InitBoard(board, Profile::kFamily0, true, error)) return state.SkipWithError(error.c_str());
  {
    std::ofstream out(script);
    for (int i = 0; i < 100000; ++i) out << "click 1010\n";
    out << "close\n";
  }
  TimeZanrikTracedAgainstUntraced(state, board, script);
}
BENCHMARK(BM_ZanrikTracedScript100kLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
