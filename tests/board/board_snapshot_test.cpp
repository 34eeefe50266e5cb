// Board snapshots: the text of the whole board, restore of it, and diff against the board.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "board/board_snapshot.h"
#include "board/board_state.h"
#include "board_test_support.h"

namespace dispkit::board::testing {
namespace {

using ::testing::HasSubstr;

std::string Hex32Text(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

using BoardSnapshotTest = BoardTest;

// The image without its lock word, which taking and releasing the lock may touch.
std::string ImageBody(const std::string& board_dir) {
  std::string content = ReadWholeFile(board_dir + "/board.img");
  std::memset(content.data() + offsetof(ImageState, lock), 0, sizeof(pthread_mutex_t));
  return content;
}

// `text` edited as an engineer edits a snapshot: `lines` added at its end and the end line's
// count made right again.
std::string Edited(std::string text, const std::string& lines) {
  const std::size_t end = text.rfind("\nend ");
  if (end != std::string::npos) text.erase(end + 1);
  text += lines;
  std::istringstream in(text);
  unsigned entries = 0;
  for (std::string line; std::getline(in, line);) entries += !line.empty() && line[0] != '#';
  return text + "end " + std::to_string(entries - 1) + "\n";  // less the format line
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
       {"\nsnapshot 2\nprofile family0\n", "\nSR05 0x21\n", "\nCR40 0x31\n", "\nGRFF 0x41\n", "\nsmbus:21:ff 0x61\n",
        "\nsmbus:60:1f 0x71\n", "\ntvout:09 0x81\n", "\ntvout:25 0x31\n", "\nqe4470:7f 0x91\n",
        "\nmmio:00000100 0xcafef001\n", "\nfault:tvout-version 0x31\n", "\nfault:smbus-device-absent 0x21\n",
        "\nfault:serial-clock-low on\n", "\nsetting:answer-word 0x00000011\n", "\npci:01:00.0:10 0xfc000008\n"}) {
    EXPECT_TRUE(first.find(line) != std::string::npos) << line;
  }
  EXPECT_THAT(first, ::testing::Not(HasSubstr("mmio:00000104"))) << "zero dwords are left out";
  EXPECT_THAT(first, ::testing::EndsWith("\nmmio:0001fffc 0x12345671\nend 1903\n")) << "the count of entries last";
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
  WriteWholeFile(other, Edited(text, "pci:02:00.0:00 0x12345678\n"));
  EXPECT_EQ(Vboard("diff " + file + " " + other).out,
            "pci:00:07.3:00  0x01131fc3 -> (none)\npci:02:00.0:00  (none) -> 0x12345678\n");
}

// A snapshot that is damaged, cut short or of another board is refused whole: the board stays as it was.
TEST_F(BoardSnapshotTest, RestoreRefusesDamagedOrForeignSnapshotsAndChangesNothing) {
  const std::string good = Vboard("snapshot -").out;
  ASSERT_THAT(good, HasSubstr("\nCR40 0x00\n"));
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    if (at == std::string::npos) ADD_FAILURE() << "no \"" << from << "\" in the snapshot";
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const std::string end_line = good.substr(good.rfind("\nend ") + 1);
  std::string earlier = replaced("snapshot 2", "snapshot 1");  // as an earlier vboard wrote it
  earlier.erase(earlier.size() - end_line.size());
  const std::string lost = replaced("CR40 0x00\n", "");
  kVirtualBoardBackend.cleanup();
  TempDir other;
  std::string error;
  ASSERT_TRUE(InitBoard(other.path(), Profile::kFamily1, true, error)) << error;
  const std::string family1 = RunVboard(other.path(), "snapshot -").out;
  ASSERT_TRUE(UseVirtualBoard(board_dir, error)) << error;
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  const std::string entries = end_line.substr(4, end_line.size() - 5), fewer = std::to_string(std::stoul(entries) - 1);
  const Case cases[] = {
      // Not a snapshot, or not one of this format.
      {"no snapshot at all", "CR40 0x33\n", "s.snap: not a board snapshot (vboard snapshot FILE writes one)"},
      {"an empty file", "", "s.snap: not a board snapshot"},
      {"another format", replaced("snapshot 2", "snapshot 3"),
       "s.snap:3: snapshot format \"3\"; this vboard reads format 2"},
      {"an earlier vboard's snapshot", earlier,
       "s.snap:3: a snapshot of an earlier vboard (format 1), which has no end line to show it is whole; take a new "
       "one with vboard snapshot FILE"},
      // Not whole: the end line and its count tell.
      {"cut at a line end", good.substr(0, good.find('\n', good.size() / 2) + 1), "cut short: no end line"},
      {"a line lost", lost,
       "the end line counts " + entries + " entries, but " + fewer +
           " stand before it (the count cut, or a line lost or added; after an edit by hand, make it end " + fewer +
           ")"},
      {"a count that is no number", replaced(end_line, "end 19x9\n"), "the end line \"end 19x9\" is not \"end\""},
      {"two snapshots run together", good + good, "\"snapshot 2\" after the end line (line "},
      {"a line after the end line", good + "CR40 0x01\n", "\"CR40 0x01\" after the end line (line "},
      // Whole, but with entries this board has not or values that do not fit.
      {"a value too wide", replaced("CR40 0x00", "CR40 0x100"), "CR40 0x100 is out of range (0-0xff)"},
      {"a value that is no number", replaced("CR40 0x00", "CR40 zero"), "CR40 'zero' is not a number"},
      {"a key twice", Edited(good, "CR40 0x01\n"), "CR40 is given twice (first on line"},
      {"an unknown key", Edited(good, "CR140 0x01\n"), "unknown entry CR140"},
      {"a key without a value", Edited(good, "mmio:00000010\n"), "mmio:00000010 has no value"},
      {"a dword past the aperture", Edited(good, "mmio:00020000 0x1\n"),
       "mmio:00020000 is no dword of this board's MMIO aperture"},
      {"a fault neither on nor off", replaced("fault:tvout-absent off", "fault:tvout-absent maybe"),
       "fault:tvout-absent is on or off, not \"maybe\""},
      {"a line deleted, the count made right", Edited(lost, ""), "s.snap: CR40 is missing"},
      // Of another board.
      {"another PCI topology", Edited(good, "pci:02:00.0:00 0x12345678\n"), "the board has no PCI function 02:00.0"},
      {"an edited identity word", replaced("pci:01:00.0:00 0x7c301023", "pci:01:00.0:00 0x7c301024"),
       "function 01:00.0 is 0x7c301023 on this board, 0x7c301024 in the snapshot: a snapshot of another PCI "
       "topology (vboard pci load the board's dump first)"},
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

// A snapshot cut anywhere (a full disk while it was written, a copy that stopped) is refused
// before anything is written. Cut inside its last value, it used to restore that value cut.
TEST_F(BoardSnapshotTest, ACutSnapshotIsRefusedAndTheBoardStaysByteForByte) {
  ASSERT_EQ(Vboard("mmio set 0x100 0xcafef00d").exit_code, 0);
  const std::string whole = Vboard("snapshot -").out;
  const std::size_t last_line = whole.rfind("\nmmio:00000100 0xcafef00d\n") + 1;
  ASSERT_NE(last_line, 0u);
  ChangeEverything(*this, "2");  // so that a restore would change every part of the board
  const std::string before = ImageBody(board_dir);

  // Every offset of the last value and the end line; a stride through the rest. A cut of the
  // last line end alone leaves the file whole.
  std::vector<std::size_t> cuts;
  for (std::size_t at = last_line; at + 1 < whole.size(); ++at) cuts.push_back(at);
  for (std::size_t at = 0; at < last_line; at += 97) cuts.push_back(at);
  for (const std::size_t at : cuts) {
    Snapshot snapshot;
    std::string error;
    const bool parsed = ParseSnapshot(whole.substr(0, at), "cut.snap", snapshot, error);
    EXPECT_FALSE(parsed && RestoreSnapshot(*image, snapshot, "cut.snap", error))
        << "a cut after " << at << " of " << whole.size() << " bytes was restored";
    EXPECT_THAT(error, ::testing::StartsWith("cut.snap")) << at;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  EXPECT_TRUE(ImageBody(board_dir) == before) << "the board changed";

  // The same through vboard: restore and diff refuse alike, in one line, and print no diff.
  const std::string file = temp.path() + "/cut.snap";
  const struct {
    const char* what;
    std::size_t length;
    const char* message;
  } cut_files[] = {
      {"inside the last value", last_line + std::strlen("mmio:00000100 0xcafe"), "cut short: no end line"},
      {"just before the end line", whole.rfind("\nend ") + 1, "cut short: no end line"},
      {"inside the end line's count", whole.size() - 2, "the end line counts "},
  };
  for (const auto& cut : cut_files) {
    SCOPED_TRACE(cut.what);
    WriteWholeFile(file, whole.substr(0, cut.length));
    for (const std::string command : {"restore ", "diff "}) {
      const VboardRun run = Vboard(command + file);
      EXPECT_EQ(run.exit_code, 2) << command;
      EXPECT_EQ(run.out, "") << command;
      EXPECT_THAT(run.err, HasSubstr(cut.message)) << command;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_TRUE(ImageBody(board_dir) == before) << "the board changed";
  }
}

// An engineer edits snapshots: a changed value needs nothing more, an added line the count made
// right, and an editor that drops the last line end leaves the file whole.
TEST_F(BoardSnapshotTest, AHandEditedSnapshotRestores) {
  const std::string good = Vboard("snapshot -").out;
  std::string changed = good;
  changed.replace(changed.find("\nCR40 0x00\n"), 11, "\nCR40 0x5a\n");
  const struct {
    const char* what;
    std::string text;
    const char *get, *value;
  } cases[] = {
      {"a value changed", changed, "get cr 0x40", "0x5a\n"},
      {"a dword added, the count made right", Edited(good, "mmio:00000200 0x12345678\n"), "mmio get 0x200",
       "0x12345678\n"},
      {"no line end after the end line", changed.substr(0, changed.size() - 1), "get cr 0x40", "0x5a\n"},
  };
  const std::string file = temp.path() + "/edited.snap";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteWholeFile(file, c.text);
    const VboardRun run = Vboard("restore " + file);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(Vboard(c.get).out, c.value);
    EXPECT_EQ(Vboard("diff " + file).exit_code, 0) << "restored as the file says";
    ASSERT_EQ(Vboard("reset").exit_code, 0);
  }
}

// The aperture is taken and put back a page of dwords at a time: dwords on either side of a
// page's edge and the very last one come back, and every dword the snapshot leaves out is zero.
TEST_F(BoardSnapshotTest, EveryDwordOfEitherProfilesApertureRestores) {
  for (const Profile profile : {Profile::kFamily0, Profile::kFamily1}) {
    SCOPED_TRACE(ProfileName(profile));
    kVirtualBoardBackend.cleanup();
    SetUpBoard(profile);
    const std::uint32_t size = image->MmioSize();
    const std::uint32_t offsets[] = {0, 0xFFC, 0x1000, 0x1004, size / 2 - 4, size / 2, size - 0x1000, size - 4};
    std::string error;
    for (const std::uint32_t offset : offsets) ASSERT_TRUE(image->SetMmio(offset, offset ^ 0xA5A5A5A5, error)) << error;
    const Snapshot taken = TakeSnapshot(*image);
    std::vector<std::string> keys;
    for (const SnapshotEntry& entry : taken) {
      if (entry.key.starts_with("mmio:")) keys.push_back(entry.key + " " + entry.value);
    }
    std::vector<std::string> expected;
    for (const std::uint32_t offset : offsets)
      expected.push_back(MmioKey(offset) + " " + Hex32Text(offset ^ 0xA5A5A5A5));
    EXPECT_EQ(keys, expected);

    // Other dwords written since, and the given ones changed: the restore clears and sets them back.
    for (const std::uint32_t offset : {0x4u, 0x1008u, size - 8}) ASSERT_TRUE(image->SetMmio(offset, 1, error));
    for (const std::uint32_t offset : offsets) ASSERT_TRUE(image->SetMmio(offset, 0, error));
    ASSERT_TRUE(RestoreSnapshot(*image, taken, "taken.snap", error)) << error;
    std::vector<std::uint32_t> words(size / 4), one_by_one(size / 4);
    ASSERT_TRUE(image->GetMmioWords(0, words.data(), size / 4, error)) << error;
    for (std::uint32_t i = 0; i < size / 4; ++i) ASSERT_TRUE(image->GetMmio(4 * i, one_by_one[i], error));
    EXPECT_EQ(words, one_by_one) << "a run reads as its dwords one by one";
    for (std::uint32_t i = 0; i < size / 4; ++i) {
      const bool given = std::find(std::begin(offsets), std::end(offsets), 4 * i) != std::end(offsets);
      ASSERT_EQ(words[i], given ? (4 * i) ^ 0xA5A5A5A5 : 0u) << "dword " << 4 * i;
    }
  }
}

// A run of dwords is checked whole before any is read or written: it lies in the aperture,
// from a dword's offset, or it is refused in one line.
TEST_F(BoardSnapshotTest, ARunOfDwordsOutsideTheApertureIsRefusedWhole) {
  const std::uint32_t size = image->MmioSize();
  std::string error;
  ASSERT_TRUE(image->SetMmio(size - 4, 0x11, error)) << error;
  std::vector<std::uint32_t> words(4, 0x22);
  const struct {
    const char* what;
    std::uint32_t offset, count;
    const char* message;
  } refused[] = {
      {"one dword past the end", size - 12, 4, "MMIO length 0x10 from 0x1fff4 is not a whole number of dwords"},
      {"from the end", size, 1, "MMIO offset 0x20000 is not a dword in 0x0-0x1fffc"},
      {"not from a dword", 2, 1, "MMIO offset 0x2 is not a dword"},
      {"a count that wraps around", 4, 0x40000000, "MMIO length 0x100000000 from 0x4"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    error.clear();
    EXPECT_FALSE(image->SetMmioWords(c.offset, words.data(), c.count, error));
    EXPECT_THAT(error, ::testing::StartsWith(c.message));
    EXPECT_EQ(error.find('\n'), std::string::npos);
    error.clear();
    EXPECT_FALSE(image->GetMmioWords(c.offset, words.data(), c.count, error));
    EXPECT_THAT(error, ::testing::StartsWith(c.message));
  }
  std::uint32_t last = 0;
  ASSERT_TRUE(image->GetMmio(size - 4, last, error));
  EXPECT_EQ(last, 0x11u) << "a refused run wrote nothing";
  EXPECT_EQ(words, std::vector<std::uint32_t>(4, 0x22)) << "a refused run read nothing";
  EXPECT_TRUE(image->SetMmioWords(size - 16, words.data(), 4, error)) << "the last four dwords are a run";
  EXPECT_TRUE(image->GetMmioWords(size - 16, words.data(), 0, error)) << "so is none";
  ASSERT_TRUE(image->GetMmio(size - 4, last, error));
  EXPECT_EQ(last, 0x22u);

  // Without the graphics function there is no aperture to read from.
  std::vector<PciFunctionInfo> chipset = image->PciFunctions();
  chipset.pop_back();
  ASSERT_TRUE(image->SetPciFunctions(chipset, error)) << error;
  EXPECT_FALSE(image->GetMmioWords(0, words.data(), 1, error));
  EXPECT_EQ(error, "the board has no graphics device with an MMIO aperture");
  for (const SnapshotEntry& entry : TakeSnapshot(*image)) EXPECT_FALSE(entry.key.starts_with("mmio:")) << entry.key;
}

}  // namespace
}  // namespace dispkit::board::testing
