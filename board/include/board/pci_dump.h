// PCI topologies as `lspci -xxx` text: written by vboard pci dump, read by vboard pci load.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

#include "board/virtual_board.h"

namespace dispkit::board {

// One block per function: "BB:DD.F title", sixteen "OFF: xx ..." lines, a blank line.
std::string FormatPciDump(const std::vector<PciFunctionInfo>& functions);

// Reads `lspci -x`, `-xxx` or `-xxxx` output (64, 256 or 4096 bytes a function;
// bytes past 256 are dropped, bytes not given read 0). `name` names the text in errors,
// which are one line "NAME:LINE: reason".
bool ParsePciDump(const std::string& text, const std::string& name, std::vector<PciFunctionInfo>& functions,
                  std::string& error);

// A short lspci-style class name ("Host bridge", "VGA compatible controller", "Class 0c80").
std::string PciClassName(const PciFunctionInfo& function);

}  // namespace dispkit::board
