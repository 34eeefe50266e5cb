// Graphics device detection, the MMIO window and the table of PCI devices the peer registers.
// SPDX-License-Identifier: MIT
#include <cstring>

#include "platform/board_ports.h"
#include "regagent/regagent.h"

using namespace dispkit;

namespace {

constexpr unsigned kWalkBuses = 3;  // the agent's own bus walk covers buses 0 to 2
constexpr unsigned kDevices = 32;
constexpr unsigned kFunctions = 8;
constexpr unsigned kBusDataBuses = 255;  // FindFamily0Device looks at buses 0 to 254
constexpr WORD kVendorAbsent = 0xFFFF;
constexpr WORD kFamily0Vendor = 0x1023;
constexpr unsigned kHeaderTypeOffset = 0x0E;
constexpr BYTE kMultiFunction = 0x80;
constexpr DWORD kBar0 = 0x10;
constexpr unsigned kBar1Offset = 0x14;

DWORD ConfigAddressOf(unsigned bus, unsigned device, unsigned function) {
  return kPciConfigEnable | bus << 16 | device << 11 | function << 8;
}

// Every function of buses 0-2, with no test for empty slots: the first whose identity word
// `matches` accepts ends the walk. Returns the address word, or 0 when none matched.
template <typename Match>
DWORD WalkBus(Match matches) {
  for (unsigned bus = 0; bus < kWalkBuses; ++bus) {
    for (unsigned device = 0; device < kDevices; ++device) {
      for (unsigned function = 0; function < kFunctions; ++function) {
        const DWORD address = ConfigAddressOf(bus, device, function);
        if (matches(ReadConfigDword(address))) return address;
      }
    }
  }
  return 0;
}

}  // namespace

int DetectGraphicsDevice() {
  DWORD identity = 0, family = 0;
  const DWORD address = WalkBus([&](DWORD word) {
    for (int entry = 0; entry < kIdentityEntries; ++entry) {
      if (word == IdentityTable[entry]) {
        identity = word;
        family = entry == 0 ? 0 : 1;
        return true;
      }
    }
    return false;
  });
  if (address != 0) Agent.detected = {identity, family, address};
  return 1;
}

int FindFamily0Device(BYTE* config_image) {
  BYTE config[kConfigSpaceSize];
  for (unsigned bus = 0; bus < kBusDataBuses; ++bus) {
    for (unsigned device = 0; device < kDevices; ++device) {
      bool next_bus = false;
      for (unsigned function = 0; function < kFunctions; ++function) {
        std::memset(config, 0, sizeof config);
        const ULONG slot = device | function << 5;
        if (HalGetBusDataByOffset(PCIConfiguration, bus, slot, config, 0, sizeof config) == 0) {
          // No such bus: at device 0 that means the buses have run out altogether.
          if (device == 0) return 0;
          next_bus = true;
          break;
        }
        const WORD vendor = LoadWord(config);
        if (vendor == kVendorAbsent) break;
        if (vendor == kFamily0Vendor) {
          std::memcpy(config_image, config, sizeof config);
          return 1;
        }
        if (function == 0 && !(config[kHeaderTypeOffset] & kMultiFunction)) break;
      }
      if (next_bus) break;
    }
  }
  return 0;
}

int MapMmioWindow(BYTE* config_image) {
  DWORD physical = 0, size = 0;
  if (Agent.detected.family == 0) {
    if (!FindFamily0Device(config_image)) {
      // The image then holds no device's data: no base to map from, the window stays unmapped.
      NKDbgPrintfW(L"Client: KAVROB3D GUI not found!\r\n");
      return 0;
    }
    NKDbgPrintfW(L"Client: KAVROB3D GUI found\r\n");
    physical = LoadDword(config_image + kBar1Offset);
    size = kFamily0WindowSize;
  } else {
    physical = ReadConfigDword(Agent.detected.config_address + kBar0);
    size = kFamily1WindowSize;
  }
  Agent.window.base = static_cast<BYTE*>(VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS));
  Agent.window.size = size;
  // The base address register goes in unmasked: the shift drops its low 8 bits, type bits included.
  void* source = reinterpret_cast<void*>(static_cast<std::uintptr_t>(physical >> 8));
  if (VirtualCopy(Agent.window.base, source, size, PAGE_READWRITE | PAGE_NOCACHE | PAGE_PHYSICAL)) {
    Agent.window.mapped = true;
    return 1;
  }
  NKDbgPrintfW(L"Client: MMIIO VirtualCopy failed\r\n");
  return 0;
}

int AddDevice(const BYTE* block) {
  const DWORD key = LoadDword(block + kBlockIdentityOffset);
  if (key == 0) return 0;
  DeviceTable& table = Agent.devices;
  // A full table gives its last slot to the newcomer.
  if (table.count >= kDeviceSlots) table.count = kDeviceSlots - 1;
  for (int slot = 0; slot < table.count; ++slot) {
    if (table.slots[slot].identity == key) return 1;
  }
  const DWORD address = WalkBus([&](DWORD word) { return word == key; });
  if (address != 0) {
    table.slots[table.count] = {key, address};
    ++table.count;
  }
  return 1;
}

bool LookupDevice(DWORD identity, DWORD& config_address) {
  // Identity word 0 is what an empty slot holds, never a device AddDevice registered: its
  // address 0 lacks the enable bit, so the data port would be a plain I/O port.
  if (identity == 0) return false;
  // Every slot counts, filled or not: the count only says where the next device goes.
  for (const DeviceEntry& entry : Agent.devices.slots) {
    if (entry.identity == identity) {
      config_address = entry.config_address;
      return true;
    }
  }
  return false;
}
