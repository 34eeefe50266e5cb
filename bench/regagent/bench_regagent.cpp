// CR reads per second through regdesk's client and the agent over the transport, against plain TCP of the same sizes.
// SPDX-License-Identifier: MIT
//
// One read is 52 bytes out (command 3, the request, command 1) and 44 bytes back. The plain
// ping-pong moves the same sizes over a loopback TCP connection with no delay and no work.
// Each runs twice: with both ends pinned to one CPU (argument 1), as on a single-core board,
// and free to run anywhere (argument 0); each ratio is against the plain rate of its mode.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sched.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "bench/bench_board.h"
#include "board/virtual_board.h"
#include "regagent/regagent.h"
#include "regdesk/desk_client.h"

namespace {

namespace tp = dispkit::transport;

constexpr std::size_t kOut = 4 + kRequestSize + 4;
constexpr std::size_t kBack = kRequestSize;

double g_plain_rate[2] = {0, 0};  // reads per second of the plain ping-pong, unpinned and pinned, measured first

// While alive, pins the calling thread, and so every thread it starts, to one CPU when asked.
class CpuPin {
 public:
  explicit CpuPin(bool pinned) : pinned_(pinned) {
    if (!pinned_) return;
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (std::size_t cpu = 0; cpu < static_cast<std::size_t>(CPU_SETSIZE); ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    sched_setaffinity(0, sizeof one, &one);
  }
  ~CpuPin() {
    if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  CpuPin(const CpuPin&) = delete;
  CpuPin& operator=(const CpuPin&) = delete;

 private:
  bool pinned_;
  cpu_set_t saved_{};
};

bool ReadExactly(int fd, unsigned char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t got = recv(fd, bytes, length, 0);
    if (got <= 0) return false;
    bytes += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

// A connected loopback pair with no delay on either side.
void TcpPair(int& client, int& server) {
  tp::Endpoint endpoint{"127.0.0.1", "0"};
  std::string bound, error, peer;
  const int listener = tp::ListenOn(endpoint, bound, error);
  tp::ParseEndpoint(bound, endpoint, error);
  client = tp::ConnectTo(endpoint, 2000, error);
  server = tp::AcceptFrom(listener, 2000, peer, error);
  close(listener);
  for (int fd : {client, server}) {
    const int flags = 0;
    fcntl(fd, F_SETFL, flags);  // blocking, as a plain ping-pong would be
  }
}

double Rate(benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(state.iterations()) / seconds;
}

void BM_PlainTcpPingPong(benchmark::State& state) {
  const bool pinned = state.range(0) != 0;
  const CpuPin pin(pinned);
  int client = -1, server = -1;
  TcpPair(client, server);
  std::thread echo([server] {
    unsigned char in[kOut], out[kBack] = {};
    while (ReadExactly(server, in, sizeof in)) {
      if (send(server, out, sizeof out, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof out)) break;
    }
  });
  unsigned char out[kOut] = {}, in[kBack];
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    send(client, out, sizeof out, MSG_NOSIGNAL);
    ReadExactly(client, in, sizeof in);
  }
  g_plain_rate[pinned] = Rate(state, start);
  state.counters["reads_per_s"] = g_plain_rate[pinned];
  shutdown(client, SHUT_RDWR);
  echo.join();
  close(client);
  close(server);
}

void BM_AgentCrReadOverTransport(benchmark::State& state) {
  const bool pinned = state.range(0) != 0;
  const CpuPin pin(pinned);
  const dispkit::bench::BenchBoard board("bench_regagent", dispkit::board::Profile::kFamily1);
  if (!board.ready) {
    state.SkipWithError(board.error.c_str());
    return;
  }
  std::string error;
  Agent = AgentState{};
  DetectGraphicsDevice();
  MapMmioWindow(Agent.config_image);

  tp::SecretKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key.bytes[i] = static_cast<unsigned char>(0x6B + i);
  int agent_fd = -1, desk_fd = -1;
  TcpPair(agent_fd, desk_fd);
  std::thread agent([&] {
    auto channel = tp::Channel::Establish(agent_fd, tp::Role::kAgent, key, regdesk::AgentService(), 2000, error);
    if (!channel) return;
    Agent.stream = tp::WrapChannel(std::move(channel)).release();
    ServeCommands();
    ShutDownAgent();
  });
  regdesk::DeskSession session;
  session.channel = tp::Channel::Establish(desk_fd, tp::Role::kDesk, key, regdesk::AgentService(), 2000, error);
  if (!session.channel) {
    state.SkipWithError(error.c_str());
    agent.join();
    return;
  }
  const regdesk::Request request = regdesk::BankedRequest(SelectCr, 0x40, 0, false);
  regdesk::Request reply{};
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (regdesk::ReadRequest(session, request, reply) != regdesk::Outcome::kDone) {
      state.SkipWithError(session.error.c_str());
      break;
    }
  }
  const double rate = Rate(state, start);
  state.counters["reads_per_s"] = rate;
  if (g_plain_rate[pinned] > 0) state.counters["vs_plain_tcp"] = rate / g_plain_rate[pinned];  // target at least 0.85
  regdesk::EndSession(session);
  agent.join();
  if (Agent.window.base) VirtualFree(Agent.window.base, Agent.window.size, MEM_RELEASE);
}

// Side by side in one run: the plain rates first, then the agent's in the same two modes.
BENCHMARK(BM_PlainTcpPingPong)->ArgName("pinned")->Arg(1)->Arg(0)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_AgentCrReadOverTransport)->ArgName("pinned")->Arg(1)->Arg(0)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
