// What the SMBus host reports about its devices, said once on standard error beside a whole tuner run.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/said_once.h"
#include "tuner_test_support.h"

namespace dispkit::zanrik_test {
namespace {

using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kBlockTestLines =
    "Zanrik: byGetData[0]=12\n"
    "Zanrik: byGetData[1]=34\n"
    "Zanrik: byGetData[2]=56\n"
    "Zanrik: byGetData[3]=78\n";

// A session that reads the SM Bus group at start, selects a register, flips a bit (read, then
// write) and runs TEST twice: every SMBus transaction the tuner makes.
constexpr const char* kSession = "select 1016 2\nselect 1018 16\nclick 1007\nclick 1023\nclick 1023\n";

struct FeedbackCase {
  const char* name;
  unsigned absent;  // 7-bit address taken off the bus; 0: every device there
  std::string said;
};

class BusFeedbackTest : public TunerTest, public ::testing::WithParamInterface<FeedbackCase> {};

// Standard error holds the one line of the absent device before the block test's own lines, and
// nothing more on a board where every device answers. The debug lines and the trace are as ever.
TEST_P(BusFeedbackTest, SaysTheAbsentDeviceOnce) {
  const FeedbackCase& c = GetParam();
  image->SetSmbusBusyReads(1);
  if (c.absent != 0) SetFault("smbus-device-absent", true, c.absent);
  BeginSaidOnce("zanrik");
  testing::internal::CaptureStderr();
  const TunerRun run = Run(kSession);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_THAT(run.trace, Each(Not(HasSubstr("did not answer"))));
}

INSTANTIATE_TEST_SUITE_P(
    Devices, BusFeedbackTest,
    ::testing::Values(FeedbackCase{"clean", 0, std::string(kBlockTestLines) + kBlockTestLines},
                      FeedbackCase{"sm_bus_group_device", 0x21,
                                   "zanrik: SMBus device 0x21 did not answer (status 0x04); the bytes shown are not "
                                   "from it\n" +
                                       std::string(kBlockTestLines) + kBlockTestLines},
                      // The block read goes out with the write address: the four lines show the host's buffer.
                      FeedbackCase{"block_device", 0x60,
                                   "zanrik: SMBus device 0x60 did not answer (status 0x04); the bytes shown are not "
                                   "from it but the host's own block buffer (the block read went out with the write "
                                   "address 0xc0)\n" +
                                       std::string(kBlockTestLines) + kBlockTestLines}),
    [](const ::testing::TestParamInfo<FeedbackCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace dispkit::zanrik_test
