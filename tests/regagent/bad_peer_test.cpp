// The regagent program against desks that misbehave: every bad peer ends it cleanly (exit 1) with no register touched.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board/virtual_board.h"
#include "tests/support/transport_test_support.h"

namespace transport_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr BYTE kProbeRegister = 0x40;

class BadPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board_dir_ = dir_.path() + "/board";
    key_path_ = dir_.path() + "/transport.key";
    trace_path_ = dir_.path() + "/trace.txt";
    std::string error;
    ASSERT_TRUE(dispkit::board::InitBoard(board_dir_, dispkit::board::Profile::kFamily1, false, error)) << error;
    WriteKeyFile(key_path_, HexKey(0x5A));
    LoadKeyText(HexKey(0x5A), key_);
  }
  // Runs the agent against `desk_address`; its exit code. Its trace is in trace_path_.
  int RunAgent(const std::string& desk_address, const std::string& program = DISPKIT_BIN_DIR "/regagent",
               const std::string& key_path = "") {
    std::remove(trace_path_.c_str());
    return RunProcess({program, "--board", board_dir_, "--trace", trace_path_},
                      {"CETLSTUB_PEER=" + desk_address, "CETLSTUB_KEY=" + (key_path.empty() ? key_path_ : key_path),
                       "CETLSTUB_TIMEOUT=0.5"},
                      dir_.path() + "/stderr.txt");
  }
  // A loopback address where nothing listens: a port that was free a moment ago.
  static std::string NobodyListening() {
    tp::Endpoint endpoint{"127.0.0.1", "0"};
    std::string bound, error;
    close(tp::ListenOn(endpoint, bound, error));
    return bound;
  }
  // True when the trace shows a byte port touched (every register command does; detection does not).
  bool TouchedRegisters() {
    const std::string trace = ReadWholeFile(trace_path_);
    return trace.find("out8 ") != std::string::npos || trace.find("in8 ") != std::string::npos;
  }
  BYTE ProbeRegister() {
    dispkit::board::BoardImage image;
    std::string error;
    EXPECT_TRUE(image.Open(board_dir_, error)) << error;
    return image.GetBankRegister(dispkit::board::Bank::kCr, kProbeRegister);
  }
  // One record's worth of commands: load a CR write of 0x77, write it, then `tail`.
  static Bytes WriteProbe(std::initializer_list<DWORD> tail) {
    Bytes out(4 + kRequestSize, 0);
    StoreDword(out.data(), CmdLoadRequest);
    StoreDword(out.data() + 4, kAddressEnable | kAddressWriteAllowed);
    out[4 + kBankSelectorOffset] = SelectCr;
    out[4 + kBankIndexOffset] = kProbeRegister;
    out[4 + kBankValueOffset] = 0x77;
    for (DWORD word : {DWORD{CmdWriteRegister}}) out.insert(out.end(), {BYTE(word), 0, 0, 0});
    for (DWORD word : tail) out.insert(out.end(), {BYTE(word), 0, 0, 0});
    return out;
  }
  std::function<void(int)> Honest(const tp::SecretKey& key, std::function<void(tp::Channel&)> then) {
    return [&key, then](int fd) {
      std::string error;
      auto channel = tp::Channel::Establish(fd, tp::Role::kDesk, key, AgentService(), 2000, error);
      if (channel && then) then(*channel);
    };
  }

  // A desk that relays, tampering, to an honest desk which sends `out` and waits for the agent to go.
  std::function<void(int)> ThroughRelay(Bytes out, std::function<void(Bytes&, std::size_t)> tamper) {
    return [this, out, tamper](int fd) {
      int pair[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
      std::thread honest([&] {
        Honest(key_, [&](tp::Channel& channel) {
          channel.Send(out.data(), out.size());
          BYTE word[4];
          channel.Receive(word, 4, 5000);
        })(pair[0]);
      });
      RelayTo(pair[1], tamper)(fd);
      honest.join();
    };
  }

  TempDir dir_{"regagent-transport"};
  std::string board_dir_, key_path_, trace_path_;
  tp::SecretKey key_;
};

// The honest desk: the write lands, the quit ends the agent, which ends its stream cleanly
// (so it closed it) and frees the library; exit code 0.
TEST_F(BadPeerTest, HonestDeskWritesAndQuits) {
  int agent_end = 99;
  {
    TestDesk desk(Honest(key_, [&](tp::Channel& channel) {
      const Bytes out = WriteProbe({CmdQuit});
      channel.Send(out.data(), out.size());
      BYTE word[4];
      agent_end = channel.Receive(word, 4, 5000);
    }));
    EXPECT_EQ(RunAgent(desk.Address()), 0);
  }
  EXPECT_EQ(agent_end, tp::kPeerEnded);
  EXPECT_EQ(ProbeRegister(), 0x77);
  const std::string trace = ReadWholeFile(trace_path_);
  EXPECT_THAT(trace, HasSubstr("loadlib CETLSTUB.DLL ok\ngetproc CreateStream ok\n"));
  EXPECT_THAT(trace, HasSubstr("virtualcopy e4000000 80000 ok"));
  EXPECT_THAT(trace, ::testing::EndsWith("freelib ok\n"));
  EXPECT_THAT(ReadWholeFile(dir_.path() + "/stderr.txt"), Not(HasSubstr("cetlstub:"))) << "a session that ends well";
}

// While the agent waits for the desk's next command, its trace file already holds every
// line of the last one, up to the final write that locks CR11 again.
TEST_F(BadPeerTest, TraceShowsTheLastCommandWhileTheAgentWaits) {
  const std::string last_lines = "out8 3d5 77\nout8 3d4 11\nin8 3d5 0\nout8 3d4 11\nout8 3d5 80\n";
  bool seen_while_waiting = false;
  {
    TestDesk desk(Honest(key_, [&](tp::Channel& channel) {
      const Bytes out = WriteProbe({});
      channel.Send(out.data(), out.size());
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!seen_while_waiting && std::chrono::steady_clock::now() < deadline) {
        seen_while_waiting = ReadWholeFile(trace_path_).find(last_lines) != std::string::npos;
        if (!seen_while_waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      const Bytes quit = {BYTE(CmdQuit), 0, 0, 0};
      channel.Send(quit.data(), quit.size());
      BYTE word[4];
      channel.Receive(word, 4, 5000);
    }));
    EXPECT_EQ(RunAgent(desk.Address()), 0);
  }
  EXPECT_TRUE(seen_while_waiting);
  EXPECT_EQ(ProbeRegister(), 0x77);
}

// Bad desks: the agent gets no stream or loses it before any command takes effect.
TEST_F(BadPeerTest, BadPeersEndTheAgentCleanly) {
  tp::SecretKey other_key;
  LoadKeyText(HexKey(0xA5), other_key);
  constexpr std::size_t kFirstRecord = 108 + 32;  // the desk's handshake bytes
  struct Case {
    const char* name;
    std::function<void(int)> desk;
    const char* said;  // what the transport library says on standard error, if anything
  };
  const Case cases[] = {
      {"wrong key", Honest(other_key, nullptr), "the key files differ, or the connection was altered"},
      {"no handshake", [](int fd) { close(fd); }, "closed the connection"},
      {"silent peer",
       [](int fd) {
         fcntl(fd, F_SETFL, 0);
         BYTE b[64];
         while (recv(fd, b, sizeof b, 0) > 0) {
         }
         close(fd);
       },
       "within the time limit"},
      {"garbage first bytes",
       [](int fd) {
         send(fd, "\x16\x03\x01\x02\x00garbage", 12, MSG_NOSIGNAL);
         close(fd);
       },
       "does not speak the dispkit transport"},
      {"flipped byte inside a message",
       ThroughRelay(WriteProbe({CmdQuit}),
                    [&](Bytes& chunk, std::size_t at) {
                      const std::size_t target = kFirstRecord + 4 + 30;
                      if (target >= at && target < at + chunk.size()) chunk[target - at] ^= 0x20;
                    }),
       "regagent: the stream to the desk failed: a record failed authentication"},
      // The first record is 72 bytes; 20 of them get through, then nothing more.
      {"a record cut off midway, the desk silent but connected",
       ThroughRelay(WriteProbe({}), CutAfter(kFirstRecord + 20)),
       "regagent: the stream to the desk failed: a record stopped arriving midway (20 of 72 bytes within the time "
       "limit)"},
      {"disconnect inside a 44-byte request",
       Honest(key_,
              [](tp::Channel& channel) {
                const Bytes out = WriteProbe({});
                channel.Send(out.data(), 4 + 20);  // the command word and 20 of the request's 44 bytes
              }),
       "regagent: the stream to the desk failed: the peer closed the connection without ending the stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      TestDesk desk(c.desk);
      EXPECT_EQ(RunAgent(desk.Address()), 1);
    }
    EXPECT_FALSE(TouchedRegisters());
    EXPECT_EQ(ProbeRegister(), 0x00);
    const std::string trace = ReadWholeFile(trace_path_);
    EXPECT_THAT(trace, HasSubstr("out32 cf8 80000000"));  // detection ran
    EXPECT_THAT(trace, ::testing::EndsWith("freelib ok\n"));
    if (c.said) {
      EXPECT_THAT(ReadWholeFile(dir_.path() + "/stderr.txt"), HasSubstr(c.said));
    }
  }
}

// Without the transport library the agent still detects and maps, then exits 1.
TEST_F(BadPeerTest, NoTransportLibrary) {
  const std::string alone = dir_.path() + "/bin/regagent";
  std::filesystem::create_directories(dir_.path() + "/bin");
  std::filesystem::copy_file(DISPKIT_BIN_DIR "/regagent", alone);
  unsetenv("DISPKIT_LIBDIR");
  EXPECT_EQ(RunAgent("127.0.0.1:1", alone), 1);
  const std::string trace = ReadWholeFile(trace_path_);
  EXPECT_THAT(trace, HasSubstr("loadlib CETLSTUB.DLL fail"));
  EXPECT_THAT(trace, HasSubstr("out32 cf8 80000000"));
  EXPECT_THAT(trace, HasSubstr("virtualcopy e4000000 80000 ok"));
  EXPECT_EQ(trace.find("getproc"), std::string::npos);
  EXPECT_FALSE(TouchedRegisters());
}

// The exit code tells a script how the session went: 0 when the desk ended it (its quit, or
// the stream's clean end between commands), 1 when no stream could be made or it failed
// before the end. What the agent prints is the same either way.
TEST_F(BadPeerTest, ExitCodeTellsHowTheSessionEnded) {
  tp::SecretKey other_key;
  LoadKeyText(HexKey(0xA5), other_key);
  const std::string alone = dir_.path() + "/alone/regagent";
  std::filesystem::create_directories(dir_.path() + "/alone");
  std::filesystem::copy_file(DISPKIT_BIN_DIR "/regagent", alone);
  unsetenv("DISPKIT_LIBDIR");
  struct Case {
    const char* name;
    std::function<void(int)> desk;  // null: nothing listens
    std::string key_path;           // empty: the right key file
    std::string program;            // empty: the built agent beside its transport library
    int exit_code;
  };
  const Case cases[] = {
      {"the desk's quit",
       Honest(key_,
              [](tp::Channel& channel) {
                const Bytes quit = {BYTE(CmdQuit), 0, 0, 0};
                channel.Send(quit.data(), quit.size());
                BYTE word[4];
                channel.Receive(word, 4, 5000);
              }),
       "", "", 0},
      {"the desk ends the stream between commands", Honest(key_, [](tp::Channel& channel) { channel.Close(); }), "", "",
       0},
      {"missing key file", nullptr, dir_.path() + "/none.key", "", 1},
      {"refused connection", nullptr, "", "", 1},
      {"differing key files", Honest(other_key, nullptr), "", "", 1},
      {"missing transport library", nullptr, "", alone, 1},
      {"the stream fails before the quit",
       Honest(key_,
              [](tp::Channel& channel) {
                const Bytes out = WriteProbe({});
                channel.Send(out.data(), out.size());
              }),
       "", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program = c.program.empty() ? DISPKIT_BIN_DIR "/regagent" : c.program;
    if (c.desk) {
      TestDesk desk(c.desk);
      EXPECT_EQ(RunAgent(desk.Address(), program, c.key_path), c.exit_code);
    } else {
      EXPECT_EQ(RunAgent(NobodyListening(), program, c.key_path), c.exit_code);
    }
  }
}

// An agent started before its desk retries in silence for a second, then says once where it
// connects, rather than keeping quiet for the whole time limit.
TEST_F(BadPeerTest, WaitingForTheDeskIsSaidOnce) {
  const std::string address = NobodyListening();
  const std::string err = dir_.path() + "/waiting.txt";
  EXPECT_EQ(RunProcess({DISPKIT_BIN_DIR "/regagent", "--board", board_dir_},
                       {"CETLSTUB_PEER=" + address, "CETLSTUB_KEY=" + key_path_, "CETLSTUB_TIMEOUT=2.5"}, err),
            1);
  const std::string said = ReadWholeFile(err);
  const std::string line = "regagent: connecting to " + address + "; no desk has answered yet, trying for ";
  ASSERT_NE(said.find(line), std::string::npos) << said;
  EXPECT_EQ(said.find(line), said.rfind(line)) << said;
}

}  // namespace
}  // namespace transport_test
