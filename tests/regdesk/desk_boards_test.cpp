// regdesk with many regagent processes at once, each on its own virtual board with its own name and key file.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "board/virtual_board.h"
#include "tests/support/transport_test_support.h"

namespace transport_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Agent {
  std::string name;
  std::string key_text;  // its own key file's text
  int exit_code = -1;
};

struct BenchRun {
  int exit_code = -1;
  std::string out, err;
};

// The lines of `text` that begin with `prefix`, in their order: one board's results, which
// other boards' lines may come between.
std::string LinesOf(const std::string& text, const std::string& prefix) {
  std::string picked;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = std::min(text.find('\n', from), text.size() - 1);
    if (text.compare(from, prefix.size(), prefix) == 0) picked += text.substr(from, end + 1 - from);
    from = end + 1;
  }
  return picked;
}

class DeskBoardsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_dir_ = dir_.path() + "/keys";
    ASSERT_EQ(mkdir(keys_dir_.c_str(), 0700), 0);
    commands_ = dir_.path() + "/setup.txt";
    std::ofstream(commands_) << "write cr 0x40 0x33\nread cr 0x40\nidentity\n";
  }

  // Board NAME's key file in the desk's folder.
  void ProvideKey(const std::string& name, const std::string& text) {
    WriteKeyFile(keys_dir_ + "/" + name + ".key", text);
  }

  // Runs regdesk with `args`; once it waits, starts every agent of `agents` on a board of its own.
  BenchRun Desk(const std::vector<std::string>& args, std::vector<Agent>& agents) {
    std::vector<std::string> argv = {DISPKIT_BIN_DIR "/regdesk", "--listen", "127.0.0.1:0", "--keys", keys_dir_};
    argv.insert(argv.end(), args.begin(), args.end());
    int out_pipe[2], err_pipe[2];
    EXPECT_EQ(pipe(out_pipe) | pipe(err_pipe), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    const pid_t pid = SpawnWith(argv, actions);
    EXPECT_NE(pid, 0);
    close(out_pipe[1]);
    close(err_pipe[1]);
    BenchRun run;
    std::thread out_reader([&] {
      char chunk[4096];
      for (ssize_t n; (n = read(out_pipe[0], chunk, sizeof chunk)) > 0;)
        run.out.append(chunk, static_cast<std::size_t>(n));
    });
    std::vector<std::thread> running;
    FILE* err = fdopen(err_pipe[0], "r");
    char line[1024];
    while (fgets(line, sizeof line, err)) {
      run.err += line;
      const std::string text = line;
      const std::size_t on = text.find(" on 127.0.0.1:");
      if (text.find("waiting for ") == std::string::npos || on == std::string::npos) continue;
      const std::string address = text.substr(on + 4, text.size() - on - 5);
      for (Agent& agent : agents) {
        // The boards are made here, one after another: the registry code behind InitBoard
        // serves one thread, as every program of the kit has.
        const std::string board = dir_.path() + "/" + agent.name;
        const std::string key = board + ".agent.key";
        std::string error;
        dispkit::board::InitBoard(board, dispkit::board::Profile::kFamily1, false, error);
        WriteKeyFile(key, agent.key_text);
        running.emplace_back([address, board, key, &agent] {
          agent.exit_code = RunProcess({DISPKIT_BIN_DIR "/regagent", "--board", board, "--name", agent.name},
                                       {"CETLSTUB_PEER=" + address, "CETLSTUB_KEY=" + key, "CETLSTUB_TIMEOUT=5"});
        });
      }
    }
    fclose(err);
    out_reader.join();
    close(out_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    for (std::thread& agent : running) agent.join();
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  TempDir dir_{"regdesk-boards"};
  std::string keys_dir_, commands_;
};

// Five boards, each its own name and key: the three the desk holds keys for run the file and
// confirm it; the one with another key and the one the desk has no key file for are refused
// by name while the others are served, and the summary says so; exit 1.
TEST_F(DeskBoardsTest, RunsTheFileOnEveryBoardAndRefusesOthersByName) {
  std::vector<Agent> agents = {{"board1", HexKey(0x11)},
                               {"board2", HexKey(0x22)},
                               {"board3", HexKey(0x33)},
                               {"board4", HexKey(0x44)},
                               {"stranger", HexKey(0x55)}};
  for (std::size_t i = 0; i < 3; ++i) ProvideKey(agents[i].name, agents[i].key_text);
  ProvideKey("board4", HexKey(0x45));  // not the key board4 holds; none for the stranger
  const BenchRun run = Desk({"--boards", "5", "--wait", "30", "-f", commands_}, agents);
  EXPECT_EQ(run.exit_code, 1) << run.err;
  for (const char* name : {"board1", "board2", "board3"}) {
    SCOPED_TRACE(name);
    const std::string board = name;
    EXPECT_EQ(LinesOf(run.out, board + ": "), board + ": 0x33\n" + board + ": family=1 identity=0x0b421f3a\n");
    EXPECT_THAT(run.err, HasSubstr("regdesk:   " + board + ": 3 of 3 commands, 0 failures, end confirmed, "));
  }
  EXPECT_EQ(agents[0].exit_code, 0);
  EXPECT_EQ(agents[3].exit_code, 1);
  EXPECT_EQ(agents[4].exit_code, 1);
  EXPECT_THAT(run.out, Not(HasSubstr("board4")));
  EXPECT_THAT(run.out, Not(HasSubstr("stranger")));
  EXPECT_THAT(run.err, HasSubstr("regdesk: refused board board4 from 127.0.0.1:"));
  EXPECT_THAT(run.err, HasSubstr("regdesk: refused board stranger from 127.0.0.1:"));
  EXPECT_THAT(run.err, HasSubstr("regdesk: summary: 3 of 5 boards ran the whole file and confirmed its end\n"));
  EXPECT_THAT(run.err,
              HasSubstr("regdesk:   board4: refused (the peer closed the connection before proving that it holds the "
                        "key (the key files differ, or the connection was altered))\n"));
  EXPECT_THAT(run.err, HasSubstr("regdesk:   stranger: refused (no key file " + keys_dir_ + "/stranger.key"));
}

// Boards named in --boards: each result carries its board in JSON too, a board not named is
// refused, and one named that never comes is in the summary as such; exit 1.
TEST_F(DeskBoardsTest, NamedBoardsAreWaitedForByName) {
  std::vector<Agent> agents = {{"board1", HexKey(0x11)}, {"board2", HexKey(0x22)}, {"intruder", HexKey(0x66)}};
  for (const Agent& agent : agents) ProvideKey(agent.name, agent.key_text);
  const BenchRun run = Desk(
      {"--boards", "board1,board2,board9", "--wait", "3", "--json", "read", "cr", "0x40", ";", "identity"}, agents);
  EXPECT_EQ(run.exit_code, 1) << run.err;
  for (const char* name : {"board1", "board2"}) {
    SCOPED_TRACE(name);
    const std::string board = name;
    EXPECT_EQ(LinesOf(run.out, "{\"board\":\"" + board + "\","),
              "{\"board\":\"" + board +
                  "\",\"command\":\"read\",\"space\":\"cr\",\"index\":64,\"value\":0}\n"
                  "{\"board\":\"" +
                  board + "\",\"command\":\"identity\",\"family\":1,\"identity\":188882746}\n");
  }
  EXPECT_EQ(agents[2].exit_code, 1);
  EXPECT_THAT(run.err, HasSubstr("refused board intruder from 127.0.0.1:"));
  EXPECT_THAT(run.err, HasSubstr(": board intruder is not among --boards\n"));
  EXPECT_THAT(run.err, HasSubstr("regdesk: summary: 2 of 3 boards ran the whole file and confirmed its end\n"));
  EXPECT_THAT(run.err, HasSubstr("regdesk:   board9: did not connect\n"));
}

// keygen makes one board's key file with mode 0600 and says where; it never replaces one,
// and a name that is no board name is refused.
TEST_F(DeskBoardsTest, KeygenMakesOneKeyFilePerBoard) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string said;
  };
  const Case cases[] = {
      {{"keygen", "board1", "--keys", keys_dir_}, 0, "created key file " + keys_dir_ + "/board1.key (mode 0600)"},
      {{"--keys", keys_dir_, "keygen", "board2"}, 0, "created key file " + keys_dir_ + "/board2.key (mode 0600)"},
      {{"keygen", "board1", "--keys", keys_dir_},
       1,
       "cannot create key file " + keys_dir_ + "/board1.key: File exists"},
      {{"keygen", "../board1", "--keys", keys_dir_}, 2, "'../board1' is not a board name"},
      {{"keygen"}, 2, "usage: regdesk keygen NAME [--keys DIR]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    std::vector<std::string> argv = {DISPKIT_BIN_DIR "/regdesk"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const std::string said = dir_.path() + "/said.txt";
    EXPECT_EQ(RunProcess(argv, {}, said), c.exit_code);
    EXPECT_THAT(ReadWholeFile(said), HasSubstr(c.said));
  }
  for (const char* name : {"board1", "board2"}) {
    struct stat info {};
    ASSERT_EQ(stat((keys_dir_ + "/" + name + ".key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    tp::SecretKey key;
    std::string error;
    EXPECT_TRUE(tp::LoadKey(keys_dir_ + "/" + name + ".key", key, error)) << error;
  }
}

}  // namespace
}  // namespace transport_test
