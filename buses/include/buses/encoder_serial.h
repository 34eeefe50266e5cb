// The QE4470 encoder's register transactions: one read or write of an 8-bit register per serial-bus frame.
// SPDX-License-Identifier: MIT
//
// Built only from the bit engine over CR A0 (buses/serial_bus.h). Unlike the TV-out
// card's frames these run no unlock of the display controller, take the device byte
// from the caller (bits 7..1 go onto the bus, then the read/write bit), carry seven
// register-index bits behind a fixed 1 (registers 0x00..0x7F), test the bus with a
// single reading of CR A0, and leave the caller's location alone on a busy bus.
#pragma once

#include "platform/ce.h"

// The device byte qe4470v3 passes to every call: 7-bit bus address 0x20, 0x40/0x41 on the wire.
inline constexpr BYTE EncoderAddress = 0x40;

// Reads register `index` (bit 7 dropped) of the device into *location.
// 1 when the frame was sent and *location holds the byte read; 0 when the bus was busy,
// *location unchanged. No acknowledge is sampled: a silent device reads as the data
// line's levels (0xFF when nothing pulls it low).
int EncoderRead(BYTE device, BYTE index, BYTE* location);

// Writes `value` into register `index` (bit 7 dropped). 1 when the frame was sent, 0 when
// the bus was busy (then only CR B0 has been written).
int EncoderWrite(BYTE device, BYTE index, BYTE value);

// CR A0 as the last bus-free test of either call read it (0 before the first): the line
// levels that kept a transaction off a busy bus.
BYTE EncoderBusLevels();
