// regdesk's command language: what parses into what, what is refused, and the lspci dump format.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "regdesk/desk_commands.h"

namespace regdesk {
namespace {

using ::testing::HasSubstr;

bool Parse(const std::string& line, DeskCommand& command, std::string& error) {
  const auto commands = SplitCommands(line);
  return commands.size() == 1 && ParseCommand(commands[0], command, error);
}

TEST(DeskCommandsTest, ParsesEveryCommand) {
  struct Case {
    const char* line;
    Verb verb;
    Space space;
    DWORD address, offset, value;
    BYTE flags;
  };
  const Case cases[] = {
      {"identity", Verb::kIdentity, Space::kNone, 0, 0, 0, 0},
      {"read cr 0x11", Verb::kRead, Space::kCr, 0x11, 0, 0, 0},
      {"write sr 8 6", Verb::kWrite, Space::kSr, 8, 0, 6, 0},
      {"write smbus 0x05 0xff  # comment", Verb::kWrite, Space::kSmbus, 5, 0, 0xFF, 0},
      {"read io 0xffff", Verb::kRead, Space::kIo, 0xFFFF, 0, 0, 0},
      {"read mmio 0x10", Verb::kRead, Space::kMmio, 0x10, 0, 0, 0x04},
      {"read mmio 0x10 --flags 0x0c", Verb::kRead, Space::kMmio, 0x10, 0, 0, 0x0C},
      {"write mmio --flags 0 0x10 0xffffffff", Verb::kWrite, Space::kMmio, 0x10, 0, 0xFFFFFFFF, 0},
      {"write mmio 0x10 1", Verb::kWrite, Space::kMmio, 0x10, 0, 1, 0x03},
      {"pci add 0x0b421f3a", Verb::kPciAdd, Space::kNone, 0x0B421F3A, 0, 0, 0},
      {"pci read 0x0b421f3a 0x41", Verb::kPciRead, Space::kNone, 0x0B421F3A, 0x41, 0, 0},
      {"pci write 0x0b421f3a 0x43 0xab", Verb::kPciWrite, Space::kNone, 0x0B421F3A, 0x43, 0xAB, 0},
      {"pci dump 0x7c301023", Verb::kPciDump, Space::kNone, 0x7C301023, 0, 0, 0},
      {"raw 8", Verb::kRaw, Space::kNone, 8, 0, 0, 0},
      {"dump smbus", Verb::kDump, Space::kSmbus, 0, 0, 0, 0},
      // The kit's one number rule, C's: a leading 0 is octal, so 010 is eight.
      {"write cr 0x40 010", Verb::kWrite, Space::kCr, 0x40, 0, 8, 0},
      {"write gr 0X0A 0377", Verb::kWrite, Space::kGr, 0x0A, 0, 0xFF, 0},
      {"quit", Verb::kQuit, Space::kNone, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    DeskCommand command;
    std::string error;
    ASSERT_TRUE(Parse(c.line, command, error)) << error;
    EXPECT_EQ(command.verb, c.verb);
    EXPECT_EQ(command.space, c.space);
    EXPECT_EQ(command.address, c.address);
    EXPECT_EQ(command.offset, c.offset);
    EXPECT_EQ(command.value, c.value);
    EXPECT_EQ(command.flags, c.flags);
  }
  DeskCommand raw;
  std::string error;
  ASSERT_TRUE(Parse("raw 3 03000000 01 0x40", raw, error)) << error;
  ASSERT_EQ(raw.data.size(), 44u);  // padded to the request's size
  EXPECT_EQ(raw.data[0], 3);
  EXPECT_EQ(raw.data[4], 1);
  EXPECT_EQ(raw.data[5], 0x40);
}

TEST(DeskCommandsTest, RefusesWithOneReason) {
  struct Case {
    std::string line;
    const char* reason;
  };
  const Case cases[] = {
      {"frobnicate", "unknown command 'frobnicate'"},
      {"read xr 1", "unknown register space 'xr'"},
      {"read cr 0x100", "index 0x100 is out of range (0-0xff)"},
      {"read cr -1", "index '-1' is not a number"},
      // A leading 0 is octal, as in C: say so, since 08 looks like a number.
      {"read cr 08", "index '08' is not a number (decimal, 0x hexadecimal or 0 octal)"},
      {"read cr 99999999999999999999", "index 99999999999999999999 is out of range (0-0xff)"},
      {"read cr", "usage: read"},
      {"write cr 1", "usage: write"},
      {"write io 0x10000 1", "port 0x10000 is out of range (0-0xffff)"},
      {"write sr 1 0x1ff", "value 0x1ff is out of range (0-0xff)"},
      {"read mmio 0x100000000", "offset 0x100000000 is out of range"},
      {"read mmio 0 --flags", "usage: read"},
      {"read mmio 0 --flags 0x100", "flags 0x100 is out of range"},
      {"pci add 0", "names no device"},
      {"pci read 0xffffffff 0", "names no device"},
      {"pci read 0x1023 0x100", "offset 0x100 is out of range"},
      {"pci list", "usage: pci add ID"},
      {"raw", "usage: raw CMD"},
      {"raw 4 00", "command 4 takes no data"},
      {"raw 3 zz", "'zz' is not hexadecimal bytes"},
      {"raw 3 123", "'123' is not hexadecimal bytes"},
      {"raw 6 " + std::string(522, '0'), "takes at most 260 bytes"},
      // Control bytes of the words quoted (a binary file given with -f) are shown escaped,
      // a NUL included, so the line ends with its reason.
      {std::string("\x7f"
                   "ELF\x02\x01\x00\x03",
                   8),
       "unknown command '\\x7fELF\\x02\\x01\\x00\\x03' (help lists the commands)"},
      {"read cr 1\x1b[31m", "index '1\\x1b[31m' is not a number"},
      // The C1 control CSI (0x9b) is a terminal's escape too, alone or in UTF-8; a byte that
      // is no UTF-8 is shown escaped, a well-formed letter as it is.
      {"read cr 1\x9b"
       "31m",
       "index '1\\x9b31m' is not a number"},
      {"read cr 1\xc2\x9b"
       "31m",
       "index '1\\xc2\\x9b31m' is not a number"},
      {"read cr \xff\xfe", "index '\\xff\\xfe' is not a number"},
      {"read cr \xc3\xa9t\xc3\xa9", "index '\xc3\xa9t\xc3\xa9' is not a number"},
      // A refusal quotes a short prefix of a long word, not the whole of it.
      {"frob" + std::string(100000, 'x'), "unknown command 'frobxxxxxxxxxxxxxxxxxxxxxxxxxxxx...' (help lists"},
      {"dump io", "unknown register space 'io' to dump (sr, cr, gr or smbus)"},
      {"dump cr 1", "usage: dump sr|cr|gr|smbus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    DeskCommand command;
    std::string error;
    EXPECT_FALSE(Parse(c.line, command, error));
    EXPECT_THAT(error, HasSubstr(c.reason));
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_LT(error.size(), 200u);
  }
}

TEST(DeskCommandsTest, SplitsCommandsAndComments) {
  const auto commands = SplitCommands("read cr 1; write cr 2 3 ;;identity # read cr 4");
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[1], (std::vector<std::string>{"write", "cr", "2", "3"}));
  EXPECT_EQ(commands[2], (std::vector<std::string>{"identity"}));
  EXPECT_TRUE(SplitCommands("   # nothing").empty());
}

// The dump is lspci -xxx's layout (its numeric form, as lspci -n -xxx prints it), and
// lspci -F reads it back as the same device and prints the very same text again.
TEST(DeskCommandsTest, LspciDumpDecodes) {
  std::array<BYTE, kConfigSpaceSize> config{};
  const BYTE head[] = {0x3A, 0x1F, 0x42, 0x0B, 0x07, 0x00, 0x00, 0x02, 0x21, 0x00, 0x00, 0x03};
  std::copy(std::begin(head), std::end(head), config.begin());
  config[0x10] = 0x00, config[0x13] = 0xE4;
  const std::string dump = FormatLspciDump(config);
  EXPECT_THAT(dump, ::testing::StartsWith(
                        "00:00.0 0300: 1f3a:0b42 (rev 21)\n00: 3a 1f 42 0b 07 00 00 02 21 00 00 03 00 00 00 00\n"));
  // Revision 0 is left out of the heading, as lspci does.
  std::array<BYTE, kConfigSpaceSize> bridge{};
  const BYTE bridge_head[] = {0xC3, 0x1F, 0x01, 0x01, 0x07, 0x00, 0x00, 0x02, 0x00, 0x00, 0x04, 0x06};
  std::copy(std::begin(bridge_head), std::end(bridge_head), bridge.begin());
  EXPECT_THAT(FormatLspciDump(bridge), ::testing::StartsWith("00:00.0 0604: 1fc3:0101\n00: c3 1f 01 01"));
  EXPECT_THAT(dump, ::testing::EndsWith("f0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n\n"));
  if (std::system("command -v lspci >/dev/null 2>&1") != 0) GTEST_SKIP() << "lspci (pciutils) is not installed";
  char path[] = "/tmp/regdesk-dump-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, dump.data(), dump.size()), static_cast<ssize_t>(dump.size()));
  close(fd);
  auto lspci = [&](const char* options) {
    FILE* pipe = popen(("lspci -F " + std::string(path) + " " + options + " 2>/dev/null").c_str(), "r");
    std::string decoded;
    char line[256];
    while (pipe && fgets(line, sizeof line, pipe)) decoded += line;
    if (pipe) pclose(pipe);
    return decoded;
  };
  const std::string verbose = lspci("-vn"), again = lspci("-n -xxx");
  unlink(path);
  EXPECT_THAT(verbose, HasSubstr("00:00.0 0300: 1f3a:0b42 (rev 21)"));
  EXPECT_THAT(verbose, HasSubstr("Memory at e4000000 (32-bit, non-prefetchable)"));
  EXPECT_EQ(again, dump);
}

}  // namespace
}  // namespace regdesk
