// HalGetBusDataByOffset on the hardware backend against the virtual board: the same requests give the same answers.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/board_registers.h"
#include "board/pci_dump.h"
#include "board/virtual_board.h"
#include "fake_machine.h"
#include "platform/backend.h"
#include "platform/ce.h"
#include "platform/hardware/hardware_backend.h"
#include "tests/support/files.h"

namespace dispkit::hardware_test {
namespace {

using ::testing::HasSubstr;
using namespace dispkit::board;

constexpr std::size_t kGuard = 16;  // bytes past the 256 that no answer may reach

// The virtual board and the hardware backend on a machine made from that board's PCI dump.
class BothBackends {
 public:
  BothBackends() = default;
  BothBackends(const BothBackends&) = delete;
  BothBackends& operator=(const BothBackends&) = delete;
  ~BothBackends() {
    InstallPortBackend(nullptr);
    hardware::kHardwareBackend.cleanup();
    kVirtualBoardBackend.cleanup();
    unsetenv("DISPKIT_SYSFS_ROOT");
    unsetenv("DISPKIT_PORT_DEVICE");
  }

  // A board of `profile` whose topology `change` may alter, and the machine made of files
  // from its `vboard pci dump`; both backends set up on them.
  template <typename Change>
  void StartBoth(Profile profile, Change change) {
    std::string error;
    const std::string dir = machine.temp.path() + "/vboard";
    ASSERT_TRUE(InitBoard(dir, profile, false, error)) << error;
    {
      BoardImage image;
      ASSERT_TRUE(image.Open(dir, error)) << error;
      std::vector<PciFunctionInfo> functions = image.PciFunctions();
      change(functions);
      ASSERT_TRUE(image.SetPciFunctions(functions, error)) << error;
      machine.AddDump(FormatPciDump(image.PciFunctions()));
    }
    BackendConfig config;
    config.board_dir = dir;
    config.program = "test";
    config.force = true;  // a loaded topology need not carry the kit's controller
    BackendRefusal refusal;
    ASSERT_TRUE(kVirtualBoardBackend.setup(config, refusal)) << refusal.reason;
    machine.UseSettings();
    config.board_dir = machine.board_dir;
    ASSERT_TRUE(hardware::kHardwareBackend.setup(config, refusal)) << refusal.reason;
  }

  FakeMachine machine;
};

// Every request a program can make, on three topologies: the two profiles, and one whose
// bridge routes buses that nothing sits on. Count and every byte of the buffer (guard
// included) must agree.
TEST(BusDataTest, HardwareAnswersAsTheVirtualBoard) {
  const struct {
    const char* what;
    Profile profile;
    unsigned subordinate;  // of the bridge at 00:01.0; 0 keeps the profile's
  } kBoards[] = {
      {"family0", Profile::kFamily0, 0},
      {"family1", Profile::kFamily1, 0},
      {"a bridge routing buses 1-3, nothing on 2 and 3", Profile::kFamily0, 3},
  };
  const std::uint32_t kTypes[] = {4, 0, 5, 0xFFFFFFFF};
  const std::uint32_t kBuses[] = {0, 1, 2, 3, 4, 0xFF, 0x100, 0xFFFFFFFF};
  const std::uint32_t kSlots[] = {
      0,                    // a single-function device
      1,                    // the bridge
      7 | 1u << 5,          // function 1 of the multi-function south bridge
      7 | 3u << 5,          // its SMBus function: the function bits set
      7 | 2u << 5,          // a function that device lacks
      9,                    // an empty slot
      31 | 7u << 5,         // the last slot
      0x100 | 7 | 3u << 5,  // bits above the function number
      0xFFFFFFFF,
  };
  const std::uint32_t kOffsets[] = {0, 1, 2, 0x0E, 0x3F, 0x40, 0xFC, 0xFF, 0x100, 0x101, 0xFFFFFFFF};
  const std::uint32_t kLengths[] = {0, 1, 2, 3, 4, 64, 255, 256, 257, 0xFFFFFFFF};
  for (const auto& b : kBoards) {
    SCOPED_TRACE(b.what);
    BothBackends both;
    both.StartBoth(b.profile, [&](std::vector<PciFunctionInfo>& functions) {
      for (PciFunctionInfo& f : functions) {
        if (b.subordinate != 0 && f.bus == 0 && f.device == 1)
          f.config[kPciSubordinateBus] = static_cast<std::uint8_t>(b.subordinate);
      }
    });
    if (::testing::Test::HasFatalFailure()) return;
    std::vector<std::string> differences;
    unsigned requests = 0;
    for (std::uint32_t type : kTypes)
      for (std::uint32_t bus : kBuses)
        for (std::uint32_t slot : kSlots)
          for (std::uint32_t offset : kOffsets)
            for (std::uint32_t length : kLengths) {
              ++requests;
              std::uint8_t board_bytes[256 + kGuard], machine_bytes[256 + kGuard];
              std::memset(board_bytes, 0xA5, sizeof board_bytes);
              std::memset(machine_bytes, 0xA5, sizeof machine_bytes);
              const std::uint32_t from_board =
                  kVirtualBoardBackend.bus_data(type, bus, slot, board_bytes, offset, length);
              const std::uint32_t from_machine =
                  hardware::kHardwareBackend.bus_data(type, bus, slot, machine_bytes, offset, length);
              if (from_board == from_machine && std::memcmp(board_bytes, machine_bytes, sizeof board_bytes) == 0)
                continue;
              char line[160];
              std::snprintf(line, sizeof line, "type %x bus %x slot %x offset %x length %x: board %u, machine %u%s",
                            type, bus, slot, offset, length, from_board, from_machine,
                            from_board == from_machine ? " (bytes differ)" : "");
              if (differences.size() < 10) differences.push_back(line);
            }
    EXPECT_THAT(differences, ::testing::IsEmpty()) << "of " << requests << " requests";
  }
}

// An unprivileged reader gets 64 bytes of a config file: those are the device's, the rest of
// a request reads as ones (as the data port gives them), the count says 64, and one line says why.
TEST(BusDataTest, ASixtyFourByteConfigFileGivesItsBytesAndOnes) {
  BothBackends both;
  FakeMachine& machine = both.machine;
  ASSERT_NO_FATAL_FAILURE(both.StartBoth(Profile::kFamily0, [](std::vector<PciFunctionInfo>&) {}));
  const std::string config_path = machine.function_dir(1, 0, 0) + "/config";
  const std::string whole = test_support::ReadWholeFile(config_path);
  test_support::WriteWholeFile(config_path, whole.substr(0, 64));
  hardware::kHardwareBackend.cleanup();
  BackendConfig config;
  config.board_dir = machine.board_dir;
  config.program = "test";
  BackendRefusal refusal;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(hardware::kHardwareBackend.setup(config, refusal)) << "the identity lies in the 64 bytes";
  InstallPortBackend(&hardware::kHardwareBackend);

  std::uint8_t buffer[256 + kGuard];
  std::memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 1, 0, buffer, 0, 256), 64u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 64), whole.substr(0, 64));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 64, 192), std::string(192, '\xff')) << "not zeros";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 256, kGuard), std::string(kGuard, '\0'));

  std::memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 1, 0, buffer, 0x3C, 8), 4u) << "straddling the cut";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 4, 4), std::string(4, '\xff'));
  EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 1, 0, buffer, 0x40, 16), 0u) << "wholly past it";

  WRITE_PORT_ULONG(reinterpret_cast<PULONG>(kPciAddressPort), kPciAddressEnable | 1 << 16 | 0x40);
  EXPECT_EQ(READ_PORT_ULONG(reinterpret_cast<PULONG>(kPciDataPort)), 0xFFFFFFFFu);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "test: the kernel gives this user only the first 64 bytes of 0000:01:00.0's configuration space; the rest "
            "reads as all ones (run as root for all 256)\n")
      << "said once for the run";
  InstallPortBackend(nullptr);
}

}  // namespace
}  // namespace dispkit::hardware_test
