// Recorded sessions replayed by the programs themselves: clean as recorded, and caught at the exact line when the script or the program changes.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "recorded_sessions.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace dispkit {
namespace {

using test_support::ReadWholeFile;
using test_support::WriteWholeFile;

using recorded_sessions::kData;
using recorded_sessions::Lines;

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

struct ProgramRun {
  int code = -1;
  std::string out, err;
};

class ReplaySessionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(temp.path().empty()); }

  // Runs build/bin/PROGRAM with `args` on a board of the test's own that does not exist, so
  // that a replay creating or changing a board would show; standard input is empty.
  // `environment` adds NAME=VALUE settings to the test's own.
  ProgramRun Run(const std::string& program, std::vector<std::string> args, std::vector<std::string> environment = {}) {
    args.insert(args.begin(), {std::string(DISPKIT_BIN_DIR) + "/" + program, "--board", board});
    std::vector<char*> argv, envp;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (std::string& setting : environment) envp.push_back(setting.data());
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    const std::string out_path = temp.path() + "/out", err_path = temp.path() + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ProgramRun run;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = ReadWholeFile(out_path);
    run.err = ReadWholeFile(err_path);
    return run;
  }
  // The program replayed from `trace`, driven by `script` (none for escprobe), with `extra` options.
  ProgramRun Replay(const std::string& program, const std::string& trace, const std::string& script,
                    std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), "--backend=replay:" + trace);
    if (!script.empty()) extra.insert(extra.end(), {"--script", script});
    return Run(program, extra);
  }
  // A copy of the recorded PROGRAM.trace in the test's directory, with `change` made to its lines.
  std::string ChangedTrace(const std::string& program, void (*change)(std::vector<std::string>&)) {
    std::vector<std::string> lines = Lines(ReadWholeFile(kData + program + ".trace"));
    change(lines);
    const std::string path = temp.path() + "/" + program + ".trace";
    WriteWholeFile(path, Joined(lines));
    return path;
  }

  test_support::TempDir temp{"dispkit-replay"};
  std::string board = temp.path() + "/board";
};

std::string ScriptOf(const std::string& program) { return program == "escprobe" ? "" : kData + program + ".script"; }

// The line number (from 1) of the first line equal to `text` at or after line `from`; 0 when none.
std::size_t LineOf(const std::vector<std::string>& lines, const std::string& text, std::size_t from = 1) {
  for (std::size_t i = from - 1; i < lines.size(); ++i)
    if (lines[i] == text) return i + 1;
  return 0;
}

class CleanReplayTest : public ReplaySessionTest, public ::testing::WithParamInterface<const char*> {};

// Every recorded session replays clean, its trace again line for line (but for the backend
// line), and the replay neither creates nor changes a board.
TEST_P(CleanReplayTest, ReplaysAsRecorded) {
  const std::string program = GetParam();
  const std::string replayed = temp.path() + "/replayed.trace";
  const ProgramRun run = Replay(program, kData + program + ".trace", ScriptOf(program), {"--trace", replayed});
  EXPECT_EQ(run.code, 0) << run.err;
  std::vector<std::string> recorded = Lines(ReadWholeFile(kData + program + ".trace"));
  std::string debug_output;
  for (const std::string& line : recorded)
    if (line.rfind("dbg ", 0) == 0) debug_output += line.substr(4) + "\n";
  EXPECT_EQ(run.err, debug_output) << "the debug lines, and nothing else";
  std::vector<std::string> again = Lines(ReadWholeFile(replayed));
  ASSERT_FALSE(recorded.empty());
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.front(), "backend replay " + kData + program + ".trace");
  recorded.erase(recorded.begin());
  again.erase(again.begin());
  EXPECT_TRUE(again == recorded) << "the replayed run's trace differs from the recorded one";
  EXPECT_FALSE(std::filesystem::exists(board));

  // Without a trace of its own the replay checks the same.
  EXPECT_EQ(Replay(program, kData + program + ".trace", ScriptOf(program)).code, 0);
}

INSTANTIATE_TEST_SUITE_P(Sessions, CleanReplayTest, ::testing::Values("zanrik", "tvpicture", "qe4470v3", "escprobe"));

// Recorded on a board and replayed on it again: the recording changed the board's registry
// (zanrik stores its overlay values as it starts), the replay starts from a new board's. A run
// recorded from another registry replays from a saved copy of it.
TEST_F(ReplaySessionTest, RunRecordedOnABoardReplaysOnItAgain) {
  const std::string script = kData + "zanrik.script", first = temp.path() + "/first.trace";
  ASSERT_EQ(Run("zanrik", {"--script", script, "--trace", first}).code, 0);
  EXPECT_EQ(Replay("zanrik", first, script).code, 0);
  EXPECT_EQ(Replay("zanrik", first, script).code, 0) << "and again: the replay changed nothing";

  const std::string before = temp.path() + "/before.reg", second = temp.path() + "/second.trace";
  std::filesystem::copy_file(board + "/registry.reg", before);
  ASSERT_EQ(Run("zanrik", {"--script", script, "--trace", second}).code, 0);
  const ProgramRun fresh = Replay("zanrik", second, script);
  EXPECT_EQ(fresh.code, 3);
  // The first run left Window1H in the registry; a new board's has none.
  const std::vector<std::string> recorded = Lines(ReadWholeFile(second));
  std::size_t query = 0;
  while (query < recorded.size() && recorded[query].rfind("reg query Window1H ok ", 0) != 0) ++query;
  ASSERT_LT(query, recorded.size());
  EXPECT_EQ(Lines(fresh.err).back(), "zanrik: " + second + ":" + std::to_string(query + 1) + ": the trace has " +
                                         recorded[query] + ", the program did reg query Window1H fail 2");
  EXPECT_EQ(
      Run("zanrik", {"--backend=replay:" + second, "--script", script}, {"DISPKIT_REPLAY_REGISTRY=" + before}).code, 0);
}

// A session's one-line change: the script line that differs is the divergence itself.
TEST_F(ReplaySessionTest, ChangedScriptLineIsCaughtAtItsTraceLine) {
  const std::vector<std::string> recorded = Lines(ReadWholeFile(kData + "zanrik.trace"));
  std::string script = ReadWholeFile(kData + "zanrik.script");
  const std::size_t click = script.find("click 1010\n");
  ASSERT_NE(click, std::string::npos);
  script.replace(click, 10, "click 1011");
  WriteWholeFile(temp.path() + "/changed.script", script);

  const ProgramRun run = Replay("zanrik", kData + "zanrik.trace", temp.path() + "/changed.script");
  EXPECT_EQ(run.code, 3);
  const std::size_t line = LineOf(recorded, "script 3 click 1010");
  ASSERT_NE(line, 0u);
  EXPECT_EQ(run.err, "zanrik: " + kData + "zanrik.trace:" + std::to_string(line) +
                         ": the trace has script 3 click 1010, the program did script 3 click 1011\n");
}

// A script that goes on past the session, or stops before it.
TEST_F(ReplaySessionTest, ScriptLongerOrShorterThanTheSessionIsTold) {
  const std::vector<std::string> recorded = Lines(ReadWholeFile(kData + "zanrik.trace"));
  const std::string script = ReadWholeFile(kData + "zanrik.script");
  WriteWholeFile(temp.path() + "/longer.script", script + "click 1010\n");
  const ProgramRun longer = Replay("zanrik", kData + "zanrik.trace", temp.path() + "/longer.script");
  EXPECT_EQ(longer.code, 3);
  EXPECT_EQ(Lines(longer.err).back() + "\n", "zanrik: " + kData +
                                                 "zanrik.trace:" + std::to_string(recorded.size() + 1) +
                                                 ": the trace has ended, the program did script 8 click 1010\n");

  const std::size_t dump = script.rfind("dump\n");
  ASSERT_NE(dump, std::string::npos);
  WriteWholeFile(temp.path() + "/shorter.script", script.substr(0, dump));
  const ProgramRun shorter = Replay("zanrik", kData + "zanrik.trace", temp.path() + "/shorter.script");
  EXPECT_EQ(shorter.code, 3);
  EXPECT_EQ(Lines(shorter.err).back() + "\n", "zanrik: " + kData +
                                                  "zanrik.trace:" + std::to_string(LineOf(recorded, "script 7 dump")) +
                                                  ": the trace has script 7 dump, the program ended\n");
}

// A changed program, played by a trace with one line changed: what the program does there (or,
// after a changed read, at the first event that read decides) is caught at that line, with the
// recorded and the program's side.
struct ChangeCase {
  const char* name;
  const char* program;
  const char* after;     // the recorded line after which the change is made
  const char* original;  // the first line equal to this after `after` is changed...
  const char* changed;   // ...into this
  const char* caught;    // the recorded line where the run stops; null: the changed line itself
  const char* did;       // what the program did (or showed) there
};

class ChangedProgramTest : public ReplaySessionTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedProgramTest, IsCaughtAtTheLine) {
  const ChangeCase& c = GetParam();
  std::vector<std::string> lines = Lines(ReadWholeFile(kData + c.program + ".trace"));
  const std::size_t after = LineOf(lines, c.after);
  ASSERT_NE(after, 0u) << c.after;
  const std::size_t at = LineOf(lines, c.original, after);
  ASSERT_NE(at, 0u) << c.original;
  lines[at - 1] = c.changed;
  const std::size_t caught = c.caught == nullptr ? at : LineOf(lines, c.caught, at);
  ASSERT_NE(caught, 0u) << c.caught;
  const std::string trace = temp.path() + "/changed.trace";
  WriteWholeFile(trace, Joined(lines));

  const ProgramRun run = Replay(c.program, trace, ScriptOf(c.program));
  EXPECT_EQ(run.code, 3);
  const std::string shown = c.caught == nullptr ? c.changed : c.caught;
  const std::vector<std::string> err = Lines(run.err);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), std::string(c.program) + ": " + trace + ":" + std::to_string(caught) + ": the trace has " +
                            shown + ", the program " + c.did);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, ChangedProgramTest,
    ::testing::Values(
        // SR05 bit 3: the write of the flipped value.
        ChangeCase{"WriteOfAnotherValue", "zanrik", "script 3 click 1010", "out8 3c5 8", "out8 3c5 9", nullptr,
                   "did out8 3c5 8"},
        // The read is answered from the trace: with 0x21 recorded the program shows 0x29 (41), and
        // is stopped there, before it writes.
        ChangeCase{"ReadAnswersTheRecordedValue", "zanrik", "script 3 click 1010", "in8 3c5 0", "in8 3c5 21",
                   "text 1019 \"8\"", "showed \"41\""},
        // The block test's first byte read back decides its debug line.
        ChangeCase{"ReadDecidesTheDebugLine", "zanrik", "script 6 click 1023", "in8 5007 12", "in8 5007 13",
                   "dbg Zanrik: byGetData[0]=12", "did dbg Zanrik: byGetData[0]=13"},
        ChangeCase{"RegistryValue", "zanrik", "script 4 click 1035", "reg query Window1Width ok 140",
                   "reg query Window1Width ok 141", nullptr, "did reg query Window1Width ok 140"},
        ChangeCase{"SleepOfAnotherTime", "tvpicture", "script 4 click 1006", "sleep 50", "sleep 60", nullptr,
                   "did sleep 50"},
        ChangeCase{"MessageOfAnotherText", "qe4470v3", "script 10 command 1016 1",
                   "msgbox Initialize Dialog Combox Failed !", "msgbox Initialize Dialog Combo Failed !", nullptr,
                   "did msgbox Initialize Dialog Combox Failed !"},
        // The escape's answer comes from the trace, and the program prints it.
        ChangeCase{"EscapeAnswersTheRecordedWord", "escprobe", "program escprobe", "escape 1 4b,2,0 -> 2a ok",
                   "escape 1 4b,2,0 -> 2b ok", "dbg  lpQuery = 0x2a ", "did dbg  lpQuery = 0x2b "},
        // What the dialog shows, changed by hand: the program shows what it always did, and the
        // recorded text, check state or list entry is caught as it stands.
        ChangeCase{"ShownTextChangedByHand", "zanrik", "script 3 click 1010", "text 1022 \"0x8\"", "text 1022 \"0x9\"",
                   nullptr, "showed \"0x8\""},
        ChangeCase{"ShownCheckChangedByHand", "zanrik", "script 3 click 1010", "check 1010 1", "check 1010 0", nullptr,
                   "showed 1"},
        ChangeCase{"ShownTextOfAnotherControl", "tvpicture", "script 4 click 1006", "text 1008 \"10\"",
                   "text 1009 \"10\"", nullptr, "showed text 1008 \"10\""},
        ChangeCase{"ListEntryChangedByHand", "qe4470v3", "program qe4470v3", "combo 1016 insert 1 \"QE4470 Reg\"",
                   "combo 1016 insert 1 \"QE4470 reg\"", nullptr, "showed combo 1016 insert 1 \"QE4470 Reg\""}),
    [](const ::testing::TestParamInfo<ChangeCase>& param) { return std::string(param.param.name); });

// The end of the trace: a program that goes on past it, or ends before it.
TEST_F(ReplaySessionTest, ProgramPastOrShortOfTheTraceIsTold) {
  const std::string cut = ChangedTrace("escprobe", [](std::vector<std::string>& lines) { lines.pop_back(); });
  const ProgramRun past = Replay("escprobe", cut, "");
  EXPECT_EQ(past.code, 3);
  EXPECT_EQ(Lines(past.err).back(), "escprobe: " + cut + ":5: the trace has ended, the program did escape 2 4a,2,c9");

  const std::string longer =
      ChangedTrace("escprobe", [](std::vector<std::string>& lines) { lines.push_back("sleep 10"); });
  const ProgramRun shorter = Replay("escprobe", longer, "");
  EXPECT_EQ(shorter.code, 3);
  EXPECT_EQ(Lines(shorter.err).back(), "escprobe: " + longer + ":6: the trace has sleep 10, the program ended");
}

// Traces the replay cannot follow are refused before the program starts, in one line, exit 2.
TEST_F(ReplaySessionTest, UnusableTracesAreRefusedInOneLine) {
  const std::string other = Replay("tvpicture", kData + "zanrik.trace", ScriptOf("tvpicture")).err;
  EXPECT_EQ(other, "tvpicture: " + kData + "zanrik.trace:2: this is a trace of zanrik, not of tvpicture\n");

  // Cut three bytes into a line, as a copy that stopped would leave it.
  const std::string whole = ReadWholeFile(kData + "zanrik.trace");
  const std::size_t cut_at = whole.find('\n', whole.size() / 2) + 4;
  const std::string truncated = temp.path() + "/truncated.trace";
  WriteWholeFile(truncated, whole.substr(0, cut_at));
  const std::size_t cut_line = Lines(whole.substr(0, cut_at)).size();
  const ProgramRun cut = Replay("zanrik", truncated, ScriptOf("zanrik"));
  EXPECT_EQ(cut.code, 2);
  EXPECT_EQ(cut.err, "zanrik: " + truncated + ":" + std::to_string(cut_line) +
                         ": the trace is cut short: its last line has no line end\n");

  const std::string damaged = ChangedTrace("zanrik", [](std::vector<std::string>& lines) { lines[99] = "in8 3c5 #?"; });
  const ProgramRun broken = Replay("zanrik", damaged, ScriptOf("zanrik"));
  EXPECT_EQ(broken.code, 2);
  EXPECT_EQ(broken.err, "zanrik: " + damaged + ":100: the trace is damaged: \"in8 3c5 #?\" is no event line\n");

  const ProgramRun missing = Replay("zanrik", temp.path() + "/none.trace", ScriptOf("zanrik"));
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err, "zanrik: cannot read trace file " + temp.path() + "/none.trace: No such file or directory\n");

  const ProgramRun nothing = Run("zanrik", {"--backend", "replay"});
  EXPECT_EQ(nothing.code, 2);
  EXPECT_EQ(nothing.err, "zanrik: the replay needs the trace to follow: --backend replay:FILE\n");
  for (const ProgramRun& run : {cut, broken, missing, nothing}) EXPECT_EQ(run.out, "") << "the dialog never started";
  EXPECT_FALSE(std::filesystem::exists(board));
}

}  // namespace
}  // namespace dispkit
