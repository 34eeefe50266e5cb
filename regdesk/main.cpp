// regdesk: the desktop side of regagent's stream. Waits for its agents and carries out register commands on them.
// SPDX-License-Identifier: MIT
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/option_words.h"
#include "platform/output_check.h"
#include "platform/standard_streams.h"
#include "platform/version.h"
#include "regdesk/agent_wait.h"
#include "regdesk/desk_client.h"
#include "regdesk/desk_commands.h"
#include "platform/transport/deadline.h"
#include "regdesk/desk_view.h"

namespace {

using namespace dispkit::transport;
using regdesk::AgentWait;
using regdesk::DeskCommand;
using regdesk::NumberedCommand;
using regdesk::Outcome;

constexpr int kExitDone = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// No command comes near this; a longer line (a binary file, /dev/zero) is refused before it
// can fill the memory.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

constexpr const char* kUnconfirmedEnd =
    "the agent did not confirm the end of the session; writes after the last answer may not have reached the board";

void Say(const std::string& line) { std::fprintf(stderr, "regdesk: %s\n", line.c_str()); }

bool g_json = false;  // --json: refusals and failures go to standard output as JSON too

// One refusal or failure: a line on standard error and, with --json, a JSON object on
// standard output, so that every line there parses. `line` 0 names no line.
void Report(const std::string& reason, std::size_t line = 0, const std::string& where = "") {
  Say(line > 0 && !where.empty() ? where + ":" + std::to_string(line) + ": " + reason : reason);
  if (g_json) std::fputs(regdesk::JsonError(reason, line).c_str(), stdout);
}

struct Options {
  std::string listen = PeerSetting();
  std::string key_path = KeyPathSetting();
  bool key_given = false;
  std::string keys_dir;  // --keys: a key file for each board
  std::string boards;    // --boards: how many, or which
  std::string file;
  bool file_given = false;
  bool json = false;
  double wait_seconds = 0;
  std::vector<std::string> words;
};

enum class LineRead { kLine, kEnd, kTooLong, kReadError };

// The next line of `in` without its line end, at most kMaxLineBytes. The first line's UTF-8
// byte order mark, which some editors write, is dropped.
LineRead ReadLine(std::FILE* in, std::size_t number, std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    const int c = getc_unlocked(in);
    if (c == EOF) {
      if (std::ferror(in)) return LineRead::kReadError;
      break;
    }
    any = true;
    if (c == '\n') break;
    if (line.size() >= kMaxLineBytes) return LineRead::kTooLong;
    line += static_cast<char>(c);
  }
  if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
  return any ? LineRead::kLine : LineRead::kEnd;
}

// Why a line could not be read, as Report's reason; the exit code that goes with it.
int LineRefusal(LineRead result, const std::string& where, std::size_t number) {
  if (result == LineRead::kTooLong) {
    Report("line longer than " + std::to_string(kMaxLineBytes) + " bytes (no command is that long)", number, where);
    return kExitUsage;
  }
  Report("cannot read " + where + ": " + std::strerror(errno != 0 ? errno : EIO));
  return kExitFailure;
}

// Parses the commands of one line into `commands`; false after reporting the first mistake.
bool ParseLine(const std::string& text, std::size_t number, const std::string& where,
               std::vector<NumberedCommand>& commands) {
  for (const auto& words : regdesk::SplitCommands(text)) {
    NumberedCommand numbered{{}, number};
    std::string error;
    if (!regdesk::ParseCommand(words, numbered.command, error)) {
      Report(error, number, where);
      return false;
    }
    commands.push_back(numbered);
  }
  return true;
}

// Reads and parses a whole command file up front, so that a mistake stops the run before an
// agent is touched: the exit code of the refusal, or kExitDone.
int ParseFile(const std::string& path, std::vector<NumberedCommand>& commands) {
  // A directory opens, and would read as a file without commands.
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    Report("cannot read " + path + ": it is a directory");
    return kExitUsage;
  }
  errno = 0;
  std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "r");
  if (!file) {
    Report("cannot read " + path + ": " + std::strerror(errno != 0 ? errno : EIO));
    return kExitUsage;
  }
  int status = kExitDone;
  std::string line;
  const std::string where = file == stdin ? "<stdin>" : path;
  for (std::size_t number = 1; status == kExitDone; ++number) {
    errno = 0;
    const LineRead result = ReadLine(file, number, line);
    if (result == LineRead::kEnd) break;
    if (result != LineRead::kLine) {
      status = LineRefusal(result, where, number);
    } else if (!ParseLine(line, number, where, commands)) {
      status = kExitUsage;
    }
  }
  if (file != stdin) std::fclose(file);
  return status;
}

bool ReadKey(const std::string& path, SecretKey& key) {
  std::string error;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 && errno == ENOENT) {
    if (!CreateKeyFile(path, error)) {
      Report(error);
      return false;
    }
    Say("created key file " + path + " (mode 0600); give the agent the same file (CETLSTUB_KEY)");
  }
  if (!LoadKey(path, key, error)) {
    Report(error);
    return false;
  }
  return true;
}

// Board NAME's key from DIR/NAME.key, checked as every key file is.
bool LoadBoardKey(const std::string& dir, const std::string& name, SecretKey& key, std::string& reason) {
  if (name.empty()) {
    reason = "the agent gave no board name (regagent --name NAME)";
    return false;
  }
  const std::string path = dir + "/" + name + ".key";
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
    reason = "no key file " + path + " (regdesk keygen " + name + " --keys " + dir + " makes one)";
    return false;
  }
  return LoadKey(path, key, reason);
}

// Where `regdesk keygen` puts a board's key file without --keys.
std::string DefaultKeysDir() {
  const std::string key_path = KeyPathSetting();
  return key_path.substr(0, key_path.rfind('/') + 1) + "boards";
}

// regdesk keygen NAME [--keys DIR]: a new key file for one board.
int RunKeygen(const Options& options) {
  std::vector<std::string> words(options.words.begin() + 1, options.words.end());
  std::string dir = options.keys_dir;
  if (words.size() == 3 && words[1] == "--keys") {
    dir = words[2];
    words.resize(1);
  }
  if (words.size() != 1 || (options.words.size() == 4 && !options.keys_dir.empty())) {
    Report("usage: regdesk keygen NAME [--keys DIR]");
    return kExitUsage;
  }
  const std::string& name = words[0];
  if (!IsBoardName(name)) {
    Report("'" + name.substr(0, kMaxNameBytes) + "' is not a board name (1-64 letters, digits, '-', '_', '.')");
    return kExitUsage;
  }
  if (dir.empty()) dir = DefaultKeysDir();
  const std::string path = dir + "/" + name + ".key";
  GuardKeyHolder();
  std::string error;
  if (!CreateKeyFile(path, error)) {
    Report(error);
    return kExitFailure;
  }
  Say("created key file " + path + " (mode 0600); give board " + name +
      " the same file (CETLSTUB_KEY) and the name (regagent --name " + name + ")");
  return kExitDone;
}

// How an agent's key is found: DIR/NAME.key with --keys, else the one key for every board.
AgentWait KeyedWait(const Options& options, const SecretKey& key) {
  AgentWait wait;
  wait.key = &key;
  if (!options.keys_dir.empty()) {
    wait.lookup = [dir = options.keys_dir](const std::string& name, SecretKey& board_key, std::string& reason) {
      return LoadBoardKey(dir, name, board_key, reason);
    };
  }
  return wait;
}

// The listener for the agents, or -1 after reporting why.
int Listen(const Options& options, const char* what) {
  Endpoint endpoint;
  std::string error, bound;
  if (!ParseEndpoint(options.listen, endpoint, error)) return -1;
  if (!IsLoopback(endpoint)) {
    Say("warning: listening on " + FormatEndpoint(endpoint) + ", which other hosts may reach");
  }
  const int listener = ListenOn(endpoint, bound, error);
  if (listener < 0) {
    Report(error);
    return -1;
  }
  Say(std::string("waiting for ") + what + " on " + bound);
  return listener;
}

int WaitMs(const Options& options) {
  return options.wait_seconds > 0 ? static_cast<int>(std::llround(options.wait_seconds * 1000)) : -1;
}

// Listens, then takes the first peer that completes the handshake; peers that fail it are
// refused with a line each, and none of them holds up the others.
bool WaitForAgent(const Options& options, const SecretKey& key, int timeout_ms, regdesk::DeskSession& session) {
  AgentWait wait = KeyedWait(options, key);
  wait.listener = Listen(options, "an agent");
  if (wait.listener < 0) return false;
  wait.service = regdesk::AgentService();
  wait.handshake_ms = std::min(timeout_ms, regdesk::kHandshakeLimitMs);
  wait.wait_ms = WaitMs(options);
  wait.say = Say;
  std::string peer, error;
  session.channel = regdesk::WaitForAgentOn(wait, peer, error);
  if (!session.channel) {
    Report(error);
    return false;
  }
  const std::string& board = session.channel->BoardName();
  Say("agent connected from " + peer + (board.empty() ? "" : " (board " + board + ")"));
  return true;
}

// Runs commands until the end, a quit or a failure; returns the exit code.
int RunAll(regdesk::DeskSession& session, const std::vector<NumberedCommand>& commands, const std::string& where) {
  const regdesk::SessionRun run =
      regdesk::RunSession(session, commands, g_json, [](const std::string& text) { std::fputs(text.c_str(), stdout); });
  if (run.failed) {
    Report(run.error, run.line, where);
    return kExitFailure;
  }
  if (!run.confirmed) {
    Report(kUnconfirmedEnd);
    return kExitFailure;
  }
  return kExitDone;
}

// Commands line by line from standard input; `interactive` prompts, and keeps going after a
// mistake. Each line's results are flushed before the next line is read, so that a program
// driving regdesk through a pipe sees them.
int RunLines(regdesk::DeskSession& session, bool interactive) {
  const std::string where = "<stdin>";
  std::string line;
  for (std::size_t number = 1;; ++number) {
    if (interactive) std::fputs("regdesk> ", stdout);
    std::fflush(stdout);
    errno = 0;
    const LineRead result = ReadLine(stdin, number, line);
    if (result == LineRead::kEnd) break;
    if (result != LineRead::kLine) {
      const int status = LineRefusal(result, where, number);
      if (!interactive) return status;
      if (result == LineRead::kReadError) return status;
      continue;
    }
    for (const auto& words : regdesk::SplitCommands(line)) {
      DeskCommand command;
      std::string error;
      if (!regdesk::ParseCommand(words, command, error)) {
        Report(error, interactive ? 0 : number, where);
        if (interactive) continue;
        return kExitUsage;
      }
      const Outcome outcome = regdesk::RunCommand(session, command, g_json, stdout);
      if (outcome == Outcome::kStreamFailed || (outcome == Outcome::kRefused && !interactive)) {
        Report(session.error, interactive ? 0 : number, where);
        return kExitFailure;
      }
      if (outcome == Outcome::kRefused) Report(session.error);
      if (session.ended) return kExitDone;  // quit, or raw 7
    }
  }
  if (interactive) std::fputs("\n", stdout);
  return kExitDone;
}

// The parser's refusal in the kit's words; none of its own sentences reaches the user.
std::string PlainRefusal(const CLI::ParseError& e) {
  std::string text = e.what();
  // --wait's check words its own refusal.
  if (e.get_name() == "ValidationError") return text;
  if (std::string plain = dispkit::PlainOptionMismatch(text); plain != text) return plain;
  // "Could not convert: --version = x": a flag given a value.
  if (e.get_name() == "ConversionError" && text.starts_with("Could not convert: ")) {
    const std::string rest = text.substr(std::strlen("Could not convert: "));
    return rest.substr(0, rest.find(" = ")) + " takes no value";
  }
  return "the command line does not parse; --help lists the options";
}

// ---- Many boards: one command file run on each, every result naming its board ----

constexpr std::size_t kMaxBoards = 1024;

// The boards --boards asks for: a count, or names.
struct BoardsWanted {
  std::size_t count = 0;
  std::vector<std::string> names;  // empty: any `count` boards
};

bool ParseBoards(const std::string& text, BoardsWanted& wanted, std::string& error) {
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
    const unsigned long long count = text.size() > 5 ? kMaxBoards + 1 : std::stoull(text);
    if (count == 0 || count > kMaxBoards) {
      error = "--boards " + text + ": from 1 to " + std::to_string(kMaxBoards) + " boards";
      return false;
    }
    wanted.count = static_cast<std::size_t>(count);
    return true;
  }
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = text.find(',', from);
    const std::string name = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    if (!IsBoardName(name)) {
      error = "--boards: '" + name.substr(0, kMaxNameBytes) +
              "' is not a board name (1-64 letters, digits, '-', '_', '.'; names separated by ',')";
      return false;
    }
    if (std::ranges::find(wanted.names, name) != wanted.names.end()) {
      error = "--boards names board " + name + " twice";
      return false;
    }
    wanted.names.push_back(name);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  if (wanted.names.size() > kMaxBoards) {
    error = "--boards: at most " + std::to_string(kMaxBoards) + " boards";
    return false;
  }
  wanted.count = wanted.names.size();
  return true;
}

// Every line of `text` with its board: "board3: 0x29", or {"board":"board3",...} in JSON.
std::string WithBoard(const std::string& board, const std::string& text) {
  std::string out;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size() - 1;
    const std::string line = text.substr(from, end + 1 - from);
    if (g_json && line.starts_with("{")) {
      out += "{\"board\":\"" + board + "\"" + (line.starts_with("{}") ? "" : ",") + line.substr(1);
    } else {
      out += board + ": " + line;
    }
    from = end + 1;
  }
  return out;
}

struct Board {
  enum class State { kAwaited, kRefused, kRunning, kRan };
  explicit Board(std::string board) : name(std::move(board)) {}
  std::string name;
  State state = State::kAwaited;
  std::string refusal;  // the last reason it was refused for
  regdesk::SessionRun run;
  double seconds = 0;
};

class BoardDesk {
 public:
  BoardDesk(const Options& options, const BoardsWanted& wanted, const std::vector<NumberedCommand>& commands,
            int timeout_ms)
      : options_(options), wanted_(wanted), commands_(commands), timeout_ms_(timeout_ms) {
    boards_.reserve(wanted.count);
    for (const std::string& name : wanted.names) boards_.emplace_back(name);
  }

  int Serve(const SecretKey& key) {
    AgentWait wait = KeyedWait(options_, key);
    wait.listener = Listen(options_, wanted_.names.empty() ? (std::to_string(wanted_.count) + " boards").c_str()
                                                           : ("boards " + options_.boards).c_str());
    if (wait.listener < 0) return kExitFailure;
    // The board's name decides first: one not expected, or already served, is refused
    // before any key is looked at.
    wait.lookup = [this, lookup = wait.lookup, &key](const std::string& name, SecretKey& board_key,
                                                     std::string& reason) {
      if (!Admits(name, reason)) return false;
      if (lookup) return lookup(name, board_key, reason);
      std::copy(key.bytes.begin(), key.bytes.end(), board_key.bytes.begin());
      return true;
    };
    wait.service = regdesk::AgentService();
    wait.handshake_ms = std::min(timeout_ms_, regdesk::kHandshakeLimitMs);
    wait.wait_ms = WaitMs(options_);
    wait.say = [](const std::string& line) {
      const std::lock_guard<std::mutex> hold(output_lock_);
      Say(line);
    };
    regdesk::AgentEvents events;
    events.served = [this](std::unique_ptr<Channel> channel, const std::string& peer) {
      Start(std::move(channel), peer);
    };
    events.refused = [this](const std::string& name, const std::string& reason) { Refused(name, reason); };
    events.done = [this] { return AllConnected(); };
    std::string error;
    const bool all = regdesk::ServeAgentsOn(wait, events, error);
    for (std::thread& session : sessions_) session.join();
    if (!all)
      Say(error == "no agent connected within the time limit" ? "not every board connected within the time limit"
                                                              : error);
    return Summary();
  }

 private:
  Board* Find(const std::string& name) {
    for (Board& board : boards_) {
      if (board.name == name) return &board;
    }
    return nullptr;
  }

  bool Admits(const std::string& name, std::string& reason) {
    const std::lock_guard<std::mutex> hold(lock_);
    const Board* board = Find(name);
    if (!name.empty() && board == nullptr && !wanted_.names.empty()) {
      reason = "board " + name + " is not among --boards";
      return false;
    }
    if (board != nullptr && board->state == Board::State::kRunning) {
      reason = "board " + name + " is in a session already";
      return false;
    }
    if (board != nullptr && board->state == Board::State::kRan) {
      reason = "board " + name + " has run the commands already";
      return false;
    }
    return true;
  }

  void Refused(const std::string& name, const std::string& reason) {
    if (name.empty()) return;
    const std::lock_guard<std::mutex> hold(lock_);
    Board* board = Find(name);
    if (board == nullptr) {
      if (!wanted_.names.empty() || boards_.size() >= wanted_.count) return;
      boards_.emplace_back(name);
      board = &boards_.back();
    }
    if (board->state == Board::State::kRunning || board->state == Board::State::kRan) return;
    board->state = Board::State::kRefused;
    board->refusal = reason;
  }

  // A count of boards is reached by the boards that came, served or refused; named boards
  // each wait for their session.
  bool AllConnected() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (wanted_.names.empty()) return boards_.size() >= wanted_.count;
    return std::ranges::all_of(boards_, [](const Board& board) {
      return board.state == Board::State::kRunning || board.state == Board::State::kRan;
    });
  }

  void Start(std::unique_ptr<Channel> channel, const std::string& peer) {
    const std::string name = channel->BoardName();
    std::size_t index = 0;
    {
      const std::lock_guard<std::mutex> hold(lock_);
      Board* board = Find(name);
      std::string reason;
      if (board == nullptr && (name.empty() || boards_.size() >= wanted_.count)) {
        reason = name.empty() ? "the agent gave no board name (regagent --name NAME)" : "every board has come";
      } else if (board != nullptr && board->state >= Board::State::kRunning) {
        reason = "board " + name + " is in a session already";
      }
      if (!reason.empty()) {
        // Dropped without the stream's end, so that the agent does not take it for a session.
        const std::lock_guard<std::mutex> say(output_lock_);
        Say("refused " + (name.empty() ? peer : "board " + name + " from " + peer) + ": " + reason);
        return;
      }
      if (board == nullptr) {
        boards_.emplace_back(name);
        board = &boards_.back();
      }
      board->state = Board::State::kRunning;
      index = static_cast<std::size_t>(board - boards_.data());
    }
    {
      const std::lock_guard<std::mutex> say(output_lock_);
      Say("board " + name + " connected from " + peer);
    }
    sessions_.emplace_back([this, index, name, channel = std::move(channel)]() mutable {
      regdesk::DeskSession session;
      session.channel = std::move(channel);
      session.reply_timeout_ms = timeout_ms_;
      const long long started = NowMs();
      const regdesk::SessionRun run = regdesk::RunSession(session, commands_, g_json, [&](const std::string& text) {
        const std::string lines = WithBoard(name, text);
        const std::lock_guard<std::mutex> hold(output_lock_);
        std::fputs(lines.c_str(), stdout);
      });
      if (run.failed || !run.confirmed) {
        const std::string where = options_.file_given ? (options_.file == "-" ? "<stdin>" : options_.file) : "";
        const std::string reason = run.failed ? run.error : kUnconfirmedEnd;
        const std::size_t line = run.failed ? run.line : 0;
        const std::lock_guard<std::mutex> hold(output_lock_);
        Say(name + ": " + (line > 0 && !where.empty() ? where + ":" + std::to_string(line) + ": " : "") + reason);
        if (g_json) std::fputs(WithBoard(name, regdesk::JsonError(reason, line)).c_str(), stdout);
      }
      const std::lock_guard<std::mutex> hold(lock_);
      Board& board = boards_[index];
      board.run = run;
      board.seconds = static_cast<double>(NowMs() - started) / 1000;
      board.state = Board::State::kRan;
    });
  }

  // One line for each board on standard error; the exit code.
  int Summary() {
    std::size_t whole = 0;
    std::vector<std::string> lines;
    for (const Board& board : boards_) {
      char text[512];
      switch (board.state) {
        case Board::State::kRan: {
          const bool ok = !board.run.failed && board.run.confirmed;
          whole += ok ? 1 : 0;
          std::snprintf(text, sizeof text, "%s: %zu of %zu commands, %d failure%s, end %s, %.3f s", board.name.c_str(),
                        board.run.commands, commands_.size(), board.run.failed ? 1 : 0, board.run.failed ? "" : "s",
                        board.run.confirmed ? "confirmed" : "not confirmed", board.seconds);
          lines.push_back(text);
          break;
        }
        case Board::State::kRefused: lines.push_back(board.name + ": refused (" + board.refusal + ")"); break;
        default: lines.push_back(board.name + ": did not connect"); break;
      }
    }
    if (boards_.size() < wanted_.count) {
      lines.push_back(std::to_string(wanted_.count - boards_.size()) + " more board" +
                      (wanted_.count - boards_.size() == 1 ? "" : "s") + " did not connect");
    }
    Say("summary: " + std::to_string(whole) + " of " + std::to_string(wanted_.count) +
        " boards ran the whole file and confirmed its end");
    for (const std::string& line : lines) Say("  " + line);
    return whole == wanted_.count ? kExitDone : kExitFailure;
  }

  const Options& options_;
  const BoardsWanted& wanted_;
  const std::vector<NumberedCommand>& commands_;
  int timeout_ms_;
  std::mutex lock_;  // boards_
  // boards_ never grows past wanted_.count, so that a session's Board stays where it is.
  std::vector<Board> boards_;
  std::vector<std::thread> sessions_;
  static inline std::mutex output_lock_;  // standard output and standard error
};

// `regdesk view ...`: the view's words checked, and the view able to open, before the agent
// is waited for. kExitDone, or the exit code of the refusal.
int PrepareView(const Options& options, regdesk::DeskView& view) {
  std::string error;
  if (options.file_given) {
    Report("view takes no commands: give it without -f");
    return kExitUsage;
  }
  if (!regdesk::ParseDeskView({options.words.begin() + 1, options.words.end()}, view, error)) {
    Report(error);
    return kExitUsage;
  }
  dispkit::view::ViewOptions check;
  check.png = view.png;
  if (dispkit::view::CheckRegisterView(check, error) != 0) {
    Report(error);
    return kExitFailure;
  }
  return kExitDone;
}

int RunView(regdesk::DeskSession& session, const regdesk::DeskView& view, const Options& options) {
  std::string error;
  if (regdesk::RunDeskView(session, view, "agent for " + options.listen, error) == 0) return kExitDone;
  Report(error);
  return kExitFailure;
}

// Everything after the options: commands parsed, the agents waited for, the sessions run.
int Run(const Options& options) {
  if (!options.words.empty() && options.words[0] == "keygen") return RunKeygen(options);
  const bool view = !options.words.empty() && options.words[0] == "view";
  regdesk::DeskView desk_view;
  if (view) {
    if (const int status = PrepareView(options, desk_view); status != kExitDone) return status;
  }
  std::vector<NumberedCommand> commands;
  if (!options.words.empty() && options.file_given) {
    Report("give commands on the command line or with -f, not both");
    return kExitUsage;
  }
  if (options.file_given && options.file.empty()) {
    Report("-f needs a file name ('-' for standard input), not an empty one");
    return kExitUsage;
  }
  BoardsWanted wanted;
  const bool many = !options.boards.empty();
  std::string error;
  if (many && !ParseBoards(options.boards, wanted, error)) {
    Report(error);
    return kExitUsage;
  }
  if (many && view) {
    Report("view shows one board: give it without --boards");
    return kExitUsage;
  }
  if (many && options.words.empty() && !options.file_given) {
    Report("--boards runs the same commands on every board: give them on the command line or with -f FILE");
    return kExitUsage;
  }
  if (options.key_given && !options.keys_dir.empty()) {
    Report("give one key for every board (--key) or a key file for each (--keys), not both");
    return kExitUsage;
  }
  if (!options.keys_dir.empty()) {
    struct stat info {};
    errno = 0;
    if (stat(options.keys_dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      Report("--keys " + options.keys_dir + ": " + (errno == 0 ? "not a folder" : std::strerror(errno)));
      return kExitUsage;
    }
  }
  std::string joined;
  for (const std::string& word : options.words) joined += (joined.empty() ? "" : " ") + word;
  if (!view && !ParseLine(joined, 0, "", commands)) return kExitUsage;
  // With many boards, standard input too is read whole first: every board runs the same.
  const bool from_file = options.file_given && (options.file != "-" || many);
  if (from_file) {
    if (const int status = ParseFile(options.file, commands); status != kExitDone) return status;
  }
  // Nothing but help needs no agent: list the commands and stop.
  if (!commands.empty() &&
      std::ranges::all_of(commands, [](const NumberedCommand& c) { return c.command.verb == regdesk::Verb::kHelp; })) {
    for (std::size_t i = 0; i < commands.size(); ++i) regdesk::PrintHelp(stdout, options.json);
    return kExitDone;
  }
  Endpoint endpoint;
  if (!ParseEndpoint(options.listen, endpoint, error)) {
    Report("--listen: " + error);
    return kExitUsage;
  }

  GuardKeyHolder();
  SecretKey key;
  if (options.keys_dir.empty() && !ReadKey(options.key_path, key)) return kExitFailure;
  int timeout_ms = kDefaultTimeoutMs;
  if (!TimeoutSetting(timeout_ms, error)) Say(error);

  if (many) return BoardDesk(options, wanted, commands, timeout_ms).Serve(key);

  regdesk::DeskSession session;
  session.reply_timeout_ms = timeout_ms;
  if (!WaitForAgent(options, key, timeout_ms, session)) return kExitFailure;

  int status = kExitDone;
  if (view) {
    status = RunView(session, desk_view, options);
  } else if (!options.words.empty() || from_file) {
    status = RunAll(session, commands, from_file ? options.file : "");
  } else {
    status = RunLines(session, !options.file_given && isatty(STDIN_FILENO));
  }
  if (status != kExitDone) {
    regdesk::EndSession(session);  // the failure is told; what waited for the agent stays unprinted
    return status;
  }
  // Writes have no answer: only the agent's end of the stream says that it carried out all.
  if (!regdesk::FinishSession(session, stdout)) {
    Report(kUnconfirmedEnd);
    return kExitFailure;
  }
  return kExitDone;
}

constexpr const char* kEnvironmentHelp =
    "\nEnvironment:\n"
    "  CETLSTUB_PEER     the address to listen on when --listen is not given (default 127.0.0.1:5101)\n"
    "  CETLSTUB_KEY      the key file when --key is not given\n"
    "                    (default ${XDG_CONFIG_HOME:-~/.config}/dispkit/transport.key)\n"
    "  CETLSTUB_TIMEOUT  seconds for the handshake and for each answer of the agent (default 10)\n";

}  // namespace

int RunRegdesk(int argc, char** argv) {
  dispkit::KeepStandardStreamsOpen();
  Options options;
  CLI::App app{
      "regdesk: the desktop side of regagent. Waits for one agent, then reads and writes the board's\n"
      "registers through it. Commands come from the command line (several separated by ';'),\n"
      "from a file (-f) or from an interactive prompt; the session ends with the quit command.\n"
      "With --boards it serves many boards at once, each with its own key file (--keys).\n"
      "regdesk keygen NAME [--keys DIR] makes board NAME's key file.\n"
      "regdesk view [--interval MS] [--png FILE] [pci ID]... shows the board in a window instead.\n\n" +
      std::string(regdesk::CommandHelp())};
  app.footer(kEnvironmentHelp);
  app.add_option("--listen", options.listen, "address to wait on, HOST:PORT (default $CETLSTUB_PEER or 127.0.0.1:5101)")
      ->type_name("ADDR");
  app.add_option("--key", options.key_path,
                 "key file shared with the agent (default $CETLSTUB_KEY or "
                 "${XDG_CONFIG_HOME:-~/.config}/dispkit/transport.key); created when missing")
      ->type_name("FILE");
  app.add_option("--keys", options.keys_dir,
                 "folder of the boards' key files, DIR/NAME.key for board NAME (regagent --name), in place of --key")
      ->type_name("DIR");
  app.add_option("--boards", options.boards,
                 "serve N boards at once, or the boards NAME,NAME,...; each runs the same commands, every result "
                 "names its board, and a summary follows")
      ->type_name("N|NAMES");
  app.add_option("-f,--file", options.file, "read commands from FILE ('-' for standard input)")->type_name("FILE");
  app.add_flag("--json", options.json, "print one JSON object per result, refusals and errors included (JSON Lines)");
  app.add_option(
         "--wait", options.wait_seconds,
         "give up when no agent has connected within SECONDS (0-86400; by default, and with 0, wait without limit)")
      ->type_name("SECONDS")
      ->check(CLI::Validator(
          [](std::string& text) {
            char* end = nullptr;
            const double seconds = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || !(seconds >= 0 && seconds <= 86400))
              return text + " is not a number of seconds from 0 to 86400";
            return std::string();
          },
          ""));
  app.set_version_flag("--version", dispkit::VersionText("regdesk"));
  app.prefix_command();
  int status = kExitDone;
  try {
    app.parse(argc, argv);
    options.file_given = app.count("--file") > 0;
    options.key_given = app.count("--key") > 0;
    options.words = app.remaining();
    g_json = options.json;
    if (!options.words.empty() && options.words[0].size() > 1 && options.words[0][0] == '-') {
      Report("unknown option " + options.words[0] + " (--help lists them)");
      status = kExitUsage;
    }
    // Everything after the first command word is the commands' own; one of regdesk's options
    // there would otherwise be refused as a malformed command.
    const bool keygen = !options.words.empty() && options.words[0] == "keygen";
    for (const std::string& word : options.words) {
      if (status == kExitDone && !keygen && app.get_option_no_throw(word) != nullptr) {
        Report(word + " is regdesk's option: give it before the commands");
        status = kExitUsage;
      }
    }
    if (status == kExitDone) status = Run(options);
  } catch (const CLI::CallForHelp& e) {
    status = app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    status = app.exit(e);
  } catch (const CLI::ParseError& e) {
    Say(PlainRefusal(e));
    status = kExitUsage;
  }
  // Results that never reached their file (a full disk, /dev/full) are a failure.
  if (!dispkit::FinishStandardOutput("regdesk") && status == kExitDone) status = kExitFailure;
  return status;
}

// What escapes every refusal above (memory running out, say) still ends in one line.
int main(int argc, char** argv) {
  try {
    return RunRegdesk(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "regdesk: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "regdesk: an unexpected failure\n");
  }
  return 1;
}
