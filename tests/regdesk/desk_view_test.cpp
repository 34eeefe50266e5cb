// regdesk view against regagent on a virtual board: the agent's reads lit and logged, a bit click sent, a cut session shown.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>

#include <QTableWidget>
#include <algorithm>
#include <thread>

#include "../platform/window_test_support.h"
#include "board/virtual_board.h"
#include "regdesk/desk_view.h"
#include "regview/view_window.h"
#include "tests/support/transport_test_support.h"

namespace regdesk {
namespace {

namespace tp = dispkit::transport;
using dispkit::view::RegisterViewWindow;
using ::testing::HasSubstr;

// The agent as a process of its own on a family0 board, the session with it in this one, and
// the view on that session, refreshed every 50 ms.
class DeskViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board_dir_ = temp_.path() + "/board";
    std::string error;
    ASSERT_TRUE(dispkit::board::InitBoard(board_dir_, dispkit::board::Profile::kFamily0, false, error)) << error;
    ASSERT_TRUE(image_.Open(board_dir_, error)) << error;
    const std::string key_text = transport_test::HexKey(0x5c), key_path = temp_.path() + "/transport.key";
    transport_test::WriteKeyFile(key_path, key_text);
    tp::SecretKey key;
    transport_test::LoadKeyText(key_text, key);
    std::string bound;
    const int listener = tp::ListenOn({"127.0.0.1", "0"}, bound, error);
    ASSERT_GE(listener, 0) << error;
    const std::string agent = DISPKIT_BIN_DIR "/regagent", board_word = "--board";
    const std::string peer_env = "CETLSTUB_PEER=" + bound, key_env = "CETLSTUB_KEY=" + key_path;
    char* argv[] = {const_cast<char*>(agent.c_str()), const_cast<char*>(board_word.c_str()), board_dir_.data(),
                    nullptr};
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>(peer_env.c_str()));
    env.push_back(const_cast<char*>(key_env.c_str()));
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&agent_, argv[0], &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::string peer;
    const int fd = tp::AcceptFrom(listener, 20000, peer, error);
    close(listener);
    session_.channel = tp::Channel::Establish(fd, tp::Role::kDesk, key, AgentService(), 20000, error);
    ASSERT_NE(session_.channel, nullptr) << error;
    source_ = MakeDeskViewSource(session_, DeskView{});
    dispkit::view::ViewOptions options;
    options.program = "regdesk";
    options.title = "agent for 127.0.0.1:5101";
    options.interval_ms = 50;
    window_ = std::make_unique<RegisterViewWindow>(*source_, options);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    ASSERT_TRUE(window_->Refresh());
  }
  void TearDown() override {
    window_.reset();
    EndSession(session_);
    if (agent_ > 0) waitpid(agent_, nullptr, 0);
  }

  std::size_t Grid(const std::string& title) {
    const std::vector<dispkit::view::RegisterGrid> grids = source_->Grids();
    for (std::size_t i = 0; i < grids.size(); ++i) {
      if (grids[i].title.starts_with(title)) return i;
    }
    ADD_FAILURE() << "no grid " << title;
    return 0;
  }
  std::string Cell(std::size_t grid, unsigned reg) {
    return window_->Table(grid)->item(static_cast<int>(reg / 16), static_cast<int>(reg % 16))->text().toStdString();
  }

  dispkit::test_support::TempDir temp_{"desk-view"};
  std::string board_dir_;
  dispkit::board::BoardImage image_;  // the board as another process changes it
  pid_t agent_ = -1;
  DeskSession session_;
  std::unique_ptr<dispkit::view::RegisterSource> source_;
  std::unique_ptr<RegisterViewWindow> window_;
};

// What changes on the board shows in the agent's answers within the refresh time (a bounded
// wait), lit and logged; a bit click goes to the board as a write command.
TEST_F(DeskViewTest, ChangesLightUpAndABitClickReachesTheBoard) {
  image_.SetBankRegister(dispkit::board::Bank::kCr, 0x40, 0x33);
  std::string error;
  ASSERT_TRUE(image_.SetSmbusRegister(0x20, 0x10, 0x5a, error)) << error;
  QTRY_VERIFY_WITH_TIMEOUT(window_->Lit(Grid("CR"), 0x40), 20000);
  QTRY_VERIFY_WITH_TIMEOUT(window_->Lit(Grid("device 0x20"), 0x10), 20000);
  EXPECT_THAT(window_->LogText().toStdString(), HasSubstr("CR40  0x00 -> 0x33"));
  EXPECT_THAT(window_->LogText().toStdString(), HasSubstr("smbus:20:10  0x00 -> 0x5a"));
  EXPECT_EQ(Cell(Grid("0x7c301023"), 0), "23") << "the graphics device the agent found";
  EXPECT_EQ(Cell(Grid("CR"), 0xA0), "??");

  window_->Select(Grid("CR"), 0x40);
  QCheckBox* bit7 = window_->BitBox(7);
  ASSERT_TRUE(bit7->isEnabled());
  QTest::mouseClick(bit7, Qt::LeftButton, {}, dispkit::window_test::ClickPoint(bit7));
  EXPECT_EQ(image_.GetBankRegister(dispkit::board::Bank::kCr, 0x40), 0xb3);
  EXPECT_TRUE(bit7->isChecked()) << "the read after the write confirms it";
}

// A cut session stops the refresh; the window says so and marks what it shows as stale.
TEST_F(DeskViewTest, ACutSessionStopsTheViewAndMarksItStale) {
  kill(agent_, SIGKILL);
  waitpid(agent_, nullptr, 0);
  agent_ = -1;
  QTRY_VERIFY_WITH_TIMEOUT(window_->Stale(), 30000);
  EXPECT_THAT(window_->StatusText().toStdString(), HasSubstr("the values shown are stale, from the last answer, at "));
  EXPECT_THAT(window_->LogText().toStdString(), HasSubstr("stopped: "));
  EXPECT_FALSE(window_->Refresh());
}

// The picture of the docs: DISPKIT_IMAGE_DIR=docs/images refreshes docs/images/regdesk-view.png.
TEST_F(DeskViewTest, Picture) {
  image_.SetBankRegister(dispkit::board::Bank::kGr, 0x06, 0x05);
  QTRY_VERIFY_WITH_TIMEOUT(window_->Lit(Grid("GR"), 0x06), 20000);
  window_->Select(Grid("GR"), 0x06);
  QApplication::processEvents();
  const QByteArray dir = qgetenv("DISPKIT_IMAGE_DIR");
  const std::string out = dir.isEmpty() ? temp_.path() : dir.toStdString();
  EXPECT_TRUE(window_->grab().save(QString::fromStdString(out + "/regdesk-view.png")));
}

// The view's words are checked before any agent is waited for.
TEST(DeskViewWords, RefusedInOneLine) {
  struct Case {
    std::vector<std::string> words;
    const char* error;
  };
  const Case cases[] = {
      {{"--interval", "0"}, "view --interval: \"0\" is no number of milliseconds from 1 to 3600000"},
      {{"--interval", "-5"}, "view --interval: \"-5\" is no number of milliseconds from 1 to 3600000"},
      {{"--png", ""}, "view --png needs a file name, not an empty one"},
      {{"pci", "frob"}, "view pci: \"frob\" is no identity word"},
      {{"cr"}, "view: \"cr\" is no word of the view (usage: regdesk view [--interval MS] [--png FILE] [pci ID]...)"},
  };
  for (const Case& c : cases) {
    DeskView view;
    std::string error;
    EXPECT_FALSE(ParseDeskView(c.words, view, error));
    EXPECT_EQ(error, c.error);
  }
  DeskView view;
  std::string error;
  ASSERT_TRUE(ParseDeskView({"--interval", "250", "pci", "0x01131fc3", "--png", "v.png"}, view, error)) << error;
  EXPECT_EQ(view.interval_ms, 250u);
  EXPECT_EQ(view.functions, std::vector<DWORD>{0x01131fc3});
  EXPECT_EQ(view.png, "v.png");
}

// regdesk view as a process: its words and the display are checked before any agent is
// waited for; with --png it draws the agent's board once and ends the session as quit does.
TEST(DeskViewProgram, RefusesBeforeWaitingAndDrawsAPicture) {
  const dispkit::test_support::TempDir temp("desk-view-program");
  const std::string key = temp.path() + "/transport.key", board = temp.path() + "/board";
  transport_test::WriteKeyFile(key, transport_test::HexKey(0x4e));
  std::string error;
  ASSERT_TRUE(dispkit::board::InitBoard(board, dispkit::board::Profile::kFamily0, false, error)) << error;
  // Runs regdesk with `words`; starts the agent once regdesk says where it waits. Its
  // standard error, and the exit codes.
  const auto desk = [&](const std::string& words, int& code, int& agent_code) {
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen timeout 120 " +
                                std::string(DISPKIT_BIN_DIR) + "/regdesk --key '" + key + "' --listen 127.0.0.1:0 " +
                                words + " 2>&1 >/dev/null";
    std::string err;
    std::thread agent;
    agent_code = -1;
    FILE* out = popen(command.c_str(), "r");
    char line[512];
    while (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
      err += line;
      const std::string text = line, marker = "waiting for an agent on ";
      if (text.find(marker) == std::string::npos) continue;
      const std::string address =
          text.substr(text.find(marker) + marker.size(), text.size() - 1 - text.find(marker) - marker.size());
      agent = std::thread([&, address] {
        agent_code = transport_test::RunProcess({DISPKIT_BIN_DIR "/regagent", "--board", board},
                                                {"CETLSTUB_PEER=" + address, "CETLSTUB_KEY=" + key});
      });
    }
    const int status = out != nullptr ? pclose(out) : -1;
    if (agent.joinable()) agent.join();
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return err;
  };
  struct Case {
    const char* words;
    int code;
    const char* line;
  };
  const Case cases[] = {
      {"view frob", 2, "regdesk: view: \"frob\" is no word of the view"},
      {"-f /dev/null view", 2, "regdesk: view takes no commands: give it without -f"},
      {"view", 1, "regdesk: no display to open the view on"},
  };
  for (const Case& c : cases) {
    int code = 0, agent_code = 0;
    const std::string err = desk(c.words, code, agent_code);
    EXPECT_EQ(code, c.code) << c.words << "\n" << err;
    EXPECT_THAT(err, ::testing::StartsWith(c.line)) << c.words;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.words << ": no agent waited for\n" << err;
  }
  const std::string png = temp.path() + "/view.png";
  int code = 0, agent_code = 0;
  const std::string err = desk("view --png '" + png + "'", code, agent_code);
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(agent_code, 0) << "the session ended as quit ends it";
  EXPECT_EQ(transport_test::ReadWholeFile(png).substr(0, 4), "\x89PNG");
}

}  // namespace
}  // namespace regdesk
