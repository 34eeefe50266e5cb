// TV encoder transactions on the test double: the frames on the wire, the unlock before each, the busy bus.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/test_double.h"
#include "tests/support/serial_wire_decode.h"
#include "tvpicture_test_support.h"
#include "tvpicture/tv_encoder.h"

namespace dispkit {
namespace {

using ::testing::ElementsAre;

class TvEncoderTest : public BusWithoutDeviceTest {
 protected:
  std::size_t SerialReads() const {
    std::size_t reads = 0;
    for (const auto& a : fake->accesses) reads += a.kind == PortAccess::kIn8;
    return reads - 1;  // the CR11 read of the unlock
  }
};

// The frames as an analyser sees what the controller drives (a received byte shows as
// ff): three acknowledge clocks in a write, four in a read, none with data held low.
TEST_F(TvEncoderTest, FramesCarryAddressRegisterByteAndData) {
  struct Case {
    const char* name;
    std::function<int()> transaction;
    std::vector<std::string> tokens;
    int clocks;  // the bytes' nine clocks, plus one for each read start, repeated start and stop
  };
  BYTE location = 0;
  const Case cases[] = {
      {"write 0x3d", [] { return TvEncoderWrite(0x3D, 0x00); }, {"S", "ea", "bd", "00", "P"}, 27 + 1},
      {"read 0x25",
       [&] { return TvEncoderRead(0x25, &location); },
       {"S", "ea", "a5", "Sr", "eb", "ff", "P"},
       1 + 18 + 1 + 9 + 9 + 1},
      // Bits 7 and 6 of the index are dropped: 0x41 reaches register 0x01.
      {"write 0x41", [] { return TvEncoderWrite(0x41, 0x5A); }, {"S", "ea", "81", "5a", "P"}, 28},
      {"read 0xff", [&] { return TvEncoderRead(0xFF, &location); }, {"S", "ea", "bf", "Sr", "eb", "ff", "P"}, 39},
  };
  for (const auto& c : cases) {
    fake->ClearAccesses();
    EXPECT_EQ(c.transaction(), 1) << c.name;
    const WireDecode wire = DecodeLineWrites(fake->accesses);
    EXPECT_EQ(wire.tokens, c.tokens) << c.name;
    EXPECT_EQ(wire.clocks, c.clocks) << c.name;
    EXPECT_EQ(wire.low_ninth_clocks, 0) << c.name;
    for (int value : wire.writes) EXPECT_TRUE(value >= 0x10 && value <= 0x13) << c.name << ": wrote " << value;
    EXPECT_EQ(wire.writes.back(), 0x13) << c.name << ": the bus is left idle";
  }
  EXPECT_EQ(location, 0xFF) << "nothing pulled the data line low";
}

// Every transaction opens with the unlock (CR11 bit 7 cleared by one read-modify-write),
// CR B0 and the two readings of the bus-free test.
TEST_F(TvEncoderTest, EveryTransactionUnlocksPreparesAndTestsTheBusFirst) {
  fake->SetRegister(0x3D4, 0x11, 0xA3);
  TvEncoderWrite(0x09, 0x80);
  ASSERT_GE(fake->accesses.size(), 13u);
  EXPECT_THAT(std::vector<PortAccess>(fake->accesses.begin(), fake->accesses.begin() + 13),
              ElementsAre(PortAccess{PortAccess::kOut8, 0x3D4, 0x11}, PortAccess{PortAccess::kIn8, 0x3D5, 0xA3},
                          PortAccess{PortAccess::kOut8, 0x3D5, 0x23}, PortAccess{PortAccess::kOut8, 0x3D4, 0x38},
                          PortAccess{PortAccess::kOut8, 0x3D5, 0x48}, PortAccess{PortAccess::kOut8, 0x3D4, 0x39},
                          PortAccess{PortAccess::kOut8, 0x3D5, 0xA5}, PortAccess{PortAccess::kOut8, 0x3D4, 0xB0},
                          PortAccess{PortAccess::kOut8, 0x3D5, 0xEF}, PortAccess{PortAccess::kOut8, 0x3D4, 0xA0},
                          PortAccess{PortAccess::kIn8, 0x3D5, 0x1F}, PortAccess{PortAccess::kOut8, 0x3D4, 0xA0},
                          PortAccess{PortAccess::kIn8, 0x3D5, 0x1F}));
}

// A busy bus ends the transaction after the test: no write of CR A0, result 0, and a
// read leaves 0 in the location whatever it held.
TEST_F(TvEncoderTest, BusyBusEndsTheTransactionBeforeTheFrame) {
  struct Case {
    const char* name;
    std::uint32_t held_low;
    std::size_t reads;
  };
  const Case cases[] = {{"data low", ~0x08u, 1}, {"clock low", ~0x04u, 2}};
  for (const auto& c : cases) {
    bus.held_low = c.held_low;
    fake->ClearAccesses();
    BYTE location = 0x55;
    EXPECT_EQ(TvEncoderRead(0x25, &location), 0) << c.name;
    EXPECT_EQ(location, 0) << c.name;
    EXPECT_EQ(SerialReads(), c.reads) << c.name;
    EXPECT_TRUE(DecodeLineWrites(fake->accesses).writes.empty()) << c.name;
    fake->ClearAccesses();
    EXPECT_EQ(TvEncoderWrite(0x3D, 0x00), 0) << c.name;
    EXPECT_TRUE(DecodeLineWrites(fake->accesses).writes.empty()) << c.name;
  }
}

}  // namespace
}  // namespace dispkit
