// A whole zanrik session through the hardware backend on a machine made of files, against the
// same session on a virtual board with the same register contents: the traces are the same.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board_registers.h"
#include "board/virtual_board.h"
#include "platform/backend.h"
#include "platform/ce.h"
#include "platform/dialog_frontend.h"
#include "platform/hardware/hardware_backend.h"
#include "platform/registry_store.h"
#include "platform/resources.h"
#include "platform/said_once.h"
#include "platform/trace.h"
#include "fake_machine.h"
#include "tests/support/temp_dir.h"
#include "zanrik/resources.h"
#include "zanrik/zanrik.h"

namespace dispkit::hardware_test {
namespace {

using namespace dispkit::board;

// Two clicks on bit boxes of SR00: every read after a write is of the register just written,
// so the port file, which only stores, holds what the board's banks would give.
constexpr const char* kScript = "click 1010\nclick 1007\ndump\n";
// CR A0 reads the idle serial bus, 0x1F; the rest of the CR bank is made to read the same.
constexpr std::uint8_t kIdleSerialBus = 0x1F;

struct Session {
  std::vector<std::string> trace;
  std::string output;
  int exit_code = -1;
};

Session RunZanrik(const std::string& registry) {
  RegistryUseFile(registry);
  Zanrik = ZanrikState{};
  SmbusBase = kDefaultSmbusBase;
  Session session;
  TraceOpenMemory();
  SetDialogScriptForTest(kScript);
  session.exit_code = WinMain(ModuleHandle(kZanrikResources), nullptr, nullptr, 0);
  session.output = TakeDialogOutputForTest();
  session.trace = TraceTakeLines();
  TraceClose();
  return session;
}

TEST(ZanrikSessionTest, HardwareOnFilesTracesAsTheVirtualBoard) {
  test_support::TempDir board_dir{"dispkit-hw-zanrik"};
  Session on_board;
  {
    std::string error;
    ASSERT_TRUE(UseVirtualBoard(board_dir.path(), error)) << error;
    BoardImage& image = *BackendImage();
    // The SMBus host absent reads 0xFF everywhere, as the untouched port file does.
    ASSERT_TRUE(image.SetFault("smbus-host-absent", true, 0, error)) << error;
    for (unsigned index = 0; index < 256; ++index) {
      if (index != board::kCrSerialBus)
        image.SetBankRegister(Bank::kCr, static_cast<std::uint8_t>(index), kIdleSerialBus);
    }
    on_board = RunZanrik(board_dir.path() + "/registry.reg");
    InstallPortBackend(nullptr);
    kVirtualBoardBackend.cleanup();
  }

  FakeMachine machine;
  machine.AddVirtualBoard(Profile::kFamily0);
  machine.SetPort(board::kSrDataPort, 0x00);
  machine.SetPort(board::kGrDataPort, 0x00);
  machine.SetPort(board::kCrDataPort, kIdleSerialBus);
  machine.UseSettings();
  BackendConfig config;
  config.board_dir = machine.board_dir;
  config.program = "zanrik";
  config.assume_yes = true;
  BackendRefusal refusal;
  BeginSaidOnce("zanrik");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(hardware::kHardwareBackend.setup(config, refusal)) << refusal.reason;
  InstallPortBackend(&hardware::kHardwareBackend);
  const Session on_files = RunZanrik(machine.board_dir + "/registry.reg");
  InstallPortBackend(nullptr);
  hardware::kHardwareBackend.cleanup();
  const std::string said = testing::internal::GetCapturedStderr();
  unsetenv("DISPKIT_SYSFS_ROOT");
  unsetenv("DISPKIT_PORT_DEVICE");

  EXPECT_EQ(on_files.exit_code, on_board.exit_code);
  EXPECT_EQ(on_files.output, on_board.output);
  ASSERT_GT(on_board.trace.size(), 100u);
  EXPECT_EQ(on_files.trace, on_board.trace);
  // Both clicks reached SR00 in the port file: bit 3, then bit 0.
  EXPECT_EQ(machine.Port(board::kSrIndexPort), 0x00);
  EXPECT_EQ(machine.Port(board::kSrDataPort), 0x09);
  // Set-up made the registry and said so; the absent SMBus host is said once, by the bus layer
  // or the wait watch, whichever notices first, not by both.
  EXPECT_TRUE(said.find("created a new registry") != std::string::npos) << said;
  std::size_t host_lines = 0;
  for (std::size_t at = said.find("SMBus host at 0x5000"); at != std::string::npos;
       at = said.find("SMBus host at 0x5000", at + 1))
    ++host_lines;
  EXPECT_EQ(host_lines, 1u) << said;
}

}  // namespace
}  // namespace dispkit::hardware_test
