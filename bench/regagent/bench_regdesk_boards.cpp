// One regdesk serving a bench of boards: 50 regagent processes, each its own board and key, running a 100-command file.
// SPDX-License-Identifier: MIT
//
// BM_DeskBoards/boards:N times regdesk from its start to its exit with N agents started as
// soon as it listens; vs_one_board is that time over the time of one board alone (goal: at
// most 3 for 50), which includes starting the agent processes, and session_vs_one_board the
// longest board's session (its handshake to its confirmed end, as the summary gives it) over
// the one board's. desk_kb_per_board is regdesk's peak resident memory over N (goal: at most
// 1024). BM_DeskBoardsOneHung adds a 51st board that completes the handshake and then never
// answers: others_s is the longest session of the 50 others, which it must not lengthen
// (vs_not_hung beside the same figure without it; the hung board itself ends at the desk's
// answer limit, 2 s here).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "board/virtual_board.h"
#include "platform/transport/transport.h"
#include "protocol/agent_protocol.h"

extern char** environ;

namespace {

namespace tp = dispkit::transport;

constexpr int kBoards = 50;
constexpr int kCommands = 100;

double g_one_board_s = 0;    // measured first
double g_one_session_s = 0;  // the one board's session, from its handshake to its confirmed end
double g_others_s = 0;       // the longest session of 50 boards, none hung

// The bench: boards, their agents' key files, the desk's key folder and the command file.
struct Bench {
  std::string dir, keys, commands;
  bool ready = false;
  Bench() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-regdesk-boards-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir = pattern;
    keys = dir + "/keys";
    commands = dir + "/commands.txt";
    mkdir(keys.c_str(), 0700);
    std::ofstream file(commands);
    for (int i = 0; i < kCommands / 2; ++i) file << "write cr 0x40 " << (i & 0xFF) << "\nread cr 0x40\n";
    file.close();
    std::string error;
    for (int i = 0; i <= kBoards; ++i) {
      const std::string name = Name(i);
      if (!dispkit::board::InitBoard(dir + "/" + name, dispkit::board::Profile::kFamily1, false, error)) return;
      const std::string key = keys + "/" + name + ".key";
      if (!tp::CreateKeyFile(key, error)) return;
      std::filesystem::copy_file(key, dir + "/" + name + ".key");
      chmod((dir + "/" + name + ".key").c_str(), 0600);
    }
    ready = true;
  }
  ~Bench() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
  static std::string Name(int i) { return "board" + std::to_string(i); }
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env_extra, int err_fd) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), env_extra.begin(), env_extra.end());
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (err_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A board that completes the handshake and then never answers, until `stop`.
void HungBoard(const std::string& address, const std::string& key_path, const bool& stop) {
  tp::SecretKey key;
  tp::Endpoint endpoint;
  std::string error;
  if (!tp::LoadKey(key_path, key, error) || !tp::ParseEndpoint(address, endpoint, error)) return;
  tp::ServiceId service{};
  BYTE bytes[16];
  GuidBytes(AgentStreamId, bytes);
  std::copy(bytes, bytes + 16, service.begin());
  const int fd = tp::ConnectTo(endpoint, 5000, error);
  if (fd < 0) return;
  auto channel = tp::Channel::Establish(fd, tp::Role::kAgent, key, service, 5000, error, nullptr, "hung");
  while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

struct DeskRun {
  double seconds = 0;
  long peak_kb = 0;
  int exit_code = -1;
  double longest_session_s = 0;  // of the boards other than the hung one
  int whole = 0;                 // boards that ran the whole file
};

// regdesk with `boards` agents (and the hung board when asked), from its start to its exit.
DeskRun RunDesk(int boards, bool hung) {
  Bench& bench = TheBench();
  DeskRun run;
  int err_pipe[2];
  if (pipe(err_pipe) != 0) return run;
  const std::string count = std::to_string(boards + (hung ? 1 : 0));
  const auto start = std::chrono::steady_clock::now();
  const pid_t desk = Spawn({DISPKIT_BIN_DIR "/regdesk", "--listen", "127.0.0.1:0", "--keys", bench.keys, "--boards",
                            count, "--wait", "60", "-f", bench.commands},
                           {"CETLSTUB_TIMEOUT=2"}, err_pipe[1]);
  close(err_pipe[1]);
  std::vector<pid_t> agents;
  bool stop = false;
  std::thread hung_board;
  FILE* err = fdopen(err_pipe[0], "r");
  char line[1024];
  std::string said;
  while (fgets(line, sizeof line, err)) {
    const std::string text = line;
    said += text;
    const std::size_t on = text.find(" on 127.0.0.1:");
    if (text.find("waiting for ") == std::string::npos || on == std::string::npos) continue;
    const std::string address = text.substr(on + 4, text.size() - on - 5);
    for (int i = 1; i <= boards; ++i) {
      const std::string name = Bench::Name(i);
      agents.push_back(Spawn({DISPKIT_BIN_DIR "/regagent", "--board", bench.dir + "/" + name, "--name", name},
                             {"CETLSTUB_PEER=" + address, "CETLSTUB_KEY=" + bench.dir + "/" + name + ".key"}, -1));
    }
    if (hung) {
      // The hung board holds board0's key, as its desk expects of board "hung".
      std::filesystem::copy_file(bench.dir + "/board0.key", bench.keys + "/hung.key",
                                 std::filesystem::copy_options::overwrite_existing);
      hung_board = std::thread(HungBoard, address, bench.dir + "/board0.key", std::cref(stop));
    }
  }
  fclose(err);
  int status = 0;
  rusage usage{};
  wait4(desk, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_kb = usage.ru_maxrss;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  stop = true;
  if (hung_board.joinable()) hung_board.join();
  for (const pid_t agent : agents) waitpid(agent, &status, 0);
  // "regdesk:   board7: 100 of 100 commands, 0 failures, end confirmed, 0.412 s"
  std::size_t at = 0;
  while ((at = said.find("regdesk:   board", at)) != std::string::npos) {
    const std::size_t end = said.find('\n', at);
    const std::string entry = said.substr(at, end - at);
    at = end;
    if (entry.find(std::to_string(kCommands) + " of " + std::to_string(kCommands) +
                   " commands, 0 failures, end confirmed") == std::string::npos)
      continue;
    ++run.whole;
    const std::size_t comma = entry.rfind(", ");
    run.longest_session_s = std::max(run.longest_session_s, std::stod(entry.substr(comma + 2)));
  }
  return run;
}

void BM_DeskBoards(benchmark::State& state) {
  if (!TheBench().ready) {
    state.SkipWithError("cannot set up the boards");
    return;
  }
  const int boards = static_cast<int>(state.range(0));
  DeskRun last;
  double total = 0;
  for (auto _ : state) {
    last = RunDesk(boards, false);
    state.SetIterationTime(last.seconds);
    total += last.seconds;
  }
  const double mean = total / static_cast<double>(state.iterations());
  if (boards == 1) g_one_board_s = mean;
  if (boards == 1) g_one_session_s = last.longest_session_s;
  if (boards == kBoards) g_others_s = last.longest_session_s;
  if (last.exit_code != 0 || last.whole != boards) state.SkipWithError("not every board ran the whole file");
  state.counters["boards_whole"] = last.whole;
  state.counters["desk_kb_per_board"] = static_cast<double>(last.peak_kb) / boards;
  state.counters["longest_session_s"] = last.longest_session_s;
  if (g_one_board_s > 0) state.counters["vs_one_board"] = mean / g_one_board_s;
  if (g_one_session_s > 0) state.counters["session_vs_one_board"] = last.longest_session_s / g_one_session_s;
}

void BM_DeskBoardsOneHung(benchmark::State& state) {
  if (!TheBench().ready) {
    state.SkipWithError("cannot set up the boards");
    return;
  }
  DeskRun last;
  for (auto _ : state) {
    last = RunDesk(kBoards, true);
    state.SetIterationTime(last.seconds);
  }
  state.counters["boards_whole"] = last.whole;
  state.counters["others_s"] = last.longest_session_s;
  if (g_others_s > 0) state.counters["vs_not_hung"] = last.longest_session_s / g_others_s;
}

BENCHMARK(BM_DeskBoards)
    ->ArgName("boards")
    ->Arg(1)
    ->Arg(kBoards)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeskBoardsOneHung)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
