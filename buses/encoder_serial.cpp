// The QE4470 encoder's read and write frames on the serial bus bit engine.
// SPDX-License-Identifier: MIT
#include "buses/encoder_serial.h"

#include "buses/serial_bus.h"

namespace {

BYTE g_bus_levels = 0;

// These frames look at one reading of CR A0 only: both lines must be high in it.
bool IsEncoderBusFree() {
  const BYTE lines = ReadSerialBusPort();
  g_bus_levels = lines;
  return (lines & dispkit::kSerialBusDataIn) && (lines & dispkit::kSerialBusClockIn);
}

// The address byte with the write bit, then the register byte 0x80 | index; each
// followed by its acknowledge clock, which is never sampled.
void SendAddressAndRegister(BYTE device, BYTE index) {
  SendBits(static_cast<BYTE>(device >> 1), 7);
  SendBit0();
  ReleasedClockPulse();
  SendBit1();
  SendBits(index, 7);
  ReleasedClockPulse();
}

}  // namespace

int EncoderRead(BYTE device, BYTE index, BYTE* location) {
  PrepareSerialBus();
  if (!IsEncoderBusFree()) return 0;
  BusReadStart();
  SendAddressAndRegister(device, index);
  BusRepeatedStart();
  SendBits(static_cast<BYTE>(device >> 1), 7);
  SendBit1();
  ReleasedClockPulse();
  const BYTE value = ReadBusByte();
  // The controller never acknowledges the byte it received: one more released clock.
  ReleasedClockPulse();
  BusStop();
  if (location) *location = value;
  return 1;
}

int EncoderWrite(BYTE device, BYTE index, BYTE value) {
  PrepareSerialBus();
  if (!IsEncoderBusFree()) return 0;
  BusStart();
  SendAddressAndRegister(device, index);
  SendBits(value, 8);
  ReleasedClockPulse();
  BusStop();
  return 1;
}

BYTE EncoderBusLevels() { return g_bus_levels; }
