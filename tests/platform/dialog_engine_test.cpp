// The dialog engine's message semantics, as a table of cases over the test template.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dialog_test_support.h"

namespace dispkit::dialog_test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

struct EngineCase {
  const char* name;
  std::function<void()> install;  // hooks of the case
  const char* script;
  std::vector<std::string> log;
  std::string output;  // standard output; "*" when not checked
  INT_PTR result;
};

void LogCheck(HWND dialog, int id) {
  g_recorder.log.push_back("check " + std::to_string(id) + "=" +
                           std::to_string(SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0)));
}

void FillSorted(HWND dialog) {
  for (const wchar_t* s : {L"SR", L"CR", L"SM Bus", L"GR"}) {
    SendDlgItemMessageW(dialog, IDC_SORTED, CB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(s));
  }
}

const std::vector<EngineCase>& Cases() {
  static const std::vector<EngineCase> cases = {
      // ---- Notifications are raised inside the call that causes them ----
      {"SetDlgItemIntOnAnEditSendsUpdateThenChangeBeforeItReturns",
       [] {
         g_recorder.on_init = [](HWND d) {
           g_recorder.log.push_back("set");
           SetDlgItemInt(d, IDC_EDIT, 42, FALSE);
           g_recorder.log.push_back("set returned");
           return TRUE;
         };
       },
       "",
       {"init", "set", "1000 EN_UPDATE \"42\"", "1000 EN_CHANGE \"42\"", "set returned", "1000 EN_SETFOCUS", "close"},
       "",
       0},
      {"AHandlerThatSetsTheSameTextAgainIsReEnteredInsideTheOuterCall",
       [] {
         g_recorder.on_init = [](HWND d) {
           SetDlgItemInt(d, IDC_EDIT, 150, FALSE);
           g_recorder.log.push_back("set returned");
           return FALSE;  // no first focus
         };
         g_recorder.on_command = [](HWND d, int id, int code) {
           if (id == IDC_EDIT && code == EN_UPDATE && GetDlgItemInt(d, IDC_EDIT, nullptr, FALSE) > 99) {
             SetDlgItemInt(d, IDC_EDIT, 99, FALSE);  // clamp
           }
         };
       },
       "dump",
       {"init", "1000 EN_UPDATE \"150\"", "1000 EN_UPDATE \"99\"", "1000 EN_CHANGE \"99\"", "1000 EN_CHANGE \"99\"",
        "set returned", "close"},
       "*",
       0},
      {"StaticsChecksAndListsChangedByTheProgramSendNothing",
       [] {
         g_recorder.on_init = [](HWND d) {
           SetDlgItemTextW(d, IDC_LABEL, L"x");
           SetDlgItemInt(d, IDC_PLAIN, 7, FALSE);
           CheckRadioButton(d, IDC_SOLO_A, IDC_PAIR_B, IDC_PAIR_A);
           SendDlgItemMessageW(d, IDC_CHECK, BM_SETCHECK, 1, 0);
           FillSorted(d);
           SendDlgItemMessageW(d, IDC_SORTED, CB_SETCURSEL, 2, 0);
           return TRUE;
         };
       },
       "",
       {"init", "1000 EN_SETFOCUS", "close"},
       "",
       0},

      // ---- What the user does ----
      {"TypingIntoANumberEditRefusesNonDigitsAndNotifiesPerAcceptedCharacter",
       nullptr,
       "type 1000 1a2",
       {"init", "1000 EN_SETFOCUS", "1000 EN_UPDATE \"1\"", "1000 EN_CHANGE \"1\"", "1000 EN_UPDATE \"12\"",
        "1000 EN_CHANGE \"12\"", "close"},
       "",
       0},
      {"SettextIsOnePasteThatANumberEditDoesNotFilter",
       nullptr,
       "settext 1000 1a2",
       {"init", "1000 EN_SETFOCUS", "1000 EN_UPDATE \"1a2\"", "1000 EN_CHANGE \"1a2\"", "close"},
       "",
       0},
      {"AnAutoCheckBoxTogglesBeforeBnClicked",
       [] {
         g_recorder.on_command = [](HWND d, int id, int code) {
           if (code == BN_CLICKED) LogCheck(d, id);
         };
       },
       "click 1005\nclick 1005",
       {"init", "1000 EN_SETFOCUS", "1005 BN_CLICKED", "check 1005=1", "1005 BN_CLICKED", "check 1005=0", "close"},
       "",
       0},
      {"AnAutoRadioWithItsOwnGroupStyleLeavesTheOthersChecked",
       [] {
         g_recorder.on_command = [](HWND d, int, int code) {
           if (code != BN_CLICKED) return;
           for (int id = IDC_SOLO_A; id <= IDC_PAIR_B; ++id) LogCheck(d, id);
         };
       },
       "click 1006\nclick 1007",
       {"init", "1000 EN_SETFOCUS", "1006 BN_CLICKED", "check 1006=1", "check 1007=0", "check 1008=0", "check 1009=0",
        "1007 BN_CLICKED", "check 1006=1", "check 1007=1", "check 1008=0", "check 1009=0", "close"},
       "",
       0},
      {"AnAutoRadioInASharedGroupUnchecksItsPartner",
       [] {
         g_recorder.on_command = [](HWND d, int, int code) {
           if (code != BN_CLICKED) return;
           LogCheck(d, IDC_PAIR_A);
           LogCheck(d, IDC_PAIR_B);
         };
       },
       "click 1008\nclick 1009",
       {"init", "1000 EN_SETFOCUS", "1008 BN_CLICKED", "check 1008=1", "check 1009=0", "1009 BN_CLICKED",
        "check 1008=0", "check 1009=1", "close"},
       "",
       0},
      {"EnterAndEscArriveAsIdokAndIdcancel",
       nullptr,
       "key enter\nkey esc",
       {"init", "1000 EN_SETFOCUS", "1 BN_CLICKED (no control)", "2 BN_CLICKED (no control)", "close"},
       "",
       0},
      {"EnterClicksTheFocusedPushButton",
       nullptr,
       "focus 1010\nkey enter",
       {"init", "1000 EN_SETFOCUS", "1000 EN_KILLFOCUS", "1010 BN_CLICKED", "close"},
       "",
       0},
      {"TabMovesTheFocusWithKillThenSetNotifications",
       nullptr,
       "key tab\nkey tab",
       {"init", "1000 EN_SETFOCUS", "1000 EN_KILLFOCUS", "1001 EN_SETFOCUS", "1001 EN_KILLFOCUS", "1003 CBN_SETFOCUS",
        "close"},
       "",
       0},
      {"WithoutInitResultOneNothingGetsTheFocus",
       [] { g_recorder.on_init = [](HWND) { return FALSE; }; },
       "focus 1003",
       {"init", "1003 CBN_SETFOCUS", "close"},
       "",
       0},
      {"SelectSetsTheSelectionThenSendsCbnSelchange",
       [] {
         g_recorder.on_init = [](HWND d) {
           FillSorted(d);
           return FALSE;
         };
         g_recorder.on_command = [](HWND d, int, int) {
           g_recorder.log.push_back("sel=" + std::to_string(SendDlgItemMessageW(d, IDC_SORTED, CB_GETCURSEL, 0, 0)) +
                                    " text=" + ItemText(d, IDC_SORTED));
         };
       },
       "select 1003 2",
       {"init", "1003 CBN_SELCHANGE", "sel=2 text=SM Bus", "close"},
       "",
       0},
      {"EditingADropDownComboClearsItsSelectionFirst",
       [] {
         g_recorder.on_init = [](HWND d) {
           FillSorted(d);
           SendDlgItemMessageW(d, IDC_SORTED, CB_SETCURSEL, 1, 0);
           return FALSE;
         };
         g_recorder.on_command = [](HWND d, int, int) {
           g_recorder.log.push_back("sel=" + std::to_string(SendDlgItemMessageW(d, IDC_SORTED, CB_GETCURSEL, 0, 0)) +
                                    " text=" + ItemText(d, IDC_SORTED));
         };
       },
       "settext 1003 GR\ntype 1003 x",
       {"init", "1003 CBN_EDITUPDATE", "sel=-1 text=GR", "1003 CBN_EDITCHANGE", "sel=-1 text=GR", "1003 CBN_EDITUPDATE",
        "sel=-1 text=GRx", "1003 CBN_EDITCHANGE", "sel=-1 text=GRx", "close"},
       "",
       0},
      {"StaticsSendNothingWhenClicked", nullptr, "click 1002", {"init", "1000 EN_SETFOCUS", "close"}, "", 0},
      {"CommandSendsExactlyOneMessage",
       nullptr,
       "command 4242 0x300\ncommand 1005 7",
       {"init", "1000 EN_SETFOCUS", "4242 768 (no control)", "1005 7", "close"},
       "",
       0},

      {"ADialogOpenedByAHandlerTakesTheNextLinesAndTheOuterOneResumesAfterIt",
       [] {
         g_recorder.on_command = [](HWND, int id, int) {
           if (id != IDC_PUSH) return;
           const HINSTANCE instance = ModuleHandle(kDialogTestResources);
           const auto* inner = static_cast<LPCDLGTEMPLATEW>(
               LoadResource(instance, FindResourceW(instance, MAKEINTRESOURCEW(IDD_EXTENDED), RT_DIALOG)));
           const INT_PTR result = DialogBoxIndirectParamW(instance, inner, nullptr, RecordingProc, 0);
           g_recorder.log.push_back("inner returned " + std::to_string(result));
         };
       },
       "click 1010\nclick 1023\nclose\nclick 1005",
       {"init", "1000 EN_SETFOCUS", "1010 BN_CLICKED", "init", "1023 BN_CLICKED", "close", "inner returned 0",
        "1005 BN_CLICKED", "close"},
       "",
       0},

      // ---- How the dialog ends ----
      {"CloseSendsWmCloseAndTheRestOfTheScriptIsIgnored",
       nullptr,
       "close\nclick 1005\nfrob",
       {"init", "1000 EN_SETFOCUS", "close"},
       "",
       0},
      {"PostQuitMessageDuringInitEndsTheDialogAfterItsMessageBox",
       [] {
         g_recorder.on_init = [](HWND d) {
           MessageBoxW(d, L"Resiatry [DisplayDevice] set wrong!", nullptr, MB_OK);
           PostQuitMessage(7);
           return FALSE;
         };
       },
       "click 1005",
       {"init"},
       "message: Resiatry [DisplayDevice] set wrong!\n",
       7},
      {"PostQuitMessageInAHandlerEndsTheDialogAfterThatMessage",
       [] {
         g_recorder.on_command = [](HWND, int id, int) {
           if (id == IDC_PUSH) PostQuitMessage(0);
         };
       },
       "click 1010\nclick 1005",
       {"init", "1000 EN_SETFOCUS", "1010 BN_CLICKED"},
       "",
       0},
      {"EndDialogInsideANestedNotificationEndsAfterTheOuterMessage",
       [] {
         g_recorder.on_command = [](HWND d, int id, int code) {
           if (id == IDC_MIRROR && code == EN_UPDATE) EndDialog(d, 5);
         };
       },
       "settext 1001 x\nclick 1005",
       {"init", "1000 EN_SETFOCUS", "1001 EN_UPDATE \"x\"", "1001 EN_CHANGE \"x\""},
       "",
       5},
      {"AnUnhandledCloseBecomesIdcancelAndTheEndOfTheScriptStillEndsTheDialog",
       [] { g_recorder.on_close = [](HWND) { return FALSE; }; },
       "close",
       {"init", "1000 EN_SETFOCUS", "close", "2 BN_CLICKED (no control)", "close", "2 BN_CLICKED (no control)"},
       "",
       0},
  };
  return cases;
}

void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

class DialogEngineTest : public ::testing::TestWithParam<EngineCase> {
 protected:
  void SetUp() override { g_recorder = Recorder{}; }
};

TEST_P(DialogEngineTest, ProcedureReceivesWhatThePlatformSends) {
  const EngineCase& c = GetParam();
  if (c.install) c.install();
  const INT_PTR result = RunDialog(c.script);
  EXPECT_THAT(g_recorder.log, ElementsAreArray(c.log));
  if (c.output != "*") {
    EXPECT_EQ(TakeDialogOutputForTest(), c.output);
  }
  EXPECT_EQ(result, c.result);
}

INSTANTIATE_TEST_SUITE_P(Cases, DialogEngineTest, ::testing::ValuesIn(Cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

class DialogCallsTest : public ::testing::Test {
 protected:
  void SetUp() override { g_recorder = Recorder{}; }
  // Runs `body` inside WM_INITDIALOG of the test template.
  void InDialog(std::function<void(HWND)> body) {
    g_recorder.on_init = [body](HWND d) {
      body(d);
      return FALSE;
    };
    RunDialog("");
  }
};

// GetDlgItemInt (unsigned unless marked): leading blanks, digits up to the first other
// character, 0 and "not translated" when there is no number or it does not fit.
TEST_F(DialogCallsTest, GetDlgItemIntReadsTheTextAsTheDialogManagerDoes) {
  struct IntCase {
    const wchar_t* text;
    BOOL is_signed;
    UINT value;
    BOOL translated;
  };
  const IntCase cases[] = {
      {L"", FALSE, 0, FALSE},
      {L"abc", FALSE, 0, FALSE},
      {L"20480", FALSE, 20480, TRUE},
      {L"  12x", FALSE, 12, TRUE},
      {L"4294967295", FALSE, 0xFFFFFFFFu, TRUE},
      {L"4294967296", FALSE, 0, FALSE},
      {L"-5", FALSE, 0, FALSE},
      {L"-5", TRUE, static_cast<UINT>(-5), TRUE},
      {L"2147483648", TRUE, 0, FALSE},
  };
  InDialog([&](HWND d) {
    for (const IntCase& c : cases) {
      SetDlgItemTextW(d, IDC_MIRROR, c.text);
      BOOL translated = 2;
      EXPECT_EQ(GetDlgItemInt(d, IDC_MIRROR, &translated, c.is_signed), c.value) << WideToUtf8(c.text);
      EXPECT_EQ(translated, c.translated) << WideToUtf8(c.text);
    }
    BOOL translated = TRUE;
    EXPECT_EQ(GetDlgItemInt(d, 4242, &translated, FALSE), 0u);
    EXPECT_FALSE(translated);
  });
}

TEST_F(DialogCallsTest, GetDlgItemTextWKeepsRoomForTheTerminatingZero) {
  InDialog([](HWND d) {
    SetDlgItemTextW(d, IDC_LABEL, L"0123456789AB");
    wchar_t buf[16];
    std::fill(std::begin(buf), std::end(buf), L'#');
    EXPECT_EQ(GetDlgItemTextW(d, IDC_LABEL, buf, 10), 9u);
    EXPECT_EQ(std::wstring(buf), L"012345678");
    EXPECT_EQ(GetDlgItemTextW(d, IDC_LABEL, buf, 1), 0u);
    EXPECT_EQ(buf[0], L'\0');
    SetDlgItemInt(d, IDC_LABEL, 0xFFFFFFFFu, FALSE);
    EXPECT_EQ(ItemText(d, IDC_LABEL), "4294967295");  // unsigned display
  });
}

TEST_F(DialogCallsTest, ComboListsInsertWithoutSortingAndAddWithSorting) {
  InDialog([](HWND d) {
    auto send = [d](UINT msg, WPARAM w, const wchar_t* s = nullptr) {
      return SendDlgItemMessageW(d, IDC_SORTED, msg, w, reinterpret_cast<LPARAM>(s));
    };
    auto items = [&] {
      std::vector<std::string> out;
      wchar_t buf[32];
      for (LRESULT i = 0; i < send(CB_GETCOUNT, 0); ++i) {
        send(CB_GETLBTEXT, static_cast<WPARAM>(i), buf);
        out.push_back(WideToUtf8(buf));
      }
      return out;
    };
    FillSorted(d);
    EXPECT_THAT(items(), ElementsAreArray({"SR", "CR", "SM Bus", "GR"}));  // CBS_SORT does not reorder inserts
    EXPECT_EQ(send(CB_INSERTSTRING, 1, L"x"), 1);
    EXPECT_EQ(send(CB_INSERTSTRING, 9, L"y"), CB_ERR);
    send(CB_RESETCONTENT, 0);
    EXPECT_EQ(send(CB_GETCOUNT, 0), 0);
    EXPECT_EQ(send(CB_GETCURSEL, 0), -1);
    for (const wchar_t* s : {L"b", L"C", L"a"}) send(CB_ADDSTRING, 0, s);
    EXPECT_THAT(items(), ElementsAreArray({"a", "b", "C"}));  // adding sorts, case aside
    EXPECT_EQ(send(CB_SETCURSEL, 1), 1);
    EXPECT_EQ(send(CB_GETCURSEL, 0), 1);
    EXPECT_EQ(ItemText(d, IDC_SORTED), "b");
    EXPECT_EQ(send(CB_SETCURSEL, 3), CB_ERR);  // outside the list: no selection
    EXPECT_EQ(send(CB_GETCURSEL, 0), -1);
  });
}

TEST_F(DialogCallsTest, CheckRadioButtonChecksOneAndClearsTheRestOfItsRange) {
  InDialog([](HWND d) {
    SendDlgItemMessageW(d, IDC_SOLO_A, BM_SETCHECK, BST_CHECKED, 0);
    SendDlgItemMessageW(d, IDC_CHECK, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_TRUE(CheckRadioButton(d, IDC_SOLO_A, IDC_PAIR_B, IDC_PAIR_A));
    std::vector<LRESULT> checks;
    for (int id = IDC_CHECK; id <= IDC_PAIR_B; ++id) checks.push_back(SendDlgItemMessageW(d, id, BM_GETCHECK, 0, 0));
    EXPECT_THAT(checks, ElementsAreArray({1, 0, 0, 1, 0}));  // the check box outside the range keeps its mark
  });
}

// Esc and a close box the procedure leaves alone both click the IDCANCEL control; when that
// control is disabled the dialog manager only beeps, and the procedure hears nothing.
TEST_F(DialogCallsTest, ADisabledCancelButtonTakesNeitherEscNorTheCloseBox) {
  g_recorder.on_close = [](HWND) { return FALSE; };
  EXPECT_EQ(RunDialog("key esc\nclose", IDD_CANCEL), 0);
  EXPECT_THAT(g_recorder.log, ElementsAreArray({"init", "1000 EN_SETFOCUS", "close", "close"}));
}

// WM_INITDIALOG's first parameter is the control that gets the focus when the procedure
// returns 1: the first with a tab stop (here the edit; the disabled Cancel button is none).
TEST_F(DialogCallsTest, InitDialogNamesTheControlThatGetsTheFocus) {
  for (const int dialog_id : {IDD_ENGINE, IDD_CANCEL}) {
    g_recorder = Recorder{};
    bool named_the_edit = false;
    g_recorder.on_init = [&](HWND d) {
      const DialogControl& edit = *Dialog::FromHandle(d)->Find(IDC_EDIT);
      named_the_edit = g_recorder.init_focus == reinterpret_cast<WPARAM>(Dialog::ControlHandle(edit));
      return TRUE;
    };
    RunDialog("", dialog_id);
    EXPECT_TRUE(named_the_edit) << dialog_id;
  }
}

// A button reports its focus (BN_SETFOCUS 6, BN_KILLFOCUS 7) only with BS_NOTIFY; the disabled
// Cancel button is no tab stop.
TEST_F(DialogCallsTest, AButtonWithTheNotifyStyleReportsItsFocus) {
  EXPECT_EQ(RunDialog("key tab\nkey tab", IDD_CANCEL), 0);
  EXPECT_THAT(g_recorder.log, ElementsAreArray({"init", "1000 EN_SETFOCUS", "1000 EN_KILLFOCUS", "1010 6", "1010 7",
                                                "1000 EN_SETFOCUS", "close"}));
}

TEST_F(DialogCallsTest, ControlHandlesComeWithEveryNotificationAndCallsOnDeadHandlesFail) {
  HWND seen = nullptr;
  g_recorder.on_command = [&](HWND d, int, int) { seen = d; };
  RunDialog("click 1005");
  ASSERT_NE(seen, nullptr);
  EXPECT_FALSE(EndDialog(seen, 0));  // the dialog is gone
  EXPECT_EQ(SendDlgItemMessageW(seen, IDC_CHECK, BM_GETCHECK, 0, 0), 0);
  EXPECT_FALSE(SetDlgItemTextW(seen, IDC_LABEL, L"x"));
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, nullptr, nullptr, RecordingProc, 0), -1);
}

}  // namespace
}  // namespace dispkit::dialog_test
