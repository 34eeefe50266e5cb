// The two encoders on the serial bus as byte-level register files.
// SPDX-License-Identifier: MIT
#include "board/serial_targets.h"

namespace dispkit::board {

const SerialTargetInfo kSerialTargets[kSerialDeviceCount] = {
    {SerialDevice::kTvOut, "tvout", kTvOutAddress, kTvOutRegisterCount},
    {SerialDevice::kQe4470, "qe4470", kQe4470Address, kQe4470RegisterCount},
};

std::uint8_t SelectSerialTarget(const SerialBusState& bus, std::uint8_t address) {
  for (std::uint8_t i = 0; i < kSerialDeviceCount; ++i) {
    if (kSerialTargets[i].address == address && !bus.absent[i]) return i;
  }
  return kNoTarget;
}

std::uint8_t SerialTargetRegister(const SerialBusState& bus, std::uint8_t target, unsigned reg) {
  if (target == static_cast<std::uint8_t>(SerialDevice::kTvOut) && reg == kTvOutVersionRegister) {
    return bus.version_override ? bus.version_value : kTvOutVersion;
  }
  return bus.targets[target].registers[reg];
}

bool SerialTargetWritable(std::uint8_t target, unsigned reg) {
  return !(target == static_cast<std::uint8_t>(SerialDevice::kTvOut) && reg == kTvOutVersionRegister);
}

namespace {

// Both encoders take the register byte as a fixed 1 followed by the index bits, so only
// the bits below the register count select a register and the rest are dropped.
std::uint8_t NextRegister(std::uint8_t target, unsigned reg) {
  return static_cast<std::uint8_t>((reg + 1) % kSerialTargets[target].register_count);
}

}  // namespace

bool WriteSerialTarget(SerialBusState& bus, std::uint8_t target, std::uint8_t byte) {
  SerialTargetState& state = bus.targets[target];
  if (state.pointer_pending) {
    state.pointer = static_cast<std::uint8_t>(byte % kSerialTargets[target].register_count);
    state.pointer_pending = 0;
    return true;
  }
  // A write to the read-only version register is acknowledged and dropped, as a chip does.
  if (SerialTargetWritable(target, state.pointer)) state.registers[state.pointer] = byte;
  state.pointer = NextRegister(target, state.pointer);
  return true;
}

std::uint8_t ReadSerialTarget(SerialBusState& bus, std::uint8_t target) {
  SerialTargetState& state = bus.targets[target];
  const std::uint8_t value = SerialTargetRegister(bus, target, state.pointer);
  state.pointer = NextRegister(target, state.pointer);
  return value;
}

void ResetSerialTarget(SerialBusState& bus, std::uint8_t target) { bus.targets[target].pointer_pending = 1; }

}  // namespace dispkit::board
