// This machine's own PCI tree, read only: the backend's mechanism-1 reads of every function equal lspci -xxx.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "board/pci_dump.h"
#include "board/virtual_board.h"
#include "platform/backend.h"
#include "platform/ce.h"
#include "platform/hardware/hardware_backend.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace dispkit::hardware_test {
namespace {

constexpr const char* kDevices = "/sys/bus/pci/devices";

std::string CommandOutput(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
    pclose(pipe);
  }
  return text;
}

TEST(RealSysfsTest, MechanismOneReadsEqualLspci) {
  std::error_code error;
  if (std::filesystem::is_empty(kDevices, error) || error) GTEST_SKIP() << "no PCI devices under " << kDevices;
  if (std::system("command -v lspci >/dev/null 2>&1") != 0) GTEST_SKIP() << "lspci (pciutils) is not installed";
  // Domain 0 only: that is all that mechanism 1 reaches.
  std::vector<board::PciFunctionInfo> listed;
  std::string parse_error;
  ASSERT_TRUE(board::ParsePciDump(CommandOutput("lspci -xxx -s 0000:: 2>/dev/null"), "lspci", listed, parse_error))
      << parse_error;
  ASSERT_FALSE(listed.empty());
  // Without root the kernel, and so lspci, give only the standard header.
  const unsigned compared = geteuid() == 0 ? 256 : 64;

  // The ports go to a file of the test's own; the tree is the machine's, opened for reading only.
  test_support::TempDir temp{"dispkit-hw-real"};
  test_support::WriteWholeFile(temp.path() + "/port", std::string(0x10004, '\xff'));
  setenv("DISPKIT_SYSFS_ROOT", "/sys", 1);
  setenv("DISPKIT_PORT_DEVICE", (temp.path() + "/port").c_str(), 1);
  BackendConfig config;
  config.board_dir = temp.path() + "/board";
  config.force = true;  // this machine need not carry the display controller
  BackendRefusal refusal;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(hardware::kHardwareBackend.setup(config, refusal)) << refusal.reason;
  testing::internal::GetCapturedStderr();
  InstallPortBackend(&hardware::kHardwareBackend);

  for (const board::PciFunctionInfo& function : listed) {
    char name[16];
    std::snprintf(name, sizeof name, "%02x:%02x.%u", function.bus, function.device, function.function);
    SCOPED_TRACE(name);
    const ULONG address = 0x80000000u | function.bus << 16 | function.device << 11 | function.function << 8;
    for (unsigned offset = 0; offset < compared; offset += 4) {
      WRITE_PORT_ULONG(reinterpret_cast<PULONG>(0xCF8), address | offset);
      const ULONG read = READ_PORT_ULONG(reinterpret_cast<PULONG>(0xCFC));
      ULONG printed = 0;
      for (unsigned i = 0; i < 4; ++i) printed |= static_cast<ULONG>(function.config[offset + i]) << (8 * i);
      ASSERT_EQ(read, printed) << "at offset 0x" << std::hex << offset;
    }
  }
  InstallPortBackend(nullptr);
  hardware::kHardwareBackend.cleanup();
  unsetenv("DISPKIT_SYSFS_ROOT");
  unsetenv("DISPKIT_PORT_DEVICE");
  std::printf("compared %zu functions, %u bytes each\n", listed.size(), compared);
}

}  // namespace
}  // namespace dispkit::hardware_test
