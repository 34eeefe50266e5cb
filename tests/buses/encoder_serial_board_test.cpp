// The QE4470 encoder's frames on the virtual board: captured as VCD and decoded by sigrok-cli, and the registers they reach.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "buses/encoder_serial.h"
#include "platform/trace.h"
#include "tests/support/qe4470_board_fixture.h"
#include "tests/support/serial_wire_decode.h"

namespace dispkit {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class EncoderSerialBoardTest : public Qe4470BoardFixture {
 protected:
  // Runs `transaction` with the bus captured, and returns sigrok-cli's I2C decode of the capture.
  std::vector<std::string> DecodedBySigrok(const std::function<void()>& transaction) {
    const std::string vcd = (dir / "bus.vcd").string();
    std::string error;
    EXPECT_TRUE(StartCapture(vcd, error)) << error;
    transaction();
    StopCapture();
    const std::string command =
        "sigrok-cli -I vcd -i '" + vcd +
        "' -P i2c:scl=scl:sda=sda"
        " -A i2c=start:repeat-start:stop:ack:nack:address-read:address-write:data-read:data-write"
        " 2>&1";
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (!pipe) return lines;
    char line[256];
    while (fgets(line, sizeof line, pipe)) {
      std::string text = line;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (text.rfind("i2c-1: ", 0) == 0) text.erase(0, 7);
      if (text != "Write" && text != "Read") lines.push_back(text);  // the address's direction bit, said twice
    }
    EXPECT_EQ(pclose(pipe), 0);
    return lines;
  }

  static bool HaveSigrok() { return std::system("command -v sigrok-cli >/dev/null 2>&1") == 0; }
};

// What an analyser on the bus sees: the 7-bit address 0x20, the register byte 0x80 | index
// and the data, each acknowledged by the encoder; the controller does not acknowledge the
// byte it reads.
TEST_F(EncoderSerialBoardTest, SigrokDecodesTheFrames) {
  if (!HaveSigrok()) GTEST_SKIP() << "sigrok-cli is not installed";
  SetEncoder(0x00, 0xA7);
  EXPECT_THAT(
      DecodedBySigrok([] { EXPECT_EQ(EncoderWrite(0x40, 0x1B, 0x5A), 1); }),
      ElementsAre("Start", "Address write: 20", "ACK", "Data write: 9B", "ACK", "Data write: 5A", "ACK", "Stop"));
  BYTE value = 0;
  EXPECT_THAT(DecodedBySigrok([&] { EXPECT_EQ(EncoderRead(0x40, 0x00, &value), 1); }),
              ElementsAre("Start", "Address write: 20", "ACK", "Data write: 80", "ACK", "Start repeat",
                          "Address read: 20", "ACK", "Data read: A7", "NACK", "Stop"));
  EXPECT_EQ(value, 0xA7);
  EXPECT_EQ(Encoder(0x1B), 0x5A);
}

// Bit 7 of the index and bit 0 of the device byte never reach the bus.
TEST_F(EncoderSerialBoardTest, IndexAndDeviceByteAreCutToTheirBusBits) {
  struct Case {
    BYTE device, index;
    int reg;
  };
  const Case cases[] = {{0x40, 0x85, 0x05}, {0x41, 0x85, 0x05}, {0x40, 0xFF, 0x7F}, {0x41, 0x00, 0x00}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(EncoderWrite(c.device, c.index, 0x3E), 1);
    EXPECT_EQ(Encoder(c.reg), 0x3E);
    SetEncoder(c.reg, 0xC1);
    BYTE value = 0;
    EXPECT_EQ(EncoderRead(c.device, c.index, &value), 1);
    EXPECT_EQ(value, 0xC1);
  }
}

// A line held low at the test: result 0, the location as it was, no register changed and
// nothing driven on CR A0 (only CR B0 written). An absent encoder is not noticed.
TEST_F(EncoderSerialBoardTest, BusyBusLeavesLocationAndRegistersAlone) {
  SetEncoder(0x10, 0x66);
  for (const char* fault : {"serial-data-low", "serial-clock-low"}) {
    SCOPED_TRACE(fault);
    SetFault(fault, true);
    TraceOpenMemory();
    BYTE value = 0x5C;
    EXPECT_EQ(EncoderRead(0x40, 0x10, &value), 0);
    EXPECT_EQ(value, 0x5C);
    EXPECT_EQ(EncoderWrite(0x40, 0x10, 0x01), 0);
    const auto accesses = AccessesFromTrace(TraceTakeLines());
    TraceClose();
    EXPECT_THAT(DecodeLineWrites(accesses).writes, IsEmpty());
    EXPECT_EQ(accesses.size(), 8u) << "CR B0 and one reading of CR A0, twice";
    SetFault(fault, false);
    EXPECT_EQ(Encoder(0x10), 0x66);
  }
  SetFault("qe4470-absent", true);
  BYTE value = 0;
  EXPECT_EQ(EncoderRead(0x40, 0x10, &value), 1);
  EXPECT_EQ(value, 0xFF) << "nothing pulls the data line low";
  EXPECT_EQ(EncoderWrite(0x40, 0x10, 0x01), 1);
  SetFault("qe4470-absent", false);
  EXPECT_EQ(Encoder(0x10), 0x66);
}

}  // namespace
}  // namespace dispkit
