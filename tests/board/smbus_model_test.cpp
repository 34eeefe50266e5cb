// The SMBus host model at 0x5000, driven with the host sequences the programs use.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>

#include "board_test_support.h"

namespace dispkit::board::testing {
namespace {

constexpr unsigned kWaitLimit = 65535;

class SmbusModelTest : public BoardTest {
 protected:
  // Reads status until busy clears or the limit runs out; the number of reads and the last status.
  unsigned WaitIdle(std::uint8_t& status) {
    unsigned reads = 0;
    do {
      status = In8(kSmbusBase + kSmbusStatus);
      ++reads;
    } while ((status & kSmbusStatusBusy) && reads < kWaitLimit);
    return reads;
  }

  // A byte-data transaction as the register tuner runs it; the status it ended with.
  std::uint8_t ByteData(std::uint8_t address_byte, std::uint8_t command, std::uint8_t value, std::uint8_t* read) {
    std::uint8_t status;
    Out8(kSmbusBase + kSmbusStatus, 0xFF);
    WaitIdle(status);
    Out8(kSmbusBase + kSmbusCommand, command);
    Out8(kSmbusBase + kSmbusAddress, address_byte);
    if (!(address_byte & kSmbusAddressRead)) Out8(kSmbusBase + kSmbusData0, value);
    Out8(kSmbusBase + kSmbusControl, kSmbusControlStart | kSmbusProtocolByteData);
    last_wait_reads = WaitIdle(status);
    if (read) *read = In8(kSmbusBase + kSmbusData0);
    return status;
  }

  std::uint8_t Block(std::uint8_t address_byte, const std::vector<std::uint8_t>& bytes, std::uint8_t count) {
    std::uint8_t status;
    Out8(kSmbusBase + kSmbusStatus, 0xFF);
    WaitIdle(status);
    Out8(kSmbusBase + kSmbusAddress, address_byte);
    In8(kSmbusBase + kSmbusControl);  // resets the block index
    Out8(kSmbusBase + kSmbusData0, count);
    for (std::uint8_t byte : bytes) Out8(kSmbusBase + kSmbusBlockData, byte);
    Out8(kSmbusBase + kSmbusControl, kSmbusControlStart | kSmbusProtocolBlock);
    last_wait_reads = WaitIdle(status);
    return status;
  }

  std::vector<std::uint8_t> ReadBlockBuffer(unsigned count) {
    std::vector<std::uint8_t> bytes;
    for (unsigned i = 0; i < count; ++i) bytes.push_back(In8(kSmbusBase + kSmbusBlockData));
    return bytes;
  }

  unsigned last_wait_reads = 0;
};

TEST_F(SmbusModelTest, ByteDataWriteAndReadReachTheRegisterFiles) {
  image->SetSmbusBusyReads(3);
  EXPECT_EQ(ByteData(0x42, 0x10, 0x5A, nullptr), kSmbusStatusDone);
  EXPECT_EQ(last_wait_reads, 4u) << "busy for three status reads, then done";
  std::uint8_t value = 0;
  std::string error;
  ASSERT_TRUE(image->GetSmbusRegister(0x21, 0x10, value, error)) << error;
  EXPECT_EQ(value, 0x5A);

  ASSERT_TRUE(image->SetSmbusRegister(0x20, 0x33, 0xC4, error)) << error;
  std::uint8_t read = 0;
  EXPECT_EQ(ByteData(0x41, 0x33, 0, &read), kSmbusStatusDone);
  EXPECT_EQ(read, 0xC4);
  EXPECT_EQ(ByteData(0x43, 0x33, 0, &read), kSmbusStatusDone);
  EXPECT_EQ(read, 0x00) << "the two register files are separate";
  EXPECT_EQ(Vboard("smbus get 0x21 0x10").out, "0x5a\n");
}

TEST_F(SmbusModelTest, StatusBitsAreStickyUntilOnesAreWritten) {
  image->SetSmbusBusyReads(0);
  ByteData(0x43, 0, 0, nullptr);
  EXPECT_EQ(In8(kSmbusBase + kSmbusStatus), kSmbusStatusDone);
  Out8(kSmbusBase + kSmbusStatus, kSmbusStatusDeviceError);
  EXPECT_EQ(In8(kSmbusBase + kSmbusStatus), kSmbusStatusDone) << "only the written 1s clear";
  Out8(kSmbusBase + kSmbusStatus, kSmbusStatusDone);
  EXPECT_EQ(In8(kSmbusBase + kSmbusStatus), 0x00);

  // Busy cannot be written away, and a start while busy is ignored.
  image->SetSmbusBusyReads(5);
  Out8(kSmbusBase + kSmbusAddress, 0x42);
  Out8(kSmbusBase + kSmbusCommand, 0x01);
  Out8(kSmbusBase + kSmbusData0, 0x11);
  Out8(kSmbusBase + kSmbusControl, kSmbusControlStart | kSmbusProtocolByteData);
  Out8(kSmbusBase + kSmbusStatus, 0xFF);
  EXPECT_EQ(In8(kSmbusBase + kSmbusStatus) & kSmbusStatusBusy, kSmbusStatusBusy);
  Out8(kSmbusBase + kSmbusData0, 0x22);
  Out8(kSmbusBase + kSmbusControl, kSmbusControlStart | kSmbusProtocolByteData);
  std::uint8_t status;
  WaitIdle(status);
  std::uint8_t value = 0;
  std::string error;
  image->GetSmbusRegister(0x21, 0x01, value, error);
  EXPECT_EQ(value, 0x11);
}

TEST_F(SmbusModelTest, BlockDeviceReturnsTheLastBlockWritten) {
  EXPECT_EQ(Block(0xC0, {0x12, 0x34, 0x56, 0x78}, 4), kSmbusStatusDone);
  EXPECT_THAT(image->SmbusLastBlock(), ::testing::ElementsAre(0x12, 0x34, 0x56, 0x78));
  // Scramble the host's buffer, then read the block back from the device.
  Block(0xC0 | kSmbusAddressRead, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, 0);
  EXPECT_EQ(In8(kSmbusBase + kSmbusData0), 4) << "the device gives its byte count";
  In8(kSmbusBase + kSmbusControl);
  EXPECT_THAT(ReadBlockBuffer(4), ::testing::ElementsAre(0x12, 0x34, 0x56, 0x78));

  // The tuner's block test reads with the write address: the buffer is sent again and read back.
  Block(0xC0, {}, 4);
  EXPECT_THAT(ReadBlockBuffer(4), ::testing::ElementsAre(0x12, 0x34, 0x56, 0x78));
  // A block count outside 1-32 is refused by the device.
  EXPECT_EQ(Block(0xC0, {1}, 33), kSmbusStatusDeviceError);
  EXPECT_EQ(Block(0xC0, {}, 0), kSmbusStatusDeviceError);
}

TEST_F(SmbusModelTest, AbsentDeviceEndsWithDeviceErrorAndBusyCleared) {
  struct Case {
    const char* what;
    std::uint8_t address_byte;
    const char* fault;  // vboard fault arguments, or null
  };
  const Case cases[] = {
      {"nobody at 0x30", 0x61, nullptr},
      {"0x21 made absent", 0x43, "smbus-device-absent 0x21"},
      {"0x60 made absent", 0xC1, "smbus-device-absent 0x60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fault) {
      ASSERT_EQ(Vboard(std::string("fault ") + c.fault).exit_code, 0);
    }
    EXPECT_EQ(ByteData(c.address_byte, 0x10, 0, nullptr), kSmbusStatusDeviceError);
    EXPECT_LT(last_wait_reads, 10u);
    ASSERT_EQ(Vboard("fault smbus-device-absent off").exit_code, 0);
  }
  EXPECT_EQ(ByteData(0x43, 0x10, 0, nullptr), kSmbusStatusDone);
}

TEST_F(SmbusModelTest, AbsentHostReadsAllOnesSoEveryWaitRunsOut) {
  image->SetSmbusBusyReads(0);
  std::string error;
  ASSERT_TRUE(image->SetFault("smbus-host-absent", true, 0, error));
  for (unsigned offset = 0; offset < kSmbusPortCount; ++offset) {
    Out8(kSmbusBase + offset, 0x00);
    EXPECT_EQ(In8(kSmbusBase + offset), 0xFF) << "offset " << offset;
  }
  std::uint8_t read = 0;
  EXPECT_EQ(ByteData(0x42, 0x10, 0x99, &read), 0xFF);
  EXPECT_EQ(last_wait_reads, kWaitLimit);
  EXPECT_EQ(read, 0xFF);
  std::uint8_t value = 1;
  image->GetSmbusRegister(0x21, 0x10, value, error);
  EXPECT_EQ(value, 0x00) << "nothing reached the device";
}

TEST_F(SmbusModelTest, StuckBusyCostsTheWholeWaitButTheTransactionStillHappens) {
  std::string error;
  ASSERT_TRUE(image->SetFault("smbus-busy-stuck", true, 0, error));
  EXPECT_EQ(ByteData(0x42, 0x07, 0x3C, nullptr) & kSmbusStatusBusy, kSmbusStatusBusy);
  EXPECT_EQ(last_wait_reads, kWaitLimit);
  std::uint8_t value = 0;
  image->GetSmbusRegister(0x21, 0x07, value, error);
  EXPECT_EQ(value, 0x3C);
}

}  // namespace
}  // namespace dispkit::board::testing
