// regdesk's wait for agents under pressure: what it costs and says with no descriptor left, and under a flood.
// SPDX-License-Identifier: MIT
//
// Both rows run the desk's own wait (the one `regdesk` runs before a board's agent has
// connected) for two seconds with nobody completing a handshake, and report the processor
// time it took and the lines it said.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/transport/transport.h"
#include "regdesk/agent_wait.h"
#include "regdesk/desk_client.h"

namespace {

namespace tp = dispkit::transport;

constexpr int kWaitMs = 2000;

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct WaitResult {
  std::size_t lines = 0;
  double cpu_percent = 0;
};

// The desk's wait on `listener` for kWaitMs.
WaitResult WaitOn(int listener) {
  static tp::SecretKey key;
  for (unsigned char& byte : key.bytes) byte = 0x5a;
  WaitResult result;
  regdesk::AgentWait wait;
  wait.listener = listener;
  wait.key = &key;
  wait.service = regdesk::AgentService();
  wait.wait_ms = kWaitMs;
  wait.say = [&](const std::string&) { ++result.lines; };
  std::string peer, error;
  const double cpu_before = ProcessCpuSeconds();
  regdesk::WaitForAgentOn(wait, peer, error);
  result.cpu_percent = 100.0 * (ProcessCpuSeconds() - cpu_before) / (kWaitMs * 1e-3);
  return result;
}

int ListenOnLoopback(tp::Endpoint& address) {
  std::string bound, error;
  const int listener = tp::ListenOn({"127.0.0.1", "0"}, bound, error);
  if (listener >= 0) tp::ParseEndpoint(bound, address, error);
  return listener;
}

// Every descriptor taken and one connection in the backlog, so that the listener stays ready
// and each accept fails: the desk should rest and say so once (it used to spin, 4.9 million
// lines in ten seconds).
void BM_DeskWithNoDescriptorsLeft(benchmark::State& state) {
  tp::Endpoint address;
  const int listener = ListenOnLoopback(address);
  if (listener < 0) return state.SkipWithError("cannot listen on loopback");
  std::string error;
  const int agent = tp::ConnectTo(address, 2000, error);
  if (agent < 0) return state.SkipWithError(error.c_str());
  WaitResult result;
  for (auto _ : state) {
    rlimit before{};
    getrlimit(RLIMIT_NOFILE, &before);
    rlimit tight = before;
    tight.rlim_cur = 64;
    setrlimit(RLIMIT_NOFILE, &tight);
    std::vector<int> taken;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    result = WaitOn(listener);
    for (const int fd : taken) close(fd);
    setrlimit(RLIMIT_NOFILE, &before);
  }
  close(agent);
  close(listener);
  state.counters["cpu_percent"] = result.cpu_percent;           // resting, not spinning: a few percent at most
  state.counters["lines"] = static_cast<double>(result.lines);  // target 1
}
BENCHMARK(BM_DeskWithNoDescriptorsLeft)->Iterations(1)->Unit(benchmark::kMillisecond);

// Connections that open and close as fast as a thread can make them: a line a second at most.
void BM_DeskFloodOfClosingConnections(benchmark::State& state) {
  tp::Endpoint address;
  const int listener = ListenOnLoopback(address);
  if (listener < 0) return state.SkipWithError("cannot listen on loopback");
  WaitResult result;
  std::atomic<unsigned long long> made{0};  // connections opened and closed
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::thread flood([&] {
      std::string error;
      while (!stop.load()) {
        const int fd = tp::ConnectTo(address, 2000, error);
        if (fd >= 0) close(fd);
        made.fetch_add(1);
      }
    });
    result = WaitOn(listener);
    stop.store(true);
    flood.join();
  }
  close(listener);
  state.counters["connections"] = static_cast<double>(made.load());
  // Target: the first refusal, then one line a second at most: 3 in the two seconds.
  state.counters["lines"] = static_cast<double>(result.lines);
}
BENCHMARK(BM_DeskFloodOfClosingConnections)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
