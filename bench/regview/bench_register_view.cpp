// The register view's refresh of the three banks over the agent against regdesk -f doing the same reads, and its redraw of a change.
// SPDX-License-Identifier: MIT
//
// Both sides run the desk's commands on one session with the agent on a loopback TCP
// connection: the view its refresh (a dump of SR and GR, CR read register by register
// around CR A0), regdesk -f the same commands as lines of a file, printed to /dev/null.
// The redraw is the window's own work once a register changed: the refresh from a source in
// memory, and the grid painted.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableWidget>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bench/bench_board.h"
#include "regagent/regagent.h"
#include "regdesk/desk_commands.h"
#include "regdesk/desk_view.h"
#include "regview/view_window.h"

namespace {

namespace tp = dispkit::transport;
using dispkit::view::RegisterGrid;

double g_file_seconds = 0;  // one pass of regdesk -f's lines, measured first

// The agent on the bench board, served in a thread, and the desk's session with it over loopback TCP.
class AgentOnLoopback {
 public:
  AgentOnLoopback() {
    Agent = AgentState{};
    DetectGraphicsDevice();
    MapMmioWindow(Agent.config_image);
    for (std::size_t i = 0; i < key_.bytes.size(); ++i) key_.bytes[i] = static_cast<unsigned char>(0x3D + i);
    std::string bound, error, peer;
    const int listener = tp::ListenOn({"127.0.0.1", "0"}, bound, error);
    tp::Endpoint desk;
    tp::ParseEndpoint(bound, desk, error);
    agent_ = std::thread([this, desk] {
      std::string agent_error;
      auto channel = tp::Channel::Establish(tp::ConnectTo(desk, 2000, agent_error), tp::Role::kAgent, key_,
                                            regdesk::AgentService(), 2000, agent_error);
      if (!channel) return;
      Agent.stream = tp::WrapChannel(std::move(channel)).release();
      ServeCommands();
      ShutDownAgent();
    });
    session.channel = tp::Channel::Establish(tp::AcceptFrom(listener, 5000, peer, error), tp::Role::kDesk, key_,
                                             regdesk::AgentService(), 2000, error);
    close(listener);
    failure = error;
  }
  ~AgentOnLoopback() {
    regdesk::EndSession(session);
    agent_.join();
    if (Agent.window.base) VirtualFree(Agent.window.base, Agent.window.size, MEM_RELEASE);
  }
  regdesk::DeskSession session;
  std::string failure;

 private:
  tp::SecretKey key_;
  std::thread agent_;
};

// The three banks' grids of a source, the first three it has.
class BanksOnly : public dispkit::view::RegisterSource {
 public:
  explicit BanksOnly(RegisterSource& all) : all_(all) {}
  std::vector<RegisterGrid> Grids() override {
    std::vector<RegisterGrid> grids = all_.Grids();
    grids.resize(3);
    return grids;
  }
  bool Read(std::size_t grid, std::vector<int>& values, std::string& error) override {
    return all_.Read(grid, values, error);
  }
  bool Write(std::size_t grid, unsigned reg, std::uint8_t value, std::string& error) override {
    return all_.Write(grid, reg, value, error);
  }
  std::string Key(std::size_t grid, unsigned reg) override { return all_.Key(grid, reg); }

 private:
  RegisterSource& all_;
};

dispkit::view::ViewOptions Options() {
  dispkit::view::ViewOptions options;
  options.program = "bench";
  options.title = "bench";
  options.interval_ms = 3600000;  // refreshed by the benchmark only
  return options;
}

void BM_DeskFileBankReads(benchmark::State& state) {
  const dispkit::bench::BenchBoard board("bench_register_view");
  AgentOnLoopback agent;
  if (!board.ready || !agent.session.channel) {
    state.SkipWithError(agent.failure.c_str());
    return;
  }
  std::vector<regdesk::DeskCommand> commands;
  std::vector<std::string> lines = {"dump sr", "dump gr"};
  for (unsigned reg = 0; reg < 256; ++reg) {
    if (reg != 0xA0) lines.push_back("read cr " + std::to_string(reg));
  }
  for (const std::string& line : lines) {
    std::string error;
    commands.emplace_back();
    regdesk::ParseCommand(regdesk::SplitCommands(line)[0], commands.back(), error);
  }
  std::FILE* out = std::fopen("/dev/null", "w");
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const regdesk::DeskCommand& command : commands) regdesk::RunCommand(agent.session, command, false, out);
  }
  g_file_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                   static_cast<double>(state.iterations());
  std::fclose(out);
}

void BM_ViewBankRefreshOverAgent(benchmark::State& state) {
  const dispkit::bench::BenchBoard board("bench_register_view");
  AgentOnLoopback agent;
  if (!board.ready || !agent.session.channel) {
    state.SkipWithError(agent.failure.c_str());
    return;
  }
  const auto all = regdesk::MakeDeskViewSource(agent.session, regdesk::DeskView{});
  BanksOnly banks(*all);
  dispkit::view::RegisterViewWindow window(banks, Options());
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!window.Refresh()) {
      state.SkipWithError("the session failed");
      break;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                         static_cast<double>(state.iterations());
  if (g_file_seconds > 0) state.counters["vs_desk_file"] = seconds / g_file_seconds;  // target at most 1.2
}

// Three banks in memory, one register changing at every refresh.
class ChangingBanks : public dispkit::view::RegisterSource {
 public:
  std::vector<RegisterGrid> Grids() override {
    return {{"Display controller", "SR", 256, 0, {}, true, {}},
            {"Display controller", "CR", 256, 0, {}, true, {}},
            {"Display controller", "GR", 256, 0, {}, true, {}}};
  }
  bool Read(std::size_t grid, std::vector<int>& values, std::string&) override {
    values.assign(256, 0);
    if (grid == 1) values[0x40] = static_cast<int>(turn_++ & 0xFF);
    return true;
  }
  bool Write(std::size_t, unsigned, std::uint8_t, std::string&) override { return true; }
  std::string Key(std::size_t, unsigned reg) override { return "CR" + std::to_string(reg); }

 private:
  unsigned turn_ = 0;
};

void BM_ViewRedrawOfAChange(benchmark::State& state) {
  ChangingBanks source;
  dispkit::view::RegisterViewWindow window(source, Options());
  window.show();
  QApplication::processEvents();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    window.Refresh();
    window.Table(1)->viewport()->repaint();  // painted now, as the next frame would
  }
  state.counters["ms_per_redraw"] =  // target at most 16
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
}

BENCHMARK(BM_DeskFileBankReads)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewBankRefreshOverAgent)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewRedrawOfAChange)->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
