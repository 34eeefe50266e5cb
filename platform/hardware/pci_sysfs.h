// PCI configuration space and base address registers through sysfs (bus/pci/devices/DDDD:BB:DD.F).
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dispkit::hardware {

// A function of domain 0 as its sysfs directory names it.
struct PciAddress {
  unsigned bus = 0, device = 0, function = 0;
  auto operator<=>(const PciAddress&) const = default;
};

// "0000:BB:DD.F".
std::string PciDirectoryName(const PciAddress& address);

// One function found in the tree, with the words the interlock looks at.
struct PciFunctionSummary {
  PciAddress address;
  std::uint16_t vendor = 0xFFFF, device_id = 0xFFFF;
  std::uint8_t base_class = 0xFF, sub_class = 0xFF;
  // A bridge (header layout 1) routes the buses secondary..subordinate; 0, 0 for any other function.
  std::uint8_t secondary_bus = 0, subordinate_bus = 0;
};

class PciSysfs {
 public:
  PciSysfs() = default;
  ~PciSysfs() { Close(); }
  PciSysfs(const PciSysfs&) = delete;
  PciSysfs& operator=(const PciSysfs&) = delete;

  // `sysfs_root` is the directory that holds bus/pci/devices (/sys on a machine).
  void Open(const std::string& sysfs_root, const std::string& program);
  void Close();

  // Every function under bus/pci/devices of domain 0, in address order.
  const std::vector<PciFunctionSummary>& Functions();

  // `size` (1, 2 or 4) bytes of configuration space at `offset`; an absent function, or a
  // byte the kernel does not let this user read, reads as ones, as on the bus.
  std::uint32_t ReadConfig(const PciAddress& address, unsigned offset, unsigned size);
  // A write the kernel refuses is said once a function on standard error and goes nowhere.
  void WriteConfig(const PciAddress& address, unsigned offset, unsigned size, std::uint32_t value);

  // HalGetBusDataByOffset for PCI configuration space: 0 for a bus that does not exist (no
  // function on it, no bridge routing it, none in class/pci_bus), at most 2 bytes of ones
  // (vendor 0xFFFF) for an empty slot, else the number of bytes read from `offset` on (fewer
  // than asked when the kernel cuts the space short; the rest of the request is then ones).
  std::uint32_t BusData(unsigned bus, unsigned device, unsigned function, void* buffer, std::uint32_t offset,
                        std::uint32_t length);

  // Maps `size` bytes at physical address `physical` onto `dest` from the resourceN file
  // of the memory BAR that holds them; false (and a line on standard error) when no BAR
  // does or the kernel refuses.
  bool MapPhysical(void* dest, std::uint64_t physical, std::uint32_t size);

  const std::string& Root() const { return root_; }

 private:
  struct ConfigFile {
    int fd = -1;
    bool writable = false;
    bool present = false;
    bool write_refusal_said = false;
  };
  ConfigFile& Config(const PciAddress& address);
  bool BusExists(unsigned bus);
  // pread of `length` bytes at `offset` (within the 256), saying once when the kernel gives fewer.
  ssize_t ReadSpace(const PciAddress& address, ConfigFile& file, std::uint8_t* bytes, unsigned length, unsigned offset);
  std::string DevicesDir() const { return root_ + "/bus/pci/devices"; }

  std::string root_, program_;
  std::map<PciAddress, ConfigFile> configs_;
  std::vector<PciFunctionSummary> functions_;
  bool scanned_ = false;
  bool short_read_said_ = false;
};

}  // namespace dispkit::hardware
