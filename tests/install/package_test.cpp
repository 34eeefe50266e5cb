// Tests of the Debian package: built with CPack from the build tree into a temporary directory, then read with dpkg-deb.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace dispkit {
namespace {

using test_support::RunShell;
using test_support::ShellQuoted;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kSource = DISPKIT_SOURCE_DIR;
// A packager a test may name: .test is the domain kept for tests, and it is no placeholder.
const std::string kPackager = "DEBFULLNAME='Pat Packager' DEBEMAIL=pat@dispkit.test ";

// The package cpack makes from the build tree in DIR, by the test packager; "" when it failed.
std::string Pack(const std::string& dir) {
  const auto packed =
      RunShell(kPackager + "cpack --config " + ShellQuoted(std::string(DISPKIT_BUILD_DIR) + "/CPackConfig.cmake") +
               " -B " + ShellQuoted(dir) + " 2>&1");
  EXPECT_EQ(packed.status, 0) << packed.out;
  const std::string deb =
      dir + "/dispkit_" DISPKIT_VERSION "_" + RunShell("dpkg --print-architecture | tr -d '\\n'").out + ".deb";
  if (!std::filesystem::exists(deb)) {
    ADD_FAILURE() << "no " << deb << ": " << packed.out;
    return "";
  }
  return deb;
}

TEST(DebianPackageTest, HoldsTheProgramsTheirDocsAndChangelogAndPassesLintian) {
  test_support::TempDir dir("dispkit-package");
  ASSERT_FALSE(dir.path().empty());
  const std::string deb = Pack(dir.path());
  ASSERT_FALSE(deb.empty());

  const auto listing = RunShell("dpkg-deb -c " + ShellQuoted(deb) + " | awk '{ print $6 }'");
  ASSERT_EQ(listing.status, 0);
  std::vector<std::string> expected = {"./usr/lib/dispkit/libcetlstub.so",     "./usr/share/doc/dispkit/README.md",
                                       "./usr/share/doc/dispkit/zanrik.md",    "./usr/share/doc/dispkit/copyright",
                                       "./usr/share/doc/dispkit/changelog.gz", "./usr/share/lintian/overrides/dispkit"};
  for (const char* program : {"zanrik", "tvpicture", "regagent", "qe4470v3", "escprobe", "vboard", "regdesk"}) {
    expected.push_back(std::string("./usr/bin/") + program);
    expected.push_back(std::string("./usr/share/man/man1/") + program + ".1.gz");
    expected.push_back(std::string("./usr/share/bash-completion/completions/") + program);
  }
#ifdef DISPKIT_WITH_WINDOW_PLUGIN
  expected.push_back("./usr/lib/dispkit/libdispkit_window.so");
  expected.push_back("./usr/lib/dispkit/libdispkit_view.so");
#endif
  for (const std::string& path : expected) EXPECT_THAT(listing.out, HasSubstr(path + "\n"));
  // Nothing of the build or the tests goes along.
  EXPECT_THAT(listing.out, Not(HasSubstr("_test"))) << listing.out;
  EXPECT_THAT(listing.out, Not(HasSubstr("bench_"))) << listing.out;

  // The libraries the programs link come in as dependencies.
  const auto depends = RunShell("dpkg-deb -f " + ShellQuoted(deb) + " Depends");
  EXPECT_THAT(depends.out, HasSubstr("libsodium"));
  EXPECT_THAT(depends.out, HasSubstr("libqt6widgets6"));

  // The maintainer is the packager; the changelog's newest entry is the package's version.
  EXPECT_EQ(RunShell("dpkg-deb -f " + ShellQuoted(deb) + " Maintainer").out, "Pat Packager <pat@dispkit.test>\n");
  const auto changelog = RunShell("dpkg-deb --fsys-tarfile " + ShellQuoted(deb) +
                                  " | tar -xOf - ./usr/share/doc/dispkit/changelog.gz | gzip -dc");
  EXPECT_THAT(changelog.out, StartsWith("dispkit (" DISPKIT_VERSION ") unstable; urgency=medium\n"));
  EXPECT_THAT(changelog.out, HasSubstr("\n -- Pat Packager <pat@dispkit.test>  "));
  const auto copyright =
      RunShell("dpkg-deb --fsys-tarfile " + ShellQuoted(deb) + " | tar -xOf - ./usr/share/doc/dispkit/copyright");
  EXPECT_THAT(copyright.out,
              StartsWith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
  // The libraries live in the private lib/dispkit: no maintainer script runs ldconfig for them.
  const auto control = RunShell("dpkg-deb -I " + ShellQuoted(deb));
  EXPECT_THAT(control.out, Not(HasSubstr("postinst")));
  EXPECT_THAT(control.out, Not(HasSubstr("postrm")));

  // What a distribution's reviewer runs first: no error or warning, and every info tag that
  // is left is overridden with its reason in the package. (One package for both checks: two
  // cpack runs at once in one build tree would share its changelog.)
  if (RunShell("command -v lintian >/dev/null").status != 0) GTEST_SKIP() << "lintian is not installed";
  // lintian's own scratch files go with the test's directory.
  const auto checked =
      RunShell("TMPDIR=" + ShellQuoted(dir.path()) + " lintian -EvIL +pedantic " + ShellQuoted(deb) + " 2>&1");
  EXPECT_THAT(checked.out, Not(ContainsRegex("(^|\n)[EWIP]: "))) << checked.out;
}

// Who the package names, found as Debian's tools find it, and the addresses it refuses.
TEST(DebianPackageTest, MaintainerComesFromTheSettingTheDebianVariablesOrGit) {
  test_support::TempDir dir("dispkit-maintainer");
  ASSERT_FALSE(dir.path().empty());
  // A source tree of its own, with its own git identity; HOME keeps the user's identity out.
  ASSERT_EQ(RunShell("cd " + ShellQuoted(dir.path()) +
                     " && git init -q . && git config user.name 'Gil Git' && git config user.email gil@dispkit.test")
                .status,
            0);
  struct Case {
    std::string environment;  // VAR=VALUE words, or ""
    std::string setting;      // the DISPKIT_MAINTAINER setting
    std::string said;         // the maintainer printed, or the refusal's start
    int status;
  };
  const std::vector<Case> cases = {
      // Which source wins: the setting, then DEBFULLNAME and DEBEMAIL, then git.
      {"", "", "Gil Git <gil@dispkit.test>", 0},
      {"DEBFULLNAME='Deb Ian' DEBEMAIL=deb@dispkit.test", "", "Deb Ian <deb@dispkit.test>", 0},
      {"DEBEMAIL='Deb Ian <deb@dispkit.test>'", "", "Deb Ian <deb@dispkit.test>", 0},
      {"DEBFULLNAME='Deb Ian' DEBEMAIL=deb@dispkit.test", "Set Ting <set@dispkit.test>", "Set Ting <set@dispkit.test>",
       0},
      // Addresses that reach nobody are refused, wherever they come from; none is made up.
      {"DEBFULLNAME=Someone DEBEMAIL=dispkit@example.org", "",
       "package maintainer address 'dispkit@example.org' (from DEBFULLNAME and DEBEMAIL) is a placeholder", 1},
      {"", "Some One <one@users.noreply.github.com>",
       "package maintainer address 'one@users.noreply.github.com' (from the DISPKIT_MAINTAINER setting) is a "
       "placeholder",
       1},
      {"DEBFULLNAME=Someone DEBEMAIL=someone", "", "package maintainer address 'someone'", 1},
      {"DEBFULLNAME=Someone DEBEMAIL=someone@mail.invalid", "", "package maintainer address 'someone@mail.invalid'", 1},
      {"DEBEMAIL=someone@dispkit.test", "", "no package maintainer: no name and address from DEBFULLNAME and DEBEMAIL;",
       1},
  };
  for (const Case& c : cases) {
    const auto run =
        RunShell("cd " + ShellQuoted(dir.path()) +
                 " && env -u DEBFULLNAME -u DEBEMAIL HOME=" + ShellQuoted(dir.path()) + " " + c.environment + " sh " +
                 ShellQuoted(kSource + "/packaging/maintainer.sh") + " " + ShellQuoted(c.setting) + " 2>&1");
    EXPECT_EQ(run.status, c.status) << c.environment << " " << c.setting;
    EXPECT_THAT(run.out, StartsWith(c.said)) << c.environment << " " << c.setting;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  }

  // Git without an identity gives nothing to name.
  ASSERT_EQ(RunShell("cd " + ShellQuoted(dir.path()) + " && git config --unset user.email").status, 0);
  const auto bare =
      RunShell("cd " + ShellQuoted(dir.path()) + " && env -u DEBFULLNAME -u DEBEMAIL HOME=" + ShellQuoted(dir.path()) +
               " sh " + ShellQuoted(kSource + "/packaging/maintainer.sh") + " 2>&1");
  EXPECT_EQ(bare.status, 1);
  EXPECT_THAT(bare.out, StartsWith("no package maintainer: no name and address from the git identity"));
}

// The changelog's newest entry is the project's version: a version set without its news is
// refused, not packaged with an older story.
TEST(DebianPackageTest, ChangelogRefusesNewsWithoutTheVersionAtTheTop) {
  test_support::TempDir dir("dispkit-changelog");
  ASSERT_FALSE(dir.path().empty());
  const std::string script =
      "sh " + ShellQuoted(kSource + "/packaging/make-changelog.sh") + " " + ShellQuoted(kSource + "/NEWS.md") + " ";
  const auto refused = RunShell(script + "99.0.0 'P <p@dispkit.test>' " + ShellQuoted(dir.path() + "/c.gz") + " 2>&1");
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.out, HasSubstr("has no entry for version 99.0.0 at the top (newest: " DISPKIT_VERSION ")"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/c.gz"));
}

}  // namespace
}  // namespace dispkit
