// regdesk: the desktop side of regagent's stream. Waits for one agent and carries out register commands on it.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "platform/option_words.h"
#include "platform/standard_streams.h"
#include "regdesk/agent_wait.h"
#include "regdesk/desk_client.h"
#include "regdesk/desk_commands.h"

namespace {

using namespace dispkit::transport;
using regdesk::DeskCommand;
using regdesk::Outcome;

constexpr int kExitDone = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void Say(const std::string& line) { std::fprintf(stderr, "regdesk: %s\n", line.c_str()); }

struct Options {
  std::string listen = PeerSetting();
  std::string key_path = KeyPathSetting();
  std::string file;
  bool json = false;
  double wait_seconds = 0;
  std::vector<std::string> words;
};

// Parses every line of `lines` up front, so that a mistake stops the run before an agent is touched.
bool ParseAll(const std::vector<std::string>& lines, const std::string& where, std::vector<DeskCommand>& commands) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (const auto& words : regdesk::SplitCommands(lines[i])) {
      DeskCommand command;
      std::string error;
      if (!regdesk::ParseCommand(words, command, error)) {
        Say(where.empty() ? error : where + ":" + std::to_string(i + 1) + ": " + error);
        return false;
      }
      commands.push_back(command);
    }
  }
  return true;
}

bool ReadKey(const std::string& path, SecretKey& key) {
  std::string error;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 && errno == ENOENT) {
    if (!CreateKeyFile(path, error)) {
      Say(error);
      return false;
    }
    Say("created key file " + path + " (mode 0600); give the agent the same file (CETLSTUB_KEY)");
  }
  if (!LoadKey(path, key, error)) {
    Say(error);
    return false;
  }
  return true;
}

// Listens, then takes the first peer that completes the handshake; peers that fail it are
// refused with a line each, and none of them holds up the others.
bool WaitForAgent(const Options& options, const SecretKey& key, int timeout_ms, regdesk::DeskSession& session) {
  Endpoint endpoint;
  std::string error, bound;
  if (!ParseEndpoint(options.listen, endpoint, error)) return false;
  if (!IsLoopback(endpoint)) {
    Say("warning: listening on " + FormatEndpoint(endpoint) + ", which other hosts may reach");
  }
  regdesk::AgentWait wait;
  wait.listener = ListenOn(endpoint, bound, error);
  if (wait.listener < 0) {
    Say(error);
    return false;
  }
  Say("waiting for an agent on " + bound);
  wait.key = &key;
  wait.service = regdesk::AgentService();
  wait.handshake_ms = std::min(timeout_ms, regdesk::kHandshakeLimitMs);
  wait.wait_ms = options.wait_seconds > 0 ? static_cast<int>(std::llround(options.wait_seconds * 1000)) : -1;
  wait.say = Say;
  std::string peer;
  session.channel = regdesk::WaitForAgentOn(wait, peer, error);
  if (!session.channel) {
    Say(error);
    return false;
  }
  Say("agent connected from " + peer);
  return true;
}

// Runs commands until the end, a quit or a failure; returns the exit code.
int RunAll(regdesk::DeskSession& session, const std::vector<DeskCommand>& commands, bool json) {
  for (const DeskCommand& command : commands) {
    const Outcome outcome = regdesk::RunCommand(session, command, json, stdout);
    if (outcome != Outcome::kDone) {
      Say(session.error);
      return kExitFailure;
    }
    if (session.ended) break;  // quit, or raw 7
  }
  return kExitDone;
}

// Commands line by line from a stream; `interactive` prompts, and keeps going after a mistake.
int RunLines(regdesk::DeskSession& session, std::istream& in, const std::string& where, bool interactive, bool json) {
  std::string line;
  for (std::size_t number = 1;; ++number) {
    if (interactive) {
      std::fputs("regdesk> ", stdout);
      std::fflush(stdout);
    }
    if (!std::getline(in, line)) break;
    for (const auto& words : regdesk::SplitCommands(line)) {
      DeskCommand command;
      std::string error;
      if (!regdesk::ParseCommand(words, command, error)) {
        Say(interactive ? error : where + ":" + std::to_string(number) + ": " + error);
        if (interactive) continue;
        return kExitUsage;
      }
      const Outcome outcome = regdesk::RunCommand(session, command, json, stdout);
      if (outcome == Outcome::kStreamFailed || (outcome == Outcome::kRefused && !interactive)) {
        Say(session.error);
        return kExitFailure;
      }
      if (outcome == Outcome::kRefused) Say(session.error);
      if (session.ended) return kExitDone;  // quit, or raw 7
    }
  }
  if (interactive) std::fputs("\n", stdout);
  return kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  dispkit::KeepStandardStreamsOpen();
  Options options;
  CLI::App app{"regdesk: the desktop side of regagent. Waits for one agent, then reads and writes the board's\n"
               "registers through it. Commands come from the command line (several separated by ';'),\n"
               "from a file (-f) or from an interactive prompt; the session ends with the quit command.\n\n" +
               std::string(regdesk::CommandHelp())};
  app.add_option("--listen", options.listen, "address to wait on, HOST:PORT (default $CETLSTUB_PEER or 127.0.0.1:5101)")
      ->type_name("ADDR");
  app.add_option("--key", options.key_path, "key file shared with the agent (default $CETLSTUB_KEY or "
                                             "${XDG_CONFIG_HOME:-~/.config}/dispkit/transport.key); created when missing")
      ->type_name("FILE");
  app.add_option("-f,--file", options.file, "read commands from FILE ('-' for standard input)")->type_name("FILE");
  app.add_flag("--json", options.json, "print one JSON object per result");
  app.add_option("--wait", options.wait_seconds,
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
  app.set_version_flag("--version", "regdesk (dispkit) " DISPKIT_VERSION);
  app.prefix_command();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    Say(dispkit::PlainOptionMismatch(e.what()));
    return kExitUsage;
  }
  options.words = app.remaining();
  if (!options.words.empty() && options.words[0].size() > 1 && options.words[0][0] == '-') {
    Say("unknown option " + options.words[0] + " (--help lists them)");
    return kExitUsage;
  }
  // Everything after the first command word is the commands' own; one of regdesk's options
  // there would otherwise be refused as a malformed command.
  for (const std::string& word : options.words) {
    if (app.get_option_no_throw(word) != nullptr) {
      Say(word + " is regdesk's option: give it before the commands");
      return kExitUsage;
    }
  }

  std::vector<DeskCommand> commands;
  if (!options.words.empty() && !options.file.empty()) {
    Say("give commands on the command line or with -f, not both");
    return kExitUsage;
  }
  std::string joined;
  for (const std::string& word : options.words) joined += (joined.empty() ? "" : " ") + word;
  if (!ParseAll({joined}, "", commands)) return kExitUsage;
  std::ifstream file;
  if (!options.file.empty() && options.file != "-") {
    // A directory opens, and would read as a file without commands.
    struct stat info {};
    if (stat(options.file.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      Say("cannot read " + options.file + ": it is a directory");
      return kExitUsage;
    }
    errno = 0;
    file.open(options.file);
    if (!file) {
      Say("cannot read " + options.file + ": " + std::strerror(errno != 0 ? errno : EIO));
      return kExitUsage;
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    if (!ParseAll(lines, options.file, commands)) return kExitUsage;
  }
  // Nothing but help needs no agent: list the commands and stop.
  if (!commands.empty() && std::ranges::all_of(commands, [](const DeskCommand& c) { return c.verb == regdesk::Verb::kHelp; })) {
    for (std::size_t i = 0; i < commands.size(); ++i) regdesk::PrintHelp(stdout, options.json);
    return kExitDone;
  }
  Endpoint endpoint;
  std::string error;
  if (!ParseEndpoint(options.listen, endpoint, error)) {
    Say("--listen: " + error);
    return kExitUsage;
  }

  SecretKey key;
  if (!ReadKey(options.key_path, key)) return kExitFailure;
  int timeout_ms = kDefaultTimeoutMs;
  if (!TimeoutSetting(timeout_ms, error)) Say(error);

  regdesk::DeskSession session;
  session.reply_timeout_ms = timeout_ms;
  if (!WaitForAgent(options, key, timeout_ms, session)) return kExitFailure;

  int status = kExitDone;
  if (!options.words.empty() || file.is_open()) {
    status = RunAll(session, commands, options.json);
  } else {
    const bool interactive = options.file.empty() && isatty(STDIN_FILENO);
    status = RunLines(session, std::cin, "<stdin>", interactive, options.json);
  }
  regdesk::EndSession(session);
  return status;
}
