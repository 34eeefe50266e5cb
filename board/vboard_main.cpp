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
#include "platform/unique_fd.h"

namespace {

using namespace dispkit::board;

constexpr int kExitFailure = 1;
constexpr int kExitBadInput = 2;
// No line of a dump or a snapshot comes near this; a longer one is no such file (/dev/zero).
constexpr std::size_t kMaxLineLength = 64 * 1024;

// Everything the command line gave, as text until a command checks it.
struct VboardOptions {
  std::string board_dir = DefaultBoardDir();
  std::string profile = "family0";
  bool force = false;
  bool new_registry = false;
  bool json = false;
  std::string interval = "100";   // watch: milliseconds between two looks at the board
  std::vector<std::string> args;  // the command's positional words
};

// A refusal: one line on standard error and its exit code.
struct Refusal {
  int code;
  std::string message;
};

[[noreturn]] void Refuse(int code, const std::string& message) { throw Refusal{code, message}; }

// A number by the kit's one rule (decimal, 0x hexadecimal, 0 octal), at most `max`.
unsigned long long ParseNumber(const std::string& text, unsigned long long max, const std::string& what) {
  unsigned long long value = 0;
  const dispkit::NumberStatus status = dispkit::ParseCNumber(text, max, value);
  if (status != dispkit::NumberStatus::kOk)
    Refuse(kExitBadInput, dispkit::DescribeNumberRefusal(status, what, text, max));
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

// ---- JSON Lines ----

// A JSON string: quotes, backslashes and control bytes escaped; bytes that are not UTF-8
// (a file name can hold any) become U+FFFD, so that every line is valid JSON.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c);
      out += code;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      const std::size_t length = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
      bool valid = length != 0 && i + length <= text.size();
      for (std::size_t k = 1; valid && k < length; ++k)
        valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      if (valid) {
        out.append(text, i, length);
        i += length - 1;
      } else {
        out += "\\ufffd";
      }
    }
  }
  return out + "\"";
}

// One JSON object, built field by field.
class JsonLine {
 public:
  JsonLine& Text(const char* name, const std::string& value) { return Raw(name, JsonString(value)); }
  JsonLine& Number(const char* name, unsigned long long value) { return Raw(name, std::to_string(value)); }
  JsonLine& Flag(const char* name, bool value) { return Raw(name, value ? "true" : "false"); }
  JsonLine& Raw(const char* name, const std::string& json) {
    fields_ += (fields_.empty() ? "" : ",") + JsonString(name) + ":" + json;
    return *this;
  }
  std::string Object() const { return "{" + fields_ + "}"; }

 private:
  std::string fields_;
};

std::string JsonNumbers(const std::uint8_t* values, std::size_t count) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string(values[i]);
  return out + "]";
}

void PrintJson(const JsonLine& line) { std::cout << line.Object() << "\n"; }

// ---- Shared pieces of the commands ----

void NeedArgs(const VboardOptions& options, std::size_t count, const char* usage) {
  if (options.args.size() != count) Refuse(kExitBadInput, std::string("usage: vboard ") + usage);
}

bool IsVerb(const VboardOptions& options, const char* verb, std::size_t words) {
  return options.args.size() == words && options.args[0] == verb;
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
  if (created) std::cerr << BoardCreatedLine("vboard", options.board_dir) << "\n";
}

// A text file read whole, refused (exit 2) when it cannot be read or holds a line longer
// than any `what` can have, before it can take the memory of an endless stream.
std::string ReadTextFile(const std::string& file, const std::string& what) {
  if (file.empty()) Refuse(kExitBadInput, "the " + what + " file is an empty name");
  const dispkit::UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) Refuse(kExitBadInput, "cannot read " + file + ": " + std::strerror(errno));
  std::string text;
  std::size_t line_length = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd.Get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      Refuse(kExitBadInput, "cannot read " + file + ": " + std::strerror(errno));
    }
    for (ssize_t i = 0; i < got; ++i) line_length = buffer[i] == '\n' ? 0 : line_length + 1;
    if (line_length > kMaxLineLength) Refuse(kExitBadInput, file + ": a line longer than 64 KiB: not " + what);
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

std::string PciAddressText(const PciFunctionInfo& function) {
  char text[16];
  std::snprintf(text, sizeof text, "%02x:%02x.%x", function.bus, function.device, function.function);
  return text;
}

std::uint32_t ConfigDword(const PciFunctionInfo& function, unsigned offset) {
  const std::uint8_t* c = function.config + offset;
  return c[0] | static_cast<std::uint32_t>(c[1]) << 8 | static_cast<std::uint32_t>(c[2]) << 16 |
         static_cast<std::uint32_t>(c[3]) << 24;
}

bool IsMultiFunction(const PciFunctionInfo& function) {
  return function.function == 0 && (function.config[kPciHeaderType] & kPciHeaderMultiFunction);
}

std::string PciListLine(const PciFunctionInfo& function) {
  return PciAddressText(function) + " " + Hex32(ConfigDword(function, kPciVendorId)) + " " + PciClassName(function) +
         (IsMultiFunction(function) ? " (multi-function)" : "");
}

std::string PciListJson(const PciFunctionInfo& function) {
  return JsonLine()
      .Text("address", PciAddressText(function))
      .Number("identity", ConfigDword(function, kPciVendorId))
      .Text("class", PciClassName(function))
      .Flag("multi_function", IsMultiFunction(function))
      .Object();
}

// The i2cdump grid of the first `count` registers (a whole number of rows): a device with
// fewer than 256 registers shows only its own rows, as i2cdump -r does.
std::string RegisterGrid(const std::uint8_t* values, unsigned count) {
  std::uint8_t registers[256] = {};
  std::memcpy(registers, values, count);
  const std::string grid = dispkit::FormatRegisterGrid(registers);
  std::size_t end = 0;
  for (unsigned line = 0; line <= count / 16; ++line) end = grid.find('\n', end) + 1;
  return grid.substr(0, end);
}

// A dump's output: the grid, or one JSON object with the values.
void PrintRegisters(const VboardOptions& options, JsonLine json, const std::uint8_t* values, unsigned count) {
  if (options.json) {
    PrintJson(json.Raw("registers", JsonNumbers(values, count)));
  } else {
    std::cout << RegisterGrid(values, count);
  }
}

// i2cdetect's grid of the addresses 0x03-0x77 it scans: the address where a device answers, "--" elsewhere.
void PrintScan(const VboardOptions& options, const char* command, const std::function<bool(unsigned)>& answers) {
  std::vector<std::uint8_t> present;
  std::string grid = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n";
  for (unsigned row = 0; row < 128; row += 16) {
    char text[8];
    std::snprintf(text, sizeof text, "%02x: ", row);
    grid += text;
    for (unsigned address = row; address < row + 16; ++address) {
      if (address < 0x03 || address > 0x77) {
        grid += "   ";
      } else if (answers(address)) {
        present.push_back(static_cast<std::uint8_t>(address));
        std::snprintf(text, sizeof text, "%02x ", address);
        grid += text;
      } else {
        grid += "-- ";
      }
    }
    grid += "\n";
  }
  if (options.json) {
    PrintJson(JsonLine().Text("command", command).Raw("present", JsonNumbers(present.data(), present.size())));
  } else {
    std::cout << grid;
  }
}

// Writes all of `text` to `fd`; false with errno set when it cannot.
bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote == 0) errno = ENOSPC;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// Writes `text` to `file` ("-" is standard output); a file that cannot be written whole is a
// failure. A regular file (or a new one) is replaced whole: the text goes to a temporary file
// beside it that is renamed over it only once written and synced, so a full disk or a size
// limit leaves the old snapshot as it was instead of a cut one. A device or a pipe is written
// in place.
void WriteTextFile(const std::string& file, const std::string& text) {
  if (file == "-") {
    std::cout << text;
    return;
  }
  struct stat existing {};
  const bool exists = stat(file.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    dispkit::UniqueFd fd(open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd || !WriteAll(fd.Get(), text) || !fd.Close()) {
      Refuse(kExitFailure, "cannot write " + file + ": " + std::strerror(errno));
    }
    return;
  }
  // Through a symbolic link the file it names is replaced, not the link.
  std::error_code resolve_error;
  const std::filesystem::path target =
      exists ? std::filesystem::canonical(file, resolve_error) : std::filesystem::path(file);
  if (resolve_error) Refuse(kExitFailure, "cannot write " + file + ": " + resolve_error.message());
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  dispkit::UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) Refuse(kExitFailure, "cannot write " + file + ": " + std::strerror(errno));
  // mkostemp makes the file 0600; a snapshot is as readable as any file the user creates.
  const mode_t mask = umask(0);
  umask(mask);
  const mode_t mode = exists ? existing.st_mode & 07777 : 0644 & ~mask;
  if (fchmod(fd.Get(), mode) != 0 || !WriteAll(fd.Get(), text) || fsync(fd.Get()) != 0 || !fd.Close() ||
      rename(temporary.c_str(), target.c_str()) != 0) {
    const int code = errno;
    unlink(temporary.c_str());
    Refuse(kExitFailure, "cannot write " + file + ": " + std::strerror(code));
  }
}

Snapshot ReadSnapshotFile(const std::string& file) {
  Snapshot snapshot;
  std::string error;
  if (!ParseSnapshot(ReadTextFile(file, "a board snapshot"), file, snapshot, error)) Refuse(kExitBadInput, error);
  return snapshot;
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
  if (options.new_registry && !dispkit::RegistryCreateDefault(options.board_dir + "/registry.reg", true, error)) {
    Refuse(kExitFailure, error);
  }
  if (options.json) {
    PrintJson(
        JsonLine().Text("command", "init").Text("board", options.board_dir).Text("profile", ProfileName(profile)));
  } else {
    std::cout << "board " << options.board_dir << " (" << ProfileName(profile) << ")\n";
  }
  return 0;
}

int CommandReset(const VboardOptions& options) {
  NeedArgs(options, 0, "reset");
  BoardImage image;
  OpenBoard(options, image);
  image.Reset();
  return 0;
}

// The fault lines ("NAME on", "tvout-version 0x3b", "smbus-device-absent 0x21 0x60") as one JSON object.
std::string FaultsJson(const std::string& described) {
  JsonLine faults;
  std::istringstream lines(described);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t space = line.find(' ');
    if (space != std::string::npos) faults.Text(line.substr(0, space).c_str(), line.substr(space + 1));
  }
  return faults.Object();
}

void ShowJson(BoardImage& image) {
  JsonLine show;
  show.Text("command", "show").Text("board", image.Dir()).Text("profile", ProfileName(image.GetProfile()));
  if (const std::uint32_t size = image.MmioSize(); size != 0) {
    show.Raw("mmio", JsonLine().Number("base", image.MmioBase()).Number("size", size).Object());
  } else {
    show.Raw("mmio", "null");
  }
  std::string pci = "[";
  for (const PciFunctionInfo& function : image.PciFunctions())
    pci += (pci.size() > 1 ? "," : "") + PciListJson(function);
  show.Raw("pci", pci + "]");
  show.Raw("faults", FaultsJson(image.DescribeFaults()));
  const BoardSettings settings = image.GetSettings();
  show.Raw("settings", JsonLine()
                           .Number("answer-word", settings.answer_word)
                           .Number("smbus-busy-reads", settings.smbus_busy_reads)
                           .Object());
  std::string escapes = "[";
  for (const EscapeRecord& escape : image.LastEscapes()) {
    std::string words = "[";
    for (std::size_t i = 0; i < escape.request.size(); ++i) words += (i ? "," : "") + std::to_string(escape.request[i]);
    escapes += (escapes.size() > 1 ? "," : "") + JsonLine()
                                                     .Number("code", static_cast<unsigned>(escape.code))
                                                     .Raw("request", words + "]")
                                                     .Flag("ok", escape.succeeded)
                                                     .Object();
  }
  show.Raw("escapes", escapes + "]");
  PrintJson(show);
}

int CommandShow(const VboardOptions& options) {
  NeedArgs(options, 0, "show");
  BoardImage image;
  OpenBoard(options, image);
  if (options.json) {
    ShowJson(image);
    return 0;
  }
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
  const std::uint8_t value = image.GetBankRegister(bank, index);
  if (options.json) {
    PrintJson(
        JsonLine().Text("command", "get").Text("bank", BankName(bank)).Number("index", index).Number("value", value));
  } else {
    std::cout << Hex8(value) << "\n";
  }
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
  PrintRegisters(options, JsonLine().Text("command", "dump").Text("bank", BankName(bank)), registers, 256);
  return 0;
}

const char* const kSmbusUsage =
    "usage: vboard smbus get ADDR REG | vboard smbus set ADDR REG VALUE | vboard smbus dump ADDR | vboard smbus scan";

int CommandSmbus(const VboardOptions& options) {
  if (IsVerb(options, "scan", 1)) {
    BoardImage image;
    OpenBoard(options, image);
    PrintScan(options, "smbus scan", [&](unsigned address) { return image.SmbusDeviceAnswers(address); });
    return 0;
  }
  if (IsVerb(options, "dump", 2)) {
    const auto address = static_cast<unsigned>(ParseNumber(options.args[1], 0x7F, "7-bit address"));
    BoardImage image;
    OpenBoard(options, image);
    // The register files have 256 registers, the block device the 32 bytes of its buffer.
    const unsigned count = address == kSmbusBlockDevice ? kSmbusBlockSize : 256;
    std::uint8_t registers[256] = {};
    std::string error;
    for (unsigned reg = 0; reg < count; ++reg) {
      if (!image.GetSmbusRegister(address, reg, registers[reg], error)) Refuse(kExitBadInput, error);
    }
    PrintRegisters(options, JsonLine().Text("command", "smbus dump").Number("address", address), registers, count);
    return 0;
  }
  const bool set = IsVerb(options, "set", 4);
  if (!set && !IsVerb(options, "get", 3)) Refuse(kExitBadInput, kSmbusUsage);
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
  if (set) return 0;
  if (options.json) {
    PrintJson(JsonLine()
                  .Text("command", "smbus get")
                  .Number("address", address)
                  .Number("register", reg)
                  .Number("value", read));
  } else {
    std::cout << Hex8(read) << "\n";
  }
  return 0;
}

const char* const kI2cUsage =
    "usage: vboard i2c get tvout|qe4470 REG | vboard i2c set tvout|qe4470 REG VALUE | vboard i2c dump tvout|qe4470 | "
    "vboard i2c scan";

int CommandI2c(const VboardOptions& options) {
  if (IsVerb(options, "scan", 1)) {
    BoardImage image;
    OpenBoard(options, image);
    PrintScan(options, "i2c scan", [&](unsigned address) {
      // A line held low answers nobody: no address byte gets through.
      return image.WithSerialBus([&](SerialBusState& bus) {
        return !bus.data_stuck_low && !bus.clock_stuck_low &&
               SelectSerialTarget(bus, static_cast<std::uint8_t>(address)) != kNoTarget;
      });
    });
    return 0;
  }
  if (IsVerb(options, "dump", 2)) {
    const SerialDevice device = ParseSerialDeviceArg(options.args[1]);
    const unsigned count = kSerialTargets[static_cast<int>(device)].register_count;
    BoardImage image;
    OpenBoard(options, image);
    std::uint8_t registers[256] = {};
    std::string error;
    image.WithSerialBus([&](SerialBusState& bus) {
      for (unsigned reg = 0; reg < count; ++reg) SerialBusGet(bus, device, reg, registers[reg], error);
      return true;
    });
    PrintRegisters(options, JsonLine().Text("command", "i2c dump").Text("device", SerialDeviceName(device)), registers,
                   count);
    return 0;
  }
  const bool set = IsVerb(options, "set", 4);
  if (!set && !IsVerb(options, "get", 3)) Refuse(kExitBadInput, kI2cUsage);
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
  if (set) return 0;
  if (options.json) {
    PrintJson(JsonLine()
                  .Text("command", "i2c get")
                  .Text("device", SerialDeviceName(device))
                  .Number("register", reg)
                  .Number("value", read));
  } else {
    std::cout << Hex8(read) << "\n";
  }
  return 0;
}

int CommandPci(const VboardOptions& options) {
  if (IsVerb(options, "list", 1)) {
    BoardImage image;
    OpenBoard(options, image);
    for (const PciFunctionInfo& function : image.PciFunctions()) {
      std::cout << (options.json ? PciListJson(function) : PciListLine(function)) << "\n";
    }
    return 0;
  }
  if (IsVerb(options, "dump", 1)) {
    BoardImage image;
    OpenBoard(options, image);
    if (!options.json) {
      std::cout << FormatPciDump(image.PciFunctions());
      return 0;
    }
    for (const PciFunctionInfo& function : image.PciFunctions()) {
      std::string config;
      for (const std::uint8_t byte : function.config) config += Hex8(byte).substr(2);
      PrintJson(
          JsonLine().Text("command", "pci dump").Text("address", PciAddressText(function)).Text("config", config));
    }
    return 0;
  }
  if (IsVerb(options, "load", 2)) {
    const std::string& file = options.args[1];
    std::vector<PciFunctionInfo> functions;
    std::string error;
    if (!ParsePciDump(ReadTextFile(file, "lspci -xxx text"), file, functions, error)) Refuse(kExitBadInput, error);
    BoardImage image;
    OpenBoard(options, image);
    if (!image.SetPciFunctions(functions, error)) Refuse(kExitBadInput, file + ": " + error);
    if (options.json) {
      PrintJson(JsonLine().Text("command", "pci load").Text("file", file).Number("functions", functions.size()));
    } else {
      std::cout << functions.size() << (functions.size() == 1 ? " PCI function" : " PCI functions") << " loaded from "
                << file << "\n";
    }
    return 0;
  }
  Refuse(kExitBadInput, "usage: vboard pci list | vboard pci dump | vboard pci load FILE");
}

int CommandMmio(const VboardOptions& options) {
  if (IsVerb(options, "dump", 3)) {
    const auto offset = static_cast<std::uint32_t>(ParseNumber(options.args[1], 0xFFFFFFFF, "offset"));
    const auto length = static_cast<std::uint32_t>(ParseNumber(options.args[2], 0xFFFFFFFF, "length"));
    BoardImage image;
    OpenBoard(options, image);
    const std::uint32_t size = image.MmioSize();
    std::string error;
    std::uint32_t value = 0;
    if (!image.GetMmio(offset, value, error)) Refuse(kExitBadInput, error);
    if (length == 0 || length % 4 != 0 || length > size - offset) {
      char text[128];
      std::snprintf(text, sizeof text, "MMIO length 0x%x from 0x%x is not a whole number of dwords within 0x0-0x%x",
                    length, offset, size);
      Refuse(kExitBadInput, text);
    }
    std::vector<std::uint32_t> values(length / 4);
    for (std::uint32_t i = 0; i < values.size(); ++i) image.GetMmio(offset + 4 * i, values[i], error);
    if (options.json) {
      std::string list = "[";
      for (std::size_t i = 0; i < values.size(); ++i) list += (i ? "," : "") + std::to_string(values[i]);
      PrintJson(JsonLine().Text("command", "mmio dump").Number("offset", offset).Raw("values", list + "]"));
      return 0;
    }
    // Four dwords a line under the offset of the first, as a hex dump gives them.
    for (std::size_t i = 0; i < values.size(); i += 4) {
      char line[80];
      std::snprintf(line, sizeof line, "%08x:", static_cast<unsigned>(offset + 4 * i));
      std::cout << line;
      for (std::size_t k = i; k < values.size() && k < i + 4; ++k) std::cout << " " << Hex32(values[k]);
      std::cout << "\n";
    }
    return 0;
  }
  const bool set = IsVerb(options, "set", 3);
  if (!set && !IsVerb(options, "get", 2)) {
    Refuse(kExitBadInput,
           "usage: vboard mmio get OFFSET | vboard mmio set OFFSET VALUE | vboard mmio dump OFFSET LENGTH");
  }
  const auto offset = static_cast<std::uint32_t>(ParseNumber(options.args[1], 0xFFFFFFFF, "offset"));
  const auto value = set ? static_cast<std::uint32_t>(ParseNumber(options.args[2], 0xFFFFFFFF, "value")) : 0;
  BoardImage image;
  OpenBoard(options, image);
  std::string error;
  std::uint32_t read = 0;
  if (!(set ? image.SetMmio(offset, value, error) : image.GetMmio(offset, read, error))) {
    Refuse(kExitBadInput, error);
  }
  if (set) return 0;
  if (options.json) {
    PrintJson(JsonLine().Text("command", "mmio get").Number("offset", offset).Number("value", read));
  } else {
    std::cout << Hex32(read) << "\n";
  }
  return 0;
}

int CommandFault(const VboardOptions& options) {
  if (options.args.size() == 1 && options.args[0] == "list") {
    BoardImage image;
    OpenBoard(options, image);
    if (options.json) {
      PrintJson(JsonLine().Text("command", "fault list").Raw("faults", FaultsJson(image.DescribeFaults())));
    } else {
      std::cout << image.DescribeFaults();
    }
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
  std::string path;
  if (start) {
    if (options.args[1].empty()) Refuse(kExitBadInput, "the capture file is an empty name");
    // Whichever process drives the lines appends to the file: the path must not depend on its directory.
    std::error_code code;
    path = std::filesystem::absolute(options.args[1], code).string();
    if (code) Refuse(kExitFailure, "cannot use " + options.args[1] + " as the capture file: " + code.message());
  }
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

int CommandSnapshot(const VboardOptions& options) {
  NeedArgs(options, 1, "snapshot FILE");
  const std::string& file = options.args[0];
  if (file.empty()) Refuse(kExitBadInput, "the snapshot file is an empty name");
  BoardImage image;
  OpenBoard(options, image);
  WriteTextFile(file, FormatSnapshot(TakeSnapshot(image)));
  return 0;
}

int CommandRestore(const VboardOptions& options) {
  NeedArgs(options, 1, "restore FILE");
  const Snapshot snapshot = ReadSnapshotFile(options.args[0]);
  BoardImage image;
  OpenBoard(options, image);
  std::string error;
  if (!RestoreSnapshot(image, snapshot, options.args[0], error)) Refuse(kExitBadInput, error);
  return 0;
}

int CommandDiff(const VboardOptions& options) {
  if (options.args.size() != 1 && options.args.size() != 2) Refuse(kExitBadInput, "usage: vboard diff FILE [FILE2]");
  const Snapshot before = ReadSnapshotFile(options.args[0]);
  Snapshot after;
  if (options.args.size() == 2) {
    after = ReadSnapshotFile(options.args[1]);
  } else {
    BoardImage image;
    OpenBoard(options, image);
    after = TakeSnapshot(image);
  }
  const std::vector<SnapshotChange> changes = CompareSnapshots(before, after);
  for (const SnapshotChange& change : changes) {
    if (options.json) {
      PrintJson(JsonLine().Text("key", change.key).Text("before", change.before).Text("after", change.after));
    } else {
      std::cout << FormatChange(change) << "\n";
    }
  }
  // As diff: 1 when the two differ.
  return changes.empty() ? 0 : 1;
}

// One register that watch looks at: its snapshot key and how to read it.
struct WatchedRegister {
  std::string key;
  std::function<std::string()> read;
};

constexpr const char* kWatchSpecs = "sr|cr|gr INDEX, smbus ADDR REG, i2c tvout|qe4470 REG or mmio OFFSET";

std::vector<WatchedRegister> ParseWatchSpecs(const std::vector<std::string>& words, BoardImage& image) {
  std::vector<WatchedRegister> watched;
  std::string error;
  for (std::size_t at = 0; at < words.size();) {
    const std::string& kind = words[at];
    const auto need = [&](std::size_t count) {
      if (at + count >= words.size()) {
        Refuse(kExitBadInput, "watch " + kind + " needs " + std::to_string(count) + " more word" +
                                  (count == 1 ? "" : "s") + " (" + kWatchSpecs + ")");
      }
    };
    Bank bank;
    if (ParseBank(kind, bank)) {
      need(1);
      const auto index = static_cast<std::uint8_t>(ParseNumber(words[at + 1], 0xFF, "index"));
      watched.push_back(
          {BankRegisterKey(bank, index), [&image, bank, index] { return Hex8(image.GetBankRegister(bank, index)); }});
      at += 2;
    } else if (kind == "smbus") {
      need(2);
      const auto address = static_cast<unsigned>(ParseNumber(words[at + 1], 0x7F, "7-bit address"));
      const auto reg = static_cast<unsigned>(ParseNumber(words[at + 2], 0xFF, "register"));
      std::uint8_t value = 0;
      if (!image.GetSmbusRegister(address, reg, value, error)) Refuse(kExitBadInput, error);
      watched.push_back({SmbusRegisterKey(address, reg), [&image, address, reg] {
                           std::uint8_t now = 0;
                           std::string ignored;
                           image.GetSmbusRegister(address, reg, now, ignored);
                           return Hex8(now);
                         }});
      at += 3;
    } else if (kind == "i2c") {
      need(2);
      const SerialDevice device = ParseSerialDeviceArg(words[at + 1]);
      const auto reg = static_cast<unsigned>(ParseNumber(words[at + 2], 0xFF, "register"));
      std::uint8_t value = 0;
      if (!image.WithSerialBus([&](SerialBusState& bus) { return SerialBusGet(bus, device, reg, value, error); })) {
        Refuse(kExitBadInput, error);
      }
      watched.push_back({SerialRegisterKey(device, reg), [&image, device, reg] {
                           std::uint8_t now = 0;
                           std::string ignored;
                           image.WithSerialBus(
                               [&](SerialBusState& bus) { return SerialBusGet(bus, device, reg, now, ignored); });
                           return Hex8(now);
                         }});
      at += 3;
    } else if (kind == "mmio") {
      need(1);
      const auto offset = static_cast<std::uint32_t>(ParseNumber(words[at + 1], 0xFFFFFFFF, "offset"));
      std::uint32_t value = 0;
      if (!image.GetMmio(offset, value, error)) Refuse(kExitBadInput, error);
      watched.push_back({MmioKey(offset), [&image, offset] {
                           std::uint32_t now = 0;
                           std::string ignored;
                           image.GetMmio(offset, now, ignored);
                           return Hex32(now);
                         }});
      at += 2;
    } else {
      Refuse(kExitBadInput, "watch: unknown register kind \"" + kind + "\" (" + kWatchSpecs + ")");
    }
  }
  return watched;
}

// "20:15:03.250": local time to the millisecond.
std::string Timestamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec,
                now.tv_nsec / 1000000);
  return text;
}

int CommandWatch(const VboardOptions& options) {
  if (options.args.empty())
    Refuse(kExitBadInput, std::string("usage: vboard watch [--interval MS] SPEC... (") + kWatchSpecs + ")");
  const auto interval = ParseNumber(options.interval, 3600000, "interval");
  if (interval == 0) Refuse(kExitBadInput, "interval 0: give the milliseconds between two looks, 1 or more");
  BoardImage image;
  OpenBoard(options, image);
  std::vector<WatchedRegister> watched = ParseWatchSpecs(options.args, image);

  // The signals that end the watch are taken as they come, between two looks: no handler, no busy loop.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  sigprocmask(SIG_BLOCK, &stop_signals, nullptr);

  std::vector<std::string> values;
  const std::string start = Timestamp();
  for (const WatchedRegister& entry : watched) {
    values.push_back(entry.read());
    if (options.json) {
      PrintJson(JsonLine().Text("time", start).Text("key", entry.key).Text("value", values.back()));
    } else {
      std::cout << start << " " << entry.key << " " << values.back() << "\n";
    }
  }
  const timespec pause{static_cast<time_t>(interval / 1000), static_cast<long>(interval % 1000) * 1000000};
  for (;;) {
    std::cout.flush();
    // A reader that went away, or a full disk, ends the watch: nobody sees it any more.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return kExitFailure;
    const int signal = sigtimedwait(&stop_signals, nullptr, &pause);
    if (signal > 0) return 0;
    const std::string now = Timestamp();
    for (std::size_t i = 0; i < watched.size(); ++i) {
      std::string value = watched[i].read();
      if (value == values[i]) continue;
      if (options.json) {
        PrintJson(
            JsonLine().Text("time", now).Text("key", watched[i].key).Text("before", values[i]).Text("after", value));
      } else {
        std::cout << now << " " << FormatChange({watched[i].key, values[i], value}) << "\n";
      }
      values[i] = std::move(value);
    }
  }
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
