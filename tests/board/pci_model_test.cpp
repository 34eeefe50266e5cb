// PCI on the virtual board: mechanism 1, the bus-data scan, the profiles, the MMIO aperture and lspci dumps.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>

#include <cstring>

#include "board/pci_dump.h"
#include "board_test_support.h"

namespace dispkit::board::testing {
namespace {

class PciModelTest : public BoardTest {
 protected:
  // The agent's walk: bus 0-2, device 0-31, function 0-7; the first of `wanted` found.
  std::uint32_t WalkFor(const std::vector<std::uint32_t>& wanted, std::uint32_t& identity) {
    for (unsigned bus = 0; bus <= 2; ++bus)
      for (unsigned device = 0; device < 32; ++device)
        for (unsigned function = 0; function < 8; ++function) {
          const std::uint32_t address = kPciAddressEnable | bus << 16 | device << 11 | function << 8;
          Out32(kPciAddressPort, address);
          identity = In32(kPciDataPort);
          for (std::uint32_t word : wanted)
            if (identity == word) return address;
        }
    return 0;
  }

  // The HalGetBusDataByOffset scan for vendor 0x1023; every probe's (bus, slot, result) in `probes`.
  bool ScanForFamily0(std::uint8_t (&config)[256], std::vector<std::string>& probes) {
    for (unsigned bus = 0; bus <= 254; ++bus) {
      for (unsigned device = 0; device < 32; ++device) {
        for (unsigned function = 0; function < 8; ++function) {
          std::uint8_t buffer[256];
          std::memset(buffer, 0, sizeof buffer);
          const ULONG got = HalGetBusDataByOffset(PCIConfiguration, bus, device | function << 5, buffer, 0, 256);
          char probe[32];
          std::snprintf(probe, sizeof probe, "%x:%02x.%x=%u", bus, device, function, got);
          if (got != 256) probes.push_back(probe);
          if (got == 0) {
            if (device == 0) return false;
            goto next_bus;
          }
          const unsigned vendor = buffer[0] | static_cast<unsigned>(buffer[1]) << 8;
          if (vendor == 0xFFFF) break;
          if (vendor == kFamily0Vendor) {
            std::memcpy(config, buffer, 256);
            return true;
          }
          if (function == 0 && !(buffer[kPciHeaderType] & kPciHeaderMultiFunction)) break;
        }
      }
    next_bus:;
    }
    return false;
  }
};

TEST_F(PciModelTest, BusWalkFindsEachProfilesGraphicsDevice) {
  std::uint32_t identity = 0;
  EXPECT_EQ(WalkFor({kFamily0Identity}, identity), 0x80010000u);
  const std::vector<std::uint32_t> family1(std::begin(kFamily1Identities), std::end(kFamily1Identities));
  EXPECT_EQ(WalkFor(family1, identity), 0u) << "family0 carries no device of the second family";
  EXPECT_EQ(ConfigRead(1, 0, 0, kPciBar1), kMmioPhysicalBase);

  kVirtualBoardBackend.cleanup();
  SetUpBoard(Profile::kFamily1);
  EXPECT_EQ(WalkFor({kFamily0Identity}, identity), 0u);
  EXPECT_EQ(WalkFor(family1, identity), 0x80010000u);
  EXPECT_EQ(identity, kFamily1ProfileIdentity);
  EXPECT_EQ(ConfigRead(1, 0, 0, kPciBar0), kMmioPhysicalBase);
  // The identity words are listed by vboard show.
  const VboardRun show = Vboard("show");
  EXPECT_THAT(show.out, ::testing::HasSubstr("01:00.0 0x0b421f3a VGA compatible controller"));
  EXPECT_THAT(show.out, ::testing::HasSubstr("profile family1"));
}

TEST_F(PciModelTest, AbsentFunctionReadsAllOnesAtEveryWidth) {
  EXPECT_EQ(ConfigRead(0, 5, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(ConfigRead(3, 0, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(In8(kPciDataPort + 1), 0xFF);
  // Without the enable bit nothing is selected either.
  Out32(kPciAddressPort, 0x00000000);
  EXPECT_EQ(In32(kPciDataPort), 0xFFFFFFFFu);
  // Byte and word lanes of a present function.
  Out32(kPciAddressPort, kPciAddressEnable | 1 << 16);
  EXPECT_EQ(In8(kPciDataPort + 2), 0x30);
  EXPECT_EQ(In8(kPciDataPort + 3), 0x7C);
  EXPECT_EQ(image->In16(kPciDataPort + 2), 0x7C30);
  EXPECT_EQ(In32(kPciAddressPort), kPciAddressEnable | 1 << 16);
}

TEST_F(PciModelTest, ConfigWritesKeepIdentityAndSizeTheAperture) {
  Out32(kPciAddressPort, kPciAddressEnable | 1 << 16 | kPciVendorId);
  Out32(kPciDataPort, 0x12345678);
  EXPECT_EQ(In32(kPciDataPort), kFamily0Identity) << "identity is read-only";
  Out32(kPciAddressPort, kPciAddressEnable | 1 << 16 | kPciBar1);
  Out32(kPciDataPort, 0xFFFFFFFF);
  EXPECT_EQ(In32(kPciDataPort), ~(kFamily0MmioSize - 1)) << "a BAR decodes its size";
  Out32(kPciDataPort, kMmioPhysicalBase);
  EXPECT_EQ(In32(kPciDataPort), kMmioPhysicalBase);
  // Absent functions ignore writes.
  Out32(kPciAddressPort, kPciAddressEnable | 5 << 11);
  Out32(kPciDataPort, 0);
  EXPECT_EQ(In32(kPciDataPort), 0xFFFFFFFFu);
}

TEST_F(PciModelTest, BusDataScanGivesTheThreeResultsAndFindsVendor1023) {
  std::uint8_t config[256] = {};
  std::vector<std::string> probes;
  ASSERT_TRUE(ScanForFamily0(config, probes));
  std::uint32_t bar1;
  std::memcpy(&bar1, config + kPciBar1, 4);
  EXPECT_EQ(bar1, kMmioPhysicalBase);
  // Bus 0: empty slots give 2; the south bridge's functions are read until 07.2 is empty.
  EXPECT_EQ(probes.front(), "0:02.0=2");
  EXPECT_THAT(probes, ::testing::Contains("0:07.2=2"));
  EXPECT_THAT(probes, ::testing::Not(::testing::Contains("0:07.3=2")));

  std::uint8_t buffer[256];
  std::memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 0, 4, buffer, 0, 256), 2u);
  EXPECT_EQ(buffer[0] | buffer[1] << 8, 0xFFFF);
  EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 2, 0, buffer, 0, 256), 0u) << "there is no bus 2";
  EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 0, 7, buffer, 0, 256), 256u);
  EXPECT_EQ(buffer[kPciHeaderType] & kPciHeaderMultiFunction, kPciHeaderMultiFunction);
  EXPECT_EQ(HalGetBusDataByOffset(Cmos, 0, 7, buffer, 0, 256), 0u);

  kVirtualBoardBackend.cleanup();
  SetUpBoard(Profile::kFamily1);
  probes.clear();
  EXPECT_FALSE(ScanForFamily0(config, probes));
  EXPECT_EQ(probes.back(), "2:00.0=0") << "the scan ends at the first bus that does not exist";
}

TEST_F(PciModelTest, ApertureIsSharedWithVboardAndOnlyItCanBeMapped) {
  const auto map = [](std::uint64_t physical, DWORD size) -> std::uint32_t* {
    void* window = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
    if (!window) return nullptr;
    if (!VirtualCopy(window, reinterpret_cast<void*>(static_cast<std::uintptr_t>(physical >> 8)), size,
                     PAGE_READWRITE | PAGE_NOCACHE | PAGE_PHYSICAL)) {
      VirtualFree(window, size, MEM_RELEASE);
      return nullptr;
    }
    return static_cast<std::uint32_t*>(window);
  };
  std::uint32_t* window = map(kMmioPhysicalBase, kFamily0MmioSize);
  ASSERT_NE(window, nullptr);
  window[0x40] = 0xCAFEF00D;
  EXPECT_EQ(Vboard("mmio get 0x100").out, "0xcafef00d\n");
  ASSERT_EQ(Vboard("mmio set 0x1fffc 0x01020304").exit_code, 0);
  EXPECT_EQ(window[0x1FFFC / 4], 0x01020304u);
  VirtualFree(window, kFamily0MmioSize, MEM_RELEASE);

  struct Case {
    const char* what;
    std::uint64_t physical;
    DWORD size;
  };
  const Case refused[] = {
      {"past the aperture", kMmioPhysicalBase, kFamily1MmioSize},
      {"below it", kMmioPhysicalBase - 0x1000, 0x1000},
      {"the frame buffer", kFrameBufferPhysicalBase, 0x1000},
      {"not on a page", kMmioPhysicalBase + 0x100, 0x1000},
  };
  for (const Case& c : refused) EXPECT_EQ(map(c.physical, c.size), nullptr) << c.what;
  std::uint32_t* part = map(kMmioPhysicalBase + 0x1000, 0x1000);
  ASSERT_NE(part, nullptr) << "a page-aligned part of the aperture can be mapped";
  EXPECT_EQ(part[0], 0u);
  VirtualFree(part, 0x1000, MEM_RELEASE);

  kVirtualBoardBackend.cleanup();
  SetUpBoard(Profile::kFamily1);
  window = map(kMmioPhysicalBase, kFamily1MmioSize);
  ASSERT_NE(window, nullptr) << "family 1 has 512 KiB";
  VirtualFree(window, kFamily1MmioSize, MEM_RELEASE);
}

TEST_F(PciModelTest, LspciDecodesVboardPciDump) {
  const std::string lspci = "/usr/bin/lspci";
  if (access(lspci.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << lspci << " (Debian package pciutils)";
  const VboardRun dump = Vboard("pci dump");
  ASSERT_EQ(dump.exit_code, 0) << dump.err;
  const std::string file = temp.path() + "/board.lspci";
  WriteWholeFile(file, dump.out);
  const VboardRun decoded = RunCommand(lspci + " -F '" + file + "' -nn -v");
  ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
  EXPECT_THAT(decoded.out, ::testing::HasSubstr("01:00.0 VGA compatible controller [0300]"));
  EXPECT_THAT(decoded.out, ::testing::HasSubstr("[1023:7c30]"));
  EXPECT_THAT(decoded.out, ::testing::HasSubstr("Memory at e4000000 (32-bit, non-prefetchable)"));
  EXPECT_THAT(decoded.out, ::testing::HasSubstr("00:07.3 SMBus [0c05]"));
  EXPECT_THAT(decoded.out, ::testing::HasSubstr("I/O ports at 5000"));
  EXPECT_THAT(decoded.out, ::testing::HasSubstr("Bus: primary=00, secondary=01, subordinate=01"));
}

TEST_F(PciModelTest, LoadReadsLspciDumpsOfEverySizeAndRoundTrips) {
  const std::string file = DISPKIT_SOURCE_DIR "/tests/board/data/real_board.lspci";
  Out32(kPciAddressPort, kPciAddressEnable | 1 << 16);  // the profile's graphics device, gone after the load
  const VboardRun load = Vboard("pci load '" + file + "'");
  ASSERT_EQ(load.exit_code, 0) << load.err;
  const std::vector<PciFunctionInfo> functions = image->PciFunctions();
  ASSERT_EQ(functions.size(), 4u);
  EXPECT_EQ(functions[0].config[0] | functions[0].config[1] << 8, 0x8086);
  EXPECT_EQ(functions[3].bus, 2u) << "a 4096-byte dump keeps its first 256 bytes";
  EXPECT_EQ(functions[3].config[0xFF], 0xAB);
  EXPECT_EQ(functions[1].config[0x40], 0x00) << "a 64-byte dump leaves the rest zero";
  // The loaded topology is what programs now see; the load clears the address latch.
  EXPECT_EQ(In32(kPciAddressPort), 0u);
  EXPECT_EQ(In32(kPciDataPort), 0xFFFFFFFFu);
  std::uint8_t buffer[256];
  EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 2, 0, buffer, 0, 256), 256u) << "bus 2 is behind the bridge";
  EXPECT_EQ(ConfigRead(0, 0, 0, 0), 0x0d578086u);

  const std::string again = temp.path() + "/again.lspci";
  WriteWholeFile(again, Vboard("pci dump").out);
  ASSERT_EQ(Vboard("pci load '" + again + "'").exit_code, 0);
  EXPECT_EQ(Vboard("pci dump").out, ReadWholeFile(again));
}

TEST(PciDumpTest, MalformedDumpsAreRefusedWithTheLine) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"00:00.0 Host bridge\n00: 86 80 zz 0d\n", "t:2: \"zz\" is not a hexadecimal byte"},
      {"00: 86 80 57 0d\n", "t:1: configuration bytes before any device line"},
      {"0001:00:00.0 Host bridge\n00: 86 80\n", "t:1: PCI domain 1"},
      {"00:20.0 Host bridge\n00: 86 80\n", "t:1: no such PCI address 00:20.0"},
      {"hello world\n", "t:1: neither a device line"},
      {"", "t: no devices"},
      {"00:00.0 x\n00: 8 80\n", "t:2: \"8\" is not a hexadecimal byte"},
  };
  for (const Case& c : cases) {
    std::vector<PciFunctionInfo> functions;
    std::string error;
    EXPECT_FALSE(ParsePciDump(c.text, "t", functions, error)) << c.text;
    EXPECT_THAT(error, ::testing::StartsWith(c.reason)) << c.text;
    EXPECT_TRUE(functions.empty());
  }
}

}  // namespace
}  // namespace dispkit::board::testing
