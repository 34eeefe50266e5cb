// The transport library in-process: CreateStream against test desks, honest and not, on loopback ports picked by the system.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <atomic>
#include <cerrno>

#include "platform/transport_stream.h"
#include "tests/support/transport_test_support.h"

extern "C" TransportStream* CreateStream(GUID service, DWORD flags);

namespace transport_test {
namespace {

using ::testing::HasSubstr;

constexpr const char* kOtherKey = "other";
// The handshake's bytes from the desk: its hello with the proof, then its acceptance.
constexpr std::size_t kHandshakeToAgent = 108 + 32;
constexpr const char* kAltered = "the key files differ, or the connection was altered";

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_path_ = dir_.path() + "/transport.key";
    WriteKeyFile(key_path_, HexKey(0x5A));
    LoadKeyText(HexKey(0x5A), key_);
    setenv("CETLSTUB_KEY", key_path_.c_str(), 1);
    setenv("CETLSTUB_TIMEOUT", "0.5", 1);
    setenv("CETLSTUB_NAME", "bench7", 1);
  }
  // CreateStream against `address`; its standard error in `said`.
  TransportStream* Connect(const std::string& address, std::string& said) {
    setenv("CETLSTUB_PEER", address.c_str(), 1);
    ::testing::internal::CaptureStderr();
    TransportStream* stream = CreateStream(AgentStreamId, 0);
    said = ::testing::internal::GetCapturedStderr();
    return stream;
  }
  // A desk that completes the handshake with `key` and `service`, then runs `then`.
  static std::function<void(int)> Honest(const tp::SecretKey& key, const tp::ServiceId& service,
                                         std::function<void(tp::Channel&)> then, std::string* error = nullptr) {
    return [&key, service, then, error](int fd) {
      std::string reason;
      auto channel = tp::Channel::Establish(fd, tp::Role::kDesk, key, service, 2000, reason);
      if (error) *error = reason;
      if (channel && then) then(*channel);
    };
  }

  // An agent's and a desk's channel on the two ends of socket pair `pair`.
  void ChannelPair(int (&pair)[2], std::unique_ptr<tp::Channel>& agent, std::unique_ptr<tp::Channel>& desk) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::thread desk_side([&] {
      std::string error;
      desk = tp::Channel::Establish(pair[1], tp::Role::kDesk, key_, AgentService(), 2000, error);
    });
    std::string error;
    agent = tp::Channel::Establish(pair[0], tp::Role::kAgent, key_, AgentService(), 2000, error);
    desk_side.join();
    ASSERT_NE(agent, nullptr) << error;
    ASSERT_NE(desk, nullptr);
  }

  TempDir dir_{"regagent-transport"};
  std::string key_path_;
  tp::SecretKey key_;
};

// A working stream: exact sizes in both directions, several messages in one record, the
// receive count, and a clean end between messages giving a positive status.
TEST_F(TransportTest, CarriesMessagesAndEndsCleanly) {
  Bytes from_agent;
  TestDesk desk(Honest(key_, AgentService(), [&](tp::Channel& channel) {
    Bytes batch(52);
    for (std::size_t i = 0; i < batch.size(); ++i) batch[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(channel.Send(batch.data(), batch.size()), tp::kReceived);
    from_agent.resize(kRequestSize);
    EXPECT_EQ(channel.Receive(from_agent.data(), from_agent.size(), 2000), tp::kReceived);
    channel.Close();
  }));
  std::string said;
  TransportStream* stream = Connect(desk.Address(), said);
  ASSERT_NE(stream, nullptr) << said;
  EXPECT_EQ(said, "");
  BYTE word[4], request[44], second[4];
  DWORD count = 0;
  EXPECT_EQ(stream->Receive(word, 4, &count), 0);
  EXPECT_EQ(stream->Receive(request, 44, &count), 0);
  EXPECT_EQ(count, 44u);
  EXPECT_EQ(stream->Receive(second, 4, &count), 0);
  EXPECT_EQ(request[0], 4);
  EXPECT_EQ(second[3], 51);
  EXPECT_EQ(stream->Send(request, 44), 0);
  EXPECT_GT(stream->Receive(word, 4, &count), 0);  // the desk ended the stream between messages
  EXPECT_EQ(count, 0u);
  stream->Close();
  delete stream;
  EXPECT_EQ(from_agent[0], 4);
}

// A stream that ends or breaks inside a message gives a negative status, never a positive one.
TEST_F(TransportTest, EndInsideAMessageIsAFailure) {
  struct Case {
    const char* name;
    bool clean_end;  // the desk ends its stream properly after the partial request
  };
  for (const Case c : {Case{"ended", true}, Case{"dropped", false}}) {
    SCOPED_TRACE(c.name);
    TestDesk desk(Honest(key_, AgentService(), [&](tp::Channel& channel) {
      Bytes part(4 + 20, 0x11);
      channel.Send(part.data(), part.size());
      if (c.clean_end) channel.Close();
    }));
    std::string said;
    TransportStream* stream = Connect(desk.Address(), said);
    ASSERT_NE(stream, nullptr) << said;
    BYTE word[4], request[44];
    EXPECT_EQ(stream->Receive(word, 4, nullptr), 0);
    EXPECT_LT(stream->Receive(request, 44, nullptr), 0);
    EXPECT_LT(stream->Receive(word, 4, nullptr), 0);  // and it stays broken
    stream->Close();
    delete stream;
  }
}

// A changed byte anywhere in a record, or a record length out of bounds, breaks the stream.
TEST_F(TransportTest, TamperedRecordsBreakTheStream) {
  struct Case {
    const char* name;
    std::size_t offset;  // in the desk-to-agent stream
    unsigned char mask;
  };
  const Case cases[] = {
      {"length field", kHandshakeToAgent + 0, 0x01},
      {"oversized length", kHandshakeToAgent + 2, 0x10},
      {"ciphertext", kHandshakeToAgent + 4 + 3, 0x80},
      {"tag", kHandshakeToAgent + 4 + 52 + 10, 0x04},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::thread honest([&] {
      Honest(key_, AgentService(), [](tp::Channel& channel) {
        Bytes batch(52, 0x42);
        channel.Send(batch.data(), batch.size());
        BYTE reply[4];
        channel.Receive(reply, 4, 2000);  // until the agent goes away
      })(pair[0]);
    });
    TestDesk desk(RelayTo(pair[1], [&](Bytes& chunk, std::size_t at) {
      if (c.offset >= at && c.offset < at + chunk.size()) chunk[c.offset - at] ^= c.mask;
    }));
    std::string said;
    TransportStream* stream = Connect(desk.Address(), said);
    ASSERT_NE(stream, nullptr) << said;
    BYTE word[4];
    EXPECT_LT(stream->Receive(word, 4, nullptr), 0);
    stream->Close();
    delete stream;
    honest.join();
  }
}

// What an eavesdropper recorded is worth nothing later: a whole session replayed to a new
// desk or a new agent fails the handshake (each side's fresh key pair changes the
// transcript), and a side's own record sent back to it fails authentication (each
// direction has its own key).
TEST_F(TransportTest, RecordedTrafficCannotBeReplayedOrReflected) {
  // One honest session through a relay; the bytes one side sent, in order.
  auto record_session = [&](bool from_agent) {
    int agent_pair[2], desk_pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, agent_pair) | socketpair(AF_UNIX, SOCK_STREAM, 0, desk_pair), 0);
    std::thread desk([&] {
      Honest(key_, AgentService(), [](tp::Channel& channel) {
        Bytes command(4, CmdGetIdentity);
        channel.Send(command.data(), command.size());
        channel.Receive(command.data(), command.size(), 2000);
      })(desk_pair[0]);
    });
    std::thread agent([&] {
      std::string error;
      auto channel = tp::Channel::Establish(agent_pair[0], tp::Role::kAgent, key_, AgentService(), 2000, error);
      Bytes command(4);
      if (channel && channel->Receive(command.data(), command.size(), 2000) == tp::kReceived)
        channel->Send(command.data(), 4);
    });
    Bytes sent;
    // The relay's tampering hook sees the bytes from its second socket to its first.
    const int a = from_agent ? desk_pair[1] : agent_pair[1], b = from_agent ? agent_pair[1] : desk_pair[1];
    Relay(a, b, [&](Bytes& chunk, std::size_t) { sent.insert(sent.end(), chunk.begin(), chunk.end()); });
    close(agent_pair[1]);
    close(desk_pair[1]);
    agent.join();
    desk.join();
    return sent;
  };
  for (const bool from_agent : {true, false}) {
    SCOPED_TRACE(from_agent ? "agent's bytes to a new desk" : "desk's bytes to a new agent");
    const Bytes recorded = record_session(from_agent);
    ASSERT_GT(recorded.size(), 77u + 32u);  // more than the shorter side of the handshake
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(send(pair[1], recorded.data(), recorded.size(), MSG_NOSIGNAL), static_cast<ssize_t>(recorded.size()));
    std::string error;
    EXPECT_EQ(tp::Channel::Establish(pair[0], from_agent ? tp::Role::kDesk : tp::Role::kAgent, key_, AgentService(),
                                     500, error),
              nullptr);
    EXPECT_THAT(error, HasSubstr(kAltered));
    close(pair[1]);
  }

  // A peer without the key hands the desk's proof back as its own: the role labels differ.
  {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::string desk_error;
    std::thread desk([&] { tp::Channel::Establish(pair[1], tp::Role::kDesk, key_, AgentService(), 2000, desk_error); });
    // Any public key and stream header, no name: the proof is judged first.
    Bytes hello(4 + 16 + crypto_kx_PUBLICKEYBYTES + 24 + 1, 0x09);
    const tp::ServiceId service = AgentService();
    std::memcpy(hello.data(), "DKT2", 4);
    std::copy(service.begin(), service.end(), hello.begin() + 4);
    hello.back() = 0;
    Bytes desk_hello(108);
    ASSERT_EQ(send(pair[0], hello.data(), hello.size(), MSG_NOSIGNAL), 77);
    ASSERT_EQ(recv(pair[0], desk_hello.data(), desk_hello.size(), MSG_WAITALL), 108);
    const Bytes finish(desk_hello.end() - 32, desk_hello.end());
    ASSERT_EQ(send(pair[0], finish.data(), finish.size(), MSG_NOSIGNAL), 32);
    desk.join();
    close(pair[0]);
    EXPECT_THAT(desk_error, HasSubstr(kAltered));
  }

  int pair[2];
  std::unique_ptr<tp::Channel> agent, desk;
  ASSERT_NO_FATAL_FAILURE(ChannelPair(pair, agent, desk));
  Bytes reply(kRequestSize, 0x33);
  ASSERT_EQ(agent->Send(reply.data(), reply.size()), tp::kReceived);
  // Take the agent's record off the desk's socket and hand it back to the agent.
  Bytes record(4 + kRequestSize + crypto_aead_chacha20poly1305_ietf_ABYTES);
  ASSERT_EQ(recv(pair[1], record.data(), record.size(), MSG_WAITALL), static_cast<ssize_t>(record.size()));
  ASSERT_EQ(send(pair[1], record.data(), record.size(), MSG_NOSIGNAL), static_cast<ssize_t>(record.size()));
  EXPECT_EQ(agent->Receive(reply.data(), reply.size(), 2000), tp::kFailed);
  EXPECT_THAT(agent->Error(), HasSubstr("failed authentication"));
}

// The desk's wait for the agent's end of the stream: only the final record, with nothing
// left untaken before it, confirms the end; data where the end is due, a connection closed
// without the final record, and silence past the time limit do not.
TEST_F(TransportTest, OnlyTheFinalRecordConfirmsTheEnd) {
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<tp::Channel>&)> agent_then;
    const char* reason;  // null: the end is confirmed
  };
  const Case cases[] = {
      {"ended", [](auto& agent) { agent->Close(); }, nullptr},
      {"data first",
       [](auto& agent) {
         agent->Send("\x01\x02\x03\x04", 4);
         agent->Close();
       },
       "the peer sent more than it was asked for"},
      {"closed without its end", [](auto& agent) { agent.reset(); }, "closed the connection without ending the stream"},
      {"silent", [](auto&) {}, "sent nothing within the time limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int pair[2];
    std::unique_ptr<tp::Channel> agent, desk;
    ASSERT_NO_FATAL_FAILURE(ChannelPair(pair, agent, desk));
    c.agent_then(agent);
    EXPECT_EQ(desk->AwaitPeerEnd(300), c.reason == nullptr);
    if (c.reason) {
      EXPECT_THAT(desk->Error(), HasSubstr(c.reason));
    }
  }
}

// Every way of not getting a stream gives null and one line on standard error saying why.
TEST_F(TransportTest, RefusalsSayWhy) {
  tp::SecretKey other_key;
  LoadKeyText(HexKey(0xA5), other_key);
  tp::ServiceId other_service = AgentService();
  other_service[15] ^= 1;
  struct Case {
    const char* name;
    std::function<void(int)> desk;  // null: nothing listens
    std::string key_text;
    mode_t mode;
    const char* reason;
  };
  const std::string key = HexKey(0x5A);
  const Case cases[] = {
      {"nothing listening", nullptr, key, 0600, "cannot connect to 127.0.0.1:"},
      {"wrong key", Honest(other_key, AgentService(), nullptr), key, 0600, kAltered},
      {"another service", Honest(key_, other_service, nullptr), key, 0600, "serves another service"},
      {"closes at once", [](int fd) { close(fd); }, key, 0600, "closed the connection"},
      {"silent",
       [](int fd) {
         fcntl(fd, F_SETFL, 0);
         BYTE b[64];
         while (recv(fd, b, sizeof b, 0) > 0) {
         }
         close(fd);
       },
       key, 0600, "sent nothing within the time limit"},
      {"garbage first bytes",
       [](int fd) {
         send(fd, "HTTP/1.1 400\r\n", 14, MSG_NOSIGNAL);
         close(fd);
       },
       key, 0600, "does not speak the dispkit transport"},
      {"desk serving another agent",
       [](int fd) {
         send(fd, "DKTB", 4, MSG_NOSIGNAL);
         close(fd);
       },
       key, 0600, "the desk is serving another agent"},
      {"desk without this board's key",
       [](int fd) {
         send(fd, "DKTU", 4, MSG_NOSIGNAL);
         close(fd);
       },
       key, 0600, "the desk does not take board bench7"},
      {"key of one repeated byte", nullptr, std::string(64, '0') + "\n", 0600, "holds one byte repeated"},
      {"key of one repeated byte", nullptr, std::string(64, 'a') + "\n", 0600, "holds one byte repeated"},
      {"key open to others", nullptr, key, 0644, "is open to other users (mode 0644)"},
      {"key file without a key", nullptr, "not a key\n", 0600, "does not hold a key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteKeyFile(key_path_, c.key_text, c.mode);
    std::string said;
    TransportStream* stream = nullptr;
    if (c.desk) {
      TestDesk desk(c.desk);
      stream = Connect(desk.Address(), said);
    } else {
      // A port that was free a moment ago and now has no listener.
      tp::Endpoint endpoint{"127.0.0.1", "0"};
      std::string bound, error;
      const int fd = tp::ListenOn(endpoint, bound, error);
      close(fd);
      stream = Connect(bound, said);
    }
    EXPECT_EQ(stream, nullptr);
    EXPECT_THAT(said, HasSubstr(c.reason));
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(said.rfind(std::string(program_invocation_short_name) + ": ", 0), 0u) << said;
    delete stream;
  }
  unlink(key_path_.c_str());
  std::string said;
  EXPECT_EQ(Connect("127.0.0.1:1", said), nullptr);
  EXPECT_THAT(said, HasSubstr("no key file " + key_path_));
}

// An agent started before its desk, or turned away before the desk's hello, tries again
// within its time limit and gets the session once the desk takes it.
TEST_F(TransportTest, TriesAgainWhileTheDeskIsNotThere) {
  setenv("CETLSTUB_TIMEOUT", "5", 1);
  tp::Endpoint endpoint{"127.0.0.1", "0"};
  std::string bound, error;
  close(tp::ListenOn(endpoint, bound, error));
  ASSERT_TRUE(tp::ParseEndpoint(bound, endpoint, error));
  std::thread late_desk([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int listener = tp::ListenOn(endpoint, bound, error);
    std::string peer, accept_error;
    // The first connection is dropped before the hello, as a desk with too many does.
    close(tp::AcceptFrom(listener, 5000, peer, accept_error));
    const int fd = tp::AcceptFrom(listener, 5000, peer, accept_error);
    auto channel = tp::Channel::Establish(fd, tp::Role::kDesk, key_, AgentService(), 2000, accept_error);
    if (channel) channel->Close();
    close(listener);
  });
  std::string said;
  TransportStream* stream = Connect(bound, said);
  late_desk.join();
  ASSERT_NE(stream, nullptr) << said;
  EXPECT_EQ(said, "");
  BYTE word[4];
  EXPECT_GT(stream->Receive(word, 4, nullptr), 0);
  stream->Close();
  delete stream;
}

// Everything the handshake negotiates is in the transcript that both proofs cover: a relay
// that changes the agent's name, either public key, the cipher the agent offers or the desk
// chooses, or either direction's nonce base ends the handshake on both sides, before any
// record flows; an untouched one gives a working session.
TEST_F(TransportTest, EveryNegotiatedFieldIsBound) {
  // Offsets in a hello: public key at 20, the stream header at 52 (nonce base, then the
  // cipher bit in byte 12 at 64), the agent's name after its length at 76.
  struct Case {
    const char* name;
    bool agent_to_desk;  // which direction the relay changes
    std::size_t offset;  // 0: none
  };
  const Case cases[] = {
      {"untouched", false, 0},
      {"the agent's name", true, 77},
      {"the agent's public key", true, 20 + 5},
      {"the agent's nonce base", true, 52 + 3},
      {"the cipher the agent offers", true, 64},
      {"the desk's public key", false, 20 + 7},
      {"the desk's nonce base", false, 52 + 11},
      {"the cipher the desk chooses", false, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::atomic<bool> reply_ok{false};
    std::string desk_error;
    std::thread honest([&] {
      Honest(
          key_, AgentService(),
          [&](tp::Channel& channel) {
            Bytes batch(52, 0x42);
            channel.Send(batch.data(), batch.size());
            BYTE reply[4];
            reply_ok = channel.Receive(reply, 4, 2000) == tp::kReceived && reply[0] == 0x42;
          },
          &desk_error)(pair[0]);
    });
    auto flip = [&](Bytes& chunk, std::size_t at) {
      if (c.offset != 0 && c.offset >= at && c.offset < at + chunk.size()) chunk[c.offset - at] ^= 1;
    };
    TestDesk desk([&](int fd) {
      if (c.agent_to_desk) {
        Relay(pair[1], fd, flip);
      } else {
        Relay(fd, pair[1], flip);
      }
      close(fd);
      close(pair[1]);
    });
    std::string said;
    TransportStream* stream = Connect(desk.Address(), said);
    if (c.offset != 0) {
      EXPECT_EQ(stream, nullptr);
      EXPECT_THAT(said, HasSubstr(kAltered));
      honest.join();
      EXPECT_THAT(desk_error, HasSubstr(kAltered));
      EXPECT_FALSE(reply_ok);
      delete stream;
      continue;
    }
    ASSERT_NE(stream, nullptr) << said;
    BYTE word[52];
    EXPECT_EQ(stream->Receive(word, 52, nullptr), 0);
    EXPECT_EQ(stream->Send(word, 4), 0);
    stream->Close();
    delete stream;
    honest.join();
    EXPECT_TRUE(reply_ok);
  }
}

// A record that has begun must be whole within the time limit: a peer that sent part of
// one and went silent ends the stream with one line naming the record's state. Waiting
// for a record to begin has no limit.
TEST_F(TransportTest, ARecordCutOffMidwayEndsTheStream) {
  std::atomic<bool> done{false};
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::thread honest([&] {
    Honest(key_, AgentService(), [&](tp::Channel& channel) {
      // Quiet for longer than the time limit first: the agent must still be there after it.
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      Bytes batch(52, 0x42);
      channel.Send(batch.data(), batch.size());
      while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    })(pair[0]);
  });
  TestDesk desk(RelayTo(pair[1], CutAfter(kHandshakeToAgent + 20)));  // the handshake and 20 bytes of the record
  std::string said;
  TransportStream* stream = Connect(desk.Address(), said);
  ASSERT_NE(stream, nullptr) << said;
  BYTE word[4];
  ::testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_LT(stream->Receive(word, 4, nullptr), 0);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  said = ::testing::internal::GetCapturedStderr();
  EXPECT_GT(waited, 0.7) << "the wait for a record to begin has no limit";
  EXPECT_EQ(said, std::string(program_invocation_short_name) +
                      ": the stream to the desk failed: a record stopped arriving midway (20 of 72 bytes within the "
                      "time limit)\n");
  stream->Close();
  delete stream;
  done = true;
  honest.join();
}

// Both ends of a connection notice a vanished peer by keep-alive within a minute, as the
// socket options promise, whatever the system's defaults (two hours).
TEST_F(TransportTest, KeepAliveNoticesAVanishedPeerWithinAMinute) {
  tp::Endpoint endpoint{"127.0.0.1", "0"};
  std::string bound, error, peer;
  const int listener = tp::ListenOn(endpoint, bound, error);
  ASSERT_TRUE(tp::ParseEndpoint(bound, endpoint, error));
  const int agent = tp::ConnectTo(endpoint, 2000, error);
  const int desk = tp::AcceptFrom(listener, 2000, peer, error);
  for (const int fd : {agent, desk}) {
    int keepalive = 0, idle = 0, interval = 0, probes = 0;
    unsigned user_timeout = 0;
    socklen_t size = sizeof(int);
    getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keepalive, &size);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &size);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, &size);
    getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, &size);
    EXPECT_EQ(keepalive, 1);
    EXPECT_LE(idle + interval * probes, 60);
    EXPECT_GT(user_timeout, 0u);
    EXPECT_LE(user_timeout, 60000u);
    close(fd);
  }
  close(listener);
}

// The desk's side refuses an agent that cannot prove the key or asks for another service,
// and says which of the two it was.
TEST_F(TransportTest, DeskRefusesAWrongAgent) {
  tp::SecretKey other_key;
  LoadKeyText(HexKey(0xA5), other_key);
  tp::ServiceId other_service = AgentService();
  other_service[0] ^= 1;
  struct Case {
    const char* name;
    const tp::SecretKey& key;
    tp::ServiceId service;
    const char* agent_said;
    std::string desk_said;
  };
  const Case cases[] = {
      {"another key", other_key, AgentService(), kAltered,
       "before proving that it holds the key (" + std::string(kAltered)},
      {"another service", key_, other_service, "serves another service", "asks for another service {5344F94E-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string desk_error, error;
    {
      TestDesk desk(Honest(key_, AgentService(), nullptr, &desk_error));
      tp::Endpoint endpoint;
      ASSERT_TRUE(tp::ParseEndpoint(desk.Address(), endpoint, error));
      const int fd = tp::ConnectTo(endpoint, 2000, error);
      ASSERT_GE(fd, 0) << error;
      EXPECT_EQ(tp::Channel::Establish(fd, tp::Role::kAgent, c.key, c.service, 2000, error), nullptr);
    }
    EXPECT_THAT(error, HasSubstr(c.agent_said));
    EXPECT_THAT(desk_error, HasSubstr(c.desk_said));
  }
}

// The desk makes a file name of the board's name: a name that is none (a path, a blank, a
// control byte, more than 64 bytes) is refused before any key is looked for.
TEST_F(TransportTest, DeskRefusesANameThatIsNone) {
  const tp::ServiceId service = AgentService();
  for (const std::string& name :
       {std::string("../keys/board1"), std::string("a b"), std::string("a\0b", 3), std::string(65, 'a')}) {
    SCOPED_TRACE(name);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Bytes hello(77 + name.size(), 0x09);
    std::memcpy(hello.data(), "DKT2", 4);
    std::copy(service.begin(), service.end(), hello.begin() + 4);
    hello[76] = static_cast<unsigned char>(name.size());
    std::memcpy(hello.data() + 77, name.data(), name.size());
    ASSERT_EQ(send(pair[0], hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
    bool looked = false;
    tp::DeskHandshake desk(
        pair[1],
        [&](const std::string&, tp::SecretKey&, std::string&) {
          looked = true;
          return true;
        },
        service);
    EXPECT_EQ(desk.Advance(), tp::DeskHandshake::Progress::kAborted);
    EXPECT_FALSE(looked);
    EXPECT_THAT(desk.Error(), HasSubstr("board name"));
    close(pair[0]);
  }
}

// Settings: endpoints with and without brackets, loopback detection, the timeout's bounds,
// and a created key file's mode.
TEST_F(TransportTest, SettingsAndKeyFiles) {
  struct EndpointCase {
    const char* text;
    bool ok;
    const char* host;
    bool loopback;
  };
  const EndpointCase endpoints[] = {
      {"127.0.0.1:5101", true, "127.0.0.1", true},
      {"[::1]:5101", true, "::1", true},
      {"0.0.0.0:5101", true, "0.0.0.0", false},
      {"localhost:0", true, "localhost", true},
      {":5101", false, "", false},
      {"127.0.0.1", false, "", false},
      {"127.0.0.1:65536", false, "", false},
      {"::1:5101", false, "", false},
  };
  for (const EndpointCase& c : endpoints) {
    SCOPED_TRACE(c.text);
    tp::Endpoint endpoint;
    std::string error;
    EXPECT_EQ(tp::ParseEndpoint(c.text, endpoint, error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(endpoint.host, c.host);
      EXPECT_EQ(tp::IsLoopback(endpoint), c.loopback);
    }
  }
  int ms = 0;
  std::string error;
  for (const char* refused : {"abc", "0", "-1", "86401"}) {
    SCOPED_TRACE(refused);
    setenv("CETLSTUB_TIMEOUT", refused, 1);
    EXPECT_FALSE(tp::TimeoutSetting(ms, error));
    EXPECT_EQ(ms, tp::kDefaultTimeoutMs);
    // The range the refusal names is the one it applies: 0 is not in it.
    EXPECT_THAT(error, HasSubstr("more than 0 and at most 86400"));
  }
  setenv("CETLSTUB_TIMEOUT", "2.5", 1);
  EXPECT_TRUE(tp::TimeoutSetting(ms, error));
  EXPECT_EQ(ms, 2500);

  const std::string created = dir_.path() + "/new/dir/transport.key";
  ASSERT_TRUE(tp::CreateKeyFile(created, error)) << error;
  struct stat info {};
  ASSERT_EQ(stat(created.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  tp::SecretKey loaded;
  EXPECT_TRUE(tp::LoadKey(created, loaded, error)) << error;
  EXPECT_FALSE(tp::CreateKeyFile(created, error));  // never replaces a key

  // A FIFO in the key file's place is refused at once; opening it must not wait for a
  // writer. Should the open block, the helper lets it go after a while and says so.
  const std::string fifo = dir_.path() + "/fifo.key";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> returned{false}, had_to_release{false};
  std::thread release([&] {
    for (int i = 0; i < 300 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (returned) return;
    had_to_release = true;
    close(open(fifo.c_str(), O_RDWR | O_NONBLOCK));
  });
  EXPECT_FALSE(tp::LoadKey(fifo, loaded, error));
  returned = true;
  release.join();
  EXPECT_FALSE(had_to_release) << "LoadKey blocked on the FIFO";
  EXPECT_THAT(error, HasSubstr("is not a regular file"));
}

}  // namespace
}  // namespace transport_test
