// lspci -xxx text: the device line with its title, then the configuration bytes sixteen to a line.
// SPDX-License-Identifier: MIT
#include "board/pci_dump.h"

#include <cstdio>
#include <sstream>

#include "board/board_registers.h"
#include "platform/number_text.h"

namespace dispkit::board {
namespace {

struct ClassName {
  unsigned code;  // class << 8 | subclass
  const char* name;
};

constexpr ClassName kClassNames[] = {
    {0x0100, "SCSI storage controller"},
    {0x0101, "IDE interface"},
    {0x0106, "SATA controller"},
    {0x0200, "Ethernet controller"},
    {0x0300, "VGA compatible controller"},
    {0x0380, "Display controller"},
    {0x0403, "Audio device"},
    {0x0600, "Host bridge"},
    {0x0601, "ISA bridge"},
    {0x0604, "PCI bridge"},
    {0x0680, "Bridge"},
    {0x0c03, "USB controller"},
    {0x0c05, "SMBus"},
};

bool ParseHex(const std::string& text, unsigned& value) {
  if (text.empty() || text.size() > 8) return false;
  value = 0;
  for (char c : text) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return false;
    value = value << 4 | static_cast<unsigned>(digit);
  }
  return true;
}

// "[DDDD:]BB:DD.F[ title]": true when the line is a device line, its address in the out-values.
bool ParseDeviceLine(const std::string& line, unsigned& domain, unsigned& bus, unsigned& device, unsigned& function) {
  const std::string address = line.substr(0, line.find_first_of(" \t"));
  const auto dot = address.rfind('.');
  const auto colon = address.rfind(':');
  if (dot == std::string::npos || colon == std::string::npos || dot < colon) return false;
  const auto first_colon = address.find(':');
  domain = 0;
  if (first_colon != colon && !ParseHex(address.substr(0, first_colon), domain)) return false;
  const std::size_t bus_start = first_colon == colon ? 0 : first_colon + 1;
  return ParseHex(address.substr(bus_start, colon - bus_start), bus) &&
         ParseHex(address.substr(colon + 1, dot - colon - 1), device) && ParseHex(address.substr(dot + 1), function);
}

// A word of the dump as a refusal quotes it: a short prefix at most.
std::string Quoted(const std::string& word) {
  constexpr std::size_t kShown = 16;
  return "\"" + (word.size() <= kShown ? word : word.substr(0, kShown) + "...") + "\"";
}

}  // namespace

std::string PciClassName(const PciFunctionInfo& function) {
  const unsigned code =
      static_cast<unsigned>(function.config[kPciClassCode + 2]) << 8 | function.config[kPciClassCode + 1];
  for (const ClassName& entry : kClassNames) {
    if (entry.code == code) return entry.name;
  }
  char text[16];
  std::snprintf(text, sizeof text, "Class %04x", code);
  return text;
}

std::string FormatPciDump(const std::vector<PciFunctionInfo>& functions) {
  std::string out;
  for (const PciFunctionInfo& function : functions) {
    const std::uint8_t* config = function.config;
    char line[128];
    std::snprintf(line, sizeof line, "%02x:%02x.%x %s: Device %04x:%04x", function.bus, function.device,
                  function.function, PciClassName(function).c_str(), config[0] | config[1] << 8,
                  config[2] | config[3] << 8);
    out += line;
    if (config[kPciRevision]) {
      std::snprintf(line, sizeof line, " (rev %02x)", config[kPciRevision]);
      out += line;
    }
    out += '\n';
    for (unsigned offset = 0; offset < kPciConfigSize; offset += 16) {
      std::snprintf(line, sizeof line, "%02x:", offset);
      out += line;
      for (unsigned i = 0; i < 16; ++i) {
        std::snprintf(line, sizeof line, " %02x", config[offset + i]);
        out += line;
      }
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

bool ParsePciDump(const std::string& text, const std::string& name, std::vector<PciFunctionInfo>& functions,
                  std::string& error) {
  functions.clear();
  std::istringstream in(text);
  std::string line;
  unsigned number = 0;
  // Where the function being read began and how many of its bytes came so far: lspci gives
  // a function's bytes in order and whole, so anything else is a dump that was cut short.
  unsigned function_line = 0, bytes_given = 0;
  const auto fail_at = [&](unsigned at, const std::string& reason) {
    error = name + ":" + std::to_string(at) + ": " + reason;
    functions.clear();
    return false;
  };
  const auto fail = [&](const std::string& reason) { return fail_at(number, reason); };
  const auto function_complete = [&]() {
    if (functions.empty() || bytes_given == 64 || bytes_given == 256 || bytes_given == 4096) return true;
    const PciFunctionInfo& last = functions.back();
    char where[32];
    std::snprintf(where, sizeof where, "%02x:%02x.%x", last.bus, last.device, last.function);
    return fail_at(function_line, "function " + std::string(where) + " is cut off after " +
                                      std::to_string(bytes_given) +
                                      " bytes (lspci gives 64, 256 or 4096); the dump is incomplete");
  };
  while (std::getline(in, line)) {
    ++number;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.empty()) continue;
    const auto colon = line.find(':');
    // A data line: a hexadecimal offset, a colon, then bytes.
    unsigned offset;
    if (colon != std::string::npos && colon <= 3 && ParseHex(line.substr(0, colon), offset) &&
        (colon + 1 == line.size() || line[colon + 1] == ' ')) {
      if (functions.empty()) return fail("configuration bytes before any device line");
      if (offset != bytes_given) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "configuration bytes at 0x%x, where the bytes from 0x%x were due", offset,
                      bytes_given);
        return fail(reason);
      }
      std::istringstream bytes(line.substr(colon + 1));
      std::string byte;
      while (bytes >> byte) {
        unsigned value;
        if (byte.size() != 2 || !ParseHex(byte, value)) return fail(Quoted(byte) + " is not a hexadecimal byte");
        if (bytes_given >= 4096) return fail("configuration bytes past offset 0xfff");
        if (bytes_given < kPciConfigSize) functions.back().config[bytes_given] = static_cast<std::uint8_t>(value);
        ++bytes_given;
      }
      continue;
    }
    unsigned domain, bus, device, function;
    if (!ParseDeviceLine(line, domain, bus, device, function)) {
      return fail("neither a device line (BB:DD.F title) nor a data line (OFF: xx ...)");
    }
    if (domain != 0) return fail("PCI domain " + std::to_string(domain) + ": the board has domain 0 only");
    if (bus > 0xFF || device > 0x1F || function > 7)
      return fail("no such PCI address " + line.substr(0, line.find(' ')));
    if (!function_complete()) return false;
    PciFunctionInfo info;
    info.bus = bus;
    info.device = device;
    info.function = function;
    functions.push_back(info);
    function_line = number;
    bytes_given = 0;
  }
  if (functions.empty()) {
    error = name + ": no devices (expected lspci -xxx output)";
    return false;
  }
  return function_complete();
}

}  // namespace dispkit::board
