// Tests of the console examples' reader and runner on small made-up pages.
// SPDX-License-Identifier: MIT
#include "console_examples.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace dispkit::docs {

// Found by gtest through the type's namespace.
bool operator==(const ConsoleExample& a, const ConsoleExample& b) {
  return a.line == b.line && a.command == b.command && a.expected == b.expected;
}

void PrintTo(const ConsoleExample& e, std::ostream* os) {
  *os << "{line " << e.line << ", command \"" << e.command << "\", expected \"" << e.expected << "\"}";
}

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

struct ParseCase {
  const char* what;
  std::string markdown;
  std::vector<ConsoleExample> examples;
  std::vector<std::string> errors;
};

class ConsoleParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ConsoleParseTest, ReadsTheExamplesOfConsoleBlocksOnly) {
  const ConsolePage page = ParseConsoleBlocks(GetParam().markdown);
  EXPECT_EQ(page.examples, GetParam().examples);
  EXPECT_EQ(page.errors, GetParam().errors);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ConsoleParseTest,
    ::testing::Values(
        // What counts: commands with their output lines, blank lines included; other blocks are prose.
        ParseCase{"commands and outputs",
                  "text\n```\n$ not run\n```\n```console\n$ vboard get cr 0x39\n0x00\n$ vboard set cr 0x39 1\n"
                  "$ printf 'a\\n\\nb\\n'\na\n\nb\n```\n",
                  {{6, "vboard get cr 0x39", "0x00\n"},
                   {8, "vboard set cr 0x39 1", ""},
                   {9, "printf 'a\\n\\nb\\n'", "a\n\nb\n"}},
                  {}},
        ParseCase{"sh and text blocks are not run", "```sh\n$ rm -rf x\n```\n```text\n$ y\n```\n", {}, {}},
        // The forms a page writes them in: inside a list item, other fences, continued lines.
        ParseCase{"indented in a list item",
                  "- item\n\n  ```console\n  $ echo hi\n  hi\n    two\n  ```\n",
                  {{4, "echo hi", "hi\n  two\n"}},
                  {}},
        ParseCase{"tilde and longer fences",
                  "~~~ console\n$ a\n```\n~~~\n````console\n$ b\n````\n",
                  {{2, "a", "```\n"}, {6, "b", ""}},
                  {}},
        ParseCase{"a command continued with a backslash",
                  "```console\n$ printf '%s\\n' \\\n  one\none\n```\n",
                  {{2, "printf '%s\\n' \\\n  one", "one\n"}},
                  {}},
        ParseCase{"a here-document on the second prompt",
                  "```console\n$ cat > s.txt <<'EOF'\n> click 1010\n>\n> EOF\n$ cat s.txt\nclick 1010\n> kept\n```\n",
                  {{2, "cat > s.txt <<'EOF'\nclick 1010\n\nEOF", ""}, {6, "cat s.txt", "click 1010\n> kept\n"}},
                  {}},
        ParseCase{"a bare $ and a $ inside output",
                  "```console\n$\n$ echo '$x'\n$x\n```\n",
                  {{2, "", ""}, {3, "echo '$x'", "$x\n"}},
                  {}},
        // Blocks that cannot be read are named by their line.
        ParseCase{"output before the first command",
                  "```console\n$ a\n```\n```console\nstray\n$ b\n```\n",
                  {{2, "a", ""}, {6, "b", ""}},
                  {"5: output before the block's first '$ ' command"}},
        ParseCase{"a block never closed",
                  "intro\n```console\n$ a\n",
                  {{3, "a", ""}},
                  {"2: the block opened here is never closed"}},
        ParseCase{"a continuation cut by the fence",
                  "```console\n$ a \\\n```\n",
                  {{2, "a \\", ""}},
                  {"3: the block ends inside a command continued with '\\'"}}),
    [](const auto& param_info) {
      std::string name;
      for (char c : std::string(param_info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

class ConsoleRunTest : public ::testing::Test {
 protected:
  std::vector<std::string> Check(const std::string& markdown, int timeout_seconds = 120) {
    PageRunSettings settings;
    settings.bin_dir = DISPKIT_BIN_DIR;
    settings.timeout_seconds = timeout_seconds;
    return CheckConsolePage("made-up.md", markdown, settings);
  }
};

const std::string kRightPage =
    "# A page\n\n"
    "```console\n"
    "$ vboard set cr 0x39 0xa5\n"
    "$ vboard get cr 0x39\n"
    "0xa5\n"
    "```\n";

TEST_F(ConsoleRunTest, APageWhoseExamplesPrintWhatItShowsPasses) { EXPECT_THAT(Check(kRightPage), IsEmpty()); }

TEST_F(ConsoleRunTest, AChangedOutputFailsNamingTheLineTheExpectedAndTheActualOutput) {
  std::string wrong = kRightPage;
  wrong.replace(wrong.find("0xa5\n```"), 4, "0xa6");
  const auto problems = Check(wrong);
  ASSERT_THAT(problems, SizeIs(1));
  EXPECT_EQ(problems[0],
            "made-up.md:5: $ vboard get cr 0x39\n"
            "expected:\n    0xa6\n"
            "got (exit status 0):\n    0xa5\n");
}

TEST_F(ConsoleRunTest, MissingAndExtraLinesAndARefusalOnStandardErrorAreDifferences) {
  const auto problems = Check(
      "```console\n"
      "$ vboard get cr 0x39\n"  // prints a line the page leaves out
      "$ echo one\n"
      "one\n"
      "two\n"                   // a line the command does not print
      "$ vboard get xr 0x39\n"  // the refusal goes to standard error, shown too
      "```\n");
  ASSERT_THAT(problems, SizeIs(3));
  EXPECT_THAT(problems[0], HasSubstr("made-up.md:2: $ vboard get cr 0x39\nexpected:\n    (nothing)\n"));
  EXPECT_THAT(problems[1], HasSubstr("made-up.md:3: $ echo one\n"));
  EXPECT_THAT(problems[2], HasSubstr("made-up.md:6: $ vboard get xr 0x39\n"));
  EXPECT_THAT(problems[2], HasSubstr("got (exit status 2):\n    vboard"));
}

TEST_F(ConsoleRunTest, ThePageRunsInOneShellOnAFreshBoardAndAHomeOfItsOwn) {
  setenv("CETLSTUB_KEY", "/the/caller's/key", 1);
  setenv("DISPLAY", ":7", 1);
  // Shell variables and files carry from one example to the next; the caller's settings do not
  // reach the page, and its home prints as ~.
  EXPECT_THAT(Check("```console\n"
                    "$ value=0x5a\n"
                    "$ vboard set cr 0x40 $value\n"
                    "$ vboard get cr 0x40\n"
                    "0x5a\n"
                    "$ echo \"${CETLSTUB_KEY-unset} ${DISPLAY-unset} $HOME\"\n"
                    "unset unset ~\n"
                    "$ ls \"$DISPKIT_BOARD/board.img\"\n"
                    "~/.local/state/dispkit/board/board.img\n"
                    "```\n"),
              IsEmpty());
  unsetenv("CETLSTUB_KEY");
  unsetenv("DISPLAY");
  // The next page starts on a new board with its power-on values.
  EXPECT_THAT(Check("```console\n$ vboard get cr 0x40\n0x00\n```\n"), IsEmpty());
}

TEST_F(ConsoleRunTest, ACommandThatHangsOrEndsTheShellIsNamed) {
  const auto hung = Check("```console\n$ echo before\nbefore\n$ sleep 30\n$ echo after\nafter\n```\n", 2);
  EXPECT_THAT(hung, ElementsAre(HasSubstr("made-up.md:4: $ sleep 30\ndid not finish within 2 s")));
  const auto ended = Check("```console\n$ exit 3\n$ echo after\nafter\n```\n");
  EXPECT_THAT(ended, ElementsAre(HasSubstr("made-up.md:2: $ exit 3\nended the shell (status 3)")));
}

TEST_F(ConsoleRunTest, ABlockThatCannotBeReadIsReportedAndNothingIsRun) {
  EXPECT_THAT(Check("```console\nstray\n$ touch /nonexistent/ran\n```\n"),
              ElementsAre("made-up.md:2: output before the block's first '$ ' command"));
}

}  // namespace
}  // namespace dispkit::docs
