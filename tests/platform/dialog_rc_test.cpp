// The resource compiler: every statement into the expected controls, its numbers, its syntax errors and its command line.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "dialog_test_support.h"
#include "tests/support/temp_dir.h"
#include "rc/resource_compiler.h"

namespace dispkit::dialog_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const DLGTEMPLATE* Template(LPCWSTR name) {
  const HINSTANCE instance = ModuleHandle(kDialogTestResources);
  const HRSRC found = FindResourceW(instance, name, RT_DIALOG);
  return found ? static_cast<const DLGTEMPLATE*>(LoadResource(instance, found)) : nullptr;
}

struct ExpectedControl {
  const wchar_t* class_name;
  const wchar_t* text;
  DWORD style;
  DWORD ex_style;
  short x, y, cx, cy;
  WORD id;
};

void ExpectControls(const DLGTEMPLATE& t, const std::vector<ExpectedControl>& want) {
  ASSERT_EQ(t.item_count, want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const DLGITEMTEMPLATE& got = t.items[i];
    const ExpectedControl& w = want[i];
    SCOPED_TRACE("control " + std::to_string(i) + " id " + std::to_string(w.id));
    EXPECT_EQ(std::wstring(got.class_name), w.class_name);
    EXPECT_EQ(std::wstring(got.text), w.text);
    EXPECT_EQ(got.style, w.style) << std::hex << got.style;
    EXPECT_EQ(got.ex_style, w.ex_style) << std::hex << got.ex_style;
    EXPECT_EQ(got.x, w.x);
    EXPECT_EQ(got.y, w.y);
    EXPECT_EQ(got.cx, w.cx);
    EXPECT_EQ(got.cy, w.cy);
    EXPECT_EQ(got.id, w.id);
  }
}

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// Each statement adds its own class and default styles to WS_CHILD | WS_VISIBLE; a style
// argument is ORed in and NOT takes a default away.
TEST(ResourceCompilerTest, EveryStatementBecomesTheExpectedControl) {
  const DLGTEMPLATE* t = Template(MAKEINTRESOURCEW(102));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->style, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT);
  EXPECT_EQ(t->ex_style, static_cast<DWORD>(WS_EX_DLGMODALFRAME));
  EXPECT_EQ(t->x, 5);
  EXPECT_EQ(t->y, 6);
  EXPECT_EQ(t->cx, 264);
  EXPECT_EQ(t->cy, 119);
  EXPECT_EQ(std::wstring(t->caption), L"All \"statements\"");
  EXPECT_EQ(t->font_size, 8);
  EXPECT_EQ(std::wstring(t->font_face), L"MS Sans Serif");
  ExpectControls(
      *t, {
              {L"static", L" Bit7", kChild | WS_GROUP | SS_LEFT, 0, 6, 64, 15, 8, 1000},             // LTEXT
              {L"static", L"0", kChild | SS_CENTER, WS_EX_CLIENTEDGE, 80, 18, 25, 12, 1019},         // CTEXT, NOT
              {L"static", L"Right", kChild | WS_GROUP | SS_RIGHT | SS_NOTIFY, 0, 1, 2, 3, 4, 1020},  // RTEXT
              {L"button", L"-", kChild | BS_PUSHBUTTON, 0, 148, 48, 17, 14, 1034},                   // PUSHBUTTON
              {L"button", L"OK", kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 10, 100, 50, 14, IDOK},  // DEFPUSHBUTTON
              {L"edit", L"", kChild | WS_BORDER | WS_TABSTOP | ES_NUMBER | ES_CENTER | ES_AUTOHSCROLL, 0, 148, 31, 40,
               14, 1028},  // EDITTEXT
              {L"combobox", L"", kChild | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_SORT, 0, 7, 18, 56, 30,
               1016},                                                                                 // COMBOBOX
              {L"button", L"Display Property", kChild | BS_GROUPBOX, 0, 14, 52, 159, 84, 0xFFFF},     // GROUPBOX, -1
              {L"button", L"TEST", kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 109, 34, 35, 10, 1023},  // AUTOCHECKBOX
              {L"button", L"Low", kChild | WS_TABSTOP | WS_GROUP | WS_DISABLED | BS_AUTORADIOBUTTON, 0, 189, 40, 29, 10,
               1021},                                                                            // AUTORADIOBUTTON
              {L"button", L"", kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 7, 80, 9, 10, 1014},    // CONTROL "Button"
              {L"static", L"Tab\tbed", kChild | SS_CENTER, WS_EX_STATICEDGE, 3, 9, 8, 8, 1040},  // CONTROL STATIC
          });
}

TEST(ResourceCompilerTest, DefinesFromAnIncludedHeaderNameTheDialogAndItsControls) {
  const DLGTEMPLATE* t = Template(MAKEINTRESOURCEW(IDD_ENGINE));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::wstring(t->caption), L"Engine");
  ASSERT_EQ(t->item_count, 12u);
  EXPECT_EQ(t->items[0].id, IDC_EDIT);
  EXPECT_EQ(t->items[11].id, IDC_PLAIN);
  EXPECT_EQ(Template(L"#101"), t);
  EXPECT_NE(Template(L"named"), nullptr);  // names compare without case
  EXPECT_EQ(Template(MAKEINTRESOURCEW(999)), nullptr);
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(101), RT_DIALOG), nullptr);
}

struct CompileRun {
  bool compiled = false;
  std::string error;      // the syntax error's message
  std::string generated;  // the C++ source
};

// Compiles `source` in-process, written as bad.rc in a fresh directory beside a header ids.h.
CompileRun Compile(const std::string& source) {
  CompileRun run;
  const test_support::TempDir temp("dispkit-rc-test");
  if (temp.path().empty()) {
    ADD_FAILURE() << "no temporary directory";
    return run;
  }
  const fs::path dir = temp.path();
  std::ofstream(dir / "bad.rc") << source;
  // A header's code is not read, only its directives.
  std::ofstream(dir / "ids.h") << "#pragma once\nnamespace ids { constexpr int kX = 1000; }\n#define IDC_X 1000\n";
  try {
    run.generated = rc::CompileScript((dir / "bad.rc").string(), {}, "kBad");
    run.compiled = true;
  } catch (const rc::SyntaxError& e) {
    run.error = e.what();
  }
  return run;
}

// A syntax error names the file, the line and the token.
TEST(ResourceCompilerTest, SyntaxErrorsNameFileLineAndToken) {
  const std::string head = "#include \"ids.h\"\n101 DIALOG 0, 0, 10, 10\nBEGIN\n";
  struct BadCase {
    std::string source;
    const char* message;
  };
  const BadCase cases[] = {
      {head + "  LTEXT \"a\", IDC_X, 1, 2, 3, 4, WS_BOGUS\nEND\n", "bad.rc:4: error: unknown name at 'WS_BOGUS'"},
      {head + "  LTEXT \"a\" IDC_X, 1, 2, 3, 4\nEND\n", "bad.rc:4: error: expected ',' at 'IDC_X'"},
      {head + "  SLIDER 1, 2, 3, 4, 5\nEND\n", "bad.rc:4: error: expected a control statement or END at 'SLIDER'"},
      {head + "  LTEXT \"open, 1, 2, 3, 4, 5\nEND\n", "bad.rc:4: error: string not closed at '\"open, 1, 2, 3, 4, 5'"},
      {head + "  EDITTEXT 1, 2, 3, 4, 5, 0x12G\nEND\n", "bad.rc:4: error: bad number at '0x12G'"},
      {head + "  EDITTEXT 1, 2, 3, 4, 5\n", "bad.rc:5: error: END missing at end of file"},
      {"#include \"missing.h\"\n", "bad.rc:1: error: include file not found at 'missing.h'"},
      {"101 MENU 0, 0, 1, 1\n",
       "bad.rc:1: error: expected DIALOG or DIALOGEX (only dialog resources are supported) "
       "at 'MENU'"},
      {head + "END\n101 DIALOG 0, 0, 1, 1\nBEGIN\nEND\n", "bad.rc:5: error: dialog 101 defined twice at '101'"},
      // A string ends on its line, also after a backslash; what a refusal quotes is one line.
      {head + "  CAPTION \"abc\\\ndef\"\nEND\n", "bad.rc:4: error: string not closed at '\"abc\\'"},
      {head + "  LTEXT \"a\\nb\xff\", 1, 2, 3, 4, 5\nEND\n",
       "bad.rc:4: error: text is not valid UTF-8 at '\"a\\x0ab\\xff\"'"},
      {std::string("#include \"ids.h\0x\"\n", 19), "bad.rc:1: error: #include name holds a NUL byte at 'ids.h\\x00x'"},
  };
  for (const BadCase& c : cases) {
    const CompileRun run = Compile(c.source);
    EXPECT_FALSE(run.compiled) << c.source;
    EXPECT_THAT(run.error, HasSubstr(c.message)) << c.source;
  }
  EXPECT_TRUE(Compile(head + "END\n").compiled);
}

// Numbers follow the kit's C rule: 0x hexadecimal, a leading 0 octal, else decimal; the
// suffixes of a header's constants are dropped; more than 32 bits is refused.
TEST(ResourceCompilerTest, NumbersFollowTheCRule) {
  const CompileRun run = Compile("101 DIALOG 0, 0, 10, 10\nBEGIN LTEXT \"x\", 010, 0x10, 16, 0, 07L END\n");
  EXPECT_TRUE(run.compiled) << run.error;
  EXPECT_THAT(run.generated, HasSubstr("0x00000000u, 16, 16, 0, 7, 8}"));
  const std::string head = "101 DIALOG 0, 0, 10, 10\nBEGIN LTEXT \"x\", ";
  EXPECT_THAT(Compile(head + "08, 1, 2, 3, 4 END\n").error, HasSubstr("bad.rc:2: error: bad number at '08'"));
  EXPECT_THAT(Compile(head + "0x100000000, 1, 2, 3, 4 END\n").error,
              HasSubstr("bad.rc:2: error: number out of range (more than 32 bits) at '0x100000000'"));
}

// The program around the library: a syntax error on standard error and exit status 1; a
// script that compiles writes the source and a depfile that names the included header.
TEST(ResourceCompilerTest, CommandLineReportsAndWritesFiles) {
  const test_support::TempDir temp("dispkit-rc-cli");
  ASSERT_FALSE(temp.path().empty());
  const fs::path dir = temp.path();
  std::ofstream(dir / "ids.h") << "#define IDC_X 1000\n";
  std::ofstream(dir / "good.rc")
      << "#include \"ids.h\"\n101 DIALOG 0, 0, 10, 10\nBEGIN LTEXT \"x\", IDC_X, 1, 2, 3, 4 END\n";
  std::ofstream(dir / "bad.rc") << "101 DIALOG 0, 0, 10, 10\nBEGIN SLIDER END\n";
  const auto run = [&](const std::string& script, std::string& output) {
    const std::string command = std::string(DISPKIT_RC_PROGRAM) + " --symbol kGood -d " + (dir / "out.d").string() +
                                " -o " + (dir / "out.cpp").string() + " " + (dir / script).string() + " 2>&1";
    int status = -1;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buf[512];
      while (std::fgets(buf, sizeof buf, p)) output += buf;
      status = pclose(p);
    }
    return status;
  };
  std::string output;
  int status = run("bad.rc", output);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
  EXPECT_THAT(output, HasSubstr("bad.rc:2: error: expected a control statement or END at 'SLIDER'"));
  output.clear();
  status = run("good.rc", output);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  std::ifstream generated(dir / "out.cpp");
  EXPECT_THAT(std::string(std::istreambuf_iterator<char>(generated), {}), HasSubstr("kGood"));
  std::ifstream depfile(dir / "out.d");
  EXPECT_THAT(std::string(std::istreambuf_iterator<char>(depfile), {}), HasSubstr("ids.h"));
}

TEST(ResourceCompilerTest, ConditionalsReadOnlyTheTakenBranch) {
  const CompileRun run = Compile(
      "#include \"ids.h\"\n"
      "#define USE_B 1\n"
      "#if 0\n101 DIALOG nonsense\n"
      "#elif USE_B && !defined(NOPE)\n101 DIALOG 0, 0, 10, 10\n"
      "#else\n#error wrong branch\n#endif\n"
      "BEGIN LTEXT \"x\", IDC_X + 1, 1, 2, 3, 4 END\n");
  EXPECT_TRUE(run.compiled) << run.error;
  EXPECT_THAT(run.generated, HasSubstr("{L\"static\", L\"x\", 0x50020000u, 0x00000000u, 1, 2, 3, 4, 1001}"));
}

}  // namespace
}  // namespace dispkit::dialog_test
