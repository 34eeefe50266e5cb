// The serial bus bit engine: bits, clock pulses, start and stop conditions driven by hand on CR A0.
// SPDX-License-Identifier: MIT
//
// CR A0 (`SerialBusPort`) carries the two open-drain lines of the display controller's
// IIC-style bus. A write sets what the controller drives (bit 0 clock, bit 1 data;
// 1 = released so a device may pull the line low), a read shows the line levels
// (bit 2 clock, bit 3 data). The engine is stateless: the lines hold the only state.
// It never waits, retries or samples an acknowledge; frames are built on top of it
// by the TV encoder transactions of tvpicture and qe4470v3.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/board_ports.h"
#include "platform/ce.h"

// CR B0's value before each transaction: every bit but bit 4.
inline constexpr BYTE kSerialBusSetupValue = 0xEF;

// The only four values the engine ever writes into CR A0: both lines driven or released, with
// the enable bit always set.
inline constexpr BYTE kBusClockLowDataLow = dispkit::kSerialBusEnable;
inline constexpr BYTE kBusClockHighDataLow = dispkit::kSerialBusEnable | dispkit::kSerialBusClockOut;
inline constexpr BYTE kBusClockLowDataHigh = dispkit::kSerialBusEnable | dispkit::kSerialBusDataOut;
inline constexpr BYTE kBusClockHighDataHigh =
    dispkit::kSerialBusEnable | dispkit::kSerialBusDataOut | dispkit::kSerialBusClockOut;

// CR A0 = value (index, then data), and CR A0 as read.
void WriteSerialBusPort(BYTE value);
BYTE ReadSerialBusPort();
// The pause after every write of CR A0. Empty: the port accesses set the bus speed.
void BusDelay();

// One data bit, clock pulsed with the data line held low / released; both end on 0x10.
void SendBit0();
void SendBit1();
// A clock pulse with the data line released: the acknowledge clock, or one read bit.
void ReleasedClockPulse();
// Start conditions: from idle (write frames), from a released clock pulse (read
// frames), and in the middle of a frame (repeated start before the read address).
void BusStart();
void BusReadStart();
void BusRepeatedStart();
// Stop condition: leaves both lines high, the bus idle.
void BusStop();
// Bits count-1 down to 0 of value, most significant first; count is 1 to 8.
void SendBits(BYTE value, int count);
// Eight bits from the device, most significant first, each sampled before its clock.
BYTE ReadBusByte();
// CR B0 = 0xEF, before each transaction (no BusDelay).
void PrepareSerialBus();
// False when the data line (first read) or the clock line (second read) is low.
bool IsBusFree();
