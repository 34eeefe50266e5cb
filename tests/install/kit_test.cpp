// Tests of ./kit's own choices: the parallelism options it refuses, and a compiler killed by a signal named with the way out.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace dispkit {
namespace {

using test_support::RunShell;
using test_support::ShellQuoted;
using ::testing::EndsWith;
using ::testing::HasSubstr;

const std::string kKit = std::string(DISPKIT_SOURCE_DIR) + "/kit";

struct RefusalCase {
  std::string command;  // after the kit's path; may start with VAR=VALUE
  std::string message;  // the one line on standard error
};

TEST(KitTest, ABadParallelismIsRefusedWithOneLineAndExitCode2BeforeAnyBuild) {
  const std::vector<RefusalCase> cases = {
      {"build -j x", "kit: -j needs a whole number of jobs, 1 or more, not 'x'"},
      {"test -j0", "kit: -j needs a whole number of jobs, 1 or more, not '0'"},
      {"test --jobs=-3", "kit: -j needs a whole number of jobs, 1 or more, not '-3'"},
      {"build -j", "kit: -j needs a number of jobs"},
      {"build --fast", "kit: unknown option '--fast' for 'build'"},
  };
  for (const RefusalCase& c : cases) {
    const auto run =
        RunShell("env -u DISPKIT_JOBS " + ShellQuoted(kKit) + " " + c.command + " 2>&1 >/dev/null | head -1");
    EXPECT_EQ(run.out, c.message + "\n") << c.command;
    EXPECT_EQ(RunShell("env -u DISPKIT_JOBS " + ShellQuoted(kKit) + " " + c.command + " >/dev/null 2>&1").status, 2)
        << c.command;
  }
  const auto from_environment = RunShell("DISPKIT_JOBS=many " + ShellQuoted(kKit) + " build 2>&1 >/dev/null");
  EXPECT_EQ(from_environment.out, "kit: DISPKIT_JOBS needs a whole number of jobs, 1 or more, not 'many'\n");
  EXPECT_EQ(from_environment.status, 2);
}

// A package names someone its users can write to: a placeholder address is refused at once,
// in one line that says where it came from and how to give another.
TEST(KitTest, PackageRefusesAPlaceholderMaintainerBeforeAnyBuild) {
  const auto run = RunShell("DEBFULLNAME=Someone DEBEMAIL=dispkit@example.org " + ShellQuoted(kKit) +
                            " package 2>&1 >/dev/null; echo \"status $?\"");
  EXPECT_EQ(run.out,
            "kit: cannot package: package maintainer address 'dispkit@example.org' (from DEBFULLNAME and DEBEMAIL) "
            "is a placeholder that reaches nobody; set DEBFULLNAME and DEBEMAIL, or configure with "
            "-DDISPKIT_MAINTAINER='NAME <ADDRESS>'\nstatus 2\n");
}

// The kit on a project of one file whose compiler dies of SIGKILL, as an out-of-memory kill does.
TEST(KitTest, ACompilerKilledByASignalIsNamedWithTheHintToLowerTheParallelism) {
  test_support::TempDir top("dispkit-kit");
  ASSERT_FALSE(top.path().empty());
  namespace fs = std::filesystem;
  const fs::path fixture = fs::path(DISPKIT_SOURCE_DIR) / "tests/install/data/killed-compiler";
  fs::copy(fixture, top.path(), fs::copy_options::recursive);
  fs::copy_file(kKit, fs::path(top.path()) / "kit");

  const auto run = RunShell("cd " + ShellQuoted(top.path()) +
                            " && env -u DISPKIT_JOBS -u CXX -u CXXFLAGS ./kit build -j 4 2>&1; echo \"status $?\"");
  EXPECT_THAT(run.out, HasSubstr("Killed signal terminated program")) << "g++'s own line still shows";
  EXPECT_THAT(run.out, HasSubstr("kit: a compiler was killed by a signal (out of memory, most likely): lower the "
                                 "parallelism, for example ./kit build -j 2\n"));
  EXPECT_THAT(run.out, EndsWith("kit: the build in " + top.path() + "/build failed\nstatus 1\n"));
}

// A folder of stand-ins for the system's tools, put first on the path: `id` says the user
// (0 is root), `dpkg-query` finds every package installed but those named in MISSING, and
// apt-get fails as it does without a network.
std::string FakeTools(const std::string& dir, int uid, const std::string& missing) {
  namespace fs = std::filesystem;
  fs::create_directories(dir);
  const auto write = [&](const std::string& name, const std::string& body) {
    std::ofstream(dir + "/" + name) << "#!/bin/sh\n" << body;
    fs::permissions(dir + "/" + name, fs::perms::owner_all);
  };
  write("id", "echo " + std::to_string(uid) + "\n");
  write("dpkg-query",
        "for p in " + missing + "; do [ \"$p\" = \"$3\" ] && exit 1; done\nprintf 'install ok installed'\n");
  write("apt-get", "echo \"apt-get: no network\" >&2; exit 100\n");
  return dir;
}

// ./kit run asks only for what building and running need, and says nothing of its own when
// there is nothing to build: what the user sees is the program's output.
TEST(KitTest, RunNeedsOnlyTheBuildPackagesAndIsQuietWhenNothingIsToBeBuilt) {
  test_support::TempDir top("dispkit-kit");
  ASSERT_FALSE(top.path().empty());
  namespace fs = std::filesystem;
  fs::copy(fs::path(DISPKIT_SOURCE_DIR) / "tests/install/data/one-program", top.path(), fs::copy_options::recursive);
  fs::copy_file(kKit, fs::path(top.path()) / "kit");
  const std::string tools = FakeTools(top.path() + "/tools", 1000, "clang-format clang-tidy lintian sigrok-cli");
  const std::string kit = "cd " + ShellQuoted(top.path()) + " && env -u DISPKIT_JOBS PATH=" + ShellQuoted(tools) +
                          ":/usr/bin:/bin ./kit run vboard one two";
  const auto first = RunShell(kit + " 2>&1; echo \"status $?\"");
  EXPECT_THAT(first.out, EndsWith("one\ntwo\nstatus 0\n"));
  const auto again = RunShell(kit + " 2>&1; echo \"status $?\"");
  EXPECT_EQ(again.out, "one\ntwo\nstatus 0\n");
}

// A missing package is named with the line that installs it; root needs no sudo for that.
TEST(KitTest, TheInstallHintFitsTheUser) {
  test_support::TempDir top("dispkit-kit");
  ASSERT_FALSE(top.path().empty());
  const struct {
    int uid;
    std::string hint;
  } kUsers[] = {{1000, "  sudo apt-get install -y cmake\n"}, {0, "  apt-get install -y cmake\n"}};
  for (const auto& user : kUsers) {
    const std::string tools = FakeTools(top.path() + "/tools" + std::to_string(user.uid), user.uid, "cmake");
    const auto run = RunShell("env -u DISPKIT_JOBS PATH=" + ShellQuoted(tools) + ":/usr/bin:/bin " + ShellQuoted(kKit) +
                              " build 2>&1 >/dev/null; echo \"status $?\"");
    EXPECT_THAT(run.out, EndsWith(":\n" + user.hint + "status 1\n")) << user.uid;
  }
}

}  // namespace
}  // namespace dispkit
