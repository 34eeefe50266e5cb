// The platform's main for every program: reads the platform options, sets up board, trace, registry and dialog front-end, runs WinMain.
#include "platform/launcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "board/virtual_board.h"
#include "platform/backend.h"
#include "platform/ce.h"
#include "platform/dialog_frontend.h"
#include "platform/option_words.h"
#include "platform/registry_store.h"
#include "platform/standard_streams.h"
#include "platform/trace.h"

namespace dispkit {
namespace {

struct LaunchOptions {
  std::string board_dir;
  std::string script_path;
  std::string trace_path;
};

int Refuse(const ProgramInfo& program, const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", program.name, line.c_str());
  std::fflush(stderr);
  TraceClose();
  return 2;
}

// Opens (or creates) the board and installs its backend; false with one line in `error`.
bool SetUpBoard(const ProgramInfo& program, const std::string& dir, std::string& error) {
  bool created = false;
  if (!board::EnsureBoard(dir, created, error)) return false;
  if (created) {
    std::fprintf(stderr, "%s: created a new board in %s (profile %s)\n", program.name, dir.c_str(),
                 board::ProfileName(board::Profile::kFamily0));
    std::fflush(stderr);
  }
  const PortBackend& backend = board::kVirtualBoardBackend;
  if (!backend.setup(BackendConfig{dir}, error)) return false;
  InstallPortBackend(&backend);
  TraceEvent(std::string("backend ") + backend.name + " " + dir);
  return true;
}

void TearDownBoard() {
  if (const PortBackend* backend = InstalledPortBackend()) {
    InstallPortBackend(nullptr);
    if (backend->cleanup != nullptr) backend->cleanup();
  }
}

struct ValueOption {
  const char* name;
  const char* value;
};

// The first offender on the command line, as one line: an unknown option, a stray argument,
// an option without its value (at the end, or followed by another option) or one given twice;
// empty when there is none. Said here, in order, before a following option can be taken for
// a value.
std::string FirstCommandLineSlip(const std::vector<ValueOption>& options, int argc, char** argv) {
  auto named = [&](const std::string& word) -> const ValueOption* {
    for (const ValueOption& option : options) {
      const std::string name = option.name;
      if (word == name || word.rfind(name + "=", 0) == 0) return &option;
    }
    return nullptr;
  };
  // --help and --version answer whatever else the line holds.
  for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "--version") return "";
  }
  std::vector<const ValueOption*> seen;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") break;  // the end of the options: what follows is reported after parsing
    const ValueOption* option = named(word);
    if (option == nullptr && word.size() > 1 && word[0] == '-') return "unknown option " + word;
    if (option == nullptr) return "unexpected argument " + word + ": the program takes only options";
    if (std::find(seen.begin(), seen.end(), option) != seen.end())
      return std::string(option->name) + " is given more than once";
    seen.push_back(option);
    if (word != option->name) continue;  // --name=VALUE
    const std::string next = i + 1 < argc ? argv[i + 1] : "";
    if (i + 1 == argc || named(next) != nullptr)
      return std::string(option->name) + " needs a value: " + option->name + " " + option->value;
    ++i;
  }
  return "";
}

}  // namespace

int LaunchProgram(int argc, char** argv, const ProgramInfo& program) {
  KeepStandardStreamsOpen();
  LaunchOptions options;
  options.board_dir = board::DefaultBoardDir();

  CLI::App app(std::string(program.name) + " - " + (program.summary ? program.summary : ""), program.name);
  app.set_version_flag("--version", std::string(program.name) + " (dispkit) " DISPKIT_VERSION,
                       "Print the version and exit");
  app.set_help_flag("--help", "Print this help and exit");
  app.add_option("--board", options.board_dir,
                 "The virtual board to run on; a missing board is created (default: $DISPKIT_BOARD, else "
                 "${XDG_STATE_HOME:-$HOME/.local/state}/dispkit/board)")
      ->type_name("DIR")
      ->default_str(options.board_dir);
  if (program.has_dialog) {
    app.add_option("--script", options.script_path,
                   "Drive the dialog from a script (- for standard input) instead of the window or prompt")
        ->type_name("FILE")
        ->check(CLI::Validator(
            [](std::string& path) {
              if (path == "-") return std::string();
              // A directory opens and reads as an empty script: the dialog would just close.
              struct stat info {};
              if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                return "cannot read script file " + path + ": it is a directory";
              if (access(path.c_str(), R_OK) == 0) return std::string();
              return "cannot read script file " + path + ": " + std::strerror(errno);
            },
            ""));
  }
  app.add_option("--trace", options.trace_path, "Append every platform event to FILE")->type_name("FILE");
  app.footer("Exit status: the program's own; 2 for a bad option, an unusable board or a script error.");
  // What the launcher does not know is refused below, named by the first offender.
  app.allow_extras();

  std::vector<ValueOption> value_options = {{"--board", "DIR"}, {"--trace", "FILE"}};
  if (program.has_dialog) value_options.push_back({"--script", "FILE"});
  if (const std::string slip = FirstCommandLineSlip(value_options, argc, argv); !slip.empty())
    return Refuse(program, slip + " (see --help)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return Refuse(program, PlainOptionMismatch(e.what()) + " (see --help)");
  }
  std::vector<std::string> extra = app.remaining();
  std::erase(extra, "--");  // the end of the options, itself no argument
  if (!extra.empty()) {
    const std::string& first = extra.front();
    if (first.size() > 1 && first[0] == '-' && app.remaining().front() != "--")
      return Refuse(program, "unknown option " + first + " (see --help)");
    return Refuse(program, "unexpected argument " + first + ": the program takes only options (see --help)");
  }

  std::string error;
  if (!options.trace_path.empty() && !TraceOpenFile(options.trace_path, error)) return Refuse(program, error);
  if (!SetUpBoard(program, options.board_dir, error)) return Refuse(program, error);
  RegistryUseFile(options.board_dir + "/registry.reg");

  int result = 0;
  try {
    if (program.has_dialog) ConfigureDialogFrontEnd(DialogFrontEndOptions{options.script_path});
    // The program sees no options: the platform's command line is empty.
    wchar_t command_line[1] = {L'\0'};
    result = WinMain(reinterpret_cast<HINSTANCE>(const_cast<void*>(program.resources)), nullptr, command_line, 1);
  } catch (const ScriptError& e) {
    std::fflush(stdout);
    TearDownBoard();
    std::fprintf(stderr, "%s\n", e.what());
    TraceClose();
    return 2;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    TearDownBoard();
    return Refuse(program, e.what());
  }
  std::fflush(stdout);
  TearDownBoard();
  TraceClose();
  return result;
}

}  // namespace dispkit
