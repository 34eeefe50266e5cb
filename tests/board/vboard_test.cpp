// vboard's commands against a board that a program uses at the same time: escapes, dump, reset, bad input.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>

#include <fcntl.h>
#include <signal.h>

#include <cstring>

#include "board/board_state.h"
#include "board_test_support.h"
#include "tests/support/json_lines.h"
#include "tests/support/shell.h"

namespace dispkit::board::testing {
namespace {

using ::testing::HasSubstr;

using VboardTest = BoardTest;

TEST_F(VboardTest, EscapesAnswerFromTheBoardAndAreListed) {
  HDC dc = GetDC(nullptr);
  const auto escape = [&](int code, std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t& answer) {
    const std::uint32_t request[3] = {w0, w1, w2};
    return ExtEscape(dc, code, 12, reinterpret_cast<LPCSTR>(request), 4, reinterpret_cast<LPSTR>(&answer));
  };
  std::uint32_t answer = 0;
  EXPECT_GT(escape(1, 0x4B, 2, 0, answer), 0);
  EXPECT_EQ(answer, kDefaultAnswerWord);
  ASSERT_EQ(Vboard("set-answer 0x1234abcd").exit_code, 0);
  EXPECT_GT(escape(1, 0x4B, 2, 0, answer), 0);
  EXPECT_EQ(answer, 0x1234ABCDu);
  answer = 7;
  EXPECT_GT(escape(2, 0x4A, 2, 0xC9, answer), 0);
  EXPECT_EQ(answer, 7u) << "escape 2 gives no answer";
  EXPECT_LE(escape(3, 0, 0, 0, answer), 0);

  ASSERT_EQ(Vboard("fault escapes-refused on").exit_code, 0);
  EXPECT_LE(escape(1, 0x4B, 2, 0, answer), 0);
  EXPECT_EQ(answer, 7u);
  EXPECT_LE(escape(2, 0x4A, 2, 0xC9, answer), 0);

  const VboardRun show = Vboard("show");
  EXPECT_THAT(show.out, HasSubstr("answer-word 0x1234abcd\n"));
  EXPECT_THAT(show.out, HasSubstr("escapes-refused on\n"));
  EXPECT_THAT(show.out, HasSubstr("  escape 1 0x0000004b,0x00000002,0x00000000 ok\n"
                                  "  escape 1 0x0000004b,0x00000002,0x00000000 ok\n"
                                  "  escape 2 0x0000004a,0x00000002,0x000000c9 ok\n"
                                  "  escape 3 0x00000000,0x00000000,0x00000000 fail\n"
                                  "  escape 1 0x0000004b,0x00000002,0x00000000 fail\n"
                                  "  escape 2 0x0000004a,0x00000002,0x000000c9 fail\n"));
}

TEST_F(VboardTest, DumpPrintsAnI2cdumpGrid) {
  ASSERT_EQ(Vboard("set sr 0x41 0x41").exit_code, 0);
  ASSERT_EQ(Vboard("set sr 65 0x41").exit_code, 0);
  ASSERT_EQ(Vboard("set sr 0x42 255").exit_code, 0);
  ASSERT_EQ(Vboard("set sr 0x43 0x07").exit_code, 0);
  const VboardRun dump = Vboard("dump sr");
  ASSERT_EQ(dump.exit_code, 0) << dump.err;
  EXPECT_THAT(dump.out, ::testing::StartsWith("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f"
                                              "    0123456789abcdef\n"
                                              "00: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00    "
                                              "................\n"));
  EXPECT_THAT(dump.out, HasSubstr("\n40: 00 41 ff 07 00 00 00 00 00 00 00 00 00 00 00 00    .A.?............\n"));
  EXPECT_EQ(std::count(dump.out.begin(), dump.out.end(), '\n'), 17);
}

TEST_F(VboardTest, ResetRestoresPowerOnValuesAndKeepsProfileAndSettings) {
  kVirtualBoardBackend.cleanup();
  SetUpBoard(Profile::kFamily1);
  ASSERT_EQ(Vboard("set cr 0x39 0xa5").exit_code, 0);
  ASSERT_EQ(Vboard("smbus set 0x20 0x10 0x33").exit_code, 0);
  ASSERT_EQ(Vboard("mmio set 0x10 0x55").exit_code, 0);
  ASSERT_EQ(Vboard("fault smbus-busy-stuck on").exit_code, 0);
  ASSERT_EQ(Vboard("set-answer 9").exit_code, 0);
  ASSERT_EQ(Vboard("set-busy-reads 7").exit_code, 0);
  Out32(kPciAddressPort, kPciAddressEnable | 1 << 16 | kPciBar0);
  Out32(kPciDataPort, 0xFFFFFFFF);

  ASSERT_EQ(Vboard("reset").exit_code, 0);
  EXPECT_EQ(Vboard("get cr 0x39").out, "0x00\n");
  EXPECT_EQ(Vboard("smbus get 0x20 0x10").out, "0x00\n");
  EXPECT_EQ(Vboard("mmio get 0x10").out, "0x00000000\n");
  EXPECT_EQ(ConfigRead(1, 0, 0, kPciBar0), kMmioPhysicalBase);
  const VboardRun show = Vboard("show");
  EXPECT_THAT(show.out, HasSubstr("profile family1\n"));
  EXPECT_THAT(show.out, HasSubstr("smbus-busy-stuck off\n"));
  EXPECT_THAT(show.out, HasSubstr("answer-word 0x00000009\n"));
  EXPECT_THAT(show.out, HasSubstr("smbus-busy-reads 7\n"));
}

TEST_F(VboardTest, FaultsAreSetListedAndCleared) {
  ASSERT_EQ(Vboard("fault smbus-device-absent 0x21").exit_code, 0);
  ASSERT_EQ(Vboard("fault smbus-device-absent 0x60").exit_code, 0);
  ASSERT_EQ(Vboard("fault smbus-host-absent on").exit_code, 0);
  VboardRun list = Vboard("fault list");
  EXPECT_THAT(list.out, HasSubstr("smbus-device-absent 0x21 0x60\n"));
  EXPECT_THAT(list.out, HasSubstr("smbus-host-absent on\n"));
  EXPECT_EQ(In8(kSmbusBase), 0xFF);
  ASSERT_EQ(Vboard("fault smbus-device-absent off").exit_code, 0);
  ASSERT_EQ(Vboard("fault smbus-host-absent off").exit_code, 0);
  list = Vboard("fault list");
  EXPECT_THAT(list.out, HasSubstr("smbus-device-absent off\n"));
  EXPECT_THAT(list.out, HasSubstr("smbus-host-absent off\n"));
  EXPECT_NE(In8(kSmbusBase), 0xFF);
}

// The image without its lock word, which taking and releasing the lock may touch.
std::string ImageContent(const std::string& board_dir) {
  std::string content = ReadWholeFile(board_dir + "/board.img");
  std::memset(content.data() + offsetof(ImageState, lock), 0, sizeof(pthread_mutex_t));
  return content;
}

// The kit's tools name themselves and the kit's version alike: "NAME (dispkit) VERSION", then
// the copyright and the licence.
TEST_F(VboardTest, VersionNamesTheKit) {
  const VboardRun run = Vboard("--version");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_THAT(run.out, ::testing::MatchesRegex(
                           "vboard \\(dispkit\\) [0-9]+\\.[0-9]+\\.[0-9]+\nCopyright \\(C\\) .*\nLicense MIT: .*\n"));
}

// Sentences of the command-line library that must never reach a user of vboard.
const char* const kParserSentences[] = {"The following argument",
                                        "A subcommand is required",
                                        "Run with --help",
                                        "not expected",
                                        "Expected",
                                        "Could not convert",
                                        "required but"};

TEST_F(VboardTest, BadInputGetsOneLineAndExitTwoAndChangesNothing) {
  const std::string bad_dump = temp.path() + "/bad.lspci";
  WriteWholeFile(bad_dump, "00:00.0 Host bridge\n00: 86 80 zz 0d\n");
  const std::string not_snapshot = temp.path() + "/notes.txt";
  WriteWholeFile(not_snapshot, "CR40 0x33\n");
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      // Banks, indexes and values out of their width; numbers by the C rule only.
      {"get xr 1", "unknown bank \"xr\""},
      {"get cr 256", "index 256 is out of range (0-0xff)"},
      {"get cr 0400", "index 0400 is out of range (0-0xff)"},
      {"set cr 0x39 0x100", "value 0x100 is out of range (0-0xff)"},
      {"set cr 0x39 -1", "value '-1' is not a number (decimal, 0x hexadecimal or 0 octal)"},
      {"set cr 0x39 12abc", "value '12abc' is not a number"},
      {"set cr 0x39 08", "value '08' is not a number"},
      {"set cr 0x39", "usage: vboard set"},
      {"dump", "usage: vboard dump"},
      // Devices, addresses and ranges.
      {"smbus set 0x80 0 0", "7-bit address 0x80 is out of range (0-0x7f)"},
      {"smbus set 0x30 0 1", "no SMBus device at 0x30"},
      {"smbus set 0x60 0x20 1", "SMBus block device 0x60 holds bytes 0x00-0x1f"},
      {"smbus get 0x21", "usage: vboard smbus"},
      {"smbus dump 0x30", "no SMBus device at 0x30"},
      {"smbus scan 0x20", "usage: vboard smbus"},
      {"i2c get tv 0", "unknown serial bus device \"tv\""},
      {"i2c dump tv", "unknown serial bus device \"tv\""},
      {"i2c set tvout 0x40 1", "tvout register 0x40 out of range 0x00-0x3f"},
      {"i2c get qe4470 0x80", "qe4470 register 0x80 out of range 0x00-0x7f"},
      {"i2c set tvout 0x25 0x3b", "tvout register 0x25 is read-only"},
      {"mmio set 0x2 1", "MMIO offset 0x2 is not a dword in 0x0-0x1fffc"},
      {"mmio set 0x20000 1", "MMIO offset 0x20000 is not a dword"},
      {"mmio set 0 0x100000000", "value 0x100000000 is out of range (0-0xffffffff)"},
      {"mmio dump 0x1fffc 8", "MMIO length 0x8 from 0x1fffc is not a whole number of dwords"},
      {"mmio dump 0x100 6", "MMIO length 0x6 from 0x100"},
      {"mmio dump 0x100 0", "MMIO length 0x0 from 0x100"},
      {"mmio dump 0x102 4", "MMIO offset 0x102 is not a dword"},
      {"set-answer 4294967296", "answer word 4294967296 is out of range"},
      // Faults.
      {"fault bogus on", "unknown fault \"bogus\""},
      {"fault smbus-host-absent maybe", "fault smbus-host-absent is on or off, not \"maybe\""},
      {"fault smbus-device-absent 0x80", "smbus-device-absent takes a 7-bit address"},
      {"fault smbus-device-absent on", "smbus-device-absent value 'on' is not a number"},
      // Files that cannot be read, or are no such file.
      {"pci load " + temp.path() + "/missing.lspci", "missing.lspci: No such file or directory"},
      {"pci load " + temp.path(), "cannot read " + temp.path() + ": Is a directory"},
      {"pci load " + bad_dump, "bad.lspci:2: \"zz\" is not a hexadecimal byte"},
      {"pci load ''", "the lspci -xxx text file is an empty name"},
      {"pci frob", "usage: vboard pci"},
      {"restore " + not_snapshot, "notes.txt: not a board snapshot"},
      {"diff " + not_snapshot, "notes.txt: not a board snapshot"},
      {"restore " + temp.path() + "/missing.snap", "missing.snap: No such file or directory"},
      {"snapshot ''", "the snapshot file is an empty name"},
      {"capture start ''", "the capture file is an empty name"},
      {"diff", "usage: vboard diff FILE [FILE2]"},
      {"watch", "usage: vboard watch"},
      {"watch cr", "watch cr needs 1 more word"},
      {"watch smbus 0x30 0", "no SMBus device at 0x30"},
      {"watch pci 0", "watch: unknown register kind \"pci\""},
      {"watch --interval 0 cr 1", "interval 0"},
      {"watch --interval soon cr 1", "interval 'soon' is not a number"},
      // The command line itself: every refusal names the word at fault in vboard's own words.
      {"get 'a\nb' 1", "unknown bank \"a\\x0ab\" (sr, cr or gr)"},
      {"get " + std::string(5000, 'x') + " 1", "unknown bank \"xxxxxxxx"},
      {"init --profile family9", "unknown profile \"family9\""},
      {"frobnicate", "vboard: unknown command \"frobnicate\""},
      {"--bogus", "vboard: unknown option --bogus"},
      {"--bogus=1 show", "vboard: unknown option --bogus"},
      {"pci dump -s 01:00.0", "vboard: pci has no option -s (vboard pci --help shows its forms)"},
      {"get cr 1 --bogus", "vboard: get has no option --bogus"},
      {"show --profile family1", "vboard: show has no option --profile"},
      {"", "vboard: no command given"},
      {"get cr -- 1", "vboard: \"--\" is not a vboard word"},
      {"--board", "vboard: --board needs a value: --board DIR"},
      {"--board " + temp.path() + "/other show", "vboard: --board is given more than once"},
      {"init --force --profile", "vboard: --profile needs a value: --profile family0|family1"},
  };
  const std::string before = ImageContent(board_dir);
  const std::string registry = ReadWholeFile(board_dir + "/registry.reg");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const VboardRun run = Vboard(c.args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_LT(run.err.size(), 500u);
    for (const char* sentence : kParserSentences) EXPECT_THAT(run.err, ::testing::Not(HasSubstr(sentence)));
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(ImageContent(board_dir) == before) << "the board changed";
  }
  EXPECT_EQ(ReadWholeFile(board_dir + "/registry.reg"), registry);
}

// The refusal to replace a board names the command that would, with the profile asked for.
TEST_F(VboardTest, InitOnAnExistingBoardGivesTheWholeForceCommand) {
  for (const auto& [args, hint] :
       {std::pair<std::string, std::string>{"init", "recreate it with vboard init --force\n"},
        {"init --profile family1", "recreate it with vboard init --force --profile family1\n"}}) {
    SCOPED_TRACE(args);
    const VboardRun run = Vboard(args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.err, ::testing::EndsWith("board.img: a board image exists already; " + hint));
  }
}

// The C rule: 010 is eight, 0x10 sixteen, 10 ten, on every number vboard takes.
TEST_F(VboardTest, NumbersFollowTheCRule) {
  ASSERT_EQ(Vboard("set cr 0x40 010").exit_code, 0);
  ASSERT_EQ(Vboard("set cr 010 0x10").exit_code, 0);
  ASSERT_EQ(Vboard("smbus set 040 0 10").exit_code, 0);
  EXPECT_EQ(Vboard("get cr 0x40").out, "0x08\n");
  EXPECT_EQ(Vboard("get cr 8").out, "0x10\n");
  EXPECT_EQ(Vboard("smbus get 0x20 0").out, "0x0a\n");
}

// Help for vboard and for each command: the forms, the options, the environment; exit 0.
TEST_F(VboardTest, HelpNamesFormsOptionsAndEnvironment) {
  for (const char* args : {"-h", "--help", "pci --help", "pci -h", "watch --help", "--json smbus -h"}) {
    SCOPED_TRACE(args);
    const VboardRun run = Vboard(args);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.out, HasSubstr("DISPKIT_BOARD"));
    EXPECT_THAT(run.out, HasSubstr("--board DIR"));
  }
  EXPECT_THAT(Vboard("-h").out, HasSubstr("  snapshot "));
  EXPECT_THAT(Vboard("pci --help").out, HasSubstr("  vboard pci load FILE"));
  EXPECT_THAT(Vboard("watch --help").out, HasSubstr("--interval MS"));
  EXPECT_THAT(Vboard("smbus -h").out, HasSubstr("  vboard smbus scan\n"));
}

// With --json every line of the output is one JSON object, a refusal included.
TEST_F(VboardTest, JsonOutputIsJsonLines) {
  ASSERT_EQ(Vboard("set cr 0x40 0x33").exit_code, 0);
  HDC dc = GetDC(nullptr);
  const std::uint32_t request[2] = {0x4B, 2};
  std::uint32_t answer = 0;
  ExtEscape(dc, 1, 8, reinterpret_cast<LPCSTR>(request), 4, reinterpret_cast<LPSTR>(&answer));
  struct Case {
    const char* args;
    int exit_code;
    const char* line;  // a part of the output
  };
  const Case cases[] = {
      {"--json get cr 0x40", 0, "{\"command\":\"get\",\"bank\":\"cr\",\"index\":64,\"value\":51}\n"},
      {"get --json cr 0x40", 0, "\"value\":51}"},
      {"--json dump cr", 0, "\"registers\":[0,"},
      {"--json show", 0, "\"escapes\":[{\"code\":1,\"request\":[75,2],\"ok\":true}]"},
      {"--json pci list", 0,
       "{\"address\":\"01:00.0\",\"identity\":2083524643,\"class\":\"VGA compatible controller\""},
      {"--json pci dump", 0, "\"config\":\"2310307c"},
      {"--json smbus get 0x20 1", 0, "\"value\":0"},
      {"--json smbus dump 0x60", 0, "\"address\":96"},
      {"--json smbus scan", 0, "\"present\":[32,33,96]"},
      {"--json i2c scan", 0, "\"present\":[32,117]"},
      {"--json i2c dump tvout", 0, "\"device\":\"tvout\""},
      {"--json mmio dump 0 8", 0, "\"values\":[0,0]"},
      {"--json fault list", 0, "\"tvout-version\":\"off\""},
      {"--json get cr 0x400", 2, "{\"error\":\"index 0x400 is out of range (0-0xff)\",\"exit\":2}\n"},
      {"--json --bogus", 2, "unknown option --bogus"},
      {"--json pci load '/nonexistent/\x01\xff\"'", 2, "/nonexistent/\\\\x01\\\\xff\\\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const VboardRun run = Vboard(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    std::string bad;
    EXPECT_TRUE(::test_support::IsJsonLines(run.out, &bad)) << bad;
    EXPECT_THAT(run.out, HasSubstr(c.line));
  }
}

// Output that never reached its file is a failure: exit 1 and one line, as GNU tools do.
TEST_F(VboardTest, OutputToAFullDeviceExitsOneWithOneLine) {
  const std::string vboard = std::string(DISPKIT_BIN_DIR) + "/vboard --board '" + board_dir + "' ";
  const std::string snapshot = temp.path() + "/before.snap";
  ASSERT_EQ(Vboard("snapshot " + snapshot).exit_code, 0);
  for (const char* args :
       {"show", "dump sr", "get sr 1", "pci dump", "pci list", "smbus dump 0x20", "smbus scan", "i2c dump qe4470",
        "i2c scan", "mmio dump 0 16", "fault list", "snapshot -", "--help", "--json show", "init --force"}) {
    SCOPED_TRACE(args);
    const VboardRun run = RunCommand("(" + vboard + args + " >/dev/full)");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.err, ::testing::StartsWith("vboard: write error on standard output: "));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  const VboardRun to_file = Vboard("snapshot /dev/full");
  EXPECT_EQ(to_file.exit_code, 1);
  EXPECT_EQ(to_file.err, "vboard: cannot write /dev/full: No space left on device\n");
  ASSERT_EQ(Vboard("set cr 0x40 1").exit_code, 0);
  const VboardRun diff = RunCommand("(" + vboard + "diff " + snapshot + " >/dev/full)");
  EXPECT_EQ(diff.exit_code, 1);
  EXPECT_THAT(diff.err, HasSubstr("write error on standard output"));
}

// A snapshot that cannot be written whole (here a file size limit) leaves the one it would have
// replaced as it was, never cut: a cut file is refused on restore, but the old one would be gone.
TEST_F(VboardTest, AFailedSnapshotWriteKeepsTheOldSnapshot) {
  const std::string vboard = std::string(DISPKIT_BIN_DIR) + "/vboard --board '" + board_dir + "' ";
  const std::string snapshot = temp.path() + "/before.snap";
  ASSERT_EQ(Vboard("snapshot " + snapshot).exit_code, 0);
  const std::string before = ReadWholeFile(snapshot);
  ASSERT_EQ(Vboard("set cr 0x40 1").exit_code, 0);
  // Ignored, SIGXFSZ stays ignored in vboard, whose write then fails with EFBIG.
  const VboardRun cut = RunCommand("(trap '' XFSZ; ulimit -f 8; " + vboard + "snapshot '" + snapshot + "')");
  EXPECT_EQ(cut.exit_code, 1);
  EXPECT_THAT(cut.err, ::testing::StartsWith("vboard: cannot write " + snapshot + ": "));
  EXPECT_EQ(ReadWholeFile(snapshot), before);
  for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(::testing::StartsWith(".before.snap")));
  }
}

// Started with standard output or error closed, vboard must not print into a file it opened
// (the board image, the registry), which would take that descriptor number.
TEST_F(VboardTest, ClosedStandardStreamReachesNoFileOfTheBoard) {
  const std::string vboard = std::string(DISPKIT_BIN_DIR) + "/vboard --board '" + board_dir + "' ";
  const std::string registry = ReadWholeFile(board_dir + "/registry.reg");
  for (const char* command : {"pci dump >&-", "show >&-", "pci load /nonexistent.lspci 2>&-", "get sr 1 >&- 2>&-"}) {
    SCOPED_TRACE(command);
    RunCommand("(" + vboard + command + ")");
    const VboardRun show = Vboard("show");
    EXPECT_EQ(show.exit_code, 0) << show.err;
    EXPECT_EQ(ReadWholeFile(board_dir + "/registry.reg"), registry);
  }
}

TEST(VboardBoardTest, FirstUseCreatesTheBoardAndSaysSo) {
  TempDir temp;
  const std::string dir = temp.path() + "/new/board";
  const VboardRun run = RunVboard(dir, "get cr 0x39");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "0x00\n");
  // In the words every program uses.
  EXPECT_EQ(run.err, "vboard: created a new board in " + dir + " (profile family0)\n");
  EXPECT_TRUE(std::filesystem::exists(dir + "/registry.reg"));
  EXPECT_EQ(RunVboard(dir, "get cr 0x39").err, "");
}

// The dumps read back what the back door put there, each device in its own rows.
TEST_F(VboardTest, DumpsReadBackWhatSetPut) {
  struct Case {
    const char* set;
    const char* dump;
    const char* row;  // the row the set shows in
    int lines;        // head and rows: the device's registers only
  };
  const Case cases[] = {
      {"smbus set 0x21 0x1a 0x5a", "smbus dump 0x21",
       "\n10: 00 00 00 00 00 00 00 00 00 00 5a 00 00 00 00 00    ..........Z.....\n", 17},
      {"smbus set 0x60 0x1f 0x41", "smbus dump 0x60",
       "\n10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 41    ...............A\n", 3},
      {"i2c set tvout 0x09 0x07", "i2c dump tvout",
       "\n00: 00 00 00 00 00 00 00 00 00 07 00 00 00 00 00 00    .........?......\n", 5},
      {"i2c set tvout 0x10 0xff", "i2c dump tvout",
       "\n20: 00 00 00 00 00 3a 00 00 00 00 00 00 00 00 00 00    .....:..........\n", 5},
      {"i2c set qe4470 0x7f 0x80", "i2c dump qe4470",
       "\n70: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 80    ...............?\n", 9},
      {"set gr 0x0f 0x30", "dump gr", "\n00: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 30    ...............0\n",
       17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    ASSERT_EQ(Vboard(c.set).exit_code, 0);
    const VboardRun dump = Vboard(c.dump);
    ASSERT_EQ(dump.exit_code, 0) << dump.err;
    EXPECT_THAT(dump.out,
                ::testing::StartsWith("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n"));
    EXPECT_THAT(dump.out, HasSubstr(c.row));
    EXPECT_EQ(std::count(dump.out.begin(), dump.out.end(), '\n'), c.lines);
  }
  ASSERT_EQ(Vboard("mmio set 0x100 0xcafef00d").exit_code, 0);
  ASSERT_EQ(Vboard("mmio set 0x1fffc 7").exit_code, 0);
  EXPECT_EQ(Vboard("mmio dump 0x100 0x14").out,
            "00000100: 0xcafef00d 0x00000000 0x00000000 0x00000000\n00000110: 0x00000000\n");
  EXPECT_EQ(Vboard("mmio dump 0x1fff8 8").out, "0001fff8: 0x00000000 0x00000007\n");
}

// The addresses a scan grid shows as present.
std::vector<unsigned> ScanAddresses(const std::string& grid) {
  std::vector<unsigned> present;
  std::istringstream lines(grid);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    for (std::size_t at = 4; at + 2 <= line.size(); at += 3) {
      const std::string cell = line.substr(at, 2);
      if (cell != "--" && cell != "  ") present.push_back(static_cast<unsigned>(std::stoul(cell, nullptr, 16)));
    }
  }
  return present;
}

TEST_F(VboardTest, ScansShowExactlyTheDevicesPresent) {
  // i2cdetect's grid: 0x03-0x77 scanned, the rest blank.
  EXPECT_EQ(Vboard("smbus scan").out,
            "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n"
            "00:          -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
            "10: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
            "20: 20 21 -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
            "30: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
            "40: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
            "50: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
            "60: 60 -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
            "70: -- -- -- -- -- -- -- --                         \n");
  using Addresses = std::vector<unsigned>;
  struct Case {
    const char* fault;  // switched on before the scans, off after
    Addresses smbus, serial;
  };
  const Case cases[] = {
      {"", {0x20, 0x21, 0x60}, {0x20, 0x75}},
      // A device taken away disappears; the host or a stuck line takes every device away.
      {"smbus-device-absent 0x21", {0x20, 0x60}, {0x20, 0x75}},
      {"smbus-host-absent on", {}, {0x20, 0x75}},
      {"tvout-absent on", {0x20, 0x21, 0x60}, {0x20}},
      {"qe4470-absent on", {0x20, 0x21, 0x60}, {0x75}},
      {"serial-data-low on", {0x20, 0x21, 0x60}, {}},
      {"serial-clock-low on", {0x20, 0x21, 0x60}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string fault = c.fault;
    if (!fault.empty()) {
      ASSERT_EQ(Vboard("fault " + fault).exit_code, 0);
    }
    EXPECT_EQ(ScanAddresses(Vboard("smbus scan").out), c.smbus);
    EXPECT_EQ(ScanAddresses(Vboard("i2c scan").out), c.serial);
    if (!fault.empty()) {
      ASSERT_EQ(Vboard("fault " + fault.substr(0, fault.find(' ')) + " off").exit_code, 0);
    }
  }
}

TEST_F(VboardTest, PciLoadRefusesADumpCutShort) {
  const std::string dump = Vboard("pci dump").out;
  ASSERT_GT(dump.size(), 4096u);
  const std::size_t line_end = dump.rfind('\n', 4096) + 1;
  const std::string last_device_line = dump.substr(dump.rfind("\n01:00.0") + 1);
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      // A full disk stops the writer anywhere: mid-byte, at a line end, right after a device line.
      {"cut at 4096 bytes", dump.substr(0, 4096), "cut.lspci:"},
      {"cut at a line end", dump.substr(0, line_end), "is cut off after"},
      {"cut after a device line",
       dump.substr(0, dump.size() - last_device_line.size() + last_device_line.find('\n') + 1),
       "function 01:00.0 is cut off after 0 bytes"},
      {"a line missing", dump.substr(0, dump.find("\n20: ")) + dump.substr(dump.find("\n30: ")),
       "configuration bytes at 0x30, where the bytes from 0x20 were due"},
  };
  const std::vector<PciFunctionInfo> before = image->PciFunctions();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = temp.path() + "/cut.lspci";
    WriteWholeFile(file, c.text);
    const VboardRun load = Vboard("pci load " + file);
    EXPECT_EQ(load.exit_code, 2);
    EXPECT_THAT(load.err, HasSubstr(c.message));
    EXPECT_EQ(std::count(load.err.begin(), load.err.end(), '\n'), 1) << load.err;
    EXPECT_EQ(image->PciFunctions().size(), before.size());
  }
}

// An endless stream is refused at its first overlong line, with little memory and a short quote.
TEST_F(VboardTest, EndlessInputIsRefusedInOneLine) {
#if defined(__SANITIZE_ADDRESS__)
  const std::string limit;  // the sanitizer's shadow memory needs more address space than the limit allows
#else
  const std::string limit = "ulimit -v 262144; ";
#endif
  for (const char* command : {"pci load /dev/zero", "restore /dev/zero", "diff /dev/zero"}) {
    SCOPED_TRACE(command);
    const VboardRun run = RunCommand(limit + DISPKIT_BIN_DIR + "/vboard --board '" + board_dir + "' " + command);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err,
              "vboard: /dev/zero: a line longer than 64 KiB: not " +
                  std::string(std::string(command).rfind("pci", 0) == 0 ? "lspci -xxx text" : "a board snapshot") +
                  "\n");
  }
  const std::string long_word = temp.path() + "/long.lspci";
  WriteWholeFile(long_word, "00:00.0 x\n00: " + std::string(60000, 'z') + "\n");
  const VboardRun run = Vboard("pci load " + long_word);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_LT(run.err.size(), 120u) << run.err;
}

// A started vboard whose output goes to a file; signals at their defaults, as from a terminal.
class BackgroundVboard {
 public:
  BackgroundVboard(const std::string& board, const std::vector<std::string>& args, const std::string& out_path,
                   const std::string& err_path) {
    pid_ = fork();
    if (pid_ == 0) {
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<std::string> words = {std::string(DISPKIT_BIN_DIR) + "/vboard", "--board", board};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~BackgroundVboard() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  void Signal(int number) const { kill(pid_, number); }
  // The exit code, or -1 when it ended by a signal.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
};

// Waits (a bounded while) until `path` holds `count` lines.
std::string WaitForLines(const std::string& path, int count) {
  std::string text;
  for (int tries = 0; tries < 1000; ++tries) {
    text = ReadWholeFile(path);
    if (std::count(text.begin(), text.end(), '\n') >= count) break;
    usleep(10000);
  }
  return text;
}

TEST_F(VboardTest, WatchPrintsEachChangeUntilInterrupted) {
  for (const int stop : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(stop);
    ASSERT_EQ(Vboard("reset").exit_code, 0);
    const std::string out = temp.path() + "/watch" + std::to_string(stop) + ".out";
    const std::string err = temp.path() + "/watch" + std::to_string(stop) + ".err";
    BackgroundVboard watch(
        board_dir,
        {"watch", "--interval", "10", "cr", "0x40", "smbus", "0x21", "0x10", "i2c", "tvout", "0x09", "mmio", "0x100"},
        out, err);
    const std::string start = WaitForLines(out, 4);
    EXPECT_THAT(start, ::testing::MatchesRegex("[0-9:.]{12} CR40 0x00\n[0-9:.]{12} smbus:21:10 0x00\n"
                                               "[0-9:.]{12} tvout:09 0x00\n[0-9:.]{12} mmio:00000100 0x00000000\n"));
    ASSERT_EQ(Vboard("set cr 0x40 0x33").exit_code, 0);
    WaitForLines(out, 5);
    ASSERT_EQ(Vboard("smbus set 0x21 0x10 0x5a").exit_code, 0);
    WaitForLines(out, 6);
    ASSERT_EQ(Vboard("set cr 0x41 0x01").exit_code, 0);  // not watched
    ASSERT_EQ(Vboard("i2c set tvout 0x09 0x07").exit_code, 0);
    WaitForLines(out, 7);
    ASSERT_EQ(Vboard("mmio set 0x100 0xcafef00d").exit_code, 0);
    const std::string all = WaitForLines(out, 8);
    watch.Signal(stop);
    EXPECT_EQ(watch.Wait(), 0);
    EXPECT_EQ(ReadWholeFile(err), "");
    EXPECT_THAT(all.substr(start.size()),
                ::testing::MatchesRegex("[0-9:.]{12} CR40  0x00 -> 0x33\n[0-9:.]{12} smbus:21:10  0x00 -> 0x5a\n"
                                        "[0-9:.]{12} tvout:09  0x00 -> 0x07\n"
                                        "[0-9:.]{12} mmio:00000100  0x00000000 -> 0xcafef00d\n"));
  }
}

// cp over board.img truncates the file every user has mapped: the user says so and exits 1.
TEST_F(VboardTest, ImageTruncatedUnderARunningProgramEndsItInOneLine) {
  const std::string out = temp.path() + "/watch.out", err = temp.path() + "/watch.err";
  BackgroundVboard watch(board_dir, {"watch", "--interval", "5", "cr", "0x40"}, out, err);
  WaitForLines(out, 1);
  ASSERT_EQ(truncate((board_dir + "/board.img").c_str(), 0), 0);
  EXPECT_EQ(watch.Wait(), 1);
  EXPECT_EQ(ReadWholeFile(err), "vboard: " + board_dir +
                                    "/board.img: the board image was truncated or replaced under this program; replace "
                                    "an image with vboard init --force or vboard restore, never by copying over it\n");
}

using VboardDeathTest = BoardTest;

// The death test's child runs the test again from the start, on a board of its own, and dies
// before its fixture can remove it: it removes the board itself once the image is cut (the
// mapping stays, and faults as it would on a board still there).
void TruncateAndLeaveNothing(const std::string& image_path, const std::string& temp_dir) {
  if (truncate(image_path.c_str(), 0) != 0) return;
  std::error_code ignored;
  std::filesystem::remove_all(temp_dir, ignored);
}

// The same for a program's port access and its mapped MMIO window, through the backend.
TEST_F(VboardDeathTest, PortAccessAndMappedWindowOnATruncatedImage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string image_path = board_dir + "/board.img";
  EXPECT_EXIT(
      {
        TruncateAndLeaveNothing(image_path, temp.path());
        In8(kSrDataPort);
      },
      ::testing::ExitedWithCode(1), "board.img: the board image was truncated or replaced under this program");
  std::string error;
  ASSERT_TRUE(InitBoard(board_dir, Profile::kFamily0, true, error)) << error;
  kVirtualBoardBackend.cleanup();
  ASSERT_TRUE(UseVirtualBoard(board_dir, error)) << error;
  void* window = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(VirtualCopy(window, reinterpret_cast<void*>(std::uintptr_t{kMmioPhysicalBase} >> 8), 4096,
                          PAGE_READWRITE | PAGE_NOCACHE | PAGE_PHYSICAL));
  EXPECT_EXIT(
      {
        TruncateAndLeaveNothing(image_path, temp.path());
        *static_cast<volatile std::uint32_t*>(window) = 1;
      },
      ::testing::ExitedWithCode(1), "the board image was truncated or replaced under this program");
}

// A run of the death tests leaves the temporary directory as it found it.
TEST(VboardDeathTestCleanup, LeavesNothingInTheTemporaryDirectory) {
  test_support::TempDir tmp("dispkit-deathtmp");
  ASSERT_FALSE(tmp.path().empty());
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "TMPDIR=" + test_support::ShellQuoted(tmp.path()) + " " +
                              test_support::ShellQuoted(self) + " --gtest_filter='VboardDeathTest.*' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) left.push_back(entry.path().string());
  EXPECT_THAT(left, ::testing::IsEmpty());
}

}  // namespace
}  // namespace dispkit::board::testing
