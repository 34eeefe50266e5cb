// The script language, its errors and trace lines, the terminal prompt and driving through a pipe.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <thread>

#include "platform/trace.h"
#include "dialog_test_support.h"
#include "tests/support/temp_dir.h"

namespace dispkit::dialog_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

void FillSortedForDump(HWND d) {
  for (const wchar_t* s : {L"SR", L"CR"}) {
    SendDlgItemMessageW(d, IDC_SORTED, CB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(s));
  }
  SendDlgItemMessageW(d, IDC_SORTED, CB_SETCURSEL, 1, 0);
}

class DialogScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_recorder = Recorder{};
    TraceOpenMemory();
  }
  void TearDown() override { TraceClose(); }
};

// A line that cannot be carried out stops the run with "script:LINE: reason"; lines count
// from 1 and include comments and blank lines.
TEST_F(DialogScriptTest, BadLinesStopTheRunWithTheirLineNumber) {
  struct ErrorCase {
    const char* script;
    const char* message;
  };
  const ErrorCase cases[] = {
      {"frob 1", "script:1: unknown command 'frob'"},
      {"# a comment\n\nclick 4242", "script:3: no control 4242 in the dialog"},
      {"click 0x10zz", "script:1: bad number '0x10zz' for control id"},
      // Numbers by the C rule: a leading 0 is octal, so 017 is fifteen and 08 no number.
      {"click 017", "script:1: no control 15 in the dialog"},
      {"click 08", "script:1: bad number '08' for control id"},
      {"select 1003 two", "script:1: bad number 'two' for entry"},
      {"click 70000", "script:1: control id 70000 out of range -32768..65535"},
      {"command 1005 0x10000", "script:1: notification code 0x10000 out of range 0..65535"},
      {"select 1004 0", "script:1: combo box 1004 has no entry 0 (it has 0)"},
      {"type 1005 x", "script:1: control 1005 has no text to type into (button)"},
      {"focus 1002", "script:1: control 1002 cannot take the focus"},
      {"key space", "script:1: unknown key 'space' (enter, esc or tab)"},
      {"click 1005 1006", "script:1: unexpected '1006'"},
      {"click", "script:1: missing control id"},
      {"Click 1005", "script:1: unknown command 'Click'"},
      // Bytes that would move the terminal's cursor (a binary file given as a script) are
      // shown escaped, so the reason stays one readable line.
      {"cl\rick 1005", "script:1: unknown command 'cl\\rick'"},
      {"\x1b[2J 1005", "script:1: unknown command '\\x1b[2J'"},
      {"click 10\x7f", "script:1: bad number '10\\x7f' for control id"},
      // A C1 control alone (0x9b is CSI to a terminal) or as a character, and bytes that are
      // no UTF-8; well-formed UTF-8 stays as it is.
      {"\x9b"
       "2J",
       "script:1: unknown command '\\x9b2J'"},
      {"\xc2\x9b"
       "2J",
       "script:1: unknown command '\\xc2\\x9b2J'"},
      {"caf\xc3\xa9 \xff", "script:1: unknown command 'caf\xc3\xa9'"},
  };
  for (const ErrorCase& c : cases) {
    g_recorder = Recorder{};
    try {
      RunDialog(c.script);
      ADD_FAILURE() << "no error for: " << c.script;
    } catch (const ScriptError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Endless input: a line longer than any command is refused, and a huge word is quoted short.
  const std::string huge_word(60000, 'x');
  for (const auto& [script, message] : std::vector<std::pair<std::string, std::string>>{
           {std::string(70000, '\0'), "script:1: the line is longer than 65536 bytes"},
           {"dump\n" + std::string(200000, 'x') + "\ndump", "script:2: the line is longer than 65536 bytes"},
           {huge_word,
            "script:1: unknown command '" + huge_word.substr(0, 160 - std::string("unknown command '").size()) + "..."},
       }) {
    g_recorder = Recorder{};
    try {
      RunDialog(script);
      ADD_FAILURE() << "no error for a line of " << script.size() << " bytes";
    } catch (const ScriptError& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  TakeDialogOutputForTest();

  // The dialog a failed script left behind is gone: the next one runs normally.
  g_recorder = Recorder{};
  EXPECT_EQ(RunDialog("click 1005"), 0);
  EXPECT_THAT(g_recorder.log, ElementsAre("init", "1000 EN_SETFOCUS", "1005 BN_CLICKED", "close"));
}

TEST_F(DialogScriptTest, DumpListsEveryControlInTemplateOrder) {
  g_recorder.on_init = [](HWND d) {
    SetDlgItemTextW(d, IDC_MIRROR, L"say \"hi\"\\\r\n");
    FillSortedForDump(d);
    SendDlgItemMessageW(d, IDC_CHECK, BM_SETCHECK, BST_CHECKED, 0);
    return TRUE;
  };
  RunDialog("settext 1000 0x5000 # not a comment\ndump # a comment");
  EXPECT_EQ(TakeDialogOutputForTest(),
            "control 1000 edit \"0x5000 # not a comment\" focus\n"
            "control 1001 edit \"say \\\"hi\\\"\\\\\\r\\n\"\n"
            "control 1002 static \"Label\"\n"
            "control 1003 combobox \"CR\" sel=1 items=2\n"
            "control 1004 combobox \"\" sel=-1 items=0\n"
            "control 1005 button \"Check\" checked\n"
            "control 1006 button \"Solo A\" unchecked\n"
            "control 1007 button \"Solo B\" unchecked\n"
            "control 1008 button \"Pair A\" unchecked\n"
            "control 1009 button \"Pair B\" unchecked\n"
            "control 1010 button \"Push\"\n"
            "control 1011 static \"Plain\"\n");
}

TEST_F(DialogScriptTest, EveryCarriedOutLineIsTracedBeforeWhatItCauses) {
  g_recorder.on_command = [](HWND d, int id, int) {
    if (id == IDC_CHECK)
      MessageBoxW(d, L"Registry TVSignalMode or StartupDisplayMode select error!\r\n", nullptr, MB_OK);
  };
  RunDialog("# set-up\n\n  click 1005\r\nkey tab\n");
  EXPECT_THAT(TraceTakeLines(), ElementsAre("script 3   click 1005",
                                            "msgbox Registry TVSignalMode or StartupDisplayMode select error!\\r\\n",
                                            "script 4 key tab"));
  EXPECT_EQ(TakeDialogOutputForTest(), "message: Registry TVSignalMode or StartupDisplayMode select error!\\r\\n\n");
}

// What the program shows is traced where it shows it: a text before what the edit's
// notifications cause (here a handler that mirrors it), every box of CheckRadioButton's range,
// each change of a list. The user's own changes (the toggle, the typing, the pick) add nothing
// to their script line.
TEST_F(DialogScriptTest, WhatTheProgramShowsIsTracedInOrderWithWhatItCauses) {
  g_recorder.on_init = [](HWND d) {
    SetDlgItemInt(d, IDC_EDIT, 42, FALSE);
    SetDlgItemTextW(d, IDC_LABEL, L"a \"b\"\t");
    CheckRadioButton(d, IDC_SOLO_A, IDC_PAIR_B, IDC_PAIR_A);
    FillSortedForDump(d);
    SendDlgItemMessageW(d, IDC_SORTED, CB_DELETESTRING, 1, 0);
    SendDlgItemMessageW(d, IDC_LIST, CB_RESETCONTENT, 0, 0);
    return FALSE;
  };
  g_recorder.on_command = [](HWND d, int id, int code) {
    if (id == IDC_EDIT && code == EN_CHANGE) SetDlgItemTextW(d, IDC_MIRROR, Utf8ToWide(ItemText(d, IDC_EDIT)).c_str());
  };
  RunDialog("click 1005\ntype 1001 x\nselect 1003 0\n");
  EXPECT_THAT(TraceTakeLines(),
              ElementsAre("text 1000 \"42\"", "text 1001 \"42\"", "text 1002 \"a \\\"b\\\"\\t\"", "check 1006 0",
                          "check 1007 0", "check 1008 1", "check 1009 0", "combo 1003 insert 0 \"SR\"",
                          "combo 1003 insert 1 \"CR\"", "combo 1003 select 1", "combo 1003 delete 1",
                          "combo 1004 reset", "script 1 click 1005", "script 2 type 1001 x", "script 3 select 1003 0"));
}

// A script saved by an editor that marks UTF-8 with a byte order mark: the mark is no part
// of the first command, which would otherwise be refused as "unknown command 'click'".
TEST_F(DialogScriptTest, AByteOrderMarkBeforeTheFirstLineIsDropped) {
  RunDialog(
      "\xEF\xBB\xBF"
      "click 1005\r\nclick 1005\n");
  EXPECT_THAT(g_recorder.log, ElementsAre("init", "1000 EN_SETFOCUS", "1005 BN_CLICKED", "1005 BN_CLICKED", "close"));
  EXPECT_THAT(TraceTakeLines(), ElementsAre("script 1 click 1005", "script 2 click 1005"));
  // Further down it is a stray character like any other.
  g_recorder = Recorder{};
  try {
    RunDialog(
        "click 1005\n\xEF\xBB\xBF"
        "click 1005\n");
    ADD_FAILURE() << "no error for a mark on line 2";
  } catch (const ScriptError& e) {
    EXPECT_THAT(e.what(), HasSubstr("script:2: unknown command"));
  }
}

TEST_F(DialogScriptTest, ThePromptDumpsAfterEveryCommandAndReportsErrorsWithoutStopping) {
  std::istringstream input("click 1005\nfrob\nhelp\n");
  std::streambuf* saved = std::cin.rdbuf(input.rdbuf());
  ConfigureDialogFrontEnd({"", "engine"});
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const HINSTANCE instance = ModuleHandle(kDialogTestResources);
  const auto* tmpl =
      static_cast<LPCDLGTEMPLATEW>(LoadResource(instance, FindResourceW(instance, MAKEINTRESOURCEW(101), RT_DIALOG)));
  const INT_PTR result = DialogBoxIndirectParamW(instance, tmpl, nullptr, RecordingProc, 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::cin.rdbuf(saved);
  SetDialogScriptForTest("");

  EXPECT_EQ(result, 0);
  EXPECT_THAT(g_recorder.log, ElementsAre("init", "1000 EN_SETFOCUS", "1005 BN_CLICKED", "close"));  // EOF closes
  // The prompt goes on, so it names the program itself; "-" is standard input, as in GNU tools.
  EXPECT_EQ(err, "engine: -:2: unknown command 'frob'\n");
  // A dump at start and after the click; none after the error or help.
  EXPECT_THAT(out, HasSubstr("control 1005 button \"Check\" unchecked\n"
                             "control 1006"));
  EXPECT_THAT(out, HasSubstr("Engine> control 1000 edit \"\" focus\n"));
  EXPECT_THAT(out, HasSubstr("control 1005 button \"Check\" checked\n"));
  EXPECT_THAT(out, HasSubstr("Engine> Engine> commands, one a line"));
  EXPECT_EQ(out.substr(out.size() - 9), "Engine> \n");
}

// Standard input replaced by a pipe whose writing end the test holds, for "--script -".
class StdinPipe {
 public:
  StdinPipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    write_fd_ = fds[1];
    saved_stdin_ = dup(0);
    EXPECT_EQ(dup2(fds[0], 0), 0);
    close(fds[0]);
    clearerr(stdin);
    std::cin.clear();
  }
  ~StdinPipe() {
    CloseWritingEnd();
    dup2(saved_stdin_, 0);
    close(saved_stdin_);
    clearerr(stdin);
    std::cin.clear();
  }
  void Send(const std::string& text) {
    EXPECT_EQ(write(write_fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void CloseWritingEnd() {
    if (write_fd_ >= 0) close(write_fd_);
    write_fd_ = -1;
  }

 private:
  int write_fd_ = -1;
  int saved_stdin_ = -1;
};

void RunTestDialogFromStdin() {
  ConfigureDialogFrontEnd({"-", "engine"});
  const HINSTANCE instance = ModuleHandle(kDialogTestResources);
  const auto* tmpl =
      static_cast<LPCDLGTEMPLATEW>(LoadResource(instance, FindResourceW(instance, MAKEINTRESOURCEW(101), RT_DIALOG)));
  DialogBoxIndirectParamW(instance, tmpl, nullptr, RecordingProc, 0);
  SetDialogScriptForTest("");
}

// "--script -": each line is carried out as soon as it arrives, so another program can
// wait for the effect of one line before it writes the next.
TEST_F(DialogScriptTest, ScriptFromAPipeRunsEachLineAsItArrives) {
  StdinPipe input;
  std::promise<void> clicked;
  g_recorder.on_command = [&](HWND, int id, int) {
    if (id == IDC_PUSH) clicked.set_value();
  };
  bool answered_before_next_line = false;
  std::thread peer([&] {
    input.Send("click 1010\n");
    answered_before_next_line = clicked.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    input.Send("close\n");
    input.CloseWritingEnd();
  });
  RunTestDialogFromStdin();
  peer.join();

  EXPECT_TRUE(answered_before_next_line);
  EXPECT_THAT(g_recorder.log, ElementsAre("init", "1000 EN_SETFOCUS", "1010 BN_CLICKED", "close"));
}

// While the dialog waits for its next line, a reader of the trace file already has every
// line so far, a run still being counted included: here the start-up's, before any line.
TEST_F(DialogScriptTest, TheTraceFileHoldsEverythingBeforeTheNextLineIsAwaited) {
  const test_support::TempDir dir("dispkit-trace");
  ASSERT_FALSE(dir.path().empty()) << "no temporary directory";
  const std::string path = dir.path() + "/run.trace";
  std::string error;
  ASSERT_TRUE(TraceOpenFile(path, error)) << error;
  g_recorder.on_init = [](HWND) {
    TraceEvent("in8 5000 ff");
    TraceEvent("in8 5000 ff");
    return TRUE;
  };
  StdinPipe input;
  bool seen_before_first_line = false;
  std::thread reader([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!seen_before_first_line && std::chrono::steady_clock::now() < deadline) {
      std::ifstream file(path);
      const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      seen_before_first_line = text.find("in8 5000 ff *2\n") != std::string::npos;
      if (!seen_before_first_line) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    input.Send("close\n");
    input.CloseWritingEnd();
  });
  RunTestDialogFromStdin();
  reader.join();
  TraceClose();

  EXPECT_TRUE(seen_before_first_line);
}

TEST_F(DialogScriptTest, AMissingScriptFileIsOneClearError) {
  const struct {
    const char* path;
    const char* error;
  } kUnusable[] = {
      {"/nonexistent/dialog.script", "cannot read script file /nonexistent/dialog.script: No such file or directory"},
      // A directory opens as a stream that reads nothing: the dialog would close as if all went well.
      {"/tmp", "cannot read script file /tmp: it is a directory"},
  };
  for (const auto& c : kUnusable) {
    try {
      ConfigureDialogFrontEnd({c.path, "engine"});
      ADD_FAILURE() << "no error for " << c.path;
    } catch (const ScriptError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  SetDialogScriptForTest("");
}

}  // namespace
}  // namespace dispkit::dialog_test
