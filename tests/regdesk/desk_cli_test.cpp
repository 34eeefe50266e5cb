// The regdesk program with the regagent program on a virtual board: exit codes, key files, outputs, as an engineer runs them.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "board/virtual_board.h"
#include "tests/support/json_lines.h"
#include "tests/support/transport_test_support.h"

namespace transport_test {
namespace {

using ::testing::HasSubstr;

// The name the tests' agents give (regagent's default, the host name, varies).
const std::string kBoardName = "board";

struct DeskRun {
  int exit_code = -1;
  int agent_exit = -1;  // -1: no agent was started
  std::string out, err;
};

// What a relay does with one record of the session; the handshake's bytes always pass.
enum class Fate {
  kPass,
  kDrop,       // never sent
  kTwice,      // sent again right after itself: a replay
  kAfterNext,  // sent after the record that follows it: the two swapped
  kHoldBack,   // neither it nor anything after it in its direction is sent; the connections stay open
  kCut,        // both connections closed where it would have gone
};

// A relay between the agent and the desk that sees the session as records: `fate_of` decides
// for each record after the handshake, by its direction and number (from 0), what becomes
// of it. Either side ending ends the relay, and it closes both connections.
class RecordRelay {
 public:
  using FateOf = std::function<Fate(bool from_desk, std::size_t record)>;
  RecordRelay(const std::string& desk_address, FateOf fate_of)
      : fate_of_(std::move(fate_of)), listener_([this, desk_address](int agent) {
          tp::Endpoint desk;
          std::string error;
          const int to_desk = tp::ParseEndpoint(desk_address, desk, error) ? tp::ConnectTo(desk, 5000, error) : -1;
          if (to_desk >= 0) Run(agent, to_desk);
          if (to_desk >= 0) close(to_desk);
          close(agent);
        }) {}
  const std::string& Address() const { return listener_.Address(); }

 private:
  struct Direction {
    Direction(int from_fd, int to_fd, bool desk)
        : from(from_fd), to(to_fd), from_desk(desk), handshake_left(desk ? 108 + 32 : 77 + kBoardName.size() + 32) {}
    int from, to;
    bool from_desk;
    // Both hellos and finishes: 77 bytes and the board's name, then 32 from the agent; 108 + 32 from the desk.
    std::size_t handshake_left;
    std::size_t records = 0;
    Bytes pending, later;
    bool holding_back = false;
  };
  void Run(int agent, int desk) {
    Direction directions[2] = {Direction(agent, desk, false), Direction(desk, agent, true)};
    for (;;) {
      pollfd fds[2] = {{agent, POLLIN, 0}, {desk, POLLIN, 0}};
      if (poll(fds, 2, 30000) <= 0) return;
      for (int side = 0; side < 2; ++side) {
        if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        unsigned char chunk[16384];
        const ssize_t got = recv(fds[side].fd, chunk, sizeof chunk, 0);
        if (got <= 0) return;
        Direction& d = directions[side];
        d.pending.insert(d.pending.end(), chunk, chunk + got);
        if (!Forward(d)) return;
      }
    }
  }
  // Sends on what has arrived whole in `d`; false when the relay cuts the connections.
  bool Forward(Direction& d) {
    auto pass = [&d](const Bytes& bytes) { send(d.to, bytes.data(), bytes.size(), MSG_NOSIGNAL); };
    while (!d.pending.empty()) {
      const bool handshake = d.handshake_left > 0;
      std::size_t take = std::min(d.handshake_left, d.pending.size());
      if (!handshake) {
        if (d.pending.size() < 4) return true;
        take = 4 + (LoadDword(d.pending.data()) & 0x7FFFFFFFu);  // the top bit marks the final record
        if (d.pending.size() < take) return true;
      }
      const Bytes piece(d.pending.begin(), d.pending.begin() + static_cast<std::ptrdiff_t>(take));
      d.pending.erase(d.pending.begin(), d.pending.begin() + static_cast<std::ptrdiff_t>(take));
      if (handshake) {
        d.handshake_left -= take;
        pass(piece);
        continue;
      }
      const Fate fate = d.holding_back ? Fate::kHoldBack : fate_of_(d.from_desk, d.records++);
      switch (fate) {
        case Fate::kPass: pass(piece); break;
        case Fate::kDrop: break;
        case Fate::kTwice:
          pass(piece);
          pass(piece);
          break;
        case Fate::kAfterNext: d.later = piece; continue;
        case Fate::kHoldBack: d.holding_back = true; break;
        case Fate::kCut: return false;
      }
      if (!d.later.empty()) pass(d.later);
      d.later.clear();
    }
    return true;
  }

  FateOf fate_of_;
  TestDesk listener_;  // the agent's connection comes to it
};

class DeskCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board_dir_ = dir_.path() + "/board";
    key_path_ = dir_.path() + "/transport.key";
    std::string error;
    ASSERT_TRUE(dispkit::board::InitBoard(board_dir_, dispkit::board::Profile::kFamily1, false, error)) << error;
  }
  // Runs regdesk with `args` (listening on a free port unless they say otherwise); starts
  // the agent once regdesk says where it waits, when `with_agent`.
  // `closed` (1 or 2) starts regdesk with that standard stream closed.
  // `before_agent`, when given, runs with the desk's address before the agent starts.
  DeskRun Desk(std::vector<std::string> args, bool with_agent = true, const std::string& input = "", int closed = -1,
               const std::function<void(const std::string&)>& before_agent = nullptr) {
    std::vector<std::string> argv = {DISPKIT_BIN_DIR "/regdesk", "--key", key_path_};
    bool listens = false;
    for (const auto& a : args) listens |= a == "--listen";
    if (!listens) argv.insert(argv.end(), {"--listen", "127.0.0.1:0"});
    argv.insert(argv.end(), args.begin(), args.end());
    int in_pipe[2], out_pipe[2], err_pipe[2];
    EXPECT_EQ(pipe(in_pipe) | pipe(out_pipe) | pipe(err_pipe), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    if (closed >= 0) posix_spawn_file_actions_addclose(&actions, closed);
    if (!stdout_path_.empty()) posix_spawn_file_actions_addopen(&actions, 1, stdout_path_.c_str(), O_WRONLY, 0);
    const pid_t pid = SpawnWith(argv, actions);
    EXPECT_NE(pid, 0);
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Fed beside the rest: input larger than the pipe is taken only once the agent is there.
    std::thread feeder([fd = in_pipe[1], &input] {
      signal(SIGPIPE, SIG_IGN);
      for (std::size_t at = 0; at < input.size();) {
        const ssize_t put = write(fd, input.data() + at, input.size() - at);
        if (put <= 0) break;  // regdesk stopped reading
        at += static_cast<std::size_t>(put);
      }
      close(fd);
    });

    DeskRun run;
    std::thread agent;
    std::thread out_reader([&] {
      char chunk[4096];
      for (ssize_t n; (n = read(out_pipe[0], chunk, sizeof chunk)) > 0;)
        run.out.append(chunk, static_cast<std::size_t>(n));
    });
    // Standard error line by line: the waiting line names the port for the agent.
    FILE* err = fdopen(err_pipe[0], "r");
    char line[512];
    while (fgets(line, sizeof line, err)) {
      run.err += line;
      const std::string text = line;
      const std::string marker = "waiting for an agent on ";
      if (with_agent && text.find(marker) != std::string::npos) {
        std::string address = text.substr(text.find(marker) + marker.size());
        address.pop_back();
        if (before_agent) before_agent(address);
        if (agent_route_) address = agent_route_(address);
        agent = std::thread([this, address, &run] {
          std::vector<std::string> env = {"CETLSTUB_PEER=" + address, "CETLSTUB_KEY=" + key_path_,
                                          "CETLSTUB_NAME=" + kBoardName};
          env.insert(env.end(), agent_env_.begin(), agent_env_.end());
          run.agent_exit = RunProcess({DISPKIT_BIN_DIR "/regagent", "--board", board_dir_}, env, agent_stderr_);
        });
      }
    }
    fclose(err);
    out_reader.join();
    feeder.join();
    close(out_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (agent.joinable()) agent.join();
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  TempDir dir_{"regagent-transport"};
  std::string board_dir_, key_path_;
  std::vector<std::string> agent_env_;  // more environment for the agent
  // The address the agent connects to, given the desk's (null: the desk's own).
  std::function<std::string(const std::string&)> agent_route_;
  std::string stdout_path_;  // regdesk's standard output goes there instead of the pipe
  std::string agent_stderr_ = "/dev/null";
};

// A first run creates the key (0600) that both programs then use; commands from the command
// line print i2c-tools style; the agent ends with the session.
TEST_F(DeskCliTest, CommandLineSession) {
  const DeskRun run =
      Desk({"write", "cr", "0x40", "0x33", ";", "read", "cr", "0x40", ";", "read", "smbus", "5", ";", "identity"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.agent_exit, 0);
  EXPECT_EQ(run.out, "0x33\n0x00\nfamily=1 identity=0x0b421f3a\n");
  EXPECT_THAT(run.err, HasSubstr("created key file " + key_path_));
  EXPECT_THAT(run.err, HasSubstr("agent connected from 127.0.0.1:"));
  struct stat info {};
  ASSERT_EQ(stat(key_path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Commands from a file, JSON results, and a PCI dump that lspci decodes.
TEST_F(DeskCliTest, FileJsonAndDump) {
  const std::string file = dir_.path() + "/commands.txt";
  std::ofstream(file) << "# set and read back\nwrite gr 5 0x40\nread gr 5\npci read 0x0b421f3a 0x0b\n";
  const DeskRun json = Desk({"--json", "-f", file});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\"command\":\"write\",\"space\":\"gr\",\"index\":5,\"value\":64}\n"
            "{\"command\":\"read\",\"space\":\"gr\",\"index\":5,\"value\":64}\n"
            "{\"command\":\"pci read\",\"id\":188882746,\"offset\":11,\"value\":3}\n");
  const DeskRun dump = Desk({"pci", "dump", "0x0b421f3a"});
  EXPECT_EQ(dump.exit_code, 0) << dump.err;
  EXPECT_THAT(dump.out, ::testing::StartsWith("00:00.0 0300: 1f3a:0b42 (rev 21)\n00: 3a 1f 42 0b"));
  // Standard input that is not a terminal is read as commands, without a prompt.
  const DeskRun piped = Desk({}, true, "read cr 0x40\nquit\nread cr 0x41\n");
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.out, "0x00\n");
}

// Writes have no answer: only a later answer of the agent, or its authenticated end of the
// stream, shows that it carried them out. Through a relay that loses, repeats, reorders or
// holds back records, or cuts the connections, regdesk fails with one line and prints as
// done only what an answer confirmed; the agent fails too, except where everything reached
// it and only its own end was lost or the read's answer came twice.
TEST_F(DeskCliTest, ReportsOnlyWhatTheAgentConfirmed) {
  WriteKeyFile(key_path_, HexKey(0x11));
  setenv("CETLSTUB_TIMEOUT", "2", 1);  // how long the desk waits for the tail held back
  // The desk's records: 0 the first write, 1 the read, 2 the second write, 3 the quit; the
  // agent's: 0 the read's answer, 1 its end of the stream.
  const std::vector<std::string> commands = {"--json", "write", "cr", "0x40",  "0x33", ";",    "read",
                                             "cr",     "0x40",  ";",  "write", "cr",   "0x41", "0x44"};
  const std::string answered =
      "{\"command\":\"write\",\"space\":\"cr\",\"index\":64,\"value\":51}\n"
      "{\"command\":\"read\",\"space\":\"cr\",\"index\":64,\"value\":51}\n";
  const std::string unconfirmed =
      "the agent did not confirm the end of the session; writes after the last answer may not have reached the board";
  const std::string no_answer = "no answer from the agent: the peer closed the connection without ending the stream";
  struct Case {
    const char* name;
    bool from_desk;
    std::size_t record;
    Fate fate;
    int agent_exit;
    std::string out, said;  // said: regdesk's last line on standard error
  };
  const std::string unconfirmed_out = answered + "{\"error\":\"" + unconfirmed + "\"}\n";
  const Case cases[] = {
      {"every record passes", true, 0, Fate::kPass, 0,
       answered + "{\"command\":\"write\",\"space\":\"cr\",\"index\":65,\"value\":68}\n",
       "agent connected from 127.0.0.1:"},
      // The desk's tail never reaches the agent, or arrives out of order: the agent stops.
      {"the quit cut off", true, 3, Fate::kCut, 1, unconfirmed_out, unconfirmed},
      {"the quit held back", true, 3, Fate::kHoldBack, 1, unconfirmed_out, unconfirmed},
      {"the last write dropped", true, 2, Fate::kDrop, 1, unconfirmed_out, unconfirmed},
      {"the last write replayed", true, 2, Fate::kTwice, 1, unconfirmed_out, unconfirmed},
      {"the last write after the quit", true, 2, Fate::kAfterNext, 1, unconfirmed_out, unconfirmed},
      // A write lost before a read: the read gets no answer, and the write is not printed.
      {"the first write dropped", true, 0, Fate::kDrop, 1, "{\"error\":\"" + no_answer + "\"}\n", no_answer},
      // The agent did everything, but its end never arrived as it sent it.
      {"the agent's end dropped", false, 1, Fate::kDrop, 0, unconfirmed_out, unconfirmed},
      {"the read's answer replayed", false, 0, Fate::kTwice, 0, unconfirmed_out, unconfirmed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<RecordRelay> relay;
    agent_route_ = [&](const std::string& desk) {
      relay = std::make_unique<RecordRelay>(desk, [&c](bool from_desk, std::size_t record) {
        return from_desk == c.from_desk && record == c.record ? c.fate : Fate::kPass;
      });
      return relay->Address();
    };
    const DeskRun run = Desk(commands);
    relay.reset();
    EXPECT_EQ(run.exit_code, c.fate == Fate::kPass ? 0 : 1) << run.err;
    EXPECT_EQ(run.agent_exit, c.agent_exit);
    EXPECT_EQ(run.out, c.out);
    // The waiting line, the agent's, and at most the one failure.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.fate == Fate::kPass ? 2 : 3) << run.err;
    const std::size_t last = run.err.rfind('\n', run.err.size() - 2);
    EXPECT_THAT(run.err.substr(last + 1), ::testing::StartsWith("regdesk: " + c.said)) << run.err;
  }
  unsetenv("CETLSTUB_TIMEOUT");
  agent_route_ = nullptr;
}

// Exit codes: 2 for usage (before any agent), 1 for key, stream and agent failures.
TEST_F(DeskCliTest, ExitCodes) {
  WriteKeyFile(key_path_, HexKey(0x11));
  const std::string bad_file = dir_.path() + "/bad.txt";
  std::ofstream(bad_file) << "read cr 1\nread cr 0x100\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool with_agent;
    int exit_code;
    std::string said;
  };
  const Case cases[] = {
      {"unknown option", {"--frob"}, false, 2, "unknown option --frob"},
      {"option after the commands",
       {"read", "cr", "1", ";", "identity", "--json"},
       false,
       2,
       "--json is regdesk's option: give it before the commands"},
      {"bad command", {"read", "xr", "1"}, false, 2, "unknown register space 'xr'"},
      {"bad file line", {"-f", bad_file}, false, 2, "bad.txt:2: index 0x100 is out of range"},
      {"missing file",
       {"-f", dir_.path() + "/none"},
       false,
       2,
       "cannot read " + dir_.path() + "/none: No such file or directory"},
      // A directory opens, and reads as a file without commands.
      {"a directory as the file",
       {"--wait", "0.3", "-f", dir_.path()},
       false,
       2,
       "cannot read " + dir_.path() + ": it is a directory"},
      {"both sources", {"-f", bad_file, "identity"}, false, 2, "not both"},
      {"bad listen address", {"--listen", "nowhere"}, false, 2, "--listen: address nowhere is not HOST:PORT"},
      {"listen without its address", {"--listen"}, false, 2, "--listen needs a value: --listen ADDR"},
      {"a second key file",
       {"--key", dir_.path() + "/other.key", "identity"},
       false,
       2,
       "--key is given more than once"},
      {"no agent in time", {"--wait", "0.2", "identity"}, false, 1, "no agent connected within the time limit"},
      {"a wait that is not a number",
       {"--wait", "soon", "identity"},
       false,
       2,
       "--wait: soon is not a number of seconds from 0 to 86400"},
      {"a negative wait",
       {"--wait", "-1", "identity"},
       false,
       2,
       "--wait: -1 is not a number of seconds from 0 to 86400"},
      {"agent refuses an unknown device",
       {"pci", "read", "0x12345678", "0"},
       true,
       1,
       "no PCI function with identity word"},
      {"outside the window", {"read", "mmio", "0x80000"}, true, 1, "outside the register window"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DeskRun run = Desk(c.args, c.with_agent);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.said));
    if (c.with_agent) {
      EXPECT_EQ(run.agent_exit, 0);  // told to quit even after a refusal
    }
  }
  chmod(key_path_.c_str(), 0640);
  const DeskRun open_key = Desk({"identity"}, false);
  EXPECT_EQ(open_key.exit_code, 1);
  EXPECT_THAT(open_key.err, HasSubstr("is open to other users (mode 0640)"));
}

// Connections that never finish a handshake (a port scan, a stuck client, someone holding
// sockets open on purpose) cost the desk nothing but their sockets: with 2 or 8 of them
// open, an agent allowed 2 s in all still gets its session, where a desk taking one
// handshake at a time held it 10 s per idle connection. Those still waiting when the agent
// wins are told that the desk serves another agent.
TEST_F(DeskCliTest, IdleConnectionsDoNotLockTheAgentOut) {
  agent_env_ = {"CETLSTUB_TIMEOUT=2"};
  agent_stderr_ = dir_.path() + "/agent.err";
  for (const int idle_count : {2, 8}) {
    SCOPED_TRACE(idle_count);
    std::vector<int> idle;
    const DeskRun run = Desk({"--wait", "5", "identity"}, true, "", -1, [&](const std::string& address) {
      tp::Endpoint endpoint;
      std::string error;
      ASSERT_TRUE(tp::ParseEndpoint(address, endpoint, error));
      for (int i = 0; i < idle_count; ++i) {
        const int fd = tp::ConnectTo(endpoint, 2000, error);
        ASSERT_GE(fd, 0) << error;
        // Half say nothing at all, half stop inside their hello.
        if (i % 2 == 1) send(fd, "DKT2\x01\x02", 6, MSG_NOSIGNAL);
        idle.push_back(fd);
      }
      // The desk has taken them all on before the agent starts.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.agent_exit, 0) << ReadWholeFile(agent_stderr_);
    EXPECT_EQ(run.out, "family=1 identity=0x0b421f3a\n");
    EXPECT_THAT(run.err, HasSubstr("agent connected from 127.0.0.1:"));
    EXPECT_THAT(run.err, HasSubstr(": another agent has the session"));
    for (const int fd : idle) {
      // Every idle socket was still open while the session ran; now each holds the notice.
      char notice[8] = {};
      fcntl(fd, F_SETFL, 0);
      EXPECT_EQ(recv(fd, notice, sizeof notice, 0), 4);
      EXPECT_EQ(std::string(notice, 4), "DKTB");
      close(fd);
    }
  }
}

// help lists the commands at once: there is nothing to ask an agent.
TEST_F(DeskCliTest, HelpAloneNeedsNoAgent) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--wait", "0.3", "help"},
                                               std::vector<std::string>{"--wait", "0.3", "help", ";", "help"}}) {
    const DeskRun run = Desk(args, false);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("pci dump ID"));
    EXPECT_EQ(run.err, "");
  }
  // With --json the list is one JSON object too, so a reader of the output can parse every line.
  const DeskRun json = Desk({"--json", "help"}, false);
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_THAT(json.out, ::testing::StartsWith("{\"command\":\"help\",\"text\":\"commands:\\n  identity "));
  EXPECT_THAT(json.out, ::testing::EndsWith("\\n\"}\n"));
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1);
  // With other commands it waits for the agent as they do.
  const DeskRun mixed = Desk({"--wait", "0.2", "help", ";", "identity"}, false);
  EXPECT_EQ(mixed.exit_code, 1);
  EXPECT_EQ(mixed.out, "");
}

// Input without bounds is refused in one short line with little memory, a file that cannot
// be read is a failure rather than the end of its commands, and an editor's byte order mark
// is no mistake.
TEST_F(DeskCliTest, CommandFilesOfEveryKind) {
  const std::string bom = dir_.path() + "/bom.txt";
  std::ofstream(bom) << "\xEF\xBB\xBFwrite cr 0x40 010\nread cr 0x40\n";
  const std::string long_line = dir_.path() + "/long.txt";
  std::ofstream(long_line) << "read cr 1\n" << std::string(70000, 'x') << "\n";
  const std::string long_word = dir_.path() + "/word.txt";
  std::ofstream(long_word) << "read cr " << std::string(60000, '\0') << "\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool with_agent;
    int exit_code;
    std::string out, said;
  };
  const Case cases[] = {
      // 010 is eight by the C rule, as everywhere in the kit.
      {"a byte order mark", {"-f", bom}, true, 0, "0x08\n", ""},
      {"an endless line",
       {"-f", "/dev/zero"},
       false,
       2,
       "",
       "regdesk: /dev/zero:1: line longer than 65536 bytes (no command is that long)\n"},
      {"a line too long", {"-f", long_line}, false, 2, "", "long.txt:2: line longer than 65536 bytes"},
      {"a word of NULs quoted short",
       {"-f", long_word},
       false,
       2,
       "",
       "word.txt:1: index '\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00"
       "\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00...' is not a number"},
      {"a read error",
       {"-f", "/proc/self/mem"},
       false,
       1,
       "",
       "regdesk: cannot read /proc/self/mem: Input/output error\n"},
      {"an empty file name", {"-f", ""}, false, 2, "", "-f needs a file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DeskRun run = Desk(c.args, c.with_agent);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.out, c.out);
    if (!c.with_agent) {
      EXPECT_THAT(run.err, HasSubstr(c.said));
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_LT(run.err.size(), 400u);
    }
  }
  // Standard input is read with the same bounds.
  const DeskRun piped = Desk({}, true, "read cr 0x41\n" + std::string(70000, 'y') + "\nread cr 0x42\n");
  EXPECT_EQ(piped.exit_code, 2);
  EXPECT_EQ(piped.out, "0x00\n");
  EXPECT_THAT(piped.err, HasSubstr("<stdin>:2: line longer than 65536 bytes"));
}

// With --json every line of standard output is a JSON object, a refusal or a failure too
// ({"error": ..., "line": N}, the line of the file or standard input when there is one);
// standard error still has its line for the engineer.
TEST_F(DeskCliTest, JsonLinesIncludeErrors) {
  const std::string bad = dir_.path() + "/bad.txt";
  std::ofstream(bad) << "read cr 1\nread cr 0x100\n";
  const std::string unknown = dir_.path() + "/unknown.txt";
  std::ofstream(unknown) << "read cr 0x40\n\npci read 0x12345678 0\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool with_agent;
    int exit_code;
    std::string out;
  };
  const Case cases[] = {
      {"a mistake in the file",
       {"--json", "-f", bad},
       false,
       2,
       "{\"error\":\"index 0x100 is out of range (0-0xff)\",\"line\":2}\n"},
      {"a refusal by the agent",
       {"--json", "-f", unknown},
       true,
       1,
       "{\"command\":\"read\",\"space\":\"cr\",\"index\":64,\"value\":0}\n"
       "{\"error\":\"no PCI function with identity word 0x12345678 (buses 0-2)\",\"line\":3}\n"},
      {"a mistake on the command line",
       {"--json", "read", "xr", "1"},
       false,
       2,
       "{\"error\":\"unknown register space 'xr' (sr, cr, gr, smbus, io or mmio)\"}\n"},
      {"no agent in time",
       {"--json", "--wait", "0.2", "identity"},
       false,
       1,
       "{\"error\":\"no agent connected within the time limit\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DeskRun run = Desk(c.args, c.with_agent);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.out, c.out);
    std::string offending;
    EXPECT_TRUE(::test_support::IsJsonLines(run.out, &offending)) << offending;
  }
  // A refusal that quotes control bytes and stray bytes of a binary file still parses.
  const std::string binary = dir_.path() + "/binary.txt";
  std::ofstream(binary) << std::string(
                               "\x7f"
                               "ELF\x02\x01\x00\x9b\xff\"\\",
                               11)
                        << "\n";
  const DeskRun refused = Desk({"--json", "-f", binary}, false);
  EXPECT_EQ(refused.exit_code, 2);
  std::string offending;
  EXPECT_TRUE(::test_support::IsJsonLines(refused.out, &offending)) << offending;
  const DeskRun piped = Desk({"--json"}, true, "read cr 0x40\nbogus\n");
  EXPECT_EQ(piped.exit_code, 2);
  EXPECT_EQ(piped.out,
            "{\"command\":\"read\",\"space\":\"cr\",\"index\":64,\"value\":0}\n"
            "{\"error\":\"unknown command 'bogus' (help lists the commands)\",\"line\":2}\n");
  EXPECT_THAT(piped.err, HasSubstr("regdesk: <stdin>:2: unknown command 'bogus'"));
}

// Results that never reach their file are a failure, said in one line, as GNU tools do.
TEST_F(DeskCliTest, OutputToAFullDeviceFails) {
  stdout_path_ = "/dev/full";
  for (const bool with_agent : {false, true}) {
    SCOPED_TRACE(with_agent ? "a read from the agent" : "help alone");
    const DeskRun run = Desk(
        with_agent ? std::vector<std::string>{"read", "cr", "0x40"} : std::vector<std::string>{"help"}, with_agent);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.err, ::testing::EndsWith("regdesk: write error on standard output: No space left on device\n"));
    if (with_agent) {
      EXPECT_EQ(run.agent_exit, 0);
    }
  }
}

// -h is --help; the help names the environment regdesk reads, and no refusal of a bad
// command line speaks the option parser's own sentences.
TEST_F(DeskCliTest, HelpAndCommandLineRefusals) {
  const DeskRun help = Desk({"-h"}, false);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.out, HasSubstr("CETLSTUB_PEER"));
  EXPECT_THAT(help.out, HasSubstr("CETLSTUB_KEY"));
  EXPECT_THAT(help.out, HasSubstr("dump sr|cr|gr|smbus"));
  struct Case {
    std::vector<std::string> args;
    const char* said;
  };
  const Case cases[] = {
      {{"--version=x"}, "regdesk: --version takes no value\n"},
      {{"--json=maybe", "identity"}, "regdesk: --json takes no value\n"},
      {{"-f"}, "regdesk: --file needs a value: --file FILE\n"},
      {{"--wait", "1", "--wait", "2", "identity"}, "regdesk: --wait is given more than once\n"},
      {{"--bogus"}, "regdesk: unknown option --bogus (--help lists them)\n"},
      // Many boards: how many or which, one way to the keys, the commands up front.
      {{"--boards", "0", "identity"}, "regdesk: --boards 0: from 1 to 1024 boards\n"},
      {{"--boards", "a,../b", "identity"},
       "regdesk: --boards: '../b' is not a board name (1-64 letters, digits, '-', '_', '.'; names separated by ',')\n"},
      {{"--boards", "a,a", "identity"}, "regdesk: --boards names board a twice\n"},
      {{"--boards", "2"},
       "regdesk: --boards runs the same commands on every board: give them on the command line or with -f FILE\n"},
      {{"--keys", "/", "identity"},
       "regdesk: give one key for every board (--key) or a key file for each (--keys), not both\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const DeskRun run = Desk(c.args, false);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err, c.said);
  }
}

TEST_F(DeskCliTest, VersionNamesTheKit) {
  const DeskRun run = Desk({"--version"}, false);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_THAT(run.out, ::testing::MatchesRegex(
                           "regdesk \\(dispkit\\) [0-9]+\\.[0-9]+\\.[0-9]+\nCopyright \\(C\\) .*\nLicense MIT: .*\n"));
}

// Started with standard output or error closed, regdesk must not write into the socket or
// the key file that took that descriptor number (a write to the listening socket killed it).
TEST_F(DeskCliTest, ClosedStandardStreamReachesNoSocketOrKeyFile) {
  for (int closed : {1, 2}) {
    SCOPED_TRACE(closed);
    std::filesystem::remove(key_path_);
    const DeskRun run = Desk({"--wait", "0.2", "identity"}, false, "", closed);
    EXPECT_EQ(run.exit_code, 1) << "no agent in time";
    const std::string key = dispkit::test_support::ReadWholeFile(key_path_);
    EXPECT_EQ(key.size(), 65u) << key;
  }
}

// Listening beyond loopback happens only when asked, and is warned about.
TEST_F(DeskCliTest, WarnsAboutOtherAddresses) {
  const DeskRun run = Desk({"--listen", "0.0.0.0:0", "--wait", "0.1", "identity"}, false);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err, HasSubstr("warning: listening on 0.0.0.0:0, which other hosts may reach"));
  const DeskRun local = Desk({"--wait", "0.1", "identity"}, false);
  EXPECT_EQ(local.err.find("warning"), std::string::npos);
}

}  // namespace
}  // namespace transport_test
