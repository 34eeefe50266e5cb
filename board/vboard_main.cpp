// vboard: create, inspect and poke the virtual board, i2c-tools style.
//
// Exit codes: 0 done, 1 the board or an operation failed, 2 bad input (nothing changed).
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "board/board_registers.h"
#include "board/pci_dump.h"
#include "board/virtual_board.h"
#include "platform/option_words.h"
#include "platform/registry_store.h"
#include "platform/standard_streams.h"

namespace {

using namespace dispkit::board;

constexpr int kExitFailure = 1;
constexpr int kExitBadInput = 2;

// Everything the command line gave, as text until a command checks it.
struct VboardOptions {
  std::string board_dir = DefaultBoardDir();
  std::string profile = "family0";
  bool force = false;
  bool new_registry = false;
  std::vector<std::string> args;  // the command's positional words
};

// A refusal: one line on standard error and its exit code.
struct Refusal {
  int code;
  std::string message;
};

[[noreturn]] void Refuse(int code, const std::string& message) { throw Refusal{code, message}; }

// C-style numbers as i2c-tools take them: decimal or 0x-hexadecimal, at most `max`.
unsigned long long ParseNumber(const std::string& text, unsigned long long max, const std::string& what) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
  if (digits.empty() || digits.size() > 20 || digits.find_first_not_of(allowed) != std::string::npos) {
    Refuse(kExitBadInput, what + " \"" + text + "\" is not a number (decimal or 0x-hex)");
  }
  unsigned long long value = 0;
  for (char c : digits) {
    const auto digit = static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
    if (value > (max - digit) / (hex ? 16 : 10)) {
      char limit[32];
      std::snprintf(limit, sizeof limit, "0x%llx", max);
      Refuse(kExitBadInput, what + " " + text + " is out of range (0-" + limit + ")");
    }
    value = value * (hex ? 16 : 10) + digit;
  }
  return value;
}

std::string Hex8(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value);
  return text;
}

std::string Hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

void NeedArgs(const VboardOptions& options, std::size_t count, const char* usage) {
  if (options.args.size() != count) Refuse(kExitBadInput, std::string("usage: vboard ") + usage);
}

// "get ARGS..." or "set ARGS... VALUE": true for set; anything else is refused with `usage`.
bool ParseGetOrSet(const VboardOptions& options, std::size_t get_words, const char* usage) {
  const bool set = !options.args.empty() && options.args[0] == "set";
  const bool get = !options.args.empty() && options.args[0] == "get";
  if (!(set && options.args.size() == get_words + 1) && !(get && options.args.size() == get_words)) {
    Refuse(kExitBadInput, std::string("usage: ") + usage);
  }
  return set;
}

Bank ParseBankArg(const std::string& text) {
  Bank bank;
  if (!ParseBank(text, bank)) Refuse(kExitBadInput, "unknown bank \"" + text + "\" (sr, cr or gr)");
  return bank;
}

SerialDevice ParseSerialDeviceArg(const std::string& text) {
  SerialDevice device{};
  if (ParseSerialDevice(text, device)) return device;
  std::string names;
  for (int i = 0; i < kSerialDeviceCount; ++i) {
    if (i > 0) names += i + 1 == kSerialDeviceCount ? " or " : ", ";
    names += SerialDeviceName(static_cast<SerialDevice>(i));
  }
  Refuse(kExitBadInput, "unknown serial bus device \"" + text + "\" (" + names + ")");
}

// Opens the board, creating it (family0) when there is none, as the programs do.
void OpenBoard(const VboardOptions& options, BoardImage& image) {
  std::string error;
  bool created = false;
  if (!EnsureBoard(options.board_dir, created, error) || !image.Open(options.board_dir, error)) {
    Refuse(kExitFailure, error);
  }
  if (created) std::cerr << "vboard: created board " << options.board_dir << " (family0)\n";
}

std::string PciAddressText(const PciFunctionInfo& function) {
  char text[16];
  std::snprintf(text, sizeof text, "%02x:%02x.%x", function.bus, function.device, function.function);
  return text;
}

std::uint32_t ConfigDword(const PciFunctionInfo& function, unsigned offset) {
  const std::uint8_t* c = function.config + offset;
  return c[0] | c[1] << 8 | c[2] << 16 | static_cast<std::uint32_t>(c[3]) << 24;
}

std::string PciListLine(const PciFunctionInfo& function) {
  std::string line = PciAddressText(function) + " " + Hex32(ConfigDword(function, kPciVendorId)) + " " +
                     PciClassName(function);
  if (function.function == 0 && (function.config[kPciHeaderType] & kPciHeaderMultiFunction)) {
    line += " (multi-function)";
  }
  return line;
}

// ---- Commands ----

int CommandInit(const VboardOptions& options) {
  NeedArgs(options, 0, "init [--profile family0|family1] [--force] [--new-registry]");
  Profile profile;
  if (!ParseProfile(options.profile, profile)) {
    Refuse(kExitBadInput, "unknown profile \"" + options.profile + "\" (family0 or family1)");
  }
  std::string error;
  if (!InitBoard(options.board_dir, profile, options.force, error)) Refuse(kExitFailure, error);
  if (options.new_registry &&
      !dispkit::RegistryCreateDefault(options.board_dir + "/registry.reg", true, error)) {
    Refuse(kExitFailure, error);
  }
  std::cout << "board " << options.board_dir << " (" << ProfileName(profile) << ")\n";
  return 0;
}

int CommandReset(const VboardOptions& options) {
  NeedArgs(options, 0, "reset");
  BoardImage image;
  OpenBoard(options, image);
  image.Reset();
  return 0;
}

int CommandShow(const VboardOptions& options) {
  NeedArgs(options, 0, "show");
  BoardImage image;
  OpenBoard(options, image);
  std::cout << "board " << image.Dir() << "\n";
  std::cout << "profile " << ProfileName(image.GetProfile()) << "\n";
  const std::uint32_t size = image.MmioSize();
  if (size) {
    char line[96];
    std::snprintf(line, sizeof line, "mmio 0x%08llx %u KiB\n", static_cast<unsigned long long>(image.MmioBase()),
                  size / 1024);
    std::cout << line;
  } else {
    std::cout << "mmio none (no graphics device of the profile's family)\n";
  }
  std::cout << "pci (address, identity word, class):\n";
  for (const PciFunctionInfo& function : image.PciFunctions()) std::cout << "  " << PciListLine(function) << "\n";
  std::cout << "faults:\n";
  std::istringstream faults(image.DescribeFaults());
  for (std::string line; std::getline(faults, line);) std::cout << "  " << line << "\n";
  const BoardSettings settings = image.GetSettings();
  std::cout << "settings:\n  answer-word " << Hex32(settings.answer_word) << "\n  smbus-busy-reads "
            << settings.smbus_busy_reads << "\n";
  const std::vector<EscapeRecord> escapes = image.LastEscapes();
  std::cout << "last escapes:" << (escapes.empty() ? " none" : "") << "\n";
  for (const EscapeRecord& escape : escapes) {
    std::cout << "  escape " << escape.code;
    for (std::size_t i = 0; i < escape.request.size(); ++i) {
      std::cout << (i ? "," : " ") << Hex32(escape.request[i]);
    }
    std::cout << (escape.succeeded ? " ok" : " fail") << "\n";
  }
  return 0;
}

int CommandGet(const VboardOptions& options) {
  NeedArgs(options, 2, "get sr|cr|gr INDEX");
  const Bank bank = ParseBankArg(options.args[0]);
  const auto index = static_cast<std::uint8_t>(ParseNumber(options.args[1], 0xFF, "index"));
  BoardImage image;
  OpenBoard(options, image);
  std::cout << Hex8(image.GetBankRegister(bank, index)) << "\n";
  return 0;
}

int CommandSet(const VboardOptions& options) {
  NeedArgs(options, 3, "set sr|cr|gr INDEX VALUE");
  const Bank bank = ParseBankArg(options.args[0]);
  const auto index = static_cast<std::uint8_t>(ParseNumber(options.args[1], 0xFF, "index"));
  const auto value = static_cast<std::uint8_t>(ParseNumber(options.args[2], 0xFF, "value"));
  BoardImage image;
  OpenBoard(options, image);
  image.SetBankRegister(bank, index, value);
  return 0;
}

int CommandDump(const VboardOptions& options) {
  NeedArgs(options, 1, "dump sr|cr|gr");
  const Bank bank = ParseBankArg(options.args[0]);
  BoardImage image;
  OpenBoard(options, image);
  std::uint8_t registers[256];
  image.GetBank(bank, registers);
  std::cout << "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n";
  for (unsigned row = 0; row < 256; row += 16) {
    char text[8];
    std::snprintf(text, sizeof text, "%02x: ", row);
    std::string line = text, ascii;
    for (unsigned i = 0; i < 16; ++i) {
      const std::uint8_t value = registers[row + i];
      std::snprintf(text, sizeof text, "%02x ", value);
      line += text;
      // As i2cdump: 0x00 and 0xff as '.', other unprintables as '?'.
      ascii += value == 0x00 || value == 0xFF ? '.' : (value < 32 || value >= 127 ? '?' : static_cast<char>(value));
    }
    std::cout << line << "   " << ascii << "\n";
  }
  return 0;
}

int CommandSmbus(const VboardOptions& options) {
  const bool set = ParseGetOrSet(options, 3, "vboard smbus get ADDR REG | vboard smbus set ADDR REG VALUE");
  const auto address = static_cast<unsigned>(ParseNumber(options.args[1], 0x7F, "7-bit address"));
  const auto reg = static_cast<unsigned>(ParseNumber(options.args[2], 0xFF, "register"));
  const auto value = set ? static_cast<std::uint8_t>(ParseNumber(options.args[3], 0xFF, "value")) : std::uint8_t{0};
  BoardImage image;
  OpenBoard(options, image);
  std::string error;
  std::uint8_t read = 0;
  if (!(set ? image.SetSmbusRegister(address, reg, value, error) : image.GetSmbusRegister(address, reg, read, error))) {
    Refuse(kExitBadInput, error);
  }
  if (!set) std::cout << Hex8(read) << "\n";
  return 0;
}

int CommandI2c(const VboardOptions& options) {
  const bool set =
      ParseGetOrSet(options, 3, "vboard i2c get tvout|qe4470 REG | vboard i2c set tvout|qe4470 REG VALUE");
  const SerialDevice device = ParseSerialDeviceArg(options.args[1]);
  const auto reg = static_cast<unsigned>(ParseNumber(options.args[2], 0xFF, "register"));
  const auto value = set ? static_cast<std::uint8_t>(ParseNumber(options.args[3], 0xFF, "value")) : std::uint8_t{0};
  BoardImage image;
  OpenBoard(options, image);
  std::string error;
  std::uint8_t read = 0;
  const bool done = image.WithSerialBus([&](SerialBusState& bus) {
    return set ? SerialBusSet(bus, device, reg, value, error) : SerialBusGet(bus, device, reg, read, error);
  });
  // The back door refuses only a register the device does not have, or one it will not take.
  if (!done) Refuse(kExitBadInput, error);
  if (!set) std::cout << Hex8(read) << "\n";
  return 0;
}

// The whole of a dump file; a file that cannot be read is refused with the reason.
std::string ReadDumpFile(const std::string& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  std::string text;
  char buffer[65536];
  ssize_t got = fd < 0 ? -1 : 0;
  while (fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  const int reason = errno;
  if (fd >= 0) close(fd);
  if (got < 0) Refuse(kExitBadInput, "cannot read " + file + ": " + std::strerror(reason));
  return text;
}

int CommandPci(const VboardOptions& options) {
  const std::string verb = options.args.empty() ? "" : options.args[0];
  if (verb == "list" && options.args.size() == 1) {
    BoardImage image;
    OpenBoard(options, image);
    for (const PciFunctionInfo& function : image.PciFunctions()) std::cout << PciListLine(function) << "\n";
    return 0;
  }
  if (verb == "dump" && options.args.size() == 1) {
    BoardImage image;
    OpenBoard(options, image);
    std::cout << FormatPciDump(image.PciFunctions());
    return 0;
  }
  if (verb == "load" && options.args.size() == 2) {
    const std::string& file = options.args[1];
    std::vector<PciFunctionInfo> functions;
    std::string error;
    if (!ParsePciDump(ReadDumpFile(file), file, functions, error)) Refuse(kExitBadInput, error);
    BoardImage image;
    OpenBoard(options, image);
    if (!image.SetPciFunctions(functions, error)) Refuse(kExitBadInput, file + ": " + error);
    std::cout << functions.size() << (functions.size() == 1 ? " PCI function" : " PCI functions") << " loaded from "
              << file << "\n";
    return 0;
  }
  Refuse(kExitBadInput, "usage: vboard pci list | vboard pci dump | vboard pci load FILE");
}

int CommandMmio(const VboardOptions& options) {
  const bool set = ParseGetOrSet(options, 2, "vboard mmio get OFFSET | vboard mmio set OFFSET VALUE");
  const auto offset = static_cast<std::uint32_t>(ParseNumber(options.args[1], 0xFFFFFFFF, "offset"));
  const auto value = set ? static_cast<std::uint32_t>(ParseNumber(options.args[2], 0xFFFFFFFF, "value")) : 0;
  BoardImage image;
  OpenBoard(options, image);
  std::string error;
  std::uint32_t read = 0;
  if (!(set ? image.SetMmio(offset, value, error) : image.GetMmio(offset, read, error))) {
    Refuse(kExitBadInput, error);
  }
  if (!set) std::cout << Hex32(read) << "\n";
  return 0;
}

int CommandFault(const VboardOptions& options) {
  if (options.args.size() == 1 && options.args[0] == "list") {
    BoardImage image;
    OpenBoard(options, image);
    std::cout << image.DescribeFaults();
    return 0;
  }
  if (options.args.size() != 2) Refuse(kExitBadInput, "usage: vboard fault list | vboard fault NAME on|off|VALUE");
  const FaultInfo* fault = FindFault(options.args[0]);
  if (!fault) {
    std::string names;
    for (const FaultInfo& known : kFaults) names += std::string(names.empty() ? "" : ", ") + known.name;
    Refuse(kExitBadInput, "unknown fault \"" + options.args[0] + "\" (" + names + ")");
  }
  const std::string& state = options.args[1];
  bool on = state != "off";
  unsigned value = 0;
  if (fault->takes_value && on) {
    value = static_cast<unsigned>(ParseNumber(state, 0xFF, std::string(fault->name) + " value"));
  } else if (!fault->takes_value && state != "on" && state != "off") {
    Refuse(kExitBadInput, std::string("fault ") + fault->name + " is on or off, not \"" + state + "\"");
  }
  BoardImage image;
  OpenBoard(options, image);
  std::string error;
  if (!image.SetFault(fault->name, on, value, error)) Refuse(kExitBadInput, error);
  return 0;
}

int CommandCapture(const VboardOptions& options) {
  const bool start = options.args.size() == 2 && options.args[0] == "start";
  if (!start && !(options.args.size() == 1 && options.args[0] == "stop")) {
    Refuse(kExitBadInput, "usage: vboard capture start FILE | vboard capture stop");
  }
  // Whichever process drives the lines appends to the file: the path must not depend on its directory.
  const std::string path = start ? std::filesystem::absolute(options.args[1]).string() : "";
  BoardImage image;
  OpenBoard(options, image);
  std::string error;
  const bool done = image.WithSerialBus([&](SerialBusState& bus) {
    if (!start) {
      SerialBusCaptureStop(bus);
      return true;
    }
    return SerialBusCaptureStart(bus, path, error);
  });
  if (!done) Refuse(kExitFailure, error);
  return 0;
}

int CommandSetAnswer(const VboardOptions& options) {
  NeedArgs(options, 1, "set-answer VALUE");
  const auto value = static_cast<std::uint32_t>(ParseNumber(options.args[0], 0xFFFFFFFF, "answer word"));
  BoardImage image;
  OpenBoard(options, image);
  image.SetAnswerWord(value);
  return 0;
}

int CommandSetBusyReads(const VboardOptions& options) {
  NeedArgs(options, 1, "set-busy-reads COUNT");
  const auto reads = static_cast<unsigned>(ParseNumber(options.args[0], 0xFFFFFFFF, "count"));
  BoardImage image;
  OpenBoard(options, image);
  image.SetSmbusBusyReads(reads);
  return 0;
}

struct CommandEntry {
  const char* name;
  const char* help;
  int (*run)(const VboardOptions&);
};

const CommandEntry kCommands[] = {
    {"init", "create the board (--profile family0|family1, --force recreates the image)", CommandInit},
    {"reset", "power-on values again; registry, profile and settings kept", CommandReset},
    {"show", "profile, identity words, faults, settings, last escapes", CommandShow},
    {"get", "get sr|cr|gr INDEX", CommandGet},
    {"set", "set sr|cr|gr INDEX VALUE", CommandSet},
    {"dump", "dump sr|cr|gr: 16x16 grid as i2cdump prints", CommandDump},
    {"smbus", "smbus get ADDR REG | smbus set ADDR REG VALUE (7-bit ADDR)", CommandSmbus},
    {"i2c", "i2c get tvout|qe4470 REG | i2c set tvout|qe4470 REG VALUE", CommandI2c},
    {"pci", "pci list | pci dump | pci load FILE (lspci -xxx text)", CommandPci},
    {"mmio", "mmio get OFFSET | mmio set OFFSET VALUE (32-bit)", CommandMmio},
    {"fault", "fault list | fault NAME on|off | fault NAME VALUE|off", CommandFault},
    {"capture", "capture start FILE | capture stop (serial bus lines as VCD)", CommandCapture},
    {"set-answer", "set-answer VALUE: the display driver's answer to escape 1", CommandSetAnswer},
    {"set-busy-reads", "set-busy-reads COUNT: status reads an SMBus transaction stays busy", CommandSetBusyReads},
};

}  // namespace

int main(int argc, char** argv) {
  dispkit::KeepStandardStreamsOpen();
  CLI::App app{"vboard: create, inspect and change the virtual board"};
  app.fallthrough();
  app.require_subcommand(1);
  VboardOptions options;
  app.add_option("--board", options.board_dir, "the board directory")->type_name("DIR")->default_str(options.board_dir);
  app.set_version_flag("--version", "vboard (dispkit) " DISPKIT_VERSION, "Print the version and exit");
  for (const CommandEntry& command : kCommands) {
    CLI::App* sub = app.add_subcommand(command.name, command.help);
    sub->add_option("args", options.args, "the command's arguments");
    if (std::string(command.name) == "init") {
      sub->add_option("--profile", options.profile, "family0 (default) or family1")->type_name("family0|family1");
      sub->add_flag("--force", options.force, "replace an existing board image");
      sub->add_flag("--new-registry", options.new_registry, "write a fresh registry.reg too");
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    // The usual slip is a command that does not exist: name it rather than ask for one.
    std::string unknown;
    for (int i = 1; i < argc && unknown.empty(); ++i) {
      const std::string word = argv[i];
      if (word == "--board") {
        ++i;
      } else if (word.rfind("-", 0) != 0) {
        bool known = false;
        for (const CommandEntry& command : kCommands) known = known || word == command.name;
        if (!known) unknown = word;
        break;
      }
    }
    if (!unknown.empty()) {
      std::cerr << "vboard: unknown command \"" << unknown << "\" (vboard --help lists the commands)\n";
    } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
      std::cerr << "vboard: " << dispkit::PlainOptionMismatch(error.what()) << " (vboard --help lists the commands)\n";
    } else {
      std::cerr << "vboard: " << error.what() << " (vboard --help lists the commands)\n";
    }
    return kExitBadInput;
  }
  try {
    for (const CommandEntry& command : kCommands) {
      if (app.got_subcommand(command.name)) return command.run(options);
    }
  } catch (const Refusal& refusal) {
    std::cerr << "vboard: " << refusal.message << "\n";
    return refusal.code;
  }
  return kExitBadInput;
}
