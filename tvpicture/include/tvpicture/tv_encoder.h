// Register transactions with the TV-out card's encoder over the serial bus, one byte per frame.
// SPDX-License-Identifier: MIT
#pragma once

#include "platform/ce.h"

// The encoder's bus address bytes (7-bit address 0x75 with the read/write bit).
inline constexpr BYTE kTvEncoderWriteAddress = 0xEA;
inline constexpr BYTE kTvEncoderReadAddress = 0xEB;

// CR11 bit 7 cleared, CR38 = 0x48, CR39 = 0xA5: opens the display controller's
// extended registers (CR A0, CR B0) before every frame.
void UnlockExtendedRegisters();

// One register (index modulo 64) read into `location` / written. 1 when the frame was
// sent, 0 when the bus was busy (then a read leaves 0 in the location).
int TvEncoderRead(BYTE index, BYTE* location);
int TvEncoderWrite(BYTE index, BYTE value);
