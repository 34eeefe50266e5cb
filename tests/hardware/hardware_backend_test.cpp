// The hardware backend on a machine made of files: ports land in the port file, PCI comes from the sysfs tree.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "board/board_registers.h"
#include "platform/backend.h"
#include "platform/ce.h"
#include "platform/hardware/hardware_backend.h"
#include "platform/registry_store.h"
#include "platform/trace.h"
#include "regagent/regagent.h"
#include "fake_machine.h"

namespace dispkit::hardware_test {
namespace {

using ::testing::HasSubstr;
using namespace dispkit::board;

PUCHAR BytePort(std::uint16_t port) { return reinterpret_cast<PUCHAR>(static_cast<std::uintptr_t>(port)); }
PULONG DwordPort(std::uint16_t port) { return reinterpret_cast<PULONG>(static_cast<std::uintptr_t>(port)); }

// The graphics device of the family0 board, and its MMIO BAR.
constexpr unsigned kGraphicsBus = 1, kGraphicsDevice = 0, kGraphicsFunction = 0;
constexpr std::uint32_t kGraphicsAddress = kPciAddressEnable | kGraphicsBus << 16;

class HardwareBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.SetBarSize({kGraphicsBus, kGraphicsDevice, kGraphicsFunction}, 1, kFamily0MmioSize);
    machine.AddVirtualBoard(Profile::kFamily0);
    machine.UseSettings();
    config.board_dir = machine.board_dir;
    config.program = "test";
    config.assume_yes = true;
  }
  void TearDown() override {
    InstallPortBackend(nullptr);
    hardware::kHardwareBackend.cleanup();
    unsetenv("DISPKIT_SYSFS_ROOT");
    unsetenv("DISPKIT_PORT_DEVICE");
  }
  void Start() {
    BackendRefusal refusal;
    ASSERT_TRUE(hardware::kHardwareBackend.setup(config, refusal)) << refusal.reason;
    InstallPortBackend(&hardware::kHardwareBackend);
  }

  FakeMachine machine;
  BackendConfig config;
};

// Byte ports go to the port device at the port's offset; dwords are four bytes there.
TEST_F(HardwareBackendTest, PortsLandInThePortDeviceAtTheirOffset) {
  machine.SetPort(kSrDataPort, 0x29);
  Start();
  WRITE_PORT_UCHAR(BytePort(kCrIndexPort), kCrSerialBus);
  WRITE_PORT_UCHAR(BytePort(kCrDataPort), 0x1E);  // a bit click: clock line pulled low
  EXPECT_EQ(READ_PORT_UCHAR(BytePort(kSrDataPort)), 0x29);
  EXPECT_EQ(READ_PORT_UCHAR(BytePort(kCrDataPort)), 0x1E) << "the file is plain storage";
  WRITE_PORT_ULONG(DwordPort(0x5010), 0x11223344);
  EXPECT_EQ(READ_PORT_ULONG(DwordPort(0x5010)), 0x11223344u);
  EXPECT_EQ(READ_PORT_UCHAR(BytePort(0xFFFF)), 0xFF) << "the last port";

  EXPECT_EQ(machine.Port(kCrIndexPort), kCrSerialBus);
  EXPECT_EQ(machine.Port(kCrDataPort), 0x1E);
  EXPECT_EQ(machine.Port(0x5010), 0x44);
  EXPECT_EQ(machine.Port(0x5013), 0x11);
  EXPECT_EQ(machine.PortFile().size(), kPortFileSize) << "nothing written past the ports";
}

// Mechanism 1: the address stays in the process, the data comes from and goes to the config file;
// the machine's own 0xCF8/0xCFC are never touched.
TEST_F(HardwareBackendTest, ConfigurationMechanismOneIsServedFromSysfs) {
  Start();
  WRITE_PORT_ULONG(DwordPort(kPciAddressPort), kGraphicsAddress);
  EXPECT_EQ(READ_PORT_ULONG(DwordPort(kPciAddressPort)), kGraphicsAddress);
  EXPECT_EQ(READ_PORT_ULONG(DwordPort(kPciDataPort)), kFamily0Identity);
  // Byte reads at 0xCFC-0xCFF give the bytes of the selected dword.
  EXPECT_EQ(READ_PORT_UCHAR(BytePort(kPciDataPort + 1)), kFamily0Identity >> 8 & 0xFF);
  EXPECT_EQ(READ_PORT_UCHAR(BytePort(kPciDataPort + 3)), kFamily0Identity >> 24);

  WRITE_PORT_ULONG(DwordPort(kPciAddressPort), kGraphicsAddress | kPciInterruptLine);
  WRITE_PORT_ULONG(DwordPort(kPciDataPort), 0x0000010B);
  WRITE_PORT_UCHAR(BytePort(kPciDataPort + 1), 0x02);
  const std::string config_file = machine.ConfigFile(kGraphicsBus, kGraphicsDevice, kGraphicsFunction);
  EXPECT_EQ(static_cast<std::uint8_t>(config_file[kPciInterruptLine]), 0x0B);
  EXPECT_EQ(static_cast<std::uint8_t>(config_file[kPciInterruptLine + 1]), 0x02);

  // An absent function reads all ones, and so does the data port without the enable bit.
  WRITE_PORT_ULONG(DwordPort(kPciAddressPort), kPciAddressEnable | 3 << 16 | 5 << 11);
  EXPECT_EQ(READ_PORT_ULONG(DwordPort(kPciDataPort)), 0xFFFFFFFFu);
  WRITE_PORT_ULONG(DwordPort(kPciAddressPort), kGraphicsBus << 16);
  EXPECT_EQ(READ_PORT_ULONG(DwordPort(kPciDataPort)), 0xFFFFFFFFu);

  const std::string ports = machine.PortFile();
  EXPECT_EQ(ports.substr(kPciAddressPort, 8), std::string(8, '\xff')) << "the real ports 0xCF8-0xCFF untouched";
}

TEST_F(HardwareBackendTest, BusDataAnswersAsTheBoardDoes) {
  // An empty bus behind a bridge: the kernel lists it though no function is on it.
  std::filesystem::create_directories(machine.sysfs + "/class/pci_bus/0000:03");
  Start();
  const struct {
    const char* what;
    ULONG type, bus, slot;
    ULONG result;
    std::uint16_t vendor;
  } kCases[] = {
      {"a present function gives its whole space", 4, kGraphicsBus, 0, 256, kFamily0Vendor},
      {"function 3 of device 7 (slot bits 5-7)", 4, 0, 7 | 3 << 5, 256, kChipsetVendor},
      {"an empty slot on an existing bus", 4, 0, 9, 2, 0xFFFF},
      {"a bus with no function", 4, 2, 0, 0, 0},
      {"an empty bus the kernel lists", 4, 3, 0, 2, 0xFFFF},
      {"another bus data type", 5, 0, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::uint8_t buffer[256] = {};
    EXPECT_EQ(HalGetBusDataByOffset(static_cast<BUS_DATA_TYPE>(c.type), c.bus, c.slot, buffer, 0, sizeof buffer),
              c.result);
    if (c.result != 0) {
      EXPECT_EQ(buffer[0] | buffer[1] << 8, c.vendor);
    }
  }
}

// The agent's real start: the bus walk finds the graphics device, its BAR is mapped from
// resource1, and a store through the window lands in that file.
TEST_F(HardwareBackendTest, AgentPciWalkAndMmioThroughTheMappedResource) {
  Start();
  Agent = AgentState{};
  DetectGraphicsDevice();
  EXPECT_EQ(Agent.detected.identity, kFamily0Identity);
  EXPECT_EQ(Agent.detected.config_address, kGraphicsAddress);
  ASSERT_EQ(MapMmioWindow(Agent.config_image), 1);
  ASSERT_TRUE(Agent.window.mapped);
  volatile std::uint32_t* window = reinterpret_cast<volatile std::uint32_t*>(Agent.window.base);
  window[0x100 / 4] = 0xCAFEF00D;
  msync(Agent.window.base, Agent.window.size, MS_SYNC);
  const std::string resource = test_support::ReadWholeFile(
      machine.function_dir(kGraphicsBus, kGraphicsDevice, kGraphicsFunction) + "/resource1");
  ASSERT_EQ(resource.size(), kFamily0MmioSize);
  std::uint32_t stored = 0;
  std::memcpy(&stored, resource.data() + 0x100, 4);
  EXPECT_EQ(stored, 0xCAFEF00Du);
  VirtualFree(Agent.window.base, Agent.window.size, MEM_RELEASE);
}

// A physical range in no memory BAR is refused (never /dev/mem); so is one that runs past its BAR.
TEST_F(HardwareBackendTest, RangesOutsideEveryBarAreNotMapped) {
  Start();
  const struct {
    const char* what;
    std::uint64_t physical;
    DWORD size;
  } kCases[] = {
      {"RAM", 0x100000, 0x1000},
      {"the firmware below 4 GiB", 0xFFF00000, 0x1000},
      {"past the end of the MMIO BAR", kMmioPhysicalBase + kFamily0MmioSize - 0x1000, 0x2000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    void* reservation = VirtualAlloc(nullptr, c.size, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(reservation, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(VirtualCopy(reservation, reinterpret_cast<void*>(static_cast<std::uintptr_t>(c.physical >> 8)), c.size,
                             PAGE_READWRITE | PAGE_PHYSICAL));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("cannot map physical"));
    VirtualFree(reservation, c.size, MEM_RELEASE);
  }
}

TEST_F(HardwareBackendTest, EscapesAreRefusedWithOneLineACode) {
  Start();
  HDC dc = GetDC(nullptr);
  DWORD request[3] = {0x4B, 2, 0}, answer = 0x77;
  testing::internal::CaptureStderr();
  for (int code : {1, 2, 1, 2}) {
    EXPECT_LE(ExtEscape(dc, code, sizeof request, reinterpret_cast<LPCSTR>(request), sizeof answer,
                        reinterpret_cast<LPSTR>(&answer)),
              0);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "test: Linux has no display-driver escape 1; refused\n"
            "test: Linux has no display-driver escape 2; refused\n");
  EXPECT_EQ(answer, 0x77u) << "no answer written";
}

// A machine has no board directory: the registry file is made, with a line, and then kept.
TEST_F(HardwareBackendTest, RegistryIsCreatedInAMissingBoardDirectory) {
  config.board_dir = machine.temp.path() + "/state/dispkit/board";
  testing::internal::CaptureStderr();
  Start();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "test: created a new registry in " + config.board_dir + "/registry.reg\n");
  EXPECT_TRUE(std::filesystem::exists(config.board_dir + "/registry.reg"));
  EXPECT_FALSE(std::filesystem::exists(config.board_dir + "/board.img")) << "no virtual board made";
  hardware::kHardwareBackend.cleanup();
  testing::internal::CaptureStderr();
  Start();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "an existing registry is used as it is";
}

TEST_F(HardwareBackendTest, SetUpRefusesWhatItCannotUse) {
  {
    SCOPED_TRACE("a port device that cannot be opened: the machine refused, exit 1");
    setenv("DISPKIT_PORT_DEVICE", (machine.temp.path() + "/no-such-port").c_str(), 1);
    BackendRefusal refusal;
    EXPECT_FALSE(hardware::kHardwareBackend.setup(config, refusal));
    EXPECT_EQ(refusal.exit_code, 1);
    EXPECT_THAT(refusal.reason, HasSubstr("no-such-port"));
  }
  {
    SCOPED_TRACE("a tree without the display controller, exit 2, and --force goes on");
    machine.UseSettings();
    std::filesystem::remove_all(machine.function_dir(kGraphicsBus, kGraphicsDevice, kGraphicsFunction));
    BackendRefusal refusal;
    EXPECT_FALSE(hardware::kHardwareBackend.setup(config, refusal));
    EXPECT_EQ(refusal.exit_code, 2);
    EXPECT_EQ(refusal.reason,
              "no known display controller on this machine (looked for 1023:7c30, 1f3a:0b40, 1f3a:0b41, 1f3a:0b42, "
              "1f3a:0b48, 1f3a:0b50; found: no display device among 5 PCI functions); --force to go on");
    config.force = true;
    EXPECT_TRUE(hardware::kHardwareBackend.setup(config, refusal)) << refusal.reason;
    EXPECT_EQ(hardware::kHardwareBackend.describe(config),
              "ports=" + machine.port_file + " sysfs=" + machine.sysfs + " display=none");
  }
}

// Every controller of the identity table lets the programs start, whichever family, and the
// trace's backend line names the function and the entry it matched.
TEST(HardwareIdentityTest, EveryKnownControllerIsAcceptedAndNamed) {
  const struct {
    const char* what;
    Profile profile;
    std::uint32_t identity;  // put into the graphics function; 0 keeps the profile's
    const char* display;
  } kCases[] = {
      {"the family0 board", Profile::kFamily0, 0, "01:00.0 identity=0x7c301023 entry=0 family=0"},
      {"the family1 board", Profile::kFamily1, 0, "01:00.0 identity=0x0b421f3a entry=3 family=1"},
      {"family 1's first device", Profile::kFamily1, kFamily1Identities[0],
       "01:00.0 identity=0x0b401f3a entry=1 family=1"},
      {"family 1's last device", Profile::kFamily1, kFamily1Identities[4],
       "01:00.0 identity=0x0b501f3a entry=5 family=1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    FakeMachine machine;
    machine.AddVirtualBoard(c.profile);
    if (c.identity != 0) {
      std::string config = machine.ConfigFile(kGraphicsBus, kGraphicsDevice, kGraphicsFunction);
      for (unsigned i = 0; i < 4; ++i) config[i] = static_cast<char>(c.identity >> (8 * i));
      test_support::WriteWholeFile(machine.function_dir(kGraphicsBus, kGraphicsDevice, kGraphicsFunction) + "/config",
                                   config);
    }
    machine.UseSettings();
    BackendConfig config;
    config.board_dir = machine.board_dir;
    config.program = "test";
    BackendRefusal refusal;
    EXPECT_TRUE(hardware::kHardwareBackend.setup(config, refusal)) << refusal.reason;
    EXPECT_EQ(hardware::kHardwareBackend.describe(config),
              "ports=" + machine.port_file + " sysfs=" + machine.sysfs + " display=" + c.display);
    hardware::kHardwareBackend.cleanup();
  }
  unsetenv("DISPKIT_SYSFS_ROOT");
  unsetenv("DISPKIT_PORT_DEVICE");
}

}  // namespace
}  // namespace dispkit::hardware_test
