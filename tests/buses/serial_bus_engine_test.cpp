// The serial bus bit engine on the test double: the exact CR A0 sequences, sampling and the bus-free test.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "buses/serial_bus.h"
#include "platform/test_double.h"
#include "tests/support/test_double_test.h"

namespace dispkit {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class SerialBusEngineTest : public test_support::TestDoubleTest {
 protected:
  // The values written into CR A0, checking that each came as one index/data pair.
  std::vector<int> LineWrites() const {
    std::vector<int> values;
    const auto& a = fake->accesses;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].kind != PortAccess::kOut8 || a[i].port != 0x3D5) continue;
      EXPECT_GT(i, 0u);
      if (i == 0) continue;
      EXPECT_EQ(a[i - 1], (PortAccess{PortAccess::kOut8, 0x3D4, 0xA0})) << "write " << i << " not paired";
      values.push_back(static_cast<int>(a[i].value));
    }
    return values;
  }
};

struct SequenceCase {
  const char* name;
  std::function<void()> operation;
  std::vector<int> writes;
};

// The fixed sequence of each operation, value by value; every sequence ends on a level
// that the next one expects (0x10 after bits and starts, 0x12 after a released pulse).
TEST_F(SerialBusEngineTest, EveryOperationWritesItsFixedSequence) {
  const SequenceCase cases[] = {
      {"SendBit0", SendBit0, {0x10, 0x10, 0x11, 0x10, 0x10}},
      {"SendBit1", SendBit1, {0x10, 0x12, 0x13, 0x12, 0x10}},
      {"ReleasedClockPulse", ReleasedClockPulse, {0x12, 0x13, 0x12}},
      {"BusStart", BusStart, {0x13, 0x11, 0x10}},
      {"BusReadStart", BusReadStart, {0x12, 0x13, 0x11, 0x10}},
      {"BusRepeatedStart", BusRepeatedStart, {0x10, 0x12, 0x13, 0x11, 0x10}},
      {"BusStop", BusStop, {0x10, 0x11, 0x13}},
      {"SendBits(0b10, 2)", [] { SendBits(0x02, 2); }, {0x10, 0x12, 0x13, 0x12, 0x10, 0x10, 0x10, 0x11, 0x10, 0x10}},
  };
  for (const auto& c : cases) {
    fake->ClearAccesses();
    c.operation();
    EXPECT_THAT(LineWrites(), ElementsAreArray(c.writes)) << c.name;
    EXPECT_EQ(fake->accesses.size(), 2 * c.writes.size()) << c.name << ": nothing but the pairs";
  }
}

// SendBits sends only the low `count` bits, most significant first.
TEST_F(SerialBusEngineTest, SendBitsSendsTheLowBitsMostSignificantFirst) {
  auto reference = [&](std::initializer_list<int> bits) {
    fake->ClearAccesses();
    for (int bit : bits) bit ? SendBit1() : SendBit0();
    return LineWrites();
  };
  const auto six = reference({1, 0, 0, 1, 0, 1});  // 0x25
  fake->ClearAccesses();
  SendBits(0xE5, 6);
  EXPECT_EQ(LineWrites(), six) << "bits 7 and 6 are ignored";

  const auto eight = reference({1, 1, 1, 0, 1, 0, 1, 0});  // 0xEA
  fake->ClearAccesses();
  SendBits(0xEA, 8);
  EXPECT_EQ(LineWrites(), eight);
}

// Each bit is sampled from bit 3 before its released clock pulse, most significant first.
TEST_F(SerialBusEngineTest, ReadBusByteSamplesDataBeforeEachClock) {
  struct Case {
    std::vector<std::uint32_t> samples;
    BYTE expected;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x00},  // device pulls every bit low
      {{0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F}, 0xFF},  // nothing on the bus
      {{0x08, 0x00, 0x08, 0x00, 0x00, 0x08, 0x00, 0x08}, 0xA5},
      {{0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0x0C}, 0x01},  // only bit 3 counts
  };
  for (const auto& c : cases) {
    fake->ClearAccesses();
    fake->QueueReads(0x3D5, c.samples);
    EXPECT_EQ(ReadBusByte(), c.expected);
  }
  // Access order for one bit: index, sample, then the three writes of the pulse.
  ASSERT_EQ(fake->accesses.size(), 8u * 8u);
  EXPECT_THAT(std::vector<PortAccess>(fake->accesses.begin(), fake->accesses.begin() + 8),
              ElementsAre(PortAccess{PortAccess::kOut8, 0x3D4, 0xA0}, PortAccess{PortAccess::kIn8, 0x3D5, 0xF7},
                          PortAccess{PortAccess::kOut8, 0x3D4, 0xA0}, PortAccess{PortAccess::kOut8, 0x3D5, 0x12},
                          PortAccess{PortAccess::kOut8, 0x3D4, 0xA0}, PortAccess{PortAccess::kOut8, 0x3D5, 0x13},
                          PortAccess{PortAccess::kOut8, 0x3D4, 0xA0}, PortAccess{PortAccess::kOut8, 0x3D5, 0x12}));
}

// The data line is tested on the first read, the clock line only on a second one.
TEST_F(SerialBusEngineTest, IsBusFreeTestsDataThenClock) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> reads;
    bool free;
    std::size_t reads_made;
  };
  const Case cases[] = {
      {"data low", {0x14, 0x1C}, false, 1}, {"clock low", {0x18, 0x18}, false, 2},
      {"both low", {0x10, 0x1C}, false, 1}, {"clock low on the second read", {0x1C, 0x18}, false, 2},
      {"idle", {0x1F, 0x1F}, true, 2},
  };
  for (const auto& c : cases) {
    fake->Reset();
    InstallPortBackend(&TestDouble::kBackend);
    fake->QueueReads(0x3D5, c.reads);
    EXPECT_EQ(IsBusFree(), c.free) << c.name;
    std::size_t reads = 0;
    for (const auto& access : fake->accesses) reads += access.kind == PortAccess::kIn8;
    EXPECT_EQ(reads, c.reads_made) << c.name;
    EXPECT_TRUE(LineWrites().empty()) << c.name << ": the test never drives the lines";
  }
}

TEST_F(SerialBusEngineTest, PrepareSerialBusWritesCrB0Only) {
  PrepareSerialBus();
  EXPECT_THAT(fake->accesses,
              ElementsAre(PortAccess{PortAccess::kOut8, 0x3D4, 0xB0}, PortAccess{PortAccess::kOut8, 0x3D5, 0xEF}));
}

}  // namespace
}  // namespace dispkit
