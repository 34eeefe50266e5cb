// Port access through the backend table, the test double and the trace writer.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ce.h"
#include "platform/test_double.h"
#include "platform/trace.h"
#include "tests/support/test_double_test.h"

namespace dispkit {
namespace {

using ::testing::ElementsAre;

class PortsTest : public test_support::TracedTestDoubleTest {};

TEST_F(PortsTest, BankPairReadsBackWhatWasWrittenAndIsRecordedInOrder) {
  WRITE_PORT_UCHAR((PUCHAR)0x3D4, 0x39);
  WRITE_PORT_UCHAR((PUCHAR)0x3D5, 0xA5);
  WRITE_PORT_UCHAR((PUCHAR)0x3D4, 0x39);
  EXPECT_EQ(READ_PORT_UCHAR((PUCHAR)0x3D5), 0xA5);
  EXPECT_EQ(fake->Register(0x3D4, 0x39), 0xA5);
  EXPECT_EQ(fake->Register(0x3C4, 0x39), 0x00) << "banks are separate";
  EXPECT_THAT(fake->accesses,
              ElementsAre(PortAccess{PortAccess::kOut8, 0x3D4, 0x39}, PortAccess{PortAccess::kOut8, 0x3D5, 0xA5},
                          PortAccess{PortAccess::kOut8, 0x3D4, 0x39}, PortAccess{PortAccess::kIn8, 0x3D5, 0xA5}));
}

TEST_F(PortsTest, ReadsAnswerFromQueueThenFixedValueThenAllOnes) {
  fake->SetPortValue(0x5000, 0x02);
  fake->QueueReads(0x5000, {0x01, 0x01});
  EXPECT_EQ(READ_PORT_UCHAR((PUCHAR)0x5000), 0x01);
  EXPECT_EQ(READ_PORT_UCHAR((PUCHAR)0x5000), 0x01);
  EXPECT_EQ(READ_PORT_UCHAR((PUCHAR)0x5000), 0x02);
  EXPECT_EQ(READ_PORT_UCHAR((PUCHAR)0x1234), 0xFF);
  EXPECT_EQ(READ_PORT_ULONG((PULONG)0xCFC), 0xFFFFFFFFu);
}

TEST_F(PortsTest, TraceFoldsRunsOfIdenticalLines) {
  WRITE_PORT_ULONG((PULONG)0xCF8, 0x80000800u);
  for (int i = 0; i < 5; ++i) READ_PORT_UCHAR((PUCHAR)0x5000);
  WRITE_PORT_UCHAR((PUCHAR)0x5003, 0x10);
  WRITE_PORT_UCHAR((PUCHAR)0x5003, 0x10);
  READ_PORT_UCHAR((PUCHAR)0x5005);
  EXPECT_THAT(TraceTakeLines(), ElementsAre("out32 cf8 80000800", "in8 5000 ff *5", "out8 5003 10 *2", "in8 5005 ff"));
}

// The observer sees every event line but the port accesses (the backend meets those) as it
// happens, before runs fold, with a trace open or none; port runs fold in the trace as ever.
std::vector<std::string> g_observed;

TEST_F(PortsTest, TraceObserverSeesEachTextEventBeforeFoldingWithOrWithoutATrace) {
  g_observed.clear();
  SetTraceObserver([](std::string_view line) { g_observed.emplace_back(line); });
  for (int i = 0; i < 3; ++i) READ_PORT_UCHAR((PUCHAR)0x5000);
  for (int i = 0; i < 2; ++i) TraceEvent("dbg step");
  EXPECT_THAT(TraceTakeLines(), ElementsAre("in8 5000 ff *3", "dbg step *2"));
  TraceClose();
  EXPECT_TRUE(TraceEnabled()) << "the observer alone has the events made";
  EXPECT_FALSE(TracePortsEnabled()) << "but no port line";
  TraceEvent("dbg end");
  SetTraceObserver(nullptr);
  EXPECT_FALSE(TraceEnabled());
  TraceEvent("dbg unseen");
  EXPECT_THAT(g_observed, ElementsAre("dbg step", "dbg step", "dbg end"));
}

// Bus data with the bytes it placed; escapes with their output words and the driver's result
// (ok alone for 1, fail alone for 0, the number where it is another).
TEST_F(PortsTest, BusDataAndEscapesAreTracedWithTheirResults) {
  fake->bus_data = [](std::uint32_t, std::uint32_t, std::uint32_t, void* buffer, std::uint32_t, std::uint32_t) {
    const unsigned char vendor[] = {0x23, 0x10};
    std::memcpy(buffer, vendor, sizeof vendor);
    return 2u;
  };
  fake->escape = [](int code, int, const void*, int, void* out) {
    const std::uint32_t answers[2] = {0x2A, 0x0B};
    if (code == 1) std::memcpy(out, answers, 4);
    if (code == 3) std::memcpy(out, answers, 8);
    return code == 1 ? 1 : code == 3 ? -1 : 0;
  };
  unsigned char config[256];
  EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 0, 8, config, 0, 256), 2u);
  HDC dc = GetDC(nullptr);
  ASSERT_NE(dc, nullptr);
  std::uint32_t request[3] = {0x4B, 2, 0};
  std::uint32_t answer = 0;
  EXPECT_GT(ExtEscape(dc, 1, 12, reinterpret_cast<LPCSTR>(request), 4, reinterpret_cast<LPSTR>(&answer)), 0);
  EXPECT_EQ(answer, 0x2Au);
  std::uint32_t second[3] = {0x4A, 2, 0xC9};
  EXPECT_EQ(ExtEscape(dc, 2, 12, reinterpret_cast<LPCSTR>(second), 4, reinterpret_cast<LPSTR>(&answer)), 0);
  std::uint32_t answers[2] = {};
  EXPECT_EQ(ExtEscape(dc, 3, 0, nullptr, 8, reinterpret_cast<LPSTR>(answers)), -1);
  EXPECT_EQ(ExtEscape(dc, 4, 12, reinterpret_cast<LPCSTR>(second), 0, nullptr), 0);
  EXPECT_THAT(TraceTakeLines(),
              ElementsAre("busdata 4 0 8 0 100 2 2310", "escape 1 4b,2,0 -> 2a ok", "escape 2 4a,2,c9 -> 2a fail",
                          "escape 3  -> 2a,b fail -1", "escape 4 4a,2,c9 -> - fail"));
}

TEST_F(PortsTest, WithoutBackendPortsReadAsUnclaimed) {
  InstallPortBackend(nullptr);
  EXPECT_EQ(READ_PORT_UCHAR((PUCHAR)0x3D5), 0xFF);
  unsigned char config[256];
  EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 0, 0, config, 0, 256), 0u);
}

}  // namespace
}  // namespace dispkit
