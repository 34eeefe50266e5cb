// regdesk's wait for agents under pressure: no descriptor left, and floods of connections.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/transport/transport.h"
#include "regdesk/agent_wait.h"
#include "regdesk/desk_client.h"

namespace regdesk {
namespace {

namespace tp = dispkit::transport;
using ::testing::HasSubstr;

struct Listening {
  int listener = -1;
  tp::Endpoint address;
};

Listening Listen() {
  Listening out;
  std::string bound, error;
  out.listener = tp::ListenOn({"127.0.0.1", "0"}, bound, error);
  EXPECT_GE(out.listener, 0) << error;
  tp::ParseEndpoint(bound, out.address, error);
  return out;
}

// The lines the wait said, for `wait_ms`, with nobody completing a handshake.
std::vector<std::string> Wait(int listener, int wait_ms) {
  static tp::SecretKey key;
  for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = static_cast<unsigned char>(i + 1);
  std::vector<std::string> said;
  AgentWait wait;
  wait.listener = listener;
  wait.key = &key;
  wait.service = AgentService();
  wait.wait_ms = wait_ms;
  wait.say = [&](const std::string& line) { said.push_back(line); };
  std::string peer, error;
  EXPECT_EQ(WaitForAgentOn(wait, peer, error), nullptr);
  return said;
}

// With every descriptor taken and a connection waiting to be accepted, the listener stays
// ready: the desk must rest instead of trying again as fast as poll returns, and say so once.
TEST(AgentWaitTest, NoDescriptorLeftIsSaidOnceAndWaitedOut) {
  const Listening desk = Listen();
  std::string error;
  const int agent = tp::ConnectTo(desk.address, 2000, error);
  ASSERT_GE(agent, 0) << error;
  rlimit before{};
  getrlimit(RLIMIT_NOFILE, &before);
  rlimit tight = before;
  tight.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> taken;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  const std::vector<std::string> said = Wait(desk.listener, 1500);
  for (const int fd : taken) close(fd);
  setrlimit(RLIMIT_NOFILE, &before);
  close(agent);
  std::size_t accept_lines = 0;
  for (const std::string& line : said) accept_lines += line.find("cannot accept") != std::string::npos ? 1u : 0u;
  EXPECT_EQ(accept_lines, 1u) << said.size() << " lines, the first: " << (said.empty() ? std::string() : said.front());
  ASSERT_FALSE(said.empty());
  EXPECT_THAT(said.front(), HasSubstr("waiting for descriptors to come free"));
}

// Connections that open and close at once cost a line a second at most, with a count of the
// others: a flood does not turn into a flood of lines.
TEST(AgentWaitTest, AFloodOfClosingConnectionsIsCounted) {
  const Listening desk = Listen();
  constexpr int kFlood = 300;
  std::thread flood([&] {
    std::string error;
    for (int i = 0; i < kFlood; ++i) close(tp::ConnectTo(desk.address, 2000, error));
  });
  const std::vector<std::string> said = Wait(desk.listener, 2000);
  flood.join();
  ASSERT_FALSE(said.empty());
  EXPECT_LE(said.size(), 4u) << said.front();
  unsigned long long told = 0, counted = 0;
  for (const std::string& line : said) {
    const std::size_t more = line.find(" more connection");
    const unsigned long long n =
        more == std::string::npos ? 1 : std::stoull(line.substr(std::string("refused ").size()));
    told += n;
    counted += more == std::string::npos ? 0 : n;
  }
  // Every connection is told of, each once: those the wait took (a loaded machine may leave the
  // last few in the backlog when the wait ends).
  EXPECT_LE(told, static_cast<unsigned long long>(kFlood));
  EXPECT_GT(counted, 0u) << said.front();
}

}  // namespace
}  // namespace regdesk
