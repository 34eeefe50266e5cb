// The hardware backend's interlocks, run as the user meets them: the missing display controller,
// a script with no one to ask, the question on a terminal, and --yes; not a port written before.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_registers.h"
#include "board/virtual_board.h"
#include "fake_machine.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"

extern char** environ;

namespace dispkit::hardware_test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

struct ProgramRun {
  int code = -1;
  std::string out, err;  // on a terminal both come in `out`
};

// Standard error without the line of the first run that made the board directory's registry.
std::string WithoutRegistryLine(const std::string& err) {
  const std::string made = "zanrik: created a new registry in ";
  if (err.rfind(made, 0) != 0) return err;
  return err.substr(err.find('\n') + 1);
}

class InterlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.AddVirtualBoard(board::Profile::kFamily0);
    test_support::WriteWholeFile(script, "close\n");
    untouched = machine.PortFile();
  }

  std::vector<std::string> Environment() const {
    std::vector<std::string> env = {"DISPKIT_SYSFS_ROOT=" + machine.sysfs, "DISPKIT_PORT_DEVICE=" + machine.port_file,
                                    "DISPKIT_BOARD=" + machine.board_dir};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      bool replaced = false;
      for (std::string_view name : {"DISPKIT_", "DISPLAY=", "WAYLAND_DISPLAY="})
        replaced = replaced || entry.substr(0, name.size()) == name;
      if (!replaced) env.push_back(*e);
    }
    return env;
  }

  static std::vector<char*> Pointers(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
  }

  // Runs build/bin/PROGRAM --backend hardware ARGS with standard input from `input`.
  ProgramRun Run(const std::string& program, std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {std::string(DISPKIT_BIN_DIR) + "/" + program, "--backend", "hardware"});
    std::vector<std::string> env = Environment();
    const std::string in_path = machine.temp.path() + "/stdin", out_path = machine.temp.path() + "/stdout",
                      err_path = machine.temp.path() + "/stderr";
    test_support::WriteWholeFile(in_path, input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv = Pointers(args), envp = Pointers(env);
    pid_t pid = 0;
    ProgramRun run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = test_support::ReadWholeFile(out_path);
    run.err = test_support::ReadWholeFile(err_path);
    return run;
  }

  // The same on a pseudo-terminal: waits for the question, types `answer` and a newline.
  ProgramRun RunOnTerminal(const std::string& program, std::vector<std::string> args, const std::string& answer) {
    args.insert(args.begin(), {std::string(DISPKIT_BIN_DIR) + "/" + program, "--backend", "hardware"});
    std::vector<std::string> env = Environment();
    std::vector<char*> argv = Pointers(args), envp = Pointers(env);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    ProgramRun run;
    if (pid < 0) return run;
    bool answered = false;
    for (;;) {
      pollfd ready{terminal, POLLIN, 0};
      if (poll(&ready, 1, 30000) <= 0) break;  // no word in 30 s: the run is reported as it stands
      char buffer[512];
      const ssize_t got = read(terminal, buffer, sizeof buffer);
      if (got <= 0) break;  // the program has ended and the terminal hung up
      run.out.append(buffer, static_cast<std::size_t>(got));
      if (!answered && run.out.find("[y/N] ") != std::string::npos) {
        answered = true;
        const std::string line = answer + "\n";
        if (write(terminal, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
      }
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    close(terminal);
    return run;
  }

  FakeMachine machine;
  std::string script = machine.temp.path() + "/script";
  std::string untouched;               // the port file before the run
  std::vector<std::string> extra_env;  // NAME=VALUE for the program, before the test's own
};

TEST_F(InterlockTest, WithoutTheDisplayControllerNothingStarts) {
  FakeMachine other;  // a machine with another vendor's display device
  other.AddDump(test_support::ReadWholeFile(std::string(DISPKIT_SOURCE_DIR) + "/tests/board/data/real_board.lspci"));
  board::PciFunctionInfo display;
  display.bus = 0, display.device = 2;
  const std::uint8_t identity[] = {0x34, 0x12, 0x11, 0x11, 0, 0, 0, 0, 0, 0, 0x00, 0x03};
  std::copy(std::begin(identity), std::end(identity), display.config);
  other.AddFunction(display);
  std::swap(machine.sysfs, other.sysfs);

  const ProgramRun run = Run("zanrik", {"--yes", "--script", script});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err,
            "zanrik: no known display controller on this machine (looked for 1023:7c30, 1f3a:0b40, 1f3a:0b41, "
            "1f3a:0b42, 1f3a:0b48, 1f3a:0b50; found: 00:02.0 1234:1111); --force to go on\n");
  EXPECT_EQ(machine.PortFile(), untouched);
  EXPECT_FALSE(std::filesystem::exists(machine.board_dir)) << "nothing made for a refused start";

  // --force goes on, on the same machine.
  const ProgramRun forced = Run("qe4470v3", {"--yes", "--force", "--script", script});
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_NE(machine.PortFile(), untouched);
}

// The kit's family-1 board is one of its own: the agent starts on it without --force, finds
// the device and maps its window, and the trace names the controller it went to.
TEST_F(InterlockTest, TheFamily1BoardStartsWithoutForce) {
  FakeMachine family1;
  family1.SetBarSize({1, 0, 0}, 0, board::kFamily1MmioSize);
  family1.AddVirtualBoard(board::Profile::kFamily1);
  std::swap(machine.sysfs, family1.sysfs);
  extra_env = {"CETLSTUB_KEY=" + machine.temp.path() + "/no-key"};  // no stream: the agent ends after its start
  const std::string trace = machine.temp.path() + "/trace";

  const ProgramRun run = Run("regagent", {"--yes", "--trace", trace});
  EXPECT_EQ(run.code, 1) << "no stream, but started: " << run.err;
  EXPECT_THAT(run.err, Not(HasSubstr("display controller")));
  EXPECT_THAT(run.err, Not(HasSubstr("MMIIO VirtualCopy failed")));
  const std::string traced = test_support::ReadWholeFile(trace);
  EXPECT_EQ(traced.substr(0, traced.find('\n')), "backend hardware ports=" + machine.port_file +
                                                     " sysfs=" + machine.sysfs +
                                                     " display=01:00.0 identity=0x0b421f3a entry=3 family=1");
  EXPECT_THAT(traced, HasSubstr("in32 cfc b421f3a\n"));
}

// Where no answer can be asked, the first write stops the program unless --yes was given.
TEST_F(InterlockTest, NoOneToAskMeansNoWriteWithoutYes) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string input, reason;
  } kCases[] = {
      {"the script on standard input", {"--script", "-"}, "close\n", "standard input is the script"},
      {"standard input not a terminal", {"--script", script}, "", "standard input is not a terminal"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const ProgramRun run = Run("zanrik", c.args, c.input);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(WithoutRegistryLine(run.err), "zanrik: will not write to the hardware without --yes: " + c.reason +
                                                ", so the question before the first write cannot be asked\n");
    EXPECT_EQ(machine.PortFile(), untouched) << "not one port written";
  }
  const ProgramRun yes = Run("qe4470v3", {"--yes", "--script", "-"}, "close\n");
  EXPECT_EQ(yes.code, 0) << yes.err;
  EXPECT_EQ(machine.Port(board::kCrIndexPort), board::kCrSerialBus) << "the encoder reads went out";
}

TEST_F(InterlockTest, TheQuestionIsAskedOnceOnTheTerminal) {
  const std::string question =
      "qe4470v3 will write to the display controller's registers on this machine. Continue? [y/N] ";
  for (const std::string declined : {"n", "", "maybe"}) {
    SCOPED_TRACE("answered '" + declined + "'");
    const ProgramRun run = RunOnTerminal("qe4470v3", {"--script", script}, declined);
    EXPECT_EQ(run.code, 2) << run.out;
    EXPECT_THAT(run.out, HasSubstr(question));
    EXPECT_THAT(run.out, HasSubstr("qe4470v3: not confirmed; nothing was written"));
    EXPECT_EQ(machine.PortFile(), untouched) << "nothing written before the answer";
  }
  const ProgramRun run = RunOnTerminal("qe4470v3", {"--script", script}, "y");
  EXPECT_EQ(run.code, 0) << run.out;
  const std::size_t first = run.out.find(question);
  ASSERT_NE(first, std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(question, first + 1), std::string::npos) << "asked once for the whole session";
  EXPECT_EQ(machine.Port(board::kCrIndexPort), board::kCrSerialBus);
}

// The trace holds what reached the machine: declined, the write that asked is not in it (its
// line would claim a write that never happened); confirmed, it is.
TEST_F(InterlockTest, ADeclinedWriteIsMarkedAsNotCarriedOut) {
  const std::string declined = machine.temp.path() + "/declined.trace";
  const ProgramRun run = RunOnTerminal("qe4470v3", {"--script", script, "--trace", declined}, "n");
  EXPECT_EQ(run.code, 2) << run.out;
  const std::string trace = test_support::ReadWholeFile(declined);
  EXPECT_THAT(trace, HasSubstr("\nprogram qe4470v3\n"));
  EXPECT_THAT(trace, Not(HasSubstr("\nout8 "))) << trace;
  EXPECT_THAT(trace, EndsWith("\nstopped before out8 3c4 30: not confirmed\n")) << trace;
  EXPECT_EQ(machine.PortFile(), untouched);
  // Replayed, the run goes as far as the recording did and no further.
  const std::string replay_err = machine.temp.path() + "/replay.err";
  const test_support::ShellResult replayed =
      test_support::RunShell(std::string(DISPKIT_BIN_DIR) + "/qe4470v3 --backend replay:" + declined + " --script " +
                             script + " 2>" + replay_err);
  EXPECT_EQ(replayed.status, 3);
  EXPECT_THAT(test_support::ReadWholeFile(replay_err),
              HasSubstr(": the trace has stopped before out8 3c4 30: not confirmed, the program did out8 3c4 30\n"));

  const std::string confirmed = machine.temp.path() + "/confirmed.trace";
  EXPECT_EQ(RunOnTerminal("qe4470v3", {"--script", script, "--trace", confirmed}, "y").code, 0);
  EXPECT_THAT(test_support::ReadWholeFile(confirmed), HasSubstr("\nout8 "));
}

TEST_F(InterlockTest, ARefusedPortDeviceEndsWithExitOne) {
  const std::string missing = machine.temp.path() + "/no-port";
  machine.port_file = missing;
  const ProgramRun run = Run("escprobe", {});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "escprobe: cannot open the port device " + missing + ": No such file or directory\n");
}

// Escapes have no Linux counterpart: said once a code, and the probe goes on to its end,
// where its exit code says that the driver refused them.
TEST_F(InterlockTest, EscapesAreRefusedAndTheProbeGoesOn) {
  const ProgramRun run = Run("escprobe", {"--trace", machine.temp.path() + "/trace"});
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("escprobe: Linux has no display-driver escape 1; refused\n"));
  EXPECT_THAT(run.err, HasSubstr("escprobe: Linux has no display-driver escape 2; refused\n"));
  const std::string trace = test_support::ReadWholeFile(machine.temp.path() + "/trace");
  EXPECT_THAT(trace, HasSubstr("backend hardware ports=" + machine.port_file));
  EXPECT_THAT(trace, HasSubstr("escape 1 "));
}

}  // namespace
}  // namespace dispkit::hardware_test
