// vboard: the display controller's banks and the MMIO aperture: get, set, dump and mmio.
// SPDX-License-Identifier: MIT
#include "vboard.h"

namespace vboard {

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
    image.GetMmioWords(offset, values.data(), static_cast<std::uint32_t>(values.size()), error);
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

}  // namespace vboard
