// The agent's port helpers: byte and dword ports, the display controller's banks and PCI configuration mechanism 1.
#pragma once

#include <cstdint>

#include "platform/ce.h"

namespace agent_ports {

inline PUCHAR BytePort(USHORT port) { return reinterpret_cast<PUCHAR>(static_cast<std::uintptr_t>(port)); }
inline PULONG DwordPort(USHORT port) { return reinterpret_cast<PULONG>(static_cast<std::uintptr_t>(port)); }

inline constexpr USHORT kSrIndex = 0x3C4;
inline constexpr USHORT kCrIndex = 0x3D4;
inline constexpr USHORT kGrIndex = 0x3CE;
inline constexpr USHORT kConfigAddressPort = 0xCF8;
inline constexpr USHORT kConfigDataPort = 0xCFC;

// A bank's data port follows its index port.
inline BYTE ReadBank(USHORT index_port, BYTE index) {
  WRITE_PORT_UCHAR(BytePort(index_port), index);
  return READ_PORT_UCHAR(BytePort(static_cast<USHORT>(index_port + 1)));
}
inline void WriteBank(USHORT index_port, BYTE index, BYTE value) {
  WRITE_PORT_UCHAR(BytePort(index_port), index);
  WRITE_PORT_UCHAR(BytePort(static_cast<USHORT>(index_port + 1)), value);
}

inline DWORD ReadConfigDword(DWORD config_address) {
  WRITE_PORT_ULONG(DwordPort(kConfigAddressPort), config_address);
  return READ_PORT_ULONG(DwordPort(kConfigDataPort));
}
inline void WriteConfigDword(DWORD config_address, DWORD value) {
  WRITE_PORT_ULONG(DwordPort(kConfigAddressPort), config_address);
  WRITE_PORT_ULONG(DwordPort(kConfigDataPort), value);
}

}  // namespace agent_ports
