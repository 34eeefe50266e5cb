// The board image's accesses: port cycles, bus data, mapping and escapes, and the back door.
// SPDX-License-Identifier: MIT
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "board/board_state.h"
#include "board/image_guard.h"
#include "board/virtual_board.h"
#include "image_access.h"

namespace dispkit::board {

void BoardImage::Lock() { LockImage(*state_); }
void BoardImage::Unlock() { UnlockImage(*state_); }

void BoardImage::Reset() {
  Locked locked(*this);
  PowerOnDevices(*state_);
  std::memset(reinterpret_cast<char*>(state_) + state_->header.aperture_offset, 0, state_->header.aperture_capacity);
}

Profile BoardImage::GetProfile() const { return static_cast<Profile>(state_->header.profile); }

std::uint8_t BoardImage::In8(std::uint16_t port) {
  if (ReadsAsUnclaimed(*state_, port)) return 0xFF;
  Locked locked(*this);
  return PortRead8(*state_, port);
}

void BoardImage::Out8(std::uint16_t port, std::uint8_t value) {
  Locked locked(*this);
  PortWrite8(*state_, port, value);
}

std::uint16_t BoardImage::In16(std::uint16_t port) {
  Locked locked(*this);
  return static_cast<std::uint16_t>(PortReadWide(*state_, port, 2));
}

void BoardImage::Out16(std::uint16_t port, std::uint16_t value) {
  Locked locked(*this);
  PortWriteWide(*state_, port, 2, value);
}

std::uint32_t BoardImage::In32(std::uint16_t port) {
  Locked locked(*this);
  return PortReadWide(*state_, port, 4);
}

void BoardImage::Out32(std::uint16_t port, std::uint32_t value) {
  Locked locked(*this);
  PortWriteWide(*state_, port, 4, value);
}

std::uint32_t BoardImage::BusData(std::uint32_t type, std::uint32_t bus, std::uint32_t slot, void* buffer,
                                  std::uint32_t offset, std::uint32_t length) {
  if (type != kBusDataPciConfiguration) return 0;
  Locked locked(*this);
  return PciBusData(*state_, bus, slot, buffer, offset, length);
}

bool BoardImage::MapPhysical(void* dest, std::uint64_t physical, std::uint32_t size) {
  std::uint64_t base;
  std::uint32_t aperture;
  {
    Locked locked(*this);
    base = AperturePhysicalBase(*state_);
    aperture = ApertureSize(*state_);
  }
  const auto address = reinterpret_cast<std::uintptr_t>(dest);
  if (aperture == 0 || size == 0 || physical < base || physical - base + size > aperture ||
      (physical - base) % kPageSize != 0 || address % kPageSize != 0) {
    return false;
  }
  const off_t file_offset = static_cast<off_t>(state_->header.aperture_offset + (physical - base));
  void* map = mmap(dest, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd_.Get(), file_offset);
  if (map != dest) return false;
  GuardImageMapping(this, dest, size, path_);
  return true;
}

int BoardImage::Escape(int code, int in_size, const void* in, int out_size, void* out) {
  Locked locked(*this);
  EscapeLogState& log = state_->escapes;
  EscapeEntry& entry = log.entries[log.total % kEscapeHistory];
  entry = {};
  entry.code = code;
  if (in && in_size > 0) {
    entry.word_count = std::min<std::uint32_t>(static_cast<std::uint32_t>(in_size) / 4, kEscapeWordsKept);
    std::memcpy(entry.words, in, entry.word_count * 4);
  }
  ++log.total;
  int result = 0;  // the driver knows no other escape
  if (state_->faults.escapes_refused && (code == kEscapeQuery || code == kEscapeRecord)) {
    result = -1;
  } else if (code == kEscapeQuery) {
    if (out && out_size >= 4) {
      std::memcpy(out, &state_->settings.answer_word, 4);
      result = 1;
    } else {
      result = -1;
    }
  } else if (code == kEscapeRecord) {
    result = 1;
  }
  entry.result = result;
  return result;
}

std::uint8_t BoardImage::GetBankRegister(Bank bank, std::uint8_t index) {
  Locked locked(*this);
  return ReadBankRegister(*state_, bank, index);
}

void BoardImage::SetBankRegister(Bank bank, std::uint8_t index, std::uint8_t value) {
  Locked locked(*this);
  WriteBankRegister(*state_, bank, index, value);
}

void BoardImage::GetBank(Bank bank, std::uint8_t (&registers)[256]) {
  Locked locked(*this);
  for (unsigned index = 0; index < 256; ++index) {
    registers[index] = ReadBankRegister(*state_, bank, static_cast<std::uint8_t>(index));
  }
}

namespace {

// The byte behind a device register of the SMBus, or null with a reason.
std::uint8_t* SmbusDeviceRegister(ImageState& state, unsigned address, unsigned reg, std::string& error) {
  char where[64];
  std::snprintf(where, sizeof where, "0x%02x", address);
  switch (address) {
    case kSmbusRegisterFile0:
    case kSmbusRegisterFile1:
      if (reg > 0xFF) {
        error = "SMBus device " + std::string(where) + " has registers 0x00-0xff, not " + std::to_string(reg);
        return nullptr;
      }
      return &state.smbus_devices.files[address == kSmbusRegisterFile0 ? 0 : 1][reg];
    case kSmbusBlockDevice:
      if (reg >= kSmbusBlockSize) {
        error = "SMBus block device 0x60 holds bytes 0x00-0x1f of its last block, not " + std::to_string(reg);
        return nullptr;
      }
      return &state.smbus_devices.last_block[reg];
    default: error = "no SMBus device at " + std::string(where) + " (devices: 0x20, 0x21, 0x60)"; return nullptr;
  }
}

}  // namespace

bool BoardImage::GetSmbusRegister(unsigned address, unsigned reg, std::uint8_t& value, std::string& error) {
  Locked locked(*this);
  const std::uint8_t* byte = SmbusDeviceRegister(*state_, address, reg, error);
  if (byte) value = *byte;
  return byte != nullptr;
}

bool BoardImage::SetSmbusRegister(unsigned address, unsigned reg, std::uint8_t value, std::string& error) {
  Locked locked(*this);
  std::uint8_t* byte = SmbusDeviceRegister(*state_, address, reg, error);
  if (byte) *byte = value;
  return byte != nullptr;
}

std::vector<std::uint8_t> BoardImage::SmbusLastBlock() {
  Locked locked(*this);
  const SmbusDevicesState& device = state_->smbus_devices;
  return {device.last_block, device.last_block + device.last_block_length};
}

bool BoardImage::SetSmbusLastBlockLength(unsigned length, std::string& error) {
  if (length > kSmbusBlockSize) {
    error = "SMBus block device 0x60 holds a block of 0-32 bytes, not " + std::to_string(length);
    return false;
  }
  Locked locked(*this);
  state_->smbus_devices.last_block_length = static_cast<std::uint8_t>(length);
  return true;
}

bool BoardImage::SmbusDeviceAnswers(unsigned address) {
  Locked locked(*this);
  if (address > 0x7F || state_->faults.smbus_host_absent || state_->faults.smbus_absent[address]) return false;
  return address == kSmbusRegisterFile0 || address == kSmbusRegisterFile1 || address == kSmbusBlockDevice;
}

std::uint64_t BoardImage::MmioBase() {
  Locked locked(*this);
  return AperturePhysicalBase(*state_);
}

std::uint32_t BoardImage::MmioSize() {
  Locked locked(*this);
  return ApertureSize(*state_);
}

namespace {

bool CheckMmioOffset(std::uint32_t offset, std::uint32_t size, std::string& error) {
  if (size == 0) {
    error = "the board has no graphics device with an MMIO aperture";
    return false;
  }
  if (offset % 4 != 0 || offset > size - 4) {
    char text[96];
    std::snprintf(text, sizeof text, "MMIO offset 0x%x is not a dword in 0x0-0x%x", offset, size - 4);
    error = text;
    return false;
  }
  return true;
}

bool CheckMmioRange(std::uint32_t offset, std::uint32_t count, std::uint32_t size, std::string& error) {
  if (count == 0) return true;
  if (!CheckMmioOffset(offset, size, error)) return false;
  if (count > (size - offset) / 4) {
    char text[128];
    std::snprintf(text, sizeof text, "MMIO length 0x%llx from 0x%x is not a whole number of dwords within 0x0-0x%x",
                  4ull * count, offset, size);
    error = text;
    return false;
  }
  return true;
}

}  // namespace

std::uint32_t* BoardImage::MmioWord(std::uint32_t offset) const {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(state_) + state_->header.aperture_offset + offset);
}

// The aperture is mapped by programs too: its words are read and written one whole dword
// at a time, without the lock, as the bus would.
bool BoardImage::GetMmio(std::uint32_t offset, std::uint32_t& value, std::string& error) {
  if (!CheckMmioOffset(offset, MmioSize(), error)) return false;
  value = std::atomic_ref<std::uint32_t>(*MmioWord(offset)).load(std::memory_order_relaxed);
  return true;
}

bool BoardImage::SetMmio(std::uint32_t offset, std::uint32_t value, std::string& error) {
  if (!CheckMmioOffset(offset, MmioSize(), error)) return false;
  std::atomic_ref<std::uint32_t>(*MmioWord(offset)).store(value, std::memory_order_relaxed);
  return true;
}

bool BoardImage::GetMmioWords(std::uint32_t offset, std::uint32_t* values, std::uint32_t count, std::string& error) {
  if (!CheckMmioRange(offset, count, MmioSize(), error)) return false;
  std::uint32_t* words = MmioWord(offset);
  for (std::uint32_t i = 0; i < count; ++i) {
    values[i] = std::atomic_ref<std::uint32_t>(words[i]).load(std::memory_order_relaxed);
  }
  return true;
}

bool BoardImage::SetMmioWords(std::uint32_t offset, const std::uint32_t* values, std::uint32_t count,
                              std::string& error) {
  if (!CheckMmioRange(offset, count, MmioSize(), error)) return false;
  std::uint32_t* words = MmioWord(offset);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::atomic_ref<std::uint32_t> word(words[i]);
    if (word.load(std::memory_order_relaxed) != values[i]) word.store(values[i], std::memory_order_relaxed);
  }
  return true;
}

std::vector<PciFunctionInfo> BoardImage::PciFunctions() {
  Locked locked(*this);
  std::vector<PciFunctionInfo> functions(state_->pci.count);
  for (std::uint32_t i = 0; i < state_->pci.count; ++i) {
    const PciFunctionState& function = state_->pci.functions[i];
    functions[i].bus = function.bus;
    functions[i].device = function.device;
    functions[i].function = function.function;
    std::memcpy(functions[i].config, function.config, kPciConfigSize);
  }
  return functions;
}

bool BoardImage::SetPciFunctions(const std::vector<PciFunctionInfo>& functions, std::string& error) {
  if (functions.size() > kMaxPciFunctions) {
    error = "the board holds at most " + std::to_string(kMaxPciFunctions) + " PCI functions, not " +
            std::to_string(functions.size());
    return false;
  }
  std::vector<PciFunctionInfo> sorted = functions;
  const auto key = [](const PciFunctionInfo& f) { return f.bus << 8 | f.device << 3 | f.function; };
  std::sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const PciFunctionInfo& f = sorted[i];
    char where[32];
    std::snprintf(where, sizeof where, "%02x:%02x.%x", f.bus, f.device, f.function);
    if (f.bus > 0xFF || f.device > 0x1F || f.function > 7) {
      error = "no such PCI address " + std::string(where);
      return false;
    }
    if (i > 0 && key(sorted[i - 1]) == key(f)) {
      error = "PCI function " + std::string(where) + " is given twice";
      return false;
    }
  }
  Locked locked(*this);
  PciState& pci = state_->pci;
  pci.count = static_cast<std::uint32_t>(sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    PciFunctionState& function = pci.functions[i];
    function.bus = static_cast<std::uint8_t>(sorted[i].bus);
    function.device = static_cast<std::uint8_t>(sorted[i].device);
    function.function = static_cast<std::uint8_t>(sorted[i].function);
    std::memcpy(function.config, sorted[i].config, kPciConfigSize);
    std::memcpy(function.power_on, sorted[i].config, kPciConfigSize);
    DefaultWriteMask(function.config, function.write_mask);
  }
  SetPciConfigAddress(pci, 0);
  return true;
}

bool BoardImage::SetPciConfig(unsigned bus, unsigned device, unsigned function, const std::uint8_t (&config)[256],
                              std::string& error) {
  Locked locked(*this);
  PciFunctionState* target =
      bus > 0xFF || device > 0x1F || function > 7 ? nullptr : FindPciFunction(state_->pci, bus, device, function);
  if (!target) {
    char where[32];
    std::snprintf(where, sizeof where, "%02x:%02x.%x", bus, device, function);
    error = "the board has no PCI function " + std::string(where);
    return false;
  }
  std::memcpy(target->config, config, kPciConfigSize);
  return true;
}

BoardSettings BoardImage::GetSettings() {
  Locked locked(*this);
  return {state_->settings.answer_word, state_->settings.smbus_busy_reads};
}

void BoardImage::SetAnswerWord(std::uint32_t value) {
  Locked locked(*this);
  state_->settings.answer_word = value;
}

void BoardImage::SetSmbusBusyReads(unsigned reads) {
  Locked locked(*this);
  state_->settings.smbus_busy_reads = reads;
}

std::vector<EscapeRecord> BoardImage::LastEscapes() {
  Locked locked(*this);
  const EscapeLogState& log = state_->escapes;
  const std::uint32_t kept = std::min<std::uint32_t>(log.total, kEscapeHistory);
  std::vector<EscapeRecord> records;
  for (std::uint32_t i = log.total - kept; i < log.total; ++i) {
    const EscapeEntry& entry = log.entries[i % kEscapeHistory];
    records.push_back({entry.code, {entry.words, entry.words + entry.word_count}, entry.result > 0});
  }
  return records;
}

SerialBusState& BoardImage::SerialBus() { return state_->serial_bus; }

}  // namespace dispkit::board
