// vboard's pieces shared by its command families: options, refusals, JSON Lines, the board helpers.
// SPDX-License-Identifier: MIT
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "board/board_registers.h"
#include "board/board_snapshot.h"
#include "board/pci_dump.h"
#include "board/serial_targets.h"
#include "board/virtual_board.h"
#include "platform/number_text.h"
#include "platform/quoted_text.h"
#include "platform/register_grid.h"
#include "platform/registry_store.h"
#include "platform/unique_fd.h"

namespace vboard {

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
  std::string interval = "100";    // watch, view: milliseconds between two looks at the board
  std::optional<std::string> png;  // view: draw the window once into this file
  std::vector<std::string> args;   // the command's positional words
};

// A refusal: one line on standard error and its exit code.
struct Refusal {
  int code;
  std::string message;
};

[[noreturn]] inline void Refuse(int code, const std::string& message) { throw Refusal{code, message}; }

// A JSON string: quotes, backslashes and control bytes escaped; bytes that are not UTF-8
// (a file name can hold any) become U+FFFD, so that every line is valid JSON.
std::string JsonString(const std::string& text);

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

// A number by the kit's one rule (decimal, 0x hexadecimal, 0 octal), at most `max`.
unsigned long long ParseNumber(const std::string& text, unsigned long long max, const std::string& what);

std::string Hex8(unsigned value);

std::string Hex32(std::uint32_t value);

std::string JsonNumbers(const std::uint8_t* values, std::size_t count);

inline void PrintJson(const JsonLine& line) { std::cout << line.Object() << "\n"; }

void NeedArgs(const VboardOptions& options, std::size_t count, const char* usage);

bool IsVerb(const VboardOptions& options, const char* verb, std::size_t words);

Bank ParseBankArg(const std::string& text);

SerialDevice ParseSerialDeviceArg(const std::string& text);

// Opens the board, creating it (family0) when there is none, as the programs do.
void OpenBoard(const VboardOptions& options, BoardImage& image);

// A text file read whole, refused (exit 2) when it cannot be read or holds a line longer
// than any `what` can have, before it can take the memory of an endless stream.
std::string ReadTextFile(const std::string& file, const std::string& what);

std::string PciAddressText(const PciFunctionInfo& function);

std::uint32_t ConfigDword(const PciFunctionInfo& function, unsigned offset);

bool IsMultiFunction(const PciFunctionInfo& function);

std::string PciListLine(const PciFunctionInfo& function);

std::string PciListJson(const PciFunctionInfo& function);

// The i2cdump grid of the first `count` registers (a whole number of rows): a device with
// fewer than 256 registers shows only its own rows, as i2cdump -r does.
std::string RegisterGrid(const std::uint8_t* values, unsigned count);

// A dump's output: the grid, or one JSON object with the values.
void PrintRegisters(const VboardOptions& options, JsonLine json, const std::uint8_t* values, unsigned count);

// i2cdetect's grid of the addresses 0x03-0x77 it scans: the address where a device answers, "--" elsewhere.
void PrintScan(const VboardOptions& options, const char* command, const std::function<bool(unsigned)>& answers);

// Writes all of `text` to `fd`; false with errno set when it cannot.
bool WriteAll(int fd, const std::string& text);

// Writes `text` to `file` ("-" is standard output); a file that cannot be written whole is a
// failure. A regular file (or a new one) is replaced whole: the text goes to a temporary file
// beside it that is renamed over it only once written and synced, so a full disk or a size
// limit leaves the old snapshot as it was instead of a cut one. A device or a pipe is written
// in place.
void WriteTextFile(const std::string& file, const std::string& text);

Snapshot ReadSnapshotFile(const std::string& file);

// ---- Commands ----

int CommandInit(const VboardOptions& options);
int CommandReset(const VboardOptions& options);
int CommandShow(const VboardOptions& options);
int CommandGet(const VboardOptions& options);
int CommandSet(const VboardOptions& options);
int CommandDump(const VboardOptions& options);
int CommandSmbus(const VboardOptions& options);
int CommandI2c(const VboardOptions& options);
int CommandPci(const VboardOptions& options);
int CommandMmio(const VboardOptions& options);
int CommandFault(const VboardOptions& options);
int CommandCapture(const VboardOptions& options);
int CommandSnapshot(const VboardOptions& options);
int CommandRestore(const VboardOptions& options);
int CommandDiff(const VboardOptions& options);
int CommandWatch(const VboardOptions& options);
int CommandView(const VboardOptions& options);
int CommandSetAnswer(const VboardOptions& options);
int CommandSetBusyReads(const VboardOptions& options);

}  // namespace vboard
