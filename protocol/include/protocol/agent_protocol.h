// What crosses regagent's stream: the service identifier, command words and the two packet layouts.
// SPDX-License-Identifier: MIT
//
// Shared by the agent and by regdesk, the desktop side. Every packet is little-endian and
// exactly the stated size, with no header or length of its own: the command word alone says
// what follows in either direction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ce.h"

// The service the agent asks the transport for: {5344F94F-E122-430C-A553-62EB86D7671C}.
inline constexpr GUID AgentStreamId = {0x5344F94F, 0xE122, 0x430C, {0xA5, 0x53, 0x62, 0xEB, 0x86, 0xD7, 0x67, 0x1C}};

// AgentCommand: the 32-bit word that opens every exchange.
enum AgentCommand : DWORD {
  CmdReadRegister = 1,
  CmdWriteRegister = 2,
  CmdLoadRequest = 3,
  CmdGetIdentity = 4,
  CmdReadConfigBlock = 5,
  CmdAddDevice = 6,
  CmdQuit = 7,
};

inline constexpr std::size_t kCommandWordSize = 4;
inline constexpr std::size_t kRequestSize = 44;  // RegisterRequest
inline constexpr std::size_t kBlockSize = 260;   // ConfigBlock
inline constexpr std::size_t kConfigSpaceSize = 256;

// RegisterRequest: the AddressWord and its bits.
inline constexpr std::size_t kAddressWordOffset = 0;
inline constexpr DWORD kAddressEnable = 1u << 0;
inline constexpr DWORD kAddressReadAllowed = 1u << 1;
inline constexpr DWORD kAddressWriteAllowed = 1u << 2;
inline constexpr unsigned kAddressSpaceShift = 29;

// AddressSpace: bits 29-31 of the AddressWord; 4 to 7 are refused.
enum AddressSpace : DWORD {
  SpaceBanked = 0,
  SpaceMmio = 1,
  SpaceNone = 2,
  SpacePciConfig = 3,
};

// SpaceBanked fields.
inline constexpr std::size_t kBankSelectorOffset = 4;
inline constexpr std::size_t kBankIndexOffset = 5;
inline constexpr std::size_t kBankValueOffset = 6;
inline constexpr std::size_t kIoPortOffset = 8;  // 16 bits
inline constexpr std::size_t kIoValueOffset = 10;

// BankSelector: which register file a SpaceBanked request reaches; 5 and above reach nothing.
enum BankSelector : BYTE {
  SelectSr = 0,
  SelectCr = 1,
  SelectGr = 2,
  SelectSmbus = 3,
  SelectIoPort = 4,
};

// SpaceMmio fields and MmioFlags.
inline constexpr std::size_t kMmioFlagsOffset = 4;
inline constexpr std::size_t kMmioOffsetOffset = 8;    // 32 bits
inline constexpr std::size_t kMmioValueOffset = 12;    // 32 bits
inline constexpr BYTE kMmioOpenBeforeWrite = 1u << 0;  // CR39 = 0x05 before a write
inline constexpr BYTE kMmioCloseAfterWrite = 1u << 1;  // CR39 = 0x04 after a write
inline constexpr BYTE kMmioPerformRead = 1u << 2;
inline constexpr BYTE kMmioHighBlock = 1u << 3;  // add kMmioHighBlockOffset to the offset
inline constexpr DWORD kMmioHighBlockOffset = 0x2100;

// SpacePciConfig fields.
inline constexpr std::size_t kPciIdentityOffset = 4;  // 32 bits
inline constexpr std::size_t kPciRegisterOffset = 8;
inline constexpr std::size_t kPciValueOffset = 9;

// Identity reply (command 4).
inline constexpr std::size_t kIdentityFamilyOffset = 4;  // 32 bits
inline constexpr std::size_t kIdentityWordOffset = 8;    // 32 bits

// ConfigBlock fields.
inline constexpr std::size_t kBlockFlagsOffset = 0;
inline constexpr std::size_t kBlockIdentityOffset = 4;  // 32 bits, and the configuration space from here
inline constexpr BYTE kBlockReadMask = 0x03;            // command 5 reads only with bit 0 or bit 1 set

// The service identifier's 16 bytes in the platform's GUID layout.
inline void GuidBytes(const GUID& guid, BYTE (&bytes)[16]) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<BYTE>(guid.Data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[4 + i] = static_cast<BYTE>(guid.Data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[6 + i] = static_cast<BYTE>(guid.Data3 >> (8 * i));
  for (int i = 0; i < 8; ++i) bytes[8 + i] = guid.Data4[i];
}

// Little-endian fields inside a packet.
inline DWORD LoadDword(const BYTE* bytes) {
  return static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 | static_cast<DWORD>(bytes[2]) << 16 |
         static_cast<DWORD>(bytes[3]) << 24;
}
inline void StoreDword(BYTE* bytes, DWORD value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<BYTE>(value >> (8 * i));
}
inline WORD LoadWord(const BYTE* bytes) { return static_cast<WORD>(bytes[0] | bytes[1] << 8); }
inline void StoreWord(BYTE* bytes, WORD value) {
  bytes[0] = static_cast<BYTE>(value);
  bytes[1] = static_cast<BYTE>(value >> 8);
}
