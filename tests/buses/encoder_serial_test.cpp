// The QE4470 encoder's read and write frames on the test double: bytes on the wire, clocks, busy bus.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "buses/encoder_serial.h"
#include "buses/serial_bus.h"
#include "tests/support/serial_wire_decode.h"
#include "platform/test_double.h"

namespace dispkit {
namespace {

using ::testing::ElementsAre;

class EncoderSerialTest : public BusWithoutDeviceTest {};

// The frames as an analyser sees them. A received byte shows as ff here: the controller
// releases the data line for it, and this decode sees only what the controller drives.
TEST_F(EncoderSerialTest, FramesCarryAddressRegisterByteAndData) {
  struct Case {
    const char* name;
    std::function<int()> transaction;
    std::vector<std::string> tokens;
    int clocks;  // includes the one preamble clock of each read start, repeated start and stop
  };
  BYTE location = 0;
  const Case cases[] = {
      {"write 0x1b", [] { return EncoderWrite(0x40, 0x1B, 0x5A); }, {"S", "40", "9b", "5a", "P"}, 27 + 1},
      {"read 0x00",
       [&] { return EncoderRead(0x40, 0x00, &location); },
       {"S", "40", "80", "Sr", "41", "ff", "P"},
       1 + 18 + 1 + 18 + 1},
      // Bit 7 of the index is dropped; bit 0 of the device byte is never sent.
      {"write 0x85", [] { return EncoderWrite(0x40, 0x85, 0x01); }, {"S", "40", "85", "01", "P"}, 28},
      {"read 0x85", [&] { return EncoderRead(0x40, 0x85, &location); }, {"S", "40", "85", "Sr", "41", "ff", "P"}, 39},
      {"write 0x7f", [] { return EncoderWrite(0x40, 0x7F, 0xFF); }, {"S", "40", "ff", "ff", "P"}, 28},
      {"device 0x41", [] { return EncoderWrite(0x41, 0x1B, 0x5A); }, {"S", "40", "9b", "5a", "P"}, 28},
      {"device 0x41 read",
       [&] { return EncoderRead(0x41, 0x00, &location); },
       {"S", "40", "80", "Sr", "41", "ff", "P"},
       39},
  };
  for (const auto& c : cases) {
    fake->ClearAccesses();
    EXPECT_EQ(c.transaction(), 1) << c.name;
    const WireDecode wire = DecodeLineWrites(fake->accesses);
    EXPECT_EQ(wire.tokens, c.tokens) << c.name;
    EXPECT_EQ(wire.clocks, c.clocks) << c.name;
    EXPECT_EQ(wire.low_ninth_clocks, 0) << c.name << ": every acknowledge clock has the data line released";
    for (int value : wire.writes) EXPECT_TRUE(value >= 0x10 && value <= 0x13) << c.name << ": wrote " << value;
    EXPECT_EQ(wire.writes.back(), 0x13) << c.name << ": the bus is left idle";
    // No unlock of the display controller: the frame opens with CR B0 and one reading.
    ASSERT_GE(fake->accesses.size(), 4u);
    EXPECT_THAT(std::vector<PortAccess>(fake->accesses.begin(), fake->accesses.begin() + 4),
                ElementsAre(PortAccess{PortAccess::kOut8, 0x3D4, 0xB0}, PortAccess{PortAccess::kOut8, 0x3D5, 0xEF},
                            PortAccess{PortAccess::kOut8, 0x3D4, 0xA0}, PortAccess{PortAccess::kIn8, 0x3D5, 0x1F}))
        << c.name;
  }
}

// The byte read is gathered from bit 3 of the eight samples after the read address and
// stored only at the end of the frame.
TEST_F(EncoderSerialTest, ReadStoresTheSampledByte) {
  struct Case {
    std::vector<std::uint32_t> samples;  // bit 7 first
    BYTE expected;
  };
  const Case cases[] = {
      {{0x08, 0x00, 0x08, 0x00, 0x00, 0x08, 0x00, 0x08}, 0xA5},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x00},
      {{0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C}, 0xFF},  // nothing pulls the line low
  };
  for (const auto& c : cases) {
    BYTE location = 0x77;
    std::vector<std::uint32_t> reads = {0x0C};  // the bus test
    reads.insert(reads.end(), c.samples.begin(), c.samples.end());
    fake->QueueReads(0x3D5, reads);
    EXPECT_EQ(EncoderRead(0x40, 0x02, &location), 1);
    EXPECT_EQ(location, c.expected);
  }
}

// A busy bus ends the transaction after one reading of CR A0 with nothing driven on the
// lines, and a read leaves the caller's location as it was.
TEST_F(EncoderSerialTest, BusyBusSendsNothingAndLeavesTheLocation) {
  struct Case {
    const char* name;
    std::uint32_t lines;
  };
  const Case cases[] = {{"data low", 0x14}, {"clock low", 0x18}, {"both low", 0x10}};
  for (const auto& c : cases) {
    for (bool read : {true, false}) {
      fake->ClearAccesses();
      fake->QueueReads(0x3D5, {c.lines});
      BYTE location = 0x5C;
      EXPECT_EQ(read ? EncoderRead(0x40, 0x10, &location) : EncoderWrite(0x40, 0x10, 0x33), 0) << c.name;
      EXPECT_EQ(location, 0x5C) << c.name;
      EXPECT_THAT(fake->accesses,
                  ElementsAre(PortAccess{PortAccess::kOut8, 0x3D4, 0xB0}, PortAccess{PortAccess::kOut8, 0x3D5, 0xEF},
                              PortAccess{PortAccess::kOut8, 0x3D4, 0xA0}, PortAccess{PortAccess::kIn8, 0x3D5, c.lines}))
          << c.name << (read ? " read" : " write");
    }
  }
}

}  // namespace
}  // namespace dispkit
