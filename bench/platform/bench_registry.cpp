// The registry store's cost: a query against the board's default file and among 20,000 other values, one
// after the file's times changed, and tvpicture's whole start with either file.
// SPDX-License-Identifier: MIT
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_board.h"
#include "bench/run_program.h"
#include "platform/ce.h"
#include "platform/registry_store.h"

namespace {

constexpr int kOtherValues = 20000;

dispkit::bench::BenchBoard& Board() {
  static dispkit::bench::BenchBoard board("bench_registry");
  return board;
}

// A second board whose registry holds the display driver's values and 20,000 others.
dispkit::bench::BenchBoard& LargeRegistryBoard() {
  static dispkit::bench::BenchBoard board("bench_registry_large");
  return board;
}

std::string RegistryOf(const dispkit::bench::BenchBoard& board) { return board.dir + "/board/registry.reg"; }

// As an engineer's board has it: written a while ago, not a moment before the program starts.
// Setting the time sets the change time to now, which the store trusts only once it lies
// further back than a timestamp tick (50 ms): wait that out.
void BackDate(const std::string& path) {
  const timespec minute_ago[2] = {{0, UTIME_OMIT}, {time(nullptr) - 60, 0}};
  utimensat(AT_FDCWD, path.c_str(), minute_ago, 0);
  usleep(100'000);
}

// As a board's whole registry holds them: 200 other keys of 100 values each after the display driver's.
bool AddOtherValues(const std::string& path) {
  std::ofstream file(path, std::ios::app);
  char line[96];
  for (int i = 0; i < kOtherValues; ++i) {
    if (i % 100 == 0) file << "\n[HKEY_LOCAL_MACHINE\\Drivers\\Bench" << i / 100 << "]\n";
    std::snprintf(line, sizeof line, "\"Bench%05d\"=dword:%08x\n", i, static_cast<unsigned>(i));
    file << line;
  }
  return static_cast<bool>(file);
}

bool PrepareLargeRegistry() {
  static const bool prepared = LargeRegistryBoard().ready && AddOtherValues(RegistryOf(LargeRegistryBoard()));
  if (prepared) BackDate(RegistryOf(LargeRegistryBoard()));
  return prepared;
}

void ReportMicrosecondsPerCall(benchmark::State& state) {
  state.counters["per_call"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// zanrik's and tvpicture's every read: a dword from the display driver's key, opened once.
// With `touch_first`, each query follows (untimed) a change of the file's times alone.
void QueryLoop(benchmark::State& state, const std::string& registry, bool touch_first = false) {
  dispkit::RegistryUseFile(registry);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Drivers\\Display\\Kavro", 0, 0, &key) != ERROR_SUCCESS)
    return state.SkipWithError("cannot open the display driver's key");
  for (auto _ : state) {
    if (touch_first) {
      state.PauseTiming();
      utimensat(AT_FDCWD, registry.c_str(), nullptr, 0);
      state.ResumeTiming();
    }
    DWORD value = 0, size = 4;
    if (RegQueryValueExW(key, L"Window1Width", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
        ERROR_SUCCESS)
      return state.SkipWithError("the query failed");
    benchmark::DoNotOptimize(value);
  }
  RegCloseKey(key);
  ReportMicrosecondsPerCall(state);
}

void BM_RegistryQueryDefaultFile(benchmark::State& state) {
  if (!Board().ready) return state.SkipWithError("no board");
  BackDate(RegistryOf(Board()));
  QueryLoop(state, RegistryOf(Board()));
}
BENCHMARK(BM_RegistryQueryDefaultFile)->Unit(benchmark::kMicrosecond);

void BM_RegistryQueryAmong20000Values(benchmark::State& state) {
  if (!PrepareLargeRegistry()) return state.SkipWithError("no board");
  QueryLoop(state, RegistryOf(LargeRegistryBoard()));
}
BENCHMARK(BM_RegistryQueryAmong20000Values)->Unit(benchmark::kMicrosecond);

// A query after the file's times changed and its bytes did not (a touch, a copy back with
// cp -p, or any call within a tick of a change): the file is read and hashed, not parsed.
void BM_RegistryQueryAfterTouchAmong20000Values(benchmark::State& state) {
  if (!PrepareLargeRegistry()) return state.SkipWithError("no board");
  QueryLoop(state, RegistryOf(LargeRegistryBoard()), /*touch_first=*/true);
}
BENCHMARK(BM_RegistryQueryAfterTouchAmong20000Values)->Unit(benchmark::kMicrosecond);

// What tvpicture does for each of its settings: open, query, close.
void BM_RegistryOpenQueryClose(benchmark::State& state) {
  if (!Board().ready) return state.SkipWithError("no board");
  dispkit::RegistryUseFile(RegistryOf(Board()));
  for (auto _ : state) {
    HKEY key = nullptr;
    DWORD value = 0, size = 4;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Drivers\\Display\\Kavro", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS ||
        RegQueryValueExW(key, L"TVSignalMode", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS)
      return state.SkipWithError("the query failed");
    RegCloseKey(key);
    benchmark::DoNotOptimize(value);
  }
  ReportMicrosecondsPerCall(state);
}
BENCHMARK(BM_RegistryOpenQueryClose)->Unit(benchmark::kMicrosecond);

// tvpicture's whole start in script mode, on a board with the default registry and on one
// with 20,000 other values, in turns.
void BM_TvpictureStartWith20000OtherValues(benchmark::State& state) {
  if (!Board().ready || !PrepareLargeRegistry()) return state.SkipWithError("no board");
  BackDate(RegistryOf(Board()));
  const std::string script = Board().dir + "/close.script";
  std::ofstream(script) << "close\n";
  auto start = [&](const dispkit::bench::BenchBoard& board) {
    return std::vector<std::string>{std::string(DISPKIT_BIN_DIR) + "/tvpicture", "--board", board.dir + "/board",
                                    "--script", script};
  };
  const std::vector<std::string> with_default = start(Board()), with_large = start(LargeRegistryBoard());
  std::vector<double> default_times, large_times;
  for (auto _ : state) {
    const dispkit::bench::ProgramRun with_default_run = dispkit::bench::RunProgram(with_default);
    const dispkit::bench::ProgramRun with_large_run = dispkit::bench::RunProgram(with_large);
    if (with_default_run.exit_code != 0 || with_large_run.exit_code != 0)
      return state.SkipWithError("tvpicture did not end with exit code 0");
    default_times.push_back(with_default_run.seconds);
    large_times.push_back(with_large_run.seconds);
    state.SetIterationTime(with_large_run.seconds);
  }
  const double default_s = dispkit::bench::Median(default_times), large_s = dispkit::bench::Median(large_times);
  state.counters["default_ms"] = default_s * 1e3;
  state.counters["large_ms"] = large_s * 1e3;
  state.counters["vs_default"] = large_s / default_s;  // target at most 1.6
}
BENCHMARK(BM_TvpictureStartWith20000OtherValues)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(41);

}  // namespace

BENCHMARK_MAIN();
