// vboard: create, inspect and poke the virtual board, i2c-tools style.
// SPDX-License-Identifier: MIT
//
// Exit codes: 0 done, 1 the board or an operation failed (diff: the two differ), 2 bad input
// (nothing changed).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "board/board_registers.h"
#include "board/board_snapshot.h"
#include "board/pci_dump.h"
#include "board/serial_targets.h"
#include "board/virtual_board.h"
#include "platform/number_text.h"
#include "platform/option_words.h"
#include "platform/output_check.h"
#include "platform/quoted_text.h"
#include "platform/register_grid.h"
#include "platform/registry_store.h"
#include "platform/standard_streams.h"
#include "platform/version.h"
#include "vboard.h"
#include "platform/unique_fd.h"

namespace {

using namespace vboard;

// ---- The command line ----

struct OptionEntry {
  const char* name;
  bool takes_value;
  const char* value_name;
  const char* help;
};

// Options every command takes (they may stand before or after the command).
const OptionEntry kGlobalOptions[] = {
    {"--board", true, "DIR", "the board directory (default: $DISPKIT_BOARD, else ~/.local/state/dispkit/board)"},
    {"--json", false, "", "print results as JSON Lines: one JSON object a line, refusals too"},
    {"-h", false, "", ""},
    {"--help", false, "", "print help (of a command too: vboard pci --help)"},
    {"--version", false, "", "print the version"},
};

struct CommandEntry {
  const char* name;
  const char* summary;  // one line for vboard --help
  const char* forms;    // its forms, one a line, for vboard COMMAND --help
  std::vector<OptionEntry> options;
  int (*run)(const VboardOptions&);
};

const CommandEntry kCommands[] = {
    {"init",
     "create the board",
     "vboard init [--profile family0|family1] [--force] [--new-registry]",
     {{"--profile", true, "family0|family1", "the board's profile (default family0)"},
      {"--force", false, "", "replace an existing board image (registry.reg is kept)"},
      {"--new-registry", false, "", "write a fresh registry.reg too"}},
     CommandInit},
    {"reset", "power-on values again; registry, profile and settings kept", "vboard reset", {}, CommandReset},
    {"show", "profile, identity words, faults, settings, last escapes", "vboard show", {}, CommandShow},
    {"get", "read a display controller register", "vboard get sr|cr|gr INDEX", {}, CommandGet},
    {"set", "write a display controller register", "vboard set sr|cr|gr INDEX VALUE", {}, CommandSet},
    {"dump", "a display controller bank as i2cdump prints it", "vboard dump sr|cr|gr", {}, CommandDump},
    {"smbus",
     "the SMBus devices: read, write, dump, scan",
     "vboard smbus get ADDR REG\nvboard smbus set ADDR REG VALUE\nvboard smbus dump ADDR\nvboard smbus scan\n"
     "(ADDR is a 7-bit address: 0x20, 0x21 register files, 0x60 the block device)",
     {},
     CommandSmbus},
    {"i2c",
     "the serial bus encoders: read, write, dump, scan",
     "vboard i2c get tvout|qe4470 REG\nvboard i2c set tvout|qe4470 REG VALUE\nvboard i2c dump tvout|qe4470\n"
     "vboard i2c scan",
     {},
     CommandI2c},
    {"pci",
     "the PCI topology as a list or lspci -xxx text; load one",
     "vboard pci list\nvboard pci dump           (lspci -xxx text)\nvboard pci load FILE      (lspci -x, -xxx or -xxxx "
     "text)",
     {},
     CommandPci},
    {"mmio",
     "the graphics device's MMIO aperture (32-bit dwords)",
     "vboard mmio get OFFSET\nvboard mmio set OFFSET VALUE\nvboard mmio dump OFFSET LENGTH   (LENGTH in bytes)",
     {},
     CommandMmio},
    {"fault",
     "list, set and clear faults",
     "vboard fault list\nvboard fault NAME on|off\nvboard fault NAME VALUE|off   (tvout-version, smbus-device-absent)",
     {},
     CommandFault},
    {"capture",
     "record the serial bus lines as VCD",
     "vboard capture start FILE\nvboard capture stop",
     {},
     CommandCapture},
    {"snapshot",
     "write the whole board state as text, one register a line",
     "vboard snapshot FILE   (- is standard output)",
     {},
     CommandSnapshot},
    {"restore", "put a snapshot back onto the board", "vboard restore FILE", {}, CommandRestore},
    {"diff",
     "what differs between a snapshot and the board, or two snapshots (exit 1 when any)",
     "vboard diff FILE [FILE2]",
     {},
     CommandDiff},
    {"watch",
     "print each change of registers as it happens, until interrupted",
     "vboard watch [--interval MS] SPEC...\n(SPEC: sr|cr|gr INDEX, smbus ADDR REG, i2c tvout|qe4470 REG, mmio OFFSET)",
     {{"--interval", true, "MS", "milliseconds between two looks at the board (default 100)"}},
     CommandWatch},
    {"view",
     "a window with every register, changes lit up as they happen; click to set bits",
     "vboard view [--interval MS] [--png FILE] [sr|cr|gr|smbus|i2c|pci]...",
     {{"--interval", true, "MS", "milliseconds between two looks at the board (default 100)"},
      {"--png", true, "FILE", "draw the window once, without a display, into FILE (PNG) and end"}},
     CommandView},
    {"set-answer", "the display driver's answer to escape 1", "vboard set-answer VALUE", {}, CommandSetAnswer},
    {"set-busy-reads",
     "status reads an SMBus transaction stays busy",
     "vboard set-busy-reads COUNT",
     {},
     CommandSetBusyReads},
};

const CommandEntry* FindCommand(const std::string& name) {
  for (const CommandEntry& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

std::string OptionLines(const std::vector<OptionEntry>& options) {
  std::string text;
  for (const OptionEntry& option : options) {
    if (!*option.help) continue;
    std::string head = std::string(option.name == std::string("--help") ? "-h, --help" : option.name) +
                       (option.takes_value ? std::string(" ") + option.value_name : "");
    head.resize(std::max<std::size_t>(head.size() + 2, 24), ' ');
    text += "  " + head + option.help + "\n";
  }
  return text;
}

std::string Help(const CommandEntry* command) {
  const std::vector<OptionEntry> global(std::begin(kGlobalOptions), std::end(kGlobalOptions));
  const std::string environment =
      "\nEnvironment:\n  DISPKIT_BOARD           the board directory when --board is not given\n"
      "  XDG_STATE_HOME, HOME    where the default board lives ($XDG_STATE_HOME/dispkit/board)\n"
      "\nNumbers are decimal, 0x hexadecimal or 0 octal. Exit codes: 0 done, 1 failed, 2 bad input.\n";
  if (command) {
    std::string text = std::string("vboard ") + command->name + ": " + command->summary + "\n\nUsage:\n";
    std::istringstream forms(command->forms);
    for (std::string line; std::getline(forms, line);) text += "  " + line + "\n";
    if (!command->options.empty()) text += "\nOptions:\n" + OptionLines(command->options);
    return text + "\nOptions of every command:\n" + OptionLines(global) + environment;
  }
  std::string text =
      "vboard: create, inspect and change the virtual board\n\nUsage: vboard [--board DIR] [--json] COMMAND "
      "...\n\nCommands:\n";
  for (const CommandEntry& entry : kCommands) {
    std::string name = entry.name;
    name.resize(std::max<std::size_t>(name.size() + 2, 16), ' ');
    text += "  " + name + entry.summary + "\n";
  }
  text += "\nvboard COMMAND --help shows a command's forms.\n\nOptions:\n" + OptionLines(global);
  return text + environment;
}

// What the words of the command line are before the parser sees them: the command, a call
// for help, --json. An unknown option or command is refused here, in words that name it.
struct CommandLineScan {
  const CommandEntry* command = nullptr;
  bool help = false;
};

CommandLineScan ScanCommandLine(int argc, char** argv) {
  CommandLineScan scan;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // No word of a command starts with '-', so there is nothing for "--" to protect.
    if (word == "--") Refuse(kExitBadInput, "\"--\" is not a vboard word: give the command's words as they are");
    // "-1" is a word for the command (refused there as no number), not an option.
    const bool option = word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
    if (!option) {
      if (scan.command) continue;
      scan.command = FindCommand(word);
      if (!scan.command) Refuse(kExitBadInput, "unknown command \"" + word + "\" (vboard --help lists the commands)");
      continue;
    }
    const std::string name = word.substr(0, word.find('='));
    const OptionEntry* found = nullptr;
    for (const OptionEntry& entry : kGlobalOptions) found = name == entry.name ? &entry : found;
    if (scan.command) {
      for (const OptionEntry& entry : scan.command->options) found = name == entry.name ? &entry : found;
    }
    if (!found) {
      if (scan.command) {
        Refuse(kExitBadInput, std::string(scan.command->name) + " has no option " + name + " (vboard " +
                                  scan.command->name + " --help shows its forms)");
      }
      Refuse(kExitBadInput, "unknown option " + name + " (vboard --help lists the options)");
    }
    scan.help = scan.help || name == "-h" || name == "--help";
    if (found->takes_value && name == word) ++i;
  }
  return scan;
}

int RunVboard(int argc, char** argv, VboardOptions& options) {
  const CommandLineScan scan = ScanCommandLine(argc, argv);
  if (scan.help) {
    std::cout << Help(scan.command);
    return 0;
  }
  CLI::App app{"vboard"};
  app.set_help_flag();
  app.fallthrough();
  // One command a line: "smbus set ..." is smbus's word "set", not the command set.
  app.require_subcommand(0, 1);
  app.add_option("--board", options.board_dir)->type_name("DIR");
  app.add_flag("--json", options.json);
  app.set_version_flag("--version", dispkit::VersionText("vboard"));
  for (const CommandEntry& command : kCommands) {
    CLI::App* sub = app.add_subcommand(command.name);
    sub->set_help_flag();
    sub->add_option("words", options.args);
    for (const OptionEntry& option : command.options) {
      const std::string name = option.name;
      if (name == "--profile") sub->add_option(name, options.profile)->type_name(option.value_name);
      if (name == "--interval") sub->add_option(name, options.interval)->type_name(option.value_name);
      if (name == "--png") sub->add_option(name, options.png)->type_name(option.value_name);
      if (name == "--force") sub->add_flag(name, options.force);
      if (name == "--new-registry") sub->add_flag(name, options.new_registry);
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    // What is left after the scan: an option without its value, or one given twice.
    const std::string plain = dispkit::PlainOptionMismatch(error.what());
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && plain != error.what()) {
      Refuse(kExitBadInput, plain + " (vboard --help lists the options)");
    }
    Refuse(kExitBadInput, "the command line cannot be read as a vboard command (vboard --help shows the forms)");
  }
  if (!scan.command) Refuse(kExitBadInput, "no command given (vboard --help lists the commands)");
  return scan.command->run(options);
}

}  // namespace

int RunVboard(int argc, char** argv) {
  dispkit::KeepStandardStreamsOpen();
  VboardOptions options;
  // Known before anything can be refused, so that a refusal of the command line is JSON too.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
    options.json = options.json || std::strcmp(argv[i], "--json") == 0;
  int code = 0;
  try {
    code = RunVboard(argc, argv, options);
  } catch (const Refusal& refusal) {
    // The words of the command line quoted in it may hold anything: control bytes shown as
    // \xNN, a huge word cut short, so that the refusal stays one short line on a terminal.
    const std::string shown = dispkit::ShowControlBytes(refusal.message, 400);
    std::cerr << "vboard: " << shown << "\n";
    if (options.json) PrintJson(JsonLine().Text("error", shown).Number("exit", static_cast<unsigned>(refusal.code)));
    code = refusal.code;
  }
  // What was printed must have reached its file: a full disk is a failure, not success.
  if (!dispkit::FinishStandardOutput("vboard") && code == 0) code = kExitFailure;
  return code;
}

// What escapes every refusal above (memory running out, say) still ends in one line.
int main(int argc, char** argv) {
  try {
    return RunVboard(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vboard: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "vboard: an unexpected failure\n");
  }
  return 1;
}
