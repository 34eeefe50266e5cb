// regagent's command loop as conversations with a scripted stream, on the test double with a small PCI bus.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "platform/test_double.h"
#include "tests/support/agent_test_support.h"

namespace regagent_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr DWORD kGraphicsAddress = 0x80000800;  // bus 0, device 1, function 0
constexpr DWORD kGraphicsIdentity = 0x0B421F3A;
constexpr DWORD kBridgeAddress = 0x80001000;  // bus 0, device 2
constexpr DWORD kBridgeIdentity = 0x12341FC3;

// Configuration mechanism 1 over a few functions; absent ones read all ones.
struct FakePci {
  std::map<DWORD, std::map<DWORD, DWORD>> functions;  // address word -> register -> dword
  DWORD address = 0;
  void Install(dispkit::TestDouble& fake) {
    fake.write_handler = [this](std::uint16_t port, int, std::uint32_t value) {
      if (port == 0xCF8) address = value;
      if (port == 0xCFC) Function(address)[address & 0xFC] = value;
    };
    fake.read_handler = [this](std::uint16_t port, int, std::uint32_t& value) {
      if (port != 0xCFC) return false;
      auto it = functions.find(address & ~0xFFu);
      value = it == functions.end() ? 0xFFFFFFFF : it->second[address & 0xFC];
      return true;
    };
  }
  std::map<DWORD, DWORD>& Function(DWORD word) { return functions[word & ~0xFFu]; }
};

class CommandLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = &dispkit::TestDouble::Install();
    pci_.functions[kGraphicsAddress][0] = kGraphicsIdentity;
    pci_.functions[kBridgeAddress][0] = kBridgeIdentity;
    pci_.Install(*fake_);
    Agent = AgentState{};
    DetectGraphicsDevice();
    dispkit::TraceOpenMemory();
  }
  void TearDown() override {
    dispkit::TraceClose();
    Agent = AgentState{};
    dispkit::InstallPortBackend(nullptr);
  }
  // Serves the script on a fake stream; the agent deletes the stream at shut-down.
  std::shared_ptr<StreamLog> Serve(std::deque<Incoming> script) {
    auto log = std::make_shared<StreamLog>();
    Agent.stream = new FakeStream(std::move(script), log);
    ServeCommands();
    ShutDownAgent();
    return log;
  }
  std::vector<std::string> DebugLines() {
    std::vector<std::string> lines;
    for (const std::string& line : dispkit::TraceTakeLines()) {
      if (line.rfind("dbg ", 0) == 0) lines.push_back(line.substr(4));
    }
    return lines;
  }

  dispkit::TestDouble* fake_ = nullptr;
  FakePci pci_;
};

Incoming Cmd(DWORD command, LONG status = 0) { return {Word(command), status, {}}; }
Incoming Data(Bytes bytes, LONG status = 0) { return {std::move(bytes), status, {}}; }

Bytes CrRead(BYTE index, DWORD bits = 0x3) {
  return Request(bits, {{kBankSelectorOffset, SelectCr}, {kBankIndexOffset, index}});
}

Bytes PciRead(DWORD identity, BYTE offset) {
  Bytes request = Request(0x60000003, {{kPciRegisterOffset, offset}});
  StoreDword(request.data() + kPciIdentityOffset, identity);
  return request;
}

// Each conversation names what it proves; `check` looks at what the agent sent and did.
struct Conversation {
  const char* name;
  std::function<std::deque<Incoming>(dispkit::TestDouble&, FakePci&)> script;
  std::function<void(const StreamLog&, const std::vector<std::string>& debug, dispkit::TestDouble&)> check;
};

TEST_F(CommandLoopTest, Conversations) {
  const Conversation conversations[] = {
      {"unknown command words 0 and 8 are reported and the agent serves on",
       [](auto&, auto&) {
         return std::deque<Incoming>{Cmd(0), Cmd(8), Cmd(CmdGetIdentity)};
       },
       [](const StreamLog& log, const auto& debug, auto&) {
         EXPECT_THAT(debug, ElementsAre("Client: Unknown command *2"));  // the trace folds the repeat
         ASSERT_EQ(log.sent.size(), 1u);                                 // only the identity reply
       }},
      {"command 1 without the read bit sends nothing",
       [](auto&, auto&) {
         return std::deque<Incoming>{Cmd(CmdLoadRequest), Data(CrRead(0x11, 0x1)), Cmd(CmdReadRegister)};
       },
       [](const StreamLog& log, const auto&, dispkit::TestDouble& fake) {
         EXPECT_THAT(log.sent, IsEmpty());
         EXPECT_THAT(fake.accesses, IsEmpty());
       }},
      {"two reads after one load read twice, each reply with its own value",
       [](dispkit::TestDouble& fake, auto&) {
         fake.SetRegister(0x3D4, 0x40, 0x11);
         return std::deque<Incoming>{Cmd(CmdLoadRequest),
                                     Data(CrRead(0x40)),
                                     Cmd(CmdReadRegister),
                                     {Word(CmdReadRegister), 0, [&fake] { fake.SetRegister(0x3D4, 0x40, 0x22); }}};
       },
       [](const StreamLog& log, const auto&, auto&) {
         ASSERT_EQ(log.sent.size(), 2u);
         EXPECT_EQ(log.sent[0][kBankValueOffset], 0x11);
         EXPECT_EQ(log.sent[1][kBankValueOffset], 0x22);
       }},
      {"two configuration reads: the second ORs into the first",
       [](auto&, FakePci& pci) {
         pci.functions[kBridgeAddress][0x40] = 0x00000F00;
         return std::deque<Incoming>{Cmd(CmdAddDevice),
                                     Data(Block(0, kBridgeIdentity)),
                                     Cmd(CmdLoadRequest),
                                     Data(PciRead(kBridgeIdentity, 0x41)),
                                     Cmd(CmdReadRegister),
                                     {Word(CmdReadRegister), 0, [&pci] { pci.functions[kBridgeAddress][0x40] = 0x0000F000; }}};
       },
       [](const StreamLog& log, const auto&, auto&) {
         ASSERT_EQ(log.sent.size(), 2u);
         EXPECT_EQ(log.sent[0][kPciValueOffset], 0x0F);
         EXPECT_EQ(log.sent[1][kPciValueOffset], 0xFF);
       }},
      {"load, read, write puts back the value just read",
       [](dispkit::TestDouble& fake, auto&) {
         fake.SetRegister(0x3D4, 0x40, 0x5A);
         return std::deque<Incoming>{Cmd(CmdLoadRequest),
                                     Data(CrRead(0x40, 0x7)),
                                     Cmd(CmdReadRegister),
                                     {Word(CmdWriteRegister), 0, [&fake] { fake.SetRegister(0x3D4, 0x40, 0x00); }}};
       },
       [](const StreamLog& log, const auto&, dispkit::TestDouble& fake) {
         ASSERT_EQ(log.sent.size(), 1u);
         EXPECT_EQ(fake.Register(0x3D4, 0x40), 0x5A);
       }},
      {"command 4 between load and read: bytes 4-11 become family and identity",
       [](dispkit::TestDouble& fake, auto&) {
         fake.SetRegister(0x3D4, 0x00, 0x9C);  // family 1 turns selector GR into CR, index 0
         Bytes gr = Request(0x3, {{kBankSelectorOffset, SelectGr}, {kBankIndexOffset, 0x33}, {20, 0xEE}});
         return std::deque<Incoming>{Cmd(CmdLoadRequest), Data(gr), Cmd(CmdGetIdentity), Cmd(CmdReadRegister)};
       },
       [](const StreamLog& log, const auto&, auto&) {
         ASSERT_EQ(log.sent.size(), 2u);
         EXPECT_EQ(LoadDword(log.sent[0].data() + 4), 1u);
         EXPECT_EQ(LoadDword(log.sent[0].data() + 8), kGraphicsIdentity);
         EXPECT_EQ(log.sent[0][20], 0xEE);  // the rest is what the buffer held
         EXPECT_EQ(log.sent[1][kBankSelectorOffset], SelectCr);
         EXPECT_EQ(log.sent[1][kBankValueOffset], 0x9C);
       }},
      {"command 6 with identity 0 registers nothing and sends nothing",
       [](auto&, auto&) {
         return std::deque<Incoming>{Cmd(CmdAddDevice), Data(Block(0x01, 0))};
       },
       [](const StreamLog& log, const auto&, dispkit::TestDouble& fake) {
         EXPECT_THAT(log.sent, IsEmpty());
         EXPECT_EQ(Agent.devices.count, 0);
         EXPECT_THAT(fake.accesses, IsEmpty());
       }},
      {"command 5 sends the registered device's configuration dwords",
       [](auto&, FakePci& pci) {
         pci.functions[kBridgeAddress][0xFC] = 0xDEADBEEF;
         return std::deque<Incoming>{Cmd(CmdAddDevice), Data(Block(0x02, kBridgeIdentity)), Cmd(CmdReadConfigBlock)};
       },
       [](const StreamLog& log, const auto&, auto&) {
         ASSERT_EQ(log.sent.size(), 1u);
         ASSERT_EQ(log.sent[0].size(), kBlockSize);
         EXPECT_EQ(LoadDword(log.sent[0].data() + 4), kBridgeIdentity);
         EXPECT_EQ(LoadDword(log.sent[0].data() + 4 + 0xFC), 0xDEADBEEFu);
       }},
      {"the receive count: the length before the 44- and 260-byte receives, untouched before a command word",
       [](auto&, auto&) {
         Bytes part(8, 0);
         return std::deque<Incoming>{Cmd(CmdLoadRequest), Data(CrRead(0x40)),
                                     Cmd(CmdAddDevice),   Data(Block(0, kBridgeIdentity)),
                                     Cmd(CmdLoadRequest), Data(part, 1)};
       },
       [](const StreamLog& log, const auto&, auto&) {
         // 0 at the first command word; afterwards what the last receive left (8 after the short one).
         EXPECT_THAT(log.counts_given, ElementsAre(0u, 44u, 44u, 260u, 260u, 44u, 8u));
       }},
      {"status 1 on a command word ends the agent",
       [](auto&, auto&) {
         return std::deque<Incoming>{Cmd(CmdGetIdentity, 1), Cmd(CmdGetIdentity)};
       },
       [](const StreamLog& log, const auto&, auto&) {
         EXPECT_THAT(log.sent, IsEmpty());
         EXPECT_EQ(log.unconsumed, 1u);
       }},
      {"status 1 on the 44-byte receive counts as success",
       [](auto&, auto&) {
         return std::deque<Incoming>{Cmd(CmdLoadRequest), Data(CrRead(0x40), 1), Cmd(CmdReadRegister)};
       },
       [](const StreamLog& log, const auto&, auto&) { EXPECT_EQ(log.sent.size(), 1u); }},
      {"status 1 on the 260-byte receive counts as success: the device is registered and served",
       [](auto&, auto&) {
         return std::deque<Incoming>{Cmd(CmdAddDevice), Data(Block(0x01, kBridgeIdentity), 1), Cmd(CmdReadConfigBlock)};
       },
       [](const StreamLog& log, const auto&, auto&) {
         ASSERT_EQ(log.sent.size(), 1u);
         EXPECT_EQ(LoadDword(log.sent[0].data() + 4), kBridgeIdentity);
         EXPECT_EQ(Agent.devices.count, 1);
       }},
      {"a failed 44-byte receive ends the agent with no access",
       [](auto&, auto&) {
         return std::deque<Incoming>{Cmd(CmdLoadRequest), Data(Bytes(20, 0x07), -1), Cmd(CmdReadRegister)};
       },
       [](const StreamLog& log, const auto&, dispkit::TestDouble& fake) {
         EXPECT_THAT(log.sent, IsEmpty());
         EXPECT_EQ(log.unconsumed, 1u);
         EXPECT_THAT(fake.accesses, IsEmpty());
       }},
      {"a failed 260-byte receive still registers what arrived, then ends",
       [](auto&, auto&) {
         Bytes part(8, 0);
         StoreDword(part.data() + 4, kBridgeIdentity);
         return std::deque<Incoming>{Cmd(CmdAddDevice), Data(part, -1), Cmd(CmdGetIdentity)};
       },
       [](const StreamLog& log, const auto&, auto&) {
         EXPECT_THAT(log.sent, IsEmpty());
         EXPECT_EQ(log.unconsumed, 1u);
         ASSERT_EQ(Agent.devices.count, 1);
         EXPECT_EQ(Agent.devices.slots[0].config_address, kBridgeAddress);
       }},
      {"command 7 ends the loop; stream closed, then destroyed",
       [](auto&, auto&) {
         return std::deque<Incoming>{Cmd(CmdQuit), Cmd(CmdGetIdentity)};
       },
       [](const StreamLog& log, const auto&, auto&) {
         EXPECT_THAT(log.sent, IsEmpty());
         EXPECT_EQ(log.unconsumed, 1u);
         EXPECT_THAT(log.events, ElementsAre("close", "destroy"));
       }},
  };
  for (const Conversation& c : conversations) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    auto script = c.script(*fake_, pci_);
    fake_->ClearAccesses();
    auto log = Serve(std::move(script));
    c.check(*log, DebugLines(), *fake_);
  }
}

// A failed send ends the loop too; the next command is not taken.
TEST_F(CommandLoopTest, FailedSendEndsTheLoop) {
  auto log = std::make_shared<StreamLog>();
  auto* stream = new FakeStream({Cmd(CmdGetIdentity), Cmd(CmdGetIdentity)}, log);
  stream->send_status = -1;
  Agent.stream = stream;
  ServeCommands();
  ShutDownAgent();
  EXPECT_EQ(log->sent.size(), 1u);
  EXPECT_EQ(log->unconsumed, 1u);
}

}  // namespace
}  // namespace regagent_test
