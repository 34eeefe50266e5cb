// The register view in a real X server (Xvfb), driven with xdotool: what an engineer's mouse and another process do.
// SPDX-License-Identifier: MIT
//
// Skipped, in one line each, when Xvfb or xdotool is not installed.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <poll.h>
#include <spawn.h>

#include <QApplication>
#include <QCheckBox>
#include <QTableWidget>
#include <QTest>
#include <thread>

#include "board/board_view.h"
#include "board_test_support.h"
#include "regview/view_window.h"

namespace dispkit::board::testing {
namespace {

bool Installed(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// One Xvfb for the whole test program, started before Qt connects to it; its display number
// comes back on a pipe (-displayfd), so it takes a free one.
class XServer : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!Installed("Xvfb") || !Installed("xdotool")) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                          "1600x1000x24", "-nolisten",  "tcp",      nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    char c = 0;
    while (spawned == 0 && poll(&wait, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    app_ = new QApplication(argc_, argv_);
  }
  void TearDown() override {
    delete app_;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  static inline std::string display_;

 private:
  pid_t pid_ = -1;
  int argc_ = 1;
  char name_[16] = "view_x_test";
  char* argv_[2] = {name_, nullptr};
  QApplication* app_ = nullptr;
};
::testing::Environment* const g_x_server = ::testing::AddGlobalTestEnvironment(new XServer);

// xdotool on the test's X server; its exit code.
int Xdotool(const std::string& words) {
  return std::system(("DISPLAY=" + XServer::display_ + " timeout 60 xdotool " + words + " >/dev/null 2>&1").c_str());
}

// A real mouse click at a widget's point, through the X server.
void ClickAt(QWidget* widget, QPoint at) {
  const QPoint global = widget->mapToGlobal(at);
  ASSERT_EQ(Xdotool("mousemove --sync " + std::to_string(global.x()) + " " + std::to_string(global.y()) + " click 1"),
            0);
}

class BoardViewXTest : public BoardTest {
 protected:
  void SetUp() override {
    if (XServer::display_.empty()) GTEST_SKIP() << "Xvfb or xdotool is not installed: no X server tests";
    BoardTest::SetUp();
  }
};

// A change made by vboard set lights up within the refresh time (a bounded wait); a click on a
// register and then on one of its bits, as the X server delivers them, writes the board.
TEST_F(BoardViewXTest, AChangeByVboardSetIsLitAndABitClickReachesTheBoard) {
  std::string error;
  const std::unique_ptr<view::RegisterSource> source = MakeBoardViewSource(*image, {"cr"}, error);
  ASSERT_NE(source, nullptr) << error;
  view::ViewOptions options;
  options.program = "vboard";
  options.title = "board " + board_dir;
  options.interval_ms = 50;
  view::RegisterViewWindow window(*source, options);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(window.Refresh());

  ASSERT_EQ(Vboard("set cr 0x40 0x33").exit_code, 0);
  QTRY_VERIFY_WITH_TIMEOUT(window.Lit(0, 0x40), 20000);
  EXPECT_THAT(window.LogText().toStdString(), ::testing::HasSubstr("CR40  0x00 -> 0x33"));

  QTableWidget* table = window.Table(0);
  ClickAt(table->viewport(), table->visualItemRect(table->item(4, 0)).center());
  QTRY_VERIFY_WITH_TIMEOUT(window.BitBox(2)->isEnabled(), 20000);
  ASSERT_TRUE(window.BitBox(0)->isChecked()) << "CR40 is selected";
  // A check box takes a click on its text as on its box.
  ClickAt(window.BitBox(2), window.BitBox(2)->rect().center());
  QTRY_COMPARE_WITH_TIMEOUT(image->GetBankRegister(Bank::kCr, 0x40), std::uint8_t{0x37}, 20000);
  EXPECT_EQ(Vboard("get cr 0x40").out, "0x37\n");
}

// vboard view as a process opens its window on the display; destroyed from outside, as
// xdotool windowclose does, the window ends the view with exit code 0 rather than leaving it
// running with nothing on the screen.
TEST_F(BoardViewXTest, VboardViewOpensAWindowAndEndsWithIt) {
  const std::string command = "DISPLAY=" + XServer::display_ + " QT_QPA_PLATFORM=xcb timeout 120 " + DISPKIT_BIN_DIR +
                              "/vboard --board '" + board_dir + "' view cr";
  VboardRun run;
  std::thread view([&] { run = RunCommand(command); });
  const int found = Xdotool("search --sync --name '^vboard view: board '");
  const int closed = Xdotool("search --name '^vboard view: board ' windowclose");
  view.join();
  EXPECT_EQ(found, 0);
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace dispkit::board::testing
