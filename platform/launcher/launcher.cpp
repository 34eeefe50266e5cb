// The platform's main for every program: reads the platform options, sets up backend, trace, registry and dialog front-end, runs WinMain.
// SPDX-License-Identifier: MIT
#include "platform/launcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "platform/backend.h"
#include "platform/board_directory.h"
#include "platform/ce.h"
#include "platform/dialog_frontend.h"
#include "platform/option_words.h"
#include "platform/output_check.h"
#include "platform/quoted_text.h"
#include "platform/registry_store.h"
#include "platform/said_once.h"
#include "platform/standard_streams.h"
#include "platform/version.h"
#include "platform/trace.h"

namespace dispkit {
namespace {

struct LaunchOptions {
  std::string board_dir;
  std::string backend;
  std::string script_path;
  std::string trace_path;
  bool yes = false;
  bool force = false;
};

int Refuse(const ProgramInfo& program, const std::string& line, int exit_code = 2) {
  std::fprintf(stderr, "%s: %s\n", program.name, line.c_str());
  std::fflush(stderr);
  TraceClose();
  return exit_code;
}

// Whether both names lead to one file that exists (links and other spellings included).
bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

void TearDownBackend() {
  if (const PortBackend* backend = InstalledPortBackend()) {
    InstallPortBackend(nullptr);
    if (backend->cleanup != nullptr) backend->cleanup();
  }
}

struct OptionWord {
  const char* name;
  const char* value;  // the value's placeholder; null for a flag
};

// The first offender on the command line, as one line: an unknown option, a stray argument,
// an option without its value (at the end, or followed by another option) or one given twice;
// empty when there is none. Said here, in order, before a following option can be taken for
// a value.
std::string FirstCommandLineSlip(const std::vector<OptionWord>& options, int argc, char** argv) {
  auto named = [&](const std::string& word) -> const OptionWord* {
    for (const OptionWord& option : options) {
      const std::string name = option.name;
      if (word == name || (option.value != nullptr && word.rfind(name + "=", 0) == 0)) return &option;
    }
    return nullptr;
  };
  // --help and --version answer whatever else the line holds.
  for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
    const std::string word = argv[i];
    if (word == "--help" || word == "-h" || word == "--version") return "";
  }
  std::vector<const OptionWord*> seen;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") break;  // the end of the options: what follows is reported after parsing
    const OptionWord* option = named(word);
    if (option == nullptr && word.size() > 1 && word[0] == '-') return "unknown option " + QuotedWord(word);
    if (option == nullptr) return "unexpected argument " + QuotedWord(word) + ": the program takes only options";
    if (std::find(seen.begin(), seen.end(), option) != seen.end())
      return std::string(option->name) + " is given more than once";
    seen.push_back(option);
    if (option->value == nullptr || word != option->name) continue;  // a flag, or --name=VALUE
    const std::string next = i + 1 < argc ? argv[i + 1] : "";
    if (i + 1 == argc || named(next) != nullptr)
      return std::string(option->name) + " needs a value: " + option->name + " " + option->value;
    ++i;
  }
  return "";
}

// --help's list of the settings the program reads from its environment.
std::string EnvironmentHelp(const ProgramInfo& program) {
  std::string text =
      "Environment:\n"
      "  DISPKIT_BOARD    the default --board directory\n"
      "  XDG_STATE_HOME   where the default board lives without DISPKIT_BOARD (else $HOME/.local/state)\n"
      "  DISPKIT_BACKEND  the default --backend (else virtual)\n"
      "  DISPKIT_SYSFS_ROOT, DISPKIT_PORT_DEVICE\n"
      "                   the hardware backend's sysfs root (/sys) and port device (/dev/port)\n"
      "  DISPKIT_REPLAY_REGISTRY\n"
      "                   the registry a replayed run starts from (else a new board's)\n";
  if (program.environment != nullptr) {
    std::string own = program.environment;
    std::size_t from = 0;
    while (from < own.size()) {
      std::size_t end = own.find('\n', from);
      if (end == std::string::npos) end = own.size();
      text += "  " + own.substr(from, end - from) + "\n";
      from = end + 1;
    }
  }
  return text;
}

std::string DefaultBackendName(BackendTable backends) {
  if (const char* chosen = std::getenv("DISPKIT_BACKEND"); chosen != nullptr && *chosen != '\0') return chosen;
  return backends.empty() ? std::string() : backends.front()->name;
}

}  // namespace

int LaunchProgram(int argc, char** argv, const ProgramInfo& program, BackendTable backends) {
  KeepStandardStreamsOpen();
  LaunchOptions options;
  options.board_dir = DefaultBoardDirectory();
  options.backend = DefaultBackendName(backends);

  CLI::App app(std::string(program.name) + " - " + (program.summary ? program.summary : ""), program.name);
  app.set_version_flag("--version", VersionText(program.name), "Print the version and exit");
  app.set_help_flag("-h,--help", "Print this help and exit");
  app.add_option("--board", options.board_dir,
                 "The board directory: the virtual board, and the registry of every backend; a missing board "
                 "is created (default: $DISPKIT_BOARD, else ${XDG_STATE_HOME:-$HOME/.local/state}/dispkit/board)")
      ->type_name("DIR")
      ->default_str(options.board_dir);
  app.add_option("--backend", options.backend,
                 "What serves the port and bus accesses: virtual (the default), hardware, replay:TRACE; "
                 "help lists them (default: $DISPKIT_BACKEND, else virtual)")
      ->type_name("NAME");
  app.add_flag("-y,--yes", options.yes, "Hardware: answer yes to the question before the first write");
  app.add_flag("--force", options.force, "Hardware: go on without the display controller the programs look for");
  if (program.has_dialog) {
    app.add_option("--script", options.script_path,
                   "Drive the dialog from a script (- for standard input) instead of the window or prompt")
        ->type_name("FILE")
        ->check(CLI::Validator(
            [](std::string& path) {
              if (path == "-") return std::string();
              if (path.empty()) return std::string("the script file name is empty");
              // A directory opens and reads as an empty script: the dialog would just close.
              struct stat info {};
              if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                return "cannot read script file " + QuotedPath(path) + ": it is a directory";
              if (access(path.c_str(), R_OK) == 0) return std::string();
              return "cannot read script file " + QuotedPath(path) + ": " + std::strerror(errno);
            },
            ""));
  }
  app.add_option("--trace", options.trace_path, "Write every platform event to FILE")->type_name("FILE");
  std::vector<std::string> setting_values(program.settings.size());
  for (std::size_t i = 0; i < program.settings.size(); ++i) {
    const SettingOption& setting = program.settings[i];
    app.add_option(setting.name, setting_values[i], setting.help)->type_name(setting.value);
  }
  app.footer(EnvironmentHelp(program) +
             "\nExit status: the program's own; 2 for a bad option, an unusable board or backend, or a script "
             "error; 1 when the machine refused the hardware or the output could not be written; 3 when a "
             "replayed run went another way than its trace.");
  // What the launcher does not know is refused below, named by the first offender.
  app.allow_extras();

  std::vector<OptionWord> words = {{"--board", "DIR"}, {"--backend", "NAME"}, {"--trace", "FILE"},
                                   {"-y", nullptr},    {"--yes", nullptr},    {"--force", nullptr}};
  if (program.has_dialog) words.push_back({"--script", "FILE"});
  for (const SettingOption& setting : program.settings) words.push_back({setting.name, setting.value});
  if (const std::string slip = FirstCommandLineSlip(words, argc, argv); !slip.empty())
    return Refuse(program, slip + " (see --help)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // The help or the version that did not reach its file is a failure, as anywhere else.
    const int code = app.exit(e);
    return FinishStandardOutput(program.name) ? code : 1;
  } catch (const CLI::CallForVersion& e) {
    const int code = app.exit(e);
    return FinishStandardOutput(program.name) ? code : 1;
  } catch (const CLI::ParseError& e) {
    return Refuse(program, PlainOptionMismatch(e.what()) + " (see --help)");
  }
  std::vector<std::string> extra = app.remaining();
  std::erase(extra, "--");  // the end of the options, itself no argument
  if (!extra.empty()) {
    const std::string& first = extra.front();
    if (first.size() > 1 && first[0] == '-' && app.remaining().front() != "--")
      return Refuse(program, "unknown option " + QuotedWord(first) + " (see --help)");
    return Refuse(program,
                  "unexpected argument " + QuotedWord(first) + ": the program takes only options (see --help)");
  }

  if (options.backend == "help") {
    std::fputs(DescribeBackends(backends).c_str(), stdout);
    return FinishStandardOutput(program.name) ? 0 : 1;
  }
  BackendConfig config;
  const PortBackend* backend = FindBackend(backends, options.backend, config.argument);
  if (backend == nullptr) {
    // A name from the environment is said to be one: the command line shows no --backend.
    const bool from_environment = app.count("--backend") == 0;
    return Refuse(program, "unknown backend '" + QuotedWord(options.backend) + "'" +
                               (from_environment ? " in $DISPKIT_BACKEND" : "") + " (--backend help lists them)");
  }
  if (options.trace_path.empty() && app.count("--trace") > 0)
    return Refuse(program, "--trace: the file name is empty (see --help)");
  for (std::size_t i = 0; i < program.settings.size(); ++i) {
    const SettingOption& setting = program.settings[i];
    if (app.count(setting.name) == 0) continue;
    if (setting_values[i].empty())
      return Refuse(program, std::string(setting.name) + ": the value is empty (see --help)");
    setenv(setting.variable, setting_values[i].c_str(), 1);
  }

  // Opening the trace would add this run to the trace the replay is reading, or empty it.
  if (!options.trace_path.empty() && std::string_view(backend->name) == "replay" &&
      SameFile(options.trace_path, config.argument))
    return Refuse(program, "--trace " + options.trace_path +
                               " is the trace being replayed; record the replayed run into another file");
  std::string error;
  if (!options.trace_path.empty() && !TraceOpenFile(options.trace_path, error, true)) return Refuse(program, error);
  config.board_dir = options.board_dir;
  config.program = program.name;
  config.assume_yes = options.yes;
  config.force = options.force;
  config.input_is_script = options.script_path == "-";
  // Set before the backend, which may give the program a registry of its own (the replay does).
  RegistryUseFile(options.board_dir + "/registry.reg");
  BackendRefusal refusal;
  if (!backend->setup(config, refusal)) return Refuse(program, refusal.reason, refusal.exit_code);
  InstallPortBackend(backend);
  std::string line = std::string("backend ") + backend->name;
  if (backend->describe != nullptr) {
    if (const std::string detail = backend->describe(config); !detail.empty()) line += " " + detail;
  }
  TraceEvent(line);
  // Names the program, so that a replay can refuse the trace of another one.
  TraceEvent(std::string("program ") + program.name);
  BeginSaidOnce(program.name);

  int result = 0;
  try {
    if (program.has_dialog) ConfigureDialogFrontEnd(DialogFrontEndOptions{options.script_path, program.name});
    // The program sees no options: the platform's command line is empty.
    wchar_t command_line[1] = {L'\0'};
    result = WinMain(reinterpret_cast<HINSTANCE>(const_cast<void*>(program.resources)), nullptr, command_line, 1);
  } catch (const ScriptError& e) {
    std::fflush(stdout);
    TearDownBackend();
    std::fprintf(stderr, "%s: %s\n", program.name, e.what());
    TraceClose();
    return 2;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    TearDownBackend();
    return Refuse(program, e.what());
  }
  TearDownBackend();
  TraceClose();
  // A dump or message that never reached its file is no success.
  if (!FinishStandardOutput(program.name) && result == 0) result = 1;
  return result;
}

}  // namespace dispkit
