// escprobe on the virtual board: the driver's answer word on standard error, both escapes recorded, the exit code.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board/virtual_board.h"
#include "tests/support/temp_dir.h"

namespace dispkit {
namespace {

using ::testing::ElementsAre;

class EscprobeBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp.path().empty()) << "no temporary directory";
    board_dir = temp.path() + "/board";
    std::string error;
    ASSERT_TRUE(board::InitBoard(board_dir, board::Profile::kFamily0, false, error)) << error;
    ASSERT_TRUE(image.Open(board_dir, error)) << error;
  }
  void TearDown() override { image.Close(); }

  // Runs the program on the board; its standard error, line by line, and its exit code.
  int RunProbe(std::vector<std::string>& lines) {
    const std::string command = std::string(DISPKIT_BIN_DIR) + "/escprobe --board '" + board_dir + "' 2>&1 >/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (!pipe) return -1;
    char line[256];
    while (fgets(line, sizeof line, pipe)) lines.push_back(line);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  test_support::TempDir temp{"escprobe-test"};
  std::string board_dir;
  board::BoardImage image;
};

// The program's whole output is the one debug line; the driver saw escape 1, then 2; a
// refusing driver gives exit code 1.
TEST_F(EscprobeBoardTest, PrintsTheAnswerAndSendsBothEscapes) {
  struct Case {
    const char* name;
    const char* fault;  // null: the driver answers
    std::uint32_t answer;
    const char* line;
    bool succeeded;
  };
  const Case cases[] = {
      {"answer 0x2a", nullptr, 0x2A, " lpQuery = 0x2a \n", true},
      {"answer 0x1234abcd", nullptr, 0x1234ABCD, " lpQuery = 0x1234abcd \n", true},
      {"escapes refused", "escapes-refused", 0x2A, " lpQuery = 0x0 \n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    image.SetAnswerWord(c.answer);
    if (c.fault) {
      ASSERT_TRUE(image.SetFault(c.fault, true, 0, error)) << error;
    }
    std::vector<std::string> lines;
    EXPECT_EQ(RunProbe(lines), c.succeeded ? 0 : 1);
    EXPECT_THAT(lines, ElementsAre(c.line));
    const auto escapes = image.LastEscapes();
    ASSERT_GE(escapes.size(), 2u);
    const auto& first = escapes[escapes.size() - 2];
    const auto& second = escapes.back();
    EXPECT_EQ(first.code, 1);
    EXPECT_THAT(first.request, ElementsAre(0x4Bu, 2u, 0u));
    EXPECT_EQ(first.succeeded, c.succeeded);
    EXPECT_EQ(second.code, 2);
    EXPECT_THAT(second.request, ElementsAre(0x4Au, 2u, 0xC9u));
    EXPECT_EQ(second.succeeded, c.succeeded);
    if (c.fault) {
      ASSERT_TRUE(image.SetFault(c.fault, false, 0, error)) << error;
    }
  }
}

}  // namespace
}  // namespace dispkit
