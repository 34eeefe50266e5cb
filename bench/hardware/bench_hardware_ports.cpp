// One port access through the hardware backend on its port-device (/dev/port) path, beside the virtual board's.
// SPDX-License-Identifier: MIT
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_board.h"
#include "board/board_registers.h"
#include "board/virtual_board.h"
#include "platform/backend.h"
#include "platform/ce.h"
#include "platform/hardware/hardware_backend.h"

namespace {

using namespace dispkit::board;

// A port device of 64 KiB in a temporary directory (a regular file: the path /dev/port takes
// on a machine, less the kernel's port cycle), with an empty PCI tree.
struct BenchPortFile {
  BenchPortFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bench_hardware_ports-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir = pattern;
    std::filesystem::create_directories(dir + "/sys/bus/pci/devices");
    std::ofstream(dir + "/port", std::ios::binary) << std::string(0x10004, '\xff');
    setenv("DISPKIT_SYSFS_ROOT", (dir + "/sys").c_str(), 1);
    setenv("DISPKIT_PORT_DEVICE", (dir + "/port").c_str(), 1);
    config.board_dir = dir + "/board";
    config.program = "bench_hardware_ports";
    config.assume_yes = true;
    config.force = true;
    dispkit::BackendRefusal refusal;
    ready = dispkit::hardware::kHardwareBackend.setup(config, refusal);
    if (!ready) std::fprintf(stderr, "bench_hardware_ports: %s\n", refusal.reason.c_str());
  }
  ~BenchPortFile() {
    dispkit::hardware::kHardwareBackend.cleanup();
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
  std::string dir;
  dispkit::BackendConfig config;
  bool ready = false;
};

BenchPortFile& PortFile() {
  static BenchPortFile file;
  return file;
}

dispkit::bench::BenchBoard& Board() {
  static dispkit::bench::BenchBoard board("bench_hardware_ports");
  return board;
}

void ReportNsPerAccess(benchmark::State& state) {
  state.counters["per_access"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The register tuner's busy wait, the hottest loop: a read of the SMBus host's status.
void BM_HardwarePortFileStatusRead(benchmark::State& state) {
  if (!PortFile().ready) return state.SkipWithError("no port file");
  dispkit::InstallPortBackend(&dispkit::hardware::kHardwareBackend);
  for (auto _ : state) benchmark::DoNotOptimize(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(kSmbusBase)));
  ReportNsPerAccess(state);
}
BENCHMARK(BM_HardwarePortFileStatusRead);

void BM_HardwarePortFileBankWrite(benchmark::State& state) {
  if (!PortFile().ready) return state.SkipWithError("no port file");
  dispkit::InstallPortBackend(&dispkit::hardware::kHardwareBackend);
  UCHAR value = 0;
  for (auto _ : state) WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(kCrDataPort), value++);
  ReportNsPerAccess(state);
}
BENCHMARK(BM_HardwarePortFileBankWrite);

// The same read on the virtual board, measured in the same run.
void BM_VirtualBoardStatusRead(benchmark::State& state) {
  if (!Board().ready) return state.SkipWithError("no board");
  dispkit::InstallPortBackend(&kVirtualBoardBackend);
  for (auto _ : state) benchmark::DoNotOptimize(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(kSmbusBase)));
  ReportNsPerAccess(state);
}
BENCHMARK(BM_VirtualBoardStatusRead);

}  // namespace

BENCHMARK_MAIN();
