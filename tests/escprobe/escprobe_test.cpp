// escprobe on the test double: the two escapes as the driver sees them, and the one debug line.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ce.h"
#include "platform/test_double.h"
#include "platform/trace.h"
#include "tests/support/test_double_test.h"

namespace dispkit {
namespace {

using ::testing::ElementsAre;

// One escape as the driver received it.
struct ReceivedEscape {
  int code;
  int in_size;
  std::vector<std::uint32_t> words;
  int out_size;
  bool operator==(const ReceivedEscape&) const = default;
};

class EscprobeTest : public test_support::TracedTestDoubleTest {
 protected:
  // A driver that records every escape; `answer` (when set) is written by escape 1, which
  // returns `result`; escape 2 returns `second_result`.
  void InstallDriver(bool writes_answer, std::uint32_t answer, int result, int second_result) {
    fake->escape = [=, this](int code, int in_size, const void* in, int out_size, void* out) {
      ReceivedEscape escape{code, in_size, {}, out_size};
      for (int offset = 0; offset + 4 <= in_size; offset += 4) {
        const auto* bytes = static_cast<const unsigned char*>(in) + offset;
        escape.words.push_back(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t{bytes[3]} << 24);
      }
      received.push_back(escape);
      if (code == 1 && writes_answer && out_size >= 4) std::memcpy(out, &answer, 4);
      return code == 1 ? result : second_result;
    };
  }

  std::vector<std::string> DebugLines(const std::vector<std::string>& trace) {
    std::vector<std::string> lines;
    for (const auto& line : trace)
      if (line.rfind("dbg ", 0) == 0) lines.push_back(line.substr(4));
    return lines;
  }

  std::vector<ReceivedEscape> received;
};

// Whatever the driver does, the probe sends the same two requests and prints one line with
// the answer word as escape 1 left it (0 when untouched); it exits 1 when the driver
// refused either escape (0 not supported, negative failed), else 0.
TEST_F(EscprobeTest, SendsBothEscapesAndPrintsTheFirstAnswer) {
  struct Case {
    const char* name;
    bool writes_answer;
    std::uint32_t answer;
    int result, second_result;
    const char* line;
    int exit_code;
  };
  const Case cases[] = {
      {"answer 0x2a", true, 0x2A, 1, 1, " lpQuery = 0x2a ", 0},
      {"all bits", true, 0xDEADBEEF, 1, 1, " lpQuery = 0xdeadbeef ", 0},
      {"answer left unwritten", false, 0, 1, 1, " lpQuery = 0x0 ", 0},
      {"both refused", false, 0, 0, 0, " lpQuery = 0x0 ", 1},
      {"both failed", false, 0, -1, -1, " lpQuery = 0x0 ", 1},
      {"only the first refused", false, 0, 0, 1, " lpQuery = 0x0 ", 1},
      {"only the second failed", true, 0x2A, 1, -1, " lpQuery = 0x2a ", 1},
  };
  for (const auto& c : cases) {
    received.clear();
    InstallDriver(c.writes_answer, c.answer, c.result, c.second_result);
    EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, 0), c.exit_code) << c.name;
    EXPECT_THAT(received,
                ElementsAre(ReceivedEscape{1, 12, {0x4B, 2, 0}, 4}, ReceivedEscape{2, 12, {0x4A, 2, 0xC9}, 4}))
        << c.name;
    const auto trace = TraceTakeLines();
    EXPECT_THAT(DebugLines(trace), ElementsAre(c.line)) << c.name;
    // The line comes between the two escapes.
    ASSERT_EQ(trace.size(), 3u) << c.name;
    EXPECT_EQ(trace[0].rfind("escape 1 4b,2,0 -> ", 0), 0u) << c.name;
    EXPECT_EQ(trace[2].rfind("escape 2 4a,2,c9 -> ", 0), 0u) << c.name;
  }
}

}  // namespace
}  // namespace dispkit
