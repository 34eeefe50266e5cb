// The trace writer: runs folded whatever made their lines, numbers as the trace shows them, the file as written.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/trace.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace dispkit {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr auto kIn8 = TracedPortAccess::kIn8;
constexpr auto kOut8 = TracedPortAccess::kOut8;
constexpr auto kIn32 = TracedPortAccess::kIn32;
constexpr auto kOut32 = TracedPortAccess::kOut32;

// One event: a port access as numbers, or a line of text.
struct Event {
  TracedPortAccess access = kIn8;
  std::uint16_t port = 0;
  std::uint32_t value = 0;
  const char* text = nullptr;
};
Event Port(TracedPortAccess access, std::uint16_t port, std::uint32_t value) { return {access, port, value, nullptr}; }
Event Text(const char* text) { return {kIn8, 0, 0, text}; }

void Record(const std::vector<Event>& events) {
  for (const Event& event : events) {
    if (event.text != nullptr) {
      TraceEvent(event.text);
    } else {
      TracePortAccess(event.access, event.port, event.value);
    }
  }
}

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override { TraceOpenMemory(); }
  void TearDown() override { TraceClose(); }
};

// A run is a run of equal lines, however each line came about: the output cannot tell.
TEST_F(TraceTest, RunsFoldByTheirTextAlone) {
  const struct {
    const char* what;
    std::vector<Event> events;
    std::vector<std::string> lines;
  } kCases[] = {
      {"a busy wait",
       {Port(kIn8, 0x5000, 1), Port(kIn8, 0x5000, 1), Port(kIn8, 0x5000, 1), Port(kIn8, 0x5000, 2)},
       {"in8 5000 1 *3", "in8 5000 2"}},
      {"same port and value, other access",
       {Port(kIn8, 0x3d5, 0x11), Port(kOut8, 0x3d5, 0x11), Port(kIn32, 0x3d5, 0x11)},
       {"in8 3d5 11", "out8 3d5 11", "in32 3d5 11"}},
      {"a text line that reads as the port line before it",
       {Port(kOut8, 0x3d4, 0x39), Text("out8 3d4 39"), Port(kOut8, 0x3d4, 0x39)},
       {"out8 3d4 39 *3"}},
      {"a port line that reads as the text line before it",
       {Text("in8 5000 ff"), Port(kIn8, 0x5000, 0xff), Port(kIn8, 0x5000, 0xff), Text("in8 5000 ff")},
       {"in8 5000 ff *4"}},
      {"text runs around a port line",
       {Text("sleep 50"), Text("sleep 50"), Port(kIn8, 0x5000, 0), Text("sleep 50")},
       {"sleep 50 *2", "in8 5000 0", "sleep 50"}},
      {"the widest numbers, and zero",
       {Port(kOut32, 0xffff, 0xffffffffu), Port(kIn32, 0xcfc, 0), Port(kIn32, 0, 0)},
       {"out32 ffff ffffffff", "in32 cfc 0", "in32 0 0"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Record(c.events);
    EXPECT_THAT(TraceTakeLines(), ElementsAreArray(c.lines));
  }
}

TEST_F(TraceTest, LongRunsCountInDecimal) {
  for (int i = 0; i < 65535; ++i) TracePortAccess(kIn8, 0x5000, 0xff);
  for (int i = 0; i < 10; ++i) TraceEvent("dbg same");
  EXPECT_THAT(TraceTakeLines(), ElementsAre("in8 5000 ff *65535", "dbg same *10"));
}

TEST_F(TraceTest, NothingIsRecordedOnceClosed) {
  TracePortAccess(kIn8, 0x5000, 1);
  TraceClose();
  TracePortAccess(kIn8, 0x5000, 1);
  TraceEvent("sleep 1");
  TraceOpenMemory();
  TracePortAccess(kIn8, 0x5000, 1);
  EXPECT_THAT(TraceTakeLines(), ElementsAre("in8 5000 1")) << "a run does not go on over a close";
}

TEST_F(TraceTest, FileHoldsEachLineWithItsLineEnd) {
  test_support::TempDir dir("dispkit-trace");
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.path() + "/run.trace";
  test_support::WriteWholeFile(path, "backend virtual /b\n");
  std::string error;
  ASSERT_TRUE(TraceOpenFile(path, error)) << error;
  Record({Port(kOut8, 0x5000, 0xff), Port(kIn8, 0x5000, 1), Port(kIn8, 0x5000, 1), Text("sleep 50"),
          Port(kIn32, 0xcfc, 0x12341023)});
  const std::string so_far = "backend virtual /b\nout8 5000 ff\nin8 5000 1 *2\nsleep 50\nin32 cfc 12341023\n";
  TraceFlush();
  EXPECT_EQ(test_support::ReadWholeFile(path), so_far) << "appended; a flush writes the pending line too";
  TracePortAccess(kIn32, 0xcfc, 0x12341023);
  TracePortAccess(kIn32, 0xcfc, 0x12341023);
  TraceClose();
  EXPECT_EQ(test_support::ReadWholeFile(path), so_far + "in32 cfc 12341023 *2\n")
      << "a run starts afresh after a flush";
}

TEST(TraceHexTest, LowerCaseWithoutPrefixOrPadding) {
  EXPECT_EQ(TraceHex(0), "0");
  EXPECT_EQ(TraceHex(0xABCDEF), "abcdef");
  EXPECT_EQ(TraceHex(0xFFFFFFFFFFFFFFFFull), "ffffffffffffffff");
}

}  // namespace
}  // namespace dispkit
