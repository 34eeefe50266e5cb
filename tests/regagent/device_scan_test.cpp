// The agent's two PCI scans on the test double: FindFamily0Device's bus-data walk and the detection's bus walk.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "platform/test_double.h"
#include "platform/trace.h"
#include "regagent/regagent.h"

namespace {

using ::testing::ElementsAreArray;

using Location = std::tuple<unsigned, unsigned, unsigned>;  // bus, device, function

struct Function {
  WORD vendor;
  bool multi_function = false;
};

// A bus-data query over `functions`: buses up to `last_bus` exist; a device's absent
// functions read vendor 0xFFFF. Every query is logged.
struct BusData {
  std::map<Location, Function> functions;
  unsigned last_bus = 0;
  std::map<Location, bool> no_bus;  // these queries answer 0 bytes
  std::vector<Location> probes;
  void Install(dispkit::TestDouble& fake) {
    fake.bus_data = [this](std::uint32_t, std::uint32_t bus, std::uint32_t slot, void* buffer, std::uint32_t,
                           std::uint32_t length) -> std::uint32_t {
      const Location at{bus, slot & 31, slot >> 5};
      probes.push_back(at);
      if (bus > last_bus || no_bus.count(at)) return 0;
      auto* bytes = static_cast<BYTE*>(buffer);
      auto it = functions.find(at);
      StoreWord(bytes, it == functions.end() ? 0xFFFF : it->second.vendor);
      if (it == functions.end()) return 2;
      bytes[0x0E] = it->second.multi_function ? 0x80 : 0x00;
      bytes[0x14] = 0x5A;  // a mark in the image
      return length;
    };
  }
};

TEST(DeviceScanTest, FindFamily0DeviceWalksAsTheBusDataSays) {
  struct Case {
    const char* name;
    BusData bus;
    bool found;
    std::vector<Location> probes;
  };
  const Case cases[] = {
      {"empty device 5 moves to device 6",
       {{{{0, 0, 0}, {0x8086}}, {{0, 6, 0}, {0x1023}}}, 0, {}, {}},
       true,
       {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 4, 0}, {0, 5, 0}, {0, 6, 0}}},
      {"a multi-function device is read until a function is absent",
       {{{{0, 0, 0}, {0x8086, true}}, {{0, 0, 1}, {0x8086}}, {{0, 1, 0}, {0x1023}}}, 0, {}, {}},
       true,
       {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 1, 0}}},
      {"no bus at device 0 of bus 1 ends the scan without bus 2",
       {{}, 0, {}, {}},
       false,
       [] {
         std::vector<Location> all;
         for (unsigned d = 0; d < 32; ++d) all.push_back({0, d, 0});
         all.push_back({1, 0, 0});
         return all;
       }()},
      {"no bus past device 0 moves to the next bus",
       {{{{1, 0, 0}, {0x1023}}}, 1, {{{0, 2, 0}, true}}, {}},
       true,
       {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {1, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& fake = dispkit::TestDouble::Install();
    BusData bus = c.bus;
    bus.Install(fake);
    BYTE image[256] = {};
    EXPECT_EQ(FindFamily0Device(image), c.found ? 1 : 0);
    EXPECT_THAT(bus.probes, ElementsAreArray(c.probes));
    EXPECT_EQ(image[0x14], c.found ? 0x5A : 0x00);
  }
  dispkit::InstallPortBackend(nullptr);
}

// The detection's walk: the first match in bus, device, function order wins, whichever
// table entry it matches, and its address word is the one probed.
TEST(DeviceScanTest, DetectionTakesTheFirstMatch) {
  auto& fake = dispkit::TestDouble::Install();
  std::map<DWORD, DWORD> identities = {{0x80000800, IdentityTable[3]}, {0x80001100, IdentityTable[0]}};
  DWORD address = 0;
  fake.write_handler = [&](std::uint16_t port, int, std::uint32_t value) {
    if (port == 0xCF8) address = value;
  };
  fake.read_handler = [&](std::uint16_t port, int, std::uint32_t& value) {
    if (port != 0xCFC) return false;
    value = identities.count(address) ? identities[address] : 0xFFFFFFFF;
    return true;
  };
  Agent = AgentState{};
  EXPECT_EQ(DetectGraphicsDevice(), 1);
  EXPECT_EQ(Agent.detected.config_address, 0x80000800u);  // bus 0, device 1, function 0
  EXPECT_EQ(Agent.detected.family, 1u);
  EXPECT_EQ(Agent.detected.identity, IdentityTable[3]);
  EXPECT_EQ(fake.accesses.size(), 2u * 9);  // device 0's eight functions, then the match

  identities.clear();
  Agent = AgentState{};
  fake.ClearAccesses();
  DetectGraphicsDevice();
  EXPECT_EQ(Agent.detected.identity, 0u);
  EXPECT_EQ(Agent.detected.family, 0u);
  EXPECT_EQ(fake.accesses.size(), 2u * 768);  // no empty-slot shortcut
  Agent = AgentState{};
  dispkit::InstallPortBackend(nullptr);
}

// Family 1's window when VirtualCopy fails: the debug line says so, the reservation stays as
// the base, and MMIO requests are refused without a port or memory access.
TEST(DeviceScanTest, FailedVirtualCopyLeavesTheWindowUnmapped) {
  auto& fake = dispkit::TestDouble::Install();
  DWORD address = 0;
  std::uint64_t asked = 0;
  fake.write_handler = [&](std::uint16_t port, int, std::uint32_t value) {
    if (port == 0xCF8) address = value;
  };
  fake.read_handler = [&](std::uint16_t port, int, std::uint32_t& value) {
    if (port != 0xCFC) return false;
    value = address == 0x80000800 ? IdentityTable[1] : address == 0x80000810 ? 0xE4000008 : 0xFFFFFFFF;
    return true;
  };
  fake.map_physical = [&](void*, std::uint64_t physical, std::uint32_t) {
    asked = physical;
    return false;
  };
  Agent = AgentState{};
  dispkit::TraceOpenMemory();
  DetectGraphicsDevice();
  EXPECT_EQ(MapMmioWindow(Agent.config_image), 0);
  EXPECT_EQ(asked, 0xE4000000u);  // the shift dropped the type bits
  const auto lines = dispkit::TraceTakeLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "dbg Client: MMIIO VirtualCopy failed");
  EXPECT_NE(Agent.window.base, nullptr);
  EXPECT_FALSE(Agent.window.mapped);
  BYTE request[kRequestSize] = {};
  StoreDword(request, 0x20000003);
  request[kMmioFlagsOffset] = kMmioPerformRead;
  fake.ClearAccesses();
  EXPECT_EQ(ReadRegister(request), 0);
  EXPECT_TRUE(fake.accesses.empty());
  dispkit::TraceClose();
  VirtualFree(Agent.window.base, Agent.window.size, MEM_RELEASE);
  Agent = AgentState{};
  dispkit::InstallPortBackend(nullptr);
}

}  // namespace
