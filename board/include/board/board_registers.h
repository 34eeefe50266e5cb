// Register offsets, bits and identity words of the virtual board, shared by the models, vboard and tests.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace dispkit::board {

// ---- Display controller: three index/data bank pairs at the VGA ports ----
inline constexpr std::uint16_t kSrIndexPort = 0x3C4;
inline constexpr std::uint16_t kSrDataPort = 0x3C5;
inline constexpr std::uint16_t kGrIndexPort = 0x3CE;
inline constexpr std::uint16_t kGrDataPort = 0x3CF;
inline constexpr std::uint16_t kCrIndexPort = 0x3D4;
inline constexpr std::uint16_t kCrDataPort = 0x3D5;
// CR A0 is not storage: it drives and senses the two lines of the serial bus.
inline constexpr std::uint8_t kCrSerialBus = 0xA0;

// ---- SMBus host controller (south bridge), byte registers at kSmbusBase + offset ----
inline constexpr std::uint16_t kSmbusBase = 0x5000;
inline constexpr std::uint16_t kSmbusPortCount = 8;
inline constexpr std::uint16_t kSmbusStatus = 0;   // write 1s to clear
inline constexpr std::uint16_t kSmbusControl = 2;  // reading resets the block-data index
inline constexpr std::uint16_t kSmbusCommand = 3;
inline constexpr std::uint16_t kSmbusAddress = 4;    // 7-bit address << 1 | read
inline constexpr std::uint16_t kSmbusData0 = 5;      // data byte, or a block's byte count
inline constexpr std::uint16_t kSmbusData1 = 6;      // high byte of word data
inline constexpr std::uint16_t kSmbusBlockData = 7;  // window onto the 32-byte block buffer

inline constexpr std::uint8_t kSmbusStatusBusy = 0x01;
inline constexpr std::uint8_t kSmbusStatusDone = 0x02;
inline constexpr std::uint8_t kSmbusStatusDeviceError = 0x04;

inline constexpr std::uint8_t kSmbusControlStart = 0x40;
inline constexpr std::uint8_t kSmbusProtocolMask = 0x1C;  // bits 2-4
inline constexpr std::uint8_t kSmbusProtocolQuick = 0x00;
inline constexpr std::uint8_t kSmbusProtocolByte = 0x04;
inline constexpr std::uint8_t kSmbusProtocolByteData = 0x08;
inline constexpr std::uint8_t kSmbusProtocolWordData = 0x0C;
inline constexpr std::uint8_t kSmbusProtocolBlock = 0x14;

inline constexpr std::uint8_t kSmbusAddressRead = 0x01;
inline constexpr unsigned kSmbusBlockSize = 32;

// Devices on the SMBus (7-bit addresses).
inline constexpr std::uint8_t kSmbusRegisterFile0 = 0x20;
inline constexpr std::uint8_t kSmbusRegisterFile1 = 0x21;
inline constexpr std::uint8_t kSmbusBlockDevice = 0x60;  // returns the last block written to it

// Status reads a started transaction stays busy for, unless the board says otherwise.
inline constexpr unsigned kDefaultSmbusBusyReads = 3;

// ---- PCI configuration mechanism 1 ----
inline constexpr std::uint16_t kPciAddressPort = 0xCF8;
inline constexpr std::uint16_t kPciDataPort = 0xCFC;  // 0xCFC-0xCFF for byte and word access
inline constexpr std::uint32_t kPciAddressEnable = 0x80000000u;
inline constexpr unsigned kPciConfigSize = 256;

// Configuration space offsets.
inline constexpr unsigned kPciVendorId = 0x00;
inline constexpr unsigned kPciDeviceId = 0x02;
inline constexpr unsigned kPciCommand = 0x04;
inline constexpr unsigned kPciStatus = 0x06;
inline constexpr unsigned kPciRevision = 0x08;
inline constexpr unsigned kPciClassCode = 0x09;  // programming interface, subclass, class
inline constexpr unsigned kPciHeaderType = 0x0E;
inline constexpr unsigned kPciBar0 = 0x10;
inline constexpr unsigned kPciBar1 = 0x14;
inline constexpr unsigned kPciBar4 = 0x20;
inline constexpr unsigned kPciSubsystemVendor = 0x2C;
inline constexpr unsigned kPciInterruptLine = 0x3C;
// Bridges (header type 1).
inline constexpr unsigned kPciPrimaryBus = 0x18;
inline constexpr unsigned kPciSecondaryBus = 0x19;
inline constexpr unsigned kPciSubordinateBus = 0x1A;
inline constexpr unsigned kPciMemoryBase = 0x20;
inline constexpr unsigned kPciPrefetchBase = 0x24;

inline constexpr std::uint8_t kPciHeaderMultiFunction = 0x80;
inline constexpr std::uint8_t kPciHeaderLayoutMask = 0x7F;
inline constexpr std::uint8_t kPciHeaderBridge = 0x01;
inline constexpr std::uint32_t kPciBarMemoryMask = 0xFFFFFFF0u;

// HalGetBusDataByOffset's bus data type for PCI configuration space.
inline constexpr std::uint32_t kBusDataPciConfiguration = 4;

// ---- Identity words (vendor in bits 0-15, device in bits 16-31); made up for this board ----
inline constexpr std::uint16_t kFamily0Vendor = 0x1023;
inline constexpr std::uint32_t kFamily0Identity = 0x7C301023u;
// The second family: one vendor, five devices. The family1 profile carries the third.
inline constexpr std::uint16_t kFamily1Vendor = 0x1F3A;
inline constexpr std::uint32_t kFamily1Identities[5] = {0x0B401F3Au, 0x0B411F3Au, 0x0B421F3Au, 0x0B481F3Au,
                                                        0x0B501F3Au};
inline constexpr std::uint32_t kFamily1ProfileIdentity = 0x0B421F3Au;
// The chipset around the graphics device (host bridge, AGP bridge, south bridge).
inline constexpr std::uint16_t kChipsetVendor = 0x1FC3;

// The graphics device's MMIO aperture: family 0 in its second base address
// register (128 KiB), family 1 in its first (512 KiB).
inline constexpr std::uint32_t kMmioPhysicalBase = 0xE4000000u;
inline constexpr std::uint32_t kFamily0MmioSize = 0x20000;
inline constexpr std::uint32_t kFamily1MmioSize = 0x80000;
inline constexpr std::uint32_t kApertureCapacity = kFamily1MmioSize;
inline constexpr std::uint32_t kFrameBufferPhysicalBase = 0xE0000000u;

// ---- Display driver escapes ----
inline constexpr int kEscapeQuery = 1;   // answers with the board's answer word
inline constexpr int kEscapeRecord = 2;  // recorded, no answer
inline constexpr std::uint32_t kDefaultAnswerWord = 0x2A;
inline constexpr unsigned kEscapeHistory = 8;
inline constexpr unsigned kEscapeWordsKept = 8;

inline constexpr unsigned kMaxPciFunctions = 256;

}  // namespace dispkit::board
