// Reading a recorded trace: what is refused at the start, and how the cursor meets and misses a program's events.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "platform/replay/recorded_trace.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace dispkit::replay {
namespace {

using test_support::WriteWholeFile;

constexpr const char* kStart = "backend virtual board\nprogram zanrik\n";

class RecordedTraceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(temp.path().empty()); }

  // Loads `content` as the trace of zanrik; the refusal, or "" when it loaded.
  std::string Refusal(const std::string& content) {
    WriteWholeFile(path, content);
    std::string error;
    return LoadRecordedRun(path, "zanrik", run, error) ? "" : error;
  }
  ReplayCursor Cursor(const std::string& events) {
    EXPECT_EQ(Refusal(kStart + events), "");
    return ReplayCursor(run);
  }

  test_support::TempDir temp{"dispkit-replay"};
  std::string path = temp.path() + "/run.trace";
  RecordedRun run;
};

struct RefusalCase {
  const char* name;
  std::string content;
  std::string refusal;  // after "PATH:"
};

class RefusedTraceTest : public RecordedTraceTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedTraceTest, IsRefusedInOneLineNamingTheLine) {
  EXPECT_EQ(Refusal(GetParam().content), path + ":" + GetParam().refusal);
}

const std::string kNoProgram =
    "1: the trace does not name its program: \"program NAME\" should follow the backend line";

INSTANTIATE_TEST_SUITE_P(
    Traces, RefusedTraceTest,
    ::testing::Values(
        // No run in it, or not one from the start: a file cut at its front is no trace.
        RefusalCase{"Empty", "", " the file is empty: no run was recorded into it"},
        RefusalCase{"NoBackendLine", "out8 3d4 11\n",
                    "1: not a trace of a run: a trace starts with its backend line, this one with \"out8 3d4 11\""},
        RefusalCase{"BackendLineAlone", "backend virtual board\n", kNoProgram},
        RefusalCase{"NoProgramLine", "backend virtual board\nout8 3d4 11\n", "2" + kNoProgram.substr(1)},
        // Another program's run.
        RefusalCase{"OtherProgram", "backend virtual board\nprogram tvpicture\n",
                    "2: this is a trace of tvpicture, not of zanrik"},
        // Cut short in the middle of a line (a copy that stopped, a disk that filled).
        RefusalCase{"CutInALine", std::string(kStart) + "out8 3d4 11\nout8 3d",
                    "4: the trace is cut short: its last line has no line end"},
        // Several runs appended to one file.
        RefusalCase{
            "SecondRun", std::string(kStart) + "out8 3d4 11\nbackend virtual board\nprogram zanrik\n",
            "4: a second run starts here; the replay takes a trace of one run (keep the lines before this one)"},
        // Damage: lines the trace writer never writes, so no program event could ever meet them.
        RefusalCase{"UnknownEvent", std::string(kStart) + "poke 3d4 11\n",
                    "3: the trace is damaged: \"poke 3d4 11\" is no event line"},
        RefusalCase{"EmptyLine", std::string(kStart) + "\n", "3: the trace is damaged: \"\" is no event line"},
        RefusalCase{"BinaryBytes", std::string(kStart) + "in8 3d5 \x01\x9b\n",
                    "3: the trace is damaged: \"in8 3d5 \\x01\\x9b\" is no event line"},
        RefusalCase{"ValueNotHex", std::string(kStart) + "in8 3d5 zz\n",
                    "3: the trace is damaged: \"in8 3d5 zz\" is no event line"},
        RefusalCase{"PaddedValue", std::string(kStart) + "in8 3d5 0a\n",
                    "3: the trace is damaged: \"in8 3d5 0a\" is no event line"},
        RefusalCase{"UpperCaseHex", std::string(kStart) + "out8 3D4 a\n",
                    "3: the trace is damaged: \"out8 3D4 a\" is no event line"},
        RefusalCase{"ByteTooWide", std::string(kStart) + "in8 3d5 100\n",
                    "3: the trace is damaged: \"in8 3d5 100\" is no event line"},
        RefusalCase{"PortTooWide", std::string(kStart) + "in32 10000 0\n",
                    "3: the trace is damaged: \"in32 10000 0\" is no event line"},
        RefusalCase{"ValueMissing", std::string(kStart) + "out8 3d4\n",
                    "3: the trace is damaged: \"out8 3d4\" is no event line"},
        RefusalCase{"BadRunCount", std::string(kStart) + "in8 5000 1 *1\n",
                    "3: the trace is damaged: \"in8 5000 1 *1\" is no event line"},
        RefusalCase{"BusDataShort", std::string(kStart) + "busdata 4 0 8 0 100\n",
                    "3: the trace is damaged: \"busdata 4 0 8 0 100\" is no event line"},
        RefusalCase{"EscapeWithoutResult", std::string(kStart) + "escape 1 4b,2,0 -> 2a\n",
                    "3: the trace is damaged: \"escape 1 4b,2,0 -> 2a\" is no event line"},
        RefusalCase{"EscapeBadWord", std::string(kStart) + "escape 1 4b,,0 -> 2a ok\n",
                    "3: the trace is damaged: \"escape 1 4b,,0 -> 2a ok\" is no event line"},
        RefusalCase{"VirtualCopyNoOutcome", std::string(kStart) + "virtualcopy fd000000 20000\n",
                    "3: the trace is damaged: \"virtualcopy fd000000 20000\" is no event line"},
        RefusalCase{"SleepNotDecimal", std::string(kStart) + "sleep 0x32\n",
                    "3: the trace is damaged: \"sleep 0x32\" is no event line"}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

TEST_F(RecordedTraceTest, FileThatCannotBeReadIsNamed) {
  std::string error;
  EXPECT_FALSE(LoadRecordedRun(temp.path() + "/none.trace", "zanrik", run, error));
  EXPECT_EQ(error, "cannot read trace file " + temp.path() + "/none.trace: No such file or directory");
  EXPECT_FALSE(LoadRecordedRun(temp.path(), "zanrik", run, error));
  EXPECT_EQ(error, "cannot read trace file " + temp.path() + ": it is a directory");
}

// Every kind of line the platform writes loads, with the fields the replay answers from.
TEST_F(RecordedTraceTest, EveryEventKindLoadsWithItsFields) {
  ASSERT_EQ(Refusal(std::string(kStart) + "in8 5000 1 *65535\n"
                                          "in32 cfc 12341023\n"
                                          "busdata 4 0 8 0 100 100\n"
                                          "virtualcopy fd000000 20000 ok\n"
                                          "escape 1 4b,2,0 -> 2a ok\n"
                                          "escape 7  -> - fail\n"
                                          "escape -3 1 -> 0 fail\n"
                                          "sleep 50\n"
                                          "dbg \n"
                                          "msgbox Registry Open failed !\n"
                                          "reg query Window1Top fail 2\n"
                                          "script 3 click 1010\n"
                                          "window click 1010\n"
                                          "loadlib CETLSTUB.DLL fail\n"),
            "");
  EXPECT_EQ(run.program, "zanrik");
  EXPECT_EQ(run.total_lines, 16u);
  ASSERT_EQ(run.lines.size(), 15u) << "the program line and every event after the backend line";
  const RecordedLine& status = run.lines[1];
  EXPECT_EQ(status.number, 3u);
  EXPECT_EQ(status.kind, EventKind::kPortRead8);
  EXPECT_EQ(status.event, "in8 5000 1");
  EXPECT_EQ(status.count, 65535u);
  EXPECT_EQ(status.numbers[0], 0x5000u);
  EXPECT_EQ(status.numbers[1], 1u);
  EXPECT_EQ(run.lines[2].kind, EventKind::kPortRead32);
  EXPECT_EQ(run.lines[2].numbers[1], 0x12341023u);
  const RecordedLine& bus = run.lines[3];
  EXPECT_EQ(bus.kind, EventKind::kBusData);
  EXPECT_EQ(bus.numbers[2], 8u);
  EXPECT_EQ(bus.numbers[5], 0x100u);
  EXPECT_EQ(run.lines[4].kind, EventKind::kVirtualCopy);
  EXPECT_TRUE(run.lines[4].succeeded);
  EXPECT_EQ(run.lines[4].numbers[0], 0xfd000000u);
  const RecordedLine& query = run.lines[5];
  EXPECT_EQ(query.kind, EventKind::kEscape);
  EXPECT_EQ(query.request, "escape 1 4b,2,0");
  EXPECT_TRUE(query.has_answer);
  EXPECT_EQ(query.answer, 0x2au);
  EXPECT_TRUE(query.succeeded);
  EXPECT_EQ(run.lines[6].request, "escape 7 ");
  EXPECT_FALSE(run.lines[6].has_answer);
  EXPECT_FALSE(run.lines[6].succeeded);
  EXPECT_EQ(run.lines[9].kind, EventKind::kOther);
}

// Runs: each event of "*N" met in turn, a miss in the middle said with how far the run got.
TEST_F(RecordedTraceTest, RunIsMetEventByEvent) {
  ReplayCursor cursor = Cursor("in8 5000 1 *3\nin8 5000 2\n");
  EXPECT_EQ(cursor.Take("program zanrik"), "");
  EXPECT_EQ(cursor.Take("in8 5000 1"), "");
  EXPECT_EQ(cursor.Take("in8 5000 2"),
            path + ":3: the trace has in8 5000 1 (repeat 2 of 3), the program did in8 5000 2");
  EXPECT_EQ(cursor.Take("in8 5000 1"), "");
  EXPECT_EQ(cursor.Take("in8 5000 1"), "");
  EXPECT_EQ(cursor.Next()->event, "in8 5000 2");
  EXPECT_EQ(cursor.CheckEnd(), path + ":4: the trace has in8 5000 2, the program ended");
  EXPECT_EQ(cursor.Take("in8 5000 2"), "");
  EXPECT_EQ(cursor.CheckEnd(), "");
  EXPECT_EQ(cursor.Take("out8 5000 ff"), path + ":5: the trace has ended, the program did out8 5000 ff");
}

TEST_F(RecordedTraceTest, MissAtTheStartOfARunShowsTheLineAsItStands) {
  ReplayCursor cursor = Cursor("in8 5000 1 *3\n");
  EXPECT_EQ(cursor.Take("program zanrik"), "");
  EXPECT_EQ(cursor.Divergence("in8 5002"), path + ":3: the trace has in8 5000 1 *3, the program did in8 5002");
  EXPECT_EQ(cursor.CheckEnd(), path + ":3: the trace has in8 5000 1 *3, the program ended");
}

// A debug line whose own text ends in " *2" reads like a run of two: either reading is met.
TEST_F(RecordedTraceTest, TextEndingLikeARunMeetsEitherReading) {
  ReplayCursor as_text = Cursor("dbg step *2\ndbg end\n");
  EXPECT_EQ(as_text.Take("program zanrik"), "");
  EXPECT_EQ(as_text.Take("dbg step *2"), "");
  EXPECT_EQ(as_text.Take("dbg end"), "");

  ReplayCursor as_run = Cursor("dbg step *2\ndbg end\n");
  EXPECT_EQ(as_run.Take("program zanrik"), "");
  EXPECT_EQ(as_run.Take("dbg step"), "");
  EXPECT_EQ(as_run.Take("dbg step"), "");
  EXPECT_EQ(as_run.Take("dbg end"), "");
}

// What the program did is quoted safely: its debug text may hold any byte.
TEST_F(RecordedTraceTest, ProgramSideIsShownWithoutControlBytes) {
  ReplayCursor cursor = Cursor("dbg ready\n");
  EXPECT_EQ(cursor.Take("program zanrik"), "");
  EXPECT_EQ(cursor.Take("dbg \x1b[2Jready"), path + ":3: the trace has dbg ready, the program did dbg \\x1b[2Jready");
}

}  // namespace
}  // namespace dispkit::replay
