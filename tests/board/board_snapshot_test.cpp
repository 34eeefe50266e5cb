// Board snapshots: the text of the whole board, restore of it, and diff against the board.
#include <gmock/gmock.h>

#include <cstring>

#include "board/board_snapshot.h"
#include "board/board_state.h"
#include "board_test_support.h"

namespace dispkit::board::testing {
namespace {

using ::testing::HasSubstr;

using BoardSnapshotTest = BoardTest;

// The image without its lock word, which taking and releasing the lock may touch.
std::string ImageBody(const std::string& board_dir) {
  std::string content = ReadWholeFile(board_dir + "/board.img");
  std::memset(content.data() + offsetof(ImageState, lock), 0, sizeof(pthread_mutex_t));
  return content;
}

// A board changed in every kind of register a snapshot holds.
void ChangeEverything(BoardTest& test, const std::string& suffix) {
  for (const std::string& command :
       {"set sr 0x05 0x2" + suffix, "set cr 0x40 0x3" + suffix, "set gr 0xff 0x4" + suffix, "set cr 0xa0 0x1" + suffix,
        "smbus set 0x20 0x00 0x5" + suffix, "smbus set 0x21 0xff 0x6" + suffix, "smbus set 0x60 0x1f 0x7" + suffix,
        "i2c set tvout 0x09 0x8" + suffix, "i2c set qe4470 0x7f 0x9" + suffix, "mmio set 0x1fffc 0x1234567" + suffix,
        "mmio set 0x100 0xcafef00" + suffix, "fault tvout-version 0x3" + suffix,
        "fault smbus-device-absent 0x2" + suffix, "set-answer 0x1" + suffix, "set-busy-reads 1" + suffix}) {
    ASSERT_EQ(test.Vboard(command).exit_code, 0) << command;
  }
}

TEST_F(BoardSnapshotTest, RestoreOfASnapshotGivesTheSameSnapshotAgain) {
  ChangeEverything(*this, "1");
  ASSERT_EQ(Vboard("fault serial-clock-low on").exit_code, 0);
  // The PCI configuration space as a program leaves it: a sized base address register.
  Out32(kPciAddressPort, kPciAddressEnable | 1 << 16 | kPciBar0);
  Out32(kPciDataPort, 0xFFFFFFFF);
  const std::string file = temp.path() + "/first.snap";
  ASSERT_EQ(Vboard("snapshot " + file).exit_code, 0);
  const std::string first = ReadWholeFile(file);
  EXPECT_THAT(first, ::testing::StartsWith("# dispkit board snapshot"));
  for (const char* line :
       {"\nsnapshot 1\nprofile family0\n", "\nSR05 0x21\n", "\nCR40 0x31\n", "\nGRFF 0x41\n", "\nsmbus:21:ff 0x61\n",
        "\nsmbus:60:1f 0x71\n", "\ntvout:09 0x81\n", "\ntvout:25 0x31\n", "\nqe4470:7f 0x91\n",
        "\nmmio:00000100 0xcafef001\n", "\nfault:tvout-version 0x31\n", "\nfault:smbus-device-absent 0x21\n",
        "\nfault:serial-clock-low on\n", "\nsetting:answer-word 0x00000011\n", "\npci:01:00.0:10 0xfc000008\n"}) {
    EXPECT_TRUE(first.find(line) != std::string::npos) << line;
  }
  EXPECT_THAT(first, ::testing::Not(HasSubstr("mmio:00000104"))) << "zero dwords are left out";
  ASSERT_EQ(Vboard("fault serial-clock-low off").exit_code, 0);
  ChangeEverything(*this, "2");
  ASSERT_EQ(Vboard("mmio set 0x200 5").exit_code, 0);
  ASSERT_EQ(Vboard("diff " + file).exit_code, 1);

  const VboardRun restore = Vboard("restore " + file);
  ASSERT_EQ(restore.exit_code, 0) << restore.err;
  EXPECT_EQ(Vboard("snapshot -").out, first);
  EXPECT_EQ(Vboard("diff " + file).exit_code, 0);
  EXPECT_EQ(ConfigRead(1, 0, 0, kPciBar0), 0xFC000008u) << "restored onto the hardware, not only into the text";
}

// Zanrik's bit click between a snapshot and a diff shows as the one register it changed.
TEST_F(BoardSnapshotTest, DiffShowsExactlyTheRegisterAProgramChanged) {
  const std::string zanrik = std::string(DISPKIT_BIN_DIR) + "/zanrik --board '" + board_dir + "' --script ";
  const std::string before = temp.path() + "/before";
  ASSERT_EQ(Vboard("set sr 0x05 0x21").exit_code, 0);
  // A first start writes what zanrik sets up at every start; the second changes the bit alone.
  ASSERT_EQ(RunCommand(zanrik + "/dev/null").exit_code, 0);
  ASSERT_EQ(Vboard("snapshot " + before).exit_code, 0);
  ASSERT_EQ(RunCommand("printf 'select 1018 5\\nclick 1010\\n' | " + zanrik + "-").exit_code, 0);
  const VboardRun diff = Vboard("diff " + before);
  EXPECT_EQ(diff.exit_code, 1);
  EXPECT_EQ(diff.out, "SR05  0x21 -> 0x29\n");
  EXPECT_EQ(diff.err, "");

  // Two snapshots: the same file twice differs in nothing; the board's state differs as above.
  const std::string after = temp.path() + "/after";
  ASSERT_EQ(Vboard("snapshot " + after).exit_code, 0);
  const VboardRun same = Vboard("diff " + after + " " + after);
  EXPECT_EQ(same.exit_code, 0);
  EXPECT_EQ(same.out, "");
  EXPECT_EQ(Vboard("diff " + before + " " + after).out, "SR05  0x21 -> 0x29\n");
  EXPECT_EQ(Vboard("diff " + after + " " + before).out, "SR05  0x29 -> 0x21\n");
}

TEST_F(BoardSnapshotTest, DiffNamesDwordsAndFunctionsOnlyOneSideHas) {
  const std::string file = temp.path() + "/board.snap";
  ASSERT_EQ(Vboard("mmio set 0x10 0x55").exit_code, 0);
  ASSERT_EQ(Vboard("snapshot " + file).exit_code, 0);
  ASSERT_EQ(Vboard("mmio set 0x10 0").exit_code, 0);
  ASSERT_EQ(Vboard("mmio set 0x20 0x66").exit_code, 0);
  EXPECT_EQ(Vboard("diff " + file).out,
            "mmio:00000010  0x00000055 -> 0x00000000\nmmio:00000020  0x00000000 -> 0x00000066\n");
  const std::string other = temp.path() + "/other.snap";
  std::string text = ReadWholeFile(file);
  text.erase(text.find("pci:00:07.3:00"), text.find("pci:00:07.3:04") - text.find("pci:00:07.3:00"));
  WriteWholeFile(other, text + "pci:02:00.0:00 0x12345678\n");
  EXPECT_EQ(Vboard("diff " + file + " " + other).out,
            "pci:00:07.3:00  0x01131fc3 -> (none)\npci:02:00.0:00  (none) -> 0x12345678\n");
}

// A snapshot that is damaged, cut short or of another board is refused whole: the board stays as it was.
TEST_F(BoardSnapshotTest, RestoreRefusesDamagedOrForeignSnapshotsAndChangesNothing) {
  const std::string good = Vboard("snapshot -").out;
  ASSERT_THAT(good, HasSubstr("\nCR40 0x00\n"));
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  kVirtualBoardBackend.cleanup();
  TempDir other;
  std::string error;
  ASSERT_TRUE(InitBoard(other.path(), Profile::kFamily1, true, error)) << error;
  const std::string family1 = RunVboard(other.path(), "snapshot -").out;
  ASSERT_TRUE(UseVirtualBoard(board_dir, error)) << error;
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"no snapshot at all", "CR40 0x33\n", "s.snap: not a board snapshot (vboard snapshot FILE writes one)"},
      {"an empty file", "", "s.snap: not a board snapshot"},
      {"another format", replaced("snapshot 1", "snapshot 2"),
       "s.snap:3: snapshot format \"2\"; this vboard reads format 1"},
      {"cut short", good.substr(0, good.size() / 2), "is missing (a snapshot cut short, or of another board)"},
      {"a value too wide", replaced("CR40 0x00", "CR40 0x100"), "CR40 0x100 is out of range (0-0xff)"},
      {"a value that is no number", replaced("CR40 0x00", "CR40 zero"), "CR40 'zero' is not a number"},
      {"a key twice", good + "CR40 0x01\n", "CR40 is given twice (first on line"},
      {"an unknown key", good + "CR140 0x01\n", "unknown entry CR140"},
      {"a key without a value", good + "mmio:00000010\n", "mmio:00000010 has no value"},
      {"a dword past the aperture", good + "mmio:00020000 0x1\n",
       "mmio:00020000 is no dword of this board's MMIO aperture"},
      {"a fault neither on nor off", replaced("fault:tvout-absent off", "fault:tvout-absent maybe"),
       "fault:tvout-absent is on or off, not \"maybe\""},
      {"another PCI topology", good + "pci:02:00.0:00 0x12345678\n", "the board has no PCI function 02:00.0"},
      {"another profile", family1,
       "a snapshot of a family1 board; this board is family0 (vboard init --force --profile family1 first)"},
  };
  const std::string file = temp.path() + "/s.snap";
  const std::string before = ImageBody(board_dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteWholeFile(file, c.text);
    const VboardRun run = Vboard("restore " + file);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(ImageBody(board_dir) == before) << "the board changed";
  }
}

}  // namespace
}  // namespace dispkit::board::testing
