// The tuner end to end on the virtual board: scripts of what an engineer does, checked against the trace.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tuner_test_support.h"

namespace dispkit::zanrik_test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using board::Bank;

std::string ToHex(int value) {
  std::ostringstream out;
  out << std::hex << value;
  return out.str();
}

std::vector<std::string> DumpOf(const TunerRun& run) {
  std::vector<std::string> lines;
  for (const std::string& line : SplitLines(run.output)) {
    if (line.rfind("control ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// The start: lists filled by appending, nothing read into the value, base shown in decimal.
TEST_F(TunerTest, StartShowsGroupsSr00AndTheBaseInDecimal) {
  const TunerRun run = Run("dump\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_THAT(DumpOf(run), ElementsAreArray(ExpectedLines("start.dump")));
}

// A bit click re-reads the register and writes it back with the bit flipped.
TEST_F(TunerTest, BitThreeOfSr05HoldingHex21) {
  image->SetBankRegister(Bank::kSr, 0x05, 0x21);
  const TunerRun run = Run("select 1018 5\nclick 1010\ndump\n");
  EXPECT_THAT(AccessesOfScriptLine(run.trace, 1), ElementsAre("out8 3c4 5", "in8 3c5 21", "out8 3c4 5", "out8 3c5 21"));
  // The flipped value is shown (decimal, hexadecimal, the bit boxes) before it is written.
  EXPECT_THAT(TraceOfScriptLine(run.trace, 2),
              ElementsAre("out8 3c4 5", "in8 3c5 21", "text 1019 \"41\"", "text 1022 \"0x29\"", "check 1007 1",
                          "check 1008 0", "check 1009 0", "check 1010 1", "check 1011 0", "check 1012 1",
                          "check 1013 0", "check 1014 0", "out8 3c4 5", "out8 3c5 29"));
  EXPECT_EQ(image->GetBankRegister(Bank::kSr, 0x05), 0x29);
  EXPECT_EQ(DumpLine(run.output, 1019), "control 1019 static \"41\"");
  EXPECT_EQ(DumpLine(run.output, 1022), "control 1022 static \"0x29\"");
  for (int bit = 0; bit < 8; ++bit) {
    const bool set = bit == 0 || bit == 3 || bit == 5;
    EXPECT_THAT(DumpLine(run.output, 1007 + bit), HasSubstr(set ? " checked" : " unchecked")) << "bit " << bit;
  }
}

// Each bank's own port pair, and the two ends of the bit boxes: 1007 is bit 0, 1014 is bit 7.
struct BitClickCase {
  const char* name;
  int group;
  Bank bank;
  int index;
  std::uint8_t held;
  int box;
  const char* index_port;
  const char* data_port;
  std::uint8_t written;
  const char* decimal;
  const char* hex;
};

class BitClickTest : public TunerTest, public ::testing::WithParamInterface<BitClickCase> {};

TEST_P(BitClickTest, ReadsFlipsWritesAndShows) {
  const BitClickCase& c = GetParam();
  image->SetBankRegister(c.bank, static_cast<std::uint8_t>(c.index), c.held);
  const TunerRun run = Run("select 1016 " + std::to_string(c.group) + "\nselect 1018 " + std::to_string(c.index) +
                           "\nclick " + std::to_string(c.box) + "\ndump\n");
  const std::string index = std::string("out8 ") + c.index_port + " " + ToHex(c.index);
  EXPECT_THAT(AccessesOfScriptLine(run.trace, 3),
              ElementsAre(index, std::string("in8 ") + c.data_port + " " + ToHex(c.held), index,
                          std::string("out8 ") + c.data_port + " " + ToHex(c.written)));
  EXPECT_EQ(image->GetBankRegister(c.bank, static_cast<std::uint8_t>(c.index)), c.written);
  EXPECT_EQ(DumpLine(run.output, 1019), std::string("control 1019 static \"") + c.decimal + "\"");
  EXPECT_EQ(DumpLine(run.output, 1022), std::string("control 1022 static \"") + c.hex + "\"");
  for (int bit = 0; bit < 8; ++bit) {
    const bool set = (c.written >> bit) & 1;
    EXPECT_THAT(DumpLine(run.output, 1007 + bit), HasSubstr(set ? " checked" : " unchecked")) << "bit " << bit;
  }
}

const BitClickCase kBitClickCases[] = {
    {"Gr07Bit7", 3, Bank::kGr, 0x07, 0x7F, 1014, "3ce", "3cf", 0xFF, "255", "0xff"},
    {"Cr5bBit0", 1, Bank::kCr, 0x5B, 0x5B, 1007, "3d4", "3d5", 0x5A, "90", "0x5a"},
    {"Sr80Bit7Cleared", 0, Bank::kSr, 0x80, 0x80, 1014, "3c4", "3c5", 0x00, "0", "0x0"},
};

INSTANTIATE_TEST_SUITE_P(Tuner, BitClickTest, ::testing::ValuesIn(kBitClickCases),
                         [](const ::testing::TestParamInfo<BitClickCase>& param_info) {
                           return param_info.param.name;
                         });

// The shown value plays no part: the flip applies to what the register holds at the click.
TEST_F(TunerTest, BitClickFlipsTheFreshContentNotTheShownValue) {
  image->SetBankRegister(Bank::kSr, 0x05, 0x21);
  TraceOpenMemory();
  RunWithSteps({
      [](Dialog& dialog) { dialog.Select(IDC_INDEX_LIST, 5); },
      // Another program changes SR05 after the tuner showed it.
      [this](Dialog&) { image->SetBankRegister(Bank::kSr, 0x05, 0x01); },
      [](Dialog& dialog) {
        TraceTakeLines();
        dialog.Click(1010);
      },
  });
  EXPECT_THAT(WithoutShown(TraceTakeLines()), ElementsAre("out8 3c4 5", "in8 3c5 1", "out8 3c4 5", "out8 3c5 9"));
  EXPECT_EQ(image->GetBankRegister(Bank::kSr, 0x05), 0x09);
}

// A group change takes over the old group's position, reads that register and writes it back.
TEST_F(TunerTest, GroupChangeFromSr05ToCrReadsAndWritesBackCr05) {
  image->SetBankRegister(Bank::kCr, 0x05, 0x77);
  const TunerRun run = Run("select 1018 5\nselect 1016 1\ndump\n");
  EXPECT_THAT(AccessesOfScriptLine(run.trace, 2), ElementsAre("out8 3d4 5", "in8 3d5 77", "out8 3d4 5", "out8 3d5 77"));
  EXPECT_EQ(DumpLine(run.output, 1016), "control 1016 combobox \"CR\" sel=1 items=4");
  EXPECT_EQ(DumpLine(run.output, 1018), "control 1018 combobox \"CR05\" sel=5 items=256");
  EXPECT_EQ(DumpLine(run.output, 1022), "control 1022 static \"0x77\"");
}

// SM10: a byte-data read of command 0x10 from 0x43, then the same value written with 0x42.
TEST_F(TunerTest, SmBusRegister10IsAByteDataReadThenWrite) {
  std::string error;
  ASSERT_TRUE(image->SetSmbusRegister(0x21, 0x10, 0x5A, error)) << error;
  image->SetSmbusBusyReads(2);
  const TunerRun run = Run("select 1016 2\nselect 1018 16\ndump\n");
  EXPECT_THAT(TraceOfScriptLine(run.trace, 2), ElementsAreArray(ExpectedLines("sm10.trace")));
  EXPECT_EQ(DumpLine(run.output, 1019), "control 1019 static \"90\"");
  std::uint8_t value = 0;
  ASSERT_TRUE(image->GetSmbusRegister(0x21, 0x10, value, error));
  EXPECT_EQ(value, 0x5A);
}

// TEST: every register of the four groups, then the block write and read and four debug lines.
TEST_F(TunerTest, TestBoxReadsAllGroupsThenRunsTheBlockTest) {
  image->SetSmbusBusyReads(1);
  const TunerRun run = Run("click 1023\nclick 1023\ndump\n");
  for (int line : {1, 2}) {
    const std::vector<std::string> trace = TraceOfScriptLine(run.trace, line);
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[0], "out8 3c4 0") << "SR comes first";
    // The last GR read ends ReadAllGroups; what follows is the block test.
    auto last_gr = std::find(trace.begin(), trace.end(), "out8 3ce ff");
    ASSERT_NE(last_gr, trace.end());
    const std::vector<std::string> tail(last_gr + 2, trace.end());
    EXPECT_THAT(tail, ElementsAreArray(ExpectedLines("block_test.trace"))) << "TEST click " << line;
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "out8 5002 48"), 256) << "one SMBus read per SM position";
    // SR, CR, SM Bus, GR, each from index 0 up: the index writes and SMBus commands in the order made.
    std::vector<std::string> indexes, expected_indexes;
    for (const std::string& event : trace) {
      for (const char* port : {"out8 3c4 ", "out8 3d4 ", "out8 5003 ", "out8 3ce "}) {
        if (event.rfind(port, 0) == 0) indexes.push_back(event);
      }
    }
    for (const char* port : {"out8 3c4 ", "out8 3d4 ", "out8 5003 ", "out8 3ce "}) {
      for (int index = 0; index < 256; ++index) expected_indexes.push_back(port + ToHex(index));
    }
    EXPECT_EQ(indexes, expected_indexes) << "TEST click " << line;
  }
  EXPECT_EQ(DumpLine(run.output, 1023), "control 1023 button \"TEST\" unchecked");
}

// Overlay window 1 with the new board's geometry (Left 100, Top 50, 320 x 240), H 2 and V -1.
TEST_F(TunerTest, OverlayOffsetsProgramCr86ToCr8D) {
  const TunerRun run = Run("settext 1028 2\nclick 1036\ndump\n");
  EXPECT_THAT(TraceOfScriptLine(run.trace, 2), ElementsAreArray(ExpectedLines("overlay_v_minus.trace")));
  EXPECT_EQ(DumpLine(run.output, 1029), "control 1029 edit \"4294967295\"");
  const std::uint8_t expected[8] = {0x66, 0x00, 0x31, 0x00, 0xA6, 0x01, 0x21, 0x01};
  for (unsigned i = 0; i < 8; ++i)
    EXPECT_EQ(image->GetBankRegister(Bank::kCr, static_cast<std::uint8_t>(0x86 + i)), expected[i]) << "CR8" << i + 6;
  DWORD h = 0, v = 0, manual = 1;
  ASSERT_TRUE(QueryDriverValue(L"Window1H", h));
  ASSERT_TRUE(QueryDriverValue(L"Window1V", v));
  ASSERT_TRUE(QueryDriverValue(L"ManualTuneW1", manual));
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(v, 0xFFFFFFFFu);
  EXPECT_EQ(manual, 0u);
}

TEST_F(TunerTest, MinusAtHZeroShowsUnsignedAndStoresAllBitsSet) {
  const TunerRun run = Run("click 1034\ndump\n");
  EXPECT_EQ(DumpLine(run.output, 1028), "control 1028 edit \"4294967295\"");
  // Once by the edit's own update inside the button's call, once by the button.
  EXPECT_EQ(std::count(run.trace.begin(), run.trace.end(), "reg set Window1H dword ffffffff"), 2);
  DWORD h = 0;
  ASSERT_TRUE(QueryDriverValue(L"Window1H", h));
  EXPECT_EQ(h, 0xFFFFFFFFu);
  EXPECT_EQ(image->GetBankRegister(Bank::kCr, 0x86), 0x63) << "Left - 1";
}

// Each "+" stores twice (the edit's update inside the button's call, then the button); clearing the
// edit stores 0.
TEST_F(TunerTest, PlusThreeTimesThenClearingTheEdit) {
  const TunerRun run = Run("click 1035\nclick 1035\nclick 1035\ndump\nsettext 1028 \n");
  auto stored_h = [&](int line) {
    std::vector<std::string> sets;
    for (const std::string& event : TraceOfScriptLine(run.trace, line)) {
      if (event.rfind("reg set Window1H ", 0) == 0) sets.push_back(event.substr(17));
    }
    return sets;
  };
  EXPECT_THAT(stored_h(1), ElementsAre("dword 1", "dword 1"));
  EXPECT_THAT(stored_h(2), ElementsAre("dword 2", "dword 2"));
  EXPECT_THAT(stored_h(3), ElementsAre("dword 3", "dword 3"));
  EXPECT_EQ(DumpLine(run.output, IDC_H_POSITION_EDIT), "control 1028 edit \"3\"");
  EXPECT_THAT(stored_h(5), ElementsAre("dword 0"));
  DWORD h = 1;
  ASSERT_TRUE(QueryDriverValue(L"Window1H", h));
  EXPECT_EQ(h, 0u);
}

// Without Window1Top every change says so, and still programs with the values read before it.
TEST_F(TunerTest, MissingWindow1TopIsShownOnEveryChangeAndStillPrograms) {
  RemoveDriverValue("Window1Top");
  const TunerRun run = Run("settext 1028 1\nclick 1035\n");
  const std::string message = "message: Registry Window1Top Query failed !";
  // Two at start (H and V edits), one for the typed text, two for "+" (the button and the edit).
  const std::vector<std::string> lines = SplitLines(run.output);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), message), 5) << run.output;
  // Top was never read: 0 + V 0; Left 100 + H 2, end 100 + 2 + 320 = 0x1a6, Top end 240.
  const std::uint8_t expected[8] = {0x66, 0x00, 0x00, 0x00, 0xA6, 0x01, 0xF0, 0x00};
  for (unsigned i = 0; i < 8; ++i)
    EXPECT_EQ(image->GetBankRegister(Bank::kCr, static_cast<std::uint8_t>(0x86 + i)), expected[i]) << "CR8" << i + 6;
  EXPECT_THAT(TraceOfScriptLine(run.trace, 1), Contains("msgbox Registry Window1Top Query failed !"));
}

// Esc does not close the dialog; once a register was read it writes the value back into it.
TEST_F(TunerTest, EscWritesTheCurrentValueBackOnceARegisterWasRead) {
  image->SetBankRegister(Bank::kSr, 0x05, 0x21);
  const TunerRun run = Run("key esc\nselect 1018 5\nkey esc\nkey enter\ndump\n");
  EXPECT_THAT(AccessesOfScriptLine(run.trace, 1), IsEmpty()) << "nothing read yet: nothing to write";
  EXPECT_THAT(AccessesOfScriptLine(run.trace, 3), ElementsAre("out8 3c4 5", "out8 3c5 21"));
  EXPECT_THAT(AccessesOfScriptLine(run.trace, 4), ElementsAre("out8 3c4 5", "out8 3c5 21"));
  EXPECT_THAT(run.output, HasSubstr("control 1019 static \"33\"")) << "the dialog is still open for the dump";
}

// Typing into the MMIO field writes the value back at every change, and does nothing else.
TEST_F(TunerTest, TypingIntoMmioIndexWritesBackAtEveryChange) {
  image->SetBankRegister(Bank::kCr, 0x11, 0x8E);
  const TunerRun run = Run("select 1016 1\nselect 1018 17\ntype 1026 ab\n");
  // Two characters, each EN_UPDATE and EN_CHANGE.
  const std::vector<std::string> pair = {"out8 3d4 11", "out8 3d5 8e"};
  std::vector<std::string> expected;
  for (int i = 0; i < 4; ++i) expected.insert(expected.end(), pair.begin(), pair.end());
  EXPECT_THAT(AccessesOfScriptLine(run.trace, 3), ElementsAreArray(expected));
}

// No group selected (-1): the message once, an empty index list, clicks change only the shown
// value; choosing a group again works as before, at the position the group had.
TEST_F(TunerTest, GroupListWithoutSelectionThenAGroupAgain) {
  image->SetBankRegister(Bank::kCr, 0x05, 0x44);
  const TunerRun run =
      Run("select 1018 5\nselect 1016 1\nsettext 1016 X\ncommand 1016 1\nclick 1010\ndump\nselect 1016 1\ndump\n");
  const std::vector<std::string> lines = SplitLines(run.output);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "message: Initialize Dialog Combox Failed !"), 1);
  EXPECT_THAT(AccessesOfScriptLine(run.trace, 4), ElementsAre("msgbox Initialize Dialog Combox Failed !"));
  EXPECT_THAT(AccessesOfScriptLine(run.trace, 5), IsEmpty()) << "a bit click without a group touches no port";
  const std::vector<std::string> dump = DumpOf(run);
  EXPECT_THAT(dump, Contains("control 1018 combobox \"\" sel=-1 items=0"));
  EXPECT_THAT(dump, Contains("control 1019 static \"76\"")) << "0x44 with bit 3 flipped, shown only";
  EXPECT_EQ(image->GetBankRegister(Bank::kCr, 0x05), 0x44);
  EXPECT_THAT(AccessesOfScriptLine(run.trace, 7), ElementsAre("out8 3d4 5", "in8 3d5 44", "out8 3d4 5", "out8 3d5 44"));
  EXPECT_EQ(DumpLine(run.output, 1018), "control 1018 combobox \"CR05\" sel=5 items=256");
  EXPECT_EQ(DumpLine(run.output, 1019), "control 1019 static \"68\"");
}

// Only the close box ends the program, with exit code 0; the state it ran on stays in the board.
TEST_F(TunerTest, CloseEndsWithExitCodeZero) {
  const TunerRun run = Run("key enter\nkey esc\nclose\ndump\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_THAT(run.output, Not(HasSubstr("control "))) << "lines after the close are not run";
}

// Without template 101 the dialog call fails and WinMain returns its result at once, having
// touched nothing.
TEST_F(TunerTest, MissingTemplateReturnsTheDialogCallsResult) {
  static const ResourceModule kNoResources = {"none.rc", nullptr, 0};
  TraceOpenMemory();
  EXPECT_EQ(WinMain(ModuleHandle(kNoResources), nullptr, nullptr, 0), -1);
  EXPECT_THAT(TraceTakeLines(), IsEmpty());
}

}  // namespace
}  // namespace dispkit::zanrik_test
