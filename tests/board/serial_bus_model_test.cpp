// The serial bus model driven by the real bit engine: frames to both targets, acknowledges, faults, capture.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "board/board_registers.h"
#include "board/serial_bus_model.h"
#include "buses/encoder_serial.h"
#include "buses/serial_bus.h"
#include "platform/test_double.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_double_test.h"

namespace dispkit::board {
namespace {

constexpr std::uint8_t kBothLinesHigh = kCrA0ClockIn | kCrA0DataIn;  // CR A0 as read: the line levels

// Routes the test double's CR A0 to one SerialBusState, so the bit engine drives the model.
class SerialBusModelTest : public test_support::TestDoubleTest {
 protected:
  void SetUp() override {
    SerialBusPowerOn(bus);
    TestDoubleTest::SetUp();
    fake->write_handler = [this](std::uint16_t port, int, std::uint32_t value) {
      if (port == kCrIndexPort) cr_index = static_cast<std::uint8_t>(value);
      if (port != kCrDataPort || cr_index != kCrSerialBus) return;
      SerialBusWriteCrA0(bus, static_cast<std::uint8_t>(value));
      written.push_back(static_cast<std::uint8_t>(value));
    };
    fake->read_handler = [this](std::uint16_t port, int, std::uint32_t& value) {
      if (port != kCrDataPort || cr_index != kCrSerialBus) return false;
      value = SerialBusReadCrA0(bus);
      return true;
    };
  }

  // The frames the encoders are spoken to with: address byte, acknowledge clock, register
  // byte, acknowledge clock, then the data byte or a repeated start and the read address.
  void SendAddressAndRegister(std::uint8_t address, std::uint8_t register_byte) {
    SendBits(static_cast<std::uint8_t>(address << 1), 8);
    ack_levels.push_back(AckClockLevel());
    SendBits(register_byte, 8);
    ack_levels.push_back(AckClockLevel());
  }
  void WriteFrame(std::uint8_t address, std::uint8_t register_byte, std::uint8_t value) {
    BusStart();
    SendAddressAndRegister(address, register_byte);
    SendBits(value, 8);
    ack_levels.push_back(AckClockLevel());
    BusStop();
  }
  // `more` bytes are acknowledged by the controller before the last, which is not.
  std::vector<int> ReadFrame(std::uint8_t address, std::uint8_t register_byte, int more = 0) {
    BusReadStart();
    SendAddressAndRegister(address, register_byte);
    BusRepeatedStart();
    SendBits(static_cast<std::uint8_t>((address << 1) | 1), 8);
    ack_levels.push_back(AckClockLevel());
    std::vector<int> bytes;
    for (int i = 0; i <= more; ++i) {
      bytes.push_back(ReadBusByte());
      if (i < more) SendBit0();  // acknowledge: the target goes on with the next register
      else ReleasedClockPulse();
    }
    BusStop();
    return bytes;
  }
  // The ninth clock, with the data line sampled while the clock is high: 0 is an acknowledge.
  int AckClockLevel() {
    WriteSerialBusPort(0x12);
    WriteSerialBusPort(0x13);
    const int level = (ReadSerialBusPort() & kCrA0DataIn) ? 1 : 0;
    WriteSerialBusPort(0x12);
    return level;
  }

  std::uint8_t Register(SerialDevice device, unsigned reg) {
    std::uint8_t value = 0;
    std::string error;
    EXPECT_TRUE(SerialBusGet(bus, device, reg, value, error)) << error;
    return value;
  }
  void SetRegister(SerialDevice device, unsigned reg, std::uint8_t value) {
    std::string error;
    ASSERT_TRUE(SerialBusSet(bus, device, reg, value, error)) << error;
  }
  void Fault(const std::string& name, bool on, unsigned value = 0) {
    std::string error;
    ASSERT_TRUE(SerialBusSetFault(bus, name, on, value, error)) << error;
  }

  SerialBusState bus{};
  std::uint8_t cr_index = 0;
  std::vector<int> ack_levels;
  std::vector<std::uint8_t> written;  // every value written into CR A0
};

TEST_F(SerialBusModelTest, PowersUpIdleWithBothLinesHigh) {
  EXPECT_EQ(SerialBusReadCrA0(bus), 0x1F);
  EXPECT_TRUE(IsBusFree());
  EXPECT_EQ(Register(SerialDevice::kTvOut, kTvOutVersionRegister), kTvOutVersion);
  EXPECT_EQ(Register(SerialDevice::kQe4470, 0x00), 0x00);
}

// Both targets take the register byte as 0x80 | index, with as many index bits as they
// have registers, acknowledge every byte, and send the addressed register back.
TEST_F(SerialBusModelTest, TargetsStoreAndSendTheirRegisters) {
  struct Case {
    SerialDevice device;
    std::uint8_t address, register_byte;
    unsigned reg;
  };
  const Case cases[] = {
      {SerialDevice::kTvOut, kTvOutAddress, 0xBD, 0x3D},
      {SerialDevice::kTvOut, kTvOutAddress, 0xC1, 0x01},  // bit 6 is not an index bit of the TV-out encoder
      {SerialDevice::kQe4470, kQe4470Address, 0x9B, 0x1B},
      {SerialDevice::kQe4470, kQe4470Address, 0xFF, 0x7F},
  };
  for (const auto& c : cases) {
    ack_levels.clear();
    WriteFrame(c.address, c.register_byte, 0x5A);
    EXPECT_EQ(Register(c.device, c.reg), 0x5A) << std::hex << int(c.register_byte);
    SetRegister(c.device, c.reg, 0xC3);
    EXPECT_THAT(ReadFrame(c.address, c.register_byte), ::testing::ElementsAre(0xC3));
    EXPECT_THAT(ack_levels, ::testing::Each(0)) << "every byte acknowledged";
    EXPECT_EQ(SerialBusReadCrA0(bus), 0x1F) << "frame ends idle";
  }
  // The other device kept its registers.
  EXPECT_EQ(Register(SerialDevice::kQe4470, 0x3D), 0x00);
}

TEST_F(SerialBusModelTest, AcknowledgedReadGoesOnWithTheNextRegisterAndNotAcknowledgedEndsIt) {
  SetRegister(SerialDevice::kQe4470, 0x10, 0x11);
  SetRegister(SerialDevice::kQe4470, 0x11, 0x22);
  SetRegister(SerialDevice::kQe4470, 0x12, 0x33);
  EXPECT_THAT(ReadFrame(kQe4470Address, 0x90, 2), ::testing::ElementsAre(0x11, 0x22, 0x33));
  // After the not-acknowledge the target lets go: the data line stays high until the stop.
  EXPECT_EQ(SerialBusReadCrA0(bus), 0x1F);
  // Past the last register the pointer wraps to register 0, in a read and in a write.
  SetRegister(SerialDevice::kTvOut, 0x3F, 0x44);
  SetRegister(SerialDevice::kTvOut, 0x00, 0x55);
  EXPECT_THAT(ReadFrame(kTvOutAddress, 0xBF, 1), ::testing::ElementsAre(0x44, 0x55));
  BusStart();
  SendAddressAndRegister(kQe4470Address, 0xFF);
  for (const std::uint8_t value : {std::uint8_t{0x66}, std::uint8_t{0x77}}) {
    SendBits(value, 8);
    ack_levels.push_back(AckClockLevel());
  }
  BusStop();
  EXPECT_THAT(ack_levels, ::testing::Each(0));
  EXPECT_EQ(Register(SerialDevice::kQe4470, 0x7F), 0x66);
  EXPECT_EQ(Register(SerialDevice::kQe4470, 0x00), 0x77);
}

TEST_F(SerialBusModelTest, VersionRegisterIsReadOnlyAndFollowsTheFault) {
  WriteFrame(kTvOutAddress, 0xA5, 0x00);
  EXPECT_THAT(ReadFrame(kTvOutAddress, 0xA5), ::testing::ElementsAre(kTvOutVersion));
  Fault("tvout-version", true, 0x3B);
  EXPECT_THAT(ReadFrame(kTvOutAddress, 0xA5), ::testing::ElementsAre(0x3B));
  Fault("tvout-version", false);
  EXPECT_THAT(ReadFrame(kTvOutAddress, 0xA5), ::testing::ElementsAre(kTvOutVersion));
  std::string error;
  EXPECT_FALSE(SerialBusSet(bus, SerialDevice::kTvOut, kTvOutVersionRegister, 0x00, error));
  EXPECT_THAT(error, ::testing::HasSubstr("read-only"));
}

// An absent device never acknowledges and never drives the data line: reads see 0xFF.
TEST_F(SerialBusModelTest, AbsentDeviceLeavesTheLinesReleased) {
  SetRegister(SerialDevice::kTvOut, 0x09, 0x77);
  Fault("tvout-absent", true);
  WriteFrame(kTvOutAddress, 0x89, 0x12);
  EXPECT_THAT(ReadFrame(kTvOutAddress, 0x89), ::testing::ElementsAre(0xFF));
  EXPECT_THAT(ack_levels, ::testing::Each(1));
  EXPECT_EQ(Register(SerialDevice::kTvOut, 0x09), 0x77);
  // The QE4470 still answers; an unknown address is not answered.
  ack_levels.clear();
  WriteFrame(kQe4470Address, 0x89, 0x12);
  EXPECT_THAT(ack_levels, ::testing::Each(0));
  ack_levels.clear();
  WriteFrame(0x21, 0x89, 0x12);
  EXPECT_THAT(ack_levels, ::testing::Each(1));
  Fault("tvout-absent", false);
  EXPECT_THAT(ReadFrame(kTvOutAddress, 0x89), ::testing::ElementsAre(0x77));
}

TEST_F(SerialBusModelTest, StuckLinesShowInTheReadLevelsAndBusyTheBus) {
  Fault("serial-data-low", true);
  EXPECT_EQ(SerialBusReadCrA0(bus), 0x17);
  EXPECT_FALSE(IsBusFree());
  Fault("serial-data-low", false);
  Fault("serial-clock-low", true);
  EXPECT_EQ(SerialBusReadCrA0(bus), 0x1B);
  EXPECT_FALSE(IsBusFree());
  Fault("serial-clock-low", false);
  EXPECT_TRUE(IsBusFree());
  EXPECT_EQ(SerialBusDescribeFaults(bus),
            "serial-data-low off\nserial-clock-low off\ntvout-absent off\nqe4470-absent off\ntvout-version off\n");
}

// Both lines changing in one write is taken as a data change with the clock low: no
// start, no stop, and the frame around it goes on.
TEST_F(SerialBusModelTest, BothLinesChangingAtOnceIsNeitherStartNorStop) {
  SetRegister(SerialDevice::kQe4470, 0x05, 0x99);
  WriteSerialBusPort(0x10);  // from idle 0x13: both fall
  WriteSerialBusPort(0x13);  // both rise
  EXPECT_THAT(ReadFrame(kQe4470Address, 0x85), ::testing::ElementsAre(0x99));
  // A write of 0x99 whose last bit is given by raising and lowering both lines at once.
  BusStart();
  SendAddressAndRegister(kQe4470Address, 0x85);
  SendBits(0x99 >> 1, 7);
  WriteSerialBusPort(0x13);
  WriteSerialBusPort(0x10);
  ack_levels.push_back(AckClockLevel());
  BusStop();
  EXPECT_THAT(ack_levels, ::testing::Each(0));
  EXPECT_EQ(Register(SerialDevice::kQe4470, 0x05), 0x99);
  EXPECT_EQ(SerialBusReadCrA0(bus), 0x1F);
}

// A program killed anywhere inside a frame leaves CR A0 as it last wrote it. When the
// lines are high, the next program's frame must still reach its register: the targets
// start over at its start condition, whatever they were doing. A read frame opens with
// a clock pulse (0x12, 0x13) before its start; when that pulse makes a target that was
// cut off mid-byte pull the data line low, there is no start on the wire and that one
// frame is lost, as on the board, but the stop that ends it puts the bus right again.
TEST_F(SerialBusModelTest, FrameAfterAProgramKilledMidFrameStillWorks) {
  struct Frame {
    const char* name;
    std::function<void()> run;
  };
  const Frame killed[] = {
      {"tv write", [this] { WriteFrame(kTvOutAddress, 0x89, 0x00); }},
      {"tv read", [this] { ReadFrame(kTvOutAddress, 0x8A); }},
      {"qe write", [] { EncoderWrite(EncoderAddress, 0x09, 0x00); }},
      {"qe read",
       [] {
         BYTE value = 0;
         EncoderRead(EncoderAddress, 0x0A, &value);
       }},
  };
  for (const bool read_first : {false, true}) {
    for (const Frame& frame : killed) {
      SerialBusPowerOn(bus);
      written.clear();
      frame.run();
      const std::vector<std::uint8_t> sequence = written;
      for (std::size_t cut = 1; cut < sequence.size(); ++cut) {
        SerialBusPowerOn(bus);
        SetRegister(SerialDevice::kTvOut, 0x0A, 0xF0);  // 1s first: the data line stays high longest
        SetRegister(SerialDevice::kQe4470, 0x0A, 0xF0);
        SetRegister(SerialDevice::kTvOut, 0x0B, 0x5A);
        SetRegister(SerialDevice::kQe4470, 0x0B, 0x5A);
        for (std::size_t i = 0; i < cut; ++i) WriteSerialBusPort(sequence[i]);
        if ((SerialBusReadCrA0(bus) & kBothLinesHigh) != kBothLinesHigh)
          continue;  // busy: the next program sends nothing
        const std::string where = std::string(frame.name) + " cut after write " + std::to_string(cut);
        BYTE value = 0;
        if (read_first) EncoderRead(EncoderAddress, 0x0B, &value);  // may be the one frame lost
        WriteFrame(kTvOutAddress, 0x8C, 0x44);
        EXPECT_EQ(Register(SerialDevice::kTvOut, 0x0C), 0x44) << where;
        EXPECT_EQ(EncoderRead(EncoderAddress, 0x0B, &value), 1) << where;
        EXPECT_EQ(value, 0x5A) << where;
        EXPECT_THAT(ReadFrame(kTvOutAddress, 0x8B), ::testing::ElementsAre(0x5A)) << where;
        EncoderWrite(EncoderAddress, 0x0C, 0x33);
        EXPECT_EQ(Register(SerialDevice::kQe4470, 0x0C), 0x33) << where;
        EXPECT_EQ(SerialBusReadCrA0(bus), 0x1F) << where;
      }
    }
  }
}

TEST_F(SerialBusModelTest, BackDoorRefusesRegistersOutOfRangeAndUnknownFaults) {
  std::uint8_t value = 0;
  std::string error;
  EXPECT_FALSE(SerialBusGet(bus, SerialDevice::kTvOut, 0x40, value, error));
  EXPECT_EQ(error, "tvout register 0x40 out of range 0x00-0x3f");
  EXPECT_FALSE(SerialBusSet(bus, SerialDevice::kQe4470, 0x80, 1, error));
  EXPECT_EQ(error, "qe4470 register 0x80 out of range 0x00-0x7f");
  EXPECT_FALSE(SerialBusSetFault(bus, "serial-noise", true, 0, error));
  EXPECT_EQ(error, "unknown fault serial-noise");
  EXPECT_FALSE(SerialBusSetFault(bus, "tvout-version", true, 0x100, error));
}

// The capture holds both wires at time 0, one step per write, strictly increasing
// timestamps and a closing timestamp after the last change.
TEST_F(SerialBusModelTest, CaptureRecordsEveryLineChangeAsVcd) {
  const test_support::TempDir temp("serial_capture");
  ASSERT_FALSE(temp.path().empty()) << "no temporary directory";
  const std::filesystem::path dir = temp.path();
  const auto path = (dir / "bus.vcd").string();
  std::string error;
  ASSERT_TRUE(SerialBusCaptureStart(bus, path, error)) << error;
  WriteSerialBusPort(0x13);  // no change: time passes, nothing written
  WriteSerialBusPort(0x11);  // start
  // A new capture that cannot be started leaves the running one as it was.
  std::string missing_dir_error;
  EXPECT_FALSE(SerialBusCaptureStart(bus, (dir / "no" / "such" / "x.vcd").string(), missing_dir_error));
  EXPECT_THAT(missing_dir_error, ::testing::HasSubstr("capture file"));
  WriteSerialBusPort(0x10);
  SerialBusCaptureStop(bus);
  WriteSerialBusPort(0x13);  // after the stop: not recorded
  const std::string text = test_support::ReadWholeFile(path);
  EXPECT_THAT(text, ::testing::HasSubstr("$var wire 1 c scl $end\n$var wire 1 d sda $end\n"));
  EXPECT_THAT(text, ::testing::EndsWith("#0\n$dumpvars\n1c\n1d\n$end\n#2\n0d\n#3\n0c\n#4\n"));
  // Started again on the same file while running: a new file, nothing of the old one.
  ASSERT_TRUE(SerialBusCaptureStart(bus, path, error)) << error;
  WriteSerialBusPort(0x12);
  ASSERT_TRUE(SerialBusCaptureStart(bus, path, error)) << error;
  WriteSerialBusPort(0x13);
  SerialBusCaptureStop(bus);
  const std::string again = test_support::ReadWholeFile(path);
  EXPECT_EQ(again.rfind("$version", 0), 0u) << again;
  EXPECT_THAT(again, ::testing::EndsWith("#0\n$dumpvars\n0c\n1d\n$end\n#1\n1c\n#2\n"));
}

}  // namespace
}  // namespace dispkit::board
