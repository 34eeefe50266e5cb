// The board's registers as the programs reach them: VGA banks, CR A0, the unlock keys, the SMBus host and PCI.
// SPDX-License-Identifier: MIT
//
// Every program, the bus layers and the platform's test double take their port numbers from
// here, so it sits with the platform's public headers (the test double lies below the bus
// layers). The virtual board keeps a map of its own (board/board_registers.h) on purpose: its
// models are written from the hardware's description and not from this file, so a wrong number
// here fails a test instead of agreeing with itself.
#pragma once

#include <cstdint>

#include "platform/ce.h"

namespace dispkit {

// The platform's port functions take the port number as an address.
inline PUCHAR BytePort(USHORT port) { return reinterpret_cast<PUCHAR>(static_cast<std::uintptr_t>(port)); }
inline PULONG DwordPort(USHORT port) { return reinterpret_cast<PULONG>(static_cast<std::uintptr_t>(port)); }

// ---- Display controller: three banks of 256 registers behind an index port and a data port ----
inline constexpr USHORT kSrIndexPort = 0x3C4;  // sequencer
inline constexpr USHORT kSrDataPort = 0x3C5;
inline constexpr USHORT kGrIndexPort = 0x3CE;  // graphics controller
inline constexpr USHORT kGrDataPort = 0x3CF;
inline constexpr USHORT kCrIndexPort = 0x3D4;  // CRT controller (colour addressing)
inline constexpr USHORT kCrDataPort = 0x3D5;

// `VgaRegisterBank`: an index/data port pair. The index port keeps the last index written, so
// another program's access between the two halves of a pair changes which register the data
// port reaches; nothing on the board locks a pair.
struct VgaRegisterBank {
  USHORT index_port;
  USHORT data_port;
};
inline constexpr VgaRegisterBank kSrBank = {kSrIndexPort, kSrDataPort};
inline constexpr VgaRegisterBank kGrBank = {kGrIndexPort, kGrDataPort};
inline constexpr VgaRegisterBank kCrBank = {kCrIndexPort, kCrDataPort};

// A register of a bank: the index, then the data port.
inline BYTE ReadIndexed(const VgaRegisterBank& bank, BYTE index) {
  WRITE_PORT_UCHAR(BytePort(bank.index_port), index);
  return READ_PORT_UCHAR(BytePort(bank.data_port));
}
inline void WriteIndexed(const VgaRegisterBank& bank, BYTE index, BYTE value) {
  WRITE_PORT_UCHAR(BytePort(bank.index_port), index);
  WRITE_PORT_UCHAR(BytePort(bank.data_port), value);
}

// CR11 bit 7 is the VGA protect bit: while it is set, writes to CR00-CR07 are ignored. The
// programs clear it with a read-modify-write that keeps the other bits (vertical retrace end).
inline constexpr BYTE kCr11 = 0x11;
inline constexpr BYTE kCr11Protect = 0x80;

// CR38 and CR39 are key registers, not storage: the controller's own registers beyond the VGA
// set ignore writes until the right key stands in them. CR38 = 0x48 opens CR30-CR3F. CR39 =
// 0xA5 opens everything from CR40 up, the serial bus at CR A0 and its setup at CR B0 included,
// which is why tvpicture writes both keys before every frame (another program may have locked
// them since). CR39 = 0xA0 opens the system control registers alone (CR40-CR4F); it is the
// key the agent gives a family 1 controller around its bank accesses (family 0 has its key in SR11).
inline constexpr BYTE kCr38 = 0x38;
inline constexpr BYTE kCr38ExtendedKey = 0x48;
inline constexpr BYTE kCr39 = 0x39;
inline constexpr BYTE kCr39ExtensionKey = 0xA5;
inline constexpr BYTE kCr39SystemKey = 0xA0;

// ---- CR A0: the two open-drain lines of the serial bus, driven and sensed by hand ----
inline constexpr BYTE kCrSerialBus = 0xA0;
// Written: what the controller drives; 1 releases a line so that a device may pull it low.
inline constexpr BYTE kSerialBusClockOut = 0x01;
inline constexpr BYTE kSerialBusDataOut = 0x02;
inline constexpr BYTE kSerialBusEnable = 0x10;  // set in every value the programs write
// Read: the levels on the lines, the wired AND of the controller and every device.
inline constexpr BYTE kSerialBusClockIn = 0x04;
inline constexpr BYTE kSerialBusDataIn = 0x08;
// CR B0 is written before each transaction on the bus.
inline constexpr BYTE kCrSerialBusSetup = 0xB0;

// ---- SMBus host controller in the south bridge: byte registers at a base port ----
inline constexpr USHORT kSmbusDefaultBase = 0x5000;
inline constexpr USHORT kSmbusStatus = 0;   // writing 1s clears those bits
inline constexpr USHORT kSmbusControl = 2;  // a read rewinds the block-data index
inline constexpr USHORT kSmbusCommand = 3;
inline constexpr USHORT kSmbusAddress = 4;    // the address byte, direction bit included
inline constexpr USHORT kSmbusData0 = 5;      // the data byte, or a block's byte count
inline constexpr USHORT kSmbusBlockData = 7;  // one access per byte of a block

inline constexpr BYTE kSmbusStatusBusy = 0x01;
inline constexpr BYTE kSmbusStatusDone = 0x02;
inline constexpr BYTE kSmbusStatusDeviceError = 0x04;
inline constexpr BYTE kSmbusStatusClearAll = 0xFF;

// A control write with the start bit runs the protocol in bits 2-4.
inline constexpr BYTE kSmbusControlStart = 0x40;
inline constexpr BYTE kSmbusProtocolByteData = 0x08;
inline constexpr BYTE kSmbusProtocolBlock = 0x14;

// ---- PCI configuration mechanism 1 ----
inline constexpr USHORT kPciConfigAddressPort = 0xCF8;
inline constexpr USHORT kPciConfigDataPort = 0xCFC;
// Without the enable bit a dword at the data port is an ordinary I/O access, not configuration space.
inline constexpr DWORD kPciConfigEnable = 0x80000000u;

inline DWORD ReadConfigDword(DWORD config_address) {
  WRITE_PORT_ULONG(DwordPort(kPciConfigAddressPort), config_address);
  return READ_PORT_ULONG(DwordPort(kPciConfigDataPort));
}
inline void WriteConfigDword(DWORD config_address, DWORD value) {
  WRITE_PORT_ULONG(DwordPort(kPciConfigAddressPort), config_address);
  WRITE_PORT_ULONG(DwordPort(kPciConfigDataPort), value);
}

}  // namespace dispkit
