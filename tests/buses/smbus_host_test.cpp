// SMBus host transactions: port order, the busy wait's bound and the base, on the recording double.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "buses/smbus_host.h"
#include "platform/said_once.h"
#include "platform/test_double.h"
#include "platform/trace.h"
#include "tests/support/test_double_test.h"

namespace dispkit {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

class SmbusHostTest : public test_support::TracedTestDoubleTest {
 protected:
  void SetUp() override {
    TracedTestDoubleTest::SetUp();
    SmbusBase = 0x5000;
  }
  void TearDown() override {
    TracedTestDoubleTest::TearDown();
    SmbusBase = 0x5000;
  }
};

// The sequences as the host sees them, with the status idle at the first read of each wait.
TEST_F(SmbusHostTest, ByteDataReadPollsUntilIdleAndReadsDataLast) {
  fake->QueueReads(0x5000, {0x01, 0x01, 0x00, 0x03, 0x02});
  fake->SetPortValue(0x5005, 0x5A);
  EXPECT_EQ(SmbusReadByte(0x43, 0x10), 0x5A);
  EXPECT_THAT(TraceTakeLines(), ElementsAre("out8 5000 ff", "in8 5000 1 *2", "in8 5000 0", "out8 5003 10",
                                            "out8 5004 43", "out8 5002 48", "in8 5000 3", "in8 5000 2", "in8 5005 5a"));
}

TEST_F(SmbusHostTest, ByteDataWritePutsValueBeforeStart) {
  fake->SetPortValue(0x5000, 0x00);
  SmbusWriteByte(0x42, 0x10, 0x29);
  EXPECT_THAT(TraceTakeLines(), ElementsAre("out8 5000 ff", "in8 5000 0", "out8 5003 10", "out8 5004 42",
                                            "out8 5005 29", "out8 5002 48", "in8 5000 0"));
}

TEST_F(SmbusHostTest, BlockTransactionsReadControlAndNeverWriteTheCommand) {
  fake->SetPortValue(0x5000, 0x00);
  fake->SetPortValue(0x5002, 0x00);
  fake->QueueReads(0x5007, {0x12, 0x34, 0x56, 0x78});
  const BYTE out[4] = {0x12, 0x34, 0x56, 0x78};
  BYTE in[4] = {};
  SmbusBlockWrite(0xC0, out, 4);
  SmbusBlockRead(0xC0, in, 4);
  EXPECT_THAT(in, ElementsAre(0x12, 0x34, 0x56, 0x78));
  EXPECT_THAT(TraceTakeLines(),
              ElementsAre("out8 5000 ff", "in8 5000 0", "out8 5004 c0", "in8 5002 0", "out8 5005 4", "out8 5007 12",
                          "out8 5007 34", "out8 5007 56", "out8 5007 78", "out8 5002 54",
                          "in8 5000 0",  // end of the write
                          "out8 5000 ff", "in8 5000 0", "out8 5004 c0", "in8 5002 0", "out8 5005 4", "out8 5002 54",
                          "in8 5000 0", "in8 5007 12", "in8 5007 34", "in8 5007 56", "in8 5007 78"));
}

// A missing host reads 0xFF: every wait runs to exactly 65535 status reads and the operation still
// returns, with data 0 as the host left it.
TEST_F(SmbusHostTest, AbsentHostCostsTwoFullWaitsPerTransaction) {
  EXPECT_EQ(SmbusReadByte(0x43, 0x00), 0xFF);
  EXPECT_THAT(TraceTakeLines(), ElementsAre("out8 5000 ff", "in8 5000 ff *65535", "out8 5003 0", "out8 5004 43",
                                            "out8 5002 48", "in8 5000 ff *65535", "in8 5005 ff"));
  BYTE buffer[2] = {};
  SmbusBlockRead(0xC0, buffer, 2);
  std::vector<std::string> expected = {"out8 5000 ff", "in8 5000 ff *65535", "out8 5004 c0",       "in8 5002 ff",
                                       "out8 5005 2",  "out8 5002 54",       "in8 5000 ff *65535", "in8 5007 ff *2"};
  EXPECT_THAT(TraceTakeLines(), ElementsAreArray(expected));
}

// The base is taken afresh at every transaction: the engineer's new base applies to the next one.
TEST_F(SmbusHostTest, TransactionsFollowTheBaseInForce) {
  fake->SetPortValue(0x0400, 0x00);
  fake->SetPortValue(0x5000, 0x00);
  SmbusBase = 0x0400;
  SmbusWriteByte(0x42, 0x01, 0x02);
  SmbusBase = 0x5000;
  SmbusWriteByte(0x42, 0x01, 0x02);
  std::vector<std::uint16_t> ports;
  for (const PortAccess& access : fake->accesses) ports.push_back(access.port);
  EXPECT_THAT(ports, ElementsAre(0x400, 0x400, 0x403, 0x404, 0x405, 0x402, 0x400, 0x5000, 0x5000, 0x5003, 0x5004,
                                 0x5005, 0x5002, 0x5000));
}

// What the status of a transaction's last wait shows is said on standard error, once a run for
// each device (a device error) or host (busy never cleared), from the value the wait read.
TEST_F(SmbusHostTest, FailuresTheStatusShowsAreSaidOncePerDeviceOrHost) {
  const BYTE pattern[4] = {0x12, 0x34, 0x56, 0x78};
  BYTE buffer[4] = {};
  struct Case {
    const char* name;
    int status;  // what every status read gives; -1: nothing there (0xFF)
    std::function<void()> transactions;
    std::string said;
  };
  const std::vector<Case> cases = {
      // A device error: one line per device, worded for what the first failed transaction left.
      {"reads and a write of one device", 0x04,
       [] {
         SmbusReadByte(0x43, 0x00);
         SmbusReadByte(0x43, 0x01);
         SmbusWriteByte(0x42, 0x01, 0x00);
       },
       "zanrik: SMBus device 0x21 did not answer (status 0x04); the bytes shown are not from it\n"},
      {"a write first", 0x06, [] { SmbusWriteByte(0x40, 0x01, 0x00); },
       "zanrik: SMBus device 0x20 did not answer (status 0x06); the bytes written did not reach it\n"},
      {"two devices", 0x04,
       [] {
         SmbusReadByte(0x43, 0x00);
         SmbusReadByte(0x41, 0x00);
         SmbusReadByte(0x43, 0x00);
       },
       "zanrik: SMBus device 0x21 did not answer (status 0x04); the bytes shown are not from it\n"
       "zanrik: SMBus device 0x20 did not answer (status 0x04); the bytes shown are not from it\n"},
      // The block test's pair: a block read with the write address sends a block and shows the
      // host's own buffer; the block write before it leaves the one line of the device to the read.
      {"block pair with the write address", 0x04,
       [&] {
         SmbusBlockWrite(0xC0, pattern, 4);
         SmbusBlockRead(0xC0, buffer, 4);
       },
       "zanrik: SMBus device 0x60 did not answer (status 0x04); the bytes shown are not from it but the host's own "
       "block buffer (the block read went out with the write address 0xc0)\n"},
      {"block read with the read address", 0x04, [&] { SmbusBlockRead(0xC1, buffer, 4); },
       "zanrik: SMBus device 0x60 did not answer (status 0x04); the bytes shown are not from it\n"},
      {"block write alone", 0x04, [&] { SmbusBlockWrite(0xC0, pattern, 4); }, ""},
      // Done, or idle with no outcome bit: nothing to say.
      {"done", 0x02,
       [&] {
         SmbusReadByte(0x43, 0x00);
         SmbusBlockRead(0xC0, buffer, 4);
       },
       ""},
      {"idle", 0x00, [] { SmbusReadByte(0x43, 0x00); }, ""},
      // Busy to the end of the wait: one line for the host, whatever device came after.
      {"host absent", -1,
       [] {
         SmbusReadByte(0x43, 0x00);
         SmbusReadByte(0x41, 0x00);
       },
       "zanrik: SMBus host at 0x5000 stayed busy (status 0xff after 65535 reads); the bytes shown are not from "
       "device 0x21\n"},
      {"busy stuck over done, at a write", 0x03, [] { SmbusWriteByte(0x42, 0x00, 0x00); },
       "zanrik: SMBus host at 0x5000 stayed busy (status 0x03 after 65535 reads); the bytes written did not reach "
       "device 0x21\n"},
      {"each host base of its own", -1,
       [] {
         SmbusBase = 0x0400;
         SmbusReadByte(0x43, 0x00);
         SmbusBase = 0x5000;
         SmbusReadByte(0x43, 0x00);
       },
       "zanrik: SMBus host at 0x0400 stayed busy (status 0xff after 65535 reads); the bytes shown are not from "
       "device 0x21\n"
       "zanrik: SMBus host at 0x5000 stayed busy (status 0xff after 65535 reads); the bytes shown are not from "
       "device 0x21\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->Reset();
    if (c.status >= 0) fake->SetPortValue(0x5000, static_cast<std::uint32_t>(c.status));
    BeginSaidOnce("zanrik");
    testing::internal::CaptureStderr();
    c.transactions();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
    // Said beside the run, not in it: the trace holds port accesses only.
    EXPECT_THAT(TraceTakeLines(), Each(Not(HasSubstr("SMBus"))));
  }
}

}  // namespace
}  // namespace dispkit
