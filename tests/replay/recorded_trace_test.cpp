// Reading a recorded trace: what is refused at the start, and how the cursor meets and misses a program's events.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/replay/recorded_trace.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace dispkit::replay {
namespace {

using test_support::WriteWholeFile;
using ::testing::ElementsAre;

constexpr const char* kStart = "backend virtual board\nprogram zanrik\n";

class RecordedTraceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(temp.path().empty()); }

  // Reads `content` through as the trace of zanrik; the refusal, or "" when it is sound.
  std::string Refusal(const std::string& content) {
    WriteWholeFile(path, content);
    std::string error;
    return CheckRecordedRun(path, "zanrik", error) ? "" : error;
  }
  // Every line of the sound trace `content` after its backend line, as the reader gives them.
  std::vector<RecordedLine> Lines(const std::string& content) {
    EXPECT_EQ(Refusal(content), "");
    TraceReader reader;
    std::string error;
    std::vector<RecordedLine> lines;
    EXPECT_TRUE(reader.Open(path, "zanrik", error)) << error;
    for (RecordedLine line; reader.Read(line, error);) lines.push_back(line);
    EXPECT_EQ(error, "");
    total_lines = reader.lines();
    return lines;
  }
  ReplayCursor Cursor(const std::string& events) {
    EXPECT_EQ(Refusal(kStart + events), "");
    auto reader = std::make_unique<TraceReader>();
    std::string error;
    EXPECT_TRUE(reader->Open(path, "zanrik", error)) << error;
    ReplayCursor cursor;
    EXPECT_TRUE(cursor.Start(std::move(reader), error)) << error;
    return cursor;
  }

  test_support::TempDir temp{"dispkit-replay"};
  std::string path = temp.path() + "/run.trace";
  std::size_t total_lines = 0;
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
        // Line ends changed on the way through a Windows editor or transfer.
        RefusalCase{"CrlfLineEnds", "backend virtual board\r\nprogram zanrik\r\nout8 3d4 11\r\n",
                    "1: the trace has CRLF line ends; the writer ends its lines with LF alone (dos2unix makes it a "
                    "trace again)"},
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
        // A busdata line holds exactly the bytes its read placed (at most LENGTH of RESULT),
        // two digits each; a line without them is from before traces kept them.
        RefusalCase{"BusDataWithoutItsBytes", std::string(kStart) + "busdata 4 0 8 0 100 100\n",
                    "3: the trace is damaged: \"busdata 4 0 8 0 100 100\" is no event line"},
        RefusalCase{"BusDataBytesShort", std::string(kStart) + "busdata 4 0 8 0 4 4 231030\n",
                    "3: the trace is damaged: \"busdata 4 0 8 0 4 4 231030\" is no event line"},
        RefusalCase{"BusDataBytesPastLength", std::string(kStart) + "busdata 4 0 8 0 2 4 2310307c\n",
                    "3: the trace is damaged: \"busdata 4 0 8 0 2 4 2310307c\" is no event line"},
        RefusalCase{"BusDataBytesUpperCase", std::string(kStart) + "busdata 4 0 0 0 2 2 FFFF\n",
                    "3: the trace is damaged: \"busdata 4 0 0 0 2 2 FFFF\" is no event line"},
        RefusalCase{"BusDataEmptyBytesWord", std::string(kStart) + "busdata 4 1 0 0 100 0 \n",
                    "3: the trace is damaged: \"busdata 4 1 0 0 100 0 \" is no event line"},
        RefusalCase{"BusDataBytesOfNoRead", std::string(kStart) + "busdata 4 1 0 0 100 0 ff\n",
                    "3: the trace is damaged: \"busdata 4 1 0 0 100 0 ff\" is no event line"},
        RefusalCase{"EscapeWithoutResult", std::string(kStart) + "escape 1 4b,2,0 -> 2a\n",
                    "3: the trace is damaged: \"escape 1 4b,2,0 -> 2a\" is no event line"},
        // An escape's result follows its word only where "ok" is not 1 and "fail" not 0.
        RefusalCase{"EscapeResultTheWordSays", std::string(kStart) + "escape 1 4b,2,0 -> 2a ok 1\n",
                    "3: the trace is damaged: \"escape 1 4b,2,0 -> 2a ok 1\" is no event line"},
        RefusalCase{"EscapeResultAgainstTheWord", std::string(kStart) + "escape 1 4b,2,0 -> 2a fail 3\n",
                    "3: the trace is damaged: \"escape 1 4b,2,0 -> 2a fail 3\" is no event line"},
        RefusalCase{"EscapeAnswerBadWord", std::string(kStart) + "escape 1 4b -> 2a,,0 ok\n",
                    "3: the trace is damaged: \"escape 1 4b -> 2a,,0 ok\" is no event line"},
        RefusalCase{"EscapeBadWord", std::string(kStart) + "escape 1 4b,,0 -> 2a ok\n",
                    "3: the trace is damaged: \"escape 1 4b,,0 -> 2a ok\" is no event line"},
        RefusalCase{"VirtualCopyNoOutcome", std::string(kStart) + "virtualcopy fd000000 20000\n",
                    "3: the trace is damaged: \"virtualcopy fd000000 20000\" is no event line"},
        RefusalCase{"SleepNotDecimal", std::string(kStart) + "sleep 0x32\n",
                    "3: the trace is damaged: \"sleep 0x32\" is no event line"},
        // What a dialog showed: a control as the dialog numbers it, a text quoted as it quotes.
        RefusalCase{"TextUnquoted", std::string(kStart) + "text 1022 0x8\n",
                    "3: the trace is damaged: \"text 1022 0x8\" is no event line"},
        RefusalCase{"TextWithABareQuote", std::string(kStart) + "text 1022 \"a\"b\"\n",
                    "3: the trace is damaged: \"text 1022 \"a\"b\"\" is no event line"},
        RefusalCase{"TextWithAnUnknownEscape", std::string(kStart) + "text 1022 \"\\q\"\n",
                    "3: the trace is damaged: \"text 1022 \"\\q\"\" is no event line"},
        RefusalCase{"TextEndingInABackslash", std::string(kStart) + "text 1022 \"a\\\"\n",
                    "3: the trace is damaged: \"text 1022 \"a\\\"\" is no event line"},
        RefusalCase{"TextLineEndAsANumber", std::string(kStart) + "text 1022 \"\\x0a\"\n",
                    "3: the trace is damaged: \"text 1022 \"\\x0a\"\" is no event line"},
        RefusalCase{"TextWithARawTab", std::string(kStart) + "text 1022 \"a\tb\"\n",
                    "3: the trace is damaged: \"text 1022 \"a\\x09b\"\" is no event line"},
        RefusalCase{"ControlNotDecimal", std::string(kStart) + "text 0x3fe \"a\"\n",
                    "3: the trace is damaged: \"text 0x3fe \"a\"\" is no event line"},
        RefusalCase{"ControlTooWide", std::string(kStart) + "check 32768 1\n",
                    "3: the trace is damaged: \"check 32768 1\" is no event line"},
        RefusalCase{"CheckNotANumber", std::string(kStart) + "check 1010 yes\n",
                    "3: the trace is damaged: \"check 1010 yes\" is no event line"},
        RefusalCase{"ComboUnknownChange", std::string(kStart) + "combo 1016 add 0 \"SR\"\n",
                    "3: the trace is damaged: \"combo 1016 add 0 \"SR\"\" is no event line"},
        RefusalCase{"ComboEntryUnquoted", std::string(kStart) + "combo 1016 insert 0 SR\n",
                    "3: the trace is damaged: \"combo 1016 insert 0 SR\" is no event line"},
        // A line longer than any the writer writes is refused once it fills the reader's
        // window, not read to its end: a file without line ends costs no more memory.
        RefusalCase{"LineLongerThanTheWindow", std::string(kStart) + std::string((1 << 20) + 1, 'a') + "\n",
                    "3: the trace is damaged: \"" + std::string(80, 'a') + "...\" is no event line"},
        RefusalCase{"NoLineEndAtAll", std::string(2 << 20, '\0'),
                    "1: not a trace of a run: a trace starts with its backend line, this one with \"" +
                        [] {
                          std::string zeros;
                          for (int i = 0; i < 80; ++i) zeros += "\\x00";
                          return zeros;
                        }() +
                        "...\""},
        RefusalCase{"ComboSelectionBelowNone", std::string(kStart) + "combo 1016 select -2\n",
                    "3: the trace is damaged: \"combo 1016 select -2\" is no event line"}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

TEST_F(RecordedTraceTest, FileThatCannotBeReadIsNamed) {
  std::string error;
  EXPECT_FALSE(CheckRecordedRun(temp.path() + "/none.trace", "zanrik", error));
  EXPECT_EQ(error, "cannot read trace file " + temp.path() + "/none.trace: No such file or directory");
  EXPECT_FALSE(CheckRecordedRun(temp.path(), "zanrik", error));
  EXPECT_EQ(error, "cannot read trace file " + temp.path() + ": it is a directory");
}

// A device that never ends is refused at its first line, as a file of its bytes would be.
TEST_F(RecordedTraceTest, EndlessFileIsRefusedAtItsFirstLine) {
  std::string error;
  EXPECT_FALSE(CheckRecordedRun("/dev/zero", "zanrik", error));
  EXPECT_THAT(error, ::testing::StartsWith("/dev/zero:1: not a trace of a run: a trace starts with its backend line, "
                                           "this one with \"\\x00\\x00"));
}

// The cursor reads as the program goes: a line damaged past the start (a trace that could not
// be read ahead, or changed under the replay) is its refusal once the program reaches it.
TEST_F(RecordedTraceTest, DamageMetDuringTheRunIsTheCursorsRefusal) {
  WriteWholeFile(path, std::string(kStart) + "out8 3d4 11\nin8 3d5 zz\n");
  auto reader = std::make_unique<TraceReader>();
  std::string error;
  ASSERT_TRUE(reader->Open(path, "zanrik", error)) << error;
  ReplayCursor cursor;
  ASSERT_TRUE(cursor.Start(std::move(reader), error)) << error;
  EXPECT_EQ(cursor.Take("program zanrik"), "");
  std::uint32_t value = 0x11;
  EXPECT_FALSE(cursor.TakePort(EventKind::kPortWrite8, 0x3d4, value));
  EXPECT_EQ(cursor.refusal(), path + ":4: the trace is damaged: \"in8 3d5 zz\" is no event line");
}

// Every kind of line the platform writes loads, with the fields the replay answers from.
TEST_F(RecordedTraceTest, EveryEventKindLoadsWithItsFields) {
  const std::vector<RecordedLine> lines = Lines(std::string(kStart) +
                                                "in8 5000 1 *65535\n"
                                                "in32 cfc 12341023\n"
                                                "busdata 4 0 8 0 100 4 2310307c\n"
                                                "virtualcopy fd000000 20000 ok\n"
                                                "escape 1 4b,2,0 -> 2a ok\n"
                                                "escape 7  -> - fail\n"
                                                "escape -3 1 -> 0,ff,0 fail -1\n"
                                                "sleep 50\n"
                                                "dbg \n"
                                                "msgbox Registry Open failed !\n"
                                                "reg query Window1Top fail 2\n"
                                                "script 3 click 1010\n"
                                                "window click 1010\n"
                                                "loadlib CETLSTUB.DLL fail\n"
                                                "out32 cf8 80000800\n");
  EXPECT_EQ(total_lines, 17u);
  ASSERT_EQ(lines.size(), 16u) << "the program line and every event after the backend line";
  EXPECT_EQ(lines[0].event, "program zanrik");
  const RecordedLine& status = lines[1];
  EXPECT_EQ(status.number, 3u);
  EXPECT_EQ(status.kind, EventKind::kPortRead8);
  EXPECT_EQ(status.event, "in8 5000 1");
  EXPECT_EQ(status.text, "in8 5000 1 *65535");
  EXPECT_EQ(status.count, 65535u);
  EXPECT_EQ(status.numbers[0], 0x5000u);
  EXPECT_EQ(status.numbers[1], 1u);
  EXPECT_EQ(lines[2].kind, EventKind::kPortRead32);
  EXPECT_EQ(lines[2].numbers[1], 0x12341023u);
  const RecordedLine& bus = lines[3];
  EXPECT_EQ(bus.kind, EventKind::kBusData);
  EXPECT_EQ(bus.numbers[2], 8u);
  EXPECT_EQ(bus.numbers[4], 0x100u);
  EXPECT_EQ(bus.numbers[5], 4u);
  EXPECT_THAT(bus.bytes, ElementsAre(0x23, 0x10, 0x30, 0x7c));
  EXPECT_EQ(lines[4].kind, EventKind::kVirtualCopy);
  EXPECT_TRUE(lines[4].succeeded);
  EXPECT_EQ(lines[4].numbers[0], 0xfd000000u);
  const RecordedLine& query = lines[5];
  EXPECT_EQ(query.kind, EventKind::kEscape);
  EXPECT_EQ(query.request, "escape 1 4b,2,0");
  EXPECT_THAT(query.answer, ElementsAre(0x2au));
  EXPECT_TRUE(query.succeeded);
  EXPECT_EQ(query.result, 1);
  EXPECT_EQ(lines[6].request, "escape 7 ");
  EXPECT_TRUE(lines[6].answer.empty());
  EXPECT_FALSE(lines[6].succeeded);
  EXPECT_EQ(lines[6].result, 0);
  EXPECT_THAT(lines[7].answer, ElementsAre(0u, 0xffu, 0u));
  EXPECT_EQ(lines[7].result, -1);
  EXPECT_EQ(lines[9].kind, EventKind::kOther);
  EXPECT_EQ(lines[15].kind, EventKind::kPortWrite32);
  EXPECT_EQ(lines[15].numbers[1], 0x80000800u);
  EXPECT_TRUE(lines[15].bytes.empty() && lines[15].answer.empty()) << "nothing left of the lines before";
}

// What a dialog showed loads as the dialog writes it: quotes, backslashes and controls escaped
// inside the quotes, and a text that itself ends like a run is no run.
TEST_F(RecordedTraceTest, ShownEventsLoadAsTheDialogWritesThem) {
  const std::vector<RecordedLine> lines = Lines(std::string(kStart) +
                                                "text 1022 \"0x29\"\n"
                                                "text -1 \"\"\n"
                                                "text 1001 \"say \\\"hi\\\"\\\\\\r\\n\\t\\x01\x7f \xc3\xbc\"\n"
                                                "text 1022 \"a *2\"\n"
                                                "text 1022 \"0x8\" *2\n"
                                                "check 1010 1\n"
                                                "check 1010 -1\n"
                                                "combo 1016 insert 2 \"SM Bus\"\n"
                                                "combo 1016 delete 3\n"
                                                "combo 1016 reset\n"
                                                "combo 1016 select -1\n");
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[4].event, "text 1022 \"a *2\"");
  EXPECT_EQ(lines[4].count, 1u);
  EXPECT_EQ(lines[5].event, "text 1022 \"0x8\"");
  EXPECT_EQ(lines[5].count, 2u);
}

// A shown value that differs is what the program showed: against the same control only the
// value, else the whole event.
TEST_F(RecordedTraceTest, ShownValueThatDiffersIsWhatTheProgramShowed) {
  ReplayCursor cursor = Cursor("text 1022 \"0x29\" *2\ncheck 1010 1\ncombo 1018 select 5\nout8 3d4 11\n");
  EXPECT_EQ(cursor.Take("program zanrik"), "");
  EXPECT_EQ(cursor.Take("text 1022 \"0x28\""),
            path + ":3: the trace has text 1022 \"0x29\" *2, the program showed \"0x28\"");
  EXPECT_EQ(cursor.Take("text 1022 \"0x29\""), "");
  EXPECT_EQ(cursor.Take("text 1019 \"41\""),
            path + ":3: the trace has text 1022 \"0x29\" (repeat 2 of 2), the program showed text 1019 \"41\"");
  EXPECT_EQ(cursor.Take("text 1022 \"0x29\""), "");
  EXPECT_EQ(cursor.Take("check 1010 0"), path + ":4: the trace has check 1010 1, the program showed 0");
  EXPECT_EQ(cursor.Take("out8 3d4 11"), path + ":4: the trace has check 1010 1, the program did out8 3d4 11");
  EXPECT_EQ(cursor.Take("check 1010 1"), "");
  EXPECT_EQ(cursor.Take("combo 1018 select 4"),
            path + ":5: the trace has combo 1018 select 5, the program showed combo 1018 select 4");
  EXPECT_EQ(cursor.Take("combo 1018 select 5"), "");
  EXPECT_EQ(cursor.Take("out8 3d4 11"), "");
  EXPECT_EQ(cursor.Take("text 1022 \"0x28\""), path + ":7: the trace has ended, the program showed text 1022 \"0x28\"");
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
