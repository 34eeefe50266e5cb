// vboard: the PCI topology: pci.
// SPDX-License-Identifier: MIT
#include "vboard.h"

namespace vboard {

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

}  // namespace vboard
