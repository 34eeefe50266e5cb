// Tests of `cmake --install`: the files under a temporary prefix, and the programs run from there with no setting of the kit's.
// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/shell.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace dispkit {
namespace {

using test_support::RunShell;
using test_support::ShellQuoted;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::vector<std::string> kPrograms = {"zanrik",   "tvpicture", "regagent", "qe4470v3",
                                            "escprobe", "vboard",    "regdesk"};

class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_dir_ = std::make_unique<test_support::TempDir>("dispkit-prefix");
    prefix_ = prefix_dir_->path() + "/usr";
    const auto installed =
        RunShell("cmake --install " + ShellQuoted(DISPKIT_BUILD_DIR) + " --prefix " + ShellQuoted(prefix_) + " 2>&1");
    install_status_ = installed.status;
    install_output_ = installed.out;
  }
  static void TearDownTestSuite() { prefix_dir_.reset(); }

  void SetUp() override {
    ASSERT_FALSE(home_dir_.path().empty());
    ASSERT_EQ(install_status_, 0) << install_output_;
  }

  // A command run with nothing of the caller's environment but a plain PATH and a home of
  // its own (where the board, the key and the programs' state go).
  std::string Clean(const std::string& command) const {
    return "cd " + ShellQuoted(home_) + " && env -i PATH=/usr/bin:/bin HOME=" + ShellQuoted(home_) + " " + command;
  }

  static inline std::unique_ptr<test_support::TempDir> prefix_dir_;
  static inline std::string prefix_, install_output_;
  static inline int install_status_ = -1;
  test_support::TempDir home_dir_{"dispkit-home"};
  std::string home_ = home_dir_.path();
};

// export PATH=$PWD/build/bin:$PATH puts the programs on the path and nothing else: the tests,
// benchmarks and fuzz targets live elsewhere in the build tree.
TEST(BuildTreeTest, BinHoldsTheProgramsOnly) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(DISPKIT_BIN_DIR))
    found.push_back(entry.path().filename().string());
  std::vector<std::string> programs = kPrograms;
  std::sort(found.begin(), found.end());
  std::sort(programs.begin(), programs.end());
  EXPECT_EQ(found, programs);
}

TEST_F(InstallTest, PutsEachFileWhereTheProgramsAndTheSystemLookForIt) {
  std::vector<std::string> expected = {"lib/dispkit/libcetlstub.so", "share/doc/dispkit/README.md"};
#ifdef DISPKIT_WITH_WINDOW_PLUGIN
  expected.push_back("lib/dispkit/libdispkit_window.so");
  expected.push_back("lib/dispkit/libdispkit_view.so");
#endif
  for (const std::string& program : kPrograms) {
    expected.push_back("bin/" + program);
    expected.push_back("share/man/man1/" + program + ".1.gz");
    expected.push_back("share/bash-completion/completions/" + program);
  }
  for (const auto& page : std::filesystem::directory_iterator(std::string(DISPKIT_SOURCE_DIR) + "/docs")) {
    if (page.path().extension() == ".md") expected.push_back("share/doc/dispkit/" + page.path().filename().string());
  }
  for (const std::string& file : expected) EXPECT_TRUE(std::filesystem::exists(prefix_ + "/" + file)) << file;

  // The installed README's links lead to the installed pages, images and licence beside it.
  const std::string doc = prefix_ + "/share/doc/dispkit/";
  std::ifstream readme_file(doc + "README.md");
  const std::string readme((std::istreambuf_iterator<char>(readme_file)), std::istreambuf_iterator<char>());
  // Markdown links "](TARGET)"; those with a scheme or an anchor lead elsewhere.
  int links = 0;
  for (std::size_t at = readme.find("]("); at != std::string::npos; at = readme.find("](", at + 2)) {
    const std::size_t end = readme.find(')', at + 2);
    if (end == std::string::npos) break;
    const std::string target = readme.substr(at + 2, end - at - 2);
    if (target.find_first_of(":#") != std::string::npos) continue;
    ++links;
    EXPECT_TRUE(std::filesystem::exists(doc + target)) << "README links to " << target;
  }
  EXPECT_GT(links, 0) << "no link found in the README";
  for (const std::string& program : kPrograms) {
    const auto permissions = std::filesystem::status(prefix_ + "/bin/" + program).permissions();
    EXPECT_NE(permissions & std::filesystem::perms::others_exec, std::filesystem::perms::none) << program;
  }
}

TEST_F(InstallTest, EveryInstalledProgramRunsFromThePrefix) {
  for (const std::string& program : kPrograms) {
    const auto run = RunShell(Clean(ShellQuoted(prefix_ + "/bin/" + program) + " --version 2>&1"));
    EXPECT_EQ(run.status, 0) << program << ": " << run.out;
    EXPECT_THAT(run.out, StartsWith(program + " (dispkit) " DISPKIT_VERSION "\nCopyright (C) ")) << program;
  }
  // A board program on its default board, which it creates in the home it was given.
  const auto probe = RunShell(Clean(ShellQuoted(prefix_ + "/bin/escprobe") + " 2>&1"));
  EXPECT_EQ(probe.status, 0) << probe.out;
  EXPECT_TRUE(std::filesystem::exists(home_ + "/.local/state/dispkit/board/board.img")) << probe.out;
}

// Brings the loopback interface of the current network namespace up.
bool LoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  close(fd);
  return up;
}

bool WriteProcFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

// Runs COMMAND with sh in a network namespace of its own, so that the pair can use the
// transport's default address (127.0.0.1:5101) without meeting anything else on this
// machine. 77 when no namespace can be made here.
int RunInOwnNetwork(const std::string& command) {
  const pid_t pid = fork();
  if (pid == 0) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid == 0) {
      if (unshare(CLONE_NEWNET) != 0) _exit(77);
    } else {
      if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(77);
      if (!WriteProcFile("/proc/self/setgroups", "deny") ||
          !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        _exit(77);
    }
    if (!LoopbackUp()) _exit(77);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(InstallTest, AnAgentAndADeskFromThePrefixTalkWithoutAnySetting) {
  const std::string bin = prefix_ + "/bin/";
  // The desk creates the key in the home's config directory; the agent finds it there, and
  // its transport library beside itself.
  const std::string session = ShellQuoted(bin + "regdesk") +
                              " --wait 30 'identity; write cr 0x39 0xa5; read cr 0x39; quit' >desk.out 2>desk.err &\n"
                              "desk=$!\n"
                              "i=0; while ! grep -q 'waiting for an agent' desk.err 2>/dev/null && [ $i -lt 200 ]; do "
                              "sleep 0.05; i=$((i+1)); done\n"
                              "timeout 60 " +
                              ShellQuoted(bin + "regagent") +
                              " >agent.out 2>agent.err; echo $? >agent.status\n"
                              "wait $desk; echo $? >desk.status\n";
  const int status = RunInOwnNetwork(Clean("sh -c " + ShellQuoted(session)));
  if (status == 77) GTEST_SKIP() << "no network namespace of its own can be made here";
  ASSERT_EQ(status, 0);
  using test_support::ReadWholeFile;
  const std::string agent_err = ReadWholeFile(home_ + "/agent.err"), desk_err = ReadWholeFile(home_ + "/desk.err");
  EXPECT_EQ(ReadWholeFile(home_ + "/agent.status"), "0\n") << agent_err;
  EXPECT_EQ(ReadWholeFile(home_ + "/desk.status"), "0\n") << desk_err;
  EXPECT_THAT(ReadWholeFile(home_ + "/desk.out"), testing::MatchesRegex("family=0 identity=0x[0-9a-f]{8}\n0xa5\n"));
  EXPECT_THAT(agent_err, Not(HasSubstr("cannot load"))) << "the agent found its transport library";
  EXPECT_TRUE(std::filesystem::exists(home_ + "/.config/dispkit/transport.key"));
}

TEST_F(InstallTest, ManPagesSayWhatEachProgramsHelpSays) {
  for (const std::string& program : kPrograms) {
    const auto page = RunShell("gzip -dc " + ShellQuoted(prefix_ + "/share/man/man1/" + program + ".1.gz"));
    ASSERT_EQ(page.status, 0) << program;
    EXPECT_THAT(page.out, HasSubstr(".SH NAME\n" + program + " \\- ")) << program;
    EXPECT_THAT(page.out, HasSubstr(".SH OPTIONS")) << program;
    // Every long option of --help is in the page (troff writes a minus as \-).
    const auto options = RunShell(ShellQuoted(std::string(DISPKIT_BIN_DIR) + "/" + program) +
                                  " --help | grep -oE -- '--[a-z][-a-z]*' | sort -u");
    ASSERT_FALSE(options.out.empty()) << program;
    std::istringstream list(options.out);
    for (std::string option; std::getline(list, option);) {
      std::string troff;
      for (char c : option) troff += c == '-' ? std::string("\\-") : std::string(1, c);
      EXPECT_THAT(page.out, HasSubstr(troff)) << program << " " << option;
    }
    // The defaults are the reader's, not those of the machine that built the page.
    EXPECT_THAT(page.out, Not(HasSubstr(DISPKIT_BUILD_DIR))) << program;
    if (const char* home = std::getenv("HOME"); home != nullptr && std::string(home).size() > 1) {
      EXPECT_THAT(page.out, Not(HasSubstr(std::string(home) + "/"))) << program;
    }
  }
  EXPECT_THAT(RunShell("gzip -dc " + ShellQuoted(prefix_ + "/share/man/man1/zanrik.1.gz")).out,
              HasSubstr("$HOME/.local/state/dispkit/board"));
}

// What completing the last of WORDS offers, as bash-completion would ask the installed script.
std::string Complete(const std::string& script, const std::string& program, const std::vector<std::string>& words) {
  std::string quoted;
  for (const std::string& word : words) quoted += " " + ShellQuoted(word);
  return "source " + ShellQuoted(script) + "; COMP_WORDS=(" + quoted +
         "); COMP_CWORD=" + std::to_string(words.size() - 1) + "; _dispkit_complete " + ShellQuoted(program) +
         "; printf '%s\\n' \"${COMPREPLY[@]}\" | sort";
}

// The options and commands a --help text lists, read as a user reads it: every -x and --xyz
// in the left column of an option line, and the first word of each line under "Commands:".
struct HelpWords {
  std::vector<std::string> options, commands;
};

HelpWords ReadHelp(const std::string& help) {
  HelpWords words;
  std::istringstream lines(help);
  bool in_commands = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "Commands:" || line == "commands:") {
      in_commands = true;
      continue;
    }
    if (line.empty()) in_commands = false;
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || start == 0) continue;
    const std::string column = line.substr(start, line.find("  ", start) - start);
    if (in_commands) {
      const std::string command = column.substr(0, column.find(' '));
      if (std::find(words.commands.begin(), words.commands.end(), command) == words.commands.end())
        words.commands.push_back(command);
    } else if (column[0] == '-') {
      std::string spaced = column;
      std::replace(spaced.begin(), spaced.end(), ',', ' ');
      std::istringstream names(spaced);
      for (std::string name; names >> name;)
        if (name[0] == '-') words.options.push_back(name);
    }
  }
  return words;
}

// Every option and command a program's --help lists is offered (vboard i<TAB> once missed
// i2c, regdesk <TAB> dump and help).
TEST_F(InstallTest, BashCompletionOffersEverythingEachProgramsHelpLists) {
  const std::string script = prefix_ + "/share/bash-completion/completions/vboard";
  for (const std::string& name : kPrograms) {
    const std::string program = prefix_ + "/bin/" + name;
    const HelpWords help = ReadHelp(RunShell(Clean(ShellQuoted(program) + " --help")).out);
    EXPECT_FALSE(help.options.empty()) << name;
    const auto options = RunShell(Clean("bash --norc -c " + ShellQuoted(Complete(script, program, {name, "-"}))));
    for (const std::string& option : help.options)
      EXPECT_THAT("\n" + options.out, HasSubstr("\n" + option + "\n")) << name << " " << option;
    const auto commands = RunShell(Clean("bash --norc -c " + ShellQuoted(Complete(script, program, {name, ""}))));
    for (const std::string& command : help.commands)
      EXPECT_THAT("\n" + commands.out, HasSubstr("\n" + command + "\n")) << name << " " << command;
  }
}

// troff's text for TEXT: a minus is written \-.
std::string Troff(const std::string& text) {
  std::string troff;
  for (char c : text) troff += c == '-' ? std::string("\\-") : std::string(1, c);
  return troff;
}

// A page has the sections a man reader looks for, and each command of a program's --help list
// is an entry of its own (regdesk's once ran together after the first in one paragraph).
TEST_F(InstallTest, ManPagesCarryTheStandardSectionsAndOneEntryPerCommand) {
  for (const std::string& program : kPrograms) {
    const std::string page = RunShell("gzip -dc " + ShellQuoted(prefix_ + "/share/man/man1/" + program + ".1.gz")).out;
    for (const char* section : {".SH \"EXIT STATUS\"\n", ".SH ENVIRONMENT\n", ".SH FILES\n", ".SH \"SEE ALSO\"\n"})
      EXPECT_THAT(page, HasSubstr(section)) << program;
    const std::string help = RunShell(Clean(ShellQuoted(prefix_ + "/bin/" + program) + " --help")).out;
    std::istringstream lines(help);
    bool in_commands = false;
    for (std::string line; std::getline(lines, line);) {
      if (line == "Commands:" || line == "commands:") {
        in_commands = true;
      } else if (line.empty()) {
        in_commands = false;
      } else if (in_commands) {
        const std::size_t start = line.find_first_not_of(' ');
        const std::string column = line.substr(start, line.find("  ", start) - start);
        EXPECT_THAT(page, HasSubstr(".TP\n" + Troff(column) + "\n")) << program;
      }
    }
  }
}

struct CompletionCase {
  std::vector<std::string> words;  // the command line; the last word is the one being completed
  std::vector<std::string> offered;
};

TEST_F(InstallTest, BashCompletionOffersTheOptionsAndWordsOfEachProgram) {
  const std::vector<CompletionCase> cases = {
      // Options, as the program's own --help lists them.
      {{"zanrik", "--sc"}, {"--script"}},
      {{"regagent", "--b"}, {"--backend", "--board"}},
      {{"regdesk", "--j"}, {"--json"}},
      {{"zanrik", "--backend", "h"}, {"hardware", "help"}},
      // vboard's subcommands from its --help, then its banks, devices and faults.
      {{"vboard", "s"}, {"set", "set-answer", "set-busy-reads", "show", "smbus", "snapshot"}},
      {{"vboard", "--board", "b", "dump", ""}, {"cr", "gr", "sr"}},
      {{"vboard", "i2c", "get", "q"}, {"qe4470"}},
      {{"vboard", "fault", "smbus-"}, {"smbus-busy-stuck", "smbus-device-absent", "smbus-host-absent"}},
      {{"vboard", "fault", "tvout-absent", ""}, {"off", "on"}},
      {{"vboard", "init", "--profile", "f"}, {"family0", "family1"}},
      // regdesk's commands, also after a ';' on the same line.
      {{"regdesk", "r"}, {"raw", "read"}},
      {{"regdesk", "--json", "read", "s"}, {"smbus", "sr"}},
      {{"regdesk", "identity;", "pci", "d"}, {"dump"}},
  };
  const std::string script = prefix_ + "/share/bash-completion/completions/vboard";
  for (const CompletionCase& c : cases) {
    const std::string program = prefix_ + "/bin/" + c.words[0];
    const auto run = RunShell(Clean("bash --norc -c " + ShellQuoted(Complete(script, program, c.words)) + " 2>&1"));
    std::string expected;
    for (const std::string& word : c.offered) expected += word + "\n";
    EXPECT_EQ(run.out, expected) << c.words.back();
  }
}

}  // namespace
}  // namespace dispkit
