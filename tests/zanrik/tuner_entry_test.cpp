// Tables of cases: what the tuner writes before and after a read, the stored overlay offsets at
// start, an index list without selection, and the SMBus base entry.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tuner_test_support.h"

namespace dispkit::zanrik_test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using board::Bank;

struct TunerCase {
  const char* name;
  std::function<void(TunerTest&)> setup;
  const char* script;
  std::function<void(TunerTest&, const TunerRun&)> check;
};

class TunerCaseTest : public TunerTest, public ::testing::WithParamInterface<TunerCase> {};

TEST_P(TunerCaseTest, Runs) {
  const TunerCase& c = GetParam();
  if (c.setup) c.setup(*this);
  const TunerRun run = Run(c.script);
  EXPECT_EQ(run.exit_code, 0);
  c.check(*this, run);
}

bool WritesDataPort(const std::vector<std::string>& trace, const std::string& data_port) {
  return std::any_of(trace.begin(), trace.end(),
                     [&](const std::string& line) { return line.rfind("out8 " + data_port + " ", 0) == 0; });
}

// The board's power-on geometry is Left 100, Top 50; the window start lands in CR86/CR87, CR88/CR89.
void ExpectWindowStart(TunerTest& t, unsigned x, unsigned y) {
  EXPECT_EQ(t.image->GetBankRegister(Bank::kCr, 0x86), x & 0xFF);
  EXPECT_EQ(t.image->GetBankRegister(Bank::kCr, 0x87), (x >> 8) & 0xFF);
  EXPECT_EQ(t.image->GetBankRegister(Bank::kCr, 0x88), y & 0xFF);
  EXPECT_EQ(t.image->GetBankRegister(Bank::kCr, 0x89), (y >> 8) & 0xFF);
}

void ExpectStored(TunerTest& t, DWORD h, DWORD v) {
  DWORD stored_h = 0, stored_v = 0;
  ASSERT_TRUE(t.QueryDriverValue(L"Window1H", stored_h));
  ASSERT_TRUE(t.QueryDriverValue(L"Window1V", stored_v));
  EXPECT_EQ(stored_h, h);
  EXPECT_EQ(stored_v, v);
}

// CR86 to CR8D as the board holds them now.
void ExpectOverlayRegisters(TunerTest& t, const std::vector<std::uint8_t>& expected) {
  for (unsigned i = 0; i < 8; ++i) {
    EXPECT_EQ(t.image->GetBankRegister(Bank::kCr, static_cast<std::uint8_t>(0x86 + i)), expected[i])
        << "CR" << std::hex << 0x86 + i;
  }
}

// The texts of the message boxes, in the order shown.
std::vector<std::string> Messages(const TunerRun& run) {
  std::vector<std::string> texts;
  for (const std::string& line : SplitLines(run.output)) {
    if (line.rfind("message: ", 0) == 0) texts.push_back(line.substr(9));
  }
  return texts;
}

const TunerCase kTunerCases[] = {
    // A value never read is never written: the start, Enter, Esc, TEST and the base edit's
    // notifications leave every register as it was.
    {"StartWritesNoRegister", [](TunerTest& t) { t.image->SetBankRegister(Bank::kSr, 0x00, 0x5A); }, "",
     [](TunerTest& t, const TunerRun& run) {
       EXPECT_EQ(t.image->GetBankRegister(Bank::kSr, 0x00), 0x5A);
       EXPECT_FALSE(WritesDataPort(run.trace, "3c5"));
       EXPECT_FALSE(WritesDataPort(run.trace, "3cf"));
       EXPECT_THAT(run.trace, Not(Contains("out8 5004 42"))) << "no SMBus write";
       EXPECT_THAT(TraceOfStart(run.trace), Contains("out8 3d4 86")) << "the overlay is still programmed";
     }},
    {"CommandsBeforeAReadWriteNothing", [](TunerTest& t) { t.image->SetBankRegister(Bank::kSr, 0x00, 0x5A); },
     "key enter\nkey esc\nclick 1023\nfocus 1024\ntype 1024 1\nfocus 1014\ntype 1032 7\n",
     [](TunerTest& t, const TunerRun& run) {
       EXPECT_EQ(t.image->GetBankRegister(Bank::kSr, 0x00), 0x5A);
       EXPECT_FALSE(WritesDataPort(run.trace, "3c5"));
     }},
    {"AfterAReadTheTailWritesBack", [](TunerTest& t) { t.image->SetBankRegister(Bank::kSr, 0x00, 0x5A); },
     "select 1018 0\nkey esc\n",
     [](TunerTest&, const TunerRun& run) {
       EXPECT_THAT(AccessesOfScriptLine(run.trace, 2), ElementsAre("out8 3c4 0", "out8 3c5 5a"));
     }},

    // The start keeps the stored offsets: shown, stored again and programmed as found.
    {"StartKeepsStoredOffsets",
     [](TunerTest& t) {
       t.SetDriverValue(L"Window1H", 7);
       t.SetDriverValue(L"Window1V", 0xFFFFFFFDu);
     },
     "dump\n",
     [](TunerTest& t, const TunerRun& run) {
       EXPECT_EQ(DumpLine(run.output, IDC_H_POSITION_EDIT), "control 1028 edit \"7\"");
       EXPECT_EQ(DumpLine(run.output, IDC_V_POSITION_EDIT), "control 1029 edit \"4294967293\"");
       ExpectStored(t, 7, 0xFFFFFFFDu);
       ExpectWindowStart(t, 107, 47);
       // Both are taken before the H edit's update stores them: neither is ever stored as 0.
       EXPECT_THAT(TraceOfStart(run.trace), Not(Contains("reg set Window1H dword 0")));
       EXPECT_THAT(TraceOfStart(run.trace), Not(Contains("reg set Window1V dword 0")));
     }},
    {"EachStoredOffsetFallsBackOnItsOwn", [](TunerTest& t) { t.SetDriverValue(L"Window1V", 5); }, "dump\n",
     [](TunerTest& t, const TunerRun& run) {
       EXPECT_EQ(DumpLine(run.output, IDC_H_POSITION_EDIT), "control 1028 edit \"0\"");
       EXPECT_EQ(DumpLine(run.output, IDC_V_POSITION_EDIT), "control 1029 edit \"5\"");
       ExpectStored(t, 0, 5);
       ExpectWindowStart(t, 100, 55);
     }},
    {"NoStoredOffsetsStartAtZero", nullptr, "dump\n",
     [](TunerTest& t, const TunerRun& run) {
       EXPECT_EQ(DumpLine(run.output, IDC_H_POSITION_EDIT), "control 1028 edit \"0\"");
       ExpectStored(t, 0, 0);
       ExpectWindowStart(t, 100, 50);
       EXPECT_THAT(run.output, Not(HasSubstr("message:")));
     }},

    // The geometry read stops at the first failure, with its message, and the change is still
    // programmed. Start: the H and V edits' updates; then one typed H.
    {"KeyMissingIsCreatedByTheFirstStore",
     [](TunerTest& t) { std::ofstream(t.dir / "registry.reg", std::ios::trunc) << "REGEDIT4\n"; }, "settext 1028 3\n",
     [](TunerTest& t, const TunerRun& run) {
       EXPECT_THAT(Messages(run), ElementsAre("Registry Open failed !", "Registry Window1Width Query failed !",
                                              "Registry Window1Width Query failed !"));
       ExpectOverlayRegisters(t, {0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00});
       ExpectStored(t, 3, 0);
     }},
    {"HeightMissingLeavesLeftAndTopUnread", [](TunerTest& t) { t.RemoveDriverValue("Window1Height"); },
     "settext 1028 2\n",
     [](TunerTest&, const TunerRun& run) {
       EXPECT_THAT(Messages(run),
                   ElementsAre("Registry Window1Height Query failed !", "Registry Window1Height Query failed !",
                               "Registry Window1Height Query failed !"));
       EXPECT_THAT(AccessesOfScriptLine(run.trace, 1),
                   ElementsAre("reg open HKLM\\Drivers\\Display\\Kavro ok", "reg query Window1Width ok 140",
                               "reg query Window1Height fail 2", "msgbox Registry Window1Height Query failed !",
                               "reg close", "reg create HKLM\\Drivers\\Display\\Kavro ok",
                               "reg set ManualTuneW1 dword 0", "reg set Window1H dword 2", "reg set Window1V dword 0",
                               "reg close", "out8 3d4 86", "out8 3d5 2", "out8 3d4 87", "out8 3d5 0", "out8 3d4 88",
                               "out8 3d5 0", "out8 3d4 89", "out8 3d5 0", "out8 3d4 8a", "out8 3d5 42", "out8 3d4 8b",
                               "out8 3d5 1", "out8 3d4 8c", "out8 3d5 0", "out8 3d4 8d", "out8 3d5 0"))
           << "Width 320 read; Height, Left and Top keep their starting 0";
     }},
    {"UnreadableRegistryStoresNothingAndStillPrograms",
     [](TunerTest& t) { std::ofstream(t.dir / "registry.reg", std::ios::app) << "not a registry line\n"; },
     "settext 1028 5\n",
     [](TunerTest& t, const TunerRun& run) {
       EXPECT_THAT(Messages(run),
                   ElementsAre("Registry Open failed !", "Registry Open failed !", "Registry Open failed !"));
       EXPECT_THAT(run.trace, Not(Contains(HasSubstr("reg set "))));
       ExpectOverlayRegisters(t, {0x05, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00});
     }},

    // An index list without a selection keeps the group's position: SR05 stays SR05.
    {"IndexListWithoutSelectionKeepsPosition", [](TunerTest& t) { t.image->SetBankRegister(Bank::kSr, 0x05, 0x21); },
     "select 1018 5\nsettext 1018 X\ncommand 1018 1\n",
     [](TunerTest&, const TunerRun& run) {
       EXPECT_THAT(AccessesOfScriptLine(run.trace, 3),
                   ElementsAre("out8 3c4 5", "in8 3c5 21", "out8 3c4 5", "out8 3c5 21"));
     }},
};

INSTANTIATE_TEST_SUITE_P(Tuner, TunerCaseTest, ::testing::ValuesIn(kTunerCases),
                         [](const ::testing::TestParamInfo<TunerCase>& param_info) { return param_info.param.name; });

// The base edit: what the engineer types, and the base in force once the edit lost the focus.
struct BaseCase {
  const char* name;
  const char* text;
  USHORT base;
};

class SmbusBaseEntryTest : public TunerTest, public ::testing::WithParamInterface<BaseCase> {};

TEST_P(SmbusBaseEntryTest, TakesOrRefuses) {
  const BaseCase& c = GetParam();
  // A first base of 0x1234 shows that a refusal really falls back to 0x5000.
  const TunerRun run = Run(std::string("focus 1024\nsettext 1024 0x1234\nfocus 1014\n") + "focus 1024\nsettext 1024 " +
                           c.text + "\nfocus 1014\ndump\n");
  EXPECT_EQ(SmbusBase, c.base) << "text \"" << c.text << "\"";
  EXPECT_EQ(DumpLine(run.output, IDC_SMBUS_BASE_EDIT), std::string("control 1024 edit \"") + c.text + "\"")
      << "the text is kept as typed";
}

const BaseCase kBaseCases[] = {
    // Taken: decimal and "0x" with lower-case digits, up to 0xFFFF.
    {"Decimal", "20480", 0x5000},
    {"Hexadecimal", "0x5000", 0x5000},
    {"ShortHexadecimal", "0x1f0", 0x01F0},
    {"DecimalZero", "0", 0x0000},
    {"LargestDecimal", "65535", 0xFFFF},
    {"LargestHexadecimal", "0xffff", 0xFFFF},
    // Refused, back to 0x5000: no digits, other characters, beyond 16 bits.
    {"Empty", "", 0x5000},
    {"Letters", "base", 0x5000},
    {"PrefixAlone", "0x", 0x5000},
    {"UpperCaseX", "0X5010", 0x5000},
    {"UpperCaseDigits", "0x5A00", 0x5000},
    {"LetterBeyondF", "0x5g", 0x5000},
    {"DecimalWithLetters", "12ab", 0x5000},
    {"DecimalAbove16Bits", "65536", 0x5000},
    {"HexadecimalAbove16Bits", "0x10000", 0x5000},
    // The decimal form as the dialog manager reads it: blanks before and after the digits
    // are passed over, a blank among them or before the "0x" prefix is not.
    {"LeadingBlank", " 2048", 2048},
    {"TrailingBlank", "2048 ", 2048},
    {"BlanksAround", "  2048  ", 2048},
    {"BlankAmongDigits", "20 48", 0x5000},
    {"BlanksOnly", "   ", 0x5000},
    {"BlankBeforePrefix", " 0x5010", 0x5000},
    {"BlankAfterHexadecimal", "0x5010 ", 0x5000},
    // Only the first 9 characters count.
    {"NineCharacters", "0x0005010", 0x5010},
    {"TenthCharacterCut", "0x00050109", 0x5010},
    {"TenthDecimalCut", "0000204809", 20480},
    {"NinthCharacterBlank", "2048     9", 2048},
};

INSTANTIATE_TEST_SUITE_P(Tuner, SmbusBaseEntryTest, ::testing::ValuesIn(kBaseCases),
                         [](const ::testing::TestParamInfo<BaseCase>& param_info) { return param_info.param.name; });

// The base in force is where the next transaction goes.
TEST_F(TunerTest, TransactionsGoToTheEnteredBase) {
  const TunerRun run = Run("focus 1024\nsettext 1024 0x5010\nfocus 1014\nselect 1016 2\n");
  const std::vector<std::string> trace = TraceOfScriptLine(run.trace, 4);
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.front(), "out8 5010 ff");
  EXPECT_THAT(trace, Contains("in8 5010 ff *65535")) << "nothing answers there: each wait runs out";
}

}  // namespace
}  // namespace dispkit::zanrik_test
