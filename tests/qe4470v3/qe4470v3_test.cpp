// qe4470v3 on the virtual board: start-up reads, bit flips, group changes, and what each command writes.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "board/virtual_board.h"
#include "platform/dialog_engine.h"
#include "platform/dialog_frontend.h"
#include "platform/said_once.h"
#include "platform/wide_text.h"
#include "platform/trace.h"
#include "qe4470v3/qe4470v3.h"
#include "qe4470v3/resources.h"
#include "tests/support/qe4470_board_fixture.h"
#include "tests/support/serial_wire_decode.h"

namespace dispkit {
namespace {

using qe4470v3::Editor;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Runs the modal loop as the test says, and keeps the message boxes instead of showing them.
class TestFrontEnd : public DialogFrontEnd {
 public:
  explicit TestFrontEnd(std::function<void(Dialog&)> body, std::vector<std::string>& messages)
      : body_(std::move(body)), messages_(messages) {}
  void RunModal(Dialog& dialog) override {
    body_(dialog);
    if (!dialog.ended()) dialog.Close();
  }
  int ShowMessage(Dialog*, const std::wstring& text, const std::wstring&, UINT) override {
    messages_.push_back(WideToUtf8(text));
    return IDOK;
  }

 private:
  std::function<void(Dialog&)> body_;
  std::vector<std::string>& messages_;
};

int g_commands = 0;  // WM_COMMANDs the editor got, for the tests that count its writes
BOOL CALLBACK CountingProc(HWND dialog, UINT message, WPARAM first, LPARAM second) {
  if (message == WM_COMMAND) ++g_commands;
  return qe4470v3::EditorDialogProc(dialog, message, first, second);
}

struct SrAccess {
  int index;
  int value;
  bool operator==(const SrAccess&) const = default;
};

class Qe4470v3Test : public Qe4470BoardFixture {
 protected:
  void SetUp() override {
    Qe4470BoardFixture::SetUp();
    Editor = qe4470v3::EditorState{};
    g_commands = 0;
    TraceOpenMemory();
  }
  void TearDown() override {
    TraceClose();
    Qe4470BoardFixture::TearDown();
  }

  void SetSr(int index, int value) {
    image->SetBankRegister(board::Bank::kSr, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(value));
  }

  // Opens the editor's template 101 with `proc`; `body` plays the engineer.
  INT_PTR RunEditor(const std::function<void(Dialog&)>& body, DLGPROC proc = qe4470v3::EditorDialogProc) {
    SetFrontEnd(std::make_unique<TestFrontEnd>(body, messages));
    HINSTANCE instance = ModuleHandle(kQe4470v3Resources);
    HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(101), RT_DIALOG);
    EXPECT_NE(found, nullptr);
    return DialogBoxIndirectParamW(instance, static_cast<LPCDLGTEMPLATEW>(LoadResource(instance, found)), nullptr, proc,
                                   0);
  }

  // Port accesses since the last call.
  static std::vector<PortAccess> TakeAccesses() { return AccessesFromTrace(TraceTakeLines()); }

  static std::vector<SrAccess> SrAccesses(const std::vector<PortAccess>& accesses, PortAccess::Kind data_kind) {
    std::vector<SrAccess> pairs;
    for (std::size_t i = 1; i < accesses.size(); ++i) {
      const auto& index = accesses[i - 1];
      if (index.kind == PortAccess::kOut8 && index.port == 0x3C4 && accesses[i].port == 0x3C5 &&
          accesses[i].kind == data_kind)
        pairs.push_back({static_cast<int>(index.value), static_cast<int>(accesses[i].value)});
    }
    return pairs;
  }
  static std::vector<SrAccess> SrWrites(const std::vector<PortAccess>& a) { return SrAccesses(a, PortAccess::kOut8); }
  static std::vector<SrAccess> SrReads(const std::vector<PortAccess>& a) { return SrAccesses(a, PortAccess::kIn8); }
  static std::vector<std::string> Frames(const std::vector<PortAccess>& a) { return WireFrames(DecodeLineWrites(a)); }

  static std::string Text(Dialog& dialog, int id) { return WideToUtf8(dialog.Find(id)->text); }
  static std::vector<int> CheckedBits(Dialog& dialog) {
    std::vector<int> bits;
    for (int bit = 0; bit < 8; ++bit)
      if (dialog.Find(1007 + bit)->check == BST_CHECKED) bits.push_back(bit);
    return bits;
  }
  static std::vector<std::string> Items(Dialog& dialog, int id) {
    std::vector<std::string> items;
    for (const auto& item : dialog.Find(id)->items) items.push_back(WideToUtf8(item));
    return items;
  }

  std::vector<std::string> messages;
};

const int kCrIndexes[18] = {0x30, 0x5D, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66,
                            0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F};

// At start every register of both groups is read once, in table order, and nothing is
// written; "CR30" is selected and SR 0x30's value shown.
TEST_F(Qe4470v3Test, StartReadsBothGroupsOnceAndWritesNothing) {
  SetSr(0x30, 0xA5);
  SetSr(0x6F, 0x6F);
  SetEncoder(0x02, 0x3C);
  SetEncoder(0x7F, 0xC3);
  EXPECT_EQ(
      RunEditor([&](Dialog& dialog) {
        const auto accesses = TakeAccesses();
        std::vector<int> indexes;
        for (const auto& read : SrReads(accesses)) indexes.push_back(read.index);
        EXPECT_THAT(indexes, ElementsAreArray(kCrIndexes));
        EXPECT_THAT(SrWrites(accesses), IsEmpty());
        std::vector<std::string> reads;
        for (int reg = 0; reg < 128; ++reg) {
          char frame[32];
          std::snprintf(frame, sizeof frame, "S 40 %02x Sr 41 ff P", 0x80 + reg);
          reads.push_back(frame);
        }
        EXPECT_EQ(Frames(accesses), reads) << "128 read frames and no write frame";
        for (const auto& access : accesses)
          EXPECT_TRUE(access.port == 0x3C4 || access.port == 0x3C5 || access.port == 0x3D4 || access.port == 0x3D5)
              << ToString(access);

        EXPECT_THAT(Items(dialog, 1016), ElementsAre("CR", "QE4470 Reg"));
        EXPECT_EQ(dialog.Find(1016)->selection, 0);
        const auto labels = Items(dialog, 1018);
        ASSERT_EQ(labels.size(), 18u);
        EXPECT_EQ(labels[0], "CR30");
        EXPECT_EQ(labels[1], "CR5D");
        EXPECT_EQ(labels[17], "CR6F");
        EXPECT_EQ(dialog.Find(1018)->selection, 0);
        EXPECT_EQ(Text(dialog, 1019), "165");
        EXPECT_EQ(Text(dialog, 1022), "0xa5");
        EXPECT_THAT(CheckedBits(dialog), ElementsAre(0, 2, 5, 7));
      }),
      0);
  EXPECT_EQ(Editor.CrGroup.ValueImage[17], 0x6F);
  EXPECT_EQ(Editor.EncoderGroup.ValueImage[0x02], 0x3C);
  EXPECT_EQ(Editor.EncoderGroup.ValueImage[0x7F], 0xC3);
  EXPECT_THAT(messages, IsEmpty());
}

// A bit box inverts its one bit of CurrentValue, then the value is shown three ways,
// stored and written to the selected register: SR 0x30 in "CR", encoder register 5 in
// "QE4470 Reg".
TEST_F(Qe4470v3Test, BitBoxFlipsItsBitShowsStoresAndWrites) {
  struct Case {
    int group;
    int box;
    int value;  // from 0x12
    const char* decimal;
    const char* hex;
    std::vector<int> bits;
  };
  const Case cases[] = {
      {0, 1014, 0x92, "146", "0x92", {1, 4, 7}}, {0, 1007, 0x13, "19", "0x13", {0, 1, 4}},
      {0, 1008, 0x10, "16", "0x10", {4}},        {0, 1011, 0x02, "2", "0x2", {1}},
      {0, 1013, 0x52, "82", "0x52", {1, 4, 6}},  {1, 1014, 0x92, "146", "0x92", {1, 4, 7}},
      {1, 1009, 0x16, "22", "0x16", {1, 2, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    Editor = qe4470v3::EditorState{};
    SetSr(0x30, 0x12);
    SetEncoder(0x05, 0x12);
    RunEditor([&](Dialog& dialog) {
      if (c.group == 1) {
        dialog.Select(1016, 1);
        dialog.Select(1018, 5);
      }
      TakeAccesses();
      dialog.Click(c.box);
      EXPECT_EQ(Text(dialog, 1019), c.decimal);
      EXPECT_EQ(Text(dialog, 1022), c.hex);
      EXPECT_EQ(CheckedBits(dialog), c.bits);
      const auto accesses = TakeAccesses();
      if (c.group == 0) {
        EXPECT_THAT(SrWrites(accesses), ElementsAre(SrAccess{0x30, c.value}));
        EXPECT_THAT(Frames(accesses), IsEmpty());
      } else {
        char frame[32];
        std::snprintf(frame, sizeof frame, "S 40 85 %02x P", c.value);
        EXPECT_THAT(Frames(accesses), ElementsAre(frame));
        EXPECT_THAT(SrWrites(accesses), IsEmpty());
      }
    });
    if (c.group == 0) {
      EXPECT_EQ(image->GetBankRegister(board::Bank::kSr, 0x30), c.value);
      EXPECT_EQ(Editor.CrGroup.ValueImage[0], c.value);
    } else {
      EXPECT_EQ(Encoder(0x05), c.value);
      EXPECT_EQ(Editor.EncoderGroup.ValueImage[5], c.value);
    }
  }
}

// "CR" goes to the SR ports whatever its labels say: nothing reaches 0x3D4/0x3D5.
TEST_F(Qe4470v3Test, CrGroupIsWrittenThroughTheSrPorts) {
  SetSr(0x5D, 0x40);
  image->SetBankRegister(board::Bank::kCr, 0x5D, 0xEE);
  RunEditor([&](Dialog& dialog) {
    dialog.Select(1018, 1);
    TakeAccesses();
    dialog.Click(1007);
    EXPECT_THAT(TakeAccesses(),
                ElementsAre(PortAccess{PortAccess::kOut8, 0x3C4, 0x5D}, PortAccess{PortAccess::kOut8, 0x3C5, 0x41}));
  });
  EXPECT_EQ(image->GetBankRegister(board::Bank::kSr, 0x5D), 0x41);
  EXPECT_EQ(image->GetBankRegister(board::Bank::kCr, 0x5D), 0xEE);
}

// A group change keeps the list position: the new group's register there is shown from
// the start-up copy and written back, without reading the hardware. List position 2 of
// "CR" is "CR60" (the table runs 0x30, 0x5D, 0x60, ...), so it is "CR60" that becomes
// "Index02 Scaling/Chroma Filter"; "CR62" is position 4 and becomes "Index04 Output Mode".
TEST_F(Qe4470v3Test, GroupChangeCarriesThePositionOver) {
  SetSr(0x60, 0x21);
  SetSr(0x62, 0x62);
  SetSr(0x63, 0x77);
  SetEncoder(0x02, 0x3C);
  SetEncoder(0x04, 0x44);
  RunEditor([&](Dialog& dialog) {
    // Changed by someone else after start: not noticed, the start-up copy is shown and
    // written back over it.
    SetSr(0x62, 0xEE);
    SetEncoder(0x04, 0xEE);
    TakeAccesses();
    dialog.Select(1018, 4);
    EXPECT_EQ(Text(dialog, 1018), "CR62");
    EXPECT_EQ(Text(dialog, 1019), "98");
    auto accesses = TakeAccesses();
    EXPECT_THAT(SrReads(accesses), IsEmpty());
    EXPECT_THAT(SrWrites(accesses), ElementsAre(SrAccess{0x62, 0x62}));
    EXPECT_EQ(image->GetBankRegister(board::Bank::kSr, 0x62), 0x62);
    dialog.Select(1016, 1);
    EXPECT_EQ(Text(dialog, 1018), "Index04 Output Mode");
    EXPECT_EQ(Text(dialog, 1019), "68");
    EXPECT_THAT(Frames(TakeAccesses()), ElementsAre("S 40 84 44 P"));
    EXPECT_EQ(Encoder(0x04), 0x44);
    dialog.Select(1016, 0);
    dialog.Select(1018, 2);
    EXPECT_EQ(Text(dialog, 1018), "CR60");
    EXPECT_THAT(SrWrites(TakeAccesses()), ElementsAre(SrAccess{0x62, 0x62}, SrAccess{0x60, 0x21}))
        << "back at CR62, then choosing an index writes it back";

    dialog.Select(1016, 1);
    const auto labels = Items(dialog, 1018);
    ASSERT_EQ(labels.size(), 128u);
    EXPECT_EQ(labels[0x00], "Index00 Input Frame Format");
    EXPECT_EQ(labels[0x1A], "Index1A");
    EXPECT_EQ(labels[0x1B], "Index1B Version ID");
    EXPECT_EQ(labels[0x25], "Index25");
    EXPECT_EQ(labels[0x4B], "Index4B Delta");
    EXPECT_EQ(labels[0x7F], "Index7F");
    EXPECT_EQ(dialog.Find(1018)->selection, 2);
    EXPECT_EQ(Text(dialog, 1018), "Index02 Scaling/Chroma Filter");
    EXPECT_EQ(Text(dialog, 1019), "60");
    accesses = TakeAccesses();
    EXPECT_THAT(Frames(accesses), ElementsAre("S 40 82 3c P"));
    EXPECT_THAT(SrWrites(accesses), IsEmpty());
    EXPECT_THAT(SrReads(accesses), IsEmpty());

    dialog.Select(1018, 5);
    TakeAccesses();
    dialog.Select(1016, 0);
    EXPECT_EQ(Text(dialog, 1018), "CR63");
    EXPECT_EQ(Text(dialog, 1019), "119");
    accesses = TakeAccesses();
    EXPECT_THAT(SrWrites(accesses), ElementsAre(SrAccess{0x63, 0x77}));
    EXPECT_THAT(Frames(accesses), IsEmpty());
  });
  EXPECT_EQ(Encoder(0x02), 0x3C);
}

// Controls with no action of their own, Enter, Esc and unknown commands write the
// unchanged value to the selected register once for every WM_COMMAND they cause.
TEST_F(Qe4470v3Test, EveryOtherCommandWritesTheUnchangedValueOnceMore) {
  struct Case {
    const char* name;
    int group;
    std::function<void(Dialog&)> action;
  };
  const Case cases[] = {
      {"H -", 0, [](Dialog& d) { d.Click(1034); }},
      {"H +", 0, [](Dialog& d) { d.Click(1035); }},
      {"V -", 0, [](Dialog& d) { d.Click(1036); }},
      {"V +", 0, [](Dialog& d) { d.Click(1037); }},
      {"digit into H", 0, [](Dialog& d) { d.Type(1028, L"5"); }},
      {"digits into V", 0, [](Dialog& d) { d.Type(1029, L"42"); }},
      {"Enter", 0, [](Dialog& d) { d.Key(DialogKey::kEnter); }},
      {"Esc", 0, [](Dialog& d) { d.Key(DialogKey::kEscape); }},
      {"unknown control", 0, [](Dialog& d) { d.Command(1099, 0); }},
      {"list drop-down", 0, [](Dialog& d) { d.Command(1018, CBN_DROPDOWN); }},
      {"H + on the encoder", 1, [](Dialog& d) { d.Click(1035); }},
      {"digits into H on the encoder", 1, [](Dialog& d) { d.Type(1028, L"12"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Editor = qe4470v3::EditorState{};
    SetSr(0x30, 0x12);
    SetEncoder(0x00, 0x34);
    RunEditor(
        [&](Dialog& dialog) {
          if (c.group == 1) dialog.Select(1016, 1);
          TakeAccesses();
          const int before = g_commands;
          c.action(dialog);
          const auto commands = static_cast<std::size_t>(g_commands - before);
          EXPECT_GT(commands, 0u);
          const auto accesses = TakeAccesses();
          if (c.group == 0) {
            EXPECT_EQ(SrWrites(accesses), std::vector<SrAccess>(commands, SrAccess{0x30, 0x12}));
            EXPECT_EQ(accesses.size(), 2u * commands) << "nothing but the writes";
            EXPECT_EQ(Text(dialog, 1019), "18");
          } else {
            EXPECT_EQ(Frames(accesses), std::vector<std::string>(commands, "S 40 80 34 P"));
            EXPECT_THAT(SrWrites(accesses), IsEmpty());
            EXPECT_EQ(Text(dialog, 1019), "52");
          }
        },
        CountingProc);
  }
}

// A position of 18 or more carried over into "CR" selects no register: nothing is read
// or written and the value stays shown until a register is picked.
TEST_F(Qe4470v3Test, CarriedOverPositionWithoutARegisterSelectsNothing) {
  SetEncoder(0x64, 0x5E);
  SetEncoder(0x03, 0x0F);
  SetSr(0x61, 0x99);
  RunEditor([&](Dialog& dialog) {
    dialog.Select(1016, 1);
    dialog.Select(1018, 100);
    TakeAccesses();

    dialog.Select(1016, 0);
    EXPECT_EQ(Items(dialog, 1018).size(), 18u);
    EXPECT_EQ(dialog.Find(1018)->selection, -1);
    EXPECT_EQ(Text(dialog, 1019), "94");
    dialog.Click(1014);  // changes only what is shown
    EXPECT_EQ(Text(dialog, 1019), "222");
    dialog.Key(DialogKey::kEscape);
    EXPECT_THAT(TakeAccesses(), IsEmpty());
    EXPECT_EQ(Editor.CrGroup.SelectedPosition, -1);

    // Back to the encoder while "CR" has no selection: none there either.
    dialog.Select(1016, 1);
    EXPECT_EQ(dialog.Find(1018)->selection, -1);
    EXPECT_THAT(TakeAccesses(), IsEmpty());

    // Picking a register restores normal working.
    dialog.Select(1018, 3);
    EXPECT_EQ(Text(dialog, 1019), "15");
    EXPECT_THAT(Frames(TakeAccesses()), ElementsAre("S 40 83 0f P"));
    dialog.Select(1016, 0);
    EXPECT_EQ(Text(dialog, 1018), "CR61");
    EXPECT_THAT(SrWrites(TakeAccesses()), ElementsAre(SrAccess{0x61, 0x99}));
  });
  EXPECT_EQ(Encoder(0x64), 0x5E);
  for (int p = 0; p < 18; ++p) EXPECT_EQ(Editor.CrGroup.ValueImage[p], p == 3 ? 0x99 : 0) << p;
}

// A group list without a selection: the message, an empty index list and no access until
// a group is chosen again.
TEST_F(Qe4470v3Test, GroupListWithoutSelectionShowsTheMessageAndTouchesNothing) {
  SetSr(0x64, 0x44);
  RunEditor([&](Dialog& dialog) {
    dialog.Type(1016, L"x");
    TakeAccesses();
    dialog.Command(1016, CBN_SELCHANGE);
    EXPECT_THAT(messages, ElementsAre("Initialize Dialog Combox Failed !"));
    EXPECT_THAT(Items(dialog, 1018), IsEmpty());
    dialog.Click(1010);
    EXPECT_EQ(Text(dialog, 1022), "0x8");
    EXPECT_THAT(TakeAccesses(), IsEmpty());

    dialog.Select(1016, 0);
    EXPECT_EQ(Items(dialog, 1018).size(), 18u);
    dialog.Select(1018, 6);
    EXPECT_EQ(Text(dialog, 1022), "0x44");
    EXPECT_THAT(SrWrites(TakeAccesses()), ElementsAre(SrAccess{0x64, 0x44}));
  });
  EXPECT_EQ(messages.size(), 1u);
}

// A serial bus that is busy at start leaves the encoder's copy at 0; an absent encoder
// reads as 0xFF. No box says so, but one line on standard error does, naming what CR A0
// showed; an encoder that answers gets no line.
TEST_F(Qe4470v3Test, SerialBusFaultsAtStartAreSaidOnceOnStandardError) {
  struct Case {
    const char* fault;  // "" for none
    int shown;
    const char* said;
  };
  const Case cases[] = {
      {"serial-data-low", 0,
       "qe4470v3: the serial bus on CR A0 was never free (CR A0 reads 0x17: the data line stays low); the QE4470 "
       "registers shown are 0, not from the encoder\n"},
      {"serial-clock-low", 0,
       "qe4470v3: the serial bus on CR A0 was never free (CR A0 reads 0x1b: the clock line stays low); the QE4470 "
       "registers shown are 0, not from the encoder\n"},
      {"qe4470-absent", 0xFF,
       "qe4470v3: the QE4470 at 0x20 does not answer on CR A0 (every register reads 0xff); the registers shown are "
       "not from it\n"},
      {"", 0x5A, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Editor = qe4470v3::EditorState{};
    SetEncoder(0x09, 0x5A);
    const bool faulty = *c.fault != '\0';
    if (faulty) SetFault(c.fault, true);
    SetSr(0x30, 0x31);
    BeginSaidOnce("qe4470v3");
    testing::internal::CaptureStderr();
    RunEditor([&](Dialog& dialog) {
      EXPECT_EQ(Text(dialog, 1019), "49") << "the SR bank is read as always";
      dialog.Select(1016, 1);
      dialog.Select(1018, 9);
      EXPECT_EQ(Text(dialog, 1019), std::to_string(c.shown));
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
    EXPECT_THAT(TraceTakeLines(), Each(Not(HasSubstr("CR A0"))));
    if (!faulty) continue;
    for (int reg = 0; reg < 128; ++reg) ASSERT_EQ(Editor.EncoderGroup.ValueImage[reg], c.shown) << reg;
    EXPECT_THAT(messages, IsEmpty());
    SetFault(c.fault, false);
    EXPECT_EQ(Encoder(0x09), 0x5A) << "a busy bus drops the write";
  }
}

// WinMain runs template 101 and returns 0 when the dialog is closed.
TEST_F(Qe4470v3Test, WinMainRunsTemplate101AndExitsWithZero) {
  HINSTANCE instance = ModuleHandle(kQe4470v3Resources);
  const auto* tmpl =
      static_cast<LPCDLGTEMPLATEW>(LoadResource(instance, FindResourceW(instance, MAKEINTRESOURCEW(101), RT_DIALOG)));
  ASSERT_NE(tmpl, nullptr);
  EXPECT_EQ(WideToUtf8(tmpl->caption), "QE4470V3");
  EXPECT_EQ(tmpl->cx, 264);
  EXPECT_EQ(tmpl->cy, 103);
  EXPECT_EQ(WideToUtf8(tmpl->font_face), "MS Sans Serif");
  EXPECT_EQ(tmpl->font_size, 8);
  EXPECT_EQ(tmpl->item_count, 33u);
  EXPECT_EQ(tmpl->style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT),
            WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT);
  for (std::size_t i = 0; i < tmpl->item_count; ++i) {
    const DLGITEMTEMPLATE& item = tmpl->items[i];
    if (item.id == 1016 || item.id == 1018) {
      EXPECT_EQ(item.style & 0x3, static_cast<DWORD>(CBS_DROPDOWN)) << item.id << ": a list with an edit field";
    }
  }

  SetSr(0x5D, 0x80);
  SetDialogScriptForTest("select 1018 1\nclick 1007\nclose\nclick 1008\n");
  EXPECT_EQ(WinMain(instance, nullptr, nullptr, 0), 0);
  TakeDialogOutputForTest();
  EXPECT_EQ(image->GetBankRegister(board::Bank::kSr, 0x5D), 0x81) << "nothing after the close";
}

}  // namespace
}  // namespace dispkit
