// Register access by address space: banks, the SMBus device, I/O ports, the MMIO window and PCI configuration bytes.
// SPDX-License-Identifier: MIT
#include <cstdint>

#include "buses/smbus_host.h"
#include "platform/board_ports.h"
#include "regagent/regagent.h"

using namespace dispkit;

namespace {

// SR, CR and GR by BankSelector 0-2.
constexpr VgaRegisterBank kBanks[3] = {kSrBank, kCrBank, kGrBank};

// The agent's one SMBus device, direction bit included.
constexpr BYTE kSmbusReadAddress = 0x41;
constexpr BYTE kSmbusWriteAddress = 0x40;

// Family 0 keeps its key register in the sequencer bank: SR11 = 0x92 opens the extended
// registers and 0x87 closes them again, so the display driver finds them as it left them.
constexpr BYTE kSr11 = 0x11;
constexpr BYTE kSr11Unlock = 0x92;
constexpr BYTE kSr11Lock = 0x87;
// Family 1: SR08 = 0x06 is the key of its extended sequencer registers, given before the CR keys.
constexpr BYTE kSr08 = 0x08;
constexpr BYTE kSr08Unlock = 0x06;

// CR39 also opens the graphics device's register window to the host (0x05) and closes it (0x04).
constexpr BYTE kMmioOpen = 0x05;
constexpr BYTE kMmioClosed = 0x04;

// Byte-lane masks for a configuration write, by register offset modulo 4.
constexpr DWORD kLaneMasks[4] = {0xFFFFFF00, 0xFFFF00FF, 0xFF00FFFF, 0x00FFFFFF};

DWORD SpaceOf(const BYTE* request) { return LoadDword(request + kAddressWordOffset) >> kAddressSpaceShift; }

int AccessBanked(BYTE* request, bool read) {
  UnlockBanks();
  const BYTE selector = request[kBankSelectorOffset];
  const BYTE index = request[kBankIndexOffset];
  if (selector <= SelectGr) {
    const VgaRegisterBank& bank = kBanks[selector];
    if (read) {
      request[kBankValueOffset] = ReadIndexed(bank, index);
    } else {
      WriteIndexed(bank, index, request[kBankValueOffset]);
    }
  } else if (selector == SelectSmbus) {
    if (read) {
      request[kBankValueOffset] = SmbusReadByte(kSmbusReadAddress, index);
    } else {
      SmbusWriteByte(kSmbusWriteAddress, index, request[kBankValueOffset]);
    }
  } else if (selector == SelectIoPort) {
    PUCHAR port = BytePort(LoadWord(request + kIoPortOffset));
    if (read) {
      request[kIoValueOffset] = READ_PORT_UCHAR(port);
    } else {
      WRITE_PORT_UCHAR(port, request[kIoValueOffset]);
    }
  }
  RelockBanks();
  return 1;
}

// The dword the request names in the window, or null when it does not lie wholly inside a
// mapped window: such a request is refused and nothing at all is touched.
volatile BYTE* MmioTarget(const BYTE* request) {
  const std::uint64_t offset = static_cast<std::uint64_t>(LoadDword(request + kMmioOffsetOffset)) +
                               ((request[kMmioFlagsOffset] & kMmioHighBlock) ? kMmioHighBlockOffset : 0);
  if (!Agent.window.mapped || offset + 4 > Agent.window.size) return nullptr;
  return Agent.window.base + offset;
}

// One 32-bit access at any byte offset. A packed member is known to sit at any address, so
// the access stays one load or store (x86 takes it unaligned) without an aligned-only type.
struct __attribute__((packed)) AnyAlignedDword {
  DWORD value;
};

int AccessMmio(BYTE* request, bool read) {
  volatile BYTE* target = MmioTarget(request);
  if (target == nullptr) return 0;
  auto* word = reinterpret_cast<volatile AnyAlignedDword*>(target);
  const BYTE flags = request[kMmioFlagsOffset];
  if (read) {
    WriteIndexed(kCrBank, kCr39, kMmioOpen);
    if (flags & kMmioPerformRead) StoreDword(request + kMmioValueOffset, word->value);
    WriteIndexed(kCrBank, kCr39, kMmioClosed);
  } else {
    if (flags & kMmioOpenBeforeWrite) WriteIndexed(kCrBank, kCr39, kMmioOpen);
    word->value = LoadDword(request + kMmioValueOffset);
    if (flags & kMmioCloseAfterWrite) WriteIndexed(kCrBank, kCr39, kMmioClosed);
  }
  return 1;
}

int AccessPciConfig(BYTE* request, bool read) {
  DWORD config_address = 0;
  if (!LookupDevice(LoadDword(request + kPciIdentityOffset), config_address)) return 1;
  const BYTE offset = request[kPciRegisterOffset];
  const unsigned lane = offset % 4;
  const DWORD dword_address = config_address + (offset & ~3u);
  const DWORD value = ReadConfigDword(dword_address);
  if (read) {
    // ORed in, not stored: the peer sends 0 there for a plain read.
    request[kPciValueOffset] |= static_cast<BYTE>(value >> (8 * lane));
  } else {
    WriteConfigDword(dword_address, (value & kLaneMasks[lane]) | static_cast<DWORD>(request[kPciValueOffset])
                                                                     << (8 * lane));
  }
  return 1;
}

int AccessRegister(BYTE* request, bool read) {
  switch (SpaceOf(request)) {
    case SpaceBanked: return AccessBanked(request, read);
    case SpaceMmio: return AccessMmio(request, read);
    case SpaceNone: return 1;
    case SpacePciConfig: return AccessPciConfig(request, read);
    default: return 0;
  }
}

}  // namespace

int ReadRegister(BYTE* request) { return AccessRegister(request, true); }
int WriteRegister(BYTE* request) { return AccessRegister(request, false); }

// CR11's protect bit is cleared for the length of one request and set again after it.
int UnlockBanks() {
  if (Agent.detected.family == 0) {
    WriteIndexed(kSrBank, kSr11, kSr11Unlock);
  } else {
    WriteIndexed(kSrBank, kSr08, kSr08Unlock);
    WriteIndexed(kCrBank, kCr38, kCr38ExtendedKey);
    WriteIndexed(kCrBank, kCr39, kCr39SystemKey);
  }
  WriteIndexed(kCrBank, kCr11, static_cast<BYTE>(ReadIndexed(kCrBank, kCr11) & ~kCr11Protect));
  return 1;
}

int RelockBanks() {
  if (Agent.detected.family == 0) WriteIndexed(kSrBank, kSr11, kSr11Lock);
  WriteIndexed(kCrBank, kCr11, static_cast<BYTE>(ReadIndexed(kCrBank, kCr11) | kCr11Protect));
  return 1;
}

int ReadConfigBlock(BYTE* block) {
  DWORD config_address = 0;
  if (!LookupDevice(LoadDword(block + kBlockIdentityOffset), config_address)) return 0;
  if (!(block[kBlockFlagsOffset] & kBlockReadMask)) return 1;
  for (DWORD i = 0; i < kConfigSpaceSize / 4; ++i) {
    StoreDword(block + kBlockIdentityOffset + 4 * i, ReadConfigDword(config_address + 4 * i));
  }
  return 1;
}
