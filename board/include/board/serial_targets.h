// Byte-level I2C targets on the serial bus: the TV-out encoder and the QE4470 as register files.
// SPDX-License-Identifier: MIT
//
// The pin-level model (serial_bus_model.cpp) calls these with whole bytes only, as
// QEMU's I2C core calls its targets: select by address, a byte written (the answer
// is the acknowledge), a byte read, and the reset at a stop.
#pragma once

#include <cstdint>

#include "board/serial_bus_model.h"

namespace dispkit::board {

struct SerialTargetInfo {
  SerialDevice device;
  const char* name;         // as vboard names it
  std::uint8_t address;     // 7-bit
  unsigned register_count;  // the register byte's low bits that select a register
};

// Indexed by SerialDevice.
extern const SerialTargetInfo kSerialTargets[kSerialDeviceCount];

// The target that answers a 7-bit address (an absent device answers nothing): its
// index, or kNoTarget.
std::uint8_t SelectSerialTarget(const SerialBusState& bus, std::uint8_t address);
// A byte from the controller: the register byte first, then data bytes, each to the
// next register. Returns true to acknowledge.
bool WriteSerialTarget(SerialBusState& bus, std::uint8_t target, std::uint8_t byte);
// The byte the target sends next (the addressed register), moving on to the next register.
std::uint8_t ReadSerialTarget(SerialBusState& bus, std::uint8_t target);
// A stop ends the frame: the next byte written is a register byte again.
void ResetSerialTarget(SerialBusState& bus, std::uint8_t target);

// A register as the target would send it (the version register reads its fixed value).
std::uint8_t SerialTargetRegister(const SerialBusState& bus, std::uint8_t target, unsigned reg);
// False for a register the controller cannot change (the TV-out version register).
bool SerialTargetWritable(std::uint8_t target, unsigned reg);

}  // namespace dispkit::board
