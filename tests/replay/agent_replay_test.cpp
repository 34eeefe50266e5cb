// regagent's recorded sessions replayed with regdesk at the other end, driven by the command file they were recorded with.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "recorded_sessions.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace dispkit {
namespace {

using test_support::ReadWholeFile;
using test_support::ShellQuoted;
using test_support::WriteWholeFile;

using recorded_sessions::kData;
using recorded_sessions::Lines;

struct Session {
  std::string codes;  // "desk=N agent=M"
  std::string desk_out, agent_err;
};

// The replay takes the trace's answers at the agent's end and a real desk at the other: the
// desk's commands decide what the agent does, so they are part of what is checked.
class AgentReplayTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { ASSERT_FALSE(temp.path().empty()); }

  std::string Trace() const { return kData + "regagent-" + GetParam() + ".trace"; }
  std::string Commands() const { return kData + "regagent-" + GetParam() + ".commands"; }

  // One session of regdesk carrying out `commands` with the agent replayed from the trace, on
  // a board that does not exist (a replay that made one would show); `extra` adds agent options.
  Session Replay(const std::string& commands, const std::vector<std::string>& extra = {}) {
    std::string command = "sh " + ShellQuoted(std::string(DISPKIT_SOURCE_DIR) + "/tests/replay/agent_session.sh") +
                          " " + ShellQuoted(DISPKIT_BIN_DIR) + " " + ShellQuoted(temp.path()) + " " +
                          ShellQuoted(commands) + " --board " + ShellQuoted(board) + " " +
                          ShellQuoted("--backend=replay:" + Trace());
    for (const std::string& option : extra) command += " " + ShellQuoted(option);
    const test_support::ShellResult result = test_support::RunShell(command);
    Session session;
    session.codes = result.out.empty() ? result.out : result.out.substr(0, result.out.size() - 1);
    session.desk_out = ReadWholeFile(temp.path() + "/desk.out");
    session.agent_err = ReadWholeFile(temp.path() + "/agent.err");
    return session;
  }

  test_support::TempDir temp{"dispkit-agent-replay"};
  std::string board = temp.path() + "/board";
};

// The recorded session replays clean: the desk prints what it printed on the board (the
// register window's reads included: the replay's window is plain memory, and the session
// reads only what it wrote there), and the replayed trace equals the recorded one.
TEST_P(AgentReplayTest, RecordedSessionReplaysClean) {
  const std::string replayed = temp.path() + "/replayed.trace";
  const Session session = Replay(Commands(), {"--trace", replayed});
  EXPECT_EQ(session.codes, "desk=0 agent=0") << session.agent_err << ReadWholeFile(temp.path() + "/desk.err");
  EXPECT_EQ(session.desk_out, ReadWholeFile(kData + "regagent-" + GetParam() + ".out"));
  std::vector<std::string> recorded = Lines(ReadWholeFile(Trace())), again = Lines(ReadWholeFile(replayed));
  ASSERT_FALSE(recorded.empty());
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.front(), "backend replay " + Trace());
  std::string debug_output;
  for (const std::string& line : recorded)
    if (line.rfind("dbg ", 0) == 0) debug_output += line.substr(4) + "\n";
  EXPECT_EQ(session.agent_err, debug_output) << "the debug lines, and nothing else";
  recorded.erase(recorded.begin());
  again.erase(again.begin());
  EXPECT_TRUE(again == recorded) << "the replayed run's trace differs from the recorded one";
  EXPECT_FALSE(std::filesystem::exists(board));
}

// Another register in the desk's commands: the agent goes another way at the index write of
// that read, and stops there; the desk sees the stream end without its quit.
TEST_P(AgentReplayTest, AnotherRegisterInTheCommandsDiverges) {
  std::string commands = ReadWholeFile(Commands());
  const std::size_t read = commands.find("read cr 0x4f\n");
  ASSERT_NE(read, std::string::npos);
  commands.replace(read, 12, "read cr 0x4e");
  const std::string changed = temp.path() + "/changed.commands";
  WriteWholeFile(changed, commands);
  const std::vector<std::string> recorded = Lines(ReadWholeFile(Trace()));
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < recorded.size(); ++i)
    if (recorded[i] == "out8 3d4 4f") at.push_back(i + 1);
  ASSERT_EQ(at.size(), 1u) << "the read's index write, once in the session";

  const Session session = Replay(changed);
  EXPECT_EQ(session.codes, "desk=1 agent=3");
  const std::vector<std::string> err = Lines(session.agent_err);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), "regagent: " + Trace() + ":" + std::to_string(at.front()) +
                            ": the trace has out8 3d4 4f, the program did out8 3d4 4e");
}

INSTANTIATE_TEST_SUITE_P(Families, AgentReplayTest, ::testing::Values("family0", "family1"));

}  // namespace
}  // namespace dispkit
