// Tests of the Debian package: built with CPack from the build tree into a temporary directory, then read with dpkg-deb.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace dispkit {
namespace {

using test_support::RunShell;
using test_support::ShellQuoted;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(DebianPackageTest, HoldsTheProgramsTheirLibraryManPagesCompletionAndDocs) {
  test_support::TempDir dir("dispkit-package");
  ASSERT_FALSE(dir.path().empty());
  const auto packed = RunShell("cpack --config " + ShellQuoted(std::string(DISPKIT_BUILD_DIR) + "/CPackConfig.cmake") +
                               " -B " + ShellQuoted(dir.path()) + " 2>&1");
  ASSERT_EQ(packed.status, 0) << packed.out;
  const std::string deb =
      dir.path() + "/dispkit_" DISPKIT_VERSION "_" + RunShell("dpkg --print-architecture | tr -d '\\n'").out + ".deb";
  ASSERT_TRUE(std::filesystem::exists(deb)) << packed.out;

  const auto listing = RunShell("dpkg-deb -c " + ShellQuoted(deb) + " | awk '{ print $6 }'");
  ASSERT_EQ(listing.status, 0);
  std::vector<std::string> expected = {"./usr/lib/dispkit/libcetlstub.so", "./usr/share/doc/dispkit/README.md",
                                       "./usr/share/doc/dispkit/zanrik.md"};
  for (const char* program : {"zanrik", "tvpicture", "regagent", "qe4470v3", "escprobe", "vboard", "regdesk"}) {
    expected.push_back(std::string("./usr/bin/") + program);
    expected.push_back(std::string("./usr/share/man/man1/") + program + ".1.gz");
    expected.push_back(std::string("./usr/share/bash-completion/completions/") + program);
  }
#ifdef DISPKIT_WITH_WINDOW_PLUGIN
  expected.push_back("./usr/lib/dispkit/libdispkit_window.so");
#endif
  for (const std::string& path : expected) EXPECT_THAT(listing.out, HasSubstr(path + "\n"));
  // Nothing of the build or the tests goes along.
  EXPECT_THAT(listing.out, Not(HasSubstr("_test"))) << listing.out;
  EXPECT_THAT(listing.out, Not(HasSubstr("bench_"))) << listing.out;

  // The libraries the programs link come in as dependencies.
  const auto depends = RunShell("dpkg-deb -f " + ShellQuoted(deb) + " Depends");
  EXPECT_THAT(depends.out, HasSubstr("libsodium"));
  EXPECT_THAT(depends.out, HasSubstr("libqt6widgets6"));
}

}  // namespace
}  // namespace dispkit
