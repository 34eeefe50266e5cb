// zanrik in its window: bit box, group list, SMBus base entry and the H "+" button give the trace of their script; its picture.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "fake_x_server.h"
#include "window_program_support.h"
#include "tests/support/temp_dir.h"
#include "zanrik/resources.h"
#include "zanrik/zanrik.h"

namespace dispkit::window_test {
namespace {

const Program kZanrik{"zanrik", kZanrikResources, [] {
                        Zanrik = ZanrikState{};
                        SmbusBase = kDefaultSmbusBase;
                      }};

TEST(ZanrikWindow, BitBoxClick) {
  ExpectSameTrace(kZanrik, "focus 1010\nclick 1010\nclick 1010\n", [] {
    ClickOn(IDC_BIT0_BOX + 3);
    ClickOn(IDC_BIT0_BOX + 3);
  });
}

TEST(ZanrikWindow, GroupChangeFromTheList) {
  ExpectSameTrace(kZanrik, "focus 1016\nselect 1016 1\nfocus 1010\nclick 1010\n", [] {
    PickEntry(IDC_GROUP_LIST, 1);
    ClickOn(IDC_BIT0_BOX + 3);
  });
}

// The base is typed over the text the dialog shows and taken when the focus leaves the edit.
TEST(ZanrikWindow, SmbusBaseTypedAndLeftWithTab) {
  // The bit click first: from then on every notification writes the register back.
  ExpectSameTrace(kZanrik, "focus 1010\nclick 1010\nfocus 1024\nsettext 1024 \ntype 1024 0x5000\nkey tab\n", [] {
    ClickOn(IDC_BIT0_BOX + 3);
    ClickOn(IDC_SMBUS_BASE_EDIT);
    PressKey(Qt::Key_A, Qt::ControlModifier);
    PressKey(Qt::Key_Delete);
    TypeKeys("0x5000");
    PressKey(Qt::Key_Tab);
  });
}

TEST(ZanrikWindow, PlusOnH) {
  ExpectSameTrace(kZanrik, "focus 1035\nclick 1035\nclick 1035\n", [] {
    ClickOn(IDC_H_PLUS);
    PressKey(Qt::Key_Space);
  });
}

TEST(ZanrikWindow, EveryControlReadableInThePicture) { CheckAndPicture(kZanrik); }

// Runs a shell command; its output in `out`, its status as pclose gives it (-1: not started).
int RunShell(const std::string& command, std::string& out) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char chunk[4096];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
  return pclose(pipe);
}

// Without --script and without a display a user could see, the program reads the prompt: the
// offscreen platform, or an X display nobody serves, never give a window that no one can close.
TEST(ZanrikWindow, NoVisibleDisplayMeansThePrompt) {
  const test_support::TempDir temp("window_prompt");
  ASSERT_FALSE(temp.path().empty()) << "no temporary directory";
  const std::string& dir = temp.path();
  for (const char* env : {"QT_QPA_PLATFORM=offscreen DISPLAY=", "-u QT_QPA_PLATFORM DISPLAY=:4093"}) {
    const std::string command = std::string("printf 'dump\\n' | env -u WAYLAND_DISPLAY ") + env + " '" +
                                DISPKIT_BIN_DIR + "/zanrik' --board '" + dir + "/board' 2>&1";
    std::string out;
    EXPECT_EQ(RunShell(command, out), 0) << env;
    EXPECT_NE(out.find("Zanrik> "), std::string::npos) << env << "\n" << out;
    EXPECT_NE(out.find("control 1016 combobox"), std::string::npos) << env;
  }
}

// A display that goes away between the program's look at it and Qt's own connection: Qt
// would abort the program; it reads the prompt, as for a display nobody serves.
TEST(ZanrikWindow, DisplayGoneBeforeTheWindowMeansThePrompt) {
  const test_support::TempDir temp("window_gone");
  ASSERT_FALSE(temp.path().empty()) << "no temporary directory";
  const int number = 5000 + static_cast<int>(getpid() % 1000);
  FakeXServer server(number, FakeXServer::kLetsInOnce);
  ASSERT_TRUE(server.listening());
  const std::string command =
      "printf 'dump\\n' | env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:" + std::to_string(number) + " '" +
      DISPKIT_BIN_DIR + "/zanrik' --board '" + temp.path() + "/board' 2>&1";
  std::string out;
  EXPECT_EQ(RunShell(command, out), 0) << out;
  EXPECT_NE(out.find("Zanrik> "), std::string::npos) << out;
  EXPECT_NE(out.find("control 1016 combobox"), std::string::npos) << out;
  EXPECT_EQ(out.find("This application failed to start"), std::string::npos) << out;
}

}  // namespace
}  // namespace dispkit::window_test
