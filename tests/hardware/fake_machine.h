// Test helper: a machine made of files, for the hardware backend: a sysfs tree built from an
// lspci -xxx dump (config, resource, resourceN), a regular file standing for /dev/port and a
// board directory for the registry, all in a temporary directory of the test's own.
// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "board/pci_dump.h"
#include "board/virtual_board.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace dispkit::hardware_test {

// 64 KiB of ports and the dword past the last, all reading 0xFF as unclaimed ports do.
inline constexpr std::size_t kPortFileSize = 0x10004;

class FakeMachine {
 public:
  using Address = std::tuple<unsigned, unsigned, unsigned>;  // bus, device, function

  FakeMachine() {
    sysfs = temp.path() + "/sys";
    port_file = temp.path() + "/port";
    board_dir = temp.path() + "/board";
    std::filesystem::create_directories(devices_dir());
    test_support::WriteWholeFile(port_file, std::string(kPortFileSize, '\xff'));
  }

  std::string devices_dir() const { return sysfs + "/bus/pci/devices"; }
  std::string function_dir(unsigned bus, unsigned device, unsigned function) const {
    char name[16];
    std::snprintf(name, sizeof name, "0000:%02x:%02x.%u", bus, device, function);
    return devices_dir() + "/" + name;
  }

  // The size the resource file gives a memory BAR (default 4 KiB); set before AddDump.
  void SetBarSize(Address address, unsigned bar, std::uint64_t size) { bar_sizes_[{address, bar}] = size; }

  // Adds every function of `dump` (lspci -xxx text) to the tree.
  void AddDump(const std::string& dump) {
    std::vector<board::PciFunctionInfo> functions;
    std::string error;
    ASSERT_TRUE(board::ParsePciDump(dump, "dump", functions, error)) << error;
    for (const board::PciFunctionInfo& function : functions) AddFunction(function);
  }

  void AddFunction(const board::PciFunctionInfo& function) {
    const std::string dir = function_dir(function.bus, function.device, function.function);
    std::filesystem::create_directories(dir);
    test_support::WriteWholeFile(dir + "/config",
                                 std::string(reinterpret_cast<const char*>(function.config), sizeof function.config));
    // Six BAR lines, then the ROM, as the kernel writes them: start, end, flags.
    const bool bridge = (function.config[0x0E] & 0x7F) == 1;
    std::string resources;
    bool skip_next = false;
    for (unsigned bar = 0; bar < 7; ++bar) {
      std::uint32_t word = 0;
      std::uint64_t high_half = 0;
      if (bar < (bridge ? 2u : 6u)) {
        for (unsigned i = 0; i < 4; ++i)
          word |= static_cast<std::uint32_t>(function.config[0x10 + 4 * bar + i]) << (8 * i);
      }
      // A 64-bit BAR takes the next register for its upper half; that one has no line of its own.
      const bool wide = !(word & 1) && (word & 6) == 4 && bar + 1 < 6;
      if (wide) {
        for (unsigned i = 0; i < 4; ++i)
          high_half |= static_cast<std::uint64_t>(function.config[0x14 + 4 * bar + i]) << (8 * i);
      }
      const bool memory = (word & 0xFFFFFFF0u) != 0 && !(word & 1) && !skip_next;
      std::uint64_t start = 0, end = 0, flags = 0;
      if (memory) {
        auto size = bar_sizes_.find({{function.bus, function.device, function.function}, bar});
        start = (high_half << 32) | (word & 0xFFFFFFF0u);
        end = start + (size == bar_sizes_.end() ? 0x1000 : size->second) - 1;
        flags = 0x40200;
        const std::string resource = dir + "/resource" + std::to_string(bar);
        std::ofstream(resource, std::ios::binary | std::ios::trunc).close();
        std::filesystem::resize_file(resource, end - start + 1);
      }
      char line[80];
      std::snprintf(line, sizeof line, "0x%016" PRIx64 " 0x%016" PRIx64 " 0x%016" PRIx64 "\n", start, end, flags);
      resources += line;
      skip_next = wide && !skip_next;
    }
    test_support::WriteWholeFile(dir + "/resource", resources);
  }

  // The virtual board's own topology, through its lspci -xxx text as `vboard pci dump` prints it.
  void AddVirtualBoard(board::Profile profile) {
    test_support::TempDir scratch{"dispkit-hw-board"};
    std::string error;
    ASSERT_TRUE(board::InitBoard(scratch.path() + "/b", profile, false, error)) << error;
    board::BoardImage image;
    ASSERT_TRUE(image.Open(scratch.path() + "/b", error)) << error;
    AddDump(board::FormatPciDump(image.PciFunctions()));
  }

  // The backend's settings point here from now on.
  void UseSettings() const {
    setenv("DISPKIT_SYSFS_ROOT", sysfs.c_str(), 1);
    setenv("DISPKIT_PORT_DEVICE", port_file.c_str(), 1);
  }

  std::uint8_t Port(std::uint16_t port) const { return static_cast<std::uint8_t>(PortFile()[port]); }
  void SetPort(std::uint16_t port, std::uint8_t value) const {
    std::string ports = PortFile();
    ports[port] = static_cast<char>(value);
    test_support::WriteWholeFile(port_file, ports);
  }
  std::string PortFile() const { return test_support::ReadWholeFile(port_file); }

  std::string ConfigFile(unsigned bus, unsigned device, unsigned function) const {
    return test_support::ReadWholeFile(function_dir(bus, device, function) + "/config");
  }

  test_support::TempDir temp{"dispkit-hw"};
  std::string sysfs, port_file, board_dir;

 private:
  std::map<std::pair<Address, unsigned>, std::uint64_t> bar_sizes_;
};

}  // namespace dispkit::hardware_test
