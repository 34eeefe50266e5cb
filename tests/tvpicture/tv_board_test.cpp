// tvpicture's encoder transactions on the virtual board: an independent I2C decoder, faults and busy reads.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "board/virtual_board.h"
#include "buses/serial_bus.h"
#include "platform/trace.h"
#include "tvpicture_test_support.h"
#include "tvpicture/tv_encoder.h"

namespace dispkit {
namespace {

class TvBoardTest : public tvpicture_test::VirtualBoardTest {
 protected:
  void SetUp() override {
    VirtualBoardTest::SetUp();
    TraceOpenMemory();
  }
  std::vector<PortAccess> TracedAccesses() { return AccessesFromTrace(TraceTakeLines()); }
};

// What Debian's sigrok-cli makes of a capture, with its I2C decoder; empty when it is not installed.
std::string DecodeWithSigrok(const std::string& vcd) {
  const std::string command = "sigrok-cli -I vcd -i '" + vcd + "' -P i2c:scl=scl:sda=sda -A i2c=addr-data 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  std::array<char, 512> chunk{};
  while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
  ::pclose(pipe);
  return out;
}

// An independent decoder agrees with the bit engine and the model: the write of register
// 0x3D and the version read, frame by frame, down to the device's byte and the final
// not-acknowledge.
TEST_F(TvBoardTest, SigrokDecodesTheCapturedWriteAndVersionRead) {
  if (std::system("sigrok-cli --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "sigrok-cli is not installed";
  const std::string vcd = (dir / "bus.vcd").string();
  std::string error;
  ASSERT_TRUE(StartCapture(vcd, error)) << error;
  EXPECT_EQ(TvEncoderWrite(0x3D, 0), 1);
  BYTE version = 0;
  EXPECT_EQ(TvEncoderRead(0x25, &version), 1);
  StopCapture();
  EXPECT_EQ(version, 0x3A);

  EXPECT_EQ(DecodeWithSigrok(vcd),
            "i2c-1: Start\n"
            "i2c-1: Write\n"
            "i2c-1: Address write: 75\n"
            "i2c-1: ACK\n"
            "i2c-1: Data write: BD\n"
            "i2c-1: ACK\n"
            "i2c-1: Data write: 00\n"
            "i2c-1: ACK\n"
            "i2c-1: Stop\n"
            "i2c-1: Start\n"
            "i2c-1: Write\n"
            "i2c-1: Address write: 75\n"
            "i2c-1: ACK\n"
            "i2c-1: Data write: A5\n"
            "i2c-1: ACK\n"
            "i2c-1: Start repeat\n"
            "i2c-1: Read\n"
            "i2c-1: Address read: 75\n"
            "i2c-1: ACK\n"
            "i2c-1: Data read: 3A\n"
            "i2c-1: NACK\n"
            "i2c-1: Stop\n");
  EXPECT_EQ(TvOut(0x3D), 0x00);

  // Every value written into CR A0 is one of the engine's four.
  const WireDecode wire = DecodeLineWrites(TracedAccesses());
  ASSERT_FALSE(wire.writes.empty());
  for (int value : wire.writes) EXPECT_TRUE(value >= 0x10 && value <= 0x13) << "wrote " << value;
}

// The capture lives in the board image: frames driven by another process land in the same
// file. A whole tvpicture run: the card check, ten read-backs, one apply of nine frames.
TEST_F(TvBoardTest, CaptureTakesTheFramesOfEveryProcessOnTheBoard) {
  if (std::system("sigrok-cli --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "sigrok-cli is not installed";
  const std::string vcd = (dir / "run.vcd").string();
  std::string error;
  ASSERT_TRUE(StartCapture(vcd, error)) << error;
  const std::string command =
      "printf 'click 1006\\n' | " DISPKIT_BIN_DIR "/tvpicture --board '" + dir.string() + "' --script - >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  StopCapture();
  const std::string decoded = DecodeWithSigrok(vcd);
  std::size_t stops = 0;
  for (std::size_t at = decoded.find("i2c-1: Stop\n"); at != std::string::npos;
       at = decoded.find("i2c-1: Stop\n", at + 1))
    ++stops;
  EXPECT_EQ(stops, 1u + 10u + 9u);
  EXPECT_THAT(decoded, ::testing::StartsWith("i2c-1: Start\ni2c-1: Write\ni2c-1: Address write: 75\n"));
  EXPECT_THAT(decoded, ::testing::HasSubstr("i2c-1: Data read: 3A\ni2c-1: NACK\n"));
  EXPECT_EQ(TvOut(0x09), 90) << "the apply after Increase reached the board";
}

// On the board's lines: the data line low fails the test at the first reading, the clock
// line low at the second; a read that meets the busy bus leaves 0 and sends nothing.
TEST_F(TvBoardTest, StuckLinesMakeTheBusBusy) {
  struct Case {
    const char* fault;
    std::size_t reads;
  };
  for (const Case& c : {Case{"serial-data-low", 1}, Case{"serial-clock-low", 2}}) {
    SetFault(c.fault, true);
    TraceTakeLines();
    EXPECT_FALSE(IsBusFree()) << c.fault;
    std::size_t reads = 0;
    for (const auto& a : TracedAccesses()) reads += a.kind == PortAccess::kIn8 && a.port == 0x3D5;
    EXPECT_EQ(reads, c.reads) << c.fault;

    BYTE location = 0x3A;
    EXPECT_EQ(TvEncoderRead(0x25, &location), 0) << c.fault;
    EXPECT_EQ(location, 0) << c.fault;
    EXPECT_TRUE(DecodeLineWrites(TracedAccesses()).writes.empty()) << c.fault;
    SetFault(c.fault, false);
  }
  BYTE location = 0;
  EXPECT_EQ(TvEncoderRead(0x25, &location), 1);
  EXPECT_EQ(location, 0x3A);
}

// An absent card is not seen by the transactions: both report 1 and a read gives the
// released data line. Another version byte reads back as it is.
TEST_F(TvBoardTest, AbsentOrOtherCardIsOnlySeenInTheBytesRead) {
  SetFault("tvout-absent", true);
  BYTE location = 0;
  EXPECT_EQ(TvEncoderWrite(0x09, 0x80), 1);
  EXPECT_EQ(TvEncoderRead(0x25, &location), 1);
  EXPECT_EQ(location, 0xFF);
  EXPECT_EQ(TvOut(0x09), 0x00);
  SetFault("tvout-absent", false);
  SetFault("tvout-version", true, 0x3B);
  EXPECT_EQ(TvEncoderRead(0x25, &location), 1);
  EXPECT_EQ(location, 0x3B);
  EXPECT_EQ(TvEncoderWrite(0x09, 0x80), 1);
  EXPECT_EQ(TvOut(0x09), 0x80);
}

}  // namespace
}  // namespace dispkit
