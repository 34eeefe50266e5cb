// The board's faults as one table: name, whether it takes a value, help, how to set and describe it.
// SPDX-License-Identifier: MIT
#include <atomic>
#include <cstdio>
#include <cstring>

#include "board/board_state.h"
#include "board/virtual_board.h"
#include "image_access.h"

namespace dispkit::board {

namespace {

std::string OnOff(bool on) { return on ? "on" : "off"; }

// A serial bus fault: the model keeps its own faults and the line levels they force.
bool SetSerialFault(ImageState& state, const std::string& name, bool on, unsigned value, std::string& error) {
  return SerialBusSetFault(state.serial_bus, name, on, value, error);
}

bool SetSmbusHostAbsent(ImageState& state, const std::string&, bool on, unsigned, std::string&) {
  // Read without the lock by the short path of port reads.
  std::atomic_ref<std::uint8_t>(state.faults.smbus_host_absent).store(on, std::memory_order_relaxed);
  return true;
}

bool SetSmbusBusyStuck(ImageState& state, const std::string&, bool on, unsigned, std::string&) {
  state.faults.smbus_busy_stuck = on;
  return true;
}

bool SetSmbusDeviceAbsent(ImageState& state, const std::string&, bool on, unsigned value, std::string& error) {
  FaultState& faults = state.faults;
  if (!on) {
    std::memset(faults.smbus_absent, 0, sizeof faults.smbus_absent);
  } else if (value > 0x7F) {
    error = "smbus-device-absent takes a 7-bit address 0x00-0x7f, not " + std::to_string(value);
    return false;
  } else {
    faults.smbus_absent[value] = 1;
  }
  return true;
}

bool SetEscapesRefused(ImageState& state, const std::string&, bool on, unsigned, std::string&) {
  state.faults.escapes_refused = on;
  return true;
}

std::string DescribeSmbusDeviceAbsent(const ImageState& state) {
  std::string absent;
  for (unsigned address = 0; address < 128; ++address) {
    if (!state.faults.smbus_absent[address]) continue;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%s0x%02x", absent.empty() ? "" : " ", address);
    absent += hex;
  }
  return absent.empty() ? "off" : absent;
}

std::string DescribeTvoutVersion(const ImageState& state) {
  if (!state.serial_bus.version_override) return "off";
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02x", state.serial_bus.version_value);
  return hex;
}

}  // namespace

const FaultInfo kFaults[9] = {
    {"serial-data-low", false, "the serial bus data line is held low", SetSerialFault,
     [](const ImageState& state) { return OnOff(state.serial_bus.data_stuck_low); }},
    {"serial-clock-low", false, "the serial bus clock line is held low", SetSerialFault,
     [](const ImageState& state) { return OnOff(state.serial_bus.clock_stuck_low); }},
    {"tvout-absent", false, "the TV-out encoder does not acknowledge", SetSerialFault,
     [](const ImageState& state) { return OnOff(state.serial_bus.absent[static_cast<int>(SerialDevice::kTvOut)]); }},
    {"qe4470-absent", false, "the QE4470 does not acknowledge", SetSerialFault,
     [](const ImageState& state) { return OnOff(state.serial_bus.absent[static_cast<int>(SerialDevice::kQe4470)]); }},
    {"tvout-version", true, "the TV-out encoder reports another version byte", SetSerialFault, DescribeTvoutVersion},
    {"smbus-host-absent", false, "the SMBus host's ports read 0xFF", SetSmbusHostAbsent,
     [](const ImageState& state) { return OnOff(state.faults.smbus_host_absent); }},
    {"smbus-busy-stuck", false, "the SMBus host's busy bit never clears", SetSmbusBusyStuck,
     [](const ImageState& state) { return OnOff(state.faults.smbus_busy_stuck); }},
    {"smbus-device-absent", true, "the SMBus device at a 7-bit address does not answer", SetSmbusDeviceAbsent,
     DescribeSmbusDeviceAbsent},
    {"escapes-refused", false, "the display driver refuses escapes 1 and 2", SetEscapesRefused,
     [](const ImageState& state) { return OnOff(state.faults.escapes_refused); }},
};

const FaultInfo* FindFault(const std::string& name) {
  for (const FaultInfo& fault : kFaults) {
    if (name == fault.name) return &fault;
  }
  return nullptr;
}

bool BoardImage::SetFault(const std::string& name, bool on, unsigned value, std::string& error) {
  const FaultInfo* fault = FindFault(name);
  if (!fault) {
    error = "unknown fault " + name;
    return false;
  }
  Locked locked(*this);
  return fault->set(*state_, name, on, value, error);
}

std::string BoardImage::DescribeFaults() {
  Locked locked(*this);
  std::string text;
  for (const FaultInfo& fault : kFaults) text += std::string(fault.name) + " " + fault.describe(*state_) + "\n";
  return text;
}

}  // namespace dispkit::board
