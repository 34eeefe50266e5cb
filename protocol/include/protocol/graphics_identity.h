// The graphics devices the kit serves, by identity word: what the agent detects and the hardware backend insists on.
// SPDX-License-Identifier: MIT
//
// An identity word is configuration dword 0 of a PCI function: vendor in bits 0-15, device
// in bits 16-31. The agent reports the one it found to the peer (command 4), so the desk and
// the board read the same table. The virtual board keeps its own copy of its profiles' words.
#pragma once

#include "platform/ce.h"

// Entry 0 is family 0's one device (vendor 0x1023); entries 1-5 are the five devices of
// family 1, which share vendor 0x1F3A. The virtual board's profiles carry 0x7C301023 and
// 0x0B421F3A.
inline constexpr int kIdentityEntries = 6;
inline constexpr DWORD IdentityTable[kIdentityEntries] = {
    0x7C301023,                                                  // family 0
    0x0B401F3A, 0x0B411F3A, 0x0B421F3A, 0x0B481F3A, 0x0B501F3A,  // family 1
};

// The entry of the table that holds `identity`, or -1 when none does.
inline constexpr int IdentityEntry(DWORD identity) {
  for (int entry = 0; entry < kIdentityEntries; ++entry) {
    if (IdentityTable[entry] == identity) return entry;
  }
  return -1;
}

// GraphicsFamily of an entry: 0 for entry 0, 1 for the others.
inline constexpr DWORD IdentityFamily(int entry) { return entry == 0 ? 0 : 1; }
