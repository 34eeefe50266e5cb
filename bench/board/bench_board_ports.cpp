// One port access on the virtual board (lock, model, unlock) against a bare indirect call, in ns per access.
// SPDX-License-Identifier: MIT
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/bench_board.h"
#include "board/board_registers.h"
#include "board/virtual_board.h"
#include "platform/ce.h"

namespace {

using namespace dispkit::board;

dispkit::bench::BenchBoard& Board() {
  static dispkit::bench::BenchBoard board("bench_board_ports");
  return board;
}

// Time per access as a column of its own (printed with its unit, e.g. "21.3ns").
void ReportNsPerAccess(benchmark::State& state) {
  state.counters["per_access"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::uint8_t ReadLatch(std::uint16_t port) { return static_cast<std::uint8_t>(port); }

void BM_BareIndirectCall(benchmark::State& state) {
  std::uint8_t (*volatile read)(std::uint16_t) = ReadLatch;
  for (auto _ : state) benchmark::DoNotOptimize(read(kCrDataPort));
  ReportNsPerAccess(state);
}
BENCHMARK(BM_BareIndirectCall);

void BM_VirtualBoardBankRead(benchmark::State& state) {
  if (!Board().ready) return state.SkipWithError("no board");
  WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(kCrIndexPort), 0x39);
  for (auto _ : state) benchmark::DoNotOptimize(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(kCrDataPort)));
  ReportNsPerAccess(state);
}
BENCHMARK(BM_VirtualBoardBankRead);

void BM_VirtualBoardBankWrite(benchmark::State& state) {
  if (!Board().ready) return state.SkipWithError("no board");
  WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(kCrIndexPort), 0x39);
  UCHAR value = 0;
  for (auto _ : state) WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(kCrDataPort), value++);
  ReportNsPerAccess(state);
}
BENCHMARK(BM_VirtualBoardBankWrite);

// The register tuner's busy wait on an absent host: the hottest loop on the board.
void BM_VirtualBoardSmbusStatusRead(benchmark::State& state) {
  if (!Board().ready) return state.SkipWithError("no board");
  for (auto _ : state) benchmark::DoNotOptimize(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(kSmbusBase)));
  ReportNsPerAccess(state);
}
BENCHMARK(BM_VirtualBoardSmbusStatusRead);

void BM_VirtualBoardPciConfigRead(benchmark::State& state) {
  if (!Board().ready) return state.SkipWithError("no board");
  WRITE_PORT_ULONG(reinterpret_cast<PULONG>(kPciAddressPort), kPciAddressEnable | 1 << 16);
  for (auto _ : state) benchmark::DoNotOptimize(READ_PORT_ULONG(reinterpret_cast<PULONG>(kPciDataPort)));
  ReportNsPerAccess(state);
}
BENCHMARK(BM_VirtualBoardPciConfigRead);

// The agent's configuration read: the address, then the data, two accesses an iteration.
void BM_VirtualBoardPciAddressThenData(benchmark::State& state) {
  if (!Board().ready) return state.SkipWithError("no board");
  for (auto _ : state) {
    WRITE_PORT_ULONG(reinterpret_cast<PULONG>(kPciAddressPort), kPciAddressEnable | 1 << 16 | kPciBar1);
    benchmark::DoNotOptimize(READ_PORT_ULONG(reinterpret_cast<PULONG>(kPciDataPort)));
  }
  state.counters["per_access"] = benchmark::Counter(static_cast<double>(2 * state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VirtualBoardPciAddressThenData);

}  // namespace

BENCHMARK_MAIN();
