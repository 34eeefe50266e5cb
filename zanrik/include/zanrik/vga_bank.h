// Indexed registers of the display controller's banks as the tuner reaches them: index port, then data port.
#pragma once

#include <cstdint>

#include "platform/ce.h"

constexpr USHORT kSrIndexPort = 0x3C4;
constexpr USHORT kCrIndexPort = 0x3D4;
constexpr USHORT kGrIndexPort = 0x3CE;

inline PUCHAR PortAddress(USHORT port) { return reinterpret_cast<PUCHAR>(static_cast<std::uintptr_t>(port)); }

// The data port follows its index port; nothing may come between the two halves of a pair.
template <USHORT IndexPort>
BYTE ReadBankRegister(BYTE index) {
  WRITE_PORT_UCHAR(PortAddress(IndexPort), index);
  return READ_PORT_UCHAR(PortAddress(IndexPort + 1));
}

template <USHORT IndexPort>
void WriteBankRegister(BYTE index, BYTE value) {
  WRITE_PORT_UCHAR(PortAddress(IndexPort), index);
  WRITE_PORT_UCHAR(PortAddress(IndexPort + 1), value);
}
