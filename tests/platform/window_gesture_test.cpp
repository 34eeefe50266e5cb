// The window front-end: each gesture reaches the dialog procedure as its script line does, message boxes block, geometry.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>

#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "platform/dialog_frontend.h"
#include "platform/wide_text.h"
#include "platform/trace.h"
#include "fake_x_server.h"
#include "window_test_support.h"

namespace dispkit::window_test {
namespace {

using ::testing::ElementsAre;

constexpr WORD kNote = 200, kNumber = 201, kText = 202, kCombo = 203, kCheck = 204, kFrame = 205, kRadioA = 206,
               kRadioB = 207, kPush = 208;
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// Every kind of control the programs use, with styles that change what a gesture does.
const DLGITEMTEMPLATE kItems[] = {
    {L"static", L"&Number", kChild | SS_NOTIFY, 0, 6, 6, 40, 8, kNote},
    {L"edit", L"", kChild | WS_BORDER | WS_TABSTOP | ES_NUMBER | ES_CENTER, 0, 50, 4, 40, 12, kNumber},
    {L"edit", L"", kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, 100, 4, 60, 12, kText},
    {L"combobox", L"", kChild | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN, 0, 6, 22, 80, 60, kCombo},
    {L"button", L"", kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 100, 22, 9, 10, kCheck},
    {L"button", L"Group", kChild | BS_GROUPBOX, 0, 6, 40, 100, 30, kFrame},
    {L"button", L"Alpha", kChild | WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON, 0, 12, 52, 40, 10, kRadioA},
    {L"button", L"Beta", kChild | BS_AUTORADIOBUTTON, 0, 56, 52, 40, 10, kRadioB},
    {L"button", L"Push", kChild | WS_GROUP | WS_TABSTOP | BS_PUSHBUTTON, 0, 120, 40, 40, 14, kPush},
    {L"button", L"OK", kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 120, 58, 40, 14, IDOK},
};
const DLGTEMPLATE kTemplate = {DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU,
                               0,
                               0,
                               0,
                               170,
                               80,
                               L"Window test",
                               8,
                               L"MS Sans Serif",
                               kItems,
                               std::size(kItems)};

struct Log {
  std::vector<std::string> lines;
  bool message_on_push = false;
  bool message_on_init = false;
  bool throw_on_push = false;
  bool retitle_on_push = false;
  bool stay_on_close = false;
};
Log g_log;

std::string Text(HWND dialog, int id) {
  wchar_t buf[64];
  GetDlgItemTextW(dialog, id, buf, 64);
  return WideToUtf8(buf);
}

// Logs every message with what the procedure can see of its control at that moment.
BOOL CALLBACK LoggingProc(HWND dialog, UINT msg, WPARAM wparam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      for (const wchar_t* s : {L"red", L"green", L"blue"}) {
        SendDlgItemMessageW(dialog, kCombo, CB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(s));
      }
      SendDlgItemMessageW(dialog, kCombo, CB_SETCURSEL, 0, 0);
      if (g_log.message_on_init) {
        MessageBoxW(dialog, L"Starting", nullptr, MB_OK);
        g_log.lines.push_back("message box returned");
      }
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wparam), code = HIWORD(wparam);
      std::string line = std::to_string(id) + " " + std::to_string(code) + " \"" + Text(dialog, id) + "\"";
      if (id == kCombo) line += " sel=" + std::to_string(SendDlgItemMessageW(dialog, kCombo, CB_GETCURSEL, 0, 0));
      if (id == kCheck || id == kRadioA || id == kRadioB) {
        line += " check=" + std::to_string(SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0));
      }
      g_log.lines.push_back(line);
      if (id == kPush && code == BN_CLICKED && g_log.message_on_push) {
        MessageBoxW(dialog, L"Pushed\r\n", nullptr, MB_OK);
        g_log.lines.push_back("message box returned");
      }
      if (id == kPush && g_log.throw_on_push) throw std::runtime_error("handler failed");
      if (id == kPush && g_log.retitle_on_push) SetDlgItemTextW(dialog, kFrame, L"Other &group");
      return TRUE;
    }
    case WM_CLOSE:
      g_log.lines.push_back("close");
      if (g_log.stay_on_close) return TRUE;
      EndDialog(dialog, 7);
      return TRUE;
    default: return FALSE;
  }
}

std::vector<std::string> RunScript(const std::string& script) {
  g_log = {};
  SetDialogScriptForTest(script);
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &kTemplate, nullptr, LoggingProc, 0), 7);
  return g_log.lines;
}

// The gestures, then the close box; the procedure's log.
std::vector<std::string> RunWindow(std::function<void()> gestures) {
  g_log = {};
  SetFrontEnd(MakeWindowFrontEnd());
  WhenDialogShown([gestures](QWidget*) {
    gestures();
    CloseBox();
  });
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &kTemplate, nullptr, LoggingProc, 0), 7);
  SetFrontEnd(nullptr);
  return g_log.lines;
}

struct GestureCase {
  const char* name;
  std::function<void()> gestures;
  const char* script;  // what the same user does, in the script language
};

class WindowGestureTest : public ::testing::TestWithParam<GestureCase> {};

TEST_P(WindowGestureTest, SendsWhatItsScriptSends) {
  const GestureCase& c = GetParam();
  const std::vector<std::string> script = RunScript(c.script);
  ASSERT_GT(script.size(), 1u) << "the script did nothing";
  EXPECT_TRUE(SameLines(script, RunWindow(c.gestures)));
}

const GestureCase kGestureCases[] = {
    // ---- A click: the control takes the focus on the press (the kill-focus notifications
    // of the control that had it go out), then the click. ----
    {"CheckBoxClickMovesTheFocusThenToggles",
     [] {
       ClickOn(kCheck);
       ClickOn(kCheck);
     },
     "focus 204\nclick 204\nclick 204"},
    {"RadioButtonClickChecksItAndClearsItsGroup",
     [] {
       ClickOn(kRadioA);
       ClickOn(kRadioB);
     },
     "focus 206\nclick 206\nfocus 207\nclick 207"},
    {"PushButtonClickAndSpace",
     [] {
       ClickOn(kPush);
       PressKey(Qt::Key_Space);
     },
     "focus 208\nclick 208\nclick 208"},
    {"ClickOnANotifyingStaticTakesNoFocus", [] { ClickOn(kNote); }, "click 200"},
    // ---- Typing: each character at the end is one `type`; anything else changes the whole
    // text at once, as `settext` does. ----
    {"TypedCharactersOneByOne",
     [] {
       ClickOn(kText);
       TypeKeys("ab1");
     },
     "focus 202\ntype 202 ab1"},
    {"NumberEditRefusesTypedNonDigitsAnywhere",
     [] {
       TypeKeys("4x2");
       PressKey(Qt::Key_Home);
       TypeKeys("y7");
     },
     "type 201 4x2\nsettext 201 742"},
    {"TypingInTheMiddleKeepsTheCursorWhereItWas",
     [] {
       ClickOn(kText);
       TypeKeys("ad");
       PressKey(Qt::Key_Left);
       TypeKeys("bc");
       PressKey(Qt::Key_Home);
       TypeKeys("0");
     },
     "focus 202\ntype 202 ad\nsettext 202 abd\nsettext 202 abcd\nsettext 202 0abcd"},
    {"BackspaceAndDeletingASelectionAreSettext",
     [] {
       TypeKeys("123");
       PressKey(Qt::Key_Backspace);
       PressKey(Qt::Key_A, Qt::ControlModifier);
       PressKey(Qt::Key_Delete);
     },
     "type 201 123\nsettext 201 12\nsettext 201 "},
    {"PasteIsOneSettextAndNotFiltered",
     [] {
       QApplication::clipboard()->setText(QStringLiteral("9-9"));
       PressKey(Qt::Key_V, Qt::ControlModifier);
     },
     "settext 201 9-9"},
    {"TypingOverASelectionIsSettext",
     [] {
       ClickOn(kText);
       TypeKeys("abc");
       PressKey(Qt::Key_A, Qt::ControlModifier);
       TypeKeys("z");
     },
     "focus 202\ntype 202 abc\nsettext 202 z"},
    // ---- Combo boxes: a pick from the list, the arrow keys, the edit field. ----
    {"PickFromTheList", [] { PickEntry(kCombo, 2); }, "focus 203\nselect 203 2"},
    {"ArrowKeysPickTheNextEntry",
     [] {
       ClickOn(kCombo);
       PressKey(Qt::Key_Down);
       PressKey(Qt::Key_Down);
     },
     "focus 203\nselect 203 1\nselect 203 2"},
    {"TypingIntoTheEditFieldClearsTheSelection",
     [] {
       ClickOn(kCombo);
       PressKey(Qt::Key_End);
       TypeKeys("ish");
     },
     "focus 203\ntype 203 ish"},
    // ---- Keys of the dialog ----
    {"TabAndShiftTabMoveAlongTheTabStops",
     [] {
       PressKey(Qt::Key_Tab);
       PressKey(Qt::Key_Tab);
       PressKey(Qt::Key_Tab, Qt::ShiftModifier);
       PressKey(Qt::Key_Backtab);
     },
     "key tab\nkey tab\nfocus 202\nfocus 201"},
    {"EnterIsTheDefaultButtonOrTheFocusedPushButton",
     [] {
       PressKey(Qt::Key_Return);
       ClickOn(kPush);
       PressKey(Qt::Key_Enter, Qt::KeypadModifier);
     },
     "key enter\nfocus 208\nclick 208\nkey enter"},
    {"EscapeInAnEditAndInAComboBox",
     [] {
       PressKey(Qt::Key_Escape);
       ClickOn(kCombo);
       PressKey(Qt::Key_Escape);
     },
     "key esc\nfocus 203\nkey esc"},
};

INSTANTIATE_TEST_SUITE_P(Gestures, WindowGestureTest, ::testing::ValuesIn(kGestureCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The widgets show what the engine holds, also what the program set.
TEST(WindowFrontEnd, WidgetsShowTheEngineState) {
  g_log = {};
  SetFrontEnd(MakeWindowFrontEnd());
  WhenDialogShown([](QWidget* window) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Window test"));
    auto* combo = qobject_cast<QComboBox*>(Control(kCombo));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->currentText(), QStringLiteral("red"));
    EXPECT_EQ(qobject_cast<QLabel*>(Control(kNote))->text(), QStringLiteral("Number"));
    EXPECT_EQ(QApplication::focusWidget(), Control(kNumber)) << "the first tab stop has the focus";
    ClickOn(kRadioB);
    EXPECT_TRUE(qobject_cast<QAbstractButton*>(Control(kRadioB))->isChecked());
    ClickOn(kNumber);
    TypeKeys("5a");
    EXPECT_EQ(qobject_cast<QLineEdit*>(Control(kNumber))->text(), QStringLiteral("5"));
    ClickOn(kPush);  // the procedure renames the group box
    EXPECT_EQ(qobject_cast<QGroupBox*>(Control(kFrame))->title(), QStringLiteral("Other group"));
    CloseBox();
  });
  g_log.retitle_on_push = true;
  DialogBoxIndirectParamW(nullptr, &kTemplate, nullptr, LoggingProc, 0);
  g_log.retitle_on_push = false;
  SetFrontEnd(nullptr);
}

// A control the keyboard moved the focus to shows it, as the platform draws its focus frame
// once the keyboard is in use: otherwise the user cannot tell which button Enter or Space
// would press. A click alone leaves the controls as they were drawn.
TEST(WindowFrontEnd, TabShowsWhereTheFocusWent) {
  g_log = {};
  SetFrontEnd(MakeWindowFrontEnd());
  WhenDialogShown([](QWidget*) {
    const QImage check_unfocused = Control(kCheck)->grab().toImage();
    const QImage push_unfocused = Control(kPush)->grab().toImage();
    ClickOn(kCheck);
    ClickOn(kCheck);  // checked and cleared again: only the focus is new
    EXPECT_EQ(Control(kCheck)->grab().toImage(), check_unfocused) << "a click drew a focus frame";
    ClickOn(kText);
    PressKey(Qt::Key_Tab);
    PressKey(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), Control(kCheck));
    EXPECT_NE(Control(kCheck)->grab().toImage(), check_unfocused) << "the check box Tab reached looks unfocused";
    PressKey(Qt::Key_Tab);
    PressKey(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), Control(kPush));
    EXPECT_NE(Control(kPush)->grab().toImage(), push_unfocused) << "the push button Tab reached looks unfocused";
    EXPECT_EQ(Control(kCheck)->grab().toImage(), check_unfocused) << "the check box Tab left still shows the focus";
    CloseBox();
  });
  DialogBoxIndirectParamW(nullptr, &kTemplate, nullptr, LoggingProc, 0);
  SetFrontEnd(nullptr);
}

// A message box is modal on its dialog, has no caption and one OK button, and the dialog
// procedure goes on only when it is closed; the dialog takes no gesture meanwhile.
TEST(WindowFrontEnd, MessageBoxBlocksUntilClosed) {
  g_log = {};
  g_log.message_on_push = true;
  SetFrontEnd(MakeWindowFrontEnd());
  WhenDialogShown([](QWidget* window) {
    WhenMessageBoxShown([window](QMessageBox* box) {
      g_log.lines.push_back("box shown");
      EXPECT_EQ(box->text(), QStringLiteral("Pushed"));
      // No caption: a blank title bar. Not an empty title, which Qt's X platform replaces with
      // the application's name.
      EXPECT_TRUE(box->windowTitle().trimmed().isEmpty()) << box->windowTitle().toStdString();
      EXPECT_FALSE(box->windowTitle().isEmpty()) << "the window manager would show \"dispkit\"";
      EXPECT_EQ(box->parentWidget(), window);
      EXPECT_EQ(box->windowModality(), Qt::WindowModal);
      ASSERT_EQ(box->buttons().size(), 1);
      EXPECT_EQ(box->standardButton(box->buttons()[0]), QMessageBox::Ok);
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    ClickOn(kPush);  // returns when the box has been closed
    g_log.lines.push_back("click returned");
    CloseBox();
  });
  DialogBoxIndirectParamW(nullptr, &kTemplate, nullptr, LoggingProc, 0);
  g_log.message_on_push = false;
  SetFrontEnd(nullptr);
  EXPECT_THAT(g_log.lines, ElementsAre("201 256 \"\"", "201 512 \"\"", "208 0 \"Push\"", "box shown",
                                       "message box returned", "click returned", "close"));
}

// The X server's word that a window was destroyed from outside (by xdotool windowclose, say, or
// a tool of a window manager): DestroyNotify (17), its sequence, the event window and the window.
void XWindowDestroyed(QWidget* window) {
  const auto id = static_cast<quint32>(window->winId());
  unsigned char event[32] = {17};
  std::memcpy(event + 4, &id, 4);
  std::memcpy(event + 8, &id, 4);
  qintptr result = 0;
  QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", event, &result);
}

// A dialog window or message box destroyed from outside would leave the program running with
// nothing on the screen to close: it counts as the close box.
TEST(WindowFrontEnd, WindowDestroyedFromOutsideIsTheCloseBox) {
  g_log = {};
  SetFrontEnd(MakeWindowFrontEnd());
  WhenDialogShown([](QWidget* window) { XWindowDestroyed(window); });
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &kTemplate, nullptr, LoggingProc, 0), 7);
  EXPECT_THAT(g_log.lines, ElementsAre("201 256 \"\"", "close"));

  // A dialog that stays open on WM_CLOSE is shown again in a window of its own, and goes on.
  g_log = {};
  g_log.stay_on_close = true;
  WhenDialogShown([](QWidget* window) {
    const WId old_id = window->winId();
    XWindowDestroyed(window);
    WhenReady([] { return g_log.lines.size() == 2; },
              [window, old_id] {
                EXPECT_TRUE(window->isVisible());
                EXPECT_NE(window->winId(), old_id);
                EXPECT_TRUE(QTest::qWaitForWindowActive(window));
                ClickOn(kPush);
                g_log.stay_on_close = false;
                CloseBox();
              });
  });
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &kTemplate, nullptr, LoggingProc, 0), 7);
  EXPECT_THAT(g_log.lines, ElementsAre("201 256 \"\"", "close", "201 512 \"\"", "208 0 \"Push\"", "close"));

  g_log = {};
  g_log.message_on_push = true;
  WhenDialogShown([](QWidget*) {
    WhenMessageBoxShown([](QMessageBox* box) { XWindowDestroyed(box); });
    ClickOn(kPush);  // returns when the box has gone
    CloseBox();
  });
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &kTemplate, nullptr, LoggingProc, 0), 7);
  g_log.message_on_push = false;
  SetFrontEnd(nullptr);
  EXPECT_THAT(g_log.lines,
              ElementsAre("201 256 \"\"", "201 512 \"\"", "208 0 \"Push\"", "message box returned", "close"));
}

// Desktop styles that put icons on dialog buttons (Qt's generic X theme does) leave the OK
// button plain, as the platform's box shows it.
class IconsOnDialogButtons : public QProxyStyle {
 public:
  IconsOnDialogButtons() : QProxyStyle(QStringLiteral("Fusion")) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 1;
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

TEST(WindowFrontEnd, MessageBoxOkButtonIsPlainText) {
  g_log = {};
  g_log.message_on_init = true;
  QApplication::setStyle(new IconsOnDialogButtons);
  SetFrontEnd(MakeWindowFrontEnd());
  WhenMessageBoxShown([](QMessageBox* box) {
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->icon().isNull()) << "the OK button has an icon";
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    QTest::mouseClick(ok, Qt::LeftButton);
  });
  WhenDialogShown([](QWidget*) { CloseBox(); });
  DialogBoxIndirectParamW(nullptr, &kTemplate, nullptr, LoggingProc, 0);
  g_log.message_on_init = false;
  SetFrontEnd(nullptr);
  QApplication::setStyle(QStringLiteral("Fusion"));
}

// A box during WM_INITDIALOG comes before the dialog is shown: it has no window to be modal
// on, so it blocks the whole application until it is closed.
TEST(WindowFrontEnd, MessageBoxAtTheDialogsStartBlocksBeforeItShows) {
  g_log = {};
  g_log.message_on_init = true;
  SetFrontEnd(MakeWindowFrontEnd());
  WhenMessageBoxShown([](QMessageBox* box) {
    g_log.lines.push_back("box shown");
    EXPECT_EQ(CurrentDialogWindow(), nullptr);
    EXPECT_EQ(box->parentWidget(), nullptr);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  });
  WhenDialogShown([](QWidget*) {
    g_log.lines.push_back("dialog shown");
    CloseBox();
  });
  DialogBoxIndirectParamW(nullptr, &kTemplate, nullptr, LoggingProc, 0);
  g_log.message_on_init = false;
  SetFrontEnd(nullptr);
  EXPECT_THAT(g_log.lines, ElementsAre("box shown", "message box returned", "201 256 \"\"", "dialog shown", "close"));
}

// What a handler throws leaves the modal loop (never Qt's event handling) and the dialog call.
TEST(WindowFrontEnd, AnExceptionOfAHandlerEndsTheDialogCall) {
  g_log = {};
  g_log.throw_on_push = true;
  SetFrontEnd(MakeWindowFrontEnd());
  WhenDialogShown([](QWidget*) { ClickOn(kPush); });
  EXPECT_THROW(DialogBoxIndirectParamW(nullptr, &kTemplate, nullptr, LoggingProc, 0), std::runtime_error);
  EXPECT_EQ(CurrentDialogWindow(), nullptr);
  g_log.throw_on_push = false;
  SetFrontEnd(nullptr);
}

// The trace shows each gesture as the script line that does the same, before what it causes.
TEST(WindowFrontEnd, TraceShowsGesturesAsScriptLines) {
  g_log = {};
  SetFrontEnd(MakeWindowFrontEnd());
  WhenDialogShown([](QWidget*) {
    TraceOpenMemory();
    ClickOn(kCheck);
    TypeKeys("7");  // the check box has the focus: nothing to type into
    ClickOn(kText);
    TypeKeys("a\t");
    TraceEvent("closing");
    CloseBox();
  });
  DialogBoxIndirectParamW(nullptr, &kTemplate, nullptr, LoggingProc, 0);
  SetFrontEnd(nullptr);
  EXPECT_THAT(TraceTakeLines(), ElementsAre("window focus 204", "window click 204", "window focus 202",
                                            "window type 202 a", "window key tab", "closing", "window close"));
  TraceClose();
}

// Positions and sizes in dialog units, converted with the font's base units as the platform
// does: x * average character width / 4, y * character height / 8.
TEST(WindowFrontEnd, ControlsStandWhereTheTemplatePutsThem) {
  SetFrontEnd(MakeWindowFrontEnd());
  WhenDialogShown([](QWidget* window) {
    EXPECT_EQ(window->size(), DialogUnitsToPixels(window, 0, 0, 170, 80).size());
    EXPECT_EQ(Control(kPush)->geometry(), DialogUnitsToPixels(window, 120, 40, 40, 14));
    // A drop-down combo box is as high as its field; the template's height is the list's.
    const QRect combo = DialogUnitsToPixels(window, 6, 22, 80, 60);
    EXPECT_EQ(Control(kCombo)->pos(), combo.topLeft());
    EXPECT_EQ(Control(kCombo)->width(), combo.width());
    EXPECT_LT(Control(kCombo)->height(), combo.height() / 2);
    CloseBox();
  });
  g_log = {};
  DialogBoxIndirectParamW(nullptr, &kTemplate, nullptr, LoggingProc, 0);
  SetFrontEnd(nullptr);
}

TEST(WindowFrontEnd, NoWindowWithoutADisplayAUserCanSee) {
  for (const char* platform : {"offscreen", "minimal", "offscreen;xcb"}) {
    qputenv("QT_QPA_PLATFORM", platform);
    EXPECT_FALSE(DisplayAvailable()) << platform;
  }
  // Qt's X platform would abort the program on these; the prompt runs instead.
  const int number = 4000 + static_cast<int>(getpid() % 1000);
  const QByteArray display = ":" + QByteArray::number(number);
  const QByteArray saved_display = qgetenv("DISPLAY");
  qputenv("DISPLAY", display);
  for (const char* platform : {"xcb", ""}) {
    qputenv("QT_QPA_PLATFORM", platform);
    EXPECT_FALSE(DisplayAvailable()) << "no server at " << display.constData() << ", platform '" << platform << "'";
    FakeXServer server(number, FakeXServer::kRefuses);
    ASSERT_TRUE(server.listening());
    EXPECT_FALSE(DisplayAvailable()) << "a server that refuses us, platform '" << platform << "'";
  }
  qputenv("DISPLAY", saved_display);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // With a QApplication running (the tests' own), the front-end uses it.
  EXPECT_NE(MakeWindowFrontEnd(), nullptr);
}

}  // namespace
}  // namespace dispkit::window_test
