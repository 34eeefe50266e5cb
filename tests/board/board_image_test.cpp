// The board image: sharing between processes, the robust lock, refusal of foreign images, board directories.
// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>

#include "board/board_state.h"
#include "board_test_support.h"

namespace dispkit::board::testing {
namespace {

using BoardImageTest = BoardTest;

// vboard is another process on the same board: each side sees the other's writes.
TEST_F(BoardImageTest, TwoProcessesSeeEachOthersWrites) {
  ASSERT_EQ(Vboard("set cr 0x39 0xa5").exit_code, 0);
  Out8(kCrIndexPort, 0x39);
  EXPECT_EQ(In8(kCrDataPort), 0xA5);

  Out8(kGrIndexPort, 0x3A);
  Out8(kGrDataPort, 0x5C);
  const VboardRun run = Vboard("get gr 0x3a");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "0x5c\n");
  // The back door leaves the index ports alone; each keeps its last index.
  EXPECT_EQ(In8(kCrIndexPort), 0x39);
  EXPECT_EQ(In8(kGrIndexPort), 0x3A);
  EXPECT_EQ(In8(kSrIndexPort), 0x00);
}

TEST_F(BoardImageTest, BanksAreSeparateAndUnclaimedPortsReadAllOnes) {
  Out8(kSrIndexPort, 0x11);
  Out8(kSrDataPort, 0x01);
  Out8(kCrIndexPort, 0x11);
  Out8(kCrDataPort, 0x02);
  EXPECT_EQ(image->GetBankRegister(Bank::kSr, 0x11), 0x01);
  EXPECT_EQ(image->GetBankRegister(Bank::kCr, 0x11), 0x02);
  EXPECT_EQ(image->GetBankRegister(Bank::kGr, 0x11), 0x00);
  Out8(0x3C0, 0x12);  // attribute controller: not modelled
  EXPECT_EQ(In8(0x3C0), 0xFF);
  EXPECT_EQ(In8(0x1234), 0xFF);
  EXPECT_EQ(In32(0x1234), 0xFFFFFFFFu);
  // CR A0 is the serial bus register: it powers up with both lines released.
  Out8(kCrIndexPort, kCrSerialBus);
  EXPECT_EQ(In8(kCrDataPort) & (kCrA0ClockIn | kCrA0DataIn), kCrA0ClockIn | kCrA0DataIn);
}

TEST_F(BoardImageTest, ProcessKilledWhileHoldingTheLockDoesNotWedgeTheBoard) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const std::string copy_dir = temp.path() + "/copy";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    BoardImage holder;
    std::string error;
    if (!holder.Open(board_dir, error)) _exit(1);
    holder.Lock();
    char byte = 1;
    (void)!write(ready[1], &byte, 1);
    for (;;) pause();
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  // While the lock is held, take a copy of the image: its lock word names a
  // process that will be gone without the kernel marking it (as after a reboot).
  std::filesystem::create_directories(copy_dir);
  std::filesystem::copy_file(board_dir + "/board.img", copy_dir + "/board.img");
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(ready[0]);
  close(ready[1]);

  Out8(kCrIndexPort, 0x40);
  Out8(kCrDataPort, 0x77);
  EXPECT_EQ(image->GetBankRegister(Bank::kCr, 0x40), 0x77);
  EXPECT_EQ(Vboard("get cr 0x40").out, "0x77\n");

  BoardImage copy;
  std::string error;
  ASSERT_TRUE(copy.Open(copy_dir, error)) << error;
  copy.SetBankRegister(Bank::kSr, 1, 2);
  EXPECT_EQ(copy.GetBankRegister(Bank::kSr, 1), 2);
}

// A foreign, damaged or truncated image is refused, named, and left as it is.
class BoardImageRefusalTest : public ::testing::Test {
 protected:
  TempDir temp;
  std::string dir = temp.path() + "/board";
  std::string path = dir + "/board.img";
};

TEST_F(BoardImageRefusalTest, ForeignOrDamagedImagesAreRefusedAndNotOverwritten) {
  struct Case {
    const char* what;
    void (*spoil)(std::string& image);
  };
  const Case cases[] = {
      {"other layout version",
       [](std::string& image) {
         auto* header = reinterpret_cast<ImageHeader*>(image.data());
         header->layout_version = kLayoutVersion + 1;
         header->check = HeaderCheck(*header);
       }},
      {"other state size",
       [](std::string& image) {
         auto* header = reinterpret_cast<ImageHeader*>(image.data());
         header->state_size -= 8;
         header->check = HeaderCheck(*header);
       }},
      {"truncated", [](std::string& image) { image.resize(image.size() / 2); }},
      {"truncated inside the header", [](std::string& image) { image.resize(10); }},
      {"empty", [](std::string& image) { image.clear(); }},
      {"not an image", [](std::string& image) { image.replace(0, 8, "GARBAGE!"); }},
      {"header damaged", [](std::string& image) { image[offsetof(ImageHeader, aperture_offset)] ^= 0x10; }},
      // A sound header over a damaged body: counts and indexes that would reach past their arrays.
      {"PCI function count past the table",
       [](std::string& image) { reinterpret_cast<ImageState*>(image.data())->pci.count = 0x7FFFFFFF; }},
      {"SMBus block index past the buffer",
       [](std::string& image) { reinterpret_cast<ImageState*>(image.data())->smbus.block_index = 200; }},
      {"SMBus block length past the buffer",
       [](std::string& image) { reinterpret_cast<ImageState*>(image.data())->smbus_devices.last_block_length = 33; }},
      {"escape word count past the entry",
       [](std::string& image) { reinterpret_cast<ImageState*>(image.data())->escapes.entries[3].word_count = 9; }},
      {"serial bus target past the two encoders",
       [](std::string& image) { reinterpret_cast<ImageState*>(image.data())->serial_bus.selected = 2; }},
      {"serial bus inside a write frame with no target",
       [](std::string& image) {
         auto& bus = reinterpret_cast<ImageState*>(image.data())->serial_bus;
         bus.phase = SerialBusPhase::kWrite;
         bus.selected = kNoTarget;
       }},
      {"serial bus acknowledging an address with no target",
       [](std::string& image) {
         auto& bus = reinterpret_cast<ImageState*>(image.data())->serial_bus;
         bus.phase = SerialBusPhase::kAddressAck;
         bus.acked = 1;
         bus.reading = 1;
         bus.selected = kNoTarget;
       }},
      {"serial bus in no known frame phase",
       [](std::string& image) {
         reinterpret_cast<ImageState*>(image.data())->serial_bus.phase = static_cast<SerialBusPhase>(0x40);
       }},
      {"serial bus register pointer past the register file",
       [](std::string& image) { reinterpret_cast<ImageState*>(image.data())->serial_bus.targets[0].pointer = 64; }},
      {"capture path without its end",
       [](std::string& image) {
         auto& capture_path = reinterpret_cast<ImageState*>(image.data())->serial_bus.capture.path;
         std::memset(capture_path, 'a', sizeof capture_path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    ASSERT_TRUE(InitBoard(dir, Profile::kFamily0, true, error)) << error;
    std::string spoilt = ReadWholeFile(path);
    c.spoil(spoilt);
    WriteWholeFile(path, spoilt);

    BoardImage board;
    EXPECT_FALSE(board.Open(dir, error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("vboard init --force"), std::string::npos) << error;
    bool created = true;
    EXPECT_FALSE(EnsureBoard(dir, created, error));
    EXPECT_FALSE(created);
    EXPECT_FALSE(UseVirtualBoard(dir, error));
    EXPECT_FALSE(InitBoard(dir, Profile::kFamily1, false, error));

    const VboardRun get = RunVboard(dir, "get cr 0");
    EXPECT_EQ(get.exit_code, 1);
    EXPECT_NE(get.err.find("vboard init --force"), std::string::npos) << get.err;
    EXPECT_EQ(RunVboard(dir, "init").exit_code, 1);
    EXPECT_EQ(ReadWholeFile(path), spoilt) << "the refused image was changed";
  }
  // Forced, init makes it whole again.
  EXPECT_EQ(RunVboard(dir, "init --force --profile family1").exit_code, 0);
  BoardImage board;
  std::string error;
  ASSERT_TRUE(board.Open(dir, error)) << error;
  EXPECT_EQ(board.GetProfile(), Profile::kFamily1);
}

TEST_F(BoardImageRefusalTest, InitKeepsAnExistingRegistryAndEnsureCreatesOnlyWhatIsMissing) {
  bool created = false;
  std::string error;
  ASSERT_TRUE(EnsureBoard(dir, created, error)) << error;
  EXPECT_TRUE(created);
  {
    BoardImage board;
    ASSERT_TRUE(board.Open(dir, error)) << error;
    EXPECT_EQ(board.GetProfile(), Profile::kFamily0);
    board.SetBankRegister(Bank::kCr, 0x39, 0x11);
  }
  ASSERT_TRUE(EnsureBoard(dir, created, error)) << error;
  EXPECT_FALSE(created);
  const std::string registry = dir + "/registry.reg";
  ASSERT_TRUE(std::filesystem::exists(registry));
  WriteWholeFile(registry, "REGEDIT4\n\n; edited by hand\n");

  EXPECT_FALSE(InitBoard(dir, Profile::kFamily0, false, error));
  EXPECT_NE(error.find("vboard init --force"), std::string::npos);
  ASSERT_TRUE(InitBoard(dir, Profile::kFamily1, true, error)) << error;
  EXPECT_EQ(ReadWholeFile(registry), "REGEDIT4\n\n; edited by hand\n");
  BoardImage board;
  ASSERT_TRUE(board.Open(dir, error)) << error;
  EXPECT_EQ(board.GetBankRegister(Bank::kCr, 0x39), 0x00) << "a forced init starts a new image";

  std::filesystem::remove(registry);
  ASSERT_TRUE(EnsureBoard(dir, created, error)) << error;
  EXPECT_TRUE(std::filesystem::exists(registry));
}

// Every block of the image is on disk from the start: a store into a hole of a mapped file on
// a full file system is a bus error, so a full disk must be met when the image is made or opened.
TEST_F(BoardImageRefusalTest, ImageHasNoHolesForAStoreToFallInto) {
  const auto allocated = [&] {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? std::uint64_t(info.st_blocks) * 512 : 0;
  };
  std::string error;
  ASSERT_TRUE(InitBoard(dir, Profile::kFamily0, true, error)) << error;
  EXPECT_GE(allocated(), ImageSize()) << "a new image is written whole";

  // An image made sparse (as by an older build, or a copy) is filled in when it is opened.
  const int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const int punched = fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, ApertureOffset(), kApertureCapacity);
  close(fd);
  if (punched != 0) GTEST_SKIP() << "the file system cannot punch holes";
  ASSERT_LT(allocated(), ImageSize());
  BoardImage board;
  ASSERT_TRUE(board.Open(dir, error)) << error;
  EXPECT_GE(allocated(), ImageSize());
}

// An empty --board names no directory: refused as such, not as a directory that cannot be made.
TEST_F(BoardImageRefusalTest, EmptyBoardDirectoryIsRefusedByName) {
  std::string error;
  bool created = true;
  EXPECT_FALSE(EnsureBoard("", created, error));
  EXPECT_EQ(error, "the board directory is an empty name");
  EXPECT_FALSE(created);
  error.clear();
  EXPECT_FALSE(InitBoard("", Profile::kFamily0, true, error));
  EXPECT_EQ(error, "the board directory is an empty name");
  const VboardRun run = RunVboard("", "get cr 0");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "vboard: the board directory is an empty name\n");
}

// Programs started together on a board that does not exist yet all get the same board.
TEST_F(BoardImageRefusalTest, ProgramsStartingTogetherOnANewBoardAllSucceed) {
  constexpr int kStarters = 8;
  std::vector<pid_t> children;
  for (int i = 0; i < kStarters; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool created = false;
      std::string error;
      _exit(EnsureBoard(dir, created, error) ? 0 : 1);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string error;
  BoardImage board;
  EXPECT_TRUE(board.Open(dir, error)) << error;
  EXPECT_TRUE(std::filesystem::exists(dir + "/registry.reg"));
}

TEST(BoardDirectoryTest, DefaultFollowsTheEnvironment) {
  struct Case {
    const char* board;
    const char* state;
    const char* home;
    std::string expected;
  };
  // Without HOME the account's home directory, never the current directory.
  const passwd* account = getpwuid(getuid());
  ASSERT_NE(account, nullptr);
  const std::string account_home = account->pw_dir;
  const Case cases[] = {
      {"/b", "/s", "/h", "/b"},
      {nullptr, "/s", "/h", "/s/dispkit/board"},
      {"", "", "/h", "/h/.local/state/dispkit/board"},
      {nullptr, nullptr, "/h", "/h/.local/state/dispkit/board"},
      {nullptr, "relative/state", "/h", "/h/.local/state/dispkit/board"},  // a relative base is ignored
      {nullptr, nullptr, nullptr, account_home + "/.local/state/dispkit/board"},
      {nullptr, nullptr, "", account_home + "/.local/state/dispkit/board"},
  };
  const auto put = [](const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  };
  const char* saved[3] = {getenv("DISPKIT_BOARD"), getenv("XDG_STATE_HOME"), getenv("HOME")};
  const std::string kept[3] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "", saved[2] ? saved[2] : ""};
  for (const Case& c : cases) {
    put("DISPKIT_BOARD", c.board);
    put("XDG_STATE_HOME", c.state);
    put("HOME", c.home);
    EXPECT_EQ(DefaultBoardDir(), c.expected) << (c.state ? c.state : "") << " " << (c.home ? c.home : "");
  }
  put("DISPKIT_BOARD", saved[0] ? kept[0].c_str() : nullptr);
  put("XDG_STATE_HOME", saved[1] ? kept[1].c_str() : nullptr);
  put("HOME", saved[2] ? kept[2].c_str() : nullptr);
}

}  // namespace
}  // namespace dispkit::board::testing
