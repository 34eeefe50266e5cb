// vboard's commands against a board that a program uses at the same time: escapes, dump, reset, bad input.
#include <gmock/gmock.h>

#include <cstring>

#include "board/board_state.h"
#include "board_test_support.h"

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

// The kit's tools name themselves and the kit's version alike: "NAME (dispkit) VERSION".
TEST_F(VboardTest, VersionNamesTheKit) {
  const VboardRun run = Vboard("--version");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_THAT(run.out, ::testing::MatchesRegex("vboard \\(dispkit\\) [0-9]+\\.[0-9]+\\.[0-9]+\n"));
}

TEST_F(VboardTest, BadInputGetsOneLineAndExitTwoAndChangesNothing) {
  const std::string bad_dump = temp.path() + "/bad.lspci";
  WriteWholeFile(bad_dump, "00:00.0 Host bridge\n00: 86 80 zz 0d\n");
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      // Banks, indexes and values out of their width.
      {"get xr 1", "unknown bank \"xr\""},
      {"get cr 256", "index 256 is out of range (0-0xff)"},
      {"set cr 0x39 0x100", "value 0x100 is out of range (0-0xff)"},
      {"set cr 0x39 -1", "value \"-1\" is not a number"},
      {"set cr 0x39 12abc", "value \"12abc\" is not a number"},
      {"set cr 0x39", "usage: vboard set"},
      {"dump", "usage: vboard dump"},
      // Devices and addresses.
      {"smbus set 0x80 0 0", "7-bit address 0x80 is out of range (0-0x7f)"},
      {"smbus set 0x30 0 1", "no SMBus device at 0x30"},
      {"smbus set 0x60 0x20 1", "SMBus block device 0x60 holds bytes 0x00-0x1f"},
      {"smbus get 0x21", "usage: vboard smbus"},
      {"i2c get tv 0", "unknown serial bus device \"tv\""},
      {"i2c set tvout 0x40 1", "tvout register 0x40 out of range 0x00-0x3f"},
      {"i2c get qe4470 0x80", "qe4470 register 0x80 out of range 0x00-0x7f"},
      {"i2c set tvout 0x25 0x3b", "tvout register 0x25 is read-only"},
      {"mmio set 0x2 1", "MMIO offset 0x2 is not a dword in 0x0-0x1fffc"},
      {"mmio set 0x20000 1", "MMIO offset 0x20000 is not a dword"},
      {"mmio set 0 0x100000000", "value 0x100000000 is out of range (0-0xffffffff)"},
      {"set-answer 4294967296", "answer word 4294967296 is out of range"},
      // Faults.
      {"fault bogus on", "unknown fault \"bogus\""},
      {"fault smbus-host-absent maybe", "fault smbus-host-absent is on or off, not \"maybe\""},
      {"fault smbus-device-absent 0x80", "smbus-device-absent takes a 7-bit address"},
      {"fault smbus-device-absent on", "smbus-device-absent value \"on\" is not a number"},
      // Dumps that cannot be read.
      {"pci load " + temp.path() + "/missing.lspci", "missing.lspci: No such file or directory"},
      {"pci load " + temp.path(), "cannot read " + temp.path() + ": Is a directory"},
      {"pci load " + bad_dump, "bad.lspci:2: \"zz\" is not a hexadecimal byte"},
      {"pci frob", "usage: vboard pci"},
      // The command line itself.
      {"init --profile family9", "unknown profile \"family9\""},
      {"frobnicate", "vboard: unknown command \"frobnicate\""},
      {"get cr 1 --bogus", "vboard: "},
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
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(ImageContent(board_dir) == before) << "the board changed";
  }
  EXPECT_EQ(ReadWholeFile(board_dir + "/registry.reg"), registry);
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
  EXPECT_EQ(run.err, "vboard: created board " + dir + " (family0)\n");
  EXPECT_TRUE(std::filesystem::exists(dir + "/registry.reg"));
  EXPECT_EQ(RunVboard(dir, "get cr 0x39").err, "");
}

}  // namespace
}  // namespace dispkit::board::testing
