// The launcher as a program's main: options, one-line refusals with exit 2, board creation, trace, WinMain's result.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "board/virtual_board.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace dispkit {
namespace {

using test_support::ReadWholeFile;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct ProbeRun {
  int code = -1;
  std::string out, err;
};

int CountLines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.empty()) << "no temporary directory";
    board = dir + "/board";
  }

  // Runs the probe with `args`; PROBE_ACTION=action; DISPKIT_BOARD points into the test's
  // directory so that nothing reaches the user's own board, and no display is passed on, so
  // a run on a desktop behaves as in CI. `closed` (0-2) starts it with that standard stream
  // closed.
  // `backend` is $DISPKIT_BACKEND (unset when empty); standard output goes to `out_path`.
  ProbeRun Probe(std::vector<std::string> args, const std::string& action = "", int closed = -1,
                 const std::string& backend = "") {
    std::vector<std::string> env_text = {"DISPKIT_BOARD=" + dir + "/default-board", "PROBE_ACTION=" + action};
    if (!backend.empty()) env_text.push_back("DISPKIT_BACKEND=" + backend);
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      bool replaced = false;
      for (std::string_view name :
           {"DISPKIT_BOARD=", "PROBE_ACTION=", "DISPLAY=", "WAYLAND_DISPLAY=", "DISPKIT_BACKEND="})
        replaced = replaced || entry.substr(0, name.size()) == name;
      if (!replaced) env_text.push_back(*e);
    }
    args.insert(args.begin(), std::string(DISPKIT_TEST_BIN_DIR) + "/launcher_probe");
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string err_path = dir + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (closed >= 0) posix_spawn_file_actions_addclose(&actions, closed);
    pid_t pid = 0;
    ProbeRun run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = out_path == dir + "/out" ? ReadWholeFile(out_path) : "";
    run.err = ReadWholeFile(err_path);
    return run;
  }

  test_support::TempDir temp{"dispkit-launcher"};
  std::string dir = temp.path(), board;
  std::string out_path = dir + "/out";
};

// Every refusal of the launcher: exit 2, one line on standard error, WinMain never runs.
TEST_F(LauncherTest, BadOptionsAndUnusableSetUpExitTwoWithOneLine) {
  ASSERT_TRUE(std::filesystem::create_directories(dir + "/damaged"));
  std::ofstream(dir + "/damaged/board.img") << "not a board image";
  std::ofstream(dir + "/plain-file") << "x";
  const std::vector<std::vector<std::string>> kRefused = {
      {"--frobnicate"},
      {"--board"},
      {"extra-argument"},
      {"--board", board, "--script", dir + "/no-such-script"},
      {"--board", board, "--script", dir},  // a directory reads as an empty script
      {"--board", board, "--trace", dir + "/no-such-dir/trace"},
      {"--board", dir + "/damaged"},
      {"--board", dir + "/plain-file/board"},
  };
  for (const auto& args : kRefused) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args.back() : ""));
    const ProbeRun run = Probe(args);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "") << "WinMain must not run";
    EXPECT_EQ(CountLines(run.err), 1) << run.err;
    EXPECT_THAT(run.err, StartsWith("probe: "));
  }
  EXPECT_FALSE(std::filesystem::exists(board)) << "a refused command line creates no board";

  // The line names what was wrong, the first offender first.
  const struct {
    std::vector<std::string> args;
    std::string line;
  } kNamed[] = {
      {{"--frobnicate", "x"}, "probe: unknown option --frobnicate (see --help)\n"},
      {{"--Board", board}, "probe: unknown option --Board (see --help)\n"},
      {{"stray", "--frobnicate"}, "probe: unexpected argument stray: the program takes only options (see --help)\n"},
      {{"--board"}, "probe: --board needs a value: --board DIR (see --help)\n"},
      {{"--script", "--board", board}, "probe: --script needs a value: --script FILE (see --help)\n"},
      {{"--trace", dir + "/a", "--trace=" + dir + "/b"}, "probe: --trace is given more than once (see --help)\n"},
      {{"--help", "--trace"}, "probe: --trace needs a value: --trace FILE (see --help)\n"},
      {{"--board", board, "--script", dir + "/no-such-script"},
       "probe: --script: cannot read script file " + dir + "/no-such-script: No such file or directory (see --help)\n"},
      {{"--backend", "nope"}, "probe: unknown backend 'nope' (--backend help lists them)\n"},
      {{"--backend", "virtual-board"}, "probe: unknown backend 'virtual-board' (--backend help lists them)\n"},
      {{"--backend"}, "probe: --backend needs a value: --backend NAME (see --help)\n"},
      {{"--yes", "--yes"}, "probe: --yes is given more than once (see --help)\n"},
      {{"--trace", ""}, "probe: --trace: the file name is empty (see --help)\n"},
      {{"--script", ""}, "probe: --script: the script file name is empty (see --help)\n"},
  };
  for (const auto& c : kNamed) {
    const ProbeRun run = Probe(c.args);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, c.line);
  }
  EXPECT_EQ(ReadWholeFile(dir + "/damaged/board.img"), "not a board image") << "a damaged board is left alone";
}

TEST_F(LauncherTest, HelpAndVersion) {
  for (const char* asked : {"--help", "-h"}) {
    const ProbeRun help = Probe({asked});
    EXPECT_EQ(help.code, 0);
    for (const char* option : {"--board", "--backend", "--yes", "--force", "--script", "--trace", "--help", "--version",
                               "the launcher's test program", "DISPKIT_BOARD", "DISPKIT_BACKEND", "XDG_STATE_HOME"})
      EXPECT_THAT(help.out, HasSubstr(option)) << asked;
    EXPECT_EQ(help.err, "");
  }

  const ProbeRun version = Probe({"--version"});
  EXPECT_EQ(version.code, 0);
  // The version, then the copyright and licence lines, as GNU programs print them.
  EXPECT_THAT(version.out, StartsWith("probe (dispkit) " DISPKIT_VERSION "\nCopyright (C) "));
  EXPECT_THAT(version.out, HasSubstr(" the dispkit developers\nLicense MIT: "));
  EXPECT_FALSE(std::filesystem::exists(dir + "/default-board")) << "help and version touch no board";
}

// --backend help lists the table, as lspci -A help does; the choice comes from the option,
// else $DISPKIT_BACKEND, else the virtual board.
TEST_F(LauncherTest, BackendIsChosenFromTheTable) {
  const ProbeRun help = Probe({"--backend", "help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_THAT(help.out, StartsWith("Known backends:\n  virtual "));
  EXPECT_THAT(help.out, HasSubstr("\n  test-double "));
  EXPECT_FALSE(std::filesystem::exists(dir + "/default-board")) << "the list touches no board";

  // A refused name says where it came from, and a huge one is quoted as a short prefix.
  const std::string huge(100000, 'x');
  const struct {
    std::vector<std::string> args;
    std::string environment;
    std::string said;
  } kRefused[] = {
      {{"--board", board}, "nope", "probe: unknown backend 'nope' in $DISPKIT_BACKEND (--backend help lists them)\n"},
      {{"--board", board, "--backend", "nope"}, "", "probe: unknown backend 'nope' (--backend help lists them)\n"},
      {{"--board", board},
       huge,
       "probe: unknown backend '" + huge.substr(0, 64) + "...' in $DISPKIT_BACKEND (--backend help lists them)\n"},
      {{"--board", board, "--" + huge}, "", "probe: unknown option --" + huge.substr(0, 62) + "... (see --help)\n"},
  };
  for (const auto& c : kRefused) {
    const ProbeRun refused = Probe(c.args, "", -1, c.environment);
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(refused.err, c.said);
  }
  const ProbeRun option_wins = Probe({"--board", board, "--backend", "virtual"}, "", -1, "nope");
  EXPECT_EQ(option_wins.code, 7) << option_wins.err;

  const std::string trace = dir + "/trace";
  const std::string other = dir + "/other-board";
  ASSERT_EQ(Probe({"--board", other, "--trace", trace}, "port", -1, "test-double").code, 7);
  EXPECT_EQ(ReadWholeFile(trace), "backend test-double\nprogram probe\nout8 3d4 39\nout8 3d5 a5\ndbg probe: done\n");
  EXPECT_FALSE(std::filesystem::exists(other + "/board.img")) << "the double needs no board image";
}

// Output that never reached its file is told, as GNU tools do.
TEST_F(LauncherTest, OutputThatCannotBeWrittenIsReported) {
  out_path = "/dev/full";
  const ProbeRun run = Probe({"--board", board});
  EXPECT_EQ(run.code, 7) << "the program's own failure code stays";
  EXPECT_THAT(run.err, HasSubstr("probe: write error on standard output: No space left on device\n"));
}

TEST_F(LauncherTest, MissingBoardIsCreatedOnceWithALineOnStandardError) {
  const ProbeRun first = Probe({"--board", board}, "registry");
  EXPECT_EQ(first.code, 7) << "WinMain's result is the exit code; " << first.err;
  EXPECT_EQ(first.out, "instance=resources prev=null cmdline=[] show=1\nWindow1Width=320\n")
      << "the program sees its resources, no options, and the board's registry";
  EXPECT_EQ(first.err, "probe: created a new board in " + board + " (profile family0)\nprobe: done\n");
  EXPECT_TRUE(std::filesystem::exists(board + "/board.img"));
  EXPECT_TRUE(std::filesystem::exists(board + "/registry.reg"));

  const ProbeRun again = Probe({"--board", board});
  EXPECT_EQ(again.code, 7);
  EXPECT_EQ(again.err, "probe: done\n");

  // Without --board: $DISPKIT_BOARD.
  const ProbeRun by_environment = Probe({});
  EXPECT_EQ(by_environment.code, 7);
  EXPECT_THAT(by_environment.err, HasSubstr("created a new board in " + dir + "/default-board"));
}

// A recording replaces what an earlier one left in its file, so that the file holds one run
// that a replay takes; a program tracing into the file at that moment is joined instead.
TEST_F(LauncherTest, TraceHoldsOneRunWithTheBackendChoiceFirst) {
  const std::string trace = dir + "/trace";
  const std::string registry_run = "backend virtual " + board +
                                   "\n"
                                   "program probe\n"
                                   "reg open HKLM\\Drivers\\Display\\Kavro ok\n"
                                   "reg query Window1Width ok 140\n"
                                   "reg close\n"
                                   "dbg probe: done\n";
  const std::string port_run = "backend virtual " + board +
                               "\n"
                               "program probe\n"
                               "out8 3d4 39\n"
                               "out8 3d5 a5\n"
                               "dbg probe: done\n";
  ASSERT_EQ(Probe({"--board", board, "--trace", trace}, "registry").code, 7);
  ASSERT_EQ(Probe({"--board", board, "--trace", trace}, "port").code, 7);
  EXPECT_EQ(ReadWholeFile(trace), port_run) << "the second recording replaced the first";
  {
    // Another program tracing into the file holds it as every tracing program does.
    const int other = open(trace.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_SH), 0);
    ASSERT_EQ(Probe({"--board", board, "--trace", trace}, "registry").code, 7);
    close(other);
  }
  EXPECT_EQ(ReadWholeFile(trace), port_run + registry_run) << "a run in progress was joined";

  // The port writes reached the board that every other program shares.
  board::BoardImage image;
  std::string error;
  ASSERT_TRUE(image.Open(board, error)) << error;
  EXPECT_EQ(image.GetBankRegister(board::Bank::kCr, 0x39), 0xA5);
}

// A trace that cannot be written (a full disk) does not stop the program, but says so once.
TEST_F(LauncherTest, TraceThatCannotBeWrittenIsReportedOnce) {
  const ProbeRun run = Probe({"--board", board, "--trace", "/dev/full"}, "port");
  EXPECT_EQ(run.code, 7) << "the program's own result";
  // The trace goes out in blocks: a full disk shows when the run's lines are written, at its end.
  EXPECT_EQ(run.err, "probe: created a new board in " + board +
                         " (profile family0)\n"
                         "probe: done\n"
                         "probe: trace file /dev/full: No space left on device; the trace stops here\n");
}

// Tracing into the trace being replayed would have the replay read the lines of its own run,
// and leave a file of two runs: refused before the file is touched, under any of its names.
TEST_F(LauncherTest, TraceOntoTheReplayedTraceIsRefused) {
  const std::string trace = dir + "/run.trace", link = dir + "/link.trace";
  ASSERT_EQ(Probe({"--board", board, "--trace", trace}, "port").code, 7);
  const std::string recorded = ReadWholeFile(trace);
  ASSERT_EQ(symlink(trace.c_str(), link.c_str()), 0);
  for (const std::string& name : {trace, link}) {
    const ProbeRun run = Probe({"--backend", "replay:" + trace, "--trace", name}, "port");
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err,
              "probe: --trace " + name + " is the trace being replayed; record the replayed run into another file\n");
    EXPECT_EQ(ReadWholeFile(trace), recorded);
  }
  EXPECT_EQ(Probe({"--backend", "replay:" + trace, "--trace", dir + "/again.trace"}, "port").code, 7)
      << "into another file it replays";
}

// Started with a standard stream closed, a program must not write its output into a file it
// opened itself (the trace, the board image, the registry), which would take that number.
TEST_F(LauncherTest, ClosedStandardStreamReachesNoFileOfTheRun) {
  for (int closed : {0, 1, 2}) {
    SCOPED_TRACE(closed);
    const std::string here = dir + "/board" + std::to_string(closed), trace = dir + "/trace" + std::to_string(closed);
    ASSERT_EQ(Probe({"--board", here}, "registry", closed).code, 7);  // the board is created
    ASSERT_EQ(Probe({"--board", here, "--trace", trace}, "port", closed).code, 7);
    EXPECT_EQ(ReadWholeFile(trace),
              "backend virtual " + here + "\nprogram probe\nout8 3d4 39\nout8 3d5 a5\ndbg probe: done\n");
    board::BoardImage image;
    std::string error;
    ASSERT_TRUE(image.Open(here, error)) << error;
    EXPECT_EQ(image.GetBankRegister(board::Bank::kCr, 0x39), 0xA5);
    EXPECT_THAT(ReadWholeFile(here + "/registry.reg"), StartsWith("REGEDIT4\n"));
    EXPECT_EQ(ReadWholeFile(here + "/registry.reg").find("probe"), std::string::npos);
  }
}

TEST_F(LauncherTest, ScriptErrorStopsWithItsLineAndExitTwo) {
  std::ofstream(dir + "/script") << "dump\n";
  const ProbeRun run = Probe({"--board", board, "--script", dir + "/script"}, "script-error");
  EXPECT_EQ(run.code, 2);
  // The line starts with the program's name, as every line it writes does.
  EXPECT_THAT(run.err, EndsWith("\nprobe: s.txt:3: unknown command \"frob\"\n"));
}

}  // namespace
}  // namespace dispkit

namespace dispkit {
namespace {

// The libraries a program loads at start, as the dynamic loader resolves them.
std::string LoadedLibraries(const std::string& program) {
  std::string out;
  if (FILE* pipe = popen(("ldd " + program + " 2>&1").c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

// regagent and escprobe have no window, and vboard opens its view from a plugin: none carries
// the window toolkit.
TEST(ProgramLinking, HeadlessProgramsLoadNoWindowToolkit) {
  for (const char* program : {"regagent", "escprobe", "vboard"}) {
    const std::string libraries = LoadedLibraries(std::string(DISPKIT_BIN_DIR) + "/" + program);
    ASSERT_THAT(libraries, HasSubstr("libc.so")) << "ldd could not read " << program << ": " << libraries;
    EXPECT_THAT(libraries, ::testing::Not(HasSubstr("libQt"))) << program;
  }
}

}  // namespace
}  // namespace dispkit

namespace dispkit {
namespace {

// The dialog programs load the window front-end only when a window may open; the plugin must
// then find every platform symbol it uses in the program. QT_QPA_PLATFORM=offscreen makes the
// program load it, and the plugin then finds no display a user could see: the prompt runs.
TEST(ProgramLinking, DialogProgramsLoadTheWindowPluginWhenAWindowMayOpen) {
  const test_support::TempDir temp("dispkit-plugin");
  ASSERT_FALSE(temp.path().empty()) << "no temporary directory";
  for (const char* program : {"zanrik", "tvpicture", "qe4470v3"}) {
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen '") +
                                DISPKIT_BIN_DIR + "/" + program + "' --board '" + temp.path() +
                                "/board' </dev/null 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[4096];
      while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
      EXPECT_EQ(pclose(pipe), 0) << program << "\n" << out;
    }
    EXPECT_THAT(out, HasSubstr("> ")) << program << ": the prompt runs\n" << out;
    EXPECT_THAT(out, ::testing::Not(HasSubstr("cannot load the window front-end"))) << program << "\n" << out;
    EXPECT_THAT(LoadedLibraries(std::string(DISPKIT_BIN_DIR) + "/" + program), ::testing::Not(HasSubstr("libQt")))
        << program << " links no window toolkit: it loads it when a window opens";
  }
}

}  // namespace
}  // namespace dispkit
