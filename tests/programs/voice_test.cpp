// Every program, run as a user runs it: each line it writes starts with its own name, and an
// answer that cannot be written is a failure.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace dispkit {
namespace {

using test_support::RunShell;
using test_support::ShellQuoted;
using ::testing::StartsWith;

const std::vector<std::string> kPrograms = {"zanrik",   "tvpicture", "regagent", "qe4470v3",
                                            "escprobe", "vboard",    "regdesk"};
const std::vector<std::string> kDialogPrograms = {"zanrik", "tvpicture", "qe4470v3"};

class ProgramVoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    board_ = dir_.path() + "/board";
    ASSERT_EQ(RunShell(Program("vboard") + " --board " + ShellQuoted(board_) + " init >/dev/null 2>&1").status, 0);
  }

  std::string Program(const std::string& name) const { return ShellQuoted(std::string(DISPKIT_BIN_DIR) + "/" + name); }

  // COMMAND's exit code and its standard error alone (standard output goes where COMMAND says),
  // on the test's board, with no window and no backend from the caller's environment.
  test_support::ShellResult Run(const std::string& command) const {
    return RunShell("cd " + ShellQuoted(dir_.path()) + " && env -u DISPLAY -u WAYLAND_DISPLAY -u DISPKIT_BACKEND " +
                    "DISPKIT_BOARD=" + ShellQuoted(board_) + " HOME=" + ShellQuoted(dir_.path()) + " sh -c " +
                    ShellQuoted(command) + " 2>&1 >/dev/null");
  }

  test_support::TempDir dir_{"dispkit-voice"};
  std::string board_;
};

std::size_t Lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// --help and --version that cannot reach their file end in exit 1 and one line that says so,
// as a program's other output does; before, five of the seven exited 0 in silence.
TEST_F(ProgramVoiceTest, HelpAndVersionToAFullDiskExitOneWithOneLine) {
  for (const std::string& program : kPrograms) {
    for (const char* option : {"--help", "--version"}) {
      const auto run = Run(Program(program) + " " + option + " >/dev/full; echo \"status $?\" >&2");
      EXPECT_THAT(run.out, StartsWith(program + ": write error on standard output: ")) << program << " " << option;
      EXPECT_THAT(run.out, ::testing::EndsWith("\nstatus 1\n")) << program << " " << option;
      EXPECT_EQ(Lines(run.out), 2U) << run.out;
    }
  }
}

// A usage error names the program first, in one line, and exits 2.
TEST_F(ProgramVoiceTest, AUsageErrorStartsWithTheProgramsName) {
  for (const std::string& program : kPrograms) {
    const auto run = Run(Program(program) + " --no-such-option");
    EXPECT_EQ(run.status, 2) << program;
    EXPECT_THAT(run.out, StartsWith(program + ": ")) << program;
    EXPECT_EQ(Lines(run.out), 1U) << run.out;
  }
}

// A script error names the program, then the script and the line, as compilers and GNU
// tools point at a place: "zanrik: FILE:LINE: reason", "-" for standard input.
TEST_F(ProgramVoiceTest, AScriptErrorNamesTheProgramTheFileAndTheLine) {
  std::ofstream(dir_.path() + "/s.txt") << "dump\n\nfrob\n";
  for (const std::string& program : kDialogPrograms) {
    const auto from_file = Run(Program(program) + " --script s.txt");
    EXPECT_EQ(from_file.status, 2) << program;
    EXPECT_EQ(from_file.out, program + ": s.txt:3: unknown command 'frob'\n");
    const auto from_input = Run("printf 'frob\\n' | " + Program(program) + " --script -");
    EXPECT_EQ(from_input.status, 2) << program;
    EXPECT_EQ(from_input.out, program + ": -:1: unknown command 'frob'\n");
  }
}

}  // namespace
}  // namespace dispkit
