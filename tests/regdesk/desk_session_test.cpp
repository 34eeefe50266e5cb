// regdesk's commands end to end in-process: the client over a real channel to the agent's command loop on the virtual board.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "board/board_registers.h"
#include "regdesk/desk_commands.h"
#include "tests/support/agent_test_support.h"

namespace regdesk {
namespace {

namespace tp = dispkit::transport;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class DeskSessionTest : public regagent_test::BoardFixture {
 protected:
  void SetUp() override { Open(dispkit::board::Profile::kFamily1); }
  // A board of `profile`, changed by `change` before the agent starts, and the session with it.
  void Open(dispkit::board::Profile profile, const std::function<void()>& change = nullptr) {
    StartBoard(profile);
    if (change) change();
    StartAgent();
    for (auto& byte : key_.bytes) byte = 0x3C;
    tp::Endpoint endpoint{"127.0.0.1", "0"};
    std::string bound, error;
    const int listener = tp::ListenOn(endpoint, bound, error);
    ASSERT_GE(listener, 0) << error;
    agent_ = std::thread([this, bound] {
      tp::Endpoint desk;
      std::string agent_error;
      tp::ParseEndpoint(bound, desk, agent_error);
      auto channel = tp::Channel::Establish(tp::ConnectTo(desk, 2000, agent_error), tp::Role::kAgent, key_,
                                            AgentService(), 2000, agent_error);
      if (!channel) return;
      Agent.stream = tp::WrapChannel(std::move(channel)).release();
      ServeCommands();
      ShutDownAgent();
    });
    std::string peer;
    const int fd = tp::AcceptFrom(listener, 5000, peer, error);
    session_.channel = tp::Channel::Establish(fd, tp::Role::kDesk, key_, AgentService(), 2000, error);
    close(listener);
    ASSERT_NE(session_.channel, nullptr) << error;
  }
  void TearDown() override {
    EndSession(session_);
    if (agent_.joinable()) agent_.join();
    BoardFixture::TearDown();
  }
  // Runs the commands of `line`; what they printed. `expected` is the last command's outcome.
  std::string Run(const std::string& line, bool json = false, Outcome expected = Outcome::kDone) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    for (const auto& words : SplitCommands(line)) {
      DeskCommand command;
      std::string error;
      EXPECT_TRUE(ParseCommand(words, command, error)) << error;
      last_ = RunCommand(session_, command, json, out);
    }
    std::fclose(out);
    std::string printed(text, size);
    std::free(text);
    EXPECT_EQ(last_, expected) << line << ": " << session_.error;
    return printed;
  }
  // Ends the session as regdesk does; what it printed then, or "unconfirmed".
  std::string Finish() {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    const bool confirmed = FinishSession(session_, out);
    std::fclose(out);
    std::string printed(text, size);
    std::free(text);
    return confirmed ? printed : "unconfirmed";
  }

  tp::SecretKey key_;
  std::thread agent_;
  DeskSession session_;
  Outcome last_ = Outcome::kDone;
};

// Each space read back after a write, with i2c-tools' formats.
TEST_F(DeskSessionTest, ReadsAndWritesEverySpace) {
  struct Case {
    const char* commands;
    const char* printed;
  };
  const Case cases[] = {
      {"write sr 0x30 7; read sr 0x30", "0x07\n"},
      {"write cr 0x40 0x5a; read cr 0x40", "0x5a\n"},
      {"write gr 6 0x0e; read gr 6", "0x0e\n"},
      {"write smbus 0x10 0xab; read smbus 0x10", "0xab\n"},
      {"read io 0x3d4", "0x11\n"},  // the index port keeps the relock's last index
      {"write mmio 0x100 0xdeadbeef; read mmio 0x100", "0xdeadbeef\n"},
      {"write mmio 0x10 0x1234 --flags 0x08; read mmio 0x2110", "0x00001234\n"},
      {"identity", "family=1 identity=0x0b421f3a\n"},
      {"pci read 0x0b421f3a 0", "0x3a\n"},
      {"pci write 0x0b421f3a 0x3c 0x0b; pci read 0x0b421f3a 0x3c", "0x0b\n"},
      {"raw 8; raw 2; identity", "family=1 identity=0x0b421f3a\n"},  // unknown word, write without a write bit
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.commands), c.printed) << c.commands;
  std::string error;
  EXPECT_EQ(image_->GetBankRegister(dispkit::board::Bank::kCr, 0x40), 0x5A);
}

TEST_F(DeskSessionTest, DumpsAndRawReplies) {
  const std::string dump = Run("pci dump 0x0b421f3a");
  EXPECT_THAT(dump, StartsWith("00:00.0 0300: 1f3a:0b42 (rev 21)\n00: 3a 1f 42 0b "));
  EXPECT_THAT(dump, HasSubstr("\n10: 00 00 00 e4 "));  // BAR0, the window's base
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 1 + 16 + 1);
  const std::string reply = Run("raw 4");
  EXPECT_EQ(reply.size(), 44u * 3);
  EXPECT_THAT(reply, HasSubstr("01 00 00 00 3a 1f 42 0b"));
  // A raw read follows the request raw 3 loaded: bits 0 and 1 set, CR 0x40.
  Run("write cr 0x40 0x99");
  EXPECT_THAT(Run("raw 3 03000000 01 40; raw 1"), StartsWith("03 00 00 00 01 40 99 00"));
  EXPECT_EQ(Run("raw 3 01000000 01 40; raw 1"), "");  // no read bit: no reply, nothing waited for
}

// A bank's 256 registers from the board at the other end, in i2cdump's grid: what was
// written there shows in its row and column.
TEST_F(DeskSessionTest, DumpsABankAsAGrid) {
  Run("write cr 0x40 0x33; write cr 0x4f 0x41; write smbus 0x10 0xab");
  const std::string grid = Run("dump cr");
  EXPECT_THAT(grid, StartsWith("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n00: "));
  EXPECT_THAT(grid, HasSubstr("\n40: 33 00 00 00 00 00 00 00 00 00 00 00 00 00 00 41    3..............A\n"));
  EXPECT_EQ(std::count(grid.begin(), grid.end(), '\n'), 17);
  EXPECT_THAT(Run("dump smbus"), HasSubstr("\n10: ab "));
  const std::string json = Run("dump cr", true);
  EXPECT_THAT(json, StartsWith("{\"command\":\"dump\",\"space\":\"cr\",\"values\":["));
  EXPECT_EQ(std::count(json.begin(), json.end(), ','), 2 + 255);
  EXPECT_EQ(Run("read cr 0x40"), "0x33\n");  // the session goes on as before
}

TEST_F(DeskSessionTest, JsonResults) {
  EXPECT_EQ(Run("write cr 0x40 0x5a; read cr 0x40", true),
            "{\"command\":\"write\",\"space\":\"cr\",\"index\":64,\"value\":90}\n"
            "{\"command\":\"read\",\"space\":\"cr\",\"index\":64,\"value\":90}\n");
  EXPECT_EQ(Run("read mmio 0x10", true),
            "{\"command\":\"read\",\"space\":\"mmio\",\"offset\":16,\"flags\":4,\"value\":0}\n");
  EXPECT_EQ(Run("identity", true), "{\"command\":\"identity\",\"family\":1,\"identity\":188882746}\n");
  EXPECT_EQ(Run("pci read 0x0b421f3a 2", true),
            "{\"command\":\"pci read\",\"id\":188882746,\"offset\":2,\"value\":66}\n");
  // help and quit print a JSON object as well, not a plain line among the objects.
  const std::string help = Run("help", true);
  EXPECT_THAT(help, StartsWith("{\"command\":\"help\",\"text\":\"commands:\\n  identity "));
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 1) << help;
  EXPECT_EQ(Run("quit", true), "");
  EXPECT_EQ(Finish(), "{\"command\":\"quit\"}\n");
}

// A write has no answer: its object waits for the agent's next answer, which comes only once
// the agent has carried out everything before it, or for the agent's end of the stream. The
// results in between keep their order; a plain write prints nothing, so nothing waits there.
TEST_F(DeskSessionTest, WriteResultsWaitForTheAgent) {
  const std::string write = "{\"command\":\"write\",\"space\":\"gr\",\"index\":6,\"value\":14}\n";
  const std::string read = "{\"command\":\"read\",\"space\":\"gr\",\"index\":6,\"value\":14}\n";
  EXPECT_EQ(Run("write gr 6 0x0e; help"), CommandHelp());
  const std::string help = Run("help", true);  // nothing waits: at once
  EXPECT_EQ(Run("write gr 6 0x0e; help", true), "");
  EXPECT_EQ(Run("read gr 6", true), write + help + read);
  EXPECT_EQ(Run("pci write 0x0b421f3a 0x3c 0x0b; pci add 0x0b421f3a", true), "");
  EXPECT_EQ(Finish(),
            "{\"command\":\"pci write\",\"id\":188882746,\"offset\":60,\"value\":11}\n"
            "{\"command\":\"pci add\",\"id\":188882746,\"registered\":true}\n");
}

// Refusals the agent would not report: an unknown device, an offset past the window.
TEST_F(DeskSessionTest, RefusesWhatTheAgentCannotReach) {
  Run("pci add 0x12345678", false, Outcome::kRefused);
  EXPECT_THAT(session_.error, HasSubstr("no PCI function with identity word 0x12345678"));
  Run("read mmio 0x7fffd", false, Outcome::kRefused);
  EXPECT_THAT(session_.error, HasSubstr("outside the register window (0x80000 bytes)"));
  Run("write mmio 0x7dF00 1 --flags 0x08", false, Outcome::kRefused);
  EXPECT_EQ(Run("read mmio 0x7fffc"), "0x00000000\n");  // the last dword is inside
  // The session goes on after a refusal, and ends with quit.
  EXPECT_EQ(Run("read cr 0x11"), "0x00\n");  // bit 7 is clear while the agent reads
  Run("quit");
  EXPECT_TRUE(session_.ended);
  agent_.join();
  Run("read cr 0x11", false, Outcome::kStreamFailed);
}

// After a raw command 6 regdesk no longer knows the agent's table, so it checks every device
// again: here the device it registered after the raw block has since lost slot 19 to a
// newcomer, and a read of it must register it anew rather than print the 0 it sent.
TEST_F(DeskSessionTest, RawAddDeviceMakesEveryDeviceCheckedAgain) {
  auto functions = image_->PciFunctions();
  auto identity = [](unsigned i) { return static_cast<DWORD>((0x100 + i) << 16 | 0x1A2B); };
  for (unsigned i = 0; i < 21; ++i) {
    dispkit::board::PciFunctionInfo f;
    f.device = 10 + i;
    StoreDword(f.config, identity(i));
    functions.push_back(f);
  }
  std::string error;
  ASSERT_TRUE(image_->SetPciFunctions(functions, error)) << error;
  char line[64];
  for (unsigned i = 0; i < 20; ++i) {
    std::snprintf(line, sizeof line, "pci add 0x%08x", identity(i));
    Run(line);
  }
  ASSERT_EQ(Agent.devices.count, 20);
  std::snprintf(line, sizeof line, "raw 6; pci add 0x%08x; pci add 0x%08x", identity(19), identity(20));
  Run(line);
  ASSERT_EQ(Agent.devices.slots[19].identity, identity(20));  // identity(19) lost its slot
  std::snprintf(line, sizeof line, "pci read 0x%08x 0", identity(19));
  EXPECT_EQ(Run(line), "0x2b\n");
  EXPECT_EQ(Agent.devices.slots[19].identity, identity(19));
}

// An agent that found no graphics device (identity word 0) mapped no register window: MMIO
// reaches nothing there, and regdesk says so rather than print the 0 it sent as a value read.
class DeskWithoutWindowTest : public DeskSessionTest {
 protected:
  void SetUp() override {
    Open(dispkit::board::Profile::kFamily0, [this] {
      auto functions = image_->PciFunctions();
      std::erase_if(functions, [](const dispkit::board::PciFunctionInfo& f) { return LoadWord(f.config) == 0x1023; });
      std::string error;
      ASSERT_TRUE(image_->SetPciFunctions(functions, error)) << error;
    });
  }
};

TEST_F(DeskWithoutWindowTest, RefusesMmio) {
  for (const char* line : {"read mmio 0x10", "read mmio 0 --flags 0x0c", "write mmio 0x10 1"}) {
    Run(line, false, Outcome::kRefused);
    EXPECT_EQ(session_.error, "the agent has no register window (it found no graphics device): MMIO reaches nothing");
  }
  EXPECT_EQ(Run("identity"), "family=0 identity=0x00000000\n");
  EXPECT_EQ(Run("read cr 0x11"), "0x00\n");  // the rest of the session as anywhere
  EXPECT_EQ(Finish(), "");
}

}  // namespace
}  // namespace regdesk
