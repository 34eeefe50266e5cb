// The wait watch: one line, once, when polling the same answer has taken more than a second in all.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hardware/port_path.h"
#include "platform/hardware/wait_watch.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace dispkit::hardware {
namespace {

// A clock that moves 2 ms at every look: about what 1024 port reads take on the board.
std::uint64_t g_now = 0;
std::uint64_t SteppingClock() { return g_now += 2'000'000; }

struct Watched {
  WaitWatch watch{SteppingClock};
  std::vector<std::string> said;
  void Read(std::uint16_t port, std::uint32_t value) {
    if (watch.Read(port, value)) said.push_back(watch.Said());
  }
};

// One SMBus transaction as the programs run it: clear the status, poll it, read the data.
void Transaction(Watched& watched, unsigned status_reads, std::uint8_t status) {
  watched.watch.Wrote();
  for (unsigned i = 0; i < status_reads; ++i) watched.Read(0x5000, status);
  watched.Read(0x5005, 0xFF);
}

TEST(WaitWatchTest, AnAbsentSmbusHostIsNamedOnceAfterASecond) {
  Watched watched;
  int transactions_before_line = -1;
  for (int t = 0; t < 200; ++t) {
    Transaction(watched, 65535, 0xFF);
    if (transactions_before_line < 0 && !watched.said.empty()) transactions_before_line = t;
  }
  ASSERT_EQ(watched.said.size(), 1u) << "said once, however long the wait";
  EXPECT_EQ(watched.said[0], "the SMBus host at 0x5000 does not answer; each transaction waits for 65535 status reads");
  // 65535 reads are 64 looks at the clock, about 128 ms: the line comes with the ninth wait.
  EXPECT_EQ(transactions_before_line, 7);
}

TEST(WaitWatchTest, ShortPollsAndChangingAnswersSayNothing) {
  Watched watched;
  // A host that answers after a few reads, ten thousand times over.
  for (int t = 0; t < 10000; ++t) Transaction(watched, 3, 0x01);
  // A long run of reads whose value moves (a counter, the serial bus lines) is no wait.
  for (unsigned i = 0; i < 3'000'000; ++i) watched.Read(0x3D5, i & 0x0C);
  EXPECT_TRUE(watched.said.empty()) << watched.said.front();
}

TEST(WaitWatchTest, AnotherPortThatKeepsItsValueIsNamedWithIt) {
  Watched watched;
  watched.watch.Wrote();
  for (unsigned i = 0; i < 1'000'000; ++i) watched.Read(0x3D5, 0x13);
  ASSERT_EQ(watched.said.size(), 1u);
  EXPECT_EQ(watched.said[0], "waiting on port 0x03d5, which keeps reading 0x13");
}

// Why raw access was refused: the kernel's lockdown when one is in force, else the privilege.
TEST(PortRefusalTest, LockdownOrPrivilegeIsNamed) {
  test_support::TempDir dir{"dispkit-lockdown"};
  const std::string lockdown = dir.path() + "/lockdown";
  test_support::WriteWholeFile(lockdown, "none integrity [confidentiality]\n");
  EXPECT_EQ(PortRefusalReason(lockdown, 1),
            "the kernel's lockdown (confidentiality, " + lockdown +
                ") forbids raw port access; boot with Secure Boot off or lockdown=none to reach the hardware");
  test_support::WriteWholeFile(lockdown, "[none] integrity confidentiality\n");
  const std::string privilege =
      "raw port access needs root or CAP_SYS_RAWIO; run the program as root (or give it the capability: setcap "
      "cap_sys_rawio+ep PROGRAM)";
  EXPECT_EQ(PortRefusalReason(lockdown, 1), privilege);
  EXPECT_EQ(PortRefusalReason(dir.path() + "/no-lockdown-file", 1), privilege);
}

}  // namespace
}  // namespace dispkit::hardware
