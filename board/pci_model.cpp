// PCI configuration mechanism 1 (0xCF8/0xCFC), the bus-data query and the two board profiles' topologies.
// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstring>

#include "board/board_state.h"

namespace dispkit::board {
namespace {

void Put16(std::uint8_t* config, unsigned offset, std::uint16_t value) {
  config[offset] = static_cast<std::uint8_t>(value);
  config[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::uint8_t* config, unsigned offset, std::uint32_t value) {
  Put16(config, offset, static_cast<std::uint16_t>(value));
  Put16(config, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

std::uint32_t Get32(const std::uint8_t* config, unsigned offset) {
  return config[offset] | static_cast<std::uint32_t>(config[offset + 1]) << 8 |
         static_cast<std::uint32_t>(config[offset + 2]) << 16 | static_cast<std::uint32_t>(config[offset + 3]) << 24;
}

// One function of a profile: identity, class and the base address registers it decodes.
struct ProfileFunction {
  std::uint8_t bus, device, function;
  std::uint32_t identity;
  std::uint32_t class_revision;  // class << 8 | revision, as dword 0x08
  std::uint8_t header_type;
  struct Bar {
    std::uint32_t value;  // as programmed by the firmware
    std::uint32_t size;   // 0: not decoded
  } bars[6];
};

constexpr std::uint32_t kIoBar = 0x1;
constexpr std::uint32_t kPrefetchableBar = 0x8;

// The chipset part every profile shares: host bridge, AGP bridge to bus 1 and the
// south bridge (ISA bridge, IDE and the SMBus controller whose I/O base is 0x5000).
constexpr ProfileFunction kChipset[] = {
    {0, 0, 0, 0x0100u << 16 | kChipsetVendor, 0x06000001, 0x00, {}},
    {0, 1, 0, 0x0101u << 16 | kChipsetVendor, 0x06040001, kPciHeaderBridge, {}},
    {0, 7, 0, 0x0110u << 16 | kChipsetVendor, 0x06010002, kPciHeaderMultiFunction, {}},
    {0,
     7,
     1,
     0x0111u << 16 | kChipsetVendor,
     0x01018A02,
     kPciHeaderMultiFunction,
     {{}, {}, {}, {}, {0x0000FFA1, 16}, {}}},
    {0,
     7,
     3,
     0x0113u << 16 | kChipsetVendor,
     0x0C050002,
     kPciHeaderMultiFunction,
     {{}, {}, {}, {}, {kSmbusBase | kIoBar, 16}, {}}},
};

constexpr ProfileFunction kFamily0Graphics = {
    1,
    0,
    0,
    kFamily0Identity,
    0x03000010,
    0x00,
    {{kFrameBufferPhysicalBase | kPrefetchableBar, 0x4000000}, {kMmioPhysicalBase, kFamily0MmioSize}, {}, {}, {}, {}}};
constexpr ProfileFunction kFamily1Graphics = {
    1,
    0,
    0,
    kFamily1ProfileIdentity,
    0x03000021,
    0x00,
    {{kMmioPhysicalBase, kFamily1MmioSize}, {kFrameBufferPhysicalBase | kPrefetchableBar, 0x4000000}, {}, {}, {}, {}}};

void AddProfileFunction(PciState& pci, const ProfileFunction& entry) {
  PciFunctionState& function = pci.functions[pci.count++];
  function = {};
  function.bus = entry.bus;
  function.device = entry.device;
  function.function = entry.function;
  std::uint8_t* config = function.config;
  Put32(config, kPciVendorId, entry.identity);
  Put16(config, kPciCommand, 0x0007);  // I/O, memory and bus master enabled by the firmware
  Put16(config, kPciStatus, 0x0200);
  Put32(config, kPciRevision, entry.class_revision);
  config[kPciHeaderType] = entry.header_type;
  const bool bridge = (entry.header_type & kPciHeaderLayoutMask) == kPciHeaderBridge;
  if (bridge) {
    config[kPciPrimaryBus] = entry.bus;
    config[kPciSecondaryBus] = 1;
    config[kPciSubordinateBus] = 1;
    // Windows onto bus 1: the MMIO aperture and the frame buffer.
    Put16(config, kPciMemoryBase, kMmioPhysicalBase >> 16);
    Put16(config, kPciMemoryBase + 2, (kMmioPhysicalBase + kApertureCapacity - 1) >> 16 & 0xFFF0);
    Put16(config, kPciPrefetchBase, kFrameBufferPhysicalBase >> 16);
    Put16(config, kPciPrefetchBase + 2, (kMmioPhysicalBase - 1) >> 16 & 0xFFF0);
  } else {
    for (unsigned i = 0; i < 6; ++i) Put32(config, kPciBar0 + 4 * i, entry.bars[i].value);
    Put32(config, kPciSubsystemVendor, entry.identity);
    config[kPciInterruptLine] = 0x0B;
    config[kPciInterruptLine + 1] = 0x01;
  }
  DefaultWriteMask(function.config, function.write_mask);
  if (!bridge) {
    // A base address register decodes its size: the bits below it read as zero.
    for (unsigned i = 0; i < 6; ++i) {
      const std::uint32_t size = entry.bars[i].size;
      const std::uint32_t mask = size ? ~(size - 1) : 0;
      Put32(function.write_mask, kPciBar0 + 4 * i, mask);
    }
  }
  std::memcpy(function.power_on, function.config, kPciConfigSize);
}

bool BusExists(const PciState& pci, unsigned bus) {
  if (bus == 0) return true;
  for (std::uint32_t i = 0; i < pci.count; ++i) {
    const PciFunctionState& function = pci.functions[i];
    if (function.bus == bus) return true;
    if ((function.config[kPciHeaderType] & kPciHeaderLayoutMask) == kPciHeaderBridge &&
        function.config[kPciSecondaryBus] <= bus && bus <= function.config[kPciSubordinateBus] &&
        function.config[kPciSecondaryBus] != 0) {
      return true;
    }
  }
  return false;
}

// The function the address latch selects, or null (all ones on reads).
PciFunctionState* SelectedFunction(ImageState& state) {
  PciState& pci = state.pci;
  return pci.selected < pci.count ? &pci.functions[pci.selected] : nullptr;
}

bool IsDataAccess(std::uint16_t port, int width) {
  // Dword at 0xCFC only; words at 0xCFC and 0xCFE; bytes at 0xCFC-0xCFF.
  if (port < kPciDataPort || port > kPciDataPort + 3) return false;
  const unsigned lane = port - kPciDataPort;
  return lane % static_cast<unsigned>(width) == 0;
}

}  // namespace

void SetPciConfigAddress(PciState& pci, std::uint32_t address) {
  pci.config_address = address;
  const PciFunctionState* function =
      address & kPciAddressEnable ? FindPciFunction(pci, address >> 16 & 0xFF, address >> 11 & 0x1F, address >> 8 & 0x7)
                                  : nullptr;
  pci.selected = function ? static_cast<std::uint32_t>(function - pci.functions) : kNoPciFunction;
}

PciFunctionState* FindPciFunction(PciState& pci, unsigned bus, unsigned device, unsigned function) {
  for (std::uint32_t i = 0; i < pci.count; ++i) {
    PciFunctionState& candidate = pci.functions[i];
    if (candidate.bus == bus && candidate.device == device && candidate.function == function) return &candidate;
  }
  return nullptr;
}

void DefaultWriteMask(const std::uint8_t (&config)[kPciConfigSize], std::uint8_t (&mask)[kPciConfigSize]) {
  // Identity, class, revision and header type are read-only; the rest is taken as storage.
  std::memset(mask, 0xFF, kPciConfigSize);
  std::memset(mask + kPciVendorId, 0, 4);
  std::memset(mask + kPciRevision, 0, 4);
  mask[kPciHeaderType] = 0;
  // Status bits are write-1-to-clear on hardware; keep them fixed here.
  mask[kPciStatus] = mask[kPciStatus + 1] = 0;
  (void)config;
}

void BuildProfileTopology(PciState& pci, Profile profile) {
  pci.count = 0;
  for (const ProfileFunction& entry : kChipset) AddProfileFunction(pci, entry);
  AddProfileFunction(pci, profile == Profile::kFamily0 ? kFamily0Graphics : kFamily1Graphics);
  SetPciConfigAddress(pci, pci.config_address);
}

const PciFunctionState* GraphicsFunction(const ImageState& state) {
  const PciState& pci = state.pci;
  const bool family0 = state.header.profile == static_cast<std::uint32_t>(Profile::kFamily0);
  for (std::uint32_t i = 0; i < pci.count; ++i) {
    const std::uint32_t identity = Get32(pci.functions[i].config, kPciVendorId);
    if (family0 && (identity & 0xFFFF) == kFamily0Vendor) return &pci.functions[i];
    if (!family0 && std::find(std::begin(kFamily1Identities), std::end(kFamily1Identities), identity) !=
                        std::end(kFamily1Identities)) {
      return &pci.functions[i];
    }
  }
  return nullptr;
}

std::uint64_t AperturePhysicalBase(const ImageState& state) {
  const PciFunctionState* graphics = GraphicsFunction(state);
  if (!graphics) return 0;
  const bool family0 = state.header.profile == static_cast<std::uint32_t>(Profile::kFamily0);
  return Get32(graphics->config, family0 ? kPciBar1 : kPciBar0) & kPciBarMemoryMask;
}

std::uint32_t ApertureSize(const ImageState& state) {
  if (!GraphicsFunction(state)) return 0;
  return state.header.profile == static_cast<std::uint32_t>(Profile::kFamily0) ? kFamily0MmioSize : kFamily1MmioSize;
}

bool PciRead(ImageState& state, std::uint16_t port, int width, std::uint32_t& value) {
  if (port == kPciAddressPort && width == 4) {
    value = state.pci.config_address;
    return true;
  }
  if (!IsDataAccess(port, width)) return false;
  const PciFunctionState* function = SelectedFunction(state);
  if (!function) {
    value = width == 4 ? 0xFFFFFFFFu : (1u << (8u * static_cast<unsigned>(width))) - 1;
    return true;
  }
  const unsigned offset = (state.pci.config_address & 0xFC) + (port - kPciDataPort);
  value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | function->config[offset + static_cast<unsigned>(i)];
  return true;
}

bool PciWrite(ImageState& state, std::uint16_t port, int width, std::uint32_t value) {
  if (port == kPciAddressPort && width == 4) {
    // Bits 0-1 are hard-wired to zero: configuration registers are dword aligned.
    SetPciConfigAddress(state.pci, value & ~3u);
    return true;
  }
  if (!IsDataAccess(port, width)) return false;
  PciFunctionState* function = SelectedFunction(state);
  if (!function) return true;
  const unsigned offset = (state.pci.config_address & 0xFC) + (port - kPciDataPort);
  for (unsigned i = 0; i < static_cast<unsigned>(width); ++i) {
    const std::uint8_t byte = static_cast<std::uint8_t>(value >> (8 * i));
    const std::uint8_t mask = function->write_mask[offset + i];
    function->config[offset + i] = static_cast<std::uint8_t>((function->config[offset + i] & ~mask) | (byte & mask));
  }
  return true;
}

std::uint32_t PciBusData(ImageState& state, std::uint32_t bus, std::uint32_t slot, void* buffer, std::uint32_t offset,
                         std::uint32_t length) {
  if (buffer == nullptr || length == 0 || bus > 0xFF || !BusExists(state.pci, bus)) return 0;
  const PciFunctionState* function = FindPciFunction(state.pci, bus, slot & 0x1F, slot >> 5 & 0x7);
  if (!function) {
    // An empty slot answers with its vendor word only: 0xFFFF.
    const std::uint32_t placed = std::min<std::uint32_t>(length, 2);
    std::memset(buffer, 0xFF, placed);
    return placed;
  }
  if (offset >= kPciConfigSize) return 0;
  const std::uint32_t placed = std::min<std::uint32_t>(length, kPciConfigSize - offset);
  std::memcpy(buffer, function->config + offset, placed);
  return placed;
}

}  // namespace dispkit::board
