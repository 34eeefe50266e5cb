// libFuzzer target: the lspci dump reader behind vboard pci load, with the input as the dump file.
// SPDX-License-Identifier: MIT
//
// A dump that is read must describe functions at real addresses and come back the same
// through vboard's own writer; one that is refused says why in one line naming the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "board/pci_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<dispkit::board::PciFunctionInfo> functions;
  std::string error;
  if (!dispkit::board::ParsePciDump(text, "dump", functions, error)) {
    if (error.rfind("dump:", 0) != 0 || error.find('\n') != std::string::npos || !functions.empty()) __builtin_trap();
    return 0;
  }
  if (functions.empty()) __builtin_trap();
  for (const auto& function : functions) {
    if (function.bus > 0xFF || function.device > 0x1F || function.function > 7) __builtin_trap();
  }
  const std::string written = dispkit::board::FormatPciDump(functions);
  std::vector<dispkit::board::PciFunctionInfo> again;
  if (!dispkit::board::ParsePciDump(written, "written", again, error) || again.size() != functions.size()) {
    __builtin_trap();
  }
  for (std::size_t i = 0; i < functions.size(); ++i) {
    const auto& a = functions[i];
    const auto& b = again[i];
    if (a.bus != b.bus || a.device != b.device || a.function != b.function ||
        std::memcmp(a.config, b.config, sizeof a.config) != 0) {
      __builtin_trap();
    }
  }
  return 0;
}
