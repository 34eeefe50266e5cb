// vboard: the helpers its commands share (numbers, JSON Lines, files, the board).
// SPDX-License-Identifier: MIT
#include "vboard.h"

namespace vboard {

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

std::string JsonNumbers(const std::uint8_t* values, std::size_t count) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string(values[i]);
  return out + "]";
}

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

}  // namespace vboard
