// regdesk: the desktop side of regagent's stream. Waits for one agent and carries out register commands on it.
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

#include "platform/option_words.h"
#include "platform/output_check.h"
#include "platform/standard_streams.h"
#include "platform/version.h"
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
  std::string file;
  bool file_given = false;
  bool json = false;
  double wait_seconds = 0;
  std::vector<std::string> words;
};

// A command and the line it came from (0: the command line).
struct NumberedCommand {
  DeskCommand command;
  std::size_t line = 0;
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
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) {
    Report("cannot read " + path + ": " + std::strerror(errno != 0 ? errno : EIO));
    return kExitUsage;
  }
  int status = kExitDone;
  std::string line;
  for (std::size_t number = 1; status == kExitDone; ++number) {
    errno = 0;
    const LineRead result = ReadLine(file, number, line);
    if (result == LineRead::kEnd) break;
    if (result != LineRead::kLine) {
      status = LineRefusal(result, path, number);
    } else if (!ParseLine(line, number, path, commands)) {
      status = kExitUsage;
    }
  }
  std::fclose(file);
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
    Report(error);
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
    Report(error);
    return false;
  }
  Say("agent connected from " + peer);
  return true;
}

// Runs commands until the end, a quit or a failure; returns the exit code.
int RunAll(regdesk::DeskSession& session, const std::vector<NumberedCommand>& commands, const std::string& where) {
  for (const NumberedCommand& numbered : commands) {
    const Outcome outcome = regdesk::RunCommand(session, numbered.command, g_json, stdout);
    if (outcome != Outcome::kDone) {
      Report(session.error, numbered.line, where);
      return kExitFailure;
    }
    if (session.ended) break;  // quit, or raw 7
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

// Everything after the options: commands parsed, the agent waited for, the session run.
int Run(const Options& options) {
  std::vector<NumberedCommand> commands;
  if (!options.words.empty() && options.file_given) {
    Report("give commands on the command line or with -f, not both");
    return kExitUsage;
  }
  if (options.file_given && options.file.empty()) {
    Report("-f needs a file name ('-' for standard input), not an empty one");
    return kExitUsage;
  }
  std::string joined;
  for (const std::string& word : options.words) joined += (joined.empty() ? "" : " ") + word;
  if (!ParseLine(joined, 0, "", commands)) return kExitUsage;
  const bool from_file = options.file_given && options.file != "-";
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
  std::string error;
  if (!ParseEndpoint(options.listen, endpoint, error)) {
    Report("--listen: " + error);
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
  if (!options.words.empty() || from_file) {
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
      "from a file (-f) or from an interactive prompt; the session ends with the quit command.\n\n" +
      std::string(regdesk::CommandHelp())};
  app.footer(kEnvironmentHelp);
  app.add_option("--listen", options.listen, "address to wait on, HOST:PORT (default $CETLSTUB_PEER or 127.0.0.1:5101)")
      ->type_name("ADDR");
  app.add_option("--key", options.key_path,
                 "key file shared with the agent (default $CETLSTUB_KEY or "
                 "${XDG_CONFIG_HOME:-~/.config}/dispkit/transport.key); created when missing")
      ->type_name("FILE");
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
    options.words = app.remaining();
    g_json = options.json;
    if (!options.words.empty() && options.words[0].size() > 1 && options.words[0][0] == '-') {
      Report("unknown option " + options.words[0] + " (--help lists them)");
      status = kExitUsage;
    }
    // Everything after the first command word is the commands' own; one of regdesk's options
    // there would otherwise be refused as a malformed command.
    for (const std::string& word : options.words) {
      if (status == kExitDone && app.get_option_no_throw(word) != nullptr) {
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
