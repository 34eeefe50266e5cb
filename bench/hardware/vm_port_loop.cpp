// In the emulated PC only: a port read through the hardware backend against a bare inb loop.
// SPDX-License-Identifier: MIT
//
// Prints one line, "vm-bench port-access bare_ns=X backend_ns=Y ratio=Z", for the host's
// bench_vm_ports. It executes port instructions, so it refuses to run outside that guest.
#include <sys/io.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/backend.h"
#include "platform/ce.h"
#include "platform/hardware/hardware_backend.h"

namespace {

// The miscellaneous output register's read port: reading it changes nothing on a VGA.
constexpr unsigned short kMiscReadPort = 0x3CC;
constexpr int kReads = 200000;

double Seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

int main() {
  std::ifstream cmdline("/proc/cmdline");
  std::string line;
  std::getline(cmdline, line);
  if (line.find("dispkit.bench") == std::string::npos) {
    std::fprintf(stderr, "vm_port_loop: runs only in the emulated PC that bench_vm_ports boots\n");
    return 2;
  }
  if (ioperm(kMiscReadPort, 1, 1) != 0) {
    std::fprintf(stderr, "vm_port_loop: ioperm: %s\n", std::strerror(errno));
    return 1;
  }
  dispkit::BackendConfig config;
  config.board_dir = "/tmp/bench-board";
  config.program = "vm_port_loop";
  config.assume_yes = true;
  config.force = true;
  dispkit::BackendRefusal refusal;
  if (!dispkit::hardware::kHardwareBackend.setup(config, refusal)) {
    std::fprintf(stderr, "vm_port_loop: %s\n", refusal.reason.c_str());
    return 1;
  }
  dispkit::InstallPortBackend(&dispkit::hardware::kHardwareBackend);
  volatile unsigned char sink = 0;
  // Alternating rounds, so that a slower stretch of the emulator weighs on both alike.
  double bare = 0, backend = 0;
  for (int round = 0; round < 5; ++round) {
    double start = Seconds();
    for (int i = 0; i < kReads; ++i) sink = inb(kMiscReadPort);
    bare += Seconds() - start;
    start = Seconds();
    for (int i = 0; i < kReads; ++i) sink = READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(kMiscReadPort));
    backend += Seconds() - start;
  }
  dispkit::hardware::kHardwareBackend.cleanup();
  const double reads = 5.0 * kReads;
  std::printf("vm-bench port-access bare_ns=%.1f backend_ns=%.1f ratio=%.3f\n", bare / reads * 1e9,
              backend / reads * 1e9, backend / bare);
  (void)sink;
  return 0;
}
