// PCI configuration space and base address registers through sysfs config, resource and resourceN files.
// SPDX-License-Identifier: MIT
#include "pci_sysfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace dispkit::hardware {
namespace {

// Mechanism 1 reaches the first 256 bytes; the rest of a PCI Express space needs MMCONFIG.
constexpr unsigned kConfigSpaceSize = 256;
// Resource lines 0-5 are the base address registers; the ROM and bridge windows follow.
constexpr unsigned kBarCount = 6;
constexpr std::uint64_t kResourceMemory = 0x200;  // IORESOURCE_MEM
// The standard header's bytes the scan looks at.
constexpr unsigned kHeaderTypeOffset = 0x0E;
constexpr std::uint8_t kHeaderLayoutMask = 0x7F, kHeaderBridge = 0x01;
constexpr unsigned kBusNumbersOffset = 0x18;  // primary, secondary, subordinate

bool ParseDirectoryName(const char* name, PciAddress& address) {
  unsigned domain = 0, bus = 0, device = 0, function = 0;
  char end = 0;
  if (std::sscanf(name, "%4x:%2x:%2x.%1u%c", &domain, &bus, &device, &function, &end) != 4) return false;
  if (domain != 0 || bus > 0xFF || device > 0x1F || function > 7) return false;
  address = {bus, device, function};
  return true;
}

}  // namespace

std::string PciDirectoryName(const PciAddress& address) {
  char name[16];
  std::snprintf(name, sizeof name, "0000:%02x:%02x.%u", address.bus & 0xFFu, address.device & 0x1Fu,
                address.function & 7u);
  return name;
}

void PciSysfs::Open(const std::string& sysfs_root, const std::string& program) {
  Close();
  root_ = sysfs_root;
  program_ = program;
}

void PciSysfs::Close() {
  for (auto& [address, file] : configs_) {
    if (file.fd >= 0) close(file.fd);
  }
  configs_.clear();
  functions_.clear();
  scanned_ = false;
}

const std::vector<PciFunctionSummary>& PciSysfs::Functions() {
  if (scanned_) return functions_;
  scanned_ = true;
  DIR* dir = opendir(DevicesDir().c_str());
  if (dir == nullptr) return functions_;
  while (const dirent* entry = readdir(dir)) {
    PciFunctionSummary summary;
    if (!ParseDirectoryName(entry->d_name, summary.address)) continue;
    functions_.push_back(summary);
  }
  closedir(dir);
  std::sort(functions_.begin(), functions_.end(),
            [](const PciFunctionSummary& a, const PciFunctionSummary& b) { return a.address < b.address; });
  for (PciFunctionSummary& summary : functions_) {
    const std::uint32_t identity = ReadConfig(summary.address, 0, 4);
    const std::uint32_t class_word = ReadConfig(summary.address, 8, 4);
    summary.vendor = static_cast<std::uint16_t>(identity);
    summary.device_id = static_cast<std::uint16_t>(identity >> 16);
    summary.base_class = static_cast<std::uint8_t>(class_word >> 24);
    summary.sub_class = static_cast<std::uint8_t>(class_word >> 16);
    if ((ReadConfig(summary.address, kHeaderTypeOffset, 1) & kHeaderLayoutMask) == kHeaderBridge) {
      const std::uint32_t buses = ReadConfig(summary.address, kBusNumbersOffset, 4);
      summary.secondary_bus = static_cast<std::uint8_t>(buses >> 8);
      summary.subordinate_bus = static_cast<std::uint8_t>(buses >> 16);
    }
  }
  return functions_;
}

PciSysfs::ConfigFile& PciSysfs::Config(const PciAddress& address) {
  auto [entry, inserted] = configs_.try_emplace(address);
  ConfigFile& file = entry->second;
  if (inserted) {
    // Read-only until the first write: a session that only looks never holds a writable handle.
    const std::string path = DevicesDir() + "/" + PciDirectoryName(address) + "/config";
    file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    file.present = file.fd >= 0;
  }
  return file;
}

std::uint32_t PciSysfs::ReadConfig(const PciAddress& address, unsigned offset, unsigned size) {
  std::uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  size = std::min(size, 4u);
  ConfigFile& file = Config(address);
  if (file.present && offset < kConfigSpaceSize) {
    // The kernel gives an unprivileged reader only the first 64 bytes; the rest stays ones.
    const ssize_t got = ReadSpace(address, file, bytes, std::min(size, kConfigSpaceSize - offset), offset);
    if (got < 0) std::fill(bytes, bytes + 4, 0xFF);
    for (ssize_t i = std::max<ssize_t>(got, 0); i < 4; ++i) bytes[i] = 0xFF;
  }
  std::uint32_t value = 0;
  for (unsigned i = 0; i < size; ++i) value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return value;
}

void PciSysfs::WriteConfig(const PciAddress& address, unsigned offset, unsigned size, std::uint32_t value) {
  ConfigFile& file = Config(address);
  if (!file.present || offset >= kConfigSpaceSize) return;  // nobody answers: the cycle goes nowhere
  size = std::min({size, 4u, kConfigSpaceSize - offset});
  const std::string path = DevicesDir() + "/" + PciDirectoryName(address) + "/config";
  int error_number = 0;
  if (!file.writable) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      close(file.fd);
      file.fd = fd;
      file.writable = true;
    } else {
      error_number = errno;
    }
  }
  std::uint8_t bytes[4];
  for (unsigned i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  if (file.writable && pwrite(file.fd, bytes, size, offset) != static_cast<ssize_t>(size)) error_number = errno;
  if (error_number != 0 && !file.write_refusal_said) {
    file.write_refusal_said = true;
    std::fprintf(stderr, "%s: cannot write the configuration space of %s (%s): %s\n", program_.c_str(),
                 PciDirectoryName(address).c_str(), path.c_str(), std::strerror(error_number));
    std::fflush(stderr);
  }
}

ssize_t PciSysfs::ReadSpace(const PciAddress& address, ConfigFile& file, std::uint8_t* bytes, unsigned length,
                            unsigned offset) {
  const ssize_t got = pread(file.fd, bytes, length, offset);
  if (got >= 0 && static_cast<std::size_t>(got) < length && !short_read_said_) {
    // Not root (CAP_SYS_ADMIN): the kernel stops at the standard header. Said once a run, so
    // that ones where a device has registers are not taken for the device's answer.
    short_read_said_ = true;
    std::fprintf(stderr,
                 "%s: the kernel gives this user only the first %u bytes of %s's configuration space; the rest reads "
                 "as all ones (run as root for all 256)\n",
                 program_.c_str(), offset + static_cast<unsigned>(got), PciDirectoryName(address).c_str());
    std::fflush(stderr);
  }
  return got;
}

bool PciSysfs::BusExists(unsigned bus) {
  // A bus exists when a function sits on it or a bridge routes its number (a configuration
  // cycle to it then reaches a bus, where no device answers); the kernel lists every bus it
  // made in class/pci_bus, one behind a bridge with nothing on it too.
  for (const PciFunctionSummary& f : Functions()) {
    if (f.address.bus == bus) return true;
    if (f.secondary_bus != 0 && f.secondary_bus <= bus && bus <= f.subordinate_bus) return true;
  }
  char bus_name[16];
  std::snprintf(bus_name, sizeof bus_name, "0000:%02x", bus & 0xFFu);
  return access((root_ + "/class/pci_bus/" + bus_name).c_str(), F_OK) == 0;
}

std::uint32_t PciSysfs::BusData(unsigned bus, unsigned device, unsigned function, void* buffer, std::uint32_t offset,
                                std::uint32_t length) {
  if (buffer == nullptr || length == 0 || bus > 0xFF || !BusExists(bus)) return 0;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  const PciAddress address{bus, device, function};
  ConfigFile& file = Config(address);
  if (!file.present) {
    // An empty slot: the vendor word reads all ones and nothing else is given.
    const std::uint32_t placed = std::min<std::uint32_t>(length, 2);
    std::fill(bytes, bytes + placed, 0xFF);
    return placed;
  }
  if (offset >= kConfigSpaceSize) return 0;
  // Without root the kernel gives only the standard header. The count says how many bytes
  // came from the device; the rest of what was asked for reads as ones, as the data port does,
  // never as zeros that would pass for the device's registers.
  const unsigned wanted = std::min(length, kConfigSpaceSize - offset);
  const ssize_t got = std::max<ssize_t>(ReadSpace(address, file, bytes, wanted, offset), 0);
  std::fill(bytes + got, bytes + wanted, 0xFF);
  return static_cast<std::uint32_t>(got);
}

bool PciSysfs::MapPhysical(void* dest, std::uint64_t physical, std::uint32_t size) {
  const std::uint64_t last = physical + size - 1;
  auto refuse = [&](const std::string& why) {
    std::fprintf(stderr, "%s: cannot map physical 0x%" PRIx64 "-0x%" PRIx64 ": %s\n", program_.c_str(), physical, last,
                 why.c_str());
    std::fflush(stderr);
    return false;
  };
  for (const PciFunctionSummary& function : Functions()) {
    const std::string dir = DevicesDir() + "/" + PciDirectoryName(function.address);
    std::ifstream resources(dir + "/resource");
    std::string line;
    for (unsigned bar = 0; bar < kBarCount && std::getline(resources, line); ++bar) {
      std::uint64_t start = 0, end = 0, flags = 0;
      std::istringstream fields(line);
      fields >> std::hex >> start >> end >> flags;
      if (!fields || !(flags & kResourceMemory) || start == 0 || physical < start || last > end) continue;
      const std::uint64_t offset = physical - start;
      const std::string file = dir + "/resource" + std::to_string(bar);
      if (offset % static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) != 0) {
        char where[32];
        std::snprintf(where, sizeof where, "0x%" PRIx64, offset);
        return refuse(std::string("offset ") + where + " into " + file + " is not on a page boundary");
      }
      const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) return refuse(file + ": " + std::strerror(errno));
      void* mapped = mmap(dest, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, static_cast<off_t>(offset));
      const int error_number = errno;
      close(fd);  // the mapping keeps the file
      if (mapped == MAP_FAILED) return refuse(file + ": " + std::strerror(error_number));
      return true;
    }
  }
  // Physical memory outside every BAR (RAM, firmware) is never reached through /dev/mem.
  return refuse("it lies in no memory BAR of a PCI function under " + DevicesDir());
}

}  // namespace dispkit::hardware
